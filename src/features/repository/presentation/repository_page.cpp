/*
 * Builds the repository window's single page and keeps its panes matched to the window state and
 * the live model. The constructor makes the widgets once; later, bloc changes, model changes and
 * resizes ask for a render, and buildFeature computes one layout and hands each pane a plain value
 * drawn from the window bloc, the page bloc and the latest snapshot. User input goes the other
 * way, through signals into the blocs, the shared draft or the window commands. The commit message
 * is held in both the page's text object and the window bloc, and a flag keeps the two from
 * echoing each other.
 */
#include "features/repository/presentation/repository_page.h"

#include "app/page/app_services.h"
#include "core/git/live_repository_model.h"
#include "core/images/difference_index.h"
#include "core/git/repository_model.h"
#include "core/platform/text.h"
#include "core/settings/git_workspace.h"
#include "core/state/errors.h"
#include "features/repository/presentation/page_controls.h"
#include "features/repository/presentation/repository_pull_actions.h"
#include "features/repository/presentation/workspace_home.h"
#include "shared/chrome/workbench_chrome.h"
#include "shared/kit/panel_divider.h"
#include "app/page/change_filter.h"
#include "features/workbench/domain/change_rows.h"
#include "features/workbench/presentation/change_action_runner.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "features/workbench/presentation/commit_composer.h"
#include "features/workbench/presentation/diff_pane.h"
#include "features/workbench/presentation/history_panel.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

// Only makes and wires the parts; what they show comes from buildFeature. The order counts:
// _content must exist before the workbench is put into it, and _changeList before its filter field
// gets the event filter.
RepositoryPage::RepositoryPage(WindowBloc &bloc, RepositoryActions actions, QWidget *parent)
    : FeatureViewState<RepositoryPageData>(parent), _bloc(&bloc), _actions(std::move(actions))
{
    setObjectName(u"repository-page"_s);
    _connectCommands();
    _imageDifferences = std::make_unique<PageImageDifferences>(this);
    _messageText = new CommitMessageText(this);
    // The saved draft is loaded before the changed signal is connected. Otherwise _draftChanged
    // would run here, write the draft straight back to the bloc and reach for _content, which is
    // still null.
    _messageText->setText(bloc.commitDraft());
    connect(_messageText, &CommitMessageText::changed, this, [this] { _draftChanged(); });
    _pullActions = new RepositoryPullActions(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _buildHeader(outer);
    _buildBanners(outer);

    auto *body = new QWidget(this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _rail = new PageRail(body);
    connect(_rail, &PageRail::areaChosen, this, [this](WorkbenchArea chosen) { selectArea(chosen); });
    connect(_rail, &PageRail::themeChosen, this, [this](ThemePreference chosen) {
        if (_bloc && _bloc->workspace())
            detach(_bloc->workspace()->setTheme(chosen));
    });
    connect(_rail, &PageRail::appearanceRequested, this, [this] { _commands->trigger(WindowCommand::appearance); });
    row->addWidget(_rail);

    // The drawer that holds the sidebar in narrow windows lies over the page.
    _sidebar = _buildSidebar(body);
    connect(_sidebar, &PageSidebar::scrimPressed, this, [this] { _setDrawerOpen(false); });
    row->addWidget(_sidebar);

    PanelDividerOptions sidebarDividerOptions{.label = u"Sidebar width"_s,
                                              .value = defaultSidebarWidth,
                                              .defaultValue = defaultSidebarWidth,
                                              .axis = Qt::Horizontal,
                                              .step = 10,
                                              .shiftStep = 1,
                                              .reversed = false,
                                              .showLine = false};
    // Stores a dragged width in the window's own sizes and, when shared sidebar preferences exist,
    // in those as well. The next build takes the shared width first and falls back to the
    // window's, so writing just one of them could make the divider jump back.
    auto sidebarResized = [this](double width) {
        if (!_bloc)
            return;
        _bloc->sizes.sidebarWidth = width;
        if (_actions.sidebar) {
            SidebarPreferences next = _actions.sidebar->value();
            // The preferences are replaced as a whole, so the query, the collapsed groups and the
            // scroll offset are carried over and only the width changes.
            next = SidebarPreferences::make(next.query, next.collapsed, next.scrollOffset, width);
            _actions.sidebar->setValue(next);
        }
        _bloc->markChanged();
        page().refresh();
    };
    PanelDivider *sidebarDivider = addPanelDivider(row, u"sidebar-divider"_s, std::move(sidebarDividerOptions), body);
    connect(sidebarDivider, &PanelDivider::changeRequested, this, sidebarResized);
    _sidebar->setDivider(sidebarDivider);

    _content = new PageContent(body);
    _workbench = _buildWorkbench();
    _content->setWorkbench(_workbench);
    _buildWorkspaceHome();
    connect(_content, &PageContent::retryLoadingRequested, this, [this] {
        if (RepositoryModel *m = model())
            m->refresh();
    });
    connect(_content, &PageContent::draftEdited, this, [this](const QString &text) {
        // Showing the draft and editing it feed each other: setText leads to _draftChanged, which
        // calls showDraft. Skipping equal text ends that circle.
        if (text != _messageText->text())
            _messageText->setText(text);
    });
    connect(_content, &PageContent::retryRestorationRequested, this, [this] {
        if (_actions.retryRestoration)
            detach(_actions.retryRestoration());
    });
    connect(_content, &PageContent::copyDraftRequested, this,
            [this] { QGuiApplication::clipboard()->setText(_messageText->text()); });
    _commands->bind(_content->openAnotherButton(), WindowCommand::open);

    // The content sits in the framed workbench panel beside the sidebar column, else on its own; the
    // same content moves between the two.
    _frame = new PageFrame(_content, row, body);
    outer->addWidget(body, 1);

    // Lets eventFilter below mark the field while an input method is composing in it.
    _changeList->filterField()->installEventFilter(this);
    // A restored page selects its saved commit again once it is on screen.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop, after the constructor has returned. The bloc may have gone or
        // the selection may have been cleared by then, so both are checked again; the last
        // argument marks this as a restore, which keeps the saved selection.
        if (_bloc && _bloc->ui().commit)
            detach(selectCommit(*_bloc->ui().commit, false, true));
    });
    _blocSubscription = bloc.listen(this, [this](const WindowState &) { requestRender(); });
}

