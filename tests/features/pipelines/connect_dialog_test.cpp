/*
 * Drives the connect dialog from the click to the stored account, with scripted parts around it.
 * The fixture hands the dialog a reader that knows a few tokens, an encrypted vault that can be
 * told to fail, and callbacks that record saved accounts and opened links. A token, typed or
 * obtained through the browser, is verified by a reader, written to the vault and then followed by
 * the account; a failed account save takes the vault write back. Browser sign-in talks to a
 * loopback HTTPS server, which has to exist before the inputs are built. Work is asynchronous, so
 * the tests wait for the dialog to become idle or for its result to complete.
 */
#include "core/ci/ci_credentials.h"
#include "core/ci/ci_failure.h"
#include "core/ci/ci_token_vault.h"
#include "core/storage/json.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "shared/kit/small_controls.h"
#include "support/loopback_https.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/verify_only_reader.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrlQuery>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Verifies tokens it knows, for the remote it is asked about.
class ScriptedReader : public VerifyOnlyReader {
public:
    // The users are copied when the reader is made, but seen and closed point into the fixture,
    // which must outlive every reader.
    ScriptedReader(QHash<QString, CiIdentity> users, QString token, QList<QString> *seen, int *closed)
        : _users(std::move(users)), _token(std::move(token)), _seen(seen), _closed(closed)
    {
    }

    QCoro::Task<CiIdentity> verify(CiRemote remote, std::optional<QString> expectedUserId) override
    {
        // Recorded before the lookup, so refused tokens are listed too and an empty list proves
        // that no verification was started.
        _seen->append(_token);
        // Suspends the check, so the dialog can be seen busy before the answer arrives.
        co_await QCoro::sleepFor(5ms);
        const auto it = _users.constFind(_token);
        if (it == _users.constEnd())
            throw CiFailure(u"Authentication expired or invalid. Reconnect to GitLab."_s, true);
        CiIdentity identity = *it;
        // Applies only when the caller names the user it expects, as in a reconnect; without one
        // any known token passes.
        if (expectedUserId && *expectedUserId != identity.userId)
            throw CiFailure(u"This token belongs to another GitLab user. Use the connected account."_s, true);
        // The project comes from the remote asked about, replacing the one in the prepared
        // identity.
        identity.projectPath = remote.project;
        co_return identity;
    }
    void close() override { ++*_closed; }

private:
    QHash<QString, CiIdentity> _users;
    QString _token;
    QList<QString> *_seen;
    int *_closed;
};

// The encrypted vault, with deletes and writes that can be made to fail.
class FlakyVault : public CiTokenVault {
public:
    explicit FlakyVault(QString folder) : real(std::move(folder)) {}
    // Public, so the tests can prepare and read the stored tokens without meeting the scripted
    // failures or using up the write count.
    DesktopCiTokenVault real;
    // With 1, the next write succeeds and the one after it throws, which lets a save pass and its
    // rollback fail.
    int failWritesAfter = -1;  // writes that still succeed; -1: all
    bool failRemove = false;

    QCoro::Task<std::optional<QString>> read(QString accountId) override { return real.read(std::move(accountId)); }
    QCoro::Task<> write(QString accountId, QString value) override
    {
        // This function is no coroutine, so the exception leaves at the call itself, before there
        // is a task to await.
        if (failWritesAfter == 0)
            throw CiFailure(u"The CI token could not be written."_s);
        if (failWritesAfter > 0)
            --failWritesAfter;
        return real.write(std::move(accountId), std::move(value));
    }
    QCoro::Task<> remove(QString accountId) override
    {
        if (failRemove)
            throw CiFailure(u"The CI token could not be deleted."_s);
        return real.remove(std::move(accountId));
    }
};

CiIdentity identity(const QString &userId, const QString &login, const QString &host = u"https://gitlab.example"_s,
                    CiProvider provider = CiProvider::gitlab)
{
    return CiIdentity{host, userId, login, u"42"_s, u"group/app"_s, provider, ciCapabilitiesOf(provider)};
}

class ConnectDialogTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<FlakyVault> vault = std::make_shared<FlakyVault>(dir.file(u"ci-tokens"_s));
    // Members are built in this order: the folder, the vault inside it, then the credentials that
    // share the vault.
    CiCredentials credentials{vault};
    // The key is the token, and the identity is what a reader returns for it. Alice has user id 7
    // and Bob 8, which is what the reconnect test relies on.
    QHash<QString, CiIdentity> users{{u"glpat-alice"_s, identity(u"7"_s, u"alice"_s)},
                                     {u"glpat-bob"_s, identity(u"8"_s, u"bob"_s)},
                                     {u"gl-access"_s, identity(u"7"_s, u"alice"_s)},
                                     {u"gho_signed-in"_s, identity(u"9"_s, u"octo"_s, u"https://github.com"_s, CiProvider::github)}};
    QList<QString> verified;
    int closedReaders = 0;
    QList<AccountProfile> putAccounts;
    std::optional<QString> putFailure;
    QList<QUrl> opened;
    bool browserWorks = true;
    std::unique_ptr<LoopbackHttps> server;
    // Declared last and so destroyed first, while the credentials, the server and the lists its
    // callbacks use still exist.
    std::unique_ptr<ConnectDialog> dialog;

    CiRemote gitLabRemote() const { return CiRemote{u"https://gitlab.example"_s, u"group/app"_s, CiProvider::gitlab}; }

    ConnectDialogInputs inputs(CiRemote remote, std::optional<AccountProfile> chosen = std::nullopt)
    {
        ConnectDialogInputs in;
        in.connection.remote = std::move(remote);
        in.connection.chosen = std::move(chosen);
        in.connection.credentials = &credentials;
        in.connection.readerFactory = [this](CiProvider, QString, QString token) {
            // The users are read when the dialog asks for a reader, so a test may add identities
            // up to that moment.
            return std::make_unique<ScriptedReader>(users, token, &verified, &closedReaders);
        };
        // A fixed id tells the tests where a new account's token is found in the vault.
        in.connection.newAccountId = [] { return u"account-new"_s; };
        in.connection.putAccount = [this](AccountProfile profile) -> QCoro::Task<> {
            // After this pause the coroutine still reads its captures through the lambda object,
            // so the stored callback has to live until the task ends.
            co_await QCoro::sleepFor(2ms);
            if (putFailure)
                throw CiFailure(*putFailure);
            putAccounts.append(profile);
        };
        in.openBrowser = [this](QUrl url) -> QCoro::Task<bool> {
            // Noted before the answer is given, so a refused link is recorded as well.
            opened.append(url);
            co_return browserWorks;
        };
        // Without a server the flow hooks keep their defaults. A test that signs in through the
        // browser therefore creates the server before it calls inputs().
        if (server) {
            OAuthPostOptions options;
            options.extraCaCertificates = server->caCertificates();
            options.environment = QProcessEnvironment();
            in.flowHooks.post = [options](QUrl url, OAuthForm form) {
                return defaultOAuthPost(std::move(url), std::move(form), options);
            };
            // Ignores the interval asked for: the server answers say 5 seconds, but each poll
            // follows after 150 ms.
            in.flowHooks.wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_await QCoro::sleepFor(150ms); };
        }
        return in;
    }

    void open(ConnectDialogInputs in)
    {
        // The new dialog is built before the assignment destroys the previous one. A test can open
        // several in turn, and they share the vault, the credentials and the recorded lists.
        dialog = std::make_unique<ConnectDialog>(std::move(in));
        dialog->show();
    }

    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        // A missing child is reported but does not stop the test here, so the caller gets a null
        // pointer.
        T *found = dialog->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    QString error() const
    {
        QLabel *label = child<QLabel>(u"ci-connect-error"_s);
        // Text in a hidden label counts as no error, so an empty result means that the user sees
        // none.
        return label && label->isVisibleTo(dialog.get()) ? label->text() : QString();
    }
    void chooseTokenMode() { child<QAbstractButton>(u"ci-connect-mode-token"_s)->click(); }
    void connectWith(const QString &token)
    {
        child<QLineEdit>(u"ci-connect-token"_s)->setText(token);
        child<QPushButton>(u"ci-connect-primary"_s)->click();
    }
    // The dialog turns busy within the click, so waiting for idle after connectWith() waits for
    // that attempt to end and does not return at once.
    bool idle() const { return !dialog->data().busy; }
    std::optional<AccountProfile> result() const
    {
        const Future<std::optional<AccountProfile>> future = dialog->result();
        // Empty stands both for a result still pending and for one without an account; tests that
        // need the difference ask isCompleted() on the future.
        if (!future.isCompleted())
            return std::nullopt;
        // The future is passed as a parameter and not captured, so the coroutine frame owns its
        // copy after the lambda is gone.
        auto wait = [](Future<std::optional<AccountProfile>> f) -> QCoro::Task<std::optional<AccountProfile>> {
            const std::optional<AccountProfile> value = co_await f;
            co_return value;
        };
        return runTask(wait(future), 1s);
    }
    std::optional<QString> stored(const QString &account) { return runTask(vault->real.read(account), 10s); }
};

}  // namespace

