/*
 * Exercises the sealed token files on disk and the credentials object that turns stored values
 * into access tokens. A lookup reads the vault, tells a plain token from an OAuth record, and for
 * a record that is due calls the renewal and stores its answer. Apart from the last test, the
 * lookup tests use an in-memory vault and scripted renewals, so they can count calls and choose
 * when each step finishes. The last test joins the disk vault, the refresh code and a local HTTPS
 * server, then inspects requests, files and log messages.
 */
#include "core/ci/ci_credentials.h"
#include "core/ci/ci_failure.h"
#include "core/ci/ci_token_vault.h"
#include "core/ci/device_sign_in.h"
#include "core/platform/async.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "support/loopback_https.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <QCoroTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>


using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Runs code that should throw and returns a copy of the CiFailure, so a test can check both its
// message and its reconnect flag. A different exception or none at all records a non-fatal test
// failure and yields an empty message, which then also fails the caller's comparison with the
// expected text.
CiFailure ciFailureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const CiFailure &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a CI failure: " << e.what();
        return CiFailure(QString());
    }
    ADD_FAILURE() << "no error";
    return CiFailure(QString());
}

// A vault in memory that counts reads and can be made to fail.
class MemoryVault : public CiTokenVault {
public:
    // Tests fill and inspect this map directly, which bypasses both failWrites and writeDelay.
    QHash<QString, QString> values;
    // Counted when a read starts, before it suspends, so a shared lookup shows up as one read.
    int reads = 0;
    bool failWrites = false;
    // Holds a write back before the value lands. Until the delay has passed, readers still see the
    // old value.
    std::chrono::milliseconds writeDelay{0};

    QCoro::Task<std::optional<QString>> read(QString accountId) override
    {
        ++reads;
        // The pause leaves the read pending. Without it the first of two lookups could finish
        // before the second begins, and the sharing tests would prove nothing.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (auto it = values.constFind(accountId); it != values.constEnd())
            co_return *it;
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString accountId, QString value) override
    {
        // A failing write throws before it touches the map, so the old value survives.
        if (failWrites)
            throw CiFailure(u"Invalid CI token."_s);
        // With no delay the write finishes without suspending.
        if (writeDelay.count() > 0)
            co_await QCoro::sleepFor(writeDelay);
        values.insert(accountId, value);
    }
    QCoro::Task<> remove(QString accountId) override
    {
        // Removing an absent key does nothing and is not an error.
        values.remove(accountId);
        co_return;
    }
};

// Builds the JSON text of a stored OAuth sign-in. Parts left out are written as null rather than
// dropped, and a null expiry means the token does not run out by time. The record has no provider
// member, which the renewal test relies on to check the fallback to GitLab.
QString oauthValue(std::optional<qint64> expires, bool withAccess = true, bool withRefresh = true)
{
    Json value{{"oauth", 1}};
    value["access"] = withAccess ? Json("oauth-access") : Json(nullptr);
    value["refresh"] = withRefresh ? Json("oauth-refresh") : Json(nullptr);
    value["expires"] = expires ? Json(*expires) : Json(nullptr);
    value["host"] = "https://gitlab.example";
    value["client"] = "app-id";
    return QString::fromUtf8(dumpJson(value));
}

}  // namespace

