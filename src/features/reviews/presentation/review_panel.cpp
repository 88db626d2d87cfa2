/*
 * Draws the state of one ReviewPanelBloc on three stacked pages and turns clicks and typing into
 * calls on it. The constructor fills the empty hooks and builds the widgets once; after that
 * buildFeature picks the page from the service and the selected request, and the render functions
 * write the data into it. Plain inputs go straight to a bloc setter, while longer commands pass
 * through _run as coroutines. Coroutines outlive the click that began them, so they hold QPointers
 * and copies instead of references. The dialog at the end leaves closing to the panel and finishes
 * once the panel emits closed.
 */
#include "features/reviews/presentation/review_panel.h"

#include "app/page/app_services.h"
#include "app/page/window_bloc.h"
#include "core/git/account_profile.h"
#include "core/platform/async.h"
#include "features/images/presentation/remote_preview.h"
#include "features/reviews/presentation/review_diff.h"
#include "features/reviews/presentation/review_overview.h"
#include "features/reviews/presentation/review_text_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// PlainText keeps markup in a request title or an issue message literal: a title with <b> in it
// shows those characters instead of turning bold.
QLabel *plainLabel(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    QPushButton *button = dialogButton(text, key, false, parent);
    button->setFlat(true);
    return button;
}

// The two versions of a request file, one after the other; none for a side that does not exist.
QCoro::Task<RemotePreviewBytes> loadVersions(QPointer<ReviewService> service, ReviewRequest request, ReviewFile file)
{
    // The service can go away during either wait, so the pointer is tested again before each call.
    // The parameters are taken by value because they must live in the coroutine frame across both
    // waits.
    if (!service)
        throw ReviewService::closedError();
    QCoro::Task<std::optional<QByteArray>> before = service->fileContents(request, file, true);
    std::optional<QByteArray> old = co_await before;
    if (!service)
        throw ReviewService::closedError();
    QCoro::Task<std::optional<QByteArray>> after = service->fileContents(request, file, false);
    std::optional<QByteArray> fresh = co_await after;
    co_return RemotePreviewBytes{std::move(old), std::move(fresh)};
}

// A confirmation over the panel with one confirm button; false once the panel is gone.
std::function<QCoro::Task<bool>(QString, QString)> askOver(QPointer<ReviewPanel> panel, QString label, QString key,
                                                           bool destructive)
{
    // The captures belong to the closure and not to the coroutine frame, so the body reads them
    // only before it first suspends. After the wait it uses nothing but its own local result.
    return [panel, label, key, destructive](QString title, QString detail) -> QCoro::Task<bool> {
        if (!panel)
            co_return false;
        ConfirmOptions options;
        options.message = std::move(detail);
        options.confirmKey = key;
        QCoro::Task<bool> asking = confirmAction(panel, std::move(title), label, destructive, std::move(options));
        const bool confirmed = co_await asking;
        co_return confirmed;
    };
}

}  // namespace

