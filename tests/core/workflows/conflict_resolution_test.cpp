// Conflicted paths read and resolved against the real git: every resolution must leave the index
// and the working file as "checkout --ours/--theirs" plus "add" (or "rm") leave a twin repository,
// and refusals must change nothing.

#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/workflows/conflict_versions.h"
#include "core/workflows/git_workflow.h"

#include "workflow_fixture.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace conflict_resolution_tests {
namespace {

// These texts are compared word for word with what failureOf returns, so a reworded message in the
// workflow needs the same change here.
const QString unsupportedPath = u"Unsupported conflict path."_s;
const QString noStages = u"This file no longer has unresolved index stages."_s;
const QString parentLinked = u"The conflict parent is missing or linked."_s;
const QString conflictChanged = u"The conflict changed. Open it again."_s;
const QString markersLeft = u"Remove conflict markers before marking this file resolved."_s;
const QString checkoutChanged = u"The checkout changed while reviewing this action. Review it again."_s;

// These values are not index stage numbers. Git numbers the stages 1 for base, 2 for ours and 3
// for theirs, while the enum starts at 0, so the tests translate a side before they use it as a
// stage.
enum Side { baseSide, oursSide, theirsSide };

// Whatever file or link holds the path is removed first, because symlink fails on an existing
// name. The target is stored as given and need not exist.
void makeLink(TempDir &dir, const QString &relative, const QByteArray &target)
{
    const QByteArray where = QFile::encodeName(dir.file(relative));
    ::unlink(where.constData());
    QDir().mkpath(QFileInfo(dir.file(relative)).path());
    ASSERT_EQ(::symlink(target.constData(), where.constData()), 0);
}

// Sets the mode in both directions, so a script that was executable on one side loses the bit when
// another side is written.
void makeExecutable(TempDir &dir, const QString &relative, bool executable)
{
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(relative)).constData(), executable ? 0755 : 0644), 0);
}

// How a path stands in a worktree: absent, a link and its target, or a file with its execute bit
// and bytes.
QString entryOf(TempDir &dir, const QString &relative)
{
    const QByteArray where = QFile::encodeName(dir.file(relative));
    struct stat status {};
    // lstat describes the link itself. The links of the SymbolicLink case point at names that do
    // not exist, and stat would follow them and report the path as absent.
    if (::lstat(where.constData(), &status) != 0)
        return u"absent"_s;
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        // readlink writes no terminating null, so the returned size has to go along with the
        // buffer.
        const ssize_t size = ::readlink(where.constData(), target, sizeof target);
        return u"link -> "_s + QString::fromUtf8(target, size);
    }
    if (S_ISDIR(status.st_mode))
        return u"folder"_s;
    const QString kind = (status.st_mode & 0111) ? u"executable "_s : u"file "_s;
    // Hexadecimal keeps null bytes and line endings visible in a failed comparison; "ok\n" reads
    // as 6f6b0a.
    return kind + QString::fromLatin1(dir.read(relative).toHex());
}

// One kind of conflict: what the path holds in the base, ours (main) and theirs (topic).
struct ConflictCase {
    // Besides naming the tests, this is the key under which conflictSource keeps the built
    // repository, so two cases with one name would share the first one's conflict.
    const char *name;
    QString path;
    // Puts the path into the state of one side. buildConflict calls it in the order base, theirs,
    // ours, with the base commit's files checked out before each of the last two.
    std::function<void(TempDir &, Side)> state;
};

// A case that deletes or links the path on one side handles that side itself and passes "" for it
// here, so that empty text is not written.
void writeSide(TempDir &dir, const QString &path, Side side, const QByteArray &base, const QByteArray &ours,
               const QByteArray &theirs)
{
    dir.write(path, side == baseSide ? base : side == oursSide ? ours : theirs);
}

