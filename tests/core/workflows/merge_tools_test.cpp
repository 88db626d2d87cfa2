// External merge tools with fake tools only: small scripts on a temporary PATH and
// "mergetool.<name>.cmd" entries of a real repository's configuration, never a real program.

#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/merge_tools.h"
#include "core/workflows/merge_tool_session.h"

#include "support/fake_executable.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace merge_tools_tests {
namespace {

// Puts folder in front of the PATH while it lives.
class PathInFront {
public:
    explicit PathInFront(const QString &folder) : _saved(qgetenv("PATH"))
    {
        // The old PATH stays behind the folder, so programs such as sh, cat and stat are still
        // found, while a name that exists in both places resolves to the fake. The initializer has
        // already read the old value into _saved when this line changes the variable.
        qputenv("PATH", QFile::encodeName(folder) + ':' + _saved);
    }
    ~PathInFront() { qputenv("PATH", _saved); }

private:
    QByteArray _saved;
};

// The statuses' ids and where each tool was found ("-" when it was not).
QStringList foundTools(const MergeToolDiscovery &discovery)
{
    QStringList found;
    // The statuses keep their order, so comparing the whole list also checks the order of the
    // tools. A tool found on the PATH reads like "bc PATH /tmp/x/bcompare", one that was not found
    // reads "meld - -".
    for (const MergeToolStatus &status : discovery.statuses)
        found.append(status.tool.id + u' ' + status.source.value_or(u"-"_s) + u' ' + status.executable.value_or(u"-"_s));
    return found;
}

// A real repository with the merge tool service on top of it, and separate folders for fake
// programs and for what they log. Configuration entries, programs and the PATH have to be in place
// before discover() is called, because it asks the service at that moment.
struct MergeToolsFixture {
    MergeToolsFixture()
    {
        // The identity goes into the configuration before the commit, which Git can refuse without
        // one. All members are built before this body runs, so service can be used here although
        // it is declared further down.
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        repo.commitFile(u"README"_s, "readme\n", u"base"_s);
        repository = runTask(service.open(repo.path()));
    }

    void config(const QString &key, const QString &value) { repo.git({u"config"_s, key, value}); }
    MergeToolDiscovery discover() { return runTask(tools().discover(repository)); }
    MergeTools &tools() { return service.mergeTools(); }

    // A known tool's status with a fake program in its place.
    MergeToolStatus fake(const QString &id, const QString &body, bool trustExitCode = true)
    {
        MergeToolStatus status;
        // The fake keeps the known tool's real arguments and name, so tests see the argument order
        // a real program would get. The id has to be one from the table, because the iterator
        // found is dereferenced directly.
        status.tool = *std::find_if(MergeTools::knownTools().begin(), MergeTools::knownTools().end(),
                                    [&](const MergeTool &tool) { return tool.id == id; });
        // The table's tools all trust their exit code; overriding it here lets a test take the
        // other path with the same tool.
        status.tool.trustExitCode = trustExitCode;
        status.executable = makeFakeExecutable(bin.path(), id + u"-fake"_s, body);
        status.source = u"PATH"_s;
        return status;
    }

    // Versions of a conflict in path, with the working file written into the worktree.
    ConflictVersions versions(const QString &path, std::optional<QByteArray> working = QByteArray("working\n"))
    {
        // The conflict is made by hand and no merge runs in the repository. The three sides and
        // the working file all differ, so the content of a copy tells which of them it came from.
        ConflictVersions versions;
        versions.path = path;
        versions.base = QByteArray("base\n");
        versions.ours = QByteArray("ours\n");
        versions.theirs = QByteArray("theirs\n");
        // Passing std::nullopt writes nothing, but it does not remove a file an earlier call left
        // at the same path.
        if (working)
            repo.write(path, *working);
        return versions;
    }

    std::shared_ptr<MergeToolSession> start(const MergeToolStatus &status, const ConflictVersions &conflict)
    {
        return runTask(tools().start(status, repository, conflict));
    }

