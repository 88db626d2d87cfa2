// Linked worktrees removed and missing ones pruned against the real git: the refused worktrees,
// the backup of changes, ignored files and detached commits, backups switched off, ignored files
// that change during the backup, and prunes that the dry run or a stranded HEAD stop.

#include "core/backups/repository_backups.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/storage/json.h"
#include "core/workflows/git_workflow.h"

#include "workflow_fixture.h"

#include "support/case_name.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Drives worktree removal and pruning on real repositories and compares each outcome as text:
// "succeeded" or the exact refusal. A removal takes a plan of the worktree first and hands it back
// with the confirmations for changes and ignored files; a prune hands back the preview text it was
// shown. Tests then look at the folder, at Git's own worktree list, at the backups and at the
// recorded Git calls. The fixture shares one service and one repository handle among its helpers
// and collects the change signals the service posts.
const QString recoveryReason = u"Recovery for removed worktree"_s;
const QString protectedSentence = u"The current, main or locked worktree cannot be removed here."_s;
const QString ignoredSentence =
    u"This worktree contains ignored files. Back them up with the worktree, or move them outside it before removing it."_s;
const QString ignoredChanged = u"Ignored files changed while backing up. Nothing was removed; review and try again."_s;

// The paths of a backup's entries under member ("working" or "ignored").
QStringList entryPaths(const RepositoryBackup &backup, const char *member)
{
    // Without the member the list is empty. An entry without a path becomes an empty string, so it
    // still shows up when lists are compared.
    QStringList paths;
    const Json &manifest = backup.manifest();
    if (manifest.contains(member))
        for (const Json &entry : manifest[member])
            paths.append(jsonString(entry, "path").value_or(QString()));
    return paths;
}