const ConflictCase conflictCases[] = {
    {"Text", u"a.txt"_s,
     [](TempDir &dir, Side side) { writeSide(dir, u"a.txt"_s, side, "one\nbase\n", "one\nours\n", "one\ntheirs\n"); }},
    {"Binary", u"image.bin"_s,
     [](TempDir &dir, Side side) {
         // The lengths are given because each content starts with a null byte, at which a plain
         // literal would end. "\0base" is 1 + 4 = 5 bytes.
         writeSide(dir, u"image.bin"_s, side, QByteArray("\0base", 5), QByteArray("\0ours\1", 6),
                   QByteArray("\0theirs\2", 8));
     }},
    {"ExecutableBit", u"run.sh"_s,
     [](TempDir &dir, Side side) {
         writeSide(dir, u"run.sh"_s, side, "echo base\n", "echo ours\n", "echo theirs\n");
         // Ours alone gets the execute bit, so the mode differs between the sides as well as the
         // text.
         makeExecutable(dir, u"run.sh"_s, side == oursSide);
     }},
    {"SymbolicLink", u"current"_s,
     [](TempDir &dir, Side side) {
         makeLink(dir, u"current"_s, side == baseSide ? "v1" : side == oursSide ? "v2" : "v3");
     }},
    {"LinkAgainstFile", u"entry"_s,
     [](TempDir &dir, Side side) {
         // The two sides differ in type, a link on main and a regular file on topic, so the
         // resolution may have to replace one type with the other.
         if (side == oursSide)
             makeLink(dir, u"entry"_s, "elsewhere");
         else
             writeSide(dir, u"entry"_s, side, "base\n", "", "theirs\n");
     }},
    {"DeletedByUs", u"gone.txt"_s,
     [](TempDir &dir, Side side) {
         if (side == oursSide)
             QFile::remove(dir.file(u"gone.txt"_s));
         else
             writeSide(dir, u"gone.txt"_s, side, "base\n", "", "theirs\n");
     }},
    {"DeletedByThem", u"kept.txt"_s,
     [](TempDir &dir, Side side) {
         if (side == theirsSide)
             QFile::remove(dir.file(u"kept.txt"_s));
         else
             writeSide(dir, u"kept.txt"_s, side, "base\n", "ours\n", "");
     }},
    {"NestedPath", u"src/deep/file.c"_s,
     [](TempDir &dir, Side side) {
         writeSide(dir, u"src/deep/file.c"_s, side, "int a;\n", "int ours;\n", "int theirs;\n");
     }},
};

// Builds the same conflict in a repository: the base commit, theirs on "topic", ours on "main",
// then a merge of topic that stops.
void buildConflict(TestRepo &repo, const ConflictCase &conflict)
{
    repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
    repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
    // README is the same on both sides and merges cleanly. Tests use it as a tracked path without
    // a conflict, and as a file to change beside the conflicted one.
    repo.write(u"README"_s, "readme\n");
    conflict.state(repo.dir(), baseSide);
    repo.commitAll(u"base"_s);
    // topic starts at the base commit and main does not move until ours is committed. Both sides
    // therefore have the base commit as their merge base, which supplies stage 1.
    repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
    conflict.state(repo.dir(), theirsSide);
    repo.commitAll(u"theirs"_s);
    repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    conflict.state(repo.dir(), oursSide);
    repo.commitAll(u"ours"_s);
    // The merge is expected to fail, so it runs through tryGit, which hands back the exit code.
    // The repository is left in the middle of the merge, with the stages in the index.
    const GitRun merge = repo.tryGit({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"topic"_s});
    ASSERT_NE(merge.exitCode, 0) << "the merge should stop on a conflict";
}

// The conflict built once per test program, copied for each repository that needs it.
const TestRepo &conflictSource(const ConflictCase &conflict)
{
    // The map owns the repositories through pointers, so a returned reference stays valid while
    // later cases are added.
    static std::map<std::string, std::unique_ptr<TestRepo>> built;
    // Looking up a new name creates an empty slot, and the reference lets the lines below fill
    // that same slot.
    std::unique_ptr<TestRepo> &repo = built[conflict.name];
    if (!repo) {
        repo = std::make_unique<TestRepo>();
        buildConflict(*repo, conflict);
    }
    return *repo;
}

// Holds one private copy of a built conflict and the services opened on it, so a test may resolve
// or damage it without touching the shared source. The members are initialised in the order they
// are declared: the spawner comes before the services that take its address, and the services
// before the reference to their git service.
struct ConflictFixture {
    explicit ConflictFixture(const ConflictCase &conflict)
        : conflict(conflict), repo(TestRepo::CopyOf{conflictSource(conflict)})
    {
        // Opening waits for the constructor body, when the copied repository and the services both
        // exist.
        repository = runTask(service.open(repo.path()));
    }