// The hooks come first, since createFeatureBloc passes them to the bloc and _buildRequest already
// asks for bloc(). A default set later would come after the bloc had been made.
ReviewPanel::ReviewPanel(WindowBloc &page, ReviewPanelHooks hooks, QWidget *parent)
    : FeatureViewState<ReviewPanelData>(parent), _page(&page), _hooks(std::move(hooks))
{
    setObjectName(u"review-panel"_s);
    QPointer<ReviewPanel> self(this);
    if (!_hooks.confirm)
        _hooks.confirm = askOver(self, u"Confirm"_s, u"review-confirm"_s, false);
    if (!_hooks.confirmRemove)
        _hooks.confirmRemove = askOver(self, u"Remove draft"_s, u"confirm-remove-draft"_s, true);
    // The default gives no text both when the user cancels and when the panel is already gone, so
    // a caller handles one empty case.
    if (!_hooks.compose) {
        _hooks.compose = [self](QString title) -> QCoro::Task<std::optional<QString>> {
            if (!self)
                co_return std::nullopt;
            QCoro::Task<std::optional<QString>> asking = composeReviewText(self, std::move(title));
            const std::optional<QString> text = co_await asking;
            co_return text;
        };
    }
    // The panel owns the preferences; _renderFile lends the raw pointer to each preview, which
    // ties the order of deletion in the destructor.
    _preferences = AppServicesScope::read(this)->makeImagePreferences();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(8);
    auto *titleRow = new QHBoxLayout;
    _title = new QLabel(this);
    _title->setObjectName(u"review-title"_s);
    QFont titleFont = _title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    _title->setFont(titleFont);
    titleRow->addWidget(_title, 1);
    _close = flatIconButton(u"Close"_s, this);
    _close->setObjectName(u"review-close"_s);
    _close->setIcon(appIcon(AppIcon::close, appThemeOf(this)->look.secondaryText));
    connect(_close, &QToolButton::clicked, this, [this] { requestClose(); });
    titleRow->addWidget(_close);
    root->addLayout(titleRow);
    _progress = new QProgressBar(this);
    _progress->setObjectName(u"review-progress"_s);
    // An empty range makes the bar run as a busy indicator without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    root->addWidget(_progress);
    _issue = plainLabel(QString(), u"review-issue"_s, this);
    _issue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(_issue);
    // Pages are chosen later by their stored pointers, so their order in the stack has no effect.
    _body = new QStackedWidget(this);
    _body->addWidget(_buildConnect());
    _body->addWidget(_buildList());
    _body->addWidget(_buildRequest());
    root->addWidget(_body, 1);
}

// The bloc is shut down first, while the widgets still exist. The preview is deleted by hand
// because it holds a raw pointer into _preferences: as a child widget it would otherwise go in the
// QWidget destructor, after the members of this class are destroyed.
ReviewPanel::~ReviewPanel()
{
    if (hasFeature())
        bloc().shutDown();
    delete _preview;
    _preview = nullptr;
    // A destructor cannot await, so the closing task is detached.
    if (_preferences)
        detach(_preferences->close());
}

// Preparation is started but not awaited: the bloc is returned at once, and what prepare finds
// arrives through later states.
std::unique_ptr<ReviewPanel::Bloc> ReviewPanel::createFeatureBloc()
{
    auto made = std::make_unique<ReviewPanelBloc>(_page.data(), _hooks);
    detach(made->prepare());
    return made;
}

// Wraps an action so that it reaches the bloc only if the bloc still exists when the step starts,
// then hands the step to the bloc's own run. "Load more requests", for example, arrives here as a
// lambda that calls loadRequests(true).
void ReviewPanel::_run(std::function<QCoro::Task<>(ReviewPanelBloc &)> action)
{
    QPointer<ReviewPanelBloc> target(&bloc());
    auto step = [target, action]() -> QCoro::Task<> {
        if (!target)
            co_return;
        QCoro::Task<> running = action(*target);
        co_await running;
    };
    detach(bloc().run(step));
}

// A second request, such as Escape pressed twice, is dropped while the first still waits, because
// _closing stays set until the bloc answers.
void ReviewPanel::requestClose()
{
    if (_closing || bloc().value().busy)
        return;
    _closing = true;
    // The lambda captures nothing and takes the panel as a parameter. Parameters are copied into
    // the coroutine frame, whereas captures would die with this local lambda when requestClose
    // returns, before the wait is over.
    auto closing = [](QPointer<ReviewPanel> self) -> QCoro::Task<> {
        // The bloc writes the notice through a raw pointer; the shared pointer in this frame keeps
        // the target alive during the wait.
        auto notice = std::make_shared<std::optional<QString>>();
        QCoro::Task<std::optional<bool>> asking = self->bloc().close(notice.get());
        const std::optional<bool> done = co_await asking;
        if (!self)
            co_return;
        // Reset before the answer is looked at, so that a close that gave false or no value leaves
        // the panel open and can be tried again.
        self->_closing = false;
        if (done && *done)
            Q_EMIT self->closed(*notice);
    };
    detach(closing(QPointer<ReviewPanel>(this)));
}