TEST_F(ConnectDialogTest, ConnectsWithAVerifiedToken)
{
    open(inputs(gitLabRemote()));
    EXPECT_EQ(child<QLabel>(u"ci-connect-title"_s)->text(), u"Connect GitLab"_s);
    EXPECT_EQ(child<QPushButton>(u"ci-connect-primary"_s)->text(), u"Sign in with browser"_s);
    chooseTokenMode();
    EXPECT_EQ(child<QPushButton>(u"ci-connect-primary"_s)->text(), u"Verify and connect"_s);
    EXPECT_EQ(child<QLineEdit>(u"ci-connect-token"_s)->echoMode(), QLineEdit::Password);

    // The spaces and the line break around the token are trimmed: the reader and the vault below
    // both get the bare token.
    connectWith(u"  glpat-alice \n"_s);
    EXPECT_TRUE(dialog->data().busy);
    EXPECT_FALSE(child<QPushButton>(u"ci-connect-cancel"_s)->isEnabled());
    dialog->reject();  // refused while busy
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(waitUntil([&] { return dialog->result().isCompleted(); }));

    const std::optional<AccountProfile> profile = result();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id, u"account-new"_s);
    EXPECT_EQ(profile->label, u"GitLab @alice"_s);
    EXPECT_EQ(profile->provider, AccountProvider::gitlab);
    EXPECT_EQ(profile->host, u"gitlab.example"_s);
    EXPECT_EQ(profile->login, u"alice"_s);
    EXPECT_EQ(profile->verifiedUserId, u"7"_s);
    EXPECT_FALSE(profile->httpsToken);
    EXPECT_EQ(putAccounts.size(), 1);
    EXPECT_EQ(verified, QList<QString>{u"glpat-alice"_s});
    EXPECT_EQ(closedReaders, 1);
    EXPECT_EQ(stored(u"account-new"_s), u"glpat-alice"_s);
    // One successful save moves the revision from 0 to 1.
    EXPECT_EQ(credentials.revision(u"account-new"_s), 1);
    EXPECT_TRUE(child<QLineEdit>(u"ci-connect-token"_s)->text().isEmpty()) << "the field lets go of the token";
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ConnectDialogTest, RefusesMalformedTokensBeforeAnyRequest)
{
    open(inputs(gitLabRemote()));
    chooseTokenMode();
    const QString longest(8192, u'a');
    // The length is measured before trimming: a space plus the longest token has 8193 characters
    // and is refused, although 8192 would remain. White space inside a token is refused at any
    // length.
    const QList<QString> refused{QString(), u"   "_s, u"glpat alice"_s, u"glpat\talice"_s, u" "_s + longest,
                                 u"x"_s + QString(8191, u' ') + u"y"_s};
    for (const QString &token : refused) {
        connectWith(token);
        EXPECT_EQ(error(), u"Enter a valid personal access token."_s) << token.size();
        EXPECT_TRUE(idle());
    }
    // None of the refused tokens reached a reader, so the check happens in the dialog itself.
    EXPECT_TRUE(verified.isEmpty());
    // The longest token is verified (and, unknown here, refused by the provider).
    connectWith(longest);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(verified, QList<QString>{longest});
    EXPECT_EQ(error(), u"Authentication expired or invalid. Reconnect to GitLab."_s);
    EXPECT_EQ(stored(u"account-new"_s), std::nullopt);
    EXPECT_FALSE(dialog->result().isCompleted());
}

