#pragma once

// The one page of a repository window: header, banners, the sidebar as a column or a drawer, and
// the workbench of the change list, the diff area, the commit composer and the history. Its panes
// are made once and only shown, hidden, resized and moved between the column and the drawer as
// the window changes size; every build updates them in place.

#include "app/page/window_bloc.h"
#include "features/repository/bloc/repository_page_bloc.h"
#include "features/repository/domain/page_values.h"
#include "features/repository/domain/workbench_layout.h"
#include "features/repository/presentation/page_banners.h"
#include "features/repository/presentation/page_composer_area.h"
#include "features/repository/presentation/page_content.h"
#include "features/repository/presentation/page_diff_area.h"
#include "features/repository/presentation/page_frame.h"
#include "features/repository/presentation/page_header.h"
#include "features/repository/presentation/page_history_area.h"
#include "features/repository/presentation/page_image_differences.h"
#include "features/repository/presentation/page_rail.h"
#include "features/repository/presentation/page_sidebar.h"
#include "features/repository/presentation/page_toolbar.h"
#include "app/page/repository_actions.h"
#include "app/page/window_commands.h"
#include "shared/chrome/workbench_chrome.h"
#include "shared/state/feature_view_state.h"
#include "shared/theme/app_theme_builder.h"

#include <QPointer>

#include <exception>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QFrame;
class QHBoxLayout;
class QVBoxLayout;

namespace quorl {

class RepositoryModel;
class PanelDivider;
class ChangeActionRunner;
class ChangeListPane;
class CommitComposer;
class CommitLinks;
class ImageReviewPreferences;
class CommitMessageText;
class DiffPane;
class HistoryPanel;
struct HistoryPanelActions;
class ImageDifferenceIndex;
class RepositoryPullActions;
class SavedPullNotice;
class WorkspaceHome;

class RepositoryPage : public FeatureViewState<RepositoryPageData> {
    Q_OBJECT

public:
    RepositoryPage(WindowBloc &bloc, RepositoryActions actions, QWidget *parent = nullptr);
    ~RepositoryPage() override;

    static std::exception_ptr closedError();

    WindowBloc &windowBloc() const { return *_bloc; }
    RepositoryPageBloc &page() { return static_cast<RepositoryPageBloc &>(feature()); }
    const RepositoryActions &actions() const { return _actions; }
    void setActions(RepositoryActions actions);

    // The live model of the page's repository; none without one or while restoration failed.
    RepositoryModel *model() const;
    const std::optional<GitSnapshot> *snapshot() const;
    // The layout of the last build.
    const WorkbenchLayout &layout() const { return _layout; }
    int buildGeneration() const { return _buildGeneration; }
    // The Pull and Push badges' tooltips.
    const QString &pullTooltip() const;
    const QString &pushTooltip() const;
    // The sentence the error banner shows, empty when it is hidden.
    QString bannerText() const;

    // Runs a repository-changing action: dropped while another runs; its failure becomes the page
    // message. Never fails.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action) { return page().run(std::move(action)); }
    // Commits the composer's text; amend asks for the replacement message first.
    QCoro::Task<> commit(bool amend = false);
    // The window's commands: its keys, its menus and the host's calls; the page runs them and
    // keeps their enabled state current.
    WindowCommands &commands() const { return *_commands; }
    // Asks for a repository path and opens it in this window.
    void showOpenDialog();
    // The backups dialog of the page's worktree; a recovered copy the user opens opens here.
    void showBackupsDialog();
    // The folders around the repository (repository_worktree_actions.cpp): removes a linked
    // worktree after confirming and keeping its recovery backup; reviews and prunes stale worktree
    // metadata; makes a full clone lighter.
    void removeWorktree(QString path);
    void showPruneDialog();
    void showLighterDialog();
    // Points a project whose folder moved at a folder the user picks, then opens it here.
    QCoro::Task<> relocateProject(QString projectId);
    // Opens another worktree or project in this window (the sidebar's rows).
    void openSidebarPath(QString path);
    // The Git actions dialog of the page's worktree.
    void showGitActionsDialog();
    // The pull and merge requests of the page's repository, in a modal panel.
    void showReviewPanel();
    void selectArea(WorkbenchArea area);
    void selectSection(WorkbenchSection section);
    void searchFiles();

