// The header, the banners and the workbench panes of a repository page, made once.

#include "features/repository/presentation/repository_page.h"
#include "shared/kit/custom_tooltip.h"

#include "app/page/app_services.h"
#include "core/ci/ci_reader_factory.h"
#include "core/git/repository_model.h"
#include "core/platform/text.h"
#include "core/settings/git_workspace.h"
#include "features/git_workflow/presentation/conflict_dialog.h"
#include "features/pipelines/presentation/pipelines_panel.h"
#include "features/git_workflow/presentation/pull_recovery_dialog.h"
#include "features/repository/presentation/page_controls.h"
#include "features/repository/presentation/repository_pull_actions.h"
#include "app/page/change_filter.h"
#include "app/page/window_commands.h"
#include "features/workbench/presentation/change_action_runner.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "features/workbench/presentation/commit_composer.h"
#include "features/workbench/presentation/history_panel.h"
#include "shared/kit/panel_divider.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

// Builds the header and its two menus. The menus are children of the header's actions widget, so
// that widget is fetched before them, and addMenus receives them in the order they are to appear.
void RepositoryPage::_buildHeader(QVBoxLayout *outer)
{
    // The header's badges come first at its end; the page's menus follow them.
    _header = new PageHeader(this);
    // The entries are handed over as a function, so they can be made from the page's state at the
    // time they are asked for.
    _header->setMenuEntries([this] { return _mainMenuEntries(); });
    connect(_header, &PageHeader::projectsRequested, this, [this] {
        // One request has two meanings by layout: with the sidebar in a drawer it toggles the
        // drawer, and with the sidebar as a column, which is already in view, it moves the
        // keyboard focus there.
        if (_layout.sidebarInDrawer)
            _setDrawerOpen(!_drawerOpen);
        else
            _sidebar->panel()->setFocus(Qt::OtherFocusReason);
    });
    connect(_header, &PageHeader::searchRequested, this, [this] { searchFiles(); });
    connect(_header, &PageHeader::branchMenuRequested, this, [this](QWidget *anchor) { showBranchMenu(anchor); });
    connect(_header, &PageHeader::pullRequested, this, [this] { detach(_pullActions->pull()); });
    connect(_header, &PageHeader::pushRequested, this, [this] { detach(_fetchOrPush(u"push"_s)); });
    QWidget *headerActions = _header->actions();

    // Without a workspace the button starts at the system theme and a choice is dropped, because
    // the preference is kept in the workspace. The bloc is tested again inside the callback, since
    // the state at build time says nothing about the time of the choice.
    auto *themeMenu = new ThemeMenuButton(
        _bloc && _bloc->workspace() ? _bloc->workspace()->theme() : ThemePreference::system,
        [this](ThemePreference chosen) {
            if (_bloc && _bloc->workspace())
                detach(_bloc->workspace()->setTheme(chosen));
        },
        [this] { _commands->trigger(WindowCommand::appearance); }, 20, headerActions);

    // The value of an entry is the QAction itself, so choosing it triggers whatever is connected
    // to that action and no second mapping from entries to commands is needed.
    auto *actionsMenu =
        new AppMenuButton<QAction *>([this] { return _repositoryMenuEntries(); },
                                     [](QAction *chosen) { chosen->trigger(); }, headerActions, AppMenuAlign::end);
    setAppTooltip(actionsMenu, u"Repository actions"_s);
    actionsMenu->setObjectName(u"repository-actions"_s);
    actionsMenu->setProperty("pageIcon", int(AppIcon::moreHoriz));
    _header->addMenus(themeMenu, actionsMenu);
    outer->addWidget(_header);
}

// Saving and copying drafts are optional hooks of the window, tested at the click; without them
// the request does nothing. Pull review and dismissal are handled by the page's own parts.
void RepositoryPage::_buildBanners(QVBoxLayout *outer)
{
    _banners = new PageBanners(this);
    connect(_banners, &PageBanners::retrySavingRequested, this, [this] {
        if (_actions.saveNow)
            detach(_actions.saveNow());
    });
    connect(_banners, &PageBanners::copyDraftsRequested, this, [this] {
        if (_actions.copyDrafts)
            detach(_actions.copyDrafts());
    });
    connect(_banners, &PageBanners::reviewPullRequested, this, [this] { detach(_pullActions->reviewPull()); });
    connect(_banners, &PageBanners::dismissRequested, this, [this] { _dismissError(); });
    outer->addWidget(_banners);
}