TEST_F(ConnectDialogTest, ChoosesTheAccountByProviderAndHost)
{
    AccountProfile chosen;
    chosen.id = u"account-1"_s;
    chosen.label = u"Work"_s;
    chosen.provider = AccountProvider::gitlab;
    chosen.host = u"gitlab.example"_s;
    chosen.login = u"alice"_s;
    chosen.verifiedUserId = u"7"_s;
    // The key path and the https flag are set so that the test can see whether a profile is kept
    // or started afresh.
    chosen.sshKeyPath = u"~/.ssh/work"_s;
    chosen.httpsToken = true;

    // Reconnecting the chosen account with another user's token fails and stores nothing.
    open(inputs(gitLabRemote(), chosen));
    chooseTokenMode();
    // The chosen profile was verified as user 7 and this token belongs to 8. The reader refuses it
    // before anything is written, and the dialog stays open for another try.
    connectWith(u"glpat-bob"_s);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(error(), u"This token belongs to another GitLab user. Use the connected account."_s);
    EXPECT_EQ(stored(u"account-1"_s), std::nullopt);
    EXPECT_TRUE(putAccounts.isEmpty());

    // Its own user reconnects it in place, keeping what the profile had.
    connectWith(u"glpat-alice"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog->result().isCompleted(); }));
    std::optional<AccountProfile> profile = result();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id, u"account-1"_s);
    EXPECT_EQ(profile->sshKeyPath, u"~/.ssh/work"_s);
    EXPECT_TRUE(profile->httpsToken);

    // For another host a new account is made, under the chosen label, with nothing carried over.
    chosen.host = u"gitlab.other"_s;
    open(inputs(gitLabRemote(), chosen));
    chooseTokenMode();
    connectWith(u"glpat-bob"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog->result().isCompleted(); }));
    profile = result();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id, u"account-new"_s);
    EXPECT_EQ(profile->label, u"Work"_s);
    EXPECT_TRUE(profile->sshKeyPath.isEmpty());
    EXPECT_FALSE(profile->httpsToken);
    EXPECT_EQ(verified.last(), u"glpat-bob"_s);

    // A provider that verifies for another host does not connect.
    users.insert(u"glpat-elsewhere"_s, identity(u"7"_s, u"alice"_s, u"https://gitlab.elsewhere"_s));
    open(inputs(gitLabRemote()));
    chooseTokenMode();
    connectWith(u"glpat-elsewhere"_s);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(error(), u"The verified provider does not match this connection."_s);
}

