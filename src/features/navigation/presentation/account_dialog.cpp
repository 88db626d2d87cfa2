/*
 * Checks and assembles one account profile from a window-modal form. showAccountDialog builds the
 * dialog and its view, waits until it finishes and returns the profile the view stored. The
 * choices that shape the form and the error sentence live in AccountDialogBloc: a control asks the
 * bloc for a change, and the published data comes back through buildFeature, which shows, hides
 * and resizes the parts. The typed texts stay in their line edits until Save reads them together.
 * assembleAccount then turns texts and data into a profile or an error sentence without touching a
 * widget.
 */
#include "features/navigation/presentation/account_dialog.h"

#include "core/platform/text.h"
#include "core/settings/git_workspace.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/state/feature_view_state.h"
#include "shared/theme/app_theme_builder.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

// An absent argument keeps the current field. The error is nested because it has three cases: an
// outer none keeps it, an outer value holding none clears it, and an outer value holding a text
// replaces it.
AccountDialogData AccountDialogData::copyWith(std::optional<AccountProvider> provider,
                                              std::optional<std::optional<QString>> error,
                                              std::optional<bool> httpsToken, std::optional<QString> signing) const
{
    AccountDialogData next = *this;
    if (provider)
        next.provider = *provider;
    if (error)
        next.error = std::move(*error);
    if (httpsToken)
        next.httpsToken = *httpsToken;
    if (signing)
        next.signing = std::move(*signing);
    return next;
}

AccountDialogBloc::AccountDialogBloc(AccountDialogData initial, QObject *parent)
    : FeatureBloc<AccountDialogData>(std::move(initial), QWEventConcurrency::sequential, parent)
{
}

// Replaces the type alone, so the other choices survive a detour: a token ticked for GitHub is
// still ticked after going to Git and back. assembleAccount drops what the final type can't use.
void AccountDialogBloc::setProvider(AccountProvider provider)
{
    if (data()->provider != provider)
        update(data()->copyWith(provider));
}

void AccountDialogBloc::setSigning(const QString &signing)
{
    if (data()->signing != signing)
        update(data()->copyWith(std::nullopt, std::nullopt, std::nullopt, signing));
}

void AccountDialogBloc::setHttpsToken(bool on)
{
    if (data()->httpsToken != on)
        update(data()->copyWith(std::nullopt, std::nullopt, on));
}

void AccountDialogBloc::setError(std::optional<QString> error)
{
    // The outer optional has a value here, so passing none clears the error; a bare none would
    // mean "not given" to copyWith and keep the old sentence.
    if (data()->error != error)
        update(data()->copyWith(std::nullopt, std::optional<std::optional<QString>>(std::move(error))));
}

// The values compared here have to match those in signingKinds, which the selector hands to the
// bloc. A value outside the three, such as "none", hides the key field and keeps its text out of
// the profile.
bool signingNeedsKey(const QString &signing)
{
    return signing == u"ssh"_s || signing == u"openpgp"_s || signing == u"x509"_s;
}

// Decides both whether the transport part is shown and whether its values are stored, so a hidden
// key path or token isn't saved.
bool canTransport(AccountProvider provider)
{
    return provider == AccountProvider::github || provider == AccountProvider::gitlab;
}