// Cuts the page's links before it comes apart. Child widgets are deleted by the base class
// destructor, after this class's own members are gone, so a signal from a dying child must no
// longer reach the handlers here.
RepositoryPage::~RepositoryPage()
{
    // No draft writes while the children go.
    _writingDraft = false;
    disconnect(_messageText, nullptr, this, nullptr);
    // Makes each generation number handed out earlier stale, so _scheduleImageDifferences would
    // return at once.
    ++_buildGeneration;
    _imageDifferences->index()->dispose();
    disconnect(_blocSubscription);
    disconnect(_modelSubscription);
    _diffArea->dispose();
}

std::exception_ptr RepositoryPage::closedError() { return RepositoryPageBloc::closedError(); }

// page() casts the feature bloc to RepositoryPageBloc without checking, so this must go on
// returning that type or one derived from it.
std::unique_ptr<FeatureBloc<RepositoryPageData>> RepositoryPage::createFeatureBloc()
{
    auto bloc = std::make_unique<RepositoryPageBloc>(_bloc.data());
    // A window restored in its history view also remembers history as the last repository section.
    if (_bloc && _bloc->ui().history)
        bloc->setLastRepositorySection(WorkbenchSection::history);
    return bloc;
}

void RepositoryPage::setActions(RepositoryActions actions)
{
    _actions = std::move(actions);
    requestRender();
}

// Null when the window bloc is gone, when it has no model, or when its model is not a live one,
// since qobject_cast returns null in the last two cases. Callers must check the result.
RepositoryModel *RepositoryPage::model() const
{
    if (!_bloc)
        return nullptr;
    auto *live = qobject_cast<LiveRepositoryModel *>(_bloc->model());
    return live ? &live->model() : nullptr;
}

// Absence has two levels: a null pointer means there is no model, while a pointer to an empty
// optional means the model holds no snapshot yet. The pointer leads into the model, so fetch it
// again after anything that may replace the model or its snapshot.
const std::optional<GitSnapshot> *RepositoryPage::snapshot() const
{
    RepositoryModel *m = model();
    return m ? &m->snapshot() : nullptr;
}