TEST_F(ConnectDialogTest, PutsTheVaultBackWhenTheAccountCannotBeSaved)
{
    struct Case {
        const char *name;
        std::optional<QString> previous;
        bool rollbackFails;
        QString sentence;
    };
    const QString saveFailure = u"Could not save the account settings."_s;
    const QList<Case> cases{
        {"no token before", std::nullopt, false, saveFailure},
        {"a token before", u"glpat-old"_s, false, saveFailure},
        {"no token before, delete fails", std::nullopt, true,
         saveFailure + u" The token saved for it could not be taken back: The CI token could not be deleted."_s},
        {"a token before, write fails", u"glpat-old"_s, true,
         saveFailure + u" The token saved for it could not be taken back: The CI token could not be written."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one vault entry and a failed rollback leaves a token in it, so each case
        // first clears it through the real vault.
        runTask(vault->real.remove(u"account-new"_s), 10s);
        if (c.previous)
            runTask(vault->real.write(u"account-new"_s, *c.previous), 10s);
        // What a rollback needs depends on what was there before: without an earlier token it
        // deletes the new one, with one it writes the old value back. Both failures are armed, and
        // each case meets the one on its path.
        vault->failRemove = c.rollbackFails;
        vault->failWritesAfter = c.rollbackFails ? 1 : -1;
        // Makes the account save fail, which happens after the token is already in the vault.
        putFailure = saveFailure;
        const qint64 before = credentials.revision(u"account-new"_s);

        open(inputs(gitLabRemote()));
        chooseTokenMode();
        connectWith(u"glpat-alice"_s);
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        EXPECT_EQ(error(), c.sentence);
        EXPECT_FALSE(dialog->result().isCompleted());
        if (c.rollbackFails) {
            EXPECT_EQ(stored(u"account-new"_s), u"glpat-alice"_s) << "what is left is said";
            // Only the save changed the vault, so the revision moves by one. In the other branch
            // the save and the rollback each count, which makes two.
            EXPECT_EQ(credentials.revision(u"account-new"_s), before + 1);
        } else {
            EXPECT_EQ(stored(u"account-new"_s), c.previous);
            EXPECT_EQ(credentials.revision(u"account-new"_s), before + 2);
        }
    }
}

TEST_F(ConnectDialogTest, SignsInThroughTheBrowserAgainstTheStandIn)
{
    // A message handler is a plain function pointer, so its lambda cannot capture the list and
    // reaches it through this static pointer.
    static QList<QString> *logged = nullptr;
    QList<QString> messages;
    logged = &messages;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (logged)
            logged->append(text);
    });
    server = std::make_unique<LoopbackHttps>();
    const QString host = server->origin();
    const QByteArray page = host.toUtf8() + "/oauth/device";
    // Queued answers are used up in order: one for the start, then three polls that get pending,
    // slow down and the token.
    server->enqueue(ScriptedAnswer::json(
        200, R"({"device_code":"dc-1","user_code":"0A44L90H","verification_uri":")" + page
                 + R"(","verification_uri_complete":")" + page + R"(?user_code=0A44L90H","expires_in":300,"interval":5})"));
    server->enqueue(ScriptedAnswer::json(400, R"({"error":"authorization_pending","error_description":"The authorization request is still pending."})"));
    server->enqueue(ScriptedAnswer::json(400, R"({"error":"slow_down"})"));
    server->enqueue(ScriptedAnswer::json(
        200, R"({"access_token":"gl-access","token_type":"Bearer","expires_in":7200,"refresh_token":"gl-refresh","scope":"api","created_at":1607635748})"));
    // The identity must carry the server's own origin, port included, or the dialog would refuse
    // it as another provider.
    users.insert(u"gl-access"_s, identity(u"7"_s, u"alice"_s, host));
    browserWorks = false;  // the link is offered while polling goes on

    open(inputs(CiRemote{host, u"group/app"_s, CiProvider::gitlab}));
    // Without an application id nothing starts.
    child<QPushButton>(u"ci-connect-primary"_s)->click();
    EXPECT_EQ(error(), u"Enter the OAuth application ID registered on this server."_s);
    // The spaces are trimmed before the id is sent, as the client_id checked below shows.
    child<QLineEdit>(u"ci-connect-application-id"_s)->setText(u" app-1 "_s);
    // Set before the sign-in starts, because the scope goes out with the first request.
    child<AppSwitch>(u"ci-connect-review-scope"_s)->click();
    child<QPushButton>(u"ci-connect-primary"_s)->click();

    ASSERT_TRUE(waitUntil([&] { return child<QWidget>(u"ci-connect-device"_s)->isVisibleTo(dialog.get()); }));
    EXPECT_EQ(child<QLabel>(u"ci-connect-user-code"_s)->text(), u"0A44L90H"_s);
    EXPECT_FALSE(child<QWidget>(u"ci-connect-mode-token"_s)->isEnabled());
    // The browser's answer arrives asynchronously, so the test waits for both the recorded link
    // and the message.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty() && !error().isEmpty(); }));
    // The link that already contains the user code is opened, not the bare verification address.
    EXPECT_EQ(opened[0].toString(), QString::fromUtf8(page) + u"?user_code=0A44L90H"_s);
    EXPECT_EQ(error(), u"Could not open the browser. Copy the link and open it yourself."_s);
    EXPECT_EQ(child<QLabel>(u"ci-connect-failed-link"_s)->text(), opened[0].toString());

    ASSERT_TRUE(waitUntil([&] { return dialog->result().isCompleted(); }));
    const std::optional<AccountProfile> profile = result();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->label, u"GitLab @alice"_s);
    // One request for the device code and three polls: neither the pending answer nor the slow
    // down ended the flow.
    ASSERT_EQ(server->requests().size(), 4);
    EXPECT_EQ(server->requests()[0].path, QByteArray("/oauth/authorize_device"));
    const QUrlQuery start(QString::fromUtf8(server->requests()[0].body));
    EXPECT_EQ(start.queryItemValue(u"scope"_s), u"api"_s);
    EXPECT_EQ(start.queryItemValue(u"client_id"_s), u"app-1"_s);
    // The vault keeps the renewable record; the reader verified the access token.
    const std::optional<QString> value = stored(profile->id);
    ASSERT_TRUE(value);
    // A browser sign-in stores a JSON record, because renewing needs the refresh token, client and
    // host; a typed token is stored as it is.
    const Json record = parseJson(value->toUtf8());
    EXPECT_EQ(jsonString(record, "access"), u"gl-access"_s);
    EXPECT_EQ(jsonString(record, "refresh"), u"gl-refresh"_s);
    EXPECT_EQ(jsonString(record, "client"), u"app-1"_s);
    EXPECT_EQ(jsonString(record, "host"), host);
    EXPECT_EQ(jsonString(record, "provider"), u"gitlab"_s);
    EXPECT_EQ(verified.last(), u"gl-access"_s);
    // No token went to the browser or into a sentence.
    for (const QUrl &url : opened)
        EXPECT_FALSE(url.toString().contains(u"gl-"_s));
    EXPECT_FALSE(dialog->data().error.value_or(QString()).contains(u"gl-"_s));
    // The static pointer refers to a list in this stack frame, so the handler and the pointer have
    // to be reset before the test returns.
    qInstallMessageHandler(previous);
    logged = nullptr;
    for (const QString &message : messages)
        EXPECT_FALSE(message.contains(u"gl-access"_s) || message.contains(u"gl-refresh"_s)) << message.toStdString();
}