QWidget *ReviewPanel::_buildConnect()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"review-connect-form"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(12);
    _url = new QLineEdit(content);
    _url->setObjectName(u"review-repository-url"_s);
    // textEdited fires for typing only, not for setText, so the write in _renderConnect does not
    // come back here as an edit.
    connect(_url, &QLineEdit::textEdited, this, [this](const QString &text) { bloc().setRepositoryUrl(text); });
    column->addWidget(new LabeledField(u"Repository URL"_s, _url, false, content));
    _account = new AppSelect<QString>(content);
    _account->setObjectName(u"review-account"_s);
    _account->connectChangeRequested(this, [this](const QString &id) { bloc().setAccount(id); });
    // Stays disabled until the first _renderConnect with a state that is not busy.
    _account->setEnabled(false);
    column->addWidget(new LabeledField(u"Linked account"_s, _account, false, content));
    column->addWidget(plainLabel(
        u"Connect or reconnect provider accounts in Pipelines. Review writes require provider permissions."_s,
        u"review-connect-hint"_s, content));
    auto *row = new QHBoxLayout;
    _connect = dialogButton(u"Verify and load requests"_s, u"review-connect"_s, true, content);
    connect(_connect, &QPushButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &b) { return b.connectAccount(); }); });
    row->addWidget(_connect);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    content->setMaximumWidth(640);
    scroll->setWidget(content);
    _connectPage = scroll;
    return scroll;
}

// Builds the toolbar, the list and the paging button. Typing only stores the query in the bloc;
// Enter, the refresh button or a new filter starts a load.
QWidget *ReviewPanel::_buildList()
{
    auto *page = new QWidget(this);
    page->setObjectName(u"review-list"_s);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    _query = new QLineEdit(page);
    _query->setObjectName(u"review-query"_s);
    _query->setPlaceholderText(u"Title or request number"_s);
    _query->setFixedWidth(260);
    connect(_query, &QLineEdit::textEdited, this, [this](const QString &text) { bloc().setQuery(text); });
    connect(_query, &QLineEdit::returnPressed, this,
            [this] { _run([](ReviewPanelBloc &b) { return b.loadRequests(); }); });
    toolbar->addWidget(_query);
    _state = new AppSelect<QString>(page);
    _state->setObjectName(u"review-state"_s);
    _state->setFixedWidth(140);
    _state->setSemanticLabel(u"State"_s);
    _state->connectChangeRequested(this, [this](const QString &filter) {
        // Copied because the reference is good only during the signal, while the action may still
        // need the filter after a suspension.
        const QString chosen = filter;
        _run([chosen](ReviewPanelBloc &b) { return b.chooseFilter(chosen); });
    });
    _state->setEnabled(false);
    // The first string of each pair is the value given to chooseFilter and compared with
    // data.filter in _renderList, so the two must keep the same spelling.
    _state->setOptions({{u"open"_s, u"open"_s}, {u"closed"_s, u"closed"_s}, {u"all"_s, u"all"_s}});
    toolbar->addWidget(_state);
    _refresh = flatIconButton(u"Refresh requests"_s, page);
    _refresh->setObjectName(u"review-refresh"_s);
    _refresh->setIcon(appIcon(AppIcon::refresh, appThemeOf(this)->look.secondaryText));
    connect(_refresh, &QToolButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &b) { return b.loadRequests(); }); });
    toolbar->addWidget(_refresh);
    toolbar->addStretch(1);
    column->addLayout(toolbar);
    _requests = new QListWidget(page);
    _requests->setObjectName(u"review-requests"_s);
    _requests->setSelectionMode(QAbstractItemView::NoSelection);
    _requests->setWordWrap(true);
    _requests->setSpacing(2);
    // _renderList fills the widget and _shownRequests together, so row 2 of the list is
    // _shownRequests[2]. Adding, sorting or hiding rows in only one of them would open the wrong
    // request.
    connect(_requests, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = _requests->row(item);
        if (row < 0 || row >= _shownRequests.size() || bloc().value().busy)
            return;
        // A copy, since a render during the action can replace _shownRequests.
        const ReviewRequest request = _shownRequests[row];
        _run([request](ReviewPanelBloc &b) { return b.open(request); });
    });
    column->addWidget(_requests, 1);
    _noRequests = plainLabel(u"No requests match this page."_s, u"review-no-requests"_s, page);
    column->addWidget(_noRequests);
    _moreRequests = textButton(u"Load more requests"_s, u"review-more-requests"_s, page);
    connect(_moreRequests, &QPushButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &b) { return b.loadRequests(true); }); });
    column->addWidget(_moreRequests, 0, Qt::AlignLeft);
    _listPage = page;
    return page;
}