    TestRepo repo;
    // Tests look for programs in bin once it is in front of the PATH. What must survive a
    // session's folder, or must not be found by name, goes into logs.
    TempDir bin;
    TempDir logs;
    // The spawner is declared before services, which keeps its address: members are destroyed in
    // reverse order, so it outlives them. For the same reason service, a reference into services,
    // comes after it.
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitService &service = services.git();
    GitRepository repository;
};

// Points the system's temporary folder at a folder of its own while it lives, so that other
// tests running at the same time leave nothing in it.
class PrivateTemporaryFolder {
public:
    // Both members are initialized before the body sets TMPDIR, so _saved holds the outer value.
    // Only sessions started while this object lives put their folders here.
    PrivateTemporaryFolder() : _saved(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(_folder.path())); }
    // qgetenv gives an empty array for an unset variable, so an empty value is turned back into an
    // unset one. The body runs before _folder is destroyed, so TMPDIR stops naming the folder
    // before it goes.
    ~PrivateTemporaryFolder() { _saved.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", _saved); }

    // The folders "quorl-merge-*" in it.
    QStringList mergeFolders() const
    {
        return QDir(_folder.path()).entryList({u"quorl-merge-*"_s}, QDir::Dirs | QDir::Hidden | QDir::System);
    }

private:
    TempDir _folder;
    QByteArray _saved;
};

// ---- the known tools ----

TEST(MergeToolTable, ArgumentsReplaceOnlyWholePlaceholders)
{
    MergeTool tool;
    tool.arguments = {u"$BASE"_s, u"-o"_s, u"$MERGED"_s, u"$LOCAL$REMOTE"_s, u"$REMOTE"_s, u"$LOCAL"_s, u"$base"_s};
    // The paths are passed as base, local, merged, remote, while the arguments ask for them in
    // another order, so a mixed-up pair would show. "$LOCAL$REMOTE" stays because the element is
    // not one placeholder, and "$base" because case counts.
    EXPECT_EQ(tool.argumentsFor(u"/b"_s, u"/l"_s, u"/m"_s, u"/r"_s),
              (QStringList{u"/b"_s, u"-o"_s, u"/m"_s, u"$LOCAL$REMOTE"_s, u"/r"_s, u"/l"_s, u"$base"_s}));
}

TEST(MergeToolTable, KeepsItsOrderAndItsMacOnlyTool)
{
    // The order is part of the contract: other tests here take the last entry to be opendiff, the
    // tool without any executable to look for.
    EXPECT_EQ(MergeTools::knownToolIds(), (QStringList{u"vscode"_s, u"meld"_s, u"kdiff3"_s, u"bc"_s, u"p4merge"_s,
                                                        u"smerge"_s, u"idea"_s, u"opendiff"_s}));
    for (const MergeTool &tool : MergeTools::knownTools()) {
        SCOPED_TRACE(tool.id.toStdString());
        EXPECT_TRUE(tool.trustExitCode);
        EXPECT_FALSE(tool.gitCommand);
        // Git's merge.tool may name a tool by one of its aliases, so a tool whose own id is not
        // among them could not be recognized by that id.
        EXPECT_TRUE(tool.aliases.contains(tool.id));
        // The list is searched for a whole element. That matters because argumentsFor() replaces
        // whole elements only, and a tool that never receives the merged path would have nowhere
        // to write its result.
        EXPECT_TRUE(tool.arguments.contains(u"$MERGED"_s));
        EXPECT_TRUE(tool.downloadPage.startsWith(u"https://"_s));
    }
    const MergeTool &fileMerge = MergeTools::knownTools().last();
    EXPECT_TRUE(fileMerge.executables.isEmpty());
    EXPECT_EQ(fileMerge.requirement, u"Requires the full Xcode app, not only the command line tools."_s);
}

TEST(MergeToolCopies, AreNamedAfterTheFile)
{
    // The label goes in front of the last dot, so "a.tar.gz" becomes "a.tar.BASE.gz". Without a
    // dot, or with the only one at the start as in ".bashrc", it goes to the end. A dot at the end
    // still counts: "x." splits into "x" and an empty extension and gives "x.BASE.".
    const struct {
        const char *file;
        const char *base;
        const char *merged;
    } rows[] = {
        {"Makefile", "Makefile.BASE", "Makefile.MERGED"}, {".bashrc", ".bashrc.BASE", ".bashrc.MERGED"},
        {"app.dart", "app.BASE.dart", "app.MERGED.dart"}, {"a.tar.gz", "a.tar.BASE.gz", "a.tar.MERGED.gz"},
        {"x.", "x.BASE.", "x.MERGED."},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(mergeCopyName(QString::fromUtf8(row.file), u"BASE"_s), QString::fromUtf8(row.base));
        EXPECT_EQ(mergeCopyName(QString::fromUtf8(row.file), u"MERGED"_s), QString::fromUtf8(row.merged));
    }
}

// ---- discovery ----

TEST(MergeToolDiscovery, FindsToolsOnThePathAndInGitsConfiguration)
{
    MergeToolsFixture fixture;
    const QString code = makeFakeExecutable(fixture.bin.path(), u"code"_s, u"exit 0"_s);
    const QString bcompare = makeFakeExecutable(fixture.bin.path(), u"bcompare"_s, u"exit 0"_s);
    makeFakeExecutable(fixture.bin.path(), u"opendiff"_s, u"exit 0"_s);  // never looked for on the PATH
    // A plain file with a tool's name must not count as installed, so meld is expected as "- -"
    // below.
    fixture.bin.write(u"meld"_s, "not executable\n");
    // This program lies in logs, which is not on the PATH, and has a name of its own, so the
    // configured path is the only way to find it.
    const QString kdiff3 = makeFakeExecutable(fixture.logs.path(), u"my-kdiff3"_s, u"exit 0"_s);
    fixture.config(u"mergetool.kdiff3.path"_s, kdiff3);
    fixture.config(u"mergetool.code.path"_s, fixture.bin.file(u"missing"_s));  // falls back to the PATH
    // A command for a name the table already has adds no second entry: meld stays a known tool,
    // and "git:meld" is checked to be absent at the end.
    fixture.config(u"mergetool.meld.cmd"_s, u"claimed by the known tool"_s);
    fixture.config(u"mergetool.mine.cmd"_s, u"cp \"$REMOTE\" \"$MERGED\""_s);
    // The blanks and capitals are deliberate input: the value still has to be read as true.
    fixture.config(u"mergetool.mine.trustExitCode"_s, u" TRUE "_s);
    fixture.config(u"mergetool.other.cmd"_s, u"true"_s);
    PathInFront path(fixture.bin.path());

    const MergeToolDiscovery discovery = fixture.discover();
    // The known tools come first in table order, found or not, and the commands from the
    // configuration follow with the prefix "git:". Their executable is the shell, since Git
    // defines such a command as a shell snippet.
    EXPECT_EQ(foundTools(discovery),
              (QStringList{u"vscode PATH "_s + code, u"meld - -"_s, u"kdiff3 Git configuration "_s + kdiff3,
                           u"bc PATH "_s + bcompare, u"p4merge - -"_s, u"smerge - -"_s, u"idea - -"_s,
                           u"opendiff - -"_s, u"git:mine Git command /bin/sh"_s,
                           u"git:other Git command /bin/sh"_s}));
    EXPECT_EQ(discovery.gitCommands, (QStringList{u"mine"_s, u"other"_s}));
    EXPECT_EQ(discovery.gitDefault, std::nullopt);

    const std::optional<MergeToolStatus> mine = discovery.status(u"git:mine"_s);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->tool.name, u"mine"_s);
    EXPECT_EQ(mine->tool.note, u"Command from your Git configuration"_s);
    EXPECT_EQ(mine->tool.gitCommand, u"cp \"$REMOTE\" \"$MERGED\""_s);
    EXPECT_TRUE(mine->tool.trustExitCode);
    // A Git command gets no arguments; it reads the paths from the variables BASE, LOCAL, REMOTE
    // and MERGED.
    EXPECT_TRUE(mine->tool.arguments.isEmpty());
    // This has the form of Git's --show-origin output. The refusal to run a command that was not
    // chosen quotes it, so the user can see which file defines the command.
    EXPECT_EQ(mine->definedIn, u"file:.git/config"_s);
    // Without a trustExitCode entry the exit code of a configured command says nothing, which is
    // Git's own default too.
    EXPECT_FALSE(discovery.status(u"git:other"_s)->tool.trustExitCode);
    EXPECT_EQ(discovery.status(u"git:meld"_s), std::nullopt);
}