void RepositoryPage::setTextScale(double scale)
{
    _textScale = scale;
    requestRender();
}

// Keeps a "composing" property on the watched field. Preedit text such as "ni" sets it to true;
// the event that commits the final character has an empty preedit and sets it to false, as does
// losing the focus. The event is only observed here and still goes on to the base class.
bool RepositoryPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::InputMethod)
        watched->setProperty("composing", !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty());
    else if (event->type() == QEvent::FocusOut)
        watched->setProperty("composing", false);
    return FeatureViewState<RepositoryPageData>::eventFilter(watched, event);
}

void RepositoryPage::resizeEvent(QResizeEvent *event)
{
    FeatureViewState<RepositoryPageData>::resizeEvent(event);
    // The drawer is placed at once, while the remaining layout waits for the requested render.
    _sidebar->placeDrawer();
    requestRender();
}

QLineEdit *RepositoryPage::filterText() const { return _changeList->filterField(); }

QString RepositoryPage::bannerText() const { return _banners->errorText(); }

const QString &RepositoryPage::pullTooltip() const { return _header->pullTooltip(); }

const QString &RepositoryPage::pushTooltip() const { return _header->pushTooltip(); }

DiffPane *RepositoryPage::diffPane() const { return _diffArea->diff(); }

HistoryPanel *RepositoryPage::historyPanel() const { return _historyArea->panel(); }

SavedPullNotice *RepositoryPage::pullNotice() const { return _banners->pullNotice(); }

// Changes to the window state go to the bloc as an event and are dropped when the bloc is gone;
// nothing is altered on the page directly.
void RepositoryPage::_sendUi(WindowUi::Changes changes)
{
    if (_bloc)
        _bloc->add(std::make_shared<UpdateUi>(std::move(changes)));
}

void RepositoryPage::_note(const QString &sentence) { page().setMessage(sentence); }

void RepositoryPage::_draftChanged()
{
    // The flag is off while _renderComposer copies the bloc's draft into the text and while the
    // page is being destroyed, so neither writes a draft back.
    if (_writingDraft && _bloc)
        _bloc->setCommitDraft(_messageText->text());
    // The composers follow the message themselves; only the recovery view's copy is kept here.
    _content->showDraft(_messageText->text());
}

// Reads the whole state, computes the layout once and then updates the panes from it. The private
// render and value methods use _bloc mostly unchecked and rely on the check made here.
void RepositoryPage::buildFeature(const FeatureState<RepositoryPageData> &)
{
    if (!_bloc)
        return;
    const int generation = ++_buildGeneration;
    RepositoryModel *m = model();
    // The page can get another model during its life. The old subscription is dropped first, or
    // changes in the former repository would go on causing renders. _watchedModel is a QPointer
    // and turns null when its model dies, so a new model at the same address is not mistaken for
    // it.
    if (m != _watchedModel) {
        disconnect(_modelSubscription);
        _watchedModel = m;
        if (m)
            _modelSubscription = connect(m, &RepositoryModel::changed, this, [this] { requestRender(); });
    }
    const WindowUi &ui = _bloc->ui();
    const WindowContext &context = _bloc->context();
    const std::optional<GitSnapshot> *read = snapshot();
    const bool hasSnapshot = read && read->has_value();
    const std::optional<GitChange> selected = selectedChange(context, ui, read ? *read : std::optional<GitSnapshot>());

    WorkbenchLayoutInput in;
    in.width = width();
    in.height = height();
    // Uses the header's size hint and stops at zero: a page 600 high with a hint of 50 leaves 550,
    // and one 40 high leaves 0 instead of a negative height.
    in.workbenchHeight = std::max(0, height() - _header->sizeHint().height());
    in.textScale = _textScale;
    in.singleChange = context.change.has_value();
    in.hasModel = m != nullptr;
    in.home = context.isHome();
    in.hasSnapshot = hasSnapshot;
    in.history = ui.history;
    in.pipelines = ui.pipelines;
    in.sessions = ui.sessions;
    in.activity = ui.activity;
    in.commitSelected = ui.commit.has_value();
    in.changeSelected = selected.has_value();
    // The shared sidebar preference wins over the window's own width, matching the two places the
    // divider writes to.
    in.sidebarWidth = _actions.sidebar ? _actions.sidebar->value().width : _bloc->sizes.sidebarWidth;
    in.fileWidth = _bloc->sizes.fileWidth;
    in.composerWidth = _bloc->sizes.composerWidth;
    in.historyHeight = _bloc->sizes.historyHeight;
    _layout = computeWorkbenchLayout(in);

    _renderHeader(_layout);
    _renderBanners();
    _applyLayout(_layout, selected);
    _renderChanges(selected);
    _renderHistory();
    _renderDiffArea(selected);
    _renderComposer();
    _updateCommands();
    // Put off until this build has returned, with its generation captured. If builds 7 and 8 both
    // run before the event loop turns, the call for 7 sees that 8 is current and does nothing, so
    // only the latest view is scheduled.
    QTimer::singleShot(0, this, [this, generation] { _scheduleImageDifferences(generation); });
    // The panes are up to date when this is sent, but the image difference scheduling queued above
    // has not run yet.
    Q_EMIT built();
}

