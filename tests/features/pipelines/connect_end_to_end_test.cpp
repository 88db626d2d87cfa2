// The connect dialog end to end: the real readers and the real sign-in against a loopback stand-in
// of each provider, a real workspace with its token vault, everything driven through the widgets.
// Afterwards the token is looked for everywhere it must not be: on disk outside the sealed vault,
// in the log, in any request beyond its authentication header, in the pages given to the browser.

#include "core/ci/ci_reader_factory.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "core/storage/json.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "support/loopback_https.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Qt's message handler is a plain function without room for a context argument, so it reaches the
// running test's list through this pointer. SetUp points it at the fixture's messages and TearDown
// sets it back to null; while it is null a message is dropped.
QList<QString> *endToEndMessages = nullptr;

// Does not pass the text on to the previous handler, so while it is installed Qt's messages are
// collected for the leak check and not printed.
void keepEndToEndMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (endToEndMessages)
        endToEndMessages->append(text);
}

// The text of tests/fixtures/ci/<name>, its example host replaced by the stand-in's origin.
QByteArray providerFixture(const char *name, const QString &origin)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/ci/") + QString::fromLatin1(name));
    // ADD_FAILURE marks the test as failed but does not return, so with a missing file the
    // function goes on and hands back empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    QByteArray text = file.readAll();
    // Links inside the answers then name the host the client is connected to. Text without that
    // example host passes through unchanged.
    text.replace("https://gitlab.example.com", origin.toUtf8());
    return text;
}

// Every regular file below folder whose bytes hold needle.
QStringList filesHoldingBytes(const QString &folder, const QByteArray &needle)
{
    QStringList found;
    // Hidden and System are asked for because a plain listing skips dot files, and a token left in
    // one would go unseen.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // The whole file is read at once, so a needle cannot be missed by falling across two
        // chunks. A file that cannot be opened is passed over.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}

// One way of connecting to one provider. The name becomes the end of the test's name, and the two
// other fields choose the routes, the token and the checks.
struct EndToEndCase {
    const char *name;
    CiProvider provider;
    bool browser;  // browser sign-in, else a pasted token
};

class ConnectEndToEnd : public ::testing::TestWithParam<EndToEndCase> {
protected:
    TempDir dir;
    CoreServices core;
    QString settings = dir.file(u"quorl/settings.secure"_s);
    std::unique_ptr<GitWorkspace> workspace;
    LoopbackHttps provider;
    QList<QUrl> opened;
    QList<QString> messages;
    QtMessageHandler previousHandler = nullptr;
    std::unique_ptr<ConnectDialog> dialog;

    // The list is set before the handler is installed, so the first message already has a place to
    // go. Loading the workspace comes earlier, so what it logs is not collected.
    void SetUp() override
    {
        workspace = std::make_unique<GitWorkspace>(&core.git(), &core.backups(), settings);
        runTask(workspace->load());
        endToEndMessages = &messages;
        previousHandler = qInstallMessageHandler(keepEndToEndMessage);
    }

    // Runs also when an ASSERT ended the test early. The dialog goes first, since its hooks refer
    // to this fixture and what it logs while closing should still be collected. The old handler is
    // back before the pointer is cleared.
    void TearDown() override
    {
        dialog.reset();
        qInstallMessageHandler(previousHandler);
        endToEndMessages = nullptr;
    }

    // What the stand-in answers for the account and the project that the remote names.
    void answerVerification(CiProvider which)
    {
        const QString origin = provider.origin();
        // The GitLab project is asked for by its full path, whose slashes are written %2F so that
        // group/sub/repo stays one path segment. Its pipelines are then asked for by the number
        // 12, so the project fixture has to agree with that route.
        if (which == CiProvider::gitlab) {
            provider.on("GET", "/api/v4/user", ScriptedAnswer::json(200, providerFixture("gitlab/user.json", origin)));
            provider.on("GET", "/api/v4/projects/group%2Fsub%2Frepo",
                        ScriptedAnswer::json(200, providerFixture("gitlab/project.json", origin)));
            provider.on("GET", "/api/v4/projects/12/pipelines",
                        ScriptedAnswer::json(200, providerFixture("gitlab/pipelines.json", origin)));
        } else {
            // On a host of its own GitHub serves its REST API below /api/v3, which is why these
            // routes differ from those of the public api host.
            provider.on("GET", "/api/v3/user", ScriptedAnswer::json(200, providerFixture("github/user.json", origin)));
            provider.on("GET", "/api/v3/repos/octocat/Hello-World",
                        ScriptedAnswer::json(200, providerFixture("github/repository.json", origin)));
            provider.on("GET", "/api/v3/repos/octocat/Hello-World/actions/runs",
                        ScriptedAnswer::json(200, providerFixture("github/runs.json", origin)));
        }
    }

    ConnectDialogInputs inputs(const CiRemote &remote)
    {
        CiReaderOptions options;
        options.transport.extraCaCertificates = provider.caCertificates();
        // An empty environment keeps the variables of the machine that runs the test out of the
        // transport.
        options.transport.environment = QProcessEnvironment();
        ConnectDialogInputs in;
        in.connection = workspaceConnectionInputs(*workspace, workspace->fallbackWorkspaceId(), remote, std::nullopt,
                                                  ciReaderFactory(options));
        // Records the page instead of opening it and reports success, so the sign-in goes on as if
        // a browser had come up.
        in.openBrowser = [this](QUrl url) -> QCoro::Task<bool> {
            opened.append(url);
            co_return true;
        };
        // The sign-in posts do not go through the reader's options, so they need the same
        // certificates and empty environment a second time.
        OAuthPostOptions post;
        post.extraCaCertificates = provider.caCertificates();
        post.environment = QProcessEnvironment();
        // The options are captured by copy, because the local variable is gone by the time the
        // dialog posts its first form.
        in.flowHooks.post = [post](QUrl url, OAuthForm form) {
            return defaultOAuthPost(std::move(url), std::move(form), post);
        };
        // Ignores the requested pause: the device answer asks for 5 seconds between polls, the
        // test waits 20 ms. It still suspends, so the event loop keeps running between two polls.
        in.flowHooks.wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_await QCoro::sleepFor(20ms); };
        return in;
    }

    // Searches the whole widget tree, hidden widgets included, so finding one does not prove that
    // it is on screen.
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        T *found = dialog->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
};

