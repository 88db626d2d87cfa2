/*
 * Connects a workspace to its CI provider, by a device sign-in in the browser or by a pasted
 * token, and completes _result with the saved account or with none. What is shown comes from one
 * ConnectDialogData value: a handler copies it, changes the copy and passes it to _setData(), and
 * _render() draws the widgets from it. The coroutines reach the dialog through a QPointer and test
 * it again after each co_await, since it can be destroyed meanwhile. Both ways end in
 * saveCiConnection(), then _finish() and accept(), in that order. The busy flag keeps a second run
 * from starting.
 */
#include "features/pipelines/presentation/connect_dialog.h"

#include "core/ci/ci_failure.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int dialogWidth = 500;
constexpr qsizetype tokenFieldLimit = 8192;

QLabel *wrapped(const QString &text, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *out = new QPushButton(text, parent);
    out->setObjectName(name);
    // Dialog push buttons are auto-default unless told otherwise, and Enter would then click
    // whichever has the focus, such as Copy code.
    out->setAutoDefault(false);
    return out;
}

// A small numbered circle beside a step's content.
QWidget *step(int number, QWidget *content, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *circle = new QLabel(QString::number(number), row);
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(20, 20);
    circle->setStyleSheet(u"border: 1px solid palette(mid); border-radius: 10px;"_s);
    layout->addWidget(circle, 0, Qt::AlignTop);
    layout->addWidget(content, 1);
    return row;
}

bool hasWhiteSpace(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The remote's host name without scheme and port.
QString hostNameOf(const QString &host) { return OAuthDeviceFlow::originOf(host).host(); }

}  // namespace

// May throw a CiFailure when host cannot be normalised, so callers must be ready to catch it. The
// path depends on the server: the public GitLab gets the form for a new legacy token, any other
// host the general token page. The query asks for the name quorl and the scope read_api in both
// cases.
QUrl gitLabTokenCreationUri(const QString &host)
{
    QUrl url(CiRemote::normalizeHost(host));
    url.setPath(url.host() == ciPublicGitLabHost ? u"/-/user_settings/personal_access_tokens/legacy/new"_s
                                                 : u"/-/user_settings/personal_access_tokens"_s);
    QUrlQuery query;
    query.addQueryItem(u"name"_s, u"quorl"_s);
    query.addQueryItem(u"scopes"_s, u"read_api"_s);
    url.setQuery(query);
    return url;
}

QUrl gitLabTokenGuideUri() { return QUrl(u"https://docs.gitlab.com/user/profile/personal_access_tokens/"_s); }

CiConnectionInputs workspaceConnectionInputs(GitWorkspace &workspace, QString workspaceId, CiRemote remote,
                                             std::optional<AccountProfile> chosen, CiReaderFactory readerFactory)
{
    CiConnectionInputs inputs;
    inputs.remote = std::move(remote);
    inputs.chosen = std::move(chosen);
    inputs.readerFactory = std::move(readerFactory);
    inputs.credentials = &workspace.ciCredentials();
    // Both callbacks hold a guarded pointer because a connection attempt can outlast the
    // workspace. Once it is gone, newAccountId gives an empty string and putAccount throws.
    QPointer<GitWorkspace> store(&workspace);
    inputs.newAccountId = [store] { return store ? store->newAccountId() : QString(); };
    // A coroutine lambda's captures live in the function object, not in the coroutine, so store
    // and workspaceId must not be read after the co_await unless copied first.
    inputs.putAccount = [store, workspaceId](AccountProfile profile) -> QCoro::Task<> {
        if (!store)
            throw CiFailure(u"Could not save the connection. Try again."_s);
        co_await store->putAccount(std::move(profile), workspaceId);
    };
    return inputs;
}

BrowserOpener desktopBrowserOpener()
{
    return [](QUrl url) -> QCoro::Task<bool> {
        // True means only that the desktop took the request, not that a page loaded. The coroutine
        // never suspends; it is one to fit the BrowserOpener type.
        const bool opened = QDesktopServices::openUrl(url);
        co_return opened;
    };
}

