/*
 * Tests the application shell from start-up to exit, mostly in this process and at the end by
 * running the built program. ShellFixture points the settings variable at a private file, scripts
 * the host, and records exit codes; tests start the shell through it, then look at its sessions
 * and windows or call it as the host would. Work finishes asynchronously, so tests poll with
 * waitUntil before they check. HeldLogGit slows one Git command so that states in the middle of
 * loading can be seen.
 */
#include "app/app_shell.h"
#include "app/windows/desktop_windows.h"
#include "core/git/repository_model.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/repository/presentation/workspace_home.h"
#include "features/workbench/presentation/change_list_pane.h"
#include "features/workbench/presentation/commit_composer.h"
#include "core/settings/git_workspace.h"
#include "support/qt_printers.h"
#include "core/platform/scripted_host.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    // Saves the old value before changing it. The name is kept as a pointer, so it must outlive
    // this object; string literals do.
    ScopedVariable(const char *name, std::optional<QString> value) : _name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            _old = qEnvironmentVariable(name);
        set(value);
    }
    // A variable that was unset before is unset again, not left empty.
    ~ScopedVariable() { set(_old); }

private:
    void set(const std::optional<QString> &value)
    {
        // An empty string still sets the variable; only nullopt removes it.
        if (value)
            qputenv(_name, value->toUtf8());
        else
            qunsetenv(_name);
    }
    const char *_name;
    std::optional<QString> _old;
};

// An app started in this process over a private settings file, with a stand-in host.
struct ShellFixture {
    // The member order matters: settings takes its default path from dir, and the shell comes last
    // so that it is destroyed while the variable, the host and the exit list still exist.
    TempDir dir;
    ScopedVariable settings;
    ScriptedHost host;
    QList<int> exits;
    std::unique_ptr<AppShell> shell = std::make_unique<AppShell>([this](int code) { exits << code; });

    // settingsFile: another run's settings, to start again over them.
    explicit ShellFixture(std::optional<QString> settingsFile = std::nullopt)
        : settings("QUORL_SETTINGS", settingsFile.value_or(dir.file(u"settings.secure"_s)))
    {
        // Scripted before any start, since the shell sends setAppearance by itself.
        host.answerValue(u"setAppearance"_s, {});
    }
    // Ends a shell the test left running. One that never got its dependencies, or has already
    // closed them, is left alone.
    ~ShellFixture()
    {
        if (shell->dependencies() && !shell->dependencies()->closed())
            runTask(shell->exitApp());
    }

    void start(QStringList arguments) { runTask(shell->start(std::move(arguments))); }
    // Valid only once start has created the dependencies; before that the pointer is null.
    AppCoordinator &coordinator() { return shell->dependencies()->coordinator(); }
    GitWorkspace &workspace() { return shell->dependencies()->workspace(); }
    QStringList labels()
    {
        QStringList list;
        for (WindowSession *session : coordinator().sessions())
            list << session->current().label();
        return list;
    }
    // Plays the host's side: sends the call over the host's messenger and waits for the shell's
    // response.
    MethodResponse call(const QString &method, ChannelValue arguments = {})
    {
        const MethodChannel channel(windowSupportChannelName, &DesktopEmbedding::instance().hostMessenger());
        return runTask(channel.call(method, std::move(arguments)));
    }
};