    ConflictVersions read(const QString &path) { return runTask(GitWorkflow::conflictVersions(service, repository, path)); }
    ConflictVersions read() { return read(conflict.path); }
    // Returns "succeeded" or the text of the failure. No bytes means the chosen side has deleted
    // the path; no stage means the bytes are an edited result instead of one side taken as it is.
    QString resolve(const ConflictVersions &versions, std::optional<QByteArray> bytes, std::optional<int> stage)
    {
        return failureOf(GitWorkflow::resolveConflict(service, repository, versions, std::move(bytes), stage));
    }
    // One line for each index entry, with mode, object id, stage and path. A conflict has lines
    // with stages 1 to 3, a resolved path has one line with stage 0, and a removed path has none.
    // Comparing this text therefore shows whether anything was staged.
    QString stages(const QString &path) { return repo.gitText({u"ls-files"_s, u"--stage"_s, u"--"_s, path}); }
    QString stages() { return stages(conflict.path); }
    // Files below the worktree whose names hold the temporary suffix.
    QStringList strays()
    {
        QStringList found;
        // Hidden entries are included because the temporary name may begin with a dot. The
        // iterator does not follow linked folders, so files outside the worktree need a check of
        // their own.
        QDirIterator it(repo.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            if (name.contains(u".quorl-resolved-"_s))
                found.append(name);
        }
        return found;
    }

    QStringList storedBackupReasons() { return test::storedBackupReasons(services.backups(), repository); }

    // A reference, so the case has to outlive the fixture; the table and the test parameters both
    // do.
    const ConflictCase &conflict;
    TestRepo repo;
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitService &service = services.git();
    GitRepository repository;
};

// Combined with both sides, the 8 cases give 16 tests.
class ConflictKinds : public ::testing::TestWithParam<std::tuple<ConflictCase, Side>> {};

TEST_P(ConflictKinds, ResolvingASideMatchesCheckoutOfThatSideAndAdd)
{
    const auto &[conflict, side] = GetParam();
    ConflictFixture subject(conflict);
    // Subject and oracle are copies of the same stopped merge, so a difference at the end comes
    // from how each was resolved.
    TestRepo oracle(TestRepo::CopyOf{conflictSource(conflict)});

    const ConflictVersions versions = subject.read();
    const int stage = side == oursSide ? 2 : 3;
    // No content for the chosen stage means that side deleted the path, as ours does in
    // DeletedByUs.
    const std::optional<QByteArray> bytes = stage == 2 ? versions.ours : versions.theirs;
    // Checking out a side that has no stage is an error in git, so a deleted side is resolved with
    // "rm" instead.
    if (bytes) {
        oracle.git({u"checkout"_s, side == oursSide ? u"--ours"_s : u"--theirs"_s, u"--"_s, conflict.path});
        oracle.git({u"add"_s, u"--"_s, conflict.path});
    } else {
        oracle.git({u"rm"_s, u"-q"_s, u"--"_s, conflict.path});
    }

    EXPECT_EQ(subject.resolve(versions, bytes, stage), u"succeeded"_s);
    // The lines hold mode and object id, so equal text means that the same content is staged with
    // the same type and execute bit. The worktree is compared separately below, since the index
    // can be right while the file on disk is not.
    EXPECT_EQ(subject.stages(), oracle.gitText({u"ls-files"_s, u"--stage"_s, u"--"_s, conflict.path}));
    EXPECT_EQ(entryOf(subject.repo.dir(), conflict.path), entryOf(oracle.dir(), conflict.path));
    EXPECT_TRUE(subject.strays().isEmpty());
    // Reading again must fail, which proves that the conflict stages are gone and not merely
    // joined by a new entry.
    EXPECT_EQ(failureOf(GitWorkflow::conflictVersions(subject.service, subject.repository, conflict.path)), noStages);
}