// Builds both bodies up front and lets _render() pick one. Some fields stay null for the dialog's
// whole life, so test before using them: _applicationId when the provider has a built-in client,
// _scopeSwitch and _scopeRow on GitHub.
ConnectDialog::ConnectDialog(ConnectDialogInputs inputs, QWidget *parent)
    : BusyDialog(parent), _inputs(std::move(inputs))
{
    setObjectName(u"ci-connect-dialog"_s);
    setModal(true);
    const CiRemote &remote = _inputs.connection.remote;
    const bool github = remote.provider == CiProvider::github;
    const QString providerName = ciProviderLabel(remote.provider);
    const QString hostName = hostNameOf(remote.host);
    setWindowTitle(u"Connect "_s + providerName);
    setMaximumWidth(dialogWidth);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(this);
    _edge = new ProgressEdge(content, false, this);
    _captions.clear();
    outer->addWidget(_edge);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);

    auto *title = new QLabel(u"Connect "_s + providerName, content);
    title->setObjectName(u"ci-connect-title"_s);
    title->setFont(appTextFont(17, QFont::DemiBold));
    layout->addWidget(title);
    auto *place = new ElidedLabel(hostName + u" · "_s + remote.project, content);
    place->setObjectName(u"ci-connect-place"_s);
    place->setMaximumTextWidth(dialogWidth - 40);
    place->setFont(appTextFont(12));
    layout->addWidget(place);
    _captions.append(place);

    std::vector<AppSegment<bool>> modes{{false, u"Browser"_s, std::nullopt, u"ci-connect-mode-browser"_s, std::nullopt},
                                        {true, u"Token"_s, std::nullopt, u"ci-connect-mode-token"_s, std::nullopt}};
    QPointer<ConnectDialog> self(this);
    auto *mode = new AppSegmented<bool>(false, std::move(modes), content);
    mode->connectChangeRequested(this, [self](const bool &token) {
        // Switching during a run would hide the sign-in code and its cancel button.
        if (!self || self->_data.busy || self->_data.device)
            return;
        ConnectDialogData next = self->_data;
        next.tokenMode = token;
        next.error.reset();
        next.failedBrowserUri.reset();
        self->_setData(std::move(next));
    });
    _mode = mode;
    layout->addWidget(_mode);

    _bodies = new QStackedWidget(content);
    layout->addWidget(_bodies);

    // Browser sign-in.
    auto *browser = new QWidget(_bodies);
    auto *browserLayout = new QVBoxLayout(browser);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    browserLayout->setSpacing(10);
    browserLayout->addWidget(wrapped(
        github ? u"Sign in on GitHub in your browser. quorl asks for the repo scope: Actions, pull requests and reviews of repositories you can access."_s
               : u"Sign in on "_s + hostName
                     + u" in your browser. The sign-in renews itself; disconnecting deletes the saved tokens."_s,
        browser, u"ci-connect-browser-note"_s));
    // _signIn() makes the same builtIn() lookup and falls back to this field when it finds
    // nothing, so the two conditions must stay alike.
    if (!OAuthClients::builtIn(remote.provider, remote.host)) {
        _applicationId = new QLineEdit(browser);
        _applicationId->setObjectName(u"ci-connect-application-id"_s);
        auto *field = new LabeledField(u"OAuth application ID"_s, _applicationId, false, browser);
        browserLayout->addWidget(field);
        QLabel *hint = wrapped(u"An application registered on "_s + hostName + u" with device sign-in enabled."_s,
                               browser, u"ci-connect-application-hint"_s);
        hint->setFont(appTextFont(12));
        browserLayout->addWidget(hint);
        _captions.append(hint);
    }
    if (!github) {
        _scopeSwitch = new AppSwitch(false, u"Also allow reviews and merges"_s, browser);
        connect(_scopeSwitch, &AppSwitch::changeRequested, this, [self](bool on) {
            if (!self || self->_data.busy || self->_data.device)
                return;
            ConnectDialogData next = self->_data;
            next.reviewScope = on;
            self->_setData(std::move(next));
        });
        _scopeSwitch->setObjectName(u"ci-connect-review-scope"_s);
        _scopeRow = new SettingsRow({.title = u"Also allow reviews and merges"_s,
                                     .description = u"Asks for the api scope instead of read_api."_s,
                                     .trailing = _scopeSwitch},
                                    browser);
        browserLayout->addWidget(_scopeRow);
    }
    _deviceBox = new QFrame(browser);
    _deviceBox->setObjectName(u"ci-connect-device"_s);
    static_cast<QFrame *>(_deviceBox)->setFrameShape(QFrame::StyledPanel);
    auto *deviceLayout = new QVBoxLayout(_deviceBox);
    deviceLayout->addWidget(wrapped(u"Enter this code on the "_s + providerName + u" page that opened:"_s, _deviceBox));
    _userCode = new QLabel(_deviceBox);
    _userCode->setObjectName(u"ci-connect-user-code"_s);
    QFont mono(appMonoFamily, 22);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    _userCode->setFont(mono);
    // Selectable, so the code can still be taken by hand if the clipboard fails; _copy() reports
    // no error for it.
    _userCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    deviceLayout->addWidget(_userCode);
    auto *codeButtons = new QHBoxLayout();
    QPushButton *copyCode = button(u"Copy code"_s, u"ci-connect-copy-code"_s, _deviceBox);
    QPushButton *openAgain = button(u"Open page again"_s, u"ci-connect-open-again"_s, _deviceBox);
    codeButtons->addWidget(copyCode);
    codeButtons->addWidget(openAgain);
    codeButtons->addStretch(1);
    deviceLayout->addLayout(codeButtons);
    auto *waiting = new QHBoxLayout();
    auto *spinner = new ProgressEdge(new QWidget(_deviceBox), true, _deviceBox);
    spinner->setFixedSize(16, 16);
    waiting->addWidget(spinner);
    waiting->addWidget(new QLabel(u"Waiting for approval in the browser…"_s, _deviceBox), 1);
    QPushButton *cancelSignIn = button(u"Cancel sign-in"_s, u"ci-connect-cancel-sign-in"_s, _deviceBox);
    cancelSignIn->setFlat(true);
    waiting->addWidget(cancelSignIn);
    deviceLayout->addLayout(waiting);
    browserLayout->addWidget(_deviceBox);
    _bodies->addWidget(browser);
    connect(copyCode, &QPushButton::clicked, this, [this] {
        if (_data.device)
            _copy(_data.device->userCode, false);
    });
    // The page comes from the server's reply, so the remote's host goes along with it, as on the
    // first opening in _signIn(). The token pages pass no host.
    connect(openAgain, &QPushButton::clicked, this, [this] {
        if (_data.device)
            detach(_openPage(QPointer<ConnectDialog>(this), _data.device->page(), _inputs.connection.remote.host));
    });
    // Only the flow is told to stop. The dialog stays open, and _signIn() clears busy and the code
    // once its wait ends. The other Cancel button is disabled during a run.
    connect(cancelSignIn, &QPushButton::clicked, this, [this] {
        if (_flow)
            _flow->cancel();
    });

    // Personal access token.
    auto *tokenBody = new QWidget(_bodies);
    auto *tokenLayout = new QVBoxLayout(tokenBody);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    tokenLayout->setSpacing(10);
    auto *first = new QWidget(tokenBody);
    auto *firstLayout = new QVBoxLayout(first);
    firstLayout->setContentsMargins(0, 0, 0, 0);
    if (github) {
        firstLayout->addWidget(wrapped(
            u"Create a fine-grained personal access token for this repository with Actions: Read-only and Metadata: Read-only. Organization approval or SSO may be required."_s,
            first));
    } else {
        firstLayout->addWidget(wrapped(
            u"Create a token with the read_api scope and an expiry date, on the GitLab account that has access to this project. Choose Legacy token if GitLab asks for a token type."_s,
            first));
        auto *pages = new QHBoxLayout();
        QPushButton *create = button(u"Create token in GitLab"_s, u"ci-connect-create-token"_s, first);
        QPushButton *guide = button(u"Token guide"_s, u"ci-connect-token-guide"_s, first);
        pages->addWidget(create);
        pages->addWidget(guide);
        pages->addStretch(1);
        firstLayout->addLayout(pages);
        _tokenPageButtons = {create, guide};
        connect(create, &QPushButton::clicked, this, [this] {
            QUrl page;
            // An exception must not leave a Qt slot, so a host that is refused becomes the
            // dialog's error text.
            try {
                page = gitLabTokenCreationUri(_inputs.connection.remote.host);
            } catch (const CiFailure &failure) {
                ConnectDialogData next = _data;
                next.error = failure.message;
                _setData(std::move(next));
                return;
            }
            detach(_openPage(QPointer<ConnectDialog>(this), page, std::nullopt));
        });
        connect(guide, &QPushButton::clicked, this,
                [this] { detach(_openPage(QPointer<ConnectDialog>(this), gitLabTokenGuideUri(), std::nullopt)); });
    }
    tokenLayout->addWidget(step(1, first, tokenBody));
    auto *second = new QWidget(tokenBody);
    auto *secondLayout = new QVBoxLayout(second);
    secondLayout->setContentsMargins(0, 0, 0, 0);
    secondLayout->addWidget(
        wrapped(u"Paste the token. It is shown only once, so copy it before leaving the page."_s, second));
    _token = new QLineEdit(second);
    _token->setObjectName(u"ci-connect-token"_s);
    _token->setEchoMode(QLineEdit::Password);
    // One more than the limit, so that a paste that is too long can be noticed: 9000 characters
    // are cut to 8193, and _connectWithToken() refuses more than 8192. With a maximum of 8192 the
    // cut token would pass as complete.
    _token->setMaxLength(tokenFieldLimit + 1);
    _token->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    secondLayout->addWidget(new LabeledField(u"Personal access token"_s, _token, false, second));
    auto *note = new QHBoxLayout();
    auto *lock = new QLabel(second);
    lock->setObjectName(u"ci-connect-lock"_s);
    if (const AppThemeRef theme = appThemeOf(this))
        lock->setPixmap(appIcon(AppIcon::lock, theme->look.secondaryText).pixmap(14, 14));
    note->addWidget(lock, 0, Qt::AlignTop);
    note->addWidget(wrapped(u"Stored in encrypted local storage for quorl. quorl checks the account and its access before saving."_s,
                            second),
                    1);
    secondLayout->addLayout(note);
    tokenLayout->addWidget(step(2, second, tokenBody));
    _bodies->addWidget(tokenBody);
    connect(_token, &QLineEdit::returnPressed, this, [this] {
        if (!_data.busy)
            detach(_connectWithToken(QPointer<ConnectDialog>(this)));
    });

    _error = wrapped(QString(), content, u"ci-connect-error"_s);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_error);
    _linkBox = new QWidget(content);
    auto *linkLayout = new QHBoxLayout(_linkBox);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    _link = new QLabel(_linkBox);
    _link->setObjectName(u"ci-connect-failed-link"_s);
    _link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _link->setWordWrap(true);
    linkLayout->addWidget(_link, 1);
    QPushButton *copyLink = button(u"Copy link"_s, u"ci-connect-copy-link"_s, _linkBox);
    linkLayout->addWidget(copyLink);
    layout->addWidget(_linkBox);
    connect(copyLink, &QPushButton::clicked, this, [this] {
        if (_data.failedBrowserUri)
            _copy(_data.failedBrowserUri->toString(), true);
    });

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel = button(u"Cancel"_s, u"ci-connect-cancel"_s, content);
    _primary = button(u"Sign in with browser"_s, u"ci-connect-primary"_s, content);
    _primary->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_primary);
    layout->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_data.busy)
            reject();
    });
    // A QCoro task starts at once and sets busy before its first co_await, so a second click finds
    // the flag set.
    connect(_primary, &QPushButton::clicked, this, [this] {
        if (_data.busy)
            return;
        if (_data.tokenMode)
            detach(_connectWithToken(QPointer<ConnectDialog>(this)));
        else
            detach(_signIn(QPointer<ConnectDialog>(this)));
    });
    // Needs the widgets above to exist. This first pass also hides the code box, the error and the
    // failed link.
    _render();
}