// Writes bytes to the file at path, making its folders.
void writeAt(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed assertion leaves only this helper; the calling test goes on with the failure
    // recorded and the file unwritten.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The main worktree of WorkflowFixture with ".gitignore" ("*.o") committed, its changes recorded,
// and linked worktrees in a folder outside it.
struct RemovalFixture : WorkflowFixture {
    RemovalFixture()
    {
        repo.write(u".gitignore"_s, "*.o\n");
        // Committed before any worktree is linked, so each one starts at base with the ignore rule
        // checked out.
        base = repo.commitAll(u"ignore objects"_s);
        repository = runTask(service.open(repo.path()));
        QObject::connect(&service, &GitService::changes, [this](const QString &dir) { changes.append(dir); });
    }

    // A linked worktree named name, on a new branch of that name or detached at base.
    QString link(const QString &name, bool detached = false)
    {
        // The path lies outside the main worktree, so a linked one never shows up there as an
        // untracked folder.
        const QString path = outside.file(name);
        if (detached)
            repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, path, base});
        else
            repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, name, path, base});
        // Linked worktrees share the repository's configuration by default, so the name holds for
        // all of them. The email is given by commitIn instead.
        git(path, {u"config"_s, u"user.name"_s, u"Test"_s});
        return path;
    }
    // A commit of file in the worktree at path.
    QString commitIn(const QString &path, const QString &file)
    {
        // The file's content is its own name, so commits of different files differ in content too.
        writeAt(path + u'/' + file, file.toUtf8());
        git(path, {u"add"_s, u"--"_s, file});
        git(path, {u"-c"_s, u"user.email=t@example.com"_s, u"commit"_s, u"-q"_s, u"-m"_s, file});
        return QString::fromUtf8(git(path, {u"rev-parse"_s, u"HEAD"_s})).trimmed();
    }
    // Asks Git from the main worktree, so a worktree whose folder was deleted is still found until
    // its record is pruned. The paths are compared as cleaned text, without following links.
    std::optional<GitWorktree> listed(const QString &path)
    {
        for (const GitWorktree &worktree : parseWorktrees(repo.git({u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s})))
            if (QDir::cleanPath(worktree.path) == QDir::cleanPath(path))
                return worktree;
        return std::nullopt;
    }
    // Removes the worktree at path from the main worktree, on a plan taken now.
    QString remove(const QString &path, bool changes, bool ignored)
    {
        // The plan has to describe the worktree that will go, not the main one, so that worktree
        // is opened first. It must still be listed, since its record is dereferenced below.
        const GitRepository opened = runTask(service.open(path));
        const WorkflowPlan reviewed = runTask(GitWorkflow::prepareWorkflow(service, opened));
        return removeOn(*listed(path), reviewed, changes, ignored);
    }
    // Takes the plan from the caller, so a test can change the worktree between plan and removal.
    // Without from, the removal is asked for by the main worktree.
    QString removeOn(const GitWorktree &worktree, const WorkflowPlan &reviewed, bool changes, bool ignored,
                     std::optional<GitRepository> from = std::nullopt)
    {
        // Drops the calls made while planning, so forced() and the call counts speak of this
        // removal alone.
        spawner.clear();
        return failureOf(GitWorkflow::removeWorktree(service, services.backups(), from.value_or(repository), worktree,
                                                     reviewed, changes, ignored));
    }
    // The removal's backups of the worktree at path, whether it is still there or gone.
    QList<RepositoryBackup> recoveries(const QString &path)
    {
        // The overview is asked through the main repository, which works after the worktree is
        // gone. While the folder exists its own list is added, and a backup found in both is kept
        // once, by its folder.
        QList<RepositoryBackup> all = runTask(services.backups().overview(repository)).listing.backups;
        if (QFileInfo::exists(path))
            all += runTask(services.backups().list(runTask(service.open(path)))).backups;
        QList<RepositoryBackup> found;
        QStringList folders;
        for (const RepositoryBackup &backup : all)
            if (jsonString(backup.manifest(), "reason") == recoveryReason && !folders.contains(backup.folder())) {
                folders.append(backup.folder());
                found.append(backup);
            }
        return found;
    }
    // Both words must stand in the same call, so a forced call of another kind does not count.
    bool forced() const
    {
        for (const RecordingSpawner::Call &call : spawner.calls)
            if (call.arguments.contains(u"remove"_s) && call.arguments.contains(u"--force"_s))
                return true;
        return false;
    }
    QString prune(const QString &preview)
    {
        return failureOf(GitWorkflow::pruneWorktrees(service, repository, preview));
    }
    QString preview() { return runTask(GitWorkflow::previewPrune(service, repository)); }
    QList<StrandedHead> stranded() { return runTask(GitWorkflow::strandedHeads(service, repository)); }

    TempDir outside;
    QStringList changes;
};

}  // namespace

// ---- stranded heads ----

TEST(StrandedHeadTexts, FolderShortHeadDescribeAndRefusal)
{
    const QString head = u"0123456789abcdef0123456789abcdef01234567"_s;
    // Both slashes and backslashes separate parts, and trailing ones are dropped. When nothing is
    // left, as for "/" or an empty path, the first seven digits of the HEAD stand in for the name.
    const std::pair<QString, QString> folders[] = {
        {u"/work/trees/feature"_s, u"feature"_s}, {u"/work/trees/feature/"_s, u"feature"_s},
        {u"C:\\trees\\fix"_s, u"fix"_s},          {u"/"_s, u"0123456"_s},
        {u"\\\\"_s, u"0123456"_s},                {QString(), u"0123456"_s},
    };
    for (const auto &[path, folder] : folders)
        EXPECT_EQ((StrandedHead{path, head, 1}.folder()), folder) << path.toStdString();

    const StrandedHead one{u"/gone/a"_s, head, 1};
    const StrandedHead two{u"/gone/b"_s, head, 2};
    EXPECT_EQ(one.shortHead(), u"0123456"_s);
    EXPECT_EQ(one.describe(), u"/gone/a: detached HEAD 0123456 has 1 commit that no branch, tag or remote contains"_s);
    EXPECT_EQ(two.describe(), u"/gone/b: detached HEAD 0123456 has 2 commits that no branch, tag or remote contains"_s);
    EXPECT_EQ(StrandedHead::refusal({one, two}),
              u"Pruning would let Git delete commits that only a missing worktree reaches. Create a branch at each of "
              "these HEADs first:\n• "_s
                  + one.describe() + u"\n• "_s + two.describe());
}

