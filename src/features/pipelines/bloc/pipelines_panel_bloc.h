#pragma once

// The state holder of one Pipelines panel: the connection form, the filter form and a little
// display state, over the panel's PipelineController, which does all provider work. It reads the
// repository's Git remotes, binds the chosen account, keeps the page's saved CI selection and
// reacts to edits of accounts and workspace links. The panel renders from it and forwards input.

#include "core/ci/ci_model.h"
#include "core/ci/ci_reader.h"
#include "core/ci/ci_remote.h"
#include "core/ci/ci_selection.h"
#include "core/ci/device_sign_in.h"
#include "core/git/account_profile.h"
#include "core/pipelines/pipeline_controller.h"
#include "core/state/feature_bloc.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class GitWorkspace;
class OpenRepositoryModel;
class WindowBloc;
struct WorkspaceProject;

struct CiNamedRemote {
    QString name;
    CiRemote remote;

    bool operator==(const CiNamedRemote &) const = default;
};

// The panel's seven single-line fields, in order.
enum class CiField { host, project, ref, sha, actor, event, workflow };
inline constexpr int ciFieldCount = 7;

struct CiStatusOption {
    QString value;
    QString label;
};

// The status filter values of a provider, "All statuses" (the empty value) first.
const QList<CiStatusOption> &ciStatusOptions(CiProvider provider);
// The label of a status filter value, or the value itself when the table lacks it.
QString ciStatusOptionLabel(CiProvider provider, const QString &value);

// The jobs of one stage, in the order the provider listed them.
struct CiStage {
    QString name;
    QList<CiJob> jobs;

    bool operator==(const CiStage &) const = default;
};

// Groups jobs by stage name, stages in the order their names first appear.
QList<CiStage> ciGroupStages(const QList<CiJob> &jobs);
// The first 10 characters of a commit SHA, or all of it when shorter than 11.
QString ciShort(const QString &text);
// Whether url is an https page on the connected host (same host and port, no user information).
bool ciLinkOnHost(const QString &url, const QString &host);
// The attempt a chooser field names, 1..latest; none for anything else.
std::optional<qint64> ciParseAttempt(const QString &text, qint64 latest);

struct PipelinesPanelData {
    QString accountId;  // empty: "New connection"
    QString status;     // a status filter value; empty: all
    CiProvider provider = CiProvider::gitlab;
    bool resolving = true;  // cleared once, never set again
    bool filtersOpen = false;
    bool linkedOpen = false;  // the run details show the linked pipelines instead of the jobs
    QSet<QString> collapsedStages;
    QList<CiStage> stages;
    std::optional<QString> issue;
    QList<CiNamedRemote> remotes;
    std::array<QString, ciFieldCount> fields{};

    const QString &field(CiField f) const { return fields[static_cast<int>(f)]; }
    PipelinesPanelData with(CiField f, QString text) const
    {
        PipelinesPanelData copy = *this;
        copy.fields[static_cast<int>(f)] = std::move(text);
        return copy;
    }

    bool operator==(const PipelinesPanelData &) const = default;
};

struct PipelinesPanelHooks {
    // None: ciReaderFactory() with its defaults.
    CiReaderFactory readerFactory;
    // Opens the connect dialog for the remote, offering the chosen account; none when cancelled.
    std::function<QCoro::Task<std::optional<AccountProfile>>(CiRemote, std::optional<AccountProfile>, CiReaderFactory)>
        connect;
    // Asks before a destructive step; true to go on.
    std::function<QCoro::Task<bool>(QString title, QString message)> confirm;
    // Opens a provider page; none: the desktop's browser.
    BrowserOpener openBrowser;
    // Controller timing; the default 20 s interval when none.
    std::optional<std::chrono::milliseconds> interval;
};

class PipelinesPanelBloc : public FeatureBloc<PipelinesPanelData> {
public:
    static inline const QString remotesFailed =
        QStringLiteral("Could not read remotes. Enter the provider host and project path.");
    static inline const QString projectInvalid = QStringLiteral("Enter a project path, for example group/project.");
    static inline const QString tokenRemoved =
        QStringLiteral("Token removed from quorl. Other workspaces using it must reconnect.");

    // Takes the page's saved selection and starts reading the remotes.
    PipelinesPanelBloc(WindowBloc *page, PipelinesPanelHooks hooks);
    ~PipelinesPanelBloc() override;

    PipelineController &ci() const { return *_ci; }
    const PipelinesPanelData &value() const { return *data(); }
    QString providerLabel() const { return ciProviderLabel(value().provider); }
    // Accounts of the store on the current provider, in the store's order.
    QList<AccountProfile> accounts() const;
    std::optional<AccountProfile> chosenAccount() const;
    // The issue and the controller's failure, one per line.
    QString message() const;

    // Input.
    void setField(CiField field, QString text);
    void setStatus(QString status);
    void setFiltersOpen(bool open);
    void clearIssue();
    void switchProvider(CiProvider provider);
    void pickRemote(int index);
    void showConnections();
    void clearChip(CiField field);  // ref or sha
    void clearStatusChip();

    QCoro::Task<> resolve();
    QCoro::Task<> bindChosen();
    QCoro::Task<> connectAccount();
    QCoro::Task<> choose(QString accountId);
    QCoro::Task<> removeToken();
    QCoro::Task<> applyFilters();

    // Runs and their details.
    void setLinkedOpen(bool open);
    void toggleStage(const QString &name);
    QCoro::Task<> openRun(CiRun run);
    // Reloads the selected run at attempt, unless the connection or the run changed meanwhile.
    QCoro::Task<> viewAttempt(QString runId, std::optional<QString> scopeKey, qint64 attempt);
    // The summary's back button: to the parent pipeline, else to the runs.
    QCoro::Task<> back();
    QCoro::Task<> openJob(CiJob job);
    void backToJobs();
    QCoro::Task<> followTrigger(QString triggerId);
    // Opens a provider page on the connected host, or says why not in the issue.
    QCoro::Task<> open(QString url);
    // Stores the current selection; with a run id, that run with the job and attempt given.
    void save(std::optional<QString> runId = std::nullopt, std::optional<QString> jobId = std::nullopt,
              std::optional<qint64> attempt = std::nullopt);
    // Keeps the job log's place for the page.
    void setLogPosition(const CiLogPosition &position);
    std::optional<CiLogPosition> logPosition() const;

    // Stops for good: listeners go, the controller is disposed.
    void shutDown();

private:
    bool _alive() const { return !_shut && !isClosing(); }
    void _set(PipelinesPanelData next);
    CiRemote _remote() const;
    CiSelection _selection(std::optional<QString> runId, std::optional<QString> jobId,
                           std::optional<qint64> attempt = std::nullopt) const;
    void _save(std::optional<QString> runId = std::nullopt, std::optional<QString> jobId = std::nullopt,
               std::optional<qint64> attempt = std::nullopt);
    void _prepareStages();
    void _membershipChanged();
    void _activity();
    const WorkspaceProject *_membership() const;
    CiSelection _saved() const;

    QPointer<WindowBloc> _page;
    QPointer<GitWorkspace> _workspace;
    PipelinesPanelHooks _hooks;
    std::unique_ptr<PipelineController> _ci;
    std::optional<AccountProfile> _bound;
    QMetaObject::Connection _membershipWatch;
    QMetaObject::Connection _activityWatch;
    QPointer<OpenRepositoryModel> _model;
    bool _shut = false;
    std::optional<QString> _stageKey;
    std::optional<QList<CiJob>> _grouped;
};

}  // namespace quorl