// Called twice by _buildWorkbench, once for the file list and once for the inspector. Both
// composers get the same `_messageText` and the same two connections, so a commit takes one path
// wherever it is asked for; the flag to commit() tells an amend from a new commit.
CommitComposer *RepositoryPage::_buildComposer(bool inspector)
{
    CommitComposerInputs inputs;
    inputs.inspector = inspector;
    auto *composer = new CommitComposer(_messageText, inputs, this);
    connect(composer, &CommitComposer::commitRequested, this, [this] { detach(commit(false)); });
    connect(composer, &CommitComposer::amendRequested, this, [this] { detach(commit(true)); });
    composer->setObjectName(inspector ? u"commit-composer"_s : u"list-composer"_s);
    return composer;
}

// Lays the workbench out from top to bottom in the order of the addWidget and addPanelDivider
// calls, so moving a block moves its place on screen. `_bloc`, `_commands` and `_imageDifferences`
// must exist before this runs, as they are used here without a test.
QWidget *RepositoryPage::_buildWorkbench()
{
    auto *workbench = new QWidget(this);
    workbench->setObjectName(u"repository-workbench"_s);
    auto *column = new QVBoxLayout(workbench);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _toolbar = new PageToolbar(workbench);
    connect(_toolbar, &PageToolbar::areaChosen, this, [this](WorkbenchArea chosen) { selectArea(chosen); });
    connect(_toolbar, &PageToolbar::sectionChosen, this, [this](WorkbenchSection section) { selectSection(section); });
    connect(_toolbar, &PageToolbar::backToCommitsRequested, this, [this] { page().leaveCommit(); });
    connect(_toolbar, &PageToolbar::backToFilesRequested, this, [this] { _sendUi({.clearSelection = true}); });
    _commands->bind(_toolbar->openDiffButton(), WindowCommand::detach);
    column->addWidget(_toolbar);
    column->addWidget(new PageRule(Qt::Horizontal, workbench));

    // The area receives a factory instead of a finished panel, so a panel can be made for
    // whichever model, ref and commit it passes in. Inside, addBranchActions has to run before the
    // actions are moved into the panel, and connectBranchActions after the panel exists.
    _historyArea = new PageHistoryArea(
        [this](RepositoryModel *m, std::optional<QString> historyRef, std::optional<QString> commitId,
               QWidget *parent) {
            HistoryPanelActions actions;
            addBranchActions(actions);
            auto *panel = new HistoryPanel(m, historyRef, commitId, std::move(actions), parent);
            connect(panel, &HistoryPanel::historyRefRequested, this,
                    [this](std::optional<QString> ref) { detach(selectHistoryRef(ref)); });
            connect(panel, &HistoryPanel::selectCommitRequested, this,
                    [this](const GitCommit &commit) { detach(selectCommit(commit)); });
            connect(panel, &HistoryPanel::openCommitFileRequested, this,
                    [this](const GitCommit &commit) { detach(openCommitFile(commit)); });
            // Hands the commits the panel has loaded back to the page, so the page can work with
            // the list without reading the history itself.
            connect(panel, &HistoryPanel::commitsLoaded, this,
                    [this](const QList<GitCommit> &commits) { setHistoryCommits(commits); });
            connectBranchActions(panel);
            return panel;
        },
        workbench);
    column->addWidget(_historyArea);
    PanelDividerOptions historyDividerOptions{.label = u"Commit graph height"_s,
                                              .value = defaultHistoryHeight,
                                              .defaultValue = defaultHistoryHeight,
                                              .axis = Qt::Vertical,
                                              .step = 10,
                                              .shiftStep = 1,
                                              .reversed = false,
                                              .showLine = true};
    // The height goes into the window's sizes rather than the widget. markChanged then reports the
    // changed window state and refresh has the page follow it. The file list and commit pane
    // dividers below work the same way.
    auto historyResized = [this](double height) {
        if (!_bloc)
            return;
        _bloc->sizes.historyHeight = height;
        _bloc->markChanged();
        page().refresh();
    };
    _historyDivider = addPanelDivider(column, u"history-divider"_s, std::move(historyDividerOptions), workbench);
    connect(_historyDivider, &PanelDivider::changeRequested, this, historyResized);

    _commitBar = new PageCommitBar(workbench);
    connect(_commitBar, &PageCommitBar::commitChosen, this,
            [this](const QString &id) { detach(selectCommitById(id)); });
    column->addWidget(_commitBar);

    // The row holds pipelines, file list, diff and commit pane side by side. Pipelines and diff
    // have stretch 1 and take the spare width, while the file list and the commit pane have none
    // and so keep to their own widths.
    _mainRow = new QWidget(workbench);
    auto *row = new QHBoxLayout(_mainRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _pipelinesPane = new QFrame(_mainRow);
    auto *pipelines = new QVBoxLayout(_pipelinesPane);
    pipelines->setContentsMargins(0, 0, 0, 0);
    pipelines->addWidget(new PipelinesPanel(*_bloc, {}, _pipelinesPane));
    row->addWidget(_pipelinesPane, 1);

    _changeList = new ChangeListPane(_mainRow);
    // All four parts of the filter travel in one update, so the state never holds the new text
    // together with the old group or kinds.
    connect(_changeList, &ChangeListPane::filterChanged, this, [this](const ChangeFilter &filter) {
        _sendUi({.filter = filter.text, .changeGroup = filter.group, .imagesOnly = filter.imagesOnly,
                 .changeKinds = filter.kinds});
    });
    connect(_changeList, &ChangeListPane::treeChanged, this, [this](bool tree) { _sendUi({.filesTree = tree}); });
    connect(_changeList, &ChangeListPane::reviewRequested, this,
            [this](const GitChange &change) { _sendUi({.selected = change}); });
    connect(_changeList, &ChangeListPane::openWindowRequested, this, [this](const GitChange &change) {
        if (_actions.openChangeWindow)
            detach(_actions.openChangeWindow(change));
    });
    connect(_changeList, &ChangeListPane::collapsedChanged, this,
            [this](const QSet<QString> &collapsed) { page().setCollapsedFileFolders(collapsed); });
    // The repository actions of the rows reach the runner of the model shown now.
    connect(_changeList, &ChangeListPane::stageRequested, this, [this](const QList<GitChange> &changes) {
        // With no runner the request is dropped. The member is read at each signal and not
        // captured, so these connections, made once, go on working when the runner is replaced.
        if (_changeActions)
            _changeActions->stage(changes);
    });
    connect(_changeList, &ChangeListPane::unstageRequested, this, [this](const QList<GitChange> &changes) {
        if (_changeActions)
            _changeActions->unstage(changes);
    });
    connect(_changeList, &ChangeListPane::discardRequested, this, [this](const QList<GitChange> &changes) {
        if (_changeActions)
            _changeActions->discard(changes);
    });
    connect(_changeList, &ChangeListPane::openFileRequested, this, [this](const QString &path) {
        if (_changeActions)
            _changeActions->openFile(path);
    });
    connect(_changeList, &ChangeListPane::revealRequested, this, [this](const QString &path) {
        if (_changeActions)
            _changeActions->reveal(path);
    });
    _changeList->setObjectName(u"file-list-pane"_s);
    _changeList->list()->setObjectName(u"file-list"_s);
    _changeList->setImageDifferences(_imageDifferences->index());
    // Built here because two owners need it: the change list shows it now, and the composer area
    // receives the same object further down along with the inspector's composer. This line has to
    // stay ahead of both.
    _listComposer = _buildComposer(false);
    _changeList->setComposer(_listComposer);
    row->addWidget(_changeList);
    PanelDividerOptions fileDividerOptions{.label = u"File list width"_s,
                                           .value = defaultFileWidth,
                                           .defaultValue = defaultFileWidth,
                                           .axis = Qt::Horizontal,
                                           .step = 20,
                                           .shiftStep = 80,
                                           .reversed = false,
                                           .showLine = true};
    // Unlike the other two dividers, this one ignores a width equal to the stored one: with 300
    // stored, a request for 300 returns before markChanged and refresh, so a repeated value causes
    // no new render.
    auto fileListResized = [this](double width) {
        if (!_bloc || _bloc->sizes.fileWidth == width)
            return;
        _bloc->sizes.fileWidth = width;
        _bloc->markChanged();
        page().refresh();
    };
    _fileDivider = addPanelDivider(row, u"file-divider"_s, std::move(fileDividerOptions), _mainRow);
    connect(_fileDivider, &PanelDivider::changeRequested, this, fileListResized);

    _diffArea = new PageDiffArea(_mainRow);
    // Selects the first file, in the order of historyChanges, that the current filter includes. If
    // the filter lets through the second and third of three files, the second is selected; if it
    // lets none through, the selection stays as it was.
    connect(_diffArea, &PageDiffArea::reviewFirstRequested, this, [this] {
        if (!_bloc)
            return;
        const ChangeFilter filter = _bloc->ui().changeFilter();
        for (const GitChange &file : page().page().historyChanges) {
            if (filter.includes(file)) {
                _sendUi({.selected = file});
                return;
            }
        }
    });
    // The model is looked up when the signal arrives, so the resolution works on the repository
    // shown then. Going through run makes it an operation of the page, like the other Git work.
    connect(_diffArea, &PageDiffArea::resolveConflictRequested, this,
            [this](const GitChange &change) { detach(run(conflictResolution(this, model(), change.path))); });
    row->addWidget(_diffArea, 1);

    // The one divider with `reversed` set: the pane it sizes comes after it in the row, whereas
    // the history area and the file list come before theirs.
    PanelDividerOptions composerDividerOptions{.label = u"Commit pane width"_s,
                                               .value = defaultComposerWidth,
                                               .defaultValue = defaultComposerWidth,
                                               .axis = Qt::Horizontal,
                                               .step = 10,
                                               .shiftStep = 1,
                                               .reversed = true,
                                               .showLine = true};
    auto composerResized = [this](double width) {
        if (!_bloc)
            return;
        _bloc->sizes.composerWidth = width;
        _bloc->markChanged();
        page().refresh();
    };
    _composerDivider = addPanelDivider(row, u"composer-divider"_s, std::move(composerDividerOptions), _mainRow);
    connect(_composerDivider, &PanelDivider::changeRequested, this, composerResized);
    _composerArea = new PageComposerArea(_mainRow);
    _inspectorComposer = _buildComposer(true);
    _composerArea->setComposers(_inspectorComposer, _listComposer);
    row->addWidget(_composerArea);
    column->addWidget(_mainRow, 1);
    return workbench;
}

// Gathers what the header shows from the layout, the model and the current branch. Each part has a
// fallback, so the header can also be rendered with no repository open or before the first
// snapshot.
PageHeaderValue RepositoryPage::_headerValue(const WorkbenchLayout &layout)
{
    PageHeaderValue value;
    // The conversion cuts off the fraction, so 212.8 becomes 212; an absent width stays absent and
    // does not turn into 0.
    value.brandWidth = layout.brandWidth ? std::optional<int>(int(*layout.brandWidth)) : std::nullopt;
    value.bordered = layout.headerSeparators;
    for (const WorkbenchCrumb &crumb : breadcrumbs())
        value.crumbs.push_back(crumb);
    RepositoryModel *m = model();
    value.branchMenu = m && m->snapshot();
    const std::optional<GitSnapshot> *read = snapshot();
    // A missing snapshot pointer becomes an empty optional, so currentBranch has one kind of
    // "nothing read yet" to deal with.
    const std::optional<GitBranch> branch = currentBranch(read ? *read : std::optional<GitSnapshot>());
    const bool upstream = hasUpstreamData(branch);
    value.hasRepository = m != nullptr;
    value.idle = m && !page().page().working && !m->busy();
    // Works on a copy, because remove() changes the string it is called on:
    // "refs/remotes/origin/main" becomes "origin/main" in the tooltips while the branch keeps the
    // full ref. The branch is dereferenced here and below just when hasUpstreamData said yes, so
    // that function must not accept a branch without an upstream.
    const QString upstreamName = upstream ? QString(*branch->upstream).remove(u"refs/remotes/"_s) : QString();
    // With 3 commits behind origin/main this reads "Pull 3 commits from origin/main". The number
    // is filled in before the name, so a percent sign in a branch name cannot be taken for a
    // placeholder by a later arg().
    value.pullTooltip = upstream ? u"Pull %1 commits from %2"_s.arg(branch->behind).arg(upstreamName)
                                 : u"Pull · no upstream tracking data"_s;
    value.pushTooltip = upstream ? u"Push %1 commits to %2"_s.arg(branch->ahead).arg(upstreamName)
                                 : u"Push · no upstream tracking data"_s;
    // An empty optional means that there is no tracking data, which is not the same as 0, a branch
    // level with its upstream.
    value.behind = upstream ? std::optional<int>(branch->behind) : std::nullopt;
    value.ahead = upstream ? std::optional<int>(branch->ahead) : std::nullopt;
    value.themeMenuShown = layout.themeMenuInHeader;
    if (_bloc && _bloc->workspace())
        value.theme = _bloc->workspace()->theme();
    return value;
}

void RepositoryPage::_renderHeader(const WorkbenchLayout &layout) { _header->render(_headerValue(layout)); }

PageBannersValue RepositoryPage::_bannersValue()
{
    PageBannersValue value;
    value.saveProblem = _actions.saveProblem;
    // The saved-pull banner reads the journal again after every refresh of the model.
    if (RepositoryModel *pulled = _bloc && !_bloc->context().change ? model() : nullptr) {
        value.savedPull = AppServicesScope::read(this)->savedPull;
        value.pullRepository = pulled->repository();
        value.readCount = pulled->readCount();
        value.canReviewPull = !page().page().working;
    }
    // One text is shown at a time, and the first source that has one wins: the page's message, the
    // model's error, the workspace's notice, then the shell's message. With both a page message
    // and a model error set, the error stays hidden behind the message.
    std::optional<QString> text = page().page().message;
    RepositoryModel *m = model();
    if (!text && m && m->error())
        text = m->error();
    if (!text && _bloc && _bloc->workspace() && _bloc->workspace()->notice())
        text = _bloc->workspace()->notice();
    if (!text && _actions.shellMessage)
        text = _actions.shellMessage;
    value.error = text;
    return value;
}

void RepositoryPage::_renderBanners() { _banners->render(_bannersValue()); }

// Clears the page's message, the model's error and the workspace's notice together, not just the
// one on show, so a text hidden behind the first does not pop up next. The shell's message belongs
// to the window's actions and is left alone; if set, it is what the banner shows after the
// refresh.
void RepositoryPage::_dismissError()
{
    page().setMessage(std::nullopt);
    if (RepositoryModel *m = model())
        m->clearError();
    if (_bloc && _bloc->workspace())
        _bloc->workspace()->setNotice(std::nullopt);
    page().refresh();
}

// Collects names and paths for the free function that makes the crumbs. Without a bloc the result
// is empty; without a workspace the workspace and project names stay blank, but the repository
// path is still given.
QList<WorkbenchCrumb> RepositoryPage::breadcrumbs() const
{
    CrumbInputs in;
    if (!_bloc)
        return {};
    const WindowContext &context = _bloc->context();
    GitWorkspace *workspace = _bloc->workspace();
    in.workspaceName = workspace ? workspace->profile(context.workspaceId).name : QString();
    RepositoryModel *m = model();
    if (m) {
        in.repositoryPath = m->repository().path;
        if (workspace) {
            // A repository that belongs to no known project leaves the project fields unset, and
            // the crumbs have just the repository path to go by.
            if (const std::optional<ProjectProfile> project = workspace->projectForPath(m->repository().path)) {
                in.projectName = project->name;
                in.projectPath = project->path;
            }
        }
        if (m->snapshot())
            in.snapshot = &*m->snapshot();
    } else if (context.path) {
        // No model is open, yet the window already has a path, so the crumbs can name the
        // repository before it is loaded or when it could not be opened.
        in.repositoryPath = context.path;
    }
    // The qualification is needed: inside this method the plain name finds the member, which takes
    // no arguments and hides the free function. The snapshot in `in` is a pointer into the model,
    // so `in` must not outlive this call.
    return quorl::breadcrumbs(in);
}

}  // namespace quorl
