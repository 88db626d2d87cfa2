#pragma once

// WorkflowDialog: the "Git actions" dialog of one repository window, seven tabs over the window's
// worktree. Branches, Stashes and Operations run the reviewed workflows: each change is reviewed
// as a plan, confirmed with what it will touch, and refused when anything moved in between.
// Conflicts opens the conflict dialog and holds the merge-tool settings, Worktrees lists the
// worktrees and asks the window to remove or prune them, Connection reads the transport report,
// and Stage parts opens the partial-stage dialog. Only the Git work itself marks the repository
// busy: a confirmation, a comparison or a line selection left open blocks nothing else.

#include "core/git/git_model.h"
#include "core/git/git_transport.h"
#include "core/workflows/workflow_plan.h"
#include "features/git_workflow/bloc/workflow_dialog_data.h"
#include "features/git_workflow/bloc/workflow_git.h"
#include "shared/kit/busy_dialog.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class RepositoryBackups;
class RepositoryModel;
template<typename T>
class AppSelect;

// What the window hands the dialog, fixed for its life.
struct WorkflowDialogInputs {
    RepositoryModel *model = nullptr;
    // Told true when a piece of Git work starts and false when it ended.
    std::function<void(bool)> busy;
    std::function<QCoro::Task<>(QUrl)> openWebPage;
    // The worktree's transport for the window's workspace, or none.
    std::function<QCoro::Task<std::optional<GitTransport>>()> transport;
    // Where tracking branches take their backup and whether backups are on; none: off.
    RepositoryBackups *backups = nullptr;
};

class WorkflowDialog : public BusyDialog {
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>(QPointer<WorkflowDialog> dialog)>;

    explicit WorkflowDialog(WorkflowDialogInputs inputs, QWidget *parent = nullptr);
    ~WorkflowDialog() override;

    // "The Git actions dialog was closed.": what an action finds when its dialog went meanwhile.
    static std::exception_ptr closedError();

    WorkflowDialogBloc &feature() { return *_feature; }
    const WorkflowDialogData &data() const { return *_feature->data(); }
    RepositoryModel *model() const { return _inputs.model; }
    QTabBar *tabBar() const { return _tabs; }
    // Shows the tab at index (0 Branches … 6 Stage parts).
    void showTab(int index);
    static const QStringList &tabTitles();

    // The run pattern: ignored while busy; busy meanwhile, problem and notice cleared, the data
    // read again after, a failure shown as the issue.
    QCoro::Task<> run(Action action);
    // Inside run: review the refs as a plan, confirm with what it touches, then act on the plan.
    QCoro::Task<> invoke(QString title, std::function<QCoro::Task<>(WorkflowPlan)> action, QString confirmLabel,
                         bool destructive = false, QStringList refs = {});
    // The confirmation over the dialog; true when confirmed.
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel, bool destructive);
    // Reads remotes, stashes and the unfinished operation again; never fails.
    QCoro::Task<> refresh();
    QCoro::Task<> discoverMergeTools();
    // One piece of Git work, with the window told it is busy; changes: inside the model's operate,
    // which reads the repository again after.
    QCoro::Task<> gitWork(std::function<QCoro::Task<>()> work, bool changes = true);

    // The confirmation's text: worktree, branch, local changes, each reference with its commit
    // (an empty line without any) and the backup line.
    static QString reviewMessage(const QString &path, const GitSnapshot &snapshot, const WorkflowPlan &plan,
                                 bool backupsEnabled);
    // The Stage parts rows of a snapshot: modified files without an old path, no images, staged
    // or unstaged.
    static QList<GitChange> stageableChanges(const QList<GitChange> &changes);

Q_SIGNALS:
    // The Worktrees tab asks the window to remove the worktree at path, or to prune missing ones.
    void removeWorktreeRequested(const QString &path);
    void pruneRequested();

