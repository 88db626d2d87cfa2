// The header, the banners and the workbench panes of a repository page, made once.

#include "features/repository/presentation/repository_page.h"
#include "shared/kit/custom_tooltip.h"

#include "app/page/app_services.h"
#include "core/ci/ci_reader_factory.h"
#include "core/git/repository_model.h"
#include "core/platform/text.h"
#include "core/settings/git_workspace.h"
#include "features/pipelines/presentation/pipelines_panel.h"
#include "features/git_workflow/presentation/pull_recovery_dialog.h"
#include "features/repository/presentation/page_controls.h"
#include "features/repository/presentation/repository_pull_actions.h"
#include "app/page/change_filter.h"
#include "features/workbench/presentation/change_action_runner.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "features/workbench/presentation/commit_composer.h"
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

namespace {

QFrame *viewsBanner(QWidget *parent, const QString &name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setAutoFillBackground(true);
    return frame;
}

// The fill of a banner: the error container, the error colour when the theme has none.
void viewsPaintBanner(QFrame *banner, const AppThemeRef &theme)
{
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, theme->color(SchemeRole::errorContainer));
    palette.setColor(QPalette::WindowText, theme->color(SchemeRole::onErrorContainer));
    banner->setPalette(palette);
    for (QLabel *label : banner->findChildren<QLabel *>())
        setTextInk(label, theme->color(SchemeRole::onErrorContainer));
}

}  // namespace

std::vector<AppMenuEntry<QString>> RepositoryPage::_mainMenuEntries()
{
    const bool idle = !page().page().working;
    using Item = AppMenuItem<QString>;
    return std::vector<AppMenuEntry<QString>>{
        Item{.value = u"back"_s,
             .label = u"Back"_s,
             .icon = AppIcon::chevronLeft,
             .enabled = bool(_actions.back) && idle},
        Item{.value = u"forward"_s,
             .label = u"Forward"_s,
             .icon = AppIcon::chevronRight,
             .enabled = bool(_actions.forward) && idle},
        Item{.value = u"home"_s, .label = u"Home"_s, .icon = AppIcon::inbox},
        Item{.value = u"jump"_s, .label = u"Jump to session or worktree…"_s, .icon = AppIcon::search},
        AppMenuDivider{},
        Item{.value = u"open"_s, .label = u"Open repository…"_s, .icon = AppIcon::folderOpen, .enabled = idle},
        Item{.value = u"clone"_s, .label = u"Clone repository…"_s, .icon = AppIcon::download},
        Item{
            .value = u"restore-window"_s, .label = u"Reopen saved window"_s, .icon = AppIcon::restore, .enabled = idle},
        AppMenuDivider{},
        Item{.value = u"appearance"_s, .label = u"Appearance…"_s, .icon = AppIcon::palette},
        Item{.value = u"agents"_s,
             .label = u"Coding agents (MCP)…"_s,
             .icon = AppIcon::terminal,
             .enabled = false,
             .tooltip = u"Setting up coding agents is not available yet."_s},
    };
}