    // The history view: choose a commit and read its files (restore: the page's start, which keeps
    // the saved selection), follow links, choose the history's reference.
    QCoro::Task<> selectCommit(GitCommit commit, bool openFile = false, bool restore = false)
    {
        return page().selectCommit(std::move(commit), openFile, restore);
    }
    QCoro::Task<> selectCommitById(QString id) { return page().selectCommitById(std::move(id)); }
    QCoro::Task<> openCommitFile(GitCommit commit) { return page().openCommitFile(std::move(commit)); }
    QCoro::Task<> selectHistoryRef(std::optional<QString> ref);
    QStringList commitChildren(const QString &id) { return page().commitChildren(id); }
    // What the history panel has loaded; the panel reports each new list.
    void setHistoryCommits(QList<GitCommit> commits) { page().setHistoryCommits(std::move(commits)); }
    const QList<GitCommit> &historyCommits() { return page().historyCommits(); }
    int commitGeneration() { return page().commitGeneration(); }
    // The images of the current view that pass the filter, in the order of the file tree.
    QList<GitChange> reviewImages(const WindowUi &ui);
    bool canStepImage(const WindowUi &ui) { return reviewImages(ui).size() >= 2; }
    void stepImage(const WindowUi &ui, const GitChange &shown, int step);
    QList<WorkbenchCrumb> breadcrumbs() const;
    // Whether the focus is in a multi-line text: "filter" and "jump" are ignored there.
    bool editingNavigationText() const;
    // Whether a dialog lies above the page.
    bool covered() const;

    // The commit message the composers and the recovery view share, bound to the window's draft.
    CommitMessageText *messageText() const { return _messageText; }
    QLineEdit *filterText() const;
    // The composer of the commit pane (wide) and the one under the file list.
    CommitComposer *inspectorComposer() const { return _inspectorComposer; }
    CommitComposer *listComposer() const { return _listComposer; }
    ChangeListPane *changeList() const { return _changeList; }
    DiffPane *diffPane() const;
    HistoryPanel *historyPanel() const;
    // The pixel differences of the listed image changes, fed after every build.
    ImageDifferenceIndex *imageDifferences() const { return _imageDifferences->index(); }

    // The pull, the saved-pull review and the local-changes view; the saved-pull banner.
    RepositoryPullActions *pullActions() const { return _pullActions; }
    SavedPullNotice *pullNotice() const;
    // The workspace home shown for a page without a repository, and its actions: open a folder in
    // this window, clone, take a project out of the workspace, open an agent's folder.
    WorkspaceHome *workspaceHome() const { return _workspaceHome; }
    QCoro::Task<> openHomePath(QString path);
    QCoro::Task<> cloneRepository();
    QCoro::Task<> unlinkProject(QString projectId);
    QCoro::Task<> openAgent(QString key, std::optional<QString> folder);
    // The history's commit menu and badges: switching, worktrees, comparisons and the reviewed
    // confirmations (repository_page_branches.cpp).
    void addBranchActions(HistoryPanelActions &actions);
    void connectBranchActions(HistoryPanel *panel);
    // The branch crumb's menu and its choice.
    std::vector<AppMenuEntry<QString>> branchMenuEntries() const;
    void branchMenu(const QString &value);
    // Opens the branch crumb's menu under anchor.
    void showBranchMenu(QWidget *anchor);