QWidget *ReviewPanel::_buildRequest()
{
    auto *page = new QWidget(this);
    page->setObjectName(u"review-request"_s);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    _back = textButton(u"Back to requests"_s, u"review-back"_s, page);
    connect(_back, &QPushButton::clicked, this, [this] { _run([](ReviewPanelBloc &b) { return b.back(); }); });
    header->addWidget(_back);
    _requestTitle = plainLabel(QString(), u"review-request-title"_s, page);
    QFont bold = _requestTitle->font();
    bold.setWeight(QFont::DemiBold);
    _requestTitle->setFont(bold);
    header->addWidget(_requestTitle, 1);
    _refreshVersion = textButton(u"Refresh version"_s, u"review-refresh-version"_s, page);
    // Refreshing opens the same request again. It is copied out of the state first because opening
    // may replace the selected request it would otherwise refer to.
    connect(_refreshVersion, &QPushButton::clicked, this, [this] {
        if (!bloc().value().selected)
            return;
        const ReviewRequest request = *bloc().value().selected;
        _run([request](ReviewPanelBloc &b) { return b.open(request); });
    });
    header->addWidget(_refreshVersion);
    column->addLayout(header);

    _unknown = new QWidget(page);
    _unknown->setObjectName(u"review-unknown"_s);
    auto *notice = new QHBoxLayout(_unknown);
    notice->setContentsMargins(0, 0, 0, 0);
    QLabel *noticeText =
        plainLabel(u"Write outcome may be unknown. Refresh discussions and check the provider before retrying."_s,
                   u"review-unknown-text"_s, _unknown);
    setTextInk(noticeText, appThemeOf(this)->color(SchemeRole::error));
    notice->addWidget(noticeText, 1);
    _acknowledge = textButton(u"I checked the outcome…"_s, u"review-acknowledge"_s, _unknown);
    connect(_acknowledge, &QPushButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &b) { return b.acknowledge(); }); });
    notice->addWidget(_acknowledge);
    column->addWidget(_unknown);

    _tabs = new QTabWidget(page);
    _tabs->setObjectName(u"review-content"_s);
    // The diff must stay the first tab: buildFeature selects index 0 when a request is opened.
    _tabs->addTab(_buildDiffTab(), u"Diff"_s);
    // The Review tab receives _run as a callback, so its commands take the same guarded path as
    // the buttons of this panel.
    _overview = new ReviewOverview(
        bloc(), [this](ReviewOverview::Action action) { _run(std::move(action)); }, _tabs);
    _tabs->addTab(_overview, u"Review"_s);
    column->addWidget(_tabs, 1);
    _requestPage = page;
    return page;
}