// ---- ignored files ----

TEST(WorktreeRemoval, IgnoredFilesAreListedSortedAndWhole)
{
    RemovalFixture f;
    // The committed .gitignore is tracked, so a fresh fixture has nothing to list.
    EXPECT_EQ(runTask(GitWorkflow::ignoredFiles(f.service, f.repository)), QStringList());
    f.repo.write(u"z.o"_s, "z");
    f.repo.write(u"deep/inner/b.o"_s, "b");
    f.repo.write(u"B.o"_s, "B");
    f.repo.write(u"untracked.txt"_s, "u");
    // Code-unit order puts upper case first; a folder of ignored files is listed file by file.
    EXPECT_EQ(runTask(GitWorkflow::ignoredFiles(f.service, f.repository)),
              (QStringList{u"B.o"_s, u"deep/inner/b.o"_s, u"z.o"_s}));
}

// ---- removal ----

TEST(WorktreeRemoval, TheMainTheCurrentAndALockedWorktreeAreRefusedBeforeGitRuns)
{
    RemovalFixture f;
    const QString linked = f.link(u"linked"_s);
    const QString locked = f.link(u"locked"_s);
    f.repo.git({u"worktree"_s, u"lock"_s, locked});
    // Opened from the linked worktree, this handle makes that worktree the caller's own in the
    // second case.
    const GitRepository fromLinked = runTask(f.service.open(linked));
    // Every refusal here must come from the worktree itself, so both confirmations are given and
    // one plan of the main worktree serves all cases.
    const WorkflowPlan plan = f.plan();

    struct Case {
        const char *name;
        GitWorktree worktree;
        std::optional<GitRepository> from;
    };
    const Case cases[] = {
        {"the main worktree", *f.listed(f.repo.path()), std::nullopt},
        {"the caller's own worktree", *f.listed(linked), fromLinked},
        {"a locked worktree", *f.listed(locked), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(f.removeOn(c.worktree, plan, true, true, c.from), protectedSentence) << c.name;
        // The list was cleared as the removal began, so an empty one shows that the refusal
        // started no Git process.
        EXPECT_TRUE(f.spawner.calls.empty()) << c.name;
    }
    // The caller's own folder under another name is refused once the folder is opened.
    const QString alias = f.outside.file(u"alias"_s);
    ASSERT_TRUE(QFile::link(f.repo.path(), alias));
    GitWorktree aliased = *f.listed(linked);
    // The record keeps the linked worktree's data and changes only the path. As text, the alias
    // matches neither the main folder nor the caller's, so comparing strings could not catch it.
    aliased.path = alias;
    EXPECT_EQ(f.removeOn(aliased, plan, true, true), protectedSentence);
    EXPECT_TRUE(QFileInfo::exists(linked));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_TRUE(f.changes.isEmpty());
}

TEST(WorktreeRemoval, AWorktreeOfAnotherRepositoryIsRefused)
{
    RemovalFixture f;
    TestRepo other;
    other.commitFile(u"x.txt"_s, "x", u"x"_s);
    const QString foreign = f.outside.file(u"foreign"_s);
    other.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, foreign});
    // Filled in by hand, because this repository's own list has no record of a worktree that
    // another one made.
    GitWorktree record;
    record.path = foreign;
    record.head = other.head();
    EXPECT_EQ(f.removeOn(record, f.plan(), true, true), u"This worktree belongs to another repository."_s);
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

namespace {

// One removal: make prepares the worktree, changes and ignored are the confirmations given, and
// the remaining fields say what must come out.
struct RemovalBackupCase {
    const char *name;
    bool detached;
    std::function<void(RemovalFixture &, const QString &)> make;
    bool changes;
    bool ignored;
    QString failure;
    QStringList working;  // the backup's working entries; none: no backup
    QStringList ignoredEntries;
    // Tells a backup made for the HEAD's own commits from no backup at all, since both entry lists
    // are empty in either case.
    bool headPinned = false;