void RepositoryPage::_buildHeader(QVBoxLayout *outer)
{
    // The chrome's header is made again only when its brand column or its border changes; the
    // actions at its end are this page's own and move into each new header.
    _header = new QWidget(this);
    _header->setObjectName(u"window-header"_s);
    _header->setFixedHeight(WorkbenchHeader::height());
    auto *slot = new QVBoxLayout(_header);
    slot->setContentsMargins(0, 0, 0, 0);
    _headerActions = new QWidget(_header);
    auto *row = new QHBoxLayout(_headerActions);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(2);
    _pullSlot = new QWidget(_headerActions);
    _pullSlot->setLayout(new QHBoxLayout);
    _pullSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_pullSlot);
    _pushSlot = new QWidget(_headerActions);
    _pushSlot->setLayout(new QHBoxLayout);
    _pushSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(_pushSlot);

    auto *themeMenu = new ThemeMenuButton(
        _bloc && _bloc->workspace() ? _bloc->workspace()->theme() : ThemePreference::system,
        [this](ThemePreference chosen) {
            if (_bloc && _bloc->workspace())
                detach(_bloc->workspace()->setTheme(chosen));
        },
        [this] { mainMenu(u"appearance"_s); }, 20, _headerActions);
    _themeMenu = themeMenu;
    row->addWidget(_themeMenu);

    auto *actionsMenu = new AppMenuButton<QString>(
        [this] {
            const bool idle = !page().page().working;
            using Item = AppMenuItem<QString>;
            return std::vector<AppMenuEntry<QString>>{
                Item{
                    .value = u"window"_s, .label = u"Open repository in separate window"_s, .icon = AppIcon::openInNew},
                Item{.value = u"reviews"_s,
                     .label = u"Pull / merge requests…"_s,
                     .icon = AppIcon::merge,
                     .enabled = idle},
                Item{.value = u"git-actions"_s, .label = u"Git actions…"_s, .icon = AppIcon::branch, .enabled = idle},
                Item{.value = u"refresh"_s, .label = u"Refresh"_s, .icon = AppIcon::refresh, .enabled = idle},
                Item{.value = u"pull-recovery"_s,
                     .label = u"Pull recovery…"_s,
                     .icon = AppIcon::restore,
                     .enabled = idle},
                Item{.value = u"backups"_s, .label = u"Backups…"_s, .icon = AppIcon::backup, .enabled = idle},
                Item{.value = u"lighter"_s, .label = u"Make lighter…"_s, .icon = AppIcon::cloud, .enabled = idle},
                Item{.value = u"branch"_s, .label = u"Create branch…"_s, .icon = AppIcon::branch},
                Item{.value = u"worktree"_s, .label = u"Create worktree…"_s, .icon = AppIcon::folder},
                Item{.value = u"fetch"_s, .label = u"Fetch"_s, .icon = AppIcon::sync, .enabled = idle},
            };
        },
        [this](const QString &value) { repositoryMenu(value); }, _headerActions, AppMenuAlign::end);
    setAppTooltip(actionsMenu, u"Repository actions"_s);
    actionsMenu->setObjectName(u"repository-actions"_s);
    actionsMenu->setProperty("pageIcon", int(AppIcon::moreHoriz));
    _repositoryMenu = actionsMenu;
    row->addWidget(_repositoryMenu);
    outer->addWidget(_header);
}

void RepositoryPage::_buildBanners(QVBoxLayout *outer)
{
    _saveBanner = viewsBanner(this, u"save-problem-banner"_s);
    auto *save = new QVBoxLayout(_saveBanner);
    save->setContentsMargins(12, 12, 12, 12);
    save->setSpacing(8);
    _saveText = new QLabel(_saveBanner);
    _saveText->setWordWrap(true);
    save->addWidget(_saveText);
    auto *saveButtons = new QHBoxLayout;
    saveButtons->setSpacing(8);
    auto *retry = new QPushButton(u"Retry saving"_s, _saveBanner);
    auto *copy = new QPushButton(u"Copy window drafts"_s, _saveBanner);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (_actions.saveNow)
            detach(_actions.saveNow());
    });
    connect(copy, &QPushButton::clicked, this, [this] {
        if (_actions.copyDrafts)
            detach(_actions.copyDrafts());
    });
    saveButtons->addWidget(retry);
    saveButtons->addWidget(copy);
    saveButtons->addStretch(1);
    save->addLayout(saveButtons);
    _saveBanner->hide();
    outer->addWidget(_saveBanner);

    _pullNotice = new SavedPullNotice(this);
    outer->addWidget(_pullNotice);

    _errorBanner = viewsBanner(this, u"error-banner"_s);
    auto *error = new QHBoxLayout(_errorBanner);
    error->setContentsMargins(10, 10, 10, 10);
    _errorText = new QLabel(_errorBanner);
    _errorText->setObjectName(u"error-line"_s);
    _errorText->setWordWrap(true);
    _errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->addWidget(_errorText, 1);
    QToolButton *details = pageIconButton(AppIcon::info, u"Show error details"_s, _errorBanner);
    QToolButton *dismiss = pageIconButton(AppIcon::close, u"Dismiss error"_s, _errorBanner);
    connect(details, &QToolButton::clicked, this, [this] { _showDetails(); });
    connect(dismiss, &QToolButton::clicked, this, [this] { _dismissError(); });
    error->addWidget(details, 0, Qt::AlignTop);
    error->addWidget(dismiss, 0, Qt::AlignTop);
    _errorBanner->hide();
    outer->addWidget(_errorBanner);
}