TEST(MergeToolDiscovery, GitsChoiceNamesAKnownToolOrAGitCommand)
{
    // The first two rows are other names for known tools and map to the table's ids. "mine" is a
    // configured command and gets the prefix, and "nothing" is neither, so there is no default
    // even though a command exists.
    const struct {
        const char *tool;
        std::optional<QString> gitDefault;
    } rows[] = {
        {"bc3", u"bc"_s}, {"intellij", u"idea"_s}, {"mine", u"git:mine"_s}, {"nothing", std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.tool);
        // A new repository for each row keeps one row's merge.tool out of the next.
        MergeToolsFixture fixture;
        fixture.config(u"mergetool.mine.cmd"_s, u"true"_s);
        fixture.config(u"merge.tool"_s, QString::fromUtf8(row.tool));
        EXPECT_EQ(fixture.discover().gitDefault, row.gitDefault);
    }
}

TEST(MergeToolDiscovery, AnUnreadableConfigurationStillListsTheKnownTools)
{
    MergeToolsFixture fixture;
    // The file is replaced only after the fixture has opened the repository, so it is discovery
    // that meets the section header Git cannot parse.
    fixture.repo.write(u".git/config"_s, "[core\nbroken");
    const MergeToolDiscovery discovery = fixture.discover();
    EXPECT_EQ(discovery.statuses.size(), MergeTools::knownTools().size());
    EXPECT_TRUE(discovery.gitCommands.isEmpty());
    EXPECT_EQ(discovery.gitDefault, std::nullopt);
}