protected:
    // Closing is refused while busy.
    bool refusesClose() const override;
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<> _run(QPointer<WorkflowDialog> self, Action action);
    static QCoro::Task<> _invoke(QPointer<WorkflowDialog> self, QString title,
                                 std::function<QCoro::Task<>(WorkflowPlan)> action, QString confirmLabel,
                                 bool destructive, QStringList refs);
    static QCoro::Task<bool> _confirm(QPointer<WorkflowDialog> self, QString title, QString message,
                                      QString confirmLabel, bool destructive);
    static QCoro::Task<> _refresh(QPointer<WorkflowDialog> self);
    static QCoro::Task<> _discover(QPointer<WorkflowDialog> self);
    static QCoro::Task<> _gitWork(QPointer<WorkflowDialog> self, std::function<QCoro::Task<>()> work, bool changes);
    static QCoro::Task<> _compare(QPointer<WorkflowDialog> self);
    static QCoro::Task<> _openConflict(QPointer<WorkflowDialog> self, QString path);
    static QCoro::Task<> _chooseMergeTool(QPointer<WorkflowDialog> self, std::optional<QString> id, bool forRepository);
    static QCoro::Task<> _openDownloadPage(QPointer<WorkflowDialog> self, QString address);
    static QCoro::Task<> _diagnose(QPointer<WorkflowDialog> self, bool testAccess);
    static QCoro::Task<> _stageParts(QPointer<WorkflowDialog> self, GitChange change);

    bool _shown() const;
    bool _backupsEnabled() const;
    // The model's Git work as it stands now.
    WorkflowGit _git() const;
    GitRepository _repository() const;
    const GitSnapshot *_snapshot() const;
    void _set(WorkflowDialogData next);
    // An outlined button, disabled while busy.
    QPushButton *_actionButton(const QString &label, const QString &key, QWidget *parent);
    QLineEdit *_field(const QString &label, const QString &key, const QString &text, QVBoxLayout *into);
    QVBoxLayout *_page(const QString &key);
    QLabel *_text(const QString &text, QWidget *parent, const QString &key = {});

    void _buildBranches();
    void _buildStashes();
    void _buildOperations();
    void _buildConflicts();
    void _buildWorktrees();
    void _buildConnection();
    void _buildStageParts();
    void _render();
    void _renderRemotes();
    void _renderStashes();
    void _renderOperation();
    void _renderMergeTools();
    void _renderConflicts();
    void _renderWorktrees();
    void _renderStageParts();
    void _fillRemoteSelect(AppSelect<QString> *select);

    WorkflowDialogInputs _inputs;
    QPointer<RepositoryModel> _model;
    std::shared_ptr<WorkflowDialogBloc> _feature;
    bool _started = false;
    // Controls disabled while busy.
    QList<QPointer<QWidget>> _controls;

    QToolButton *_close = nullptr;
    QTabBar *_tabs = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_issue = nullptr;
    QLabel *_notice = nullptr;
    QStackedWidget *_pages = nullptr;

    // The six text fields.
    QLineEdit *_branchName = nullptr;
    QLineEdit *_branchTarget = nullptr;
    QLineEdit *_integrateTarget = nullptr;
    QLineEdit *_compareFrom = nullptr;
    QLineEdit *_compareTo = nullptr;
    QLineEdit *_stashMessage = nullptr;

    QLabel *_remotesText = nullptr;
    std::optional<std::pair<QStringList, QString>> _remotesShown;
    AppSelect<QString> *_branchRemote = nullptr;
    AppSelect<QString> *_connectionRemote = nullptr;
    QLabel *_diagnostic = nullptr;
    QVBoxLayout *_stashRows = nullptr;
    std::optional<std::pair<bool, QList<StashEntry>>> _stashesShown;
    QVBoxLayout *_operationRows = nullptr;
    std::optional<std::optional<GitOperation>> _operationShown;
    QVBoxLayout *_mergeToolRows = nullptr;
    std::optional<QString> _mergeToolsShown;
    bool _installOpen = false;
    QVBoxLayout *_conflictRows = nullptr;
    std::optional<QStringList> _conflictsShown;
    QVBoxLayout *_worktreeRows = nullptr;
    std::optional<QList<GitWorktree>> _worktreesShown;
    QVBoxLayout *_stageRows = nullptr;
    std::optional<QList<GitChange>> _stageShown;
};

// Shows the dialog over parent and awaits it closing. The dialog is deleted afterwards.
QCoro::Task<> openWorkflowDialog(QPointer<WorkflowDialog> dialog);

}  // namespace quorl