AccountFormResult assembleAccount(const AccountForm &form, const AccountDialogData &data,
                                  const std::optional<AccountProfile> &edited, const std::function<QString()> &newId)
{
    // Asks for one @ with at least one character on each side, none of them a space, an angle
    // bracket or another @. So a@b passes, as no dot is needed, while a@b@c and <a@b> don't.
    static const QRegularExpression email =
        anchoredPattern(u"[^\\s<>@]+@[^\\s<>@]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    // Git writes an identity on one line with the email between angle brackets, so a bracket or
    // line break in the name would spoil that line.
    static const QRegularExpression unsafeName(u"[<>\\r\\n]"_s);
    const bool git = data.provider == AccountProvider::git;
    bool complete = !form.label.trimmed().isEmpty();
    if (complete && git) {
        // The name is searched as typed, so a line break at its end is refused although trimming
        // would remove it; the email is trimmed first, so spaces around it do no harm.
        complete = !form.name.trimmed().isEmpty() && !unsafeName.match(form.name).hasMatch()
                   && matchesWhole(email, form.email.trimmed());
    }
    if (!complete)
        return {std::nullopt, u"Enter a label and a valid author name and email."_s};
    // The signing kind may be left over from an earlier choice of type, so it counts for a Git
    // profile only: GitHub with "ssh" still in the data needs no key.
    const bool keyed = git && signingNeedsKey(data.signing);
    if (keyed && form.signingKey.trimmed().isEmpty())
        return {std::nullopt, u"Enter the signing key, or keep repository Git settings."_s};

    AccountProfile profile;
    // An edited profile keeps its id, so whatever refers to it by id still finds it.
    profile.id = edited ? edited->id : newId();
    profile.label = form.label.trimmed();
    profile.provider = data.provider;
    // Texts typed under another profile type are kept too.
    profile.login = form.login.trimmed();
    profile.host = form.host.trimmed();
    profile.authorName = form.name.trimmed();
    profile.authorEmail = form.email.trimmed();
    const bool transport = canTransport(data.provider);
    // Unlike the login, host and author texts above, transport and signing values are stored only
    // when they apply. A Codex profile whose form still holds an SSH key path gets an empty path
    // and no token; a Git profile with signing "none" gets no key.
    profile.sshKeyPath = transport ? form.sshKey.trimmed() : QString();
    profile.httpsToken = transport && data.httpsToken;
    profile.signing = git ? data.signing : QString();
    profile.signingKey = keyed ? form.signingKey.trimmed() : QString();
    // A verification holds only for the same account on the same host.
    if (edited && edited->provider == profile.provider && edited->host == profile.host
        && edited->login == profile.login)
        profile.verifiedUserId = edited->verifiedUserId;
    return {profile, std::nullopt};
}

namespace {

constexpr int dialogWidth = 480;
constexpr int dialogMargin = 24;

struct SigningKind {
    QString value;
    QString label;
};

const std::vector<SigningKind> &signingKinds()
{
    static const std::vector<SigningKind> kinds{{u""_s, u"Repository Git settings"_s},
                                                {u"ssh"_s, u"SSH key"_s},
                                                {u"openpgp"_s, u"OpenPGP key"_s},
                                                {u"x509"_s, u"X.509 certificate"_s},
                                                {u"none"_s, u"Don't sign"_s}};
    return kinds;
}

// Asked at each render, also for kinds without a key; the last hint then lands in a field that is
// hidden.
QString signingKeyHint(const QString &signing)
{
    if (signing == u"ssh"_s)
        return u"~/.ssh/id_ed25519.pub"_s;
    if (signing == u"openpgp"_s)
        return u"Key id, for example 3AA5C34371567BD2"_s;
    return u"Certificate id"_s;
}

QString hostHint(AccountProvider provider)
{
    return provider == AccountProvider::gitlab ? u"gitlab.com or gitlab.example.com"_s
                                               : u"github.com or github.example.com"_s;
}

AppIcon providerIcon(AccountProvider provider)
{
    return provider == AccountProvider::git ? AppIcon::person : AppIcon::cloud;
}

// The scrolling content: as tall as what it holds while the screen has room for it.
class FormScroll : public QScrollArea {
public:
    explicit FormScroll(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
    }

    // Replaces QScrollArea's own hint, which is capped by the font size and would make a tall form
    // scroll too early. With 1080 pixels available the room is 840: a form of 500 gets 500, one of
    // 900 gets 840 and scrolls. With 400 available the room would be 160, so the floor of 200
    // applies.
    QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        const QScreen *shown = screen();
        const int room = shown ? shown->availableGeometry().height() - 240 : 600;
        return {dialogWidth, std::min(content.height(), std::max(200, room))};
    }
};

// Creates its widgets once, in the constructor. Each render works on those same widgets, so typed
// text survives a change of type.
class AccountDialogView : public FeatureViewState<AccountDialogData> {
public:
    AccountDialogView(QDialog *dialog, QPointer<GitWorkspace> store, std::optional<AccountProfile> edited)
        : FeatureViewState<AccountDialogData>(dialog), _dialog(dialog), _store(std::move(store)),
          _edited(std::move(edited))
    {
        const AppThemeRef theme = appThemeOf(dialog);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 20, 0, 16);
        outer->setSpacing(14);
        auto *heading = new QLabel(_edited ? u"Edit shared account profile"_s : u"Account profile"_s, this);
        heading->setObjectName(u"account-title"_s);
        heading->setFont(theme->text.titleLarge);
        heading->setContentsMargins(dialogMargin, 0, dialogMargin, 0);
        outer->addWidget(heading);

        // Inside the dialog from the start: its controls take their inks from the dialog's theme.
        auto *content = new QWidget(this);
        content->setAutoFillBackground(false);
        auto *form = new QVBoxLayout(content);
        form->setContentsMargins(dialogMargin, 0, dialogMargin, 4);
        form->setSpacing(14);
        if (_edited) {
            auto *shared = note(u"Changes apply everywhere this shared profile is linked."_s, content);
            shared->setObjectName(u"account-shared-note"_s);
            form->addWidget(shared);
        }

        _provider = new AppSelect<AccountProvider>(content);
        _provider->setObjectName(u"account-provider"_s);
        std::vector<AppSelectOption<AccountProvider>> providers;
        for (AccountProvider provider : {AccountProvider::git, AccountProvider::github, AccountProvider::gitlab,
                                         AccountProvider::codex, AccountProvider::claude}) {
            providers.push_back({provider,
                                 displayNameOf(provider),
                                 providerIcon(provider),
                                 {},
                                 {},
                                 true,
                                 u"account-provider-"_s + toName(provider)});
        }
        _provider->setOptions(std::move(providers));
        // For an existing profile the selector gets no handler, so the bloc keeps the stored type.
        if (!_edited)
            _provider->connectChangeRequested(
                this, [this](const AccountProvider &provider) { bloc().setProvider(provider); });
        form->addWidget(new LabeledField(u"Profile type"_s, _provider, false, content));

        _label = field(u"account-label"_s, u"Work · Jane"_s, _edited ? _edited->label : QString(), content);
        form->addWidget(new LabeledField(u"Profile label"_s, _label, false, content));

        // A Git identity.
        _gitPart = new QWidget(content);
        auto *git = column(_gitPart);
        _name = field(u"account-author-name"_s, {}, _edited ? _edited->authorName : QString(), _gitPart);
        git->addWidget(new LabeledField(u"Commit author name"_s, _name, false, _gitPart));
        _email = field(u"account-author-email"_s, {}, _edited ? _edited->authorEmail : QString(), _gitPart);
        git->addWidget(new LabeledField(u"Commit author email"_s, _email, false, _gitPart));
        _signing = new AppSelect<QString>(_gitPart);
        _signing->setObjectName(u"account-signing"_s);
        std::vector<AppSelectOption<QString>> kinds;
        for (const SigningKind &kind : signingKinds())
            kinds.push_back({kind.value, kind.label, std::nullopt, {}, {}, true, u"account-signing-"_s + kind.value});
        _signing->setOptions(std::move(kinds));
        _signing->connectChangeRequested(this, [this](const QString &signing) { bloc().setSigning(signing); });
        git->addWidget(new LabeledField(u"Commit signing"_s, _signing, false, _gitPart));
        _signingKey = field(u"account-signing-key"_s, {}, _edited ? _edited->signingKey : QString(), _gitPart);
        _signingKeyField = new LabeledField(u"Signing key"_s, _signingKey, false, _gitPart);
        git->addWidget(_signingKeyField);
        git->addWidget(note(u"Used only for commits made in quorl. Repository and global Git settings are kept; "
                            u"signing programs and allowed signers still come from them."_s,
                            _gitPart));
        form->addWidget(_gitPart);

        // An account reference.
        _providerPart = new QWidget(content);
        auto *reference = column(_providerPart);
        _login = field(u"account-login"_s, {}, _edited ? _edited->login : QString(), _providerPart);
        reference->addWidget(new LabeledField(u"Username or email (optional)"_s, _login, false, _providerPart));
        // Nested in the account part: Codex and Claude show the login and the closing note without
        // this block, while a Git identity hides the outer part with everything in it.
        _transportPart = new QWidget(_providerPart);
        auto *transport = column(_transportPart);
        _host = field(u"account-host"_s, {}, _edited ? _edited->host : QString(), _transportPart);
        transport->addWidget(new LabeledField(u"Host (optional)"_s, _host, false, _transportPart));
        _sshKey = field(u"account-ssh-key"_s, u"~/.ssh/id_ed25519_work"_s, _edited ? _edited->sshKeyPath : QString(),
                        _transportPart);
        transport->addWidget(new LabeledField(u"SSH key file for Git (optional)"_s, _sshKey, false, _transportPart));
        _token = new AppCheckbox(
            false, u"Use the saved token for HTTPS Git"_s,
            u"Needs a verified connection in Pipelines. The token is answered only for this profile's host and is "
            u"never stored by Git."_s,
            nullptr, _transportPart);
        connect(_token, &AppCheckbox::changeRequested, this, [this](bool on) { bloc().setHttpsToken(on); });
        _token->setObjectName(u"account-https-token"_s);
        transport->addWidget(_token);
        transport->addWidget(note(u"An SSH key or token here makes this profile selectable as Git transport for a "
                                  u"workspace or project: fetch, pull, push and clone then use it. Commit author, CI "
                                  u"API access and provider-app logins stay separate."_s,
                                  _transportPart));
        reference->addWidget(_transportPart);
        reference->addWidget(note(u"This records an account reference. It does not sign in or change credentials. "
                                  u"Do not enter passwords or tokens."_s,
                                  _providerPart));
        form->addWidget(_providerPart);

        _error = new QLabel(content);
        _error->setObjectName(u"account-error"_s);
        _error->setWordWrap(true);
        form->addWidget(_error);
        form->addStretch(1);

        _scroll = new FormScroll(this);
        _scroll->setWidget(content);
        outer->addWidget(_scroll, 1);

        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(dialogMargin, 0, dialogMargin, 0);
        buttons->setSpacing(8);
        buttons->addStretch(1);
        QPushButton *cancel = dialogButton(u"Cancel"_s, u"account-cancel"_s, false, this);
        cancel->setFlat(true);
        QPushButton *save = dialogButton(u"Save profile"_s, u"account-save"_s, true, this);
        buttons->addWidget(cancel);
        buttons->addWidget(save);
        outer->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, _dialog, &QDialog::reject);
        connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    }

    const std::optional<AccountProfile> &result() const { return _result; }

