#pragma once

// The state holder behind one Pipelines panel: it binds a provider account and a Git remote to a
// reader, verifies the connection and loads runs, a run's jobs, trigger jobs and artifacts and a
// job's log. Everything the panel shows is a public field; every change is announced by changed().
// Each asynchronous step runs under a generation counter, so a late answer to an abandoned request
// changes nothing. A running pipeline is kept fresh by a quiet one-shot refresh timer.

#include "core/ci/ci_credentials.h"
#include "core/ci/ci_failure.h"
#include "core/ci/ci_log.h"
#include "core/ci/ci_model.h"
#include "core/ci/ci_reader.h"
#include "core/ci/ci_remote.h"
#include "core/ci/ci_selection.h"
#include "core/git/account_profile.h"
#include "core/platform/time.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quorl {

// One entry of the linked-pipeline trail: the pipeline that was left and how.
struct CiPipelineParent {
    CiProject project;
    CiRun run;
    QString triggerId;  // the trigger job followed out of run
    QString jobId;      // the job selected in run when it was left, "" when none

    bool operator==(const CiPipelineParent &) const = default;
};

struct PipelineControllerOptions {
    // Delay of the live-refresh timer.
    std::chrono::milliseconds interval{20'000};
    // None: GitHubReader for github, GitLabReader for gitlab.
    CiReaderFactory readerFactory;
    // None: the system clock. Stamps refreshedAt and logLoadedAt.
    std::function<Micros()> clock;
};

class PipelineController : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype trailLimit = 12;

    static inline const QString unverifiedSentence = QStringLiteral("Connect this profile to verify CI access.");
    static inline const QString noTokenSentence = QStringLiteral("No saved token. Connect to the provider again.");
    static inline const QString mismatchSentence =
        QStringLiteral("The verified connection does not match this account.");
    static inline const QString changedSentence = QStringLiteral("Connection changed. Verify access again.");
    static inline const QString genericSentence = QStringLiteral("Could not load CI. Try again.");
    static inline const QString snapshotNotice = QStringLiteral("Run details unavailable; showing the list snapshot.");
    static inline const QString jobsUnavailable = QStringLiteral("Jobs unavailable.");
    static inline const QString logUnavailable = QStringLiteral("Log unavailable.");
    static inline const QString erasedSentence =
        QStringLiteral("This job was erased. Its log and artifacts are unavailable.");
    static inline const QString savedLinkNotice =
        QStringLiteral("Saved linked run is not in the loaded triggers. Select it again to continue.");
    static inline const QString trailLimitSentence =
        QStringLiteral("Navigation is limited to 12 linked runs. Open GitLab to continue.");
    static inline const QString cycleSentence =
        QStringLiteral("This pipeline is already in the navigation trail. Go back to it.");
    static inline const QString linkUnavailablePrefix =
        QStringLiteral("Linked pipeline unavailable: no access or removed. ");
    static inline const QString triggersUnavailable = QStringLiteral("Linked pipelines unavailable.");
    static inline const QString artifactsUnavailable = QStringLiteral("Artifact metadata unavailable.");
    static inline const QString downloadUnavailable =
        QStringLiteral("Artifact download unavailable. Select a verified run.");
    static inline const QString downloadDiscarded =
        QStringLiteral("Connection changed. Discarded the artifact download.");

    // Starts listening to credentials at once.
    explicit PipelineController(CiCredentials *credentials, PipelineControllerOptions options = {},
                                QObject *parent = nullptr);
    // Disposes the controller.
    ~PipelineController() override;

    PipelineController(const PipelineController &) = delete;
    PipelineController &operator=(const PipelineController &) = delete;

    // What the panel reads; it assigns only selection.
    CiReaderFactory readerFactory;
    std::optional<CiIdentity> identity;
    CiSelection selection;
    QList<CiRun> runs;
    QList<CiJob> jobs;
    std::optional<CiRun> run;
    std::optional<CiJob> job;
    std::optional<CiLog> log;
    std::optional<CiFailure> failure;
    std::optional<QString> notice;
    std::optional<QString> logError;
    std::optional<Micros> refreshedAt;
    std::optional<Micros> logLoadedAt;
    std::optional<qint64> runsNextPage;
    std::optional<qint64> jobsNextPage;
    std::optional<qint64> latestAttempt;
    std::optional<qint64> artifactsNextPage;
    QList<CiArtifact> artifacts;
    std::optional<QString> artifactsError;
    std::optional<CiProject> project;
    QList<CiPipelineParent> trail;
    QList<CiTrigger> triggers;
    std::optional<qint64> triggersNextPage;
    std::optional<QString> triggersError;
    std::optional<QString> jobsError;
    bool busy = false;
    bool live = true;
    std::chrono::milliseconds interval;
    bool visible = false;
    bool refreshing = false;