// Follows one account through its life on disk: read while absent, written, read back, copied to
// another name and removed.
TEST(DesktopCiTokenVault, KeepsOneSealedFilePerAccount)
{
    test::TempDir dir;
    DesktopCiTokenVault vault(dir.file(u"ci-tokens"_s));
    EXPECT_EQ(test::runTask(vault.read(u"account-1"_s)), std::nullopt);
    EXPECT_FALSE(QFile::exists(vault.folder())) << "reading creates nothing";

    // A value of exactly valueLimit characters is still accepted; the next test shows that one
    // more is refused.
    const QString longest(DesktopCiTokenVault::valueLimit, u'x');
    test::runTask(vault.write(u"account-1"_s, longest));
    EXPECT_EQ(vault.fileOf(u"account-1"_s), dir.file(u"ci-tokens/account-1.secure"_s));
    EXPECT_EQ(test::runTask(vault.read(u"account-1"_s)), longest);
    // The token is not in the file as it is. (A run of four could turn up by chance in the sealed
    // file's base64 text, about once in 1,500 runs; a run of 32 cannot.)
    EXPECT_FALSE(readWholeFile(vault.fileOf(u"account-1"_s)).contains(QByteArray(32, 'x')));

    // A file copied under another account's name does not open.
    QFile::copy(vault.fileOf(u"account-1"_s), vault.fileOf(u"account-2"_s));
    EXPECT_EQ(ciFailureOf([&] { test::runTask(vault.read(u"account-2"_s)); }).message,
              u"Stored CI token could not be decrypted."_s);

    // The second removal finds no file and must still succeed.
    test::runTask(vault.remove(u"account-1"_s));
    test::runTask(vault.remove(u"account-1"_s));
    EXPECT_EQ(test::runTask(vault.read(u"account-1"_s)), std::nullopt);
}

// The limit counts encoded bytes, not characters. An é takes two bytes in UTF-8, so with an even
// limit N the third value has only N/2 + 1 characters but N + 2 bytes, and is refused.
TEST(DesktopCiTokenVault, RefusesBadValuesAndIds)
{
    test::TempDir dir;
    DesktopCiTokenVault vault(dir.file(u"ci-tokens"_s));
    // The value is checked before the id.
    for (const QString &value : {QString(), QString(DesktopCiTokenVault::valueLimit + 1, u'x'),
                                 QString(DesktopCiTokenVault::valueLimit / 2 + 1, u'é')})
        EXPECT_EQ(ciFailureOf([&] { test::runTask(vault.write(u"bad_id"_s, value)); }).message, u"Invalid CI token."_s);

    // One character too long, a character outside the allowed set, empty, and a path that would
    // leave the folder. The id becomes part of a file name, so reading, writing and removing must
    // each refuse all four.
    for (const QString &id : {QString(101, u'a'), u"bad_id"_s, QString(), u"../x"_s}) {
        for (const std::function<void()> &run : std::initializer_list<std::function<void()>>{
                 [&] { test::runTask(vault.read(id)); }, [&] { test::runTask(vault.write(id, u"token"_s)); },
                 [&] { test::runTask(vault.remove(id)); }})
            EXPECT_EQ(ciFailureOf(run).message, u"Invalid CI connection identifier."_s) << id.toStdString();
    }
    // 100 characters is the longest id allowed, against the 101 refused above.
    EXPECT_TRUE(DesktopCiTokenVault::isAccountId(QString(100, u'A')));
}