protected:
    // Seeds the choices from the edited profile, whose texts the constructor has already put into
    // the edits. A new profile starts from the defaults of AccountDialogData: a Git identity
    // without a token.
    std::unique_ptr<Bloc> createFeatureBloc() override
    {
        AccountDialogData initial;
        if (_edited) {
            initial.provider = _edited->provider;
            initial.httpsToken = _edited->httpsToken;
            initial.signing = _edited->signing;
        }
        return std::make_unique<AccountDialogBloc>(std::move(initial));
    }

    // The label colors are set explicitly from the theme, so they need a new render to follow a
    // palette or style change.
    void changeEvent(QEvent *event) override
    {
        FeatureViewState<AccountDialogData>::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            requestRender();
    }

    void buildFeature(const State &state) override
    {
        const AccountDialogData &data = *state.data();
        const AppThemeRef theme = appThemeOf(this);
        for (QLabel *label : std::as_const(_notes))
            setTextInk(label, theme->look.secondaryText);
        _provider->setValue(data.provider);
        _signing->setValue(data.signing);
        const bool git = data.provider == AccountProvider::git;
        const bool keyed = signingNeedsKey(data.signing);
        const bool transport = canTransport(data.provider);
        // Packs what changes the form's height into one number: the type in the low four bits, the
        // key field in bit 4, the error in bit 5. A type of value 1 with a key field gives 1 | 16
        // = 17, and an error makes that 49. Type values have to stay below 16, or they would run
        // into the flags.
        const int shape = int(data.provider) | int(keyed) << 4 | int(data.error.has_value()) << 5;
        _gitPart->setVisible(git);
        _signingKeyField->setVisible(keyed);
        _signingKey->setPlaceholderText(signingKeyHint(data.signing));
        _providerPart->setVisible(!git);
        _transportPart->setVisible(transport);
        _host->setPlaceholderText(hostHint(data.provider));
        _token->setValue(data.httpsToken);
        _error->setVisible(data.error.has_value());
        _error->setText(data.error.value_or(QString()));
        setTextInk(_error, theme->color(SchemeRole::error));
        // Resizes on a change of shape only, so ticking the token leaves the height alone. The
        // content goes first because FormScroll reads its hint from it; updateGeometry then makes
        // the layout drop the cached hint before the dialog adjusts. _shape starts at -1, so the
        // first render passes here too.
        if (shape != _shape) {
            _shape = shape;
            _scroll->widget()->adjustSize();
            _scroll->updateGeometry();
            if (_dialog->isVisible())
                _dialog->adjustSize();
        }
    }