    // GoogleTest prints parameters through this; otherwise a failure would show the raw bytes of
    // the struct.
    friend void PrintTo(const RemovalBackupCase &c, std::ostream *out) { *out << c.name; }
};
const auto removalEdit = [](RemovalFixture &, const QString &path) { writeAt(path + u"/a.txt"_s, "edited\n"); };
const auto removalUntracked = [](RemovalFixture &, const QString &path) { writeAt(path + u"/notes.txt"_s, "notes\n"); };
// The pattern "*.o" has no slash, so it matches in subfolders too and out/main.o is ignored.
const auto removalObject = [](RemovalFixture &, const QString &path) { writeAt(path + u"/out/main.o"_s, "object\n"); };
const auto removalOwnCommit = [](RemovalFixture &f, const QString &path) { f.commitIn(path, u"own.txt"_s); };
// An untracked file counts as a local change: confirming ignored files alone does not let it go. A
// commit that only the detached HEAD reaches needs no confirmation, because the backup pins it,
// while a detached HEAD that main contains needs no backup.
const std::vector<RemovalBackupCase> removalBackupCases{
    {"a clean branch", false, [](RemovalFixture &, const QString &) {}, false, false, u"succeeded"_s, {}, {}},
    {"a detached HEAD that main contains", true, [](RemovalFixture &, const QString &) {}, false, false,
     u"succeeded"_s, {}, {}},
    {"an edit not confirmed", false, removalEdit, false, false, u"Commit or stash local changes before this action."_s, {}, {}},
    {"an untracked file not confirmed", false, removalUntracked, false, true,
     u"Commit or stash local changes before this action."_s, {}, {}},
    {"an edit confirmed", false, removalEdit, true, false, u"succeeded"_s, {u"a.txt"_s}, {}},
    {"an untracked file confirmed", false, removalUntracked, true, false, u"succeeded"_s, {u"notes.txt"_s}, {}},
    {"an ignored file not confirmed", false, removalObject, false, false, ignoredSentence, {}, {}},
    {"an ignored file confirmed", false, removalObject, false, true, u"succeeded"_s, {}, {u"out/main.o"_s}},
    {"a commit only the detached HEAD reaches", true, removalOwnCommit, false, false, u"succeeded"_s, {}, {}, true},
};

}  // namespace

struct WorktreeRemovalBackup : ::testing::TestWithParam<RemovalBackupCase> {};

TEST_P(WorktreeRemovalBackup, BacksUpWhatOnlyTheWorktreeHoldsFirst)
{
    const RemovalBackupCase &c = GetParam();
    RemovalFixture f;
    const QString path = f.link(u"tree"_s, c.detached);
    c.make(f, path);
    // Read before the removal, since afterwards the folder may be gone and the pin is compared
    // with this hash.
    const QString head = QString::fromUtf8(git(path, {u"rev-parse"_s, u"HEAD"_s})).trimmed();
    EXPECT_EQ(f.remove(path, c.changes, c.ignored), c.failure) << c.name;
    const bool removed = c.failure == u"succeeded";
    EXPECT_EQ(QFileInfo::exists(path), !removed) << c.name;
    EXPECT_EQ(f.listed(path).has_value(), !removed) << c.name;
    // Force is used only when local changes were confirmed. An ignored file alone goes without it,
    // because Git does not count ignored files as changes.
    EXPECT_EQ(f.forced(), removed && c.changes) << c.name;
    // Rows that end in a refusal post it once as well, unlike the protected worktrees above, whose
    // refusal posts nothing.
    EXPECT_EQ(f.changes.size(), 1) << c.name << ": posted once the action ran";

    const QList<RepositoryBackup> backups = f.recoveries(path);
    const bool backedUp = !c.working.isEmpty() || !c.ignoredEntries.isEmpty() || c.headPinned;
    // Stops the test on a wrong count, so backups[0] below is sure to exist.
    ASSERT_EQ(backups.size(), backedUp ? 1 : 0) << c.name;
    if (!backedUp)
        return;
    QStringList working = entryPaths(backups[0], "working");
    working.removeAll(u".gitignore"_s);
    // Only the first expected path is looked for, and other working entries may stand beside it.
    // When none is expected, value(0) gives an empty string, which must not be in the list.
    EXPECT_EQ(working.contains(c.working.value(0)), !c.working.isEmpty()) << c.name;
    EXPECT_EQ(entryPaths(backups[0], "ignored"), c.ignoredEntries) << c.name;
    // The pin keeps the HEAD's commits reachable once the worktree is gone.
    EXPECT_EQ(f.repo.gitText({u"for-each-ref"_s, u"--format=%(objectname)"_s, u"refs/quorl/backups/"_s}), head)
        << c.name;
}

