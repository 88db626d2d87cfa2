// The account dialog: its checks and the profile it assembles, and the form through its widgets.

#include "features/navigation/presentation/account_dialog.h"

#include "shared/kit/small_controls.h"

#include "manager_page_host.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Tests the account form on two levels: the rules that turn its texts into a profile, and the
// dialog that collects them. The first tests fill an AccountForm and an AccountDialogData and pass
// them through assembled, with no window. The AccountDialog tests open the real dialog over a
// themed window, find its widgets by object name and act on them. The dialog runs as a coroutine,
// so these tests wait for a visible change or for result before they check what follows from an
// action.
const QString incomplete = u"Enter a label and a valid author name and email."_s;

// The id source is a callable, fixed here so that the id of a new profile can be compared. An
// edited profile keeps its own id instead.
AccountFormResult assembled(const AccountForm &form, AccountDialogData data = {},
                            const std::optional<AccountProfile> &edited = std::nullopt)
{
    return assembleAccount(form, data, edited, [] { return u"account-new"_s; });
}

// Valid as it stands, so a case can spoil one field and know what caused the refusal.
AccountForm gitForm(const QString &name = u"Jane Doe"_s, const QString &email = u"jane@example.com"_s)
{
    AccountForm form;
    form.label = u"Work · Jane"_s;
    form.name = name;
    form.email = email;
    return form;
}

TEST(AccountForm, RefusesWhatCannotBeAnAuthor)
{
    const struct {
        const char *what;
        AccountForm form;
        bool accepted;
    } cases[] = {
        {"plain", gitForm(), true},
        {"no dot after the at sign", gitForm(u"Jane"_s, u"jane@localhost"_s), true},
        {"spaces around", gitForm(u"  Jane  "_s, u" jane@example.com "_s), true},
        {"space inside", gitForm(u"Jane"_s, u"jane doe@example.com"_s), false},
        {"second at sign", gitForm(u"Jane"_s, u"jane@doe@example.com"_s), false},
        {"angle bracket", gitForm(u"Jane"_s, u"<jane@example.com>"_s), false},
        {"nothing before", gitForm(u"Jane"_s, u"@example.com"_s), false},
        {"nothing after", gitForm(u"Jane"_s, u"jane@"_s), false},
        {"name with <", gitForm(u"Jane <x"_s), false},
        {"name with >", gitForm(u"Jane>"_s), false},
        {"name with a line feed", gitForm(u"Jane\nDoe"_s), false},
        {"blank name", gitForm(u"   "_s), false},
    };
    for (const auto &c : cases) {
        const AccountFormResult made = assembled(c.form);
        EXPECT_EQ(made.profile.has_value(), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(made.error, incomplete) << c.what;
        }
    }
    // Acceptance alone does not show that the trimmed texts are what gets stored.
    const AccountFormResult trimmed = assembled(gitForm(u"  Jane  "_s, u" jane@example.com "_s));
    EXPECT_EQ(trimmed.profile->authorName, u"Jane"_s);
    EXPECT_EQ(trimmed.profile->authorEmail, u"jane@example.com"_s);
    EXPECT_EQ(trimmed.profile->id, u"account-new"_s);
}

TEST(AccountForm, ABlankLabelIsRefusedForEveryProvider)
{
    // The author fields stay valid, which leaves the blank label as the fault. The message is the
    // same for providers whose form does not show an author.
    for (AccountProvider provider : {AccountProvider::git, AccountProvider::github, AccountProvider::gitlab,
                                     AccountProvider::codex, AccountProvider::claude}) {
        AccountForm form = gitForm();
        form.label = u"   "_s;
        AccountDialogData data;
        data.provider = provider;
        EXPECT_EQ(assembled(form, data).error, incomplete) << toName(provider).toStdString();
    }
}