private:
    AccountDialogBloc &bloc() { return static_cast<AccountDialogBloc &>(feature()); }

    static QVBoxLayout *column(QWidget *part)
    {
        auto *layout = new QVBoxLayout(part);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        return layout;
    }

    static QLineEdit *field(const QString &key, const QString &hint, const QString &text, QWidget *parent)
    {
        auto *edit = new QLineEdit(text, parent);
        edit->setObjectName(key);
        edit->setPlaceholderText(hint);
        return edit;
    }

    // Not static like column and field: it needs the dialog's font and records the label in
    // _notes, whose colors buildFeature sets again at each render.
    QLabel *note(const QString &text, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setFont(appThemeOf(_dialog)->text.bodySmall);
        _notes.append(label);
        return label;
    }

    void save()
    {
        // Filled by position, so the order has to be that of AccountForm's members. All are texts,
        // and a swapped pair would still compile.
        const AccountForm form{_label->text(), _login->text(),  _host->text(),      _name->text(),
                               _email->text(), _sshKey->text(), _signingKey->text()};
        QPointer<GitWorkspace> store = _store;
        const AccountFormResult made = assembleAccount(form, *feature().data(), _edited, [store] {
            // If the workspace is gone by now, the id is made from the clock, as in
            // account-1700000000000.
            return store ? store->newAccountId() : u"account-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        });
        if (!made.profile) {
            bloc().setError(made.error);
            return;
        }
        // Stored before accept, since accept emits finished and showAccountDialog reads the result
        // once that signal wakes it.
        _result = made.profile;
        _dialog->accept();
    }

    QDialog *_dialog;
    QPointer<GitWorkspace> _store;
    std::optional<AccountProfile> _edited;
    // Stays none until a save passes the checks, so Cancel ends in none.
    std::optional<AccountProfile> _result;
    AppSelect<AccountProvider> *_provider = nullptr;
    QLineEdit *_label = nullptr;
    QWidget *_gitPart = nullptr;
    QLineEdit *_name = nullptr;
    QLineEdit *_email = nullptr;
    AppSelect<QString> *_signing = nullptr;
    QLineEdit *_signingKey = nullptr;
    QWidget *_signingKeyField = nullptr;
    QWidget *_providerPart = nullptr;
    QLineEdit *_login = nullptr;
    QWidget *_transportPart = nullptr;
    QLineEdit *_host = nullptr;
    QLineEdit *_sshKey = nullptr;
    AppCheckbox *_token = nullptr;
    QLabel *_error = nullptr;
    QScrollArea *_scroll = nullptr;
    QList<QLabel *> _notes;
    int _shape = -1;
};

}  // namespace