// GoogleTest allows no spaces in test names, so the readable case names are converted first.
INSTANTIATE_TEST_SUITE_P(WorktreeRemoval, WorktreeRemovalBackup, ::testing::ValuesIn(removalBackupCases),
                         [](const auto &info) { return caseName(info.param.name); });

TEST(WorktreeRemoval, WithBackupsOffOnlyAWorktreeWithNothingToKeepIsRemoved)
{
    struct Case {
        const char *name;
        int commits;
        bool edit;
        QString failure;
    };
    const QString detachedTail =
        u" that no branch, tag or remote contains. Create a branch there, or enable backups, before removing this worktree."_s;
    // The last case has both reasons to refuse and expects the one about commits, so the detached
    // HEAD is reported ahead of the edit.
    const Case cases[] = {
        {"nothing to keep", 0, false, u"succeeded"_s},
        {"an edit", 0, true, u"Enable backups before removing a worktree with local changes or ignored files."_s},
        {"one detached commit", 1, false, u"Its detached HEAD has 1 commit"_s + detachedTail},
        {"two detached commits and an edit", 2, true, u"Its detached HEAD has 2 commits"_s + detachedTail},
    };
    for (const Case &c : cases) {
        RemovalFixture f;
        f.services.backups().backupsEnabled = false;
        // Detached in every case, so commits made here are on no branch. With no commits the HEAD
        // is still base, which main contains, and nothing would be lost.
        const QString path = f.link(u"tree"_s, true);
        for (int i = 0; i < c.commits; ++i)
            f.commitIn(path, u"own"_s + QString::number(i) + u".txt"_s);
        if (c.edit)
            git(path, {u"rm"_s, u"-q"_s, u"a.txt"_s});
        // The edit is confirmed wherever there is one, so the refusal comes from the missing
        // backup and not from a missing confirmation.
        EXPECT_EQ(f.remove(path, c.edit, false), c.failure) << c.name;
        EXPECT_EQ(QFileInfo::exists(path), c.failure != u"succeeded") << c.name;
        EXPECT_TRUE(f.recoveries(path).isEmpty()) << c.name;
    }
}

TEST(WorktreeRemoval, IgnoredFilesWrittenDuringTheBackupStopTheRemoval)
{
    struct Case {
        const char *name;
        bool ignoredBefore;
        QString failure;
    };
    const Case cases[] = {
        // The backup holds no ignored files, so only the second listing sees the new one.
        {"the first ignored file", false, ignoredChanged},
        // The backup itself compares its two passes.
        {"another ignored file", true, u"Backup failed; the operation was stopped. Files or the index changed while backing up. No operation started; try again."_s},
    };
    for (const Case &c : cases) {
        RemovalFixture f;
        const QString path = f.link(u"tree"_s);
        // A local change makes a backup necessary, and without one the hook below would never run.
        writeAt(path + u"/a.txt"_s, "edited\n");
        if (c.ignoredBefore)
            writeAt(path + u"/first.o"_s, "first");
        // Runs between the two passes of the backup, which places the new file exactly in the gap
        // that the checks have to cover.
        f.services.backups().afterFirstCaptureHook = [path] { writeAt(path + u"/build.o"_s, "built"); };
        // Ignored files are confirmed only where one exists beforehand. In the first case the
        // refusal therefore comes after a complete backup of a.txt, in the second from inside the
        // backup, which leaves none behind.
        EXPECT_EQ(f.remove(path, true, c.ignoredBefore), c.failure) << c.name;
        EXPECT_TRUE(QFileInfo::exists(path + u"/a.txt"_s)) << c.name;
        EXPECT_TRUE(f.listed(path).has_value()) << c.name;
        // A finished backup stays after the refusal.
        EXPECT_EQ(f.recoveries(path).size(), c.failure == ignoredChanged ? 1 : 0) << c.name;
        // No worktree command at all may have run, so Git was never asked to delete anything.
        EXPECT_EQ(f.spawner.countSubcommand(u"worktree"_s), 0) << c.name;
    }
}