TEST(AccountForm, SigningNeedsAKeyOnlyForTheKindsThatUseOne)
{
    // A key of blanks counts as missing for ssh. The kinds "none" and "" need no key and also drop
    // a text left in the field, so a stale key never reaches the profile.
    const struct {
        QString signing;
        QString key;
        std::optional<QString> error;
        QString savedKey;
    } cases[] = {
        {u"ssh"_s, u"  "_s, u"Enter the signing key, or keep repository Git settings."_s, {}},
        {u"openpgp"_s, u" 3AA5C34371567BD2 "_s, std::nullopt, u"3AA5C34371567BD2"_s},
        {u"x509"_s, u"cert"_s, std::nullopt, u"cert"_s},
        {u"none"_s, u"left over"_s, std::nullopt, QString()},
        {u""_s, u"left over"_s, std::nullopt, QString()},
    };
    for (const auto &c : cases) {
        AccountForm form = gitForm();
        form.signingKey = c.key;
        AccountDialogData data;
        data.signing = c.signing;
        const AccountFormResult made = assembled(form, data);
        EXPECT_EQ(made.error, c.error) << c.signing.toStdString();
        // A refused form has no profile to look into.
        if (made.profile) {
            EXPECT_EQ(made.profile->signing, c.signing);
            EXPECT_EQ(made.profile->signingKey, c.savedKey) << c.signing.toStdString();
        }
    }
}

TEST(AccountForm, KeepsTheVerificationOnlyForTheSameAccount)
{
    // A verified user id proves one login on one host, so it may survive a new label but not a
    // change of either.
    AccountProfile edited;
    edited.id = u"account-1"_s;
    edited.label = u"Hub"_s;
    edited.provider = AccountProvider::github;
    edited.login = u"jane"_s;
    edited.host = u"github.com"_s;
    edited.verifiedUserId = u"42"_s;
    AccountDialogData data;
    data.provider = AccountProvider::github;
    const struct {
        const char *what;
        QString login;
        QString host;
        std::optional<QString> verified;
    } cases[] = {
        {"label only", u"jane"_s, u"github.com"_s, u"42"_s},
        {"other login", u"sam"_s, u"github.com"_s, std::nullopt},
        {"other host", u"jane"_s, u"git.example.com"_s, std::nullopt},
    };
    for (const auto &c : cases) {
        // The author fields stay empty here, which a github account accepts.
        AccountForm form;
        form.label = u"Hub renamed"_s;
        form.login = c.login;
        // The added space must be trimmed before the host is compared with the saved one;
        // otherwise the "label only" case would lose its "42".
        form.host = u" "_s + c.host;
        const AccountFormResult made = assembled(form, data, edited);
        ASSERT_TRUE(made.profile) << c.what;
        EXPECT_EQ(made.profile->id, u"account-1"_s);
        EXPECT_EQ(made.profile->verifiedUserId, c.verified) << c.what;
    }
}

TEST(AccountForm, TextsOfAnotherTypeAreKeptAndTransportOnlyForProviders)
{
    // The form carries texts for several account types at once, as after switching the provider.
    // The github profile keeps the author but not the signing, and the missing signing key is no
    // error there.
    AccountForm form = gitForm();
    form.sshKey = u" ~/.ssh/work "_s;
    AccountDialogData data;
    data.provider = AccountProvider::github;
    data.signing = u"ssh"_s;
    data.httpsToken = true;
    const AccountProfile hub = *assembled(form, data).profile;
    EXPECT_EQ(hub.authorName, u"Jane Doe"_s);
    EXPECT_EQ(hub.signing, QString());
    EXPECT_EQ(hub.sshKeyPath, u"~/.ssh/work"_s);
    EXPECT_TRUE(hub.httpsToken);
    // Only the provider changes, so the lost key path and token come from codex having no
    // transport settings.
    data.provider = AccountProvider::codex;
    const AccountProfile codex = *assembled(form, data).profile;
    EXPECT_EQ(codex.sshKeyPath, QString());
    EXPECT_FALSE(codex.httpsToken);
}

// The dialog over a window; completes into result.
struct DialogFixture : ::testing::Test {
    QWidget window;
    // The outer optional is set once the dialog has finished, the inner one holds the profile.
    // After a cancel, result has a value and that value is empty.
    std::optional<std::optional<AccountProfile>> result;
    QDialog *dialog = nullptr;