// ---- preferences ----

TEST(MergeToolPreferences, ChoicesAreSavedBeforeTheyApply)
{
    MergeToolsFixture fixture;
    MergeTools &tools = fixture.tools();
    QList<Json> saved;
    bool failSave = false;
    // The hook notes the value before it may throw, so saved also grows on a failed save. The
    // exception leaves through the coroutine and reaches the test where runTask() waits for
    // choose().
    tools.saveHook = [&](Json value) -> QCoro::Task<> {
        saved.append(value);
        if (failSave)
            throw FileSystemError(u"disk full"_s);
        co_return;
    };
    MergeToolDiscovery discovery;
    discovery.gitDefault = u"bc"_s;
    // With nothing chosen, Git's own default applies. The steps below put a default over it, then
    // a choice for the repository over that, and finally take both away again.
    EXPECT_EQ(tools.effective(fixture.repository, discovery), u"bc"_s);

    runTask(tools.choose(u"meld"_s, std::nullopt));
    EXPECT_EQ(tools.defaultToolId(), u"meld"_s);
    EXPECT_EQ(tools.effective(fixture.repository, discovery), u"meld"_s);
    // "builtin" is a real choice and not the absence of one: it hides both the default meld and
    // Git's bc, and effective() answers with no tool.
    runTask(tools.choose(u"builtin"_s, fixture.repository));
    EXPECT_EQ(tools.effective(fixture.repository, discovery), std::nullopt) << "the app's own resolver";
    // Choices for a repository are stored under its common folder, which linked worktrees of one
    // repository share.
    EXPECT_EQ(saved.last(), Json::parse(R"({"default":"meld","repositories":{)" + ("\"" + toStd(fixture.repository.commonDir) + "\"")
                                        + R"(:"builtin"}})"));

    failSave = true;
    // The new choice must not be visible in memory when it could not be written, or the app would
    // act on a choice that is gone after a restart.
    EXPECT_THROW(runTask(tools.choose(u"git:mine"_s, fixture.repository)), FileSystemError);
    EXPECT_EQ(tools.repositories().value(fixture.repository.commonDir), u"builtin"_s) << "a failed save changes nothing";
    EXPECT_THROW(runTask(tools.choose(std::nullopt, std::nullopt)), FileSystemError);
    EXPECT_EQ(tools.defaultToolId(), u"meld"_s);
    failSave = false;

    // The count is taken after the failed saves, which were recorded too, so any growth from here
    // on comes from a refused id.
    const qsizetype saves = saved.size();
    // "vim" is no known id, "git:" has no name behind its prefix, and "git:a\nb" has a line break
    // in the name. The check has to come before the save hook, which the unchanged count shows.
    for (const QString &bad : {u"vim"_s, u"git:"_s, u"git:a\nb"_s, u""_s}) {
        try {
            runTask(tools.choose(bad, std::nullopt));
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.name, u"toolId"_s);
        }
    }
    EXPECT_EQ(saved.size(), saves) << "nothing saved for a refused id";

    // Choosing nothing removes an entry: first the repository's, which uncovers the default, then
    // the default, which uncovers Git's choice again.
    runTask(tools.choose(std::nullopt, fixture.repository));
    EXPECT_TRUE(tools.repositories().isEmpty());
    runTask(tools.choose(std::nullopt, std::nullopt));
    EXPECT_EQ(tools.effective(fixture.repository, discovery), u"bc"_s);
}