    // Connect, verify, load the runs and restore the selection.
    QCoro::Task<> bind(CiRemote remote, AccountProfile profile, CiSelection selection);
    // Reloads (or pages) the runs list, or reopens the linked pipeline shown.
    QCoro::Task<> refresh(bool more = false);
    // Takes new filters and reloads from scratch.
    QCoro::Task<> filter(CiSelection selection);
    QCoro::Task<> selectRun(CiRun run, std::optional<qint64> attempt = std::nullopt);
    QCoro::Task<> selectJob(CiJob job);
    // Leaves the job, or with toRuns the run and the trail, without loading anything.
    void back(bool toRuns = false);
    QCoro::Task<> moreJobs();
    void disconnect();
    // Stops for good: nothing is notified or loaded afterwards.
    void dispose();

    QCoro::Task<> openDownstream(QString triggerId);
    QCoro::Task<> backToParent();
    QCoro::Task<> loadTriggers(bool more = false);
    QCoro::Task<> loadRunArtifacts(bool more = false);
    // The artifact's ZIP; fails with CiFailure. The bytes are discarded when the reader or the
    // project in force changed while they came.
    QCoro::Task<QByteArray> downloadArtifact(CiArtifact artifact, std::optional<QString> jobId);
    // One quiet refresh; the timer calls it.
    QCoro::Task<> liveRefresh();
    void setLive(bool on);
    void setVisible(bool shown);

    // The identity's key, "|" and the project id in force; none while unbound.
    std::optional<QString> detailScopeKey() const;
    bool inProgress() const;
    QStringList downstreamTrail() const;
    std::optional<QString> rootRunId() const;
    bool disposed() const { return _disposed; }
    // A live refresh is pending.
    bool timerArmed() const;

Q_SIGNALS:
    void changed();

private:
    using Self = QPointer<PipelineController>;

    static bool _current(const Self &self, qint64 generation);
    qint64 _begin();
    void _emit();
    void _fail(std::exception_ptr error);
    void _clearDetails();
    void _closeReader();
    void _credentialsChanged();
    bool _wantsLive() const;
    void _schedule();
    void _timerFired();
    Micros _now() const;
    QString _projectId() const;
    QString _projectPath() const;

    QCoro::Task<> _frame(qint64 generation, QCoro::Task<> body);
    QCoro::Task<> _bind(qint64 generation, CiRemote remote, AccountProfile profile);
    QCoro::Task<> _runs(qint64 generation, bool more, bool restore);
    QCoro::Task<> _restore(qint64 generation);
    QCoro::Task<> _details(qint64 generation, CiRun shown, std::optional<qint64> attempt, QString restoreJob = {},
                           std::optional<CiRun> verifiedRun = std::nullopt);
    QCoro::Task<> _log(qint64 generation, CiJob selected);
    QCoro::Task<> _moreJobs(qint64 generation);
    QCoro::Task<> _refreshDetails(std::optional<CiPipelineParent> parent);
    QCoro::Task<> _loadTriggers(qint64 generation, bool more);
    QCoro::Task<bool> _follow(qint64 generation, CiTrigger trigger);
    QCoro::Task<> _listArtifacts(qint64 generation, bool more);
    // What one reader call gave within a frame: stale once the frame is gone, else its value or
    // its error.
    template<typename T>
    struct Reply {
        bool stale = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    template<typename T>
    QCoro::Task<Reply<T>> _ask(qint64 generation, std::function<QCoro::Task<T>()> call);
    // A page of a list beside the run (triggers, artifacts) from call; none when the frame is stale
    // or the call failed, which leaves its message in error unless it asks to reconnect (rethrown).
    template<typename T>
    QCoro::Task<std::optional<CiPage<T>>> _sidePage(qint64 generation, std::function<QCoro::Task<CiPage<T>>()> call,
                                                    std::optional<QString> &error, QString fallback);
    QCoro::Task<bool> _liveSteps(qint64 generation);

    QPointer<CiCredentials> _credentials;
    std::function<Micros()> _clock;
    std::shared_ptr<CiReader> _reader;
    std::optional<QString> _accountId;
    qint64 _revision = 0;
    qint64 _generation = 0;
    bool _disposed = false;
    QTimer *_timer = nullptr;
};

}  // namespace quorl