// Completes the result even when the dialog is destroyed without being closed, so a waiting caller
// is not left hanging. After a normal close this is a second complete(), which has to leave the
// first result standing.
ConnectDialog::~ConnectDialog()
{
    _release();
    _result.complete(std::nullopt);
}

// Runs from _finish() and again from the destructor, so it must bear repetition. The fields are
// emptied because a closed dialog can live on until it is deleted, and the token would stay in it.
void ConnectDialog::_release()
{
    if (_flow)
        _flow->cancel();
    if (_token)
        _token->clear();
    if (_applicationId)
        _applicationId->clear();
}

// accept() and reject() both arrive here. A refusal leaves the dialog open and the result pending.
// On acceptance the coroutine has already given the account to _finish(), so only other codes
// complete with none.
void ConnectDialog::done(int code)
{
    if (refusesDone(code))
        return;
    if (code != QDialog::Accepted)
        _finish(std::nullopt);
    BusyDialog::done(code);
}

void ConnectDialog::_finish(std::optional<AccountProfile> profile)
{
    _release();
    _result.complete(std::move(profile));
}

// After returnPressed a line edit passes the key on, and QDialog would click the default button on
// top of the field's own submit. Return in the application ID field therefore does nothing.
void ConnectDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter acts only through the token field; Escape is a reject, refused while busy.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