class ConflictReading : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(ConflictReading, ReadsTheStagesAndTheWorkingFileAsGitHoldsThem)
{
    const ConflictCase &conflict = GetParam();
    ConflictFixture subject(conflict);
    const ConflictVersions versions = subject.read();
    EXPECT_EQ(versions.indexEntries, subject.stages());
    EXPECT_EQ(versions.operation, GitOperation::merge);
    EXPECT_EQ(versions.plan.path, subject.repository.path);
    EXPECT_TRUE(versions.plan.commits.isEmpty());
    // Stage n is at index n - 1, so stage 2, ours, is contents[1].
    const std::optional<QByteArray> contents[] = {versions.base, versions.ours, versions.theirs};
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        // ":2:a.txt" names the content of stage 2 directly. Git fails when the path lacks that
        // stage, and the test takes this as the sign of a side without the path.
        const GitRun shown = subject.repo.tryGit({u"show"_s, u':' + QString::number(stage) + u':' + conflict.path});
        if (shown.exitCode != 0) {
            // A missing stage must be missing in both places, with no content and no mode, so that
            // callers can tell a deleted file from an empty one.
            EXPECT_FALSE(contents[stage - 1]);
            EXPECT_FALSE(versions.modes.contains(stage));
            continue;
        }
        EXPECT_EQ(contents[stage - 1], shown.out);
        // Mode, id and stage are put together in the form of "ls-files --stage", such as "100644
        // <id> 2", a tab and the path. Finding that line in the listing ties the parsed fields to
        // the raw text.
        const QString entry = versions.modes.value(stage) + u' ' + versions.objectIds.value(stage) + u' '
                              + QString::number(stage) + u'\t' + conflict.path;
        EXPECT_TRUE(versions.indexEntries.split(u'\n').contains(entry)) << entry.toStdString();
    }
    // The expectation follows what the merge left on disk. Regular files are read byte for byte,
    // while a link, a folder or an absent path gives no working content.
    const QString working = entryOf(subject.repo.dir(), conflict.path);
    if (working.startsWith(u"file "_s) || working.startsWith(u"executable "_s))
        EXPECT_EQ(versions.working, subject.repo.read(conflict.path));
    else
        EXPECT_EQ(versions.working, std::nullopt) << working.toStdString();
    EXPECT_FALSE(versions.submodule());
}


INSTANTIATE_TEST_SUITE_P(Conflicts, ConflictKinds,
                         ::testing::Combine(::testing::ValuesIn(conflictCases), ::testing::Values(oursSide, theirsSide)),
                         [](const auto &info) {
                             // Joins case and side, as in "TextOurs" and "TextTheirs", because the
                             // case name alone would occur twice.
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) == oursSide ? "Ours" : "Theirs");
                         });
INSTANTIATE_TEST_SUITE_P(Conflicts, ConflictReading, ::testing::ValuesIn(conflictCases),
                         [](const auto &info) { return std::string(info.param.name); });

// These three pick cases by position: 0 is Text, 3 is SymbolicLink and 7 is NestedPath. New cases
// belong at the end of the table, or the tests below silently run on another conflict.
const ConflictCase &textCase() { return conflictCases[0]; }
const ConflictCase &linkCase() { return conflictCases[3]; }
const ConflictCase &nestedCase() { return conflictCases[7]; }