// ---- sessions ----

TEST(MergeToolSessions, AToolThatIsNotInstalledDoesNotStart)
{
    MergeToolsFixture fixture;
    MergeToolStatus status;
    // The last known tool is opendiff. The status gets no executable, so the refusal does not
    // depend on what the machine has installed.
    status.tool = MergeTools::knownTools().last();
    EXPECT_EQ(failureOf(fixture.tools().start(status, fixture.repository, fixture.versions(u"a.txt"_s))),
              u"FileMerge (Xcode) is not installed."_s);
}

TEST(MergeToolSessions, AFailedStartLeavesNoFolder)
{
    MergeToolsFixture fixture;
    MergeToolStatus status = fixture.fake(u"meld"_s, u"exit 0"_s);
    // The status still claims an executable, but no file is there, so it is the launch that fails
    // and not the check for an installed tool.
    status.executable = fixture.bin.file(u"gone"_s);
    const PrivateTemporaryFolder temporary;
    const QString failure = failureOf(fixture.tools().start(status, fixture.repository, fixture.versions(u"a.txt"_s)));
    EXPECT_TRUE(failure.startsWith(u"Could not start Meld: "_s)) << failure.toStdString();
    EXPECT_TRUE(temporary.mergeFolders().isEmpty());
    // The same tool that can start leaves its folder there while it runs.
    status.executable = makeFakeExecutable(fixture.bin.path(), u"slow"_s, u"exec sleep 30"_s);
    const auto session = fixture.start(status, fixture.versions(u"a.txt"_s));
    EXPECT_EQ(temporary.mergeFolders().size(), 1);
    // Cancelling ends the tool but keeps its folder; discard() is what removes it.
    runTask(session->cancel());
    EXPECT_TRUE(runTask(session->outcome()).cancelled);
    runTask(session->discard());
    EXPECT_TRUE(temporary.mergeFolders().isEmpty());
}

TEST(MergeToolSessions, TheToolGetsItsFourCopiesInAPrivateFolder)
{
    MergeToolsFixture fixture;
    const QString log = fixture.logs.file(u"run.log"_s);
    // Records its working folder's mode, its arguments and every copy, and leaves MERGED alone.
    const MergeToolStatus status = fixture.fake(
        u"meld"_s, u"{ stat -c %a .; for a in \"$@\"; do echo \"$a\"; done; for f in *; do echo \"$f=$(cat \"$f\")\"; "
                   u"done; } > '"_s + log + u"'"_s);
    const auto session = fixture.start(status, fixture.versions(u"lib/app.dart"_s));
    const QString folder = session->folder();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(u"quorl-merge-"_s));
    EXPECT_EQ(session->mergedPath(), folder + u"/app.MERGED.dart"_s);
    EXPECT_EQ(session->writtenMerged(), QByteArray("working\n"));

    const MergeToolOutcome outcome = runTask(session->outcome());
    EXPECT_EQ(outcome, (MergeToolOutcome{0, false, false, true, QByteArray("working\n"), folder}));
    const QString at = folder + u'/';
    // Mode 700 lets only the owner into the folder. The next five lines are Meld's arguments, then
    // come the four copies with their content; the empty last element is what split() leaves after
    // the final line break.
    EXPECT_EQ(QString::fromUtf8(fixture.logs.read(u"run.log"_s)).split(u'\n'),
              (QStringList{u"700"_s, u"--output"_s, at + u"app.MERGED.dart"_s, at + u"app.LOCAL.dart"_s,
                           at + u"app.BASE.dart"_s, at + u"app.REMOTE.dart"_s, u"app.BASE.dart=base"_s,
                           u"app.LOCAL.dart=ours"_s, u"app.MERGED.dart=working"_s, u"app.REMOTE.dart=theirs"_s,
                           u""_s}));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "a clean run leaves nothing behind";
    EXPECT_EQ(fixture.repo.read(u"lib/app.dart"_s), QByteArray("working\n")) << "the worktree is never touched";
}