TEST_F(ConnectDialogTest, CancellingOrClosingEndsTheSignIn)
{
    server = std::make_unique<LoopbackHttps>();
    const QString host = server->origin();
    const QByteArray code = R"({"device_code":"dc-1","user_code":"WDJB-MJHT","verification_uri":")" + host.toUtf8()
                            + R"(/login/device","expires_in":900,"interval":5})";
    // A fixed route gives the same answer each time, unlike the queue. The poll therefore stays
    // pending for good, and the sign-in can end only by being cancelled.
    server->on("POST", "/login/device/code", ScriptedAnswer::json(200, code));
    server->on("POST", "/login/oauth/access_token", ScriptedAnswer::json(200, R"({"error":"authorization_pending"})"));
    const CiRemote remote{host, u"octo/app"_s, CiProvider::github};

    open(inputs(remote));
    EXPECT_FALSE(dialog->findChild<AppSwitch *>(u"ci-connect-review-scope"_s)) << "GitHub has no scope switch";
    child<QLineEdit>(u"ci-connect-application-id"_s)->setText(u"Iv1.app"_s);
    child<QPushButton>(u"ci-connect-primary"_s)->click();
    // Two requests mean that the code was handed out and the first poll was made, so the cancel
    // meets a flow that is polling.
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() >= 2; }));
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(server->requests()[0].body)).queryItemValue(u"scope"_s), u"repo"_s);
    child<QPushButton>(u"ci-connect-cancel-sign-in"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(error(), u"Sign-in cancelled."_s);
    EXPECT_FALSE(dialog->data().device);
    EXPECT_TRUE(child<QPushButton>(u"ci-connect-primary"_s)->isEnabled());
    EXPECT_TRUE(child<QWidget>(u"ci-connect-mode-token"_s)->isEnabled());
    EXPECT_FALSE(dialog->result().isCompleted());

    // Closing the dialog while it polls cancels the flow; nothing is saved.
    child<QPushButton>(u"ci-connect-primary"_s)->click();
    const qsizetype before = server->requests().size();
    // The second sign-in reuses the application id still in the field; two more requests show that
    // it is polling again.
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() >= before + 2; }));
    // Taken before the dialog is destroyed, because afterwards only this copy can tell that the
    // result was completed.
    const Future<std::optional<AccountProfile>> outcome = dialog->result();
    dialog.reset();
    EXPECT_TRUE(outcome.isCompleted());
    const qsizetype atClose = server->requests().size();
    nothingMoreWithin(200ms);
    EXPECT_LE(server->requests().size(), atClose + 1) << "at most the poll already under way";
    EXPECT_TRUE(putAccounts.isEmpty());
}