// A marker is exactly seven characters at the start of a line, followed by a blank or the line's
// end, with "\r\n" accepted too. A lone "=======" does not count, as ordinary text may hold such a
// line.
TEST(ConflictMarkers, FindMarkerLinesOnly)
{
    const struct {
        const char *text;
        bool markers;
    } rows[] = {
        {"<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> topic\n", true},
        {"a\n<<<<<<<\nb\n", true},
        {"a\n>>>>>>>\r\nb", true},
        {"a\n||||||| base\n", true},
        {"=======\n", false},
        {"<<<<<<<< eight\n", false},
        {"<<<<<<<x\n", false},
        {" <<<<<<< indented\n", false},
        {"text <<<<<<< inside\n", false},
        {"<<<<<< six\n", false},
        {"", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(hasConflictMarkers(QString::fromUtf8(row.text)), row.markers) << row.text;
}

TEST(ConflictPaths, UnsafePathsAreRefusedBeforeAnyGitCommand)
{
    ConflictFixture subject(textCase());
    const ConflictVersions good = subject.read();
    // The rows cover empty and absolute paths, backslashes, empty and dot components, ".git" in
    // any letter case, a trailing slash and an embedded null. The last needs its length of 3, or
    // the string would end after "a".
    const QString paths[] = {u""_s,         u"/a.txt"_s,     u"a\\b"_s,       u"a//b"_s,    u"../a.txt"_s,
                             u"./a.txt"_s,  u"dir/../a.txt"_s, u".GIT/config"_s, u"x/.Git/y"_s, u"a.txt/"_s,
                             QString::fromUtf16(u"a\0b", 3)};
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Emptied for each path, so the check for no calls speaks about this path and not about
        // the reading that made the good versions.
        subject.spawner.clear();
        EXPECT_EQ(failureOf(GitWorkflow::conflictVersions(subject.service, subject.repository, path)), unsupportedPath);
        // Everything but the path comes from a genuine reading, so resolveConflict has to check
        // the path itself and cannot rely on conflictVersions having refused it.
        ConflictVersions forged = good;
        forged.path = path;
        EXPECT_EQ(subject.resolve(forged, QByteArray("x\n"), std::nullopt), unsupportedPath);
        EXPECT_TRUE(subject.spawner.calls.empty());
    }
    EXPECT_EQ(subject.stages(), good.indexEntries);
}

TEST(ConflictPaths, AResolvedOrCleanPathHasNoStages)
{
    ConflictFixture subject(textCase());
    // A tracked path without a conflict and a path git does not know get the same answer, since
    // neither has entries at stages 1 to 3.
    EXPECT_EQ(failureOf(GitWorkflow::conflictVersions(subject.service, subject.repository, u"README"_s)), noStages);
    EXPECT_EQ(failureOf(GitWorkflow::conflictVersions(subject.service, subject.repository, u"missing"_s)), noStages);
}

TEST(ConflictResolution, EditedBytesWithMarkersAreRefusedUnlessBinary)
{
    ConflictFixture subject(textCase());
    const ConflictVersions versions = subject.read();
    const QByteArray working = subject.repo.read(u"a.txt"_s);
    // Without a stage the bytes count as edited text, so leftover markers are refused. The second
    // attempt ends its marker line with "\r\n", which must not hide it.
    EXPECT_EQ(subject.resolve(versions, QByteArray("one\n<<<<<<< HEAD\nours\n"), std::nullopt), markersLeft);
    EXPECT_EQ(subject.resolve(versions, QByteArray("ok\r\n>>>>>>>\r\n"), std::nullopt), markersLeft);
    EXPECT_EQ(subject.stages(), versions.indexEntries);
    EXPECT_EQ(subject.repo.read(u"a.txt"_s), working);

    // The null byte makes this content binary, and the marker check then no longer applies. The
    // length is given so that the bytes after the null are kept.
    const QByteArray binary("one\n<<<<<<< HEAD\n\0ours\n", 22);
    EXPECT_EQ(subject.resolve(versions, binary, std::nullopt), u"succeeded"_s);
    EXPECT_EQ(subject.repo.read(u"a.txt"_s), binary);
    // A resolved path has a single entry at stage 0. Its id must equal the hash of the file on
    // disk, so index and worktree hold the same bytes.
    EXPECT_EQ(subject.stages(), u"100644 "_s + subject.repo.gitText({u"hash-object"_s, u"a.txt"_s}) + u" 0\ta.txt"_s);
    // One reason is stored although three resolutions were tried, so the two refused ones made no
    // backup.
    EXPECT_EQ(subject.storedBackupReasons(), QStringList{u"Before resolving a.txt"_s});
}

TEST(ConflictResolution, EditedBytesKeepTheModeOfOurs)
{
    ConflictFixture subject(conflictCases[2]);  // ours is executable
    const ConflictVersions versions = subject.read();
    EXPECT_EQ(subject.resolve(versions, QByteArray("echo merged\n"), std::nullopt), u"succeeded"_s);
    EXPECT_EQ(entryOf(subject.repo.dir(), u"run.sh"_s), u"executable "_s + QString::fromLatin1(QByteArray("echo merged\n").toHex()));
    // Edited bytes bring no mode of their own. Base and theirs are 100644 here, so 100755 can only
    // come from ours.
    EXPECT_TRUE(subject.stages().startsWith(u"100755 "_s));
}

TEST(ConflictResolution, EditedLinkTargetsStayInsideTheWorktree)
{
    // The link stands at the top of the worktree, so "a/../../outside" enters a, returns to the
    // top and then leaves it, while "./a/../v9" ends at v9 inside. An empty target is refused with
    // the same message.
    const struct {
        const char *target;
        bool accepted;
    } rows[] = {
        {"/etc/passwd", false}, {"../outside", false}, {"a/../../outside", false}, {"", false},
        {"v9", true},           {"./a/../v9", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.target);
        // Each row needs a fresh conflict, because an accepted target uses it up.
        ConflictFixture subject(linkCase());
        const ConflictVersions versions = subject.read();
        const QString outcome = subject.resolve(versions, QByteArray(row.target), std::nullopt);
        if (row.accepted) {
            EXPECT_EQ(outcome, u"succeeded"_s);
            // The target is stored exactly as given, so "./a/../v9" is not shortened to "v9".
            EXPECT_EQ(entryOf(subject.repo.dir(), u"current"_s), u"link -> "_s + QString::fromUtf8(row.target));
        } else {
            EXPECT_EQ(outcome, u"A link may only point inside the worktree."_s);
            EXPECT_EQ(subject.stages(), versions.indexEntries);
        }
    }
}

TEST(ConflictResolution, AParentSwappedForALinkIsRefusedAndNothingIsWrittenThrough)
{
    ConflictFixture subject(nestedCase());
    TempDir outside;
    // The outside folder has the same layout below src, so a write that followed the link would
    // reach an existing file and be noticed.
    outside.write(u"deep/file.c"_s, "outside\n");
    ASSERT_TRUE(QDir(subject.repo.dir().file(u"src"_s)).removeRecursively());
    makeLink(subject.repo.dir(), u"src"_s, QFile::encodeName(outside.path()));

    // Reading after the swap makes the link part of the recorded state. The refusal then comes
    // from the check of the parent folders and not from a checkout that changed since the reading.
    const ConflictVersions versions = subject.read();  // the plan sees the link
    EXPECT_EQ(versions.working, std::nullopt) << "a file behind a linked folder is never read";
    EXPECT_EQ(subject.resolve(versions, versions.theirs, 3), parentLinked);
    EXPECT_EQ(outside.read(u"deep/file.c"_s), QByteArray("outside\n"));
    // strays looks below the worktree only, so a temporary file written through the link has to be
    // searched for here.
    EXPECT_EQ(QDir(outside.file(u"deep"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"file.c"_s});
    EXPECT_EQ(subject.stages(), versions.indexEntries);
    EXPECT_TRUE(subject.strays().isEmpty());
}

TEST(ConflictResolution, ATargetThatBecameAFolderIsRefusedWithoutAStrayFile)
{
    ConflictFixture subject(textCase());
    ASSERT_TRUE(QFile::remove(subject.repo.dir().file(u"a.txt"_s)));
    ASSERT_TRUE(QDir().mkdir(subject.repo.dir().file(u"a.txt"_s)));
    // The folder is already there when the versions are read, so the refusal is about the target
    // itself and not about a later change to the checkout.
    const ConflictVersions versions = subject.read();
    EXPECT_EQ(subject.resolve(versions, versions.ours, 2), conflictChanged);
    EXPECT_EQ(entryOf(subject.repo.dir(), u"a.txt"_s), u"folder"_s);
    EXPECT_EQ(subject.stages(), versions.indexEntries);
    EXPECT_TRUE(subject.strays().isEmpty());
}

TEST(ConflictResolution, AChangedCheckoutRefusesTheResolution)
{
    ConflictFixture subject(textCase());
    const ConflictVersions versions = subject.read();
    // The changed file is not the conflicted one. The plan inside the versions covers the whole
    // checkout, so any such change after the reading requires a new one.
    subject.repo.write(u"README"_s, "changed meanwhile\n");
    EXPECT_EQ(subject.resolve(versions, versions.theirs, 3), checkoutChanged);
    EXPECT_EQ(subject.stages(), versions.indexEntries);
}

TEST(ConflictResolution, AnIndexChangedWhileWritingKeepsTheResultUnstaged)
{
    ConflictFixture subject(textCase());
    const ConflictVersions versions = subject.read();
    // Once the result is on disk, the index listing answers differently.
    subject.spawner.standIn = [&](const QString &, const QStringList &arguments) -> std::optional<SpawnResult> {
        if (arguments.contains(u"ls-files"_s) && arguments.contains(u"--stage"_s)
            && subject.repo.read(u"a.txt"_s) == QByteArray("merged\n"))
            return SpawnResult{0, "100644 0000000000000000000000000000000000000000 0\ta.txt\n", {}, false, false};
        return std::nullopt;
    };
    EXPECT_EQ(subject.resolve(versions, QByteArray("merged\n"), std::nullopt),
              u"The index changed while writing the resolution. The result is saved; review before staging."_s);
    subject.spawner.standIn = nullptr;
    // The failure comes after the write, so the merged text must stay on disk, where the user can
    // still look at it and stage it.
    EXPECT_EQ(subject.repo.read(u"a.txt"_s), QByteArray("merged\n"));
    EXPECT_EQ(subject.stages(), versions.indexEntries) << "nothing was staged";
}

TEST(ConflictResolution, ASavedPullAwaitingReviewRefusesReadingAndResolving)
{
    ConflictFixture subject(textCase());
    // Read before the record exists, because reading is refused too once it is there.
    const ConflictVersions versions = subject.read();
    // A lone brace is not complete JSON, so the record cannot be parsed. It lies inside .git and
    // therefore does not count as a change to the worktree.
    subject.repo.write(u".git/quorl-pull.json"_s, "{");
    const QString journal = u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s;
    EXPECT_EQ(failureOf(GitWorkflow::conflictVersions(subject.service, subject.repository, u"a.txt"_s)), journal);
    EXPECT_EQ(subject.resolve(versions, versions.ours, 2), journal);
    EXPECT_EQ(subject.stages(), versions.indexEntries);
    EXPECT_TRUE(subject.storedBackupReasons().isEmpty());
}

TEST(ConflictResolution, AWorkingFileOverTheLimitIsNotReadButStillResolves)
{
    ConflictFixture subject(textCase());
    // One byte over the limit, written before the reading so that the plan already includes it.
    subject.repo.write(u"a.txt"_s, QByteArray(conflictContentLimit + 1, 'x'));
    const ConflictVersions versions = subject.read();
    // No working content does not prove that the file is absent; it may be too large to read.
    // Choosing a side still works because its bytes come from the index stage.
    EXPECT_EQ(versions.working, std::nullopt);
    EXPECT_EQ(subject.resolve(versions, versions.ours, 2), u"succeeded"_s);
    EXPECT_EQ(subject.repo.read(u"a.txt"_s), QByteArray("one\nours\n"));
}

// Submodule conflicts made of gitlinks alone: ours and theirs point the link at different commits
// of a small repository, or theirs removes it or puts a file in its place.
struct SubmoduleFixture {
    // What topic does with the link: point it at another commit, drop it, or replace it with a
    // regular file.
    enum Theirs { otherCommit, removed, file };

    // The link is handled through the index alone, and the submodule is never checked out in this
    // repository. Base points at the first commit, theirs at the second and ours at the third.
    explicit SubmoduleFixture(Theirs theirs)
    {
        module.commitFile(u"m"_s, "1\n", u"m1"_s);
        const QString first = module.head();
        const QString second = module.commitFile(u"m"_s, "2\n", u"m2"_s);
        const QString third = module.commitFile(u"m"_s, "3\n", u"m3"_s);
        ours = third;
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        repo.write(u"README"_s, "readme\n");
        // Paths are staged by name throughout, because sub has an index entry without a checkout,
        // and staging the whole worktree could record it as deleted.
        repo.git({u"add"_s, u"README"_s});
        setLink(first);
        repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"base"_s});
        repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
        if (theirs == otherCommit) {
            setLink(second);
            theirsCommit = second;
        } else {
            // --cached removes the index entry and leaves the worktree alone.
            repo.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"sub"_s});
            if (theirs == file) {
                repo.write(u"sub"_s, "a file\n");
                repo.git({u"add"_s, u"sub"_s});
            }
        }
        repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"theirs"_s});
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        setLink(third);
        repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"ours"_s});
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_NE(repo.tryGit({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"topic"_s}).exitCode, 0);
        if (theirs == file) {
            // Git moves the file aside; put it in place as the third stage, as another tool may leave it.
            const QString written = QString::fromUtf8(repo.git({u"hash-object"_s, u"-w"_s, u"--stdin"_s}, "a file\n")).trimmed();
            // The index line has mode, object id and stage, then a tab and the path. The blob was
            // written to the object store just before, so the stage names content that can be
            // read.
            repo.git({u"update-index"_s, u"--index-info"_s}, (u"100644 "_s + written + u" 3\tsub\n"_s).toUtf8());
        }
        repository = runTask(service.open(repo.path()));
    }

    // Mode 160000 marks a gitlink, whose object id is a commit of another repository. Git records
    // it without looking for that commit here, and --add allows the entry when sub is not in the
    // index yet.
    void setLink(const QString &commit)
    {
        repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"160000,"_s + commit + u",sub"_s});
    }
    QString stages() { return repo.gitText({u"ls-files"_s, u"--stage"_s, u"--"_s, u"sub"_s}); }
    QString resolve(const ConflictVersions &versions, std::optional<QByteArray> bytes, std::optional<int> stage)
    {
        return failureOf(GitWorkflow::resolveConflict(service, repository, versions, std::move(bytes), stage));
    }

    TestRepo module;
    TestRepo repo;
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitService &service = services.git();
    GitRepository repository;
    QString ours;
    // Stays empty unless theirs points the link at another commit.
    QString theirsCommit;
};