// Runs the ways of naming a repository through a fresh shell each, and checks the session label,
// the notice and the window title together.
TEST(AppShell, OpensExactlyOneFirstWindow)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    TestRepo other;
    TempDir plain;
    const QString repoLabel = u"quorl · "_s + QFileInfo(repo.path()).fileName();

    // A missing argument and an empty one are different cases: nullopt starts the shell with no
    // arguments, while an empty string is passed on as a path.
    struct Case {
        const char *name;
        std::optional<QString> argument;
        std::optional<QString> variable;
        QString label;
        std::optional<QString> noticeStart;  // none: no notice
    };
    // The empty path leaves nothing between "Could not open " and the colon, hence the space
    // before it in the expected notice.
    const QList<Case> cases{
        {"the argument wins over the variable", repo.path(), other.path(), repoLabel, std::nullopt},
        {"the variable without an argument", std::nullopt, repo.path(), repoLabel, std::nullopt},
        {"neither: the workspace home", std::nullopt, std::nullopt, u"quorl"_s, std::nullopt},
        {"an empty argument is a named repository", u""_s, repo.path(), u"quorl"_s,
         u"Could not open : Enter a repository path."_s},
        {"a folder outside every repository", plain.path(), std::nullopt, u"quorl"_s,
         u"Could not open "_s + plain.path() + u": "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Where the case has no variable, this unsets one inherited from the environment, which
        // would otherwise decide what opens.
        ScopedVariable repository("QUORL_REPOSITORY", c.variable);
        ShellFixture f;
        f.start(c.argument ? QStringList{*c.argument} : QStringList{});
        EXPECT_EQ(f.labels(), QStringList{c.label});
        const std::optional<QString> notice = f.workspace().notice();
        EXPECT_EQ(notice.has_value(), c.noticeStart.has_value()) << notice.value_or(u"(none)"_s).toStdString();
        // Both are checked because a mismatch above is an EXPECT and lets the test run on.
        if (notice && c.noticeStart) {
            EXPECT_TRUE(notice->startsWith(*c.noticeStart)) << notice->toStdString();
        }
        // An ASSERT, since first() below needs a window in the list.
        ASSERT_EQ(f.shell->windows()->windows().size(), 1);
        EXPECT_EQ(f.shell->windows()->windows().first()->windowTitle(), c.label);
        if (c.noticeStart) {
            EXPECT_TRUE(f.shell->windows()->windows().first()->errorLine().startsWith(*c.noticeStart));
        }
        if (c.label == u"quorl"_s) {
            // A new installation's first screen: the workspace home inside the window's chrome.
            DesktopWindow *window = f.shell->windows()->windows().first();
            ASSERT_TRUE(waitUntil([&] {
                RepositoryPage *page = window->app()->page();
                return page && page->workspaceHome() && page->workspaceHome()->isVisibleTo(window);
            }));
        }
    }
}

// Checks that the host hears about the appearance once at start-up and again only when it differs.
TEST(AppShell, SendsTheAppearanceWhenItChanges)
{
    ShellFixture f;
    f.start({});
    // Filters the host's recorded calls afresh each time, so the same lambda serves for polling
    // and for the final comparison.
    auto appearances = [&f] {
        QStringList sent;
        for (const MethodCall &call : f.host.calls()) {
            if (call.method == u"setAppearance")
                sent << *call.arguments.text();
        }
        return sent;
    };
    EXPECT_TRUE(waitUntil([&] { return !appearances().isEmpty(); }));
    EXPECT_EQ(appearances(), QStringList{u"dark"_s});
    runTask(f.workspace().setContrast(ContrastPreference::high));
    // Something that should not happen cannot be waited for, so a stray call gets 20 ms to turn
    // up.
    nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(appearances(), QStringList{u"dark"_s}) << "another preference sends nothing";
    runTask(f.workspace().setTheme(ThemePreference::light));
    EXPECT_TRUE(waitUntil([&] { return appearances().size() == 2; }));
    EXPECT_EQ(appearances(), (QStringList{u"dark"_s, u"light"_s}));
}