TEST(CiCredentials, TurnsStoredValuesIntoTokens)
{
    auto vault = std::make_shared<MemoryVault>();
    // No value in this test may lead to a renewal, so the callback fails the test if it is ever
    // called.
    CiCredentials credentials(vault, nullptr, [](CiProvider, QString, QString, QString) -> QCoro::Task<OAuthTokens> {
        ADD_FAILURE() << "renewed";
        co_return OAuthTokens{};
    });
    // One clock reading serves all the records. An expiry 61 seconds ahead is used as it is while
    // one 59 seconds ahead counts as due, which places the renewal margin between the two.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Only a JSON object whose oauth member is 1 is treated as a sign-in record. Text that merely
    // starts with a brace, or an object with another oauth number, is handed back unchanged as a
    // plain token.
    vault->values = {
        {u"plain"_s, u"ghp_token"_s},
        {u"brace"_s, u"{not json"_s},
        {u"other-json"_s, u"{\"oauth\":2,\"access\":\"a\"}"_s},
        {u"fresh"_s, oauthValue(now + 61'000)},
        {u"forever"_s, oauthValue(std::nullopt)},
    };
    // An account with nothing stored gives no token rather than an error.
    EXPECT_EQ(test::runTask(credentials.accessToken(u"missing"_s)), std::nullopt);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"plain"_s)), u"ghp_token"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"brace"_s)), u"{not json"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"other-json"_s)), u"{\"oauth\":2,\"access\":\"a\"}"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"fresh"_s)), u"oauth-access"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"forever"_s)), u"oauth-access"_s);

    // Due for renewal without a refresh token: the sign-in must be connected again.
    vault->values.insert(u"expiring"_s, oauthValue(now + 59'000, true, false));
    // This record has no expiry, yet it is due as well, because there is no access token to hand
    // out.
    vault->values.insert(u"no-access"_s, oauthValue(std::nullopt, false, false));
    for (const QString &account : {u"expiring"_s, u"no-access"_s}) {
        const CiFailure failure = ciFailureOf([&] { test::runTask(credentials.accessToken(account)); });
        EXPECT_EQ(failure.message, u"The sign-in expired. Connect to the provider again."_s);
        // The flag lets a caller tell a sign-in that must be repeated from other failures without
        // comparing message texts.
        EXPECT_TRUE(failure.reconnect);
    }
    // A mistyped member is a plain format fault, not a CI failure.
    vault->values.insert(u"mistyped"_s, u"{\"oauth\":1,\"access\":\"a\",\"expires\":\"soon\"}"_s);
    EXPECT_THROW(test::runTask(credentials.accessToken(u"mistyped"_s)), FormatError);
}

TEST(CiCredentials, ConcurrentCallsShareOneLookup)
{
    auto vault = std::make_shared<MemoryVault>();
    vault->values.insert(u"a"_s, u"token"_s);
    CiCredentials credentials(vault);
    // Both lookups are started before either is awaited. A QCoro task runs at once up to its first
    // suspension, so the second call arrives while the first read is still sleeping and can join
    // it.
    auto both = [&]() -> QCoro::Task<QStringList> {
        auto first = credentials.accessToken(u"a"_s);
        auto second = credentials.accessToken(u"a"_s);
        const std::optional<QString> one = co_await first;
        const std::optional<QString> two = co_await second;
        // A missing token becomes an empty string here and so fails the comparison instead of
        // throwing.
        co_return QStringList{one.value_or(QString()), two.value_or(QString())};
    };
    EXPECT_EQ(test::runTask(both()), (QStringList{u"token"_s, u"token"_s}));
    EXPECT_EQ(vault->reads, 1);
    // A later call starts afresh.
    test::runTask(credentials.accessToken(u"a"_s));
    // The shared result lasts only as long as the lookup in flight; it is not kept as a cache.
    EXPECT_EQ(vault->reads, 2);
}

// Follows the per-account revision number and the changed signal side by side: both move on a
// successful change, and neither on a failed one.
TEST(CiCredentials, CountsRevisionsOfSuccessfulChangesOnly)
{
    auto vault = std::make_shared<MemoryVault>();
    CiCredentials credentials(vault);
    int notified = 0;
    QObject::connect(&credentials, &CiCredentials::changed, [&] { ++notified; });

    EXPECT_EQ(credentials.revision(u"a"_s), 0);
    test::runTask(credentials.remove(u"a"_s));  // nothing stored: still a change
    EXPECT_EQ(credentials.revision(u"a"_s), 1);
    test::runTask(credentials.write(u"a"_s, u"token"_s));
    EXPECT_EQ(credentials.revision(u"a"_s), 2);
    EXPECT_EQ(notified, 2);

    vault->failWrites = true;
    // The vault throws, so the revision stays at 2 and no signal is sent. Account b was never
    // touched and still stands at 0.
    EXPECT_THROW(test::runTask(credentials.write(u"a"_s, u"other"_s)), CiFailure);
    EXPECT_EQ(credentials.revision(u"a"_s), 2);
    EXPECT_EQ(credentials.revision(u"b"_s), 0);
    EXPECT_EQ(notified, 2);

    credentials.dispose();
    // Writes must work again here. Otherwise the unchanged count could come from a failed write
    // instead of from dispose.
    vault->failWrites = false;
    test::runTask(credentials.write(u"a"_s, u"third"_s));
    EXPECT_EQ(notified, 2) << "listeners are released";
}

namespace {

// Gives the permission bits of a file or folder, including setuid, setgid and sticky. If stat
// fails the result is 0, so a missing file cannot pass a check for 0600 or 0700.
unsigned modeOf(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return unsigned(status.st_mode) & 07777u;
}

// A renewal that counts its calls, can be held until released, and answers like GitLab.
struct Renewals {
    // Raised before the renewal suspends, so a test can poll it to learn that the renewal is under
    // way.
    int calls = 0;
    QStringList refreshTokens;
    // When set, the renewal waits until the test completes it; when empty, the renewal answers
    // after a short sleep.
    std::optional<Completer<void>> gate;
    // Read after the wait, so the value in force when the renewal resumes decides the answer.
    bool withRefresh = true;

    // The callable keeps a pointer to this object and uses it again after suspending. The Renewals
    // must therefore outlive the credentials that hold the callable, which is why the tests
    // declare it first.
    CiCredentials::Refresh operation()
    {
        return [this](CiProvider, QString, QString, QString refresh) -> QCoro::Task<OAuthTokens> {
            ++calls;
            refreshTokens.append(refresh);
            if (gate) {
                const Future<void> released = gate->future();
                co_await released;
            } else {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
            // The expiry is in milliseconds since the epoch and lies decades ahead, so a renewed
            // record is not due again during a test.
            OAuthTokens tokens{u"new-access"_s, std::nullopt, 4'000'000'000'000};
            if (withRefresh)
                tokens.refreshToken = u"new-refresh"_s;
            co_return tokens;
        };
    }
};

}  // namespace

// A record with 59 seconds left is due. The test checks that two simultaneous lookups cause one
// read and one renewal, and then what is left in the vault.
TEST(CiCredentials, RenewsADueSignInOnceAndWritesItBackQuietly)
{
    auto vault = std::make_shared<MemoryVault>();
    Renewals renewals;
    CiCredentials credentials(vault, nullptr, renewals.operation());
    int notified = 0;
    QObject::connect(&credentials, &CiCredentials::changed, [&] { ++notified; });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    vault->values.insert(u"a"_s, oauthValue(now + 59'000));

    auto both = [&]() -> QCoro::Task<QStringList> {
        auto first = credentials.accessToken(u"a"_s);
        auto second = credentials.accessToken(u"a"_s);
        const std::optional<QString> one = co_await first;
        const std::optional<QString> two = co_await second;
        co_return QStringList{one.value_or(QString()), two.value_or(QString())};
    };
    EXPECT_EQ(test::runTask(both()), (QStringList{u"new-access"_s, u"new-access"_s}));
    EXPECT_EQ(vault->reads, 1);
    EXPECT_EQ(renewals.calls, 1);
    EXPECT_EQ(renewals.refreshTokens, QStringList{u"oauth-refresh"_s});
    // A record written without its provider renews where GitLab does, and says so from now on.
    const OAuthTokens renewed{u"new-access"_s, u"new-refresh"_s, 4'000'000'000'000};
    EXPECT_EQ(vault->values.value(u"a"_s), renewed.vaultValue(CiProvider::gitlab, u"app-id"_s, u"https://gitlab.example"_s));
    // A renewal replaces the stored record without counting as a change, unlike a write or remove
    // through the credentials.
    EXPECT_EQ(credentials.revision(u"a"_s), 0) << "bound panels stay connected";
    EXPECT_EQ(notified, 0);
    // The renewed record is now used as it is.
    EXPECT_EQ(test::runTask(credentials.accessToken(u"a"_s)), u"new-access"_s);
    EXPECT_EQ(renewals.calls, 1);

    // Without a new refresh token the vault keeps the plain access token.
    renewals.withRefresh = false;
    // Already expired by one millisecond, so the lookup has to renew.
    vault->values.insert(u"b"_s, oauthValue(now - 1));
    EXPECT_EQ(test::runTask(credentials.accessToken(u"b"_s)), u"new-access"_s);
    EXPECT_EQ(vault->values.value(u"b"_s), u"new-access"_s);

    // A failed renewal leaves the stored value as it was.
    vault->values.insert(u"c"_s, oauthValue(now - 1));
    // The co_return after the throw makes the lambda a coroutine. The exception is then kept in
    // the task and surfaces when the task is awaited, not while the callback is being called.
    CiCredentials failing(vault, nullptr, [](CiProvider, QString, QString, QString) -> QCoro::Task<OAuthTokens> {
        throw CiFailure(u"Could not reach the provider to sign in."_s);
        co_return OAuthTokens{};
    });
    EXPECT_EQ(ciFailureOf([&] { test::runTask(failing.accessToken(u"c"_s)); }).message,
              u"Could not reach the provider to sign in."_s);
    // Building the record again from the same expiry gives the same text, so this compares the
    // whole stored value.
    EXPECT_EQ(vault->values.value(u"c"_s), oauthValue(now - 1));
}

TEST(CiCredentials, ARenewalNeverWritesOverALaterChange)
{
    struct Case {
        const char *name;
        std::optional<QString> replacement;  // none: the token is deleted
        bool stillWriting = false;           // the change is still on its way when the renewal returns
    };
    // The account is changed while its renewal is held at the gate. The change is a deletion, a
    // finished replacement, or a replacement still being written when the renewal returns.
    for (const Case &c : {Case{"deleted", std::nullopt}, Case{"replaced", u"ghp_replacement"_s},
                          Case{"being replaced", u"ghp_replacement"_s, true}}) {
        SCOPED_TRACE(c.name);
        auto vault = std::make_shared<MemoryVault>();
        // Long enough for the renewal to return first. The vault then still holds the old record,
        // so comparing stored values alone would not reveal the change.
        if (c.stillWriting)
            vault->writeDelay = std::chrono::milliseconds(30);
        Renewals renewals;
        // Must be set before the lookup starts, because the renewal looks for the gate as soon as
        // it is called.
        renewals.gate.emplace();
        CiCredentials credentials(vault, nullptr, renewals.operation());
        vault->values.insert(u"a"_s, oauthValue(QDateTime::currentMSecsSinceEpoch() - 1));

        auto run = [&]() -> QCoro::Task<std::optional<QString>> {
            // Started but not awaited, so the test can act while the renewal is held.
            auto lookup = credentials.accessToken(u"a"_s);
            // Waiting for the renewal call ensures the old record has been read before the account
            // changes.
            while (renewals.calls == 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            // The user changes the account while the renewal is out.
            if (c.stillWriting) {
                // The write is started, the renewal is released and the lookup finishes, all
                // before the write is awaited. Awaiting it at the end makes sure its value has
                // landed before the checks run.
                auto change = credentials.write(u"a"_s, *c.replacement);
                renewals.gate->complete();
                const std::optional<QString> token = co_await lookup;
                co_await change;
                co_return token;
            }
            if (c.replacement)
                co_await credentials.write(u"a"_s, *c.replacement);
            else
                co_await credentials.remove(u"a"_s);
            // Here the change is complete before the renewal may return.
            renewals.gate->complete();
            const std::optional<QString> token = co_await lookup;
            co_return token;
        };
        EXPECT_EQ(test::runTask(run()), u"new-access"_s) << "the caller still gets what it asked for";
        // A deleted account must stay absent; the late renewal must not bring it back.
        EXPECT_EQ(vault->values.contains(u"a"_s), c.replacement.has_value());
        if (c.replacement) {
            EXPECT_EQ(vault->values.value(u"a"_s), *c.replacement);
        }
        // The user's change counts once, and the renewal adds nothing.
        EXPECT_EQ(credentials.revision(u"a"_s), 1);
    }
}

TEST(CiCredentials, RenewsAtTheProvidersTokenPathAndKeepsTokensSealed)
{
    QList<QByteArray> messages;
    // A Qt message handler is a plain function pointer, so its lambda cannot capture anything. The
    // static pointer leads it to the list of this test.
    static QList<QByteArray> *captured = nullptr;
    captured = &messages;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (captured)
            captured->append(text.toUtf8());
    });

    test::TempDir dir;
    auto vault = std::make_shared<DesktopCiTokenVault>(dir.file(u"ci-tokens"_s));
    test::LoopbackHttps server;
    server.on("POST", "/login/oauth/access_token",
              test::ScriptedAnswer::json(200, R"({"access_token":"ghu_renewed-secret","expires_in":28800,"refresh_token":"ghr_renewed-secret","refresh_token_expires_in":15897600,"scope":"","token_type":"bearer"})"));
    server.on("POST", "/oauth/token",
              test::ScriptedAnswer::json(400, R"({"error":"invalid_grant","error_description":"The provided authorization grant is invalid, expired, revoked."})"));
    OAuthPostOptions options;
    // The local server's certificate authority has to be added, or the TLS handshake would fail.
    options.extraCaCertificates = server.caCertificates();
    options.environment = QProcessEnvironment();
    CiCredentials credentials(vault, nullptr,
                              [options](CiProvider provider, QString client, QString host, QString refresh) {
                                  OAuthFlowHooks hooks;
                                  hooks.post = [options](QUrl url, OAuthForm form) {
                                      return defaultOAuthPost(std::move(url), std::move(form), options);
                                  };
                                  return OAuthDeviceFlow::refresh(provider, std::move(client), std::move(host),
                                                                  std::move(refresh), hooks);
                              });

    const OAuthTokens github{u"ghu_old-secret"_s, u"ghr_old-secret"_s, QDateTime::currentMSecsSinceEpoch() - 1};
    // Written straight to the vault with the local server as host, so the renewal request goes
    // there. This record names its provider, which selects the token path.
    test::runTask(vault->write(u"github-1"_s, github.vaultValue(CiProvider::github, u"Iv1.app"_s, server.origin())));
    const OAuthTokens gitlab{u"gl_old-secret"_s, u"gl_refresh-secret"_s, QDateTime::currentMSecsSinceEpoch() - 1};
    const QString gitlabValue = gitlab.vaultValue(CiProvider::gitlab, u"app"_s, server.origin());
    test::runTask(vault->write(u"gitlab-1"_s, gitlabValue));

    EXPECT_EQ(test::runTask(credentials.accessToken(u"github-1"_s)), u"ghu_renewed-secret"_s);
    // The server's invalid_grant answer must come out as an expired sign-in that asks to
    // reconnect.
    const CiFailure refused = ciFailureOf([&] { test::runTask(credentials.accessToken(u"gitlab-1"_s)); });
    EXPECT_EQ(refused.message, u"The sign-in expired. Connect to the provider again."_s);
    EXPECT_TRUE(refused.reconnect);
    // A refused renewal leaves the sealed record as it was.
    EXPECT_EQ(test::runTask(vault->read(u"gitlab-1"_s)), gitlabValue);
    // A fatal check, because the next lines index both requests.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].path, QByteArray("/login/oauth/access_token"));
    EXPECT_EQ(server.requests()[1].path, QByteArray("/oauth/token"));
    const std::optional<QString> stored = test::runTask(vault->read(u"github-1"_s));
    // Also fatal, since the value is dereferenced next.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(u"ghr_renewed-secret"_s));

    // On disk the tokens are only inside sealed files, private to the user; nothing logged names them.
    EXPECT_EQ(modeOf(vault->folder()), 0700);
    for (const QString &account : {u"github-1"_s, u"gitlab-1"_s}) {
        const QString file = vault->fileOf(account);
        EXPECT_EQ(modeOf(file), 0600) << account.toStdString();
        // The fragments below occur in old and new tokens alike, so a leak of either would be
        // noticed.
        const QByteArray sealed = readWholeFile(file);
        for (const QByteArray secret : {"secret", "ghu_", "ghr_", "gl_"})
            EXPECT_FALSE(sealed.contains(secret)) << account.toStdString();
    }
    qInstallMessageHandler(previous);
    // Cleared so that the static pointer does not outlive the local list.
    captured = nullptr;
    for (const QByteArray &message : messages)
        EXPECT_FALSE(message.contains("secret")) << message.toStdString();
    EXPECT_FALSE(refused.message.contains(u"secret"_s));
}