TEST(SubmoduleConflicts, TheChosenCommitBecomesTheGitlink)
{
    for (const int stage : {2, 3}) {
        SCOPED_TRACE(stage);
        // Built anew for each stage, because the first successful choice ends the conflict.
        SubmoduleFixture subject(SubmoduleFixture::otherCommit);
        const ConflictVersions versions = runTask(GitWorkflow::conflictVersions(subject.service, subject.repository, u"sub"_s));
        EXPECT_TRUE(versions.submodule());
        // A gitlink has no bytes in this repository, so both sides are empty although both exist.
        // The mode is what tells such a side from one that deleted the path.
        EXPECT_EQ(versions.ours, std::nullopt);
        EXPECT_EQ(versions.theirs, std::nullopt);
        EXPECT_EQ(versions.modes.value(3), u"160000"_s);
        // Bytes are refused even when empty and given with a valid stage, and the next call shows
        // that a missing stage is refused too. A submodule takes a stage and no bytes.
        EXPECT_EQ(subject.resolve(versions, QByteArray(), stage),
                  u"A submodule conflict is resolved by choosing the ours or theirs commit."_s);
        EXPECT_EQ(subject.resolve(versions, std::nullopt, std::nullopt),
                  u"A submodule conflict is resolved by choosing the ours or theirs commit."_s);
        EXPECT_EQ(subject.stages(), versions.indexEntries);
        EXPECT_EQ(subject.resolve(versions, std::nullopt, stage), u"succeeded"_s);
        const QString commit = stage == 2 ? subject.ours : subject.theirsCommit;
        EXPECT_EQ(subject.stages(), u"160000 "_s + commit + u" 0\tsub"_s);
    }
}