// Follows the handler through its life: absent before start, answering while the app runs, and
// granting every quit after the exit.
TEST(AppShell, AnswersTheHostsCalls)
{
    ShellFixture f;
    EXPECT_TRUE(f.call(u"requestQuit"_s).isNotImplemented()) << "no answer before start-up installs the handler";
    f.start({});

    EXPECT_EQ(f.call(u"requestQuit"_s), MethodResponse::success(true));
    // A session at work makes the shell refuse to quit. The flag is cleared afterwards so that it
    // cannot affect the later steps.
    f.coordinator().sessions().first()->bloc().working = true;
    EXPECT_EQ(f.call(u"requestQuit"_s), MethodResponse::success(false));
    f.coordinator().sessions().first()->bloc().working = false;

    QList<NativeCommand> received;
    // Declared after received, so it is destroyed first and the connection ends before the list it
    // writes to is gone.
    QObject context;
    QObject::connect(&nativeCommands(), &NativeCommands::received, &context,
                     [&received](const NativeCommand &command) { received << command; });
    const ChannelValue command(ChannelValue::Map{{u"viewId"_s, ChannelValue(3)}, {u"action"_s, ChannelValue(u"commit"_s)}});
    EXPECT_EQ(f.call(u"command"_s, command), MethodResponse::success());
    EXPECT_EQ(received, (QList<NativeCommand>{{u"commit"_s, 3}}));
    // The view id is text here instead of a number. The call must fail and emit nothing, so the
    // count below stays at 1.
    const ChannelValue broken(ChannelValue::Map{{u"viewId"_s, ChannelValue(u"3"_s)}, {u"action"_s, ChannelValue(u"x"_s)}});
    EXPECT_TRUE(f.call(u"command"_s, broken).isError());
    EXPECT_EQ(received.size(), 1);
    // Once the handler is installed, an unknown method gets an empty success, not the "not
    // implemented" seen before start-up.
    EXPECT_EQ(f.call(u"somethingElse"_s), MethodResponse::success());

    runTask(f.shell->exitApp());
    EXPECT_EQ(f.exits, QList<int>{0});
    EXPECT_EQ(f.call(u"requestQuit"_s), MethodResponse::success(true)) << "after the exit every quit is granted";
}

TEST(AppShell, ClosingTheLastWindowClosesTheContainerAndExits)
{
    ShellFixture f;
    f.start({});
    ASSERT_EQ(f.shell->windows()->windows().size(), 1);
    // Nothing here calls exitApp; closing the window must lead to the exit by itself.
    f.shell->windows()->windows().first()->close();
    EXPECT_TRUE(waitUntil([&] { return !f.exits.isEmpty(); }));
    EXPECT_EQ(f.exits, QList<int>{0});
    EXPECT_TRUE(f.shell->dependencies()->closed());
}

// Exits while start is still suspended, then lets start run to its end.
TEST(AppShell, AnExitDuringStartUpStopsItQuietly)
{
    TestRepo repo;
    ShellFixture f;
    // Calls the shell directly because the fixture's start would wait until start-up is over.
    QCoro::Task<> starting = f.shell->start({repo.path()});
    // The dependencies appear before the first session, which gives the test a moment in between
    // to act.
    ASSERT_TRUE(waitUntil([&] { return f.shell->dependencies() != nullptr; }));
    ASSERT_TRUE(f.coordinator().sessions().isEmpty()) << "the repository is still being opened";
    EXPECT_EQ(f.call(u"requestQuit"_s), MethodResponse::success(true));
    runTask(f.shell->exitApp());
    // The suspended start must still return after the exit, without opening a window or reporting
    // a second exit code.
    runTask(std::move(starting));
    EXPECT_EQ(f.exits, QList<int>{0});
    EXPECT_TRUE(f.shell->windows()->windows().isEmpty()) << "no window opens after the exit";
}

// Returns null unless there is exactly one window with a visible page, so callers can poll it
// while the window is still being set up.
RepositoryPage *shownRepositoryPage(ShellFixture &f)
{
    const QList<DesktopWindow *> windows = f.shell->windows()->windows();
    if (windows.size() != 1)
        return nullptr;
    for (RepositoryPage *page : windows.first()->findChildren<RepositoryPage *>())
        if (page->isVisible())
            return page;
    return nullptr;
}