QWidget *ReviewPanel::_buildDiffTab()
{
    auto *tab = new QWidget(this);
    tab->setObjectName(u"review-diff-tab"_s);
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _file = new AppSelect<QString>(tab);
    _file->setObjectName(u"review-file"_s);
    _file->connectChangeRequested(this, [this](const QString &path) { bloc().chooseFile(path); });
    _file->setEnabled(false);
    _file->setMinimumWidth(360);
    row->addWidget(_file);
    _moreFiles = textButton(u"Load more files"_s, u"review-more-files"_s, tab);
    connect(_moreFiles, &QPushButton::clicked, this,
            [this] { _run([](ReviewPanelBloc &b) { return b.loadFiles(true); }); });
    row->addWidget(_moreFiles);
    row->addStretch(1);
    column->addLayout(row);
    _fileCount = plainLabel(QString(), u"review-file-count"_s, tab);
    column->addWidget(_fileCount);
    QLabel *hint = plainLabel(u"Click a changed text line to draft an inline comment."_s, u"review-diff-hint"_s, tab);
    setTextInk(hint, appThemeOf(this)->look.secondaryText);
    column->addWidget(hint);
    // Holds three pages: the empty note, the text diff and the preview slot. _renderFile picks one
    // of them.
    _fileView = new QStackedWidget(tab);
    _noFiles = plainLabel(u"No changed files."_s, u"review-no-files"_s, _fileView);
    _noFiles->setAlignment(Qt::AlignCenter);
    _fileView->addWidget(_noFiles);
    _diffModel = new ReviewDiffModel(this);
    _diff = makeReviewDiffView(_diffModel, _fileView);
    // Rows that cannot carry a comment are ignored, as are clicks during another action. The line
    // is copied because a render can load a new patch into the model while the comment is being
    // written, and the pointer from the model would then be stale.
    connect(_diff, &QListView::clicked, this, [this](const QModelIndex &index) {
        const ReviewLine *line = _diffModel->line(index.row());
        if (!line || !line->commentable() || bloc().value().busy)
            return;
        const ReviewLine chosen = *line;
        _run([chosen](ReviewPanelBloc &b) { return b.addComment(chosen); });
    });
    _fileView->addWidget(_diff);
    // A lasting container for the preview, so that a RemotePreview can be deleted and replaced
    // without changing the pages of the stack.
    _previewSlot = new QWidget(_fileView);
    _previewSlot->setObjectName(u"review-preview-slot"_s);
    auto *slot = new QVBoxLayout(_previewSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    _fileView->addWidget(_previewSlot);
    column->addWidget(_fileView, 1);
    return tab;
}

// Without a service the connect form shows, with a service but no selected request the list, and
// with both the request. The state must carry data, as it is dereferenced unchecked.
void ReviewPanel::buildFeature(const State &state)
{
    const ReviewPanelData &data = *state.data();
    ReviewPanelBloc &b = bloc();
    QString title = u"Pull / merge requests"_s;
    if (b.service())
        title += u" · "_s + b.service()->identity().projectPath;
    _title->setText(title);
    _close->setEnabled(!data.busy);
    // The bar hides while the bloc is prompting, yet the controls stay disabled, since they depend
    // on busy alone.
    _progress->setVisible(data.busy && !data.prompting);
    _issue->setVisible(data.issue.has_value());
    _issue->setText(data.issue.value_or(QString()));
    setTextInk(_issue, appThemeOf(this)->color(SchemeRole::error));
    if (!b.service()) {
        _body->setCurrentWidget(_connectPage);
        _renderConnect(data);
        _wasOpen = false;
    } else if (!data.selected) {
        _body->setCurrentWidget(_listPage);
        _renderList(data);
        _wasOpen = false;
    } else {
        _body->setCurrentWidget(_requestPage);
        // Only the step from another page to an open request resets the tab. Later renders of an
        // open request leave the user on the tab they chose.
        if (!_wasOpen)
            _tabs->setCurrentIndex(0);
        _wasOpen = true;
        _renderRequest(data);
    }
}

void ReviewPanel::_renderConnect(const ReviewPanelData &data)
{
    // Every keystroke goes to the bloc and may come back as a render. Writing equal text again
    // would move the cursor to the end, so the field is touched only when the values differ.
    if (_url->text() != bloc().repositoryUrl())
        _url->setText(bloc().repositoryUrl());
    _url->setEnabled(!data.busy);
    std::vector<AppSelectOption<QString>> options;
    for (const AccountProfile &account : bloc().accounts())
        options.push_back({account.id, account.label + u" · "_s + account.transportHost()});
    // The stored account id is shown only if there is a store and the list still holds that id;
    // otherwise the select gets the empty id.
    bool known = false;
    if (GitWorkspace *store = bloc().store()) {
        Q_UNUSED(store);
        for (const AccountProfile &account : bloc().accounts())
            known = known || account.id == data.account;
    }
    _account->setOptions(std::move(options));
    if (known)
        _account->setValue(data.account);
    else
        _account->setValue(QString());
    _account->setEnabled(!data.busy);
    _connect->setEnabled(!data.busy);
}

void ReviewPanel::_renderList(const ReviewPanelData &data)
{
    if (_query->text() != bloc().query())
        _query->setText(bloc().query());
    _state->setValue(data.filter);
    _state->setEnabled(!data.busy);
    _refresh->setEnabled(!data.busy);
    // Most renders change only flags such as busy. Rebuilding just when the requests differ keeps
    // the rows and the scroll position, and it is the one place where the rows and _shownRequests
    // change, which the click handler relies on.
    if (_shownRequests != data.requests) {
        _shownRequests = data.requests;
        _requests->clear();
        for (const ReviewRequest &request : data.requests) {
            auto *item = new QListWidgetItem(reviewRequestTitle(request) + u'\n' + reviewRequestSubtitle(request));
            item->setData(Qt::UserRole, request.id);
            _requests->addItem(item);
        }
    }
    _requests->setEnabled(!data.busy);
    _moreRequests->setVisible(data.nextRequests.has_value());
    _moreRequests->setEnabled(!data.busy);
    // During a load an empty list does not yet mean that nothing matches, so the note waits until
    // the bloc is idle.
    _noRequests->setVisible(data.requests.isEmpty() && !data.busy);
}

// Needs a selected request, which buildFeature has checked before calling.
void ReviewPanel::_renderRequest(const ReviewPanelData &data)
{
    const ReviewRequest &request = *data.selected;
    _back->setEnabled(!data.busy);
    _refreshVersion->setEnabled(!data.busy);
    _requestTitle->setText(reviewRequestTitle(request));
    _unknown->setVisible(data.unknown);
    _acknowledge->setEnabled(!data.busy);

    std::vector<AppSelectOption<QString>> options;
    // The suffix is part of the label only; the value stays the bare path, which is what
    // chooseFile receives.
    for (const ReviewFile &file : data.files)
        options.push_back({file.path, file.collapsed ? file.path + u" · Full file preview"_s : file.path});
    _file->setOptions(std::move(options));
    _file->setValue(data.file ? data.file->path : QString());
    _file->setEnabled(!data.busy);
    _moreFiles->setVisible(data.nextFiles.has_value());
    _moreFiles->setEnabled(!data.busy);
    // With 120 changed files reported and 100 loaded, the line reads "Loaded 100 of 120 changed
    // files". It stays hidden when the provider gave no total or when all are loaded. If files are
    // lacking but there is no next page, the text adds that the limit was reached.
    const bool partial = request.changedFiles && *request.changedFiles > data.files.size();
    _fileCount->setVisible(partial);
    if (partial) {
        QString text = u"Loaded "_s + QString::number(data.files.size()) + u" of "_s
                       + QString::number(*request.changedFiles) + u" changed files"_s;
        if (!data.nextFiles)
            text += u" · Provider file-list limit reached"_s;
        _fileCount->setText(text);
    }
    _renderFile(data);
    _overview->render(data);
}

void ReviewPanel::_renderFile(const ReviewPanelData &data)
{
    if (!data.file) {
        _fileView->setCurrentWidget(_noFiles);
        return;
    }
    const ReviewFile &file = *data.file;
    const ReviewRequest &request = *data.selected;
    // Text files with a patch to show go to the diff; images and collapsed files fall through to
    // the preview, which loads both whole versions.
    if (!file.image() && !file.collapsed) {
        _diffModel->setPatch(file.patch);
        _fileView->setCurrentWidget(_diff);
        return;
    }
    // The key joins the request version and the path. While it is unchanged the existing preview
    // stays, so a busy flag or a visit to a text file does not load the bytes again; a new version
    // or another file builds a fresh one.
    const QString key = request.version() + u':' + file.path;
    if (!_preview || key != _previewKey) {
        delete _preview;
        _preview = nullptr;
        _previewKey = key;
        RemotePreviewInputs inputs;
        inputs.path = file.path;
        inputs.oldPath = file.oldPath;
        inputs.beforeLabel = request.baseSha.left(8);
        inputs.afterLabel = request.headSha.left(8);
        inputs.preferences = _preferences.get();
        inputs.showPresence = true;
        inputs.measurePixels = true;
        // Stepping needs at least two images among the loaded files. With one, the callbacks stay
        // empty.
        qsizetype images = 0;
        for (const ReviewFile &each : data.files)
            images += each.image() ? 1 : 0;
        if (images >= 2) {
            QPointer<ReviewPanelBloc> target(&bloc());
            inputs.onPrevious = [target] {
                if (target)
                    target->stepImage(-1);
            };
            inputs.onNext = [target] {
                if (target)
                    target->stepImage(1);
            };
        }
        QPointer<ReviewService> service(bloc().service());
        // The closure keeps copies of the request and file, so the load fetches the versions this
        // preview was built for even if the selection has moved on.
        inputs.load = [service, request, file]() { return loadVersions(service, request, file); };
        _preview = new RemotePreview(std::move(inputs), _previewSlot);
        _previewSlot->layout()->addWidget(_preview);
    }
    _fileView->setCurrentWidget(_previewSlot);
}

ReviewPanelDialog::ReviewPanelDialog(WindowBloc &page, ReviewPanelHooks hooks, QWidget *parent) : QDialog(parent)
{
    setObjectName(u"review-panel-dialog"_s);
    setWindowTitle(u"Pull / merge requests"_s);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _panel = new ReviewPanel(page, std::move(hooks), this);
    layout->addWidget(_panel);
    QSize size(1160, 760);
    // The dialog stays 48 pixels smaller than the parent window in each direction: a 1000 by 700
    // window gives 952 by 652. A parent 440 wide would leave 392, which is not over 400, so the
    // full size is kept.
    if (parent && parent->window()) {
        const QSize room = parent->window()->size() - QSize(48, 48);
        if (room.width() > 400 && room.height() > 300)
            size = size.boundedTo(room);
    }
    resize(size);
    // The notice goes out before the dialog finishes. QDialog::done is called directly, because
    // reject would only ask the panel again.
    connect(_panel, &ReviewPanel::closed, this, [this](std::optional<QString> notice) {
        if (notice)
            Q_EMIT noticed(*notice);
        QDialog::done(QDialog::Accepted);
    });
}

// Escape arrives here. The dialog stays open until the panel emits closed.
void ReviewPanelDialog::reject() { _panel->requestClose(); }

void ReviewPanelDialog::closeEvent(QCloseEvent *event)
{
    // Accepted and hidden is the state left by done, so a close event then may pass. Before that,
    // the event is refused and the panel is asked, which keeps the dialog open if the close fails.
    if (result() == QDialog::Accepted && !isVisible()) {
        event->accept();
        return;
    }
    event->ignore();
    _panel->requestClose();
}

}  // namespace quorl
