#include "core/ci/ci_credentials.h"
#include "core/ci/ci_failure.h"
#include "core/ci/ci_token_vault.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>


using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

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
    QHash<QString, QString> values;
    int reads = 0;
    bool failWrites = false;

    QCoro::Task<std::optional<QString>> read(QString accountId) override
    {
        ++reads;
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (auto it = values.constFind(accountId); it != values.constEnd())
            co_return *it;
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString accountId, QString value) override
    {
        if (failWrites)
            throw CiFailure(u"Invalid CI token."_s);
        values.insert(accountId, value);
        co_return;
    }
    QCoro::Task<> remove(QString accountId) override
    {
        values.remove(accountId);
        co_return;
    }
};

QString oauthValue(std::optional<qint64> expires, bool withAccess = true)
{
    Json value{{"oauth", 1}};
    value["access"] = withAccess ? Json("oauth-access") : Json(nullptr);
    value["refresh"] = "oauth-refresh";
    value["expires"] = expires ? Json(*expires) : Json(nullptr);
    value["host"] = "https://gitlab.example";
    value["client"] = "app-id";
    return QString::fromUtf8(dumpJson(value));
}

}  // namespace

TEST(DesktopCiTokenVault, KeepsOneSealedFilePerAccount)
{
    test::TempDir dir;
    DesktopCiTokenVault vault(dir.file(u"ci-tokens"_s));
    EXPECT_EQ(test::runTask(vault.read(u"account-1"_s)), std::nullopt);
    EXPECT_FALSE(QFile::exists(vault.folder())) << "reading creates nothing";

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

    test::runTask(vault.remove(u"account-1"_s));
    test::runTask(vault.remove(u"account-1"_s));
    EXPECT_EQ(test::runTask(vault.read(u"account-1"_s)), std::nullopt);
}

TEST(DesktopCiTokenVault, RefusesBadValuesAndIds)
{
    test::TempDir dir;
    DesktopCiTokenVault vault(dir.file(u"ci-tokens"_s));
    // The value is checked before the id.
    for (const QString &value : {QString(), QString(DesktopCiTokenVault::valueLimit + 1, u'x'),
                                 QString(DesktopCiTokenVault::valueLimit / 2 + 1, u'é')})
        EXPECT_EQ(ciFailureOf([&] { test::runTask(vault.write(u"bad_id"_s, value)); }).message, u"Invalid CI token."_s);

    for (const QString &id : {QString(101, u'a'), u"bad_id"_s, QString(), u"../x"_s}) {
        for (const std::function<void()> &run : std::initializer_list<std::function<void()>>{
                 [&] { test::runTask(vault.read(id)); }, [&] { test::runTask(vault.write(id, u"token"_s)); },
                 [&] { test::runTask(vault.remove(id)); }})
            EXPECT_EQ(ciFailureOf(run).message, u"Invalid CI connection identifier."_s) << id.toStdString();
    }
    EXPECT_TRUE(DesktopCiTokenVault::isAccountId(QString(100, u'A')));
}

TEST(CiCredentials, TurnsStoredValuesIntoTokens)
{
    auto vault = std::make_shared<MemoryVault>();
    CiCredentials credentials(vault);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    vault->values = {
        {u"plain"_s, u"ghp_token"_s},
        {u"brace"_s, u"{not json"_s},
        {u"other-json"_s, u"{\"oauth\":2,\"access\":\"a\"}"_s},
        {u"fresh"_s, oauthValue(now + 61'000)},
        {u"forever"_s, oauthValue(std::nullopt)},
    };
    EXPECT_EQ(test::runTask(credentials.accessToken(u"missing"_s)), std::nullopt);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"plain"_s)), u"ghp_token"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"brace"_s)), u"{not json"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"other-json"_s)), u"{\"oauth\":2,\"access\":\"a\"}"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"fresh"_s)), u"oauth-access"_s);
    EXPECT_EQ(test::runTask(credentials.accessToken(u"forever"_s)), u"oauth-access"_s);

    // Within the last minute, or without an access token, the sign-in must be connected again.
    vault->values.insert(u"expiring"_s, oauthValue(now + 59'000));
    vault->values.insert(u"no-access"_s, oauthValue(std::nullopt, false));
    for (const QString &account : {u"expiring"_s, u"no-access"_s}) {
        const CiFailure failure = ciFailureOf([&] { test::runTask(credentials.accessToken(account)); });
        EXPECT_EQ(failure.message, u"The sign-in expired. Connect to the provider again."_s);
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
    auto both = [&]() -> QCoro::Task<QStringList> {
        auto first = credentials.accessToken(u"a"_s);
        auto second = credentials.accessToken(u"a"_s);
        const std::optional<QString> one = co_await first;
        const std::optional<QString> two = co_await second;
        co_return QStringList{one.value_or(QString()), two.value_or(QString())};
    };
    EXPECT_EQ(test::runTask(both()), (QStringList{u"token"_s, u"token"_s}));
    EXPECT_EQ(vault->reads, 1);
    // A later call starts afresh.
    test::runTask(credentials.accessToken(u"a"_s));
    EXPECT_EQ(vault->reads, 2);
}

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
    EXPECT_THROW(test::runTask(credentials.write(u"a"_s, u"other"_s)), CiFailure);
    EXPECT_EQ(credentials.revision(u"a"_s), 2);
    EXPECT_EQ(credentials.revision(u"b"_s), 0);
    EXPECT_EQ(notified, 2);

    credentials.dispose();
    vault->failWrites = false;
    test::runTask(credentials.write(u"a"_s, u"third"_s));
    EXPECT_EQ(notified, 2) << "listeners are released";
}