// Runs two shells in turn over one settings file: the first opens a repository and types a draft,
// the second must bring both back.
TEST(AppShell, AWindowRestoredAtStartOpensItsRepositoryAndShowsItsDraft)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    repo.write(u"a.txt"_s, "changed\n");
    // Kept outside the fixtures, because the first fixture's own folder goes away with it.
    TempDir settings;
    const QString file = settings.file(u"settings.secure"_s);
    {
        // The inner scope destroys the first shell completely before the second one reads the
        // file.
        ShellFixture first(file);
        first.start({repo.path()});
        RepositoryPage *page = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Looked up again on every poll and kept in the outer variable, so the code after the
            // wait uses the page that met the condition.
            page = shownRepositoryPage(first);
            return page && page->model() && page->snapshot() && page->snapshot()->has_value();
        }));
        // The inspector's composer is expected to show at this size, and the typing below needs it
        // visible.
        page->window()->resize(1440, 900);
        ASSERT_TRUE(waitUntil([&] { return page->inspectorComposer()->isVisible(); }));
        QWidget *summary = page->inspectorComposer()->summaryField();
        summary->setFocus();
        QTest::keyClicks(summary, u"Keep this draft"_s);
        EXPECT_EQ(first.coordinator().sessions().first()->bloc().commitDraft(), u"Keep this draft"_s);
        ASSERT_EQ(first.call(u"requestQuit"_s), MethodResponse::success(true));
        runTask(first.shell->exitApp());
    }
    ShellFixture again(file);
    // No argument this time, so the repository can only come from the saved settings.
    again.start({});
    RepositoryPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = shownRepositoryPage(again);
        return page && page->model() && page->snapshot() && page->snapshot()->has_value();
    })) << "the restored page works on its repository";
    EXPECT_EQ(page->model()->repository().path, repo.path());
    // The draft must appear both in the page's own message text and, once the window is wide
    // enough, in the inspector's summary.
    EXPECT_EQ(page->messageText()->text(), u"Keep this draft"_s);
    page->window()->resize(1440, 900);
    ASSERT_TRUE(waitUntil([&] { return page->inspectorComposer()->isVisible(); }));
    EXPECT_EQ(page->inspectorComposer()->summaryText(), u"Keep this draft"_s);
}

// A Git on PATH that holds every `log` while the hold file exists, so the first reads can be
// watched one at a time.
struct HeldLogGit {
    // Members are destroyed in reverse, so PATH is restored before the folder holding the script
    // is removed.
    TempDir bin;
    QString hold = bin.file(u"hold"_s);
    ScopedVariable path;

    HeldLogGit() : path("PATH", bin.path() + u":"_s + qEnvironmentVariable("PATH"))
    {
        // PATH already begins with bin here, but no git has been written there yet, so this finds
        // the real one. Searched for after the write below, it would find the script, which would
        // then run itself without end.
        const QString git = QStandardPaths::findExecutable(u"git"_s);
        bin.write(u"hold"_s, {});
        // Looks through all arguments, because options may stand before "log". A match waits,
        // checking every 20 ms until the hold file is gone; then the real Git replaces the shell
        // with the same arguments.
        bin.write(u"git"_s, "#!/bin/sh\n"
                            "for a in \"$@\"; do\n"
                            "  if [ \"$a\" = log ]; then\n"
                            "    while [ -e '" + hold.toUtf8() + "' ]; do sleep 0.02; done\n"
                            "    break\n"
                            "  fi\n"
                            "done\n"
                            "exec '" + git.toUtf8() + "' \"$@\"\n");
        QFile::setPermissions(bin.file(u"git"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Lets waiting Git processes go on even if the test failed before releasing them. Calling
    // release twice does no harm.
    ~HeldLogGit() { release(); }
    void release() { QFile::remove(hold); }
};

bool showsChange(RepositoryPage *page, const QString &path)
{
    const QList<GitChange> shown = page->changeList()->shown();
    return std::any_of(shown.cbegin(), shown.cend(), [&](const GitChange &change) { return change.path == path; });
}

// Holds the history read to check the order of loading: first the window with a loading text, then
// the branch and changes, and last the history.
TEST(AppShell, TheWindowShowsAtOnceAndFillsAsEachReadLands)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    repo.write(u"a.txt"_s, "changed\n");
    ShellFixture f;
    HeldLogGit git;  // released first when the test ends early
    // Start-up that waited for the held read would run into this bound.
    runTask(f.shell->start({repo.path()}), std::chrono::seconds(10));

    // Start-up is over while the history read is still held: the window is there, loading.
    RepositoryPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = shownRepositoryPage(f);
        return page && page->model();
    }));
    EXPECT_EQ(f.shell->windows()->windows().first()->windowTitle(), u"quorl · "_s + QFileInfo(repo.path()).fileName());
    // Found by its text while still loading; the pointer is kept to check later that the same
    // label is hidden.
    QLabel *reading = nullptr;
    for (QLabel *label : page->findChildren<QLabel *>())
        if (label->text() == u"Reading the repository…")
            reading = label;
    ASSERT_TRUE(reading);

    // The header and the change list fill while the history is still being read.
    ASSERT_TRUE(waitUntil([&] { return page->snapshot() && page->snapshot()->has_value() && showsChange(page, u"a.txt"_s); }));
    EXPECT_FALSE(reading->isVisible());
    EXPECT_EQ(page->snapshot()->value().branch, u"main"_s);
    // Together with the empty list below, this tells a history not yet read from a repository
    // without commits.
    EXPECT_TRUE(page->snapshot()->value().historyPending);
    EXPECT_TRUE(page->snapshot()->value().history.isEmpty());

    git.release();
    ASSERT_TRUE(waitUntil([&] { return !page->snapshot()->value().historyPending; }));
    EXPECT_EQ(page->snapshot()->value().history.size(), 1);
    // The change list must survive the arrival of the history.
    EXPECT_TRUE(showsChange(page, u"a.txt"_s));
}