    DialogFixture()
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(800, 900);
        window.show();
    }

    void open(std::optional<AccountProfile> profile = std::nullopt)
    {
        // The fixture and the profile are passed as parameters because a coroutine copies those
        // into its frame. Captures would live in the lambda object, which is gone when open
        // returns while the dialog is still waiting.
        auto opening = [](DialogFixture *f, std::optional<AccountProfile> edited) -> QCoro::Task<> {
            QCoro::Task<std::optional<AccountProfile>> asking = showAccountDialog(&f->window, nullptr, edited);
            std::optional<AccountProfile> answer = co_await asking;
            f->result = answer;
        };
        // Lets the coroutine run on by itself, so that open can return and the test can work the
        // dialog.
        detach(opening(this, std::move(profile)));
        // The lookup is repeated on each poll until the dialog exists and is visible. A failed
        // assertion leaves only this helper, not the calling test.
        ASSERT_TRUE(waitUntil([&] {
            dialog = window.findChild<QDialog *>(u"account-dialog"_s);
            return dialog && dialog->isVisible();
        }));
    }
    template<typename W = QWidget>
    W *field(const QString &name) const
    {
        return dialog->findChild<W *>(name);
    }
    // Asks whether the field would show within the dialog, whatever the state of the window. A
    // name that finds no widget also counts as not shown.
    bool shown(const QString &name) const { return field(name) && field(name)->isVisibleTo(dialog); }
    void type(const QString &name, const QString &text)
    {
        auto *edit = field<QLineEdit>(name);
        ASSERT_TRUE(edit) << name.toStdString();
        edit->setText(text);
    }
    // The value of from is passed on as a row index, so it must name the provider chosen now, and
    // the picker's rows must follow the order of the enum.
    void chooseProvider(AccountProvider from, AccountProvider to)
    {
        auto *select = field<AppSelectBase>(u"account-provider"_s);
        ManagerPageHost::chooseRow(select, u"account-provider-"_s + toName(to), qsizetype(from));
    }
    // Here the index of from is looked up among the row keys. An empty from stands for the row
    // whose key ends right after "account-signing-".
    void chooseSigning(const QString &from, const QString &to)
    {
        auto *select = field<AppSelectBase>(u"account-signing"_s);
        const QStringList keys = select->rowKeys();
        ManagerPageHost::chooseRow(select, u"account-signing-"_s + to, keys.indexOf(u"account-signing-"_s + from));
    }
    void save() { field<QPushButton>(u"account-save"_s)->click(); }
};

using AccountDialog = DialogFixture;

TEST_F(AccountDialog, ANewGitIdentityWithAKeyedSigning)
{
    open();
    EXPECT_EQ(field<QLabel>(u"account-title"_s)->text(), u"Account profile"_s);
    EXPECT_FALSE(shown(u"account-shared-note"_s));
    EXPECT_TRUE(field(u"account-provider"_s)->isEnabled());
    EXPECT_EQ(dialog->width(), 480);
    EXPECT_FALSE(shown(u"account-signing-key"_s));
    EXPECT_FALSE(shown(u"account-ssh-key"_s));
    EXPECT_EQ(field<QLineEdit>(u"account-label"_s)->placeholderText(), u"Work · Jane"_s);

    type(u"account-label"_s, u"Work"_s);
    // The angle brackets make the first save fail, which must show the error and leave the dialog
    // open.
    type(u"account-author-name"_s, u"Jane <Doe>"_s);
    type(u"account-author-email"_s, u"jane@example.com"_s);
    save();
    ASSERT_TRUE(waitUntil([&] { return shown(u"account-error"_s); }));
    EXPECT_EQ(field<QLabel>(u"account-error"_s)->text(), incomplete);
    EXPECT_TRUE(dialog->isVisible());

    type(u"account-author-name"_s, u"Jane Doe"_s);
    chooseSigning(u""_s, u"openpgp"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"account-signing-key"_s); }));
    EXPECT_TRUE(field<QLineEdit>(u"account-signing-key"_s)->placeholderText().startsWith(u"Key id, for example "_s));
    save();
    // The error label may still be visible from the first refusal, so the wait is for its new
    // text.
    ASSERT_TRUE(waitUntil([&] {
        return field<QLabel>(u"account-error"_s)->text()
               == u"Enter the signing key, or keep repository Git settings."_s;
    }));
    type(u"account-signing-key"_s, u"3AA5C34371567BD2"_s);
    // Changing the kind swaps the placeholder but must not clear the key already typed.
    chooseSigning(u"openpgp"_s, u"ssh"_s);
    ASSERT_TRUE(waitUntil(
        [&] { return field<QLineEdit>(u"account-signing-key"_s)->placeholderText() == u"~/.ssh/id_ed25519.pub"_s; }));
    EXPECT_EQ(field<QLineEdit>(u"account-signing-key"_s)->text(), u"3AA5C34371567BD2"_s) << "typing is kept";
    save();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    const AccountProfile &made = **result;
    // The dialog makes its own id, so only the prefix can be known.
    EXPECT_TRUE(made.id.startsWith(u"account-"_s));
    EXPECT_EQ(made.provider, AccountProvider::git);
    EXPECT_EQ(made.authorName, u"Jane Doe"_s);
    EXPECT_EQ(made.signing, u"ssh"_s);
    EXPECT_EQ(made.signingKey, u"3AA5C34371567BD2"_s);
}