// Guarded pointers hold dialog and view across the wait, because the parent may be destroyed in
// the meantime and take both with it.
QCoro::Task<std::optional<AccountProfile>> showAccountDialog(QWidget *parent, QPointer<GitWorkspace> store,
                                                             std::optional<AccountProfile> profile)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(u"account-dialog"_s);
    dialog->setWindowTitle(profile ? u"Edit shared account profile"_s : u"Account profile"_s);
    dialog->setWindowModality(Qt::WindowModal);
    // A dialog is a window of its own and wouldn't otherwise inherit the font and palette set on
    // its parent.
    dialog->setAttribute(Qt::WA_WindowPropagation);
    dialog->setFixedWidth(dialogWidth);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // profile is moved away here, so the title above has to read it first.
    QPointer<AccountDialogView> view = new AccountDialogView(dialog, std::move(store), std::move(profile));
    layout->addWidget(new EscapeCloses(view, dialog));
    // Rendered before opening, so the parts that don't apply are already hidden when the dialog
    // gets its first size.
    view->render();
    dialog->open();
    // finished can't be missed between open and this line: open returns at once and the event loop
    // doesn't run in between. Another co_await placed there would break that.
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<AccountProfile> result;
    if (dialog && view)
        result = view->result();
    // The result has been copied by now. Deleting is left to the event loop, since this code may
    // be running inside the dialog's own finished signal.
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

}  // namespace quorl