    // For tests and pictures: the page size the layout uses instead of the widget's own.
    void setTextScale(double scale);

Q_SIGNALS:
    // A build finished.
    void built();

protected:
    std::unique_ptr<FeatureBloc<RepositoryPageData>> createFeatureBloc() override;
    void buildFeature(const FeatureState<RepositoryPageData> &state) override;
    void resizeEvent(QResizeEvent *event) override;
    // Notes while an input method composes in a single-line field.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildHeader(QVBoxLayout *outer);
    // The window's commands (repository_page_commands.cpp).
    void _connectCommands();
    void _updateCommands();
    void _runCommand(WindowCommand command);
    std::vector<AppMenuEntry<QAction *>> _mainMenuEntries();
    std::vector<AppMenuEntry<QAction *>> _repositoryMenuEntries();
    void _buildBanners(QVBoxLayout *outer);
    QWidget *_buildWorkbench();
    CommitComposer *_buildComposer(bool inspector);
    void _bindModel(RepositoryModel *model);
    void _applyLayout(const WorkbenchLayout &layout, const std::optional<GitChange> &selected);
    // The value each part renders from, computed once per build.
    PageHeaderValue _headerValue(const WorkbenchLayout &layout);
    PageBannersValue _bannersValue();
    PageHistoryValue _historyValue();
    PageDiffValue _diffValue(const std::optional<GitChange> &selected);
    PageComposerValue _composerValue();
    PageContentValue _contentValue() const;
    void _renderHeader(const WorkbenchLayout &layout);
    void _renderBanners();
    void _renderChanges(const std::optional<GitChange> &selected);
    void _renderHistory();
    void _renderComposer();
    void _scheduleImageDifferences(int generation);
    void _renderDiffArea(const std::optional<GitChange> &selected);
    void _setDrawerOpen(bool open);
    // The sidebar with its branch list's actions (repository_page_sidebar.cpp), and the values
    // of the sidebar, the rail and the toolbar at each build.
    PageSidebar *_buildSidebar(QWidget *body);
    PageSidebarValue _sidebarValue(const WorkbenchLayout &layout);
    PageRailValue _railValue(const WorkbenchLayout &layout) const;
    PageToolbarValue _toolbarValue(const WorkbenchLayout &layout) const;
    void _draftChanged();
    void _sendUi(WindowUi::Changes changes);
    void _dismissError();
    void _note(const QString &sentence);
    QCoro::Task<std::optional<QString>> _askAmendMessage(QString proposal);
    QCoro::Task<> _fetchOrPush(QString operation);
    void _buildWorkspaceHome();
    void _renderHome();

    QPointer<WindowBloc> _bloc;
    RepositoryActions _actions;
    QPointer<WindowCommands> _commands;
    WorkbenchLayout _layout;
    int _buildGeneration = 0;
    double _textScale = 1;
    QMetaObject::Connection _blocSubscription;
    QMetaObject::Connection _modelSubscription;
    QPointer<QObject> _watchedModel;

    PageHeader *_header = nullptr;
    PageBanners *_banners = nullptr;
    RepositoryPullActions *_pullActions = nullptr;
    // Body.
    PageRail *_rail = nullptr;
    PageSidebar *_sidebar = nullptr;
    PageFrame *_frame = nullptr;
    PageContent *_content = nullptr;
    QWidget *_workbench = nullptr;
    WorkspaceHome *_workspaceHome = nullptr;
    // Workbench.
    PageToolbar *_toolbar = nullptr;
    PageHistoryArea *_historyArea = nullptr;
    PanelDivider *_historyDivider = nullptr;
    PageCommitBar *_commitBar = nullptr;
    QWidget *_mainRow = nullptr;
    QFrame *_pipelinesPane = nullptr;
    ChangeListPane *_changeList = nullptr;
    ChangeActionRunner *_changeActions = nullptr;
    QPointer<RepositoryModel> _actionsModel;
    PanelDivider *_fileDivider = nullptr;
    PageDiffArea *_diffArea = nullptr;
    std::unique_ptr<PageImageDifferences> _imageDifferences;
    PanelDivider *_composerDivider = nullptr;
    PageComposerArea *_composerArea = nullptr;
    CommitMessageText *_messageText = nullptr;
    CommitComposer *_inspectorComposer = nullptr;
    CommitComposer *_listComposer = nullptr;
    bool _drawerOpen = false;
    bool _listComposerShown = false;
    bool _writingDraft = true;
};

}  // namespace quorl