TEST(WorktreeRemoval, APlanThatNoLongerHoldsIsRefused)
{
    RemovalFixture f;
    const QString path = f.link(u"tree"_s);
    const GitRepository opened = runTask(f.service.open(path));
    const WorkflowPlan plan = runTask(GitWorkflow::prepareWorkflow(f.service, opened));
    // Written after the plan was taken. Changes are confirmed below, so only the outdated plan can
    // be the reason for the refusal.
    writeAt(path + u"/late.txt"_s, "late");
    EXPECT_EQ(f.removeOn(*f.listed(path), plan, true, false),
              u"The checkout changed while reviewing this action. Review it again."_s);
    EXPECT_TRUE(QFileInfo::exists(path + u"/late.txt"_s));
    // A plan of the main worktree is not one of the worktree to remove.
    EXPECT_EQ(f.removeOn(*f.listed(path), f.plan(), true, false),
              u"The checkout changed while reviewing this action. Review it again."_s);
    // The plan is checked before the backup, so neither attempt leaves one.
    EXPECT_TRUE(f.recoveries(path).isEmpty());
}

// ---- pruning ----

TEST(WorktreePrune, OnlyMissingWorktreesWithoutStrandedCommitsArePruned)
{
    RemovalFixture f;
    // With every worktree in place Git has nothing to prune, and the preview is empty.
    EXPECT_EQ(f.preview(), QString());

    const QString onBranch = f.link(u"onbranch"_s);
    const QString detached = f.link(u"detached"_s, true);
    // The first of two commits on the same detached HEAD. It is kept to count later what lies
    // above it.
    const QString first = f.commitIn(detached, u"one.txt"_s);
    const QString head = f.commitIn(detached, u"two.txt"_s);
    const QString lockedPath = f.link(u"locked"_s, true);
    f.commitIn(lockedPath, u"kept.txt"_s);
    // Git does not prune a locked worktree, so its own commit is in no danger and must not be
    // reported.
    f.repo.git({u"worktree"_s, u"lock"_s, lockedPath});
    const QString contained = f.link(u"contained"_s, true);
    // Only the folders go. Git's records stay, which is what makes these worktrees missing rather
    // than removed.
    for (const QString &path : {onBranch, detached, lockedPath, contained})
        QDir(path).removeRecursively();

    const QString reviewed = f.preview();
    EXPECT_TRUE(reviewed.contains(u"onbranch"_s)) << reviewed.toStdString();
    EXPECT_TRUE(reviewed.contains(u"detached"_s));
    EXPECT_FALSE(reviewed.contains(u"locked"_s));
    // Only the detached HEAD with commits of its own: not the branch, the locked one or the one
    // that main contains.
    const QList<StrandedHead> expected{StrandedHead{f.listed(detached)->path, head, 2}};
    EXPECT_EQ(f.stranded(), expected);
    EXPECT_EQ(f.prune(reviewed), StrandedHead::refusal(expected));
    // One stranded HEAD stops the whole prune: even the worktree on a branch, which would lose
    // nothing, keeps its record.
    EXPECT_TRUE(f.listed(onBranch).has_value());
    EXPECT_TRUE(f.changes.isEmpty());

    // A branch at the newer commit reaches both. It does not alter the list of worktrees to prune,
    // so the preview reviewed before still holds.
    f.repo.git({u"branch"_s, u"rescued"_s, head});
    EXPECT_TRUE(f.stranded().isEmpty());
    EXPECT_EQ(f.prune(reviewed), u"succeeded"_s);
    EXPECT_FALSE(f.listed(onBranch).has_value());
    EXPECT_FALSE(f.listed(detached).has_value());
    EXPECT_FALSE(f.listed(contained).has_value());
    EXPECT_TRUE(f.listed(lockedPath).has_value());
    // Leaving out the first commit and all below it, one remains: the branch has kept the chain of
    // two intact.
    EXPECT_EQ(f.repo.gitText({u"rev-list"_s, u"--count"_s, u"rescued"_s, u"^"_s + first}), u"1"_s);
    // One signal for the whole prune, though three worktrees went, and none from the refused
    // attempt.
    EXPECT_EQ(f.changes, QStringList{f.repository.commonDir});
    EXPECT_EQ(f.preview(), QString());
}