// Replaces the whole state, so the copy must be taken right before the change. One kept across a
// co_await would undo what others wrote meanwhile.
void ConnectDialog::_setData(ConnectDialogData data)
{
    _data = std::move(data);
    _render();
}

void ConnectDialog::_render()
{
    const AppThemeRef theme = appThemeOf(this);
    const bool busy = _data.busy;
    const bool codeShown = _data.device.has_value();
    _edge->setBusy(busy);
    if (auto *mode = dynamic_cast<AppSegmented<bool> *>(_mode))
        mode->setValue(_data.tokenMode);
    _mode->setEnabled(!busy && !codeShown);
    // 0 and 1 follow the order in which the browser and token bodies were added to the stack.
    _bodies->setCurrentIndex(_data.tokenMode ? 1 : 0);
    if (_applicationId)
        _applicationId->setEnabled(!busy);
    if (_scopeSwitch) {
        _scopeSwitch->setValue(_data.reviewScope);
        _scopeSwitch->setEnabled(!busy && !codeShown);
        _scopeRow->setEnabled(!busy && !codeShown);
    }
    _deviceBox->setVisible(codeShown);
    _userCode->setText(codeShown ? _data.device->userCode : QString());
    for (QPushButton *page : _tokenPageButtons)
        page->setEnabled(!busy && !_data.openingBrowser);
    _token->setEnabled(!busy);
    _error->setVisible(_data.error.has_value());
    _error->setText(_data.error.value_or(QString()));
    if (theme) {
        setTextInk(_error, theme->color(SchemeRole::error));
        for (QLabel *caption : _captions)
            setTextInk(caption, theme->look.secondaryText);
    }
    _linkBox->setVisible(_data.failedBrowserUri.has_value());
    _link->setText(_data.failedBrowserUri ? _data.failedBrowserUri->toString() : QString());
    _cancel->setEnabled(!busy);
    _primary->setText(_data.tokenMode ? u"Verify and connect"_s : u"Sign in with browser"_s);
    _primary->setEnabled(!busy);
    // A part shown or hidden changes the height that the wrapped texts need at this width.
    const int shape = int(_data.tokenMode) | int(codeShown) << 1 | int(_data.error.has_value()) << 2
                      | int(_data.failedBrowserUri.has_value()) << 3;
    // Each bit of shape stands for one part: token mode is 1, the code 2, an error 4, the link 8.
    // Token mode with an error is 5; going from 1 to 5 resizes the dialog, while a new error text
    // in place of the old one stays at 5 and does not.
    if (shape != _shape) {
        _shape = shape;
        if (isVisible())
            adjustSize();
    }
}