CommitComposer *RepositoryPage::_buildComposer(bool inspector)
{
    CommitComposerInputs inputs;
    inputs.inspector = inspector;
    auto *composer = new CommitComposer(
        _messageText, inputs, [this] { detach(commit(false)); }, [this] { detach(commit(true)); }, this);
    composer->setObjectName(inspector ? u"commit-composer"_s : u"list-composer"_s);
    return composer;
}

QWidget *RepositoryPage::_buildWorkbench()
{
    auto *workbench = new QWidget(this);
    workbench->setObjectName(u"repository-workbench"_s);
    auto *column = new QVBoxLayout(workbench);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _toolbar = new QFrame(workbench);
    _toolbar->setObjectName(u"workbench-toolbar"_s);
    _toolbar->setFixedHeight(int(toolbarHeight));
    auto *bar = new QHBoxLayout(_toolbar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(4);
    // The area menu takes a new area or repository state in place.
    _areaMenuSlot = new QWidget(_toolbar);
    auto *areaSlotLayout = new QHBoxLayout(_areaMenuSlot);
    areaSlotLayout->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(_areaMenuSlot);
    _changesTab = new WorkbenchTab(WorkbenchSection::changes, true, [this] { selectSection(WorkbenchSection::changes); },
                                   _toolbar);
    _historyTab = new WorkbenchTab(WorkbenchSection::history, false, [this] { selectSection(WorkbenchSection::history); },
                                   _toolbar);
    bar->addWidget(_changesTab);
    bar->addWidget(_historyTab);
    bar->addStretch(1);
    _backToCommits = pageIconButton(AppIcon::chevronLeft, u"Back to commits"_s, _toolbar);
    connect(_backToCommits, &QToolButton::clicked, this, [this] { page().leaveCommit(); });
    _backToFiles = pageIconButton(AppIcon::chevronLeft, u"Back to files"_s, _toolbar);
    connect(_backToFiles, &QToolButton::clicked, this, [this] { _sendUi({.clearSelection = true}); });
    _openDiff = pageIconButton(AppIcon::openInNew, u"Open diff in separate window"_s, _toolbar);
    connect(_openDiff, &QToolButton::clicked, this, [this] { command(u"detach"_s); });
    bar->addWidget(_backToCommits);
    bar->addWidget(_backToFiles);
    bar->addWidget(_openDiff);
    column->addWidget(_toolbar);
    _toolbarRule = new PageRule(Qt::Horizontal, workbench);
    column->addWidget(_toolbarRule);

    _historyPane = new QFrame(workbench);
    _historyPane->setObjectName(u"history-area"_s);
    _historyLayout = new QVBoxLayout(_historyPane);
    _historyLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_historyPane);
    PanelDividerOptions historyDividerOptions{.label = u"Commit graph height"_s,
                                              .value = defaultHistoryHeight,
                                              .defaultValue = defaultHistoryHeight,
                                              .axis = Qt::Vertical,
                                              .step = 10,
                                              .shiftStep = 1,
                                              .reversed = false,
                                              .showLine = true};
    historyDividerOptions.onChanged = [this](double height) {
        if (!_bloc)
            return;
        _bloc->sizes.historyHeight = height;
        _bloc->markChanged();
        page().refresh();
    };
    _historyDivider = addPanelDivider(column, u"history-divider"_s, std::move(historyDividerOptions), workbench);

    _commitBar = new QFrame(workbench);
    _commitBar->setObjectName(u"selected-commit-bar"_s);
    auto *commitRow = new QHBoxLayout(_commitBar);
    commitRow->setContentsMargins(12, 6, 8, 6);
    auto *commitText = new QVBoxLayout;
    commitText->setSpacing(2);
    _commitSubject = new QLabel(_commitBar);
    QFont subjectFont = _commitSubject->font();
    subjectFont.setWeight(QFont::DemiBold);
    _commitSubject->setFont(subjectFont);
    _commitSubject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    commitText->addWidget(_commitSubject);
    _commitRow = new QHBoxLayout;
    commitText->addLayout(_commitRow);
    commitRow->addLayout(commitText, 1);
    QToolButton *copyId = pageIconButton(AppIcon::copy, u"Copy commit ID"_s, _commitBar);
    copyId->setObjectName(u"copy-commit-id"_s);
    _copyCommitId = copyId;
    connect(copyId, &QToolButton::clicked, this, [this] {
        if (_bloc && _bloc->ui().commit)
            QGuiApplication::clipboard()->setText(_bloc->ui().commit->oid);
    });
    commitRow->addWidget(copyId);
    column->addWidget(_commitBar);

    _mainRow = new QWidget(workbench);
    auto *row = new QHBoxLayout(_mainRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _pipelinesPane = new QFrame(_mainRow);
    auto *pipelines = new QVBoxLayout(_pipelinesPane);
    pipelines->setContentsMargins(0, 0, 0, 0);
    pipelines->addWidget(new PipelinesPanel(*_bloc, {}, _pipelinesPane));
    row->addWidget(_pipelinesPane, 1);

    ChangeListCallbacks callbacks;
    callbacks.filterChanged = [this](const ChangeFilter &filter) {
        _sendUi({.filter = filter.text, .changeGroup = filter.group, .imagesOnly = filter.imagesOnly,
                 .changeKinds = filter.kinds});
    };
    callbacks.treeChanged = [this](bool tree) { _sendUi({.filesTree = tree}); };
    callbacks.review = [this](const GitChange &change) { _sendUi({.selected = change}); };
    callbacks.openWindow = [this](const GitChange &change) {
        if (_actions.openChangeWindow)
            detach(_actions.openChangeWindow(change));
    };
    callbacks.collapsedChanged = [this](const QSet<QString> &collapsed) { page().setCollapsedFileFolders(collapsed); };
    // The repository actions of the rows reach the runner of the model shown now.
    callbacks.stage = [this](const QList<GitChange> &changes) {
        if (_changeActions)
            _changeActions->stage(changes);
    };
    callbacks.unstage = [this](const QList<GitChange> &changes) {
        if (_changeActions)
            _changeActions->unstage(changes);
    };
    callbacks.discard = [this](const QList<GitChange> &changes) {
        if (_changeActions)
            _changeActions->discard(changes);
    };
    callbacks.openFile = [this](const QString &path) {
        if (_changeActions)
            _changeActions->openFile(path);
    };
    callbacks.reveal = [this](const QString &path) {
        if (_changeActions)
            _changeActions->reveal(path);
    };
    _changeList = new ChangeListPane(std::move(callbacks), _mainRow);
    _changeList->setObjectName(u"file-list-pane"_s);
    _changeList->list()->setObjectName(u"file-list"_s);
    _changeList->setImageDifferences(_imageDifferences);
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
    fileDividerOptions.onChanged = [this](double width) {
        if (!_bloc || _bloc->sizes.fileWidth == width)
            return;
        _bloc->sizes.fileWidth = width;
        _bloc->markChanged();
        page().refresh();
    };
    _fileDivider = addPanelDivider(row, u"file-divider"_s, std::move(fileDividerOptions), _mainRow);

    _diffPane = new QFrame(_mainRow);
    _diffPane->setObjectName(u"diff-area"_s);
    _diffLayout = new QVBoxLayout(_diffPane);
    _diffLayout->setContentsMargins(0, 0, 0, 0);
    _diffPlaceholder = new QWidget(_diffPane);
    auto *placeholder = new QVBoxLayout(_diffPlaceholder);
    placeholder->setContentsMargins(24, 24, 24, 24);
    placeholder->addStretch(1);
    _diffText = new QLabel(_diffPlaceholder);
    _diffText->setWordWrap(true);
    _diffText->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(_diffText);
    _reviewFirst = new QPushButton(u"Review first file"_s, _diffPlaceholder);
    _reviewFirst->hide();
    connect(_reviewFirst, &QPushButton::clicked, this, [this] {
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
    placeholder->addWidget(_reviewFirst, 0, Qt::AlignHCenter);
    placeholder->addStretch(1);
    _diffLayout->addWidget(_diffPlaceholder);
    row->addWidget(_diffPane, 1);

    PanelDividerOptions composerDividerOptions{.label = u"Commit pane width"_s,
                                               .value = defaultComposerWidth,
                                               .defaultValue = defaultComposerWidth,
                                               .axis = Qt::Horizontal,
                                               .step = 10,
                                               .shiftStep = 1,
                                               .reversed = true,
                                               .showLine = true};
    composerDividerOptions.onChanged = [this](double width) {
        if (!_bloc)
            return;
        _bloc->sizes.composerWidth = width;
        _bloc->markChanged();
        page().refresh();
    };
    _composerDivider = addPanelDivider(row, u"composer-divider"_s, std::move(composerDividerOptions), _mainRow);
    _composerPane = new QFrame(_mainRow);
    _composerPane->setObjectName(u"commit-pane"_s);
    _composerPane->setAutoFillBackground(true);
    _composerPaneLayout = new QVBoxLayout(_composerPane);
    _composerPaneLayout->setContentsMargins(0, 0, 0, 0);
    _inspectorComposer = _buildComposer(true);
    _composerPaneLayout->addWidget(_inspectorComposer, 1);
    row->addWidget(_composerPane);
    column->addWidget(_mainRow, 1);
    return workbench;
}

void RepositoryPage::_renderHeader(const WorkbenchLayout &layout)
{
    const AppThemeRef theme = appThemeOf(this);
    for (QToolButton *button : {_themeMenu, _repositoryMenu})
        setPageIcon(button, theme->look.secondaryText);
    // The header's parts stand on the chrome colour whatever the page's background.
    QPalette chrome = _header->palette();
    chrome.setColor(QPalette::Window, theme->look.chrome);
    _header->setPalette(chrome);

    const std::optional<int> brandWidth =
        layout.brandWidth ? std::optional<int>(int(*layout.brandWidth)) : std::nullopt;
    const bool bordered = layout.headerSeparators;
    std::vector<WorkbenchCrumb> crumbs;
    for (const WorkbenchCrumb &crumb : breadcrumbs())
        crumbs.push_back(crumb);
    // The branch crumb opens the branch menu.
    if (model() && model()->snapshot() && !crumbs.empty())
        crumbs.back().onActivate = [this](QWidget *anchor) { showBranchMenu(anchor); };
    if (!_workbenchHeader || brandWidth != _headerBrandWidth || bordered != _headerBordered) {
        _headerActions->setParent(_header);
        delete _workbenchHeader;
        _headerBrandWidth = brandWidth;
        _headerBordered = bordered;
        WorkbenchHeaderOptions options;
        options.crumbs = crumbs;
        options.actions = {_headerActions};
        options.onProjects = [this] {
            if (_layout.sidebarInDrawer)
                _setDrawerOpen(!_drawerOpen);
            else
                _sidebar->setFocus(Qt::OtherFocusReason);
        };
        options.onSearch = [this] { searchFiles(); };
        options.brandWidth = brandWidth;
        options.menuEntries = [this] { return _mainMenuEntries(); };
        options.onMenu = [this](const QString &value) { mainMenu(value); };
        options.bordered = bordered;
        _workbenchHeader = new WorkbenchHeader(std::move(options), _header);
        _headerTheme = theme;
        _header->layout()->addWidget(_workbenchHeader);
        _headerActions->show();
        _shownCrumbs = crumbs;
    } else {
        // The crumbs carry the ink of the theme they were made in.
        bool same = crumbs.size() == _shownCrumbs.size() && theme == _headerTheme;
        for (std::size_t i = 0; same && i < crumbs.size(); ++i)
            same = crumbs[i].label == _shownCrumbs[i].label && crumbs[i].tooltip == _shownCrumbs[i].tooltip;
        if (!same) {
            _shownCrumbs = crumbs;
            _headerTheme = theme;
            _workbenchHeader->setCrumbs(crumbs);
        }
    }

    RepositoryModel *m = model();
    const std::optional<GitSnapshot> *read = snapshot();
    const std::optional<GitBranch> branch = currentBranch(read ? *read : std::optional<GitSnapshot>());
    const bool upstream = hasUpstreamData(branch);
    const bool idle = m && !page().page().working && !m->busy();
    _pullSlot->setVisible(m != nullptr);
    _pushSlot->setVisible(m != nullptr);
    const QString upstreamName = upstream ? QString(*branch->upstream).remove(u"refs/remotes/"_s) : QString();
    _pullTip = upstream ? u"Pull %1 commits from %2"_s.arg(branch->behind).arg(upstreamName)
                        : u"Pull · no upstream tracking data"_s;
    _pushTip = upstream ? u"Push %1 commits to %2"_s.arg(branch->ahead).arg(upstreamName)
                        : u"Push · no upstream tracking data"_s;
    const std::optional<int> behind = upstream ? std::optional<int>(branch->behind) : std::nullopt;
    const std::optional<int> ahead = upstream ? std::optional<int>(branch->ahead) : std::nullopt;
    const BadgeShown pullShown{behind, _pullTip, idle};
    if (!_pull || pullShown != _pullShown) {
        _pullShown = pullShown;
        SyncBadgeOptions options{.label = u"Pull"_s, .icon = AppIcon::download, .count = behind, .tooltip = _pullTip};
        if (idle)
            options.onPressed = [this] { detach(_pullActions->pull()); };
        if (_pull) {
            _pull->setOptions(std::move(options));
        } else {
            _pull = new SyncBadgeAction(std::move(options), _pullSlot);
            _pullSlot->layout()->addWidget(_pull);
        }
    }
    const BadgeShown pushShown{ahead, _pushTip, idle};
    if (!_push || pushShown != _pushShown) {
        _pushShown = pushShown;
        SyncBadgeOptions options{.label = u"Push"_s, .icon = AppIcon::upload, .count = ahead, .tooltip = _pushTip};
        if (idle)
            options.onPressed = [this] { detach(_fetchOrPush(u"push"_s)); };
        if (_push) {
            _push->setOptions(std::move(options));
        } else {
            _push = new SyncBadgeAction(std::move(options), _pushSlot);
            _pushSlot->layout()->addWidget(_push);
        }
    }
    _themeMenu->setVisible(layout.themeMenuInHeader);
    if (_bloc && _bloc->workspace())
        static_cast<ThemeMenuButton *>(_themeMenu)->setTheme(_bloc->workspace()->theme());
    _repositoryMenu->setVisible(m != nullptr);
}

void RepositoryPage::_renderBanners()
{
    const AppThemeRef theme = appThemeOf(this);
    _saveBanner->setVisible(_actions.saveProblem.has_value());
    if (_actions.saveProblem)
        _saveText->setText(withoutUrlUserInfo(*_actions.saveProblem));
    viewsPaintBanner(_saveBanner, theme);

    // The saved-pull banner reads the journal again after every refresh of the model.
    RepositoryModel *pulled = _bloc && !_bloc->context().change ? model() : nullptr;
    std::function<void()> review;
    if (pulled && !page().page().working)
        review = [this] { detach(_pullActions->reviewPull()); };
    _pullNotice->setInputs(pulled ? AppServicesScope::read(this)->savedPull : nullptr,
                           pulled ? std::optional<GitRepository>(pulled->repository()) : std::nullopt,
                           pulled ? pulled->readCount() : 0, std::move(review));

    std::optional<QString> text = page().page().message;
    RepositoryModel *m = model();
    if (!text && m && m->error())
        text = m->error();
    if (!text && _bloc && _bloc->workspace() && _bloc->workspace()->notice())
        text = _bloc->workspace()->notice();
    if (!text && _actions.shellMessage)
        text = _actions.shellMessage;
    _errorFull = text ? withoutUrlUserInfo(*text) : QString();
    _errorBanner->setVisible(text.has_value());
    // At most three lines in the banner; the details dialog holds the whole text.
    const QStringList lines = _errorFull.split(u'\n');
    _errorText->setText(lines.size() > 3 ? lines.mid(0, 3).join(u'\n') + u"…"_s : _errorFull);
    viewsPaintBanner(_errorBanner, theme);
    for (QToolButton *button : _errorBanner->findChildren<QToolButton *>())
        setPageIcon(button, theme->color(SchemeRole::onErrorContainer));
}

void RepositoryPage::_showDetails()
{
    auto *dialog = new QDialog(this);
    dialog->setWindowTitle(u"Operation details"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit(_errorFull, dialog);
    text->setReadOnly(true);
    text->setFixedSize(640, 360);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    auto *copy = new QPushButton(u"Copy details"_s, dialog);
    auto *close = new QPushButton(u"Close"_s, dialog);
    const QString full = _errorFull;
    connect(copy, &QPushButton::clicked, dialog, [full] { QGuiApplication::clipboard()->setText(full); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addStretch(1);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    column->addLayout(buttons);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void RepositoryPage::_dismissError()
{
    page().setMessage(std::nullopt);
    if (RepositoryModel *m = model())
        m->clearError();
    if (_bloc && _bloc->workspace())
        _bloc->workspace()->setNotice(std::nullopt);
    page().refresh();
}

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
            if (const std::optional<ProjectProfile> project = workspace->projectForPath(m->repository().path)) {
                in.projectName = project->name;
                in.projectPath = project->path;
            }
        }
        if (m->snapshot())
            in.snapshot = &*m->snapshot();
    } else if (context.path) {
        in.repositoryPath = context.path;
    }
    return quorl::breadcrumbs(in);
}

}  // namespace quorl