void RepositoryPage::_scheduleImageDifferences(int generation)
{
    RepositoryModel *m = model();
    if (!_bloc || generation != _buildGeneration || !m)
        return;
    const WindowUi &ui = _bloc->ui();
    // Work is enabled only for an active model on a visible page that shows files, not the
    // pipelines, sessions or activity. The call below is made even when this is false, so that the
    // scheduler learns of it.
    const bool enabled = m->active() && isVisible() && !ui.pipelines && !ui.sessions && !ui.activity;
    // Narrowed by group and kinds, not by the text: the folder totals follow the text themselves.
    ChangeFilter narrowing = ui.changeFilter();
    // The text is taken out before it is cleared and travels separately, so typing in the filter
    // does not change the narrowed list.
    const QString text = narrowing.text;
    narrowing.text.clear();
    narrowing.imagesOnly = false;
    const std::optional<GitSnapshot> *read = snapshot();
    // The conditional yields a list by value, and binding it to a const reference keeps that list
    // alive to the end of the method.
    const QList<GitChange> &all =
        ui.history ? page().page().historyChanges : (read && *read ? (*read)->changes : QList<GitChange>());
    const QList<GitChange> &listed = _imageDifferences->listed(all, narrowing);
    page().scheduleImageDifferences(*_imageDifferences->index(), listed, enabled, text);
}

// The first matching case wins, so the order carries meaning: the agents pane comes before the
// loading pane, and a failed restoration is recognised before the general texts for a page without
// a model.
PageContentValue RepositoryPage::_contentValue() const
{
    using Pane = PageContentValue::Pane;
    const WindowUi &ui = _bloc->ui();
    const WindowContext &context = _bloc->context();
    RepositoryModel *m = model();
    const std::optional<GitSnapshot> *read = snapshot();
    PageContentValue value;
    if ((ui.sessions || ui.activity) && !context.change && m) {
        value.pane = Pane::agents;
    } else if (!m && _bloc->notice && context.path) {
        // Reached with a notice and a known path but no model. The text is the notice, a blank
        // line and the path, and the retry button appears only if a retry action was supplied.
        value.pane = Pane::recovery;
        value.recoveryText = *_bloc->notice + u"\n\n"_s + *context.path;
        value.retryRestorationShown = bool(_actions.retryRestoration);
    } else if (context.isHome()) {
        value.pane = Pane::workspaceHome;
    } else if (!m) {
        value.pane = Pane::home;
        value.homeText =
            context.path
                ? u"The repository at %1 is not open. Open it again from the workspace home."_s.arg(*context.path)
                : u"This page has no repository. Open a repository folder to work in it."_s;
    } else if (!read || !read->has_value()) {
        value.pane = Pane::loading;
        // This pane also reports a failed read: once loading has stopped with an error, the error
        // text replaces the reading line and the retry button is shown. During a retry the reading
        // line returns, even if the old error is still set.
        value.loadingText = m->loading() || !m->error() ? u"Reading the repository…"_s : *m->error();
        value.retryLoadingShown = !m->loading();
    } else {
        value.pane = Pane::workbench;
    }
    return value;
}