TEST(WorktreePrune, APreviewThatChangedIsRefused)
{
    RemovalFixture f;
    const QString gone = f.link(u"gone"_s);
    QDir(gone).removeRecursively();
    const QString reviewed = f.preview();
    // A second missing worktree makes the list longer than the one reviewed. Pruning on the old
    // text would delete a record nobody has seen.
    const QString later = f.link(u"later"_s);
    QDir(later).removeRecursively();
    EXPECT_EQ(f.prune(reviewed), u"Worktree metadata changed. Review the prune list again."_s);
    // An empty preview is no permission to prune whatever is there; it is compared like any other
    // text.
    EXPECT_EQ(f.prune(QString()), u"Worktree metadata changed. Review the prune list again."_s);
    EXPECT_TRUE(f.listed(gone).has_value());
    EXPECT_TRUE(f.listed(later).has_value());
    EXPECT_TRUE(f.changes.isEmpty());
    EXPECT_EQ(f.spawner.count(u"--dry-run"_s) > 0, true);
    // Nothing was lost by the refusals: a preview taken now matches, and the prune goes through.
    EXPECT_EQ(f.prune(f.preview()), u"succeeded"_s);
    EXPECT_FALSE(f.listed(later).has_value());
}

// A submodule initialised in a linked worktree has its repository in that worktree's Git folder,
// which removal and pruning delete: while it has commits no remote has, both are refused.
TEST(WorktreeRemoval, SubmoduleRepositoriesWithTheirOwnCommitsStopRemovalAndPrune)
{
    TestRepo inner;
    inner.commitFile(u"lib.txt"_s, "lib\n", u"lib"_s);
    RemovalFixture f;
    f.repo.git({u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, u"-q"_s, inner.path(), u"lib/sub"_s});
    // Moves base to the commit with the submodule, so worktrees linked from here on contain it.
    f.base = f.repo.commitAll(u"add sub"_s);
    // Linking checks out only an empty folder for the submodule. The update clones it, and the
    // check confirms that the clone lies in the worktree's own Git folder, on which the whole test
    // depends.
    const auto withSubmodule = [&](const QString &name) {
        const QString path = f.link(name);
        git(path, {u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"update"_s, u"-q"_s, u"--init"_s});
        EXPECT_TRUE(QFileInfo::exists(f.repository.commonDir + u"/worktrees/"_s + name + u"/modules/lib/sub/HEAD"_s));
        return path;
    };
    const QString ownSentence =
        u" the repository of the submodule lib/sub, which has commits that no remote has. Push them from the submodule first."_s;

    // A submodule just as its remote has it goes with the worktree.
    const QString plain = withSubmodule(u"plain"_s);
    // Git removes a worktree with an initialised submodule only by force, so changes are confirmed
    // although no file was edited.
    EXPECT_EQ(f.remove(plain, true, false), u"succeeded"_s);
    EXPECT_FALSE(QFileInfo::exists(plain));

    const QString path = withSubmodule(u"tree"_s);
    // Made inside the submodule, so the commit is in its repository alone and the worktree's own
    // branch does not have it.
    const QString local = f.commitIn(path + u"/lib/sub"_s, u"local.txt"_s);
    const QString modules = f.repository.commonDir + u"/worktrees/tree/modules/lib/sub"_s;
    EXPECT_EQ(f.remove(path, true, false), u"Removing this worktree would delete"_s + ownSentence);
    EXPECT_TRUE(QFileInfo::exists(path));
    // Looks the commit up in the submodule itself: the refusal must leave its objects, not just
    // the folder.
    EXPECT_EQ(tryGit(path + u"/lib/sub"_s, {u"cat-file"_s, u"-e"_s, local}).exitCode, 0);
    EXPECT_FALSE(f.forced());

    // Missing, the worktree is not pruned either; once the commit is on the remote it is.
    QDir(path).removeRecursively();
    const QString reviewed = f.preview();
    EXPECT_TRUE(reviewed.contains(u"worktrees/tree"_s)) << reviewed.toStdString();
    EXPECT_EQ(f.prune(reviewed), u"Pruning would delete"_s + ownSentence);
    EXPECT_TRUE(f.listed(path).has_value());
    EXPECT_TRUE(QFileInfo::exists(modules + u"/HEAD"_s));
    // The submodule's folder is gone, so Git is pointed straight at its repository. The work tree
    // is set as well, because the one in the submodule's configuration no longer exists.
    const QStringList submoduleGit{u"GIT_DIR="_s + modules, u"GIT_WORK_TREE="_s + modules};
    QProcess push;
    push.setEnvironment(QProcess::systemEnvironment() + submoduleGit);
    // Pushed to a new branch, since Git by default refuses a push to the branch checked out in the
    // receiving repository. The source is a bare hash, so the target needs its full ref name.
    push.start(u"git"_s, {u"push"_s, u"-q"_s, u"origin"_s, local + u":refs/heads/kept"_s});
    ASSERT_TRUE(push.waitForFinished(20'000));
    ASSERT_EQ(push.exitCode(), 0) << push.readAllStandardError().toStdString();
    // The push changed the submodule only, not the list of worktrees, so the earlier preview is
    // still accepted.
    EXPECT_EQ(f.prune(reviewed), u"succeeded"_s);
    EXPECT_FALSE(f.listed(path).has_value());
}

// A submodule whose repository stays inside its own folder (added as an existing repository) goes
// with a forced removal too.
TEST(WorktreeRemoval, ASubmoduleRepositoryInsideItsOwnFolderStopsAForcedRemoval)
{
    RemovalFixture f;
    const QString embedding = f.link(u"embedding"_s);
    const QString nested = embedding + u"/vendored"_s;
    git(embedding, {u"init"_s, u"-q"_s, u"vendored"_s});
    // The new repository has no remote, so this commit exists nowhere else. It also gives the
    // submodule a HEAD, which Git needs to add it.
    f.commitIn(nested, u"own.txt"_s);
    // The folder already holds a repository, so Git records it as it is instead of cloning.
    git(embedding, {u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, u"-q"_s, u"./vendored"_s,
                    u"vendored"_s});
    // Makes sure of the layout under test: a real .git folder inside the worktree, where a cloned
    // submodule would have a file pointing elsewhere.
    ASSERT_TRUE(QFileInfo(nested + u"/.git"_s).isDir());
    // With changes confirmed the removal would be forced and would take the nested repository
    // along, so the refusal has to come before that.
    EXPECT_EQ(f.remove(embedding, true, false),
              u"Removing this worktree would delete the repository of the submodule vendored, which has commits that no remote has. Push them from the submodule first."_s);
    EXPECT_TRUE(QFileInfo::exists(nested + u"/own.txt"_s));
    EXPECT_FALSE(f.forced());
}