TEST(SubmoduleConflicts, ASideWithoutTheSubmoduleRemovesOrRefuses)
{
    {
        SubmoduleFixture subject(SubmoduleFixture::removed);
        const ConflictVersions versions = runTask(GitWorkflow::conflictVersions(subject.service, subject.repository, u"sub"_s));
        // Stage 3 does not exist here, so choosing it removes the entry, and the listing below
        // comes back empty.
        EXPECT_EQ(subject.resolve(versions, std::nullopt, 3), u"succeeded"_s);
        EXPECT_EQ(subject.stages(), u""_s);
    }
    {
        SubmoduleFixture subject(SubmoduleFixture::file);
        const ConflictVersions versions = runTask(GitWorkflow::conflictVersions(subject.service, subject.repository, u"sub"_s));
        // This side does have bytes, which shows that submodule handling is decided for the whole
        // conflict while one side may still be a plain file.
        EXPECT_EQ(versions.theirs, QByteArray("a file\n"));
        EXPECT_EQ(subject.resolve(versions, std::nullopt, 3),
                  u"This side is a file, not a submodule. Resolve it in a terminal or with a merge tool."_s);
        EXPECT_EQ(subject.stages(), versions.indexEntries);
    }
}

TEST(SubmoduleConflicts, AChangedConflictIsRefused)
{
    SubmoduleFixture subject(SubmoduleFixture::otherCommit);
    const ConflictVersions versions = runTask(GitWorkflow::conflictVersions(subject.service, subject.repository, u"sub"_s));
    ConflictVersions stale = versions;
    // Only the recorded index listing gets an extra line; the plan still matches the checkout. The
    // refusal therefore comes from comparing that listing with the current index.
    stale.indexEntries += u"\n160000 "_s + subject.ours + u" 1\tsub"_s;
    EXPECT_EQ(subject.resolve(stale, std::nullopt, 2), conflictChanged);
    EXPECT_EQ(subject.stages(), versions.indexEntries);
}

}  // namespace
}  // namespace conflict_resolution_tests