// The answers are prepared before the dialog exists, since its requests start as soon as it is
// used. What was shown, stored and sent is examined after the result has completed, when the list
// of requests is final.
TEST_P(ConnectEndToEnd, ConnectsAndKeepsTheTokenOnlyInTheVault)
{
    const EndToEndCase c = GetParam();
    const bool github = c.provider == CiProvider::github;
    const QString origin = provider.origin();
    // The four cases use four different tokens, each long and unusual enough that a byte search
    // finds it by a real copy and not by chance.
    const QString token = github ? (c.browser ? u"gho_DeviceFlowT0ken77"_s : u"github_pat_11AAS3cr3tT0ken99"_s)
                                 : (c.browser ? u"glaccess-Dev1ceT0ken77"_s : u"glpat-S3cr3tT0kenValue42"_s);
    const QString refresh = u"glrefresh-R3newT0ken55"_s;
    answerVerification(c.provider);
    if (c.browser) {
        const QByteArray page = origin.toUtf8() + (github ? "/login/device" : "/oauth/device");
        const QByteArray code = R"({"device_code":"dc-1","user_code":"WDJB-MJHT","verification_uri":")" + page
                                + R"(","expires_in":900,"interval":5})";
        QByteArray tokens = R"({"access_token":")" + token.toUtf8() + R"(","token_type":"bearer","scope":"repo"})";
        // GitLab's answer also carries a lifetime and a refresh token. That is why the vault is
        // later expected to hold a JSON record in this case and the bare token in the three
        // others.
        if (!github) {
            tokens = R"({"access_token":")" + token.toUtf8() + R"(","token_type":"Bearer","expires_in":7200,)"
                     + R"("refresh_token":")" + refresh.toUtf8() + R"(","scope":"read_api","created_at":1607635748})";
        }
        // The code endpoint has a fixed route because it is asked once; the token endpoint must
        // answer differently from one poll to the next.
        provider.on("POST", github ? "/login/device/code" : "/oauth/authorize_device", ScriptedAnswer::json(200, code));
        // The token endpoint has no route: it gets the queued answers in turn, pending, then the tokens.
        provider.enqueue(ScriptedAnswer::json(github ? 200 : 400, R"({"error":"authorization_pending"})"));
        // Queue order is answer order. Swapped, the first poll would already succeed and the
        // pending path would not be exercised.
        provider.enqueue(ScriptedAnswer::json(200, tokens));
    }
    const CiRemote remote{origin, github ? u"octocat/Hello-World"_s : u"group/sub/repo"_s, c.provider};

    dialog = std::make_unique<ConnectDialog>(inputs(remote));
    dialog->show();
    if (c.browser) {
        child<QLineEdit>(u"ci-connect-application-id"_s)->setText(u"app-1"_s);
        child<QPushButton>(u"ci-connect-primary"_s)->click();
        // isVisibleTo asks whether the box would show inside the dialog, so the answer does not
        // depend on the desktop having mapped the window yet.
        ASSERT_TRUE(waitUntil([&] { return child<QWidget>(u"ci-connect-device"_s)->isVisibleTo(dialog.get()); }));
        auto *userCode = child<QLabel>(u"ci-connect-user-code"_s);
        EXPECT_EQ(userCode->text(), u"WDJB-MJHT"_s);
        // The dialog grows to hold the code box: the code is shown whole, not cut.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The comparison needs the layout pass forced just above; before it the label may still
        // have its old height.
        EXPECT_GE(userCode->height(), userCode->sizeHint().height());
    } else {
        child<QAbstractButton>(u"ci-connect-mode-token"_s)->click();
        auto *field = child<QLineEdit>(u"ci-connect-token"_s);
        // The padding checks that the field's text is trimmed: the vault and the request headers
        // are later compared with the bare token.
        field->setText(u"  "_s + token + u" "_s);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Completion comes after the verification requests and the saving, hence the longer limit. On
    // a timeout the dialog's own error sentence is printed.
    ASSERT_TRUE(waitUntil([&] { return dialog->result().isCompleted(); }, 15s))
        << dialog->data().error.value_or(u"no sentence"_s).toStdString();
    // The result is a Future while runTask runs a coroutine task, so this small coroutine awaits
    // the one inside the other. Its argument is taken by value and so lives in the coroutine's
    // frame.
    const auto finished = [](Future<std::optional<AccountProfile>> f) -> QCoro::Task<std::optional<AccountProfile>> {
        const std::optional<AccountProfile> value = co_await f;
        co_return value;
    };
    const std::optional<AccountProfile> profile = runTask(finished(dialog->result()), 1s);
    // A completed result can still be empty, which means the dialog ended without an account.
    ASSERT_TRUE(profile) << dialog->data().error.value_or(u"no sentence"_s).toStdString();
    EXPECT_FALSE(dialog->isVisible());

    // The account is the verified user, saved in the workspace, its token in the vault.
    EXPECT_EQ(profile->label, github ? u"GitHub @octocat"_s : u"GitLab @lab-user"_s);
    EXPECT_EQ(profile->verifiedUserId, github ? u"1"_s : u"5"_s);
    EXPECT_EQ(profile->host, origin.mid(8));
    ASSERT_TRUE(workspace->accounts().find(profile->id));
    EXPECT_EQ(runTask(workspace->ciCredentials().accessToken(profile->id), 10s), token);
    // Reads the stored text itself, below accessToken, to see the form in which it is kept and not
    // just that a token can be had from it.
    const std::optional<QString> stored = runTask(workspace->ciCredentials().vault().read(profile->id), 10s);
    ASSERT_TRUE(stored);
    if (c.browser && !github) {
        const Json record = parseJson(stored->toUtf8());
        EXPECT_EQ(jsonString(record, "refresh"), refresh) << "the renewable record is kept";
        EXPECT_EQ(jsonString(record, "host"), origin);
    } else {
        EXPECT_EQ(*stored, token);
    }

    // The reader sent the token only as its authentication, and asked for exactly this remote.
    QList<QByteArray> verified;
    QList<QByteArray> signIn;
    for (const RecordedRequest &request : provider.requests()) {
        // Gathers the parts of a request where the token must not appear: path, query, body and
        // the headers other than the two authentication ones. Separators keep neighbouring parts
        // from running together into a false match.
        QByteArray carried = request.path + '?' + request.query + '\n' + request.body;
        for (const auto &[name, value] : request.headers) {
            if (name != "private-token" && name != "authorization")
                carried += name + ": " + value + '\n';
        }
        EXPECT_FALSE(carried.contains(token.toUtf8())) << request.path.toStdString();
        if (request.method == "POST")
            signIn.append(request.path);
        if (request.method == "GET") {
            verified.append(request.path);
            // GitHub gets "Bearer " and the token in authorization; GitLab gets the bare token in
            // private-token, in the browser case too.
            EXPECT_EQ(request.header(github ? "authorization" : "private-token"),
                      github ? "Bearer " + token.toUtf8() : token.toUtf8());
        }
    }
    // Lists are compared with their order, so a repeated, additional or reordered request fails as
    // well.
    const QList<QByteArray> expected = github ? QList<QByteArray>{"/api/v3/user", "/api/v3/repos/octocat/Hello-World",
                                                                  "/api/v3/repos/octocat/Hello-World/actions/runs"}
                                              : QList<QByteArray>{"/api/v4/user", "/api/v4/projects/group%2Fsub%2Frepo",
                                                                  "/api/v4/projects/12/pipelines"};
    EXPECT_EQ(verified, expected);
    const QByteArray tokenPath = github ? "/login/oauth/access_token" : "/oauth/token";
    const QByteArray codePath = github ? "/login/device/code" : "/oauth/authorize_device";
    // The token path stands twice because the first poll is answered as pending. A pasted token
    // must cause no POST at all.
    const QList<QByteArray> expectedSignIn =
        c.browser ? QList<QByteArray>{codePath, tokenPath, tokenPath} : QList<QByteArray>();
    EXPECT_EQ(signIn, expectedSignIn);

    // On disk the token exists only sealed: no file in the settings folder or the home folder holds
    // it in the clear, and the vault is a private folder of private files.
    for (const QString &secret : c.browser && !github ? QStringList{token, refresh} : QStringList{token}) {
        // Comparing with an empty list instead of testing a flag makes a failure print the paths
        // of the offending files.
        EXPECT_EQ(filesHoldingBytes(dir.path(), secret.toUtf8()), QStringList());
        EXPECT_EQ(filesHoldingBytes(QDir::homePath(), secret.toUtf8()), QStringList());
    }
    const QString vault = dir.file(u"quorl/ci-tokens"_s);
    EXPECT_EQ(modeOf(vault), 0700u);
    const QStringList sealed = QDir(vault).entryList(QDir::Files | QDir::Hidden);
    // Exactly one file, named after the account. Hidden entries are listed too, so a leftover dot
    // file would show up here.
    EXPECT_EQ(sealed, QStringList{profile->id + u".secure"_s});
    for (const QString &name : sealed)
        EXPECT_EQ(modeOf(vault + u'/' + name), 0600u) << name.toStdString();

    // Nor in the log, a sentence, or the pages handed to the browser.
    for (const QString &message : messages)
        EXPECT_FALSE(message.contains(token)) << message.toStdString();
    EXPECT_FALSE(dialog->data().error.value_or(QString()).contains(token));
    for (const QUrl &url : opened) {
        EXPECT_FALSE(url.toString().contains(token));
        EXPECT_EQ(url.host(), u"127.0.0.1"_s) << "only pages of the sign-in host";
    }
    // The loop above passes on an empty list, so the number of opened pages is checked on its own.
    EXPECT_EQ(opened.size(), c.browser ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(ProvidersAndWays, ConnectEndToEnd,
                         ::testing::Values(EndToEndCase{"GitLabToken", CiProvider::gitlab, false},
                                           EndToEndCase{"GitHubToken", CiProvider::github, false},
                                           EndToEndCase{"GitLabBrowser", CiProvider::gitlab, true},
                                           EndToEndCase{"GitHubBrowser", CiProvider::github, true}),
                         [](const ::testing::TestParamInfo<EndToEndCase> &info) {
                             // GoogleTest needs names made of letters and digits that are unique
                             // within the suite, so a new case needs a name of that kind.
                             return std::string(info.param.name);
                         });

}  // namespace