// The real program, as the run script starts it.
QString runProgram(const QStringList &arguments, const QString &settings, const QString &shots)
{
    // Runs the program until it ends by itself, then returns windows.txt, which the callers expect
    // to hold a line per window: title, tab, error text.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QUORL_SETTINGS"_s, settings);
    environment.insert(u"QUORL_SHOTS"_s, shots);
    // Removed so that a run without arguments is not given a repository by the caller's
    // environment.
    environment.remove(u"QUORL_REPOSITORY"_s);
    program.setProcessEnvironment(environment);
    program.start(test::testProgramFolder() + QStringLiteral("/../src/host/quorl"), arguments);
    // A program that hangs fails here after 60 seconds.
    EXPECT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QFile lines(shots + u"/windows.txt"_s);
    EXPECT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QFileInfo(shots + u"/window-1.png"_s).size() > 0);
    return QString::fromUtf8(lines.readAll());
}

// The runs share one settings file but write to separate shot folders, so one run's output cannot
// pass for another's.
TEST(AppShell, TheProgramOpensANamedRepositoryOrTheHomeWithTheReason)
{
    TempDir dir;
    TestRepo repo;
    const QString settings = dir.file(u"settings.secure"_s);
    // Titles name the workspace, then the page.
    const QString workspace = u"Personal · "_s;
    EXPECT_EQ(runProgram({repo.path()}, settings, dir.file(u"one"_s)),
              workspace + u"quorl · "_s + QFileInfo(repo.path()).fileName() + u"\t\n"_s);
    // Only the path is made up; nothing is created there, and the error line must name it.
    const QString missing = dir.file(u"missing"_s);
    const QString home = runProgram({missing}, settings, dir.file(u"two"_s));
    EXPECT_EQ(home, workspace + u"quorl\tCould not open "_s + missing + u": There is no folder at "_s + missing + u".\n"_s);
    EXPECT_EQ(runProgram({}, settings, dir.file(u"three"_s)), workspace + u"quorl\t\n"_s);
    EXPECT_TRUE(QFileInfo::exists(settings)) << "the opened repository was saved in the catalog";
}

// Stops a running program from outside and expects an orderly exit with code 0.
TEST(AppShell, TheProgramQuitsOnATerminationRequestWhenTheAppAgrees)
{
    TempDir dir;
    TestRepo repo;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QUORL_SETTINGS"_s, dir.file(u"settings.secure"_s));
    // With this variable set the program ends by itself, as runProgram relies on; here it has to
    // stay up until it is told to stop.
    environment.remove(u"QUORL_SHOTS"_s);
    program.setProcessEnvironment(environment);
    program.start(test::testProgramFolder() + QStringLiteral("/../src/host/quorl"), {repo.path()});
    ASSERT_TRUE(program.waitForStarted());
    // The opened repository is saved in the catalog once the window is up.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dir.file(u"settings.secure"_s)); }, std::chrono::seconds(30)));
    // On Unix this sends SIGTERM. A process killed by the signal would be reported as a crash, so
    // NormalExit below shows that the program handled it.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30'000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

}  // namespace