void RepositoryPage::_applyLayout(const WorkbenchLayout &layout, const std::optional<GitChange> &selected)
{
    const WindowContext &context = _bloc->context();
    RepositoryModel *m = model();
    const AppThemeRef theme = appThemeOf(this);

    // The content's host first, then the sidebar (a column beside the rail, or inside the drawer)
    // and the rail: a window made narrow keeps the width the wide body held while its content
    // moved out of the framed panel.
    _frame->render({.framed = layout.sidebarColumnShown, .busy = page().page().working || (m && m->busy())});
    _sidebar->render(_sidebarValue(layout));
    // Once the sidebar is a column the drawer is closed, so it does not spring open when the
    // window becomes narrow again.
    if (layout.sidebarColumnShown)
        _setDrawerOpen(false);
    QPalette background = palette();
    background.setColor(QPalette::Window, layout.sidebarColumnShown ? theme->look.chrome : theme->look.surface);
    setPalette(background);
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // colour chosen above would not show.
    setAutoFillBackground(true);
    _rail->render(_railValue(layout));

    // The content.
    const PageContentValue content = _contentValue();
    // The workspace home is filled in only when it is the pane about to be shown.
    if (content.pane == PageContentValue::Pane::workspaceHome)
        _renderHome();
    _content->render(content);

    // The workbench.
    _toolbar->render(_toolbarValue(layout));

    _historyArea->setVisible(layout.graph != GraphPlacement::none);
    _historyDivider->setVisible(layout.graph == GraphPlacement::fixed);
    _historyDivider->setBounds(layout.graphHeight.minimum, layout.graphHeight.maximum);
    _historyDivider->setValue(layout.graphHeight.value);
    if (layout.graph == GraphPlacement::fixed) {
        _historyArea->setFixedHeight(int(layout.graphHeight.value));
    } else {
        // setFixedHeight sets both the minimum and the maximum, so both have to be lifted again.
        // Otherwise a graph once fixed at 240 pixels would stay 240 high after being told to fill
        // the space.
        _historyArea->setMinimumHeight(0);
        _historyArea->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // The cast is unchecked and holds only while _buildWorkbench gives the workbench a vertical
    // box layout; the main row below likewise needs a horizontal one.
    auto *column = static_cast<QVBoxLayout *>(_workbench->layout());
    column->setStretchFactor(_historyArea, layout.graph == GraphPlacement::fill ? 1 : 0);
    _commitBar->setVisible(layout.selectedCommitBar);

    _mainRow->setVisible(layout.mainRowShown);
    // The pipelines panel takes the place of the file list, the diff and the composer, which is
    // why their visibility below also asks that it is off. They are hidden, not destroyed.
    _pipelinesPane->setVisible(layout.pipelinesPanel);
    _changeList->setVisible(layout.fileListShown && !layout.pipelinesPanel);
    if (layout.fileListFills) {
        // Undoes an earlier setFixedWidth in the same way as for the graph's height, so that the
        // list can stretch when it has the row to itself.
        _changeList->setMinimumWidth(0);
        _changeList->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        _changeList->setFixedWidth(int(layout.fileWidth.value));
    }
    auto *mainRow = static_cast<QHBoxLayout *>(_mainRow->layout());
    mainRow->setStretchFactor(_changeList, layout.fileListFills ? 1 : 0);
    _fileDivider->setVisible(layout.fileDividerShown && !layout.pipelinesPanel);
    _fileDivider->setBounds(layout.fileWidth.minimum, layout.fileWidth.maximum);
    _fileDivider->setValue(layout.fileWidth.value);
    _diffArea->setVisible(layout.diffShown && !layout.pipelinesPanel);
    _composerDivider->setVisible(layout.commitPaneShown && !layout.pipelinesPanel);
    _composerArea->setVisible(layout.commitPaneShown && !layout.pipelinesPanel);
    _composerArea->setFixedWidth(int(layout.composerWidth.value));
    _composerDivider->setBounds(layout.composerWidth.minimum, layout.composerWidth.maximum);
    _composerDivider->setValue(layout.composerWidth.value);

    // The list carries its own composer while the commit pane is hidden.
    const bool listComposer = layout.composerInFileList && !context.change;
    // Builds are frequent, so the composer is handed over or taken away only when the answer
    // differs from the last build. A single-change window never gets one in its list.
    if (listComposer != _listComposerShown) {
        _listComposerShown = listComposer;
        _changeList->setComposer(listComposer ? _listComposer : nullptr);
    }
    Q_UNUSED(selected);
}

PageRailValue RepositoryPage::_railValue(const WorkbenchLayout &layout) const
{
    PageRailValue value;
    value.shown = layout.railShown;
    value.area = currentArea(_bloc->ui());
    value.theme = _bloc->workspace() ? _bloc->workspace()->theme() : ThemePreference::system;
    value.hasRepository = model() != nullptr;
    return value;
}

PageToolbarValue RepositoryPage::_toolbarValue(const WorkbenchLayout &layout) const
{
    const WindowUi &ui = _bloc->ui();
    PageToolbarValue value;
    value.shown = layout.toolbarShown;
    value.areaMenuShown = layout.areaMenuShown;
    value.area = currentArea(ui);
    value.hasRepository = model() != nullptr;
    value.sectionTabsShown = layout.sectionTabsShown;
    value.history = ui.history;
    value.backToCommits = layout.backToCommits;
    value.backToFiles = layout.backToFiles;
    value.openDiff = layout.openDiffWindow;
    return value;
}

void RepositoryPage::_setDrawerOpen(bool open)
{
    _drawerOpen = open;
    _sidebar->setDrawerOpen(open);
}

void RepositoryPage::_renderChanges(const std::optional<GitChange> &selected)
{
    const WindowUi &ui = _bloc->ui();
    RepositoryModel *m = model();
    // The runner is tied to one model, so it is replaced when the model changes and absent when
    // there is none. Deleting the old runner also drops its connection to the page's message.
    if (m != _actionsModel) {
        delete _changeActions;
        _changeActions = nullptr;
        _actionsModel = m;
        if (m) {
            QPointer<RepositoryPage> self(this);
            // Held weakly and asked at the time of use: a backup setting changed later is
            // respected, and a workspace that has gone counts as backups off.
            QPointer<GitWorkspace> workspace = _bloc->workspace();
            _changeActions = new ChangeActionRunner(
                m, this, [workspace] { return workspace && workspace->backupSettings().enabled; }, this);
            connect(_changeActions, &ChangeActionRunner::reported, this, [self](std::optional<QString> sentence) {
                if (self)
                    self->page().setMessage(sentence);
            });
            // File actions go through the page's own run, so they share its rule that one action
            // is dropped while another is running, and their failures become the page message.
            _changeActions->setRepositoryRunner([this](std::function<QCoro::Task<>()> action) {
                return run(std::move(action));
            });
        }
    }
    const std::optional<GitSnapshot> *read = snapshot();
    ChangeListInputs inputs;
    // The same list shows either the files of the chosen commit or the working tree's changes.
    // Before the first snapshot, or without a model, it is empty.
    inputs.changes = ui.history ? page().page().historyChanges
                                : (read && *read ? (*read)->changes : QList<GitChange>());
    inputs.filter = ui.changeFilter();
    inputs.tree = ui.filesTree;
    inputs.historyLoading = page().page().historyLoading;
    inputs.commitChosen = ui.commit.has_value();
    inputs.collapsed = page().page().collapsedFileFolders;
    if (selected)
        inputs.selectedId = selected->id();
    // Three sources can make the list busy: the page's running action, the model itself and the
    // file action runner. Leaving one out would let the list look idle during that work.
    inputs.busy = page().page().working || (m && m->busy()) || (_changeActions && _changeActions->working());
    inputs.repositoryPath = m ? m->repository().path : QString();
    inputs.textScale = _textScale;
    // The pane builds its rows again only when what they show changed.
    _changeList->setInputs(std::move(inputs));
}

PageHistoryValue RepositoryPage::_historyValue()
{
    const WindowUi &ui = _bloc->ui();
    PageHistoryValue value;
    value.model = model();
    value.shown = ui.history;
    value.ref = _bloc->historyRef();
    value.commit = ui.commit;
    if (ui.commit) {
        // The closure takes its own copy of the id, because the selected commit may have changed
        // or been cleared by the time the children are asked for.
        const QString id = ui.commit->oid;
        value.children = [this, id] { return commitChildren(id); };
    }
    return value;
}

void RepositoryPage::_renderHistory()
{
    // One value serves both the history area and the commit bar, so the two cannot show different
    // commits in the same build.
    const PageHistoryValue value = _historyValue();
    _historyArea->render(value);
    _commitBar->render(value);
}

PageDiffValue RepositoryPage::_diffValue(const std::optional<GitChange> &selected)
{
    const WindowUi &ui = _bloc->ui();
    const RepositoryPageData &held = page().page();
    RepositoryModel *m = model();
    PageDiffValue value;
    value.model = m;
    value.selected = selected;
    value.readCount = m ? m->readCount() : 0;
    // True only when a commit's files are loaded, none is selected and at least one passes the
    // filter. With three files and a filter that matches none of them it stays false, though the
    // placeholder below still counts all three.
    if (ui.history && ui.commit && !selected && !held.historyLoading) {
        const ChangeFilter filter = ui.changeFilter();
        for (const GitChange &file : held.historyChanges)
            value.reviewFirst = value.reviewFirst || filter.includes(file);
    }
    if (selected)
        return value;
    // Only reached without a selected file. The window for a single change is tested first, since
    // it has no list to choose from; the rest follows the steps of choosing: a commit, then its
    // files, then one file.
    if (_bloc->context().change)
        value.placeholder =
            u"This change is no longer present. Return to the repository window to choose another change."_s;
    else if (!ui.history)
        value.placeholder = u"Select a file to review its changes."_s;
    else if (!ui.commit)
        value.placeholder = u"Inspect a commit\n\nSelect a commit in the graph to explore its files and diff."_s;
    else if (held.historyLoading)
        value.placeholder = u"Choose a changed file\n\nLoading commit files…"_s;
    else if (const qsizetype count = held.historyChanges.size(); count > 0)
        value.placeholder =
            u"Choose a changed file\n\n%1 changed %2. Select a file from the list to review its diff."_s.arg(count).arg(
                count == 1 ? u"file"_s : u"files"_s);
    else
        value.placeholder = u"Choose a changed file\n\nThis commit has no file changes against its parent."_s;
    return value;
}

void RepositoryPage::_renderDiffArea(const std::optional<GitChange> &selected)
{
    _diffArea->render(_diffValue(selected));
}

PageComposerValue RepositoryPage::_composerValue()
{
    RepositoryModel *m = model();
    PageComposerValue value;
    const std::optional<GitSnapshot> *read = snapshot();
    if (read && *read) {
        value.hasSnapshot = true;
        value.branch = (*read)->branch;
        value.hasHead = (*read)->head.has_value();
        value.changes = (*read)->changes;
    }
    GitWorkspace *workspace = _bloc ? _bloc->workspace() : nullptr;
    // The workspace can assign an identity to this repository. Without one, or without a workspace
    // or model, the author line points to the repository's own Git settings.
    const std::optional<AccountProfile> identity =
        workspace && m ? workspace->commitIdentity(_bloc->context().workspaceId, m->repository().path) : std::nullopt;
    value.author = identity ? identity->detail() : u"Author: repository Git settings"_s;
    // Without a model the composer counts as busy; that test must stay first, as it also guards
    // the call on the model at the end.
    value.busy = !m || page().page().working || m->busy();
    return value;
}

void RepositoryPage::_renderComposer()
{
    _composerArea->render(_composerValue());
    if (_bloc && _messageText->text() != _bloc->commitDraft()) {
        // The draft changed elsewhere (a commit cleared it): shown here too.
        const bool writing = std::exchange(_writingDraft, false);
        // Sets off _draftChanged, which updates the recovery view but, with the flag off, does not
        // write the same draft back to the bloc.
        _messageText->setText(_bloc->commitDraft());
        // Puts back the value found before instead of plain true, so a flag that was already off
        // stays off.
        _writingDraft = writing;
    }
    // Needed even when the texts agree: the constructor loaded the draft before connecting the
    // signal, so the recovery view has not received it that way.
    _content->showDraft(_messageText->text());
}

}  // namespace quorl