void ConnectDialog::_copy(const QString &text, bool link)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard)
        clipboard->setText(text);
    // setText() reports no failure, so the text is read back and compared. Only the link gets an
    // error, which points to the address still shown, as failedBrowserUri is kept.
    if (link && (!clipboard || clipboard->text() != text)) {
        ConnectDialogData next = _data;
        next.error = u"Could not copy the link. Select the address below and copy it."_s;
        _setData(std::move(next));
    }
}

// Arguments are taken by value because the coroutine can outlive both the dialog and its caller.
// It may also run beside _signIn(), while that polls, and it leaves busy alone.
QCoro::Task<> ConnectDialog::_openPage(QPointer<ConnectDialog> self, QUrl page, std::optional<QString> signInHost)
{
    if (!self)
        co_return;
    {
        ConnectDialogData next = self->_data;
        next.openingBrowser = true;
        next.error.reset();
        next.failedBrowserUri.reset();
        self->_setData(std::move(next));
    }
    // Copied into the coroutine, since _inputs goes away if the dialog is destroyed during the
    // wait.
    const BrowserOpener opener = self->_inputs.openBrowser;
    bool failed = false;
    try {
        co_await openProviderBrowser(page, opener, signInHost);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // A fresh copy, not the one from above: the sign-in may have ended meanwhile, and the old copy
    // would bring its code back on screen.
    ConnectDialogData next = self->_data;
    if (failed) {
        next.error = u"Could not open the browser. Copy the link and open it yourself."_s;
        next.failedBrowserUri = page;
    }
    next.openingBrowser = false;
    self->_setData(std::move(next));
}

QCoro::Task<> ConnectDialog::_connectWithToken(QPointer<ConnectDialog> self)
{
    if (!self || self->_data.busy)
        co_return;
    const QString text = self->_token->text();
    const QString token = text.trimmed();
    // The length is tested before trimming, to match the field's own cut, and white space after
    // trimming. " abcd " is accepted as "abcd", while "ab cd" is refused for the gap inside.
    if (token.isEmpty() || text.size() > tokenFieldLimit || hasWhiteSpace(token)) {
        ConnectDialogData next = self->_data;
        next.error = u"Enter a valid personal access token."_s;
        self->_setData(std::move(next));
        co_return;
    }
    {
        ConnectDialogData next = self->_data;
        next.busy = true;
        next.error.reset();
        next.failedBrowserUri.reset();
        self->_setData(std::move(next));
    }
    CiConnectionInputs inputs = self->_inputs.connection;
    // Lets saveCiConnection() ask whether the dialog still exists; it holds only a guarded pointer
    // and does not keep the dialog alive.
    inputs.stillWanted = [self] { return !self.isNull(); };
    std::optional<AccountProfile> saved;
    std::optional<QString> failure;
    try {
        // The token is the credential itself, so there is no separate stored form to pass, unlike
        // after a browser sign-in.
        saved = co_await saveCiConnection(std::move(inputs), token, std::nullopt);
    } catch (const CiFailure &e) {
        failure = e.message;
    } catch (...) {
        // An unexpected error gets a fixed text; only a CiFailure brings a message meant for the
        // user.
        failure = u"Could not save the connection. Try again."_s;
    }
    if (!self)
        co_return;
    ConnectDialogData next = self->_data;
    next.busy = false;
    next.error = failure;
    // busy is cleared before accept() below, which goes through the refusal check in done().
    self->_setData(std::move(next));
    if (saved) {
        self->_token->clear();
        self->_finish(std::move(saved));
        self->accept();
    }
}

QCoro::Task<> ConnectDialog::_signIn(QPointer<ConnectDialog> self)
{
    if (!self || self->_data.busy)
        co_return;
    const CiRemote remote = self->_inputs.connection.remote;
    // A built-in client wins over the field. With neither, the ID is empty and the next test
    // refuses it.
    const QString clientId = OAuthClients::builtIn(remote.provider, remote.host)
                                 .value_or(self->_applicationId ? self->_applicationId->text().trimmed() : QString());
    if (clientId.isEmpty() || hasWhiteSpace(clientId)) {
        ConnectDialogData next = self->_data;
        next.error = u"Enter the OAuth application ID registered on this server."_s;
        self->_setData(std::move(next));
        co_return;
    }
    self->_flow = std::make_unique<OAuthDeviceFlow>(remote.provider, remote.host, clientId, self->_inputs.flowHooks);
    // Kept as the identity of this run and compared after start(). self is tested first there,
    // because the dialog owns the flow.
    OAuthDeviceFlow *flow = self->_flow.get();
    {
        ConnectDialogData next = self->_data;
        next.busy = true;
        next.error.reset();
        next.failedBrowserUri.reset();
        next.device.reset();
        self->_setData(std::move(next));
    }
    // Left empty for GitHub, so no scope is named. For GitLab the switch widens read_api to api;
    // it is locked by now, as busy is set.
    std::optional<QString> scope;
    if (remote.provider == CiProvider::gitlab)
        scope = self->_data.reviewScope ? u"api"_s : u"read_api"_s;

    std::optional<AccountProfile> saved;
    std::optional<QString> failure;
    // Marks a run whose dialog is gone or holds another flow. It must write no state, or it would
    // clear the busy flag of the run that took over.
    bool gone = false;
    try {
        const DeviceCode code = co_await flow->start(scope);
        if (!self || self->_flow.get() != flow) {
            gone = true;
        } else {
            ConnectDialogData next = self->_data;
            next.device = code;
            self->_setData(std::move(next));
            // Polling starts at once; the page opens meanwhile.
            detach(_openPage(self, code.page(), remote.host));
            const OAuthTokens tokens = co_await flow->poll(code);
            // Approval may come after the dialog was destroyed; the tokens are then dropped
            // without being saved.
            if (!self) {
                gone = true;
            } else {
                CiConnectionInputs inputs = self->_inputs.connection;
                inputs.stillWanted = [self] { return !self.isNull(); };
                // What is stored is built from the tokens together with provider, client ID and
                // host, while the access token goes in separately as the one to connect with.
                const QString stored = tokens.vaultValue(remote.provider, clientId, remote.host);
                saved = co_await saveCiConnection(std::move(inputs), tokens.accessToken, stored);
            }
        }
    } catch (const CiFailure &e) {
        failure = e.message;
    } catch (...) {
        failure = u"Could not sign in. Try again."_s;
    }
    if (gone || !self)
        co_return;
    // Dropped after success and failure alike, so the next try starts a new flow and _release() in
    // _finish() finds none to cancel.
    self->_flow.reset();
    ConnectDialogData next = self->_data;
    next.busy = false;
    next.device.reset();
    next.error = failure;
    self->_setData(std::move(next));
    if (saved) {
        self->_finish(std::move(saved));
        self->accept();
    }
}

}  // namespace quorl