TEST_F(ConnectDialogTest, OpensTheTokenPagesAndOffersALinkTheBrowserRefused)
{
    // The public GitLab site gets its own path for the creation page; other hosts get the shorter
    // one.
    EXPECT_EQ(gitLabTokenCreationUri(u"https://gitlab.com"_s).toString(),
              u"https://gitlab.com/-/user_settings/personal_access_tokens/legacy/new?name=quorl&scopes=read_api"_s);
    // A host given without a scheme gets https and is lowercased, and its port is kept.
    EXPECT_EQ(gitLabTokenCreationUri(u"GitLab.Example:8443"_s).toString(),
              u"https://gitlab.example:8443/-/user_settings/personal_access_tokens?name=quorl&scopes=read_api"_s);

    open(inputs(gitLabRemote()));
    chooseTokenMode();
    child<QPushButton>(u"ci-connect-create-token"_s)->click();
    // The link is recorded before the dialog learns the browser's answer, so the test also waits
    // until the opening has ended.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1 && !dialog->data().openingBrowser; }));
    EXPECT_EQ(opened[0], gitLabTokenCreationUri(u"https://gitlab.example"_s));
    EXPECT_TRUE(error().isEmpty());

    browserWorks = false;
    child<QPushButton>(u"ci-connect-token-guide"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2 && !dialog->data().openingBrowser; }));
    EXPECT_EQ(opened[1], gitLabTokenGuideUri());
    EXPECT_EQ(error(), u"Could not open the browser. Copy the link and open it yourself."_s);
    EXPECT_EQ(child<QLabel>(u"ci-connect-failed-link"_s)->text(), gitLabTokenGuideUri().toString());
    child<QPushButton>(u"ci-connect-copy-link"_s)->click();
    // The link that failed is the one copied, so the user can open it by hand.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), gitLabTokenGuideUri().toString());

    // Changing the mode clears the message and the link.
    child<QAbstractButton>(u"ci-connect-mode-browser"_s)->click();
    EXPECT_TRUE(error().isEmpty());
    EXPECT_FALSE(child<QWidget>(u"ci-connect-failed-link"_s)->isVisibleTo(dialog.get()));
}