TEST_F(AccountDialog, SwitchingToAProviderShowsItsTransportAndKeepsTheAuthorTyped)
{
    open();
    type(u"account-label"_s, u"Hub"_s);
    type(u"account-author-name"_s, u"Jane Doe"_s);
    chooseProvider(AccountProvider::git, AccountProvider::gitlab);
    ASSERT_TRUE(waitUntil([&] { return shown(u"account-ssh-key"_s); }));
    EXPECT_FALSE(shown(u"account-author-name"_s));
    EXPECT_TRUE(field<QLineEdit>(u"account-host"_s)->placeholderText().contains(u"gitlab.com"_s));
    auto *token = field<AppCheckbox>(u"account-https-token"_s);
    ASSERT_TRUE(token);
    // The token is ticked under gitlab and never touched again. It has to survive codex, where the
    // transport fields are hidden, to be saved with the github profile.
    token->box()->click();
    ASSERT_TRUE(waitUntil([&] { return token->value(); }));
    chooseProvider(AccountProvider::gitlab, AccountProvider::codex);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"account-ssh-key"_s); }));
    EXPECT_TRUE(shown(u"account-login"_s));
    chooseProvider(AccountProvider::codex, AccountProvider::github);
    ASSERT_TRUE(waitUntil([&] { return shown(u"account-ssh-key"_s); }));
    type(u"account-ssh-key"_s, u"~/.ssh/id_work"_s);
    save();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->provider, AccountProvider::github);
    // The name was typed under git and its field is hidden for gitlab, yet it is still saved.
    EXPECT_EQ((*result)->authorName, u"Jane Doe"_s);
    EXPECT_EQ((*result)->signing, QString());
    EXPECT_EQ((*result)->sshKeyPath, u"~/.ssh/id_work"_s);
    EXPECT_TRUE((*result)->httpsToken);
}

TEST_F(AccountDialog, EditingKeepsTheProviderAndCancelGivesNothing)
{
    AccountProfile edited;
    edited.id = u"account-7"_s;
    edited.label = u"Lab"_s;
    edited.provider = AccountProvider::gitlab;
    edited.httpsToken = true;
    open(edited);
    EXPECT_EQ(field<QLabel>(u"account-title"_s)->text(), u"Edit shared account profile"_s);
    EXPECT_TRUE(shown(u"account-shared-note"_s));
    EXPECT_FALSE(field(u"account-provider"_s)->isEnabled());
    EXPECT_EQ(field<AppSelectBase>(u"account-provider"_s)->displayText(), u"GitLab"_s);
    EXPECT_EQ(field<QLineEdit>(u"account-label"_s)->text(), u"Lab"_s);
    EXPECT_TRUE(field<AppCheckbox>(u"account-https-token"_s)->value());
    // No focus at all and focus on a widget without an object name both give an empty string here,
    // so only a named widget fails the check.
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), QString())
        << "no field has the focus";
    field<QPushButton>(u"account-cancel"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // The wait above has shown that the dialog finished, so an empty value here means it was
    // cancelled.
    EXPECT_EQ(*result, std::nullopt);
}

}  // namespace