TEST(MergeToolSessions, MergedStartsFromTheWorkingFileElseOurs)
{
    MergeToolsFixture fixture;
    const MergeToolStatus status = fixture.fake(u"kdiff3"_s, u"exit 0"_s);
    // Each prepare() changes what versions() has just written: it leaves the regular file, removes
    // it, or puts a link to README in its place. The link must not be followed, so MERGED starts
    // as "ours" and not as README's text.
    const struct {
        const char *what;
        std::function<void()> prepare;
        QByteArray merged;
    } rows[] = {
        {"a regular file", [] {}, "working\n"},
        {"nothing", [&] { QFile::remove(fixture.repo.dir().file(u"a.txt"_s)); }, "ours\n"},
        {"a link", [&] {
             QFile::remove(fixture.repo.dir().file(u"a.txt"_s));
             ::symlink("README", QFile::encodeName(fixture.repo.dir().file(u"a.txt"_s)).constData());
         }, "ours\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const ConflictVersions conflict = fixture.versions(u"a.txt"_s);
        // The order matters: versions() writes the working file, prepare() alters it, and only
        // then does start() look at it.
        row.prepare();
        const auto session = fixture.start(status, conflict);
        EXPECT_EQ(session->writtenMerged(), row.merged);
        runTask(session->outcome());
    }
    // With neither a working file nor an "ours" version there is nothing to start from, so MERGED
    // is created empty.
    ConflictVersions deleted = fixture.versions(u"b.txt"_s, std::nullopt);
    deleted.ours.reset();
    const auto session = fixture.start(status, deleted);
    EXPECT_EQ(session->writtenMerged(), QByteArray());
    runTask(session->outcome());
}

TEST(MergeToolSessions, OutcomesKeepTheFolderByTheRules)
{
    // The folder is kept in two cases: a trusted tool failed, or the merged copy can no longer be
    // read as a regular file. So "exit 1" keeps it with trust and drops it without, and a folder
    // in place of MERGED keeps it although the exit code is not trusted. A copy that cannot be
    // read never counts as changed.
    const struct {
        const char *what;
        const char *body;
        bool trust;
        int exitCode;
        std::optional<QByteArray> merged;
        bool changed;
        bool kept;
    } rows[] = {
        {"merged and succeeded", "printf 'merged\\n' > \"$2\"", true, 0, QByteArray("merged\n"), true, false},
        {"unchanged", "exit 0", true, 0, QByteArray("working\n"), false, false},
        {"failed, trusted", "printf 'half\\n' > \"$2\"; exit 1", true, 1, QByteArray("half\n"), true, true},
        {"failed, not trusted", "exit 1", false, 1, QByteArray("working\n"), false, false},
        {"merged copy deleted", "rm \"$2\"", true, 0, std::nullopt, false, true},
        {"merged copy made a folder", "rm \"$2\"; mkdir \"$2\"", false, 0, std::nullopt, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        MergeToolsFixture fixture;
        // Meld's arguments: --output MERGED LOCAL BASE REMOTE.
        const MergeToolStatus status = fixture.fake(u"meld"_s, QString::fromUtf8(row.body), row.trust);
        const auto session = fixture.start(status, fixture.versions(u"a.txt"_s));
        const MergeToolOutcome outcome = runTask(session->outcome());
        EXPECT_EQ(outcome.exitCode, row.exitCode);
        EXPECT_EQ(outcome.merged, row.merged);
        EXPECT_EQ(outcome.changed, row.changed);
        EXPECT_EQ(outcome.trustExitCode, row.trust);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(outcome.folder, session->folder());
        EXPECT_EQ(QFileInfo::exists(outcome.folder), row.kept);
        // In the rows that kept nothing the folder is already gone, so this also checks that
        // discarding twice does no harm.
        runTask(session->discard());
        EXPECT_FALSE(QFileInfo::exists(outcome.folder));
    }
}

TEST(MergeToolSessions, AMergedCopyReplacedByALinkIsNeverRead)
{
    MergeToolsFixture fixture;
    const QString secret = fixture.logs.write(u"secret"_s, "private\n");
    // Reading through the link would put the other file's content into the outcome as if it were
    // the merge result. The tool exits with success here, so the folder is kept because of the
    // link alone.
    const MergeToolStatus status = fixture.fake(u"meld"_s, u"rm \"$2\"; ln -s '"_s + secret + u"' \"$2\""_s);
    const auto session = fixture.start(status, fixture.versions(u"a.txt"_s));
    const MergeToolOutcome outcome = runTask(session->outcome());
    EXPECT_EQ(outcome.merged, std::nullopt);
    EXPECT_FALSE(outcome.changed);
    EXPECT_TRUE(QFileInfo::exists(outcome.folder)) << "an unreadable copy keeps the folder";
    runTask(session->discard());
    EXPECT_FALSE(QFileInfo::exists(outcome.folder));
    EXPECT_EQ(fixture.logs.read(u"secret"_s), QByteArray("private\n")) << "discard removes the link, not its target";
}

TEST(MergeToolSessions, AGitCommandRunsOnlyOnceChosenForTheRepository)
{
    MergeToolsFixture fixture;
    const QString log = fixture.logs.file(u"env.log"_s);
    // The command logs the three input paths and the PATH it was given, one on each line, and then
    // takes "theirs" as the result.
    fixture.config(u"mergetool.mine.cmd"_s, u"{ echo \"$BASE\"; echo \"$LOCAL\"; echo \"$REMOTE\"; echo \"$PATH\"; } > '"_s
                                                + log + u"'; cat \"$REMOTE\" > \"$MERGED\""_s);
    const MergeToolStatus mine = *fixture.discover().status(u"git:mine"_s);
    const ConflictVersions conflict = fixture.versions(u"Makefile"_s);
    EXPECT_EQ(failureOf(fixture.tools().start(mine, fixture.repository, conflict)),
              u"The merge tool mine runs a command from file:.git/config. Choose it for this repository before "
              "running it."_s);
    runTask(fixture.tools().choose(u"git:mine"_s, std::nullopt));
    // The first 21 characters end just inside the word "runs", enough to tell this refusal from
    // any other failure.
    EXPECT_EQ(failureOf(fixture.tools().start(mine, fixture.repository, conflict)).left(21), u"The merge tool mine r"_s)
        << "a default is not a choice for this repository";

    runTask(fixture.tools().choose(u"git:mine"_s, fixture.repository));
    // The status is the one discovered before the choice, so start() looks the choice up itself
    // and does not rely on the status.
    const auto session = fixture.start(mine, conflict);
    const MergeToolOutcome outcome = runTask(session->outcome());
    EXPECT_EQ(outcome.merged, QByteArray("theirs\n"));
    EXPECT_TRUE(outcome.changed);
    EXPECT_FALSE(outcome.trustExitCode);
    const QString at = session->folder() + u'/';
    const QStringList lines = QString::fromUtf8(fixture.logs.read(u"env.log"_s)).split(u'\n');
    // Four echoed lines and the empty piece after the last line break make five; lines[3] below
    // needs them.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.mid(0, 3), (QStringList{at + u"Makefile.BASE"_s, at + u"Makefile.LOCAL"_s, at + u"Makefile.REMOTE"_s}));
    EXPECT_TRUE(lines[3].endsWith(u":/usr/local/bin:/usr/bin"_s)) << lines[3].toStdString();
}

// Whether the process has ended: gone, or a zombie nobody collected yet.
bool processEnded(qint64 id)
{
    // The line reads like "123 (sleep) Z 1": the state stands two characters behind the closing
    // bracket. The search runs from the end because a program's name may contain brackets itself.
    // A file that cannot be opened, or text without a bracket, means the process is gone.
    QFile status(u"/proc/"_s + QString::number(id) + u"/stat"_s);
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = status.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

TEST(MergeToolSessions, CancelEndsTheChildrenBeforeTheTool)
{
    MergeToolsFixture fixture;
    const QString log = fixture.logs.file(u"tree"_s);
    // Two children, one with a child of its own. On SIGTERM the tool writes, for each child,
    // whether it had already been signalled (pending SIGTERM) or ended.
    const QString body = uR"(sleep 30 & a=$!
sh -c 'sleep 30 & echo $! > "$0.grand"; wait' ')"_s + log + uR"(' & b=$!
state() {
  s=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' /proc/$1/status 2>/dev/null)
  p=$(sed -n 's/^ShdPnd:[[:space:]]*//p' /proc/$1/status 2>/dev/null)
  q=$(sed -n 's/^SigPnd:[[:space:]]*//p' /proc/$1/status 2>/dev/null)
  # A child that took its signal already and is on its way out has the kernel's exiting flag; just
  # before that flag it has taken the signal off its pending set and runs again, which these
  # children, asleep until signalled, do for no other reason.
  f=$(sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f7)
  if [ -z "$s" ] || [ "$s" = Z ] || [ "$s" = R ] || [ $(( 0x${p:-0} & 0x4000 )) -ne 0 ] \
     || [ $(( 0x${q:-0} & 0x4000 )) -ne 0 ] || [ $(( ${f:-0} & 4 )) -ne 0 ]; then
    echo signalled; else echo running; fi
}
trap 'state $a > ")"_s + log + uR"(.order"; state $b >> ")"_s + log + uR"(.order"; exit 143' TERM
# Named only once the trap is in place: the test cancels as soon as it reads them.
echo "$a $b" > ')"_s + log + uR"(.kids'
# The children end first; the tool stays until its own signal comes.
while :; do sleep 1 & wait $!; done
)"_s;
    const MergeToolStatus status = fixture.fake(u"p4merge"_s, body);
    const auto session = fixture.start(status, fixture.versions(u"a.txt"_s));
    // Both files have to be there before cancelling: the tool writes .kids after setting its trap,
    // and the second child writes .grand in its own time.
    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo(log + u".kids"_s).size() > 0 && QFileInfo(log + u".grand"_s).size() > 0;
    }));
    const QStringList kids = QString::fromUtf8(fixture.logs.read(u"tree.kids"_s)).trimmed().split(u' ');
    const qint64 grandchild = fixture.logs.read(u"tree.grand"_s).trimmed().toLongLong();
    ASSERT_EQ(kids.size(), 2);

    // From here on the counted "-P" calls belong to the cancellation.
    fixture.spawner.clear();
    runTask(session->cancel());
    const MergeToolOutcome outcome = runTask(session->outcome(), std::chrono::seconds(10));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.exitCode, 143);
    EXPECT_TRUE(QFileInfo::exists(outcome.folder)) << "a cancelled session keeps its folder";
    EXPECT_EQ(fixture.logs.read(u"tree.order"_s), QByteArray("signalled\nsignalled\n"));
    // The outcome waits for the tool, not for its descendants, so they are given time to
    // disappear.
    EXPECT_TRUE(waitUntil([&] {
        return processEnded(kids[0].toLongLong()) && processEnded(kids[1].toLongLong()) && processEnded(grandchild);
    }));
    EXPECT_GE(fixture.spawner.count(u"-P"_s), 3) << "the tool, its children and the grandchild were asked for";
    runTask(session->discard());

    const int asked = fixture.spawner.count(u"-P"_s);
    runTask(session->cancel());  // after the end: nothing left to ask for or signal
    EXPECT_EQ(fixture.spawner.count(u"-P"_s), asked);
}

}  // namespace
}  // namespace merge_tools_tests
