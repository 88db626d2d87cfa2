// Staging, unstaging and discarding by selection against the real git: names that no shell or
// pattern may touch, the unborn branch, the discard plan's guard and what a discard does to each
// kind of change.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/platform/path_codec.h"
#include "core/workflows/change_actions.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Expected when a selected change is no longer in Git's status as it was selected, for example
// because it was staged or its untracked file was deleted.
const QString outOfDate = u"Changes are out of date. Refresh and review them before discarding."_s;
// Expected when the change is still listed but something under it moved on: the file's bytes, its
// mode, a link's target or the index entry.
const QString changedAfter =
    u"Files or the index changed after confirmation opened. Review the changes and try again."_s;

// Writes a file whose name is given as bytes (it may not be UTF-8).
void writeRaw(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    // Only the folder goes through encodePath. The name is appended as it is, so a byte such as
    // \xe9 reaches the file system without a trip through QString.
    const QByteArray full = encodePath(folder) + '/' + name;
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT returns from this helper only, and it needs a void function to do so. The
    // calling test runs on, with the failure recorded.
    ASSERT_GE(fd, 0) << full.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

// Takes a decoded path, so a name that is not UTF-8 is found only if encodePath gives back the
// bytes decodePath was given. A file that can't be opened reads as "<missing>", which keeps it
// apart from an empty one.
QByteArray readRaw(const QString &folder, const QString &path)
{
    const QByteArray full = encodePath(folder + u'/' + path);
    const int fd = ::open(full.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    ::close(fd);
    return bytes;
}

bool exists(const QString &folder, const QString &path)
{
    // lstat looks at the link itself. A call that follows links would report a dangling link as
    // absent, and would answer for the target instead of the link in the discard test.
    struct stat st;
    return ::lstat(encodePath(folder + u'/' + path).constData(), &st) == 0;
}

// The repository a Fixture copies, with its base commit or none, made once per test program.
const TestRepo &fixtureSource(bool withCommit)
{
    const auto make = [](bool commit) {
        TestRepo repo;
        // The identity is stored in the repository's own config, so commits don't depend on the
        // user settings of the machine.
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        if (commit) {
            repo.write(u"base.txt"_s, "base\n");
            repo.commitAll(u"base"_s);
        }
        return repo;
    };
    // Both sources are built on the first call, whichever one is asked for, and live until the
    // program ends, so the returned reference stays valid for each later Fixture.
    static const TestRepo withBase = make(true);
    static const TestRepo empty = make(false);
    return withCommit ? withBase : empty;
}

// A private repository with the real services opened on it. Tests change files through repo, take
// a selection from status() or build one by hand, and pass it to stage, unstage or prepare and
// discard. Those that return a QString give "succeeded" or the refusal's sentence, so one
// comparison covers both outcomes. The constructor's lambdas capture this, so a Fixture must stay
// at the address where it was built.
struct Fixture {
    explicit Fixture(bool withCommit = true) : repo(TestRepo::CopyOf{fixtureSource(withCommit)})
    {
        repository = runTask(service.open(repo.path()));
        QObject::connect(&service, &GitService::changes, [this](const QString &dir) { announced.append(dir); });
        // Backups are recorded; the store takes them only where a test asks for it.
        service.setBackupHook([this](GitRepository repository, QString reason) -> QCoro::Task<> {
            // Recorded before the backup starts, so the reason is kept even when the store then
            // refuses.
            backupReasons.append(reason);
            return storeBackups ? takeBackup(&services.backups(), std::move(repository), std::move(reason))
                                : noBackup();
        });
    }

    // A static coroutine with its own parameters, because these are copied into the coroutine's
    // frame and remain valid after the hook's lambda has returned its task.
    static QCoro::Task<> takeBackup(RepositoryBackups *backups, GitRepository repository, QString reason)
    {
        // The backup this yields is dropped. What matters to the hook's caller is whether the
        // await throws, since an exception passes through to it.
        QCoro::Task<std::optional<RepositoryBackup>> taking = backups->beforeMutation(repository, reason);
        co_await taking;
    }
    // The co_return makes this a coroutine, so the hook's conditional has a QCoro::Task<> on both
    // sides.
    static QCoro::Task<> noBackup() { co_return; }
    // A merge that stops on a conflict in base.txt.
    void conflictOnBase()
    {
        // Both branches replace the single line of the same base commit, "side" on one and "main"
        // on the other, so Git can't merge them. It needs a Fixture with the base commit, whose
        // branch is called main.
        repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
        repo.commitFile(u"base.txt"_s, "side\n", u"side"_s);
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        repo.commitFile(u"base.txt"_s, "main\n", u"main"_s);
        // A merge that stops on a conflict exits with a non-zero code, which is the wanted result
        // here, hence tryGit.
        repo.tryGit({u"merge"_s, u"-q"_s, u"side"_s});
    }
    int storedBackups() { return runTask(services.backups().list(repository)).backups.size(); }

    // Git's own view of the worktree's changes.
    QList<GitChange> status()
    {
        // With -z, names arrive unquoted and separated by NUL. Listing all untracked files gives
        // folder/inside.txt where Git would otherwise shorten it to folder/, and changesOf
        // compares whole paths.
        const QByteArray output = repo.git({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
        return parseStatus(output).changes;
    }
    QList<GitChange> changesOf(const QString &path, ChangeScope scope)
    {
        // One path can have a staged and an unstaged change at once, so the scope is part of the
        // match. Nothing found gives an empty list, which is why tests check the size before they
        // rely on a selection.
        QList<GitChange> found;
        for (const GitChange &change : status())
            if (change.path == path && change.scope == scope)
                found.append(change);
        return found;
    }
    // The paths in the index that differ from HEAD (or all of them before the first commit).
    QStringList stagedPaths()
    {
        // The exit code answers whether HEAD names a commit. On an unborn branch there is none to
        // compare with, so each index entry counts as staged.
        const QByteArray output = repo.tryGit({u"rev-parse"_s, u"--verify"_s, u"-q"_s, u"HEAD"_s}).exitCode == 0
                                      ? repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s, u"-z"_s})
                                      : repo.git({u"ls-files"_s, u"-z"_s});
        QStringList paths;
        // The output ends with a NUL, so the split leaves an empty last item. Empty output gives
        // one empty item too, and skipping it yields an empty list.
        for (const QByteArray &item : output.split('\0'))
            if (!item.isEmpty())
                paths.append(decodePath(item));
        return paths;
    }
    QStringList indexPaths()
    {
        // Lists what the index holds whether or not it differs from HEAD, so it can show that an
        // entry is really gone where stagedPaths would only show that nothing differs.
        QStringList paths;
        for (const QByteArray &item : repo.git({u"ls-files"_s, u"-z"_s}).split('\0'))
            if (!item.isEmpty())
                paths.append(decodePath(item));
        return paths;
    }

    QString stage(const QList<GitChange> &changes)
    {
        return failureOf(ChangeActions::stageChanges(service, repository, changes));
    }
    QString unstage(const QList<GitChange> &changes)
    {
        return failureOf(ChangeActions::unstageChanges(service, repository, changes));
    }
    DiscardChangesPlan prepare(const QList<GitChange> &changes)
    {
        // For plans that are expected to succeed. prepareFailure makes the same call but keeps
        // only the outcome.
        return runTask(ChangeActions::prepareDiscardChanges(service, repository, changes));
    }
    QString prepareFailure(const QList<GitChange> &changes)
    {
        return failureOf(ChangeActions::prepareDiscardChanges(service, repository, changes));
    }
    QString discard(const DiscardChangesPlan &plan)
    {
        return failureOf(ChangeActions::discardChanges(service, repository, plan));
    }

    // Declared first and so destroyed last, after the services that work in this folder.
    TestRepo repo;
    CoreServices services;
    // A reference into services, so it has to be declared after it; members are initialised in the
    // order of declaration.
    GitService &service = services.git();
    GitRepository repository;
    QStringList announced;
    QStringList backupReasons;
    // Read each time the hook runs, so a test can switch it on after the Fixture is built.
    bool storeBackups = false;
};

// Builds a change by hand for selections that status() would not return: paired renames, wrong
// scopes, bad paths. oldPath is left for the caller to set.
GitChange change(const QString &path, ChangeScope scope, const QString &status = u"M"_s)
{
    GitChange c;
    c.path = path;
    c.scope = scope;
    c.status = status;
    return c;
}

// Names as bytes: each must reach Git unchanged through the NUL-separated input.
const QByteArray awkwardNames[] = {
    "with space.txt",
    "quote\"d 'name'.txt",
    "-leading-dash.txt",
    "*.txt",
    "caf\xc3\xa9 \xe2\x98\x95.txt",
    "latin\xe9.txt",
    "back\\slash",
};

}  // namespace

// ---- staging and unstaging ----

TEST(StageChanges, AwkwardNamesStageAndUnstageExactlyThemselves)
{
    for (const QByteArray &name : awkwardNames) {
        SCOPED_TRACE(name.constData());
        // A new repository for each name keeps the index and the count of announcements to that
        // name alone.
        Fixture f;
        // A tracked file that is modified, and an untracked one beside it.
        writeRaw(f.repo.path(), name, "one\n");
        f.repo.write(u"other.txt"_s, "other\n");
        f.repo.git({u"add"_s, u"-A"_s});
        f.repo.git({u"commit"_s, u"-qm"_s, u"names"_s});
        writeRaw(f.repo.path(), name, "two\n");
        writeRaw(f.repo.path(), "new " + name, "new\n");
        // This edit is bait. If "*.txt" were taken as a pattern, other.txt would be staged as well
        // and the comparison with the two expected paths would fail.
        f.repo.write(u"other.txt"_s, "changed\n");
        const QString path = decodePath(name);
        const QString added = decodePath("new " + name);

        QList<GitChange> selection = f.changesOf(path, ChangeScope::unstaged);
        selection += f.changesOf(added, ChangeScope::untracked);
        ASSERT_EQ(selection.size(), 2);
        EXPECT_EQ(f.stage(selection), u"succeeded");
        QStringList expected{path, added};
        // Git's order of bytes and QString's order can differ for these names, so both lists are
        // sorted the same way before they are compared.
        expected.sort();
        QStringList staged = f.stagedPaths();
        staged.sort();
        EXPECT_EQ(staged, expected);
        // Two paths were staged in one call, and one announcement is expected for the call, not
        // one per path.
        EXPECT_EQ(f.announced, QStringList{f.repository.commonDir});

        QList<GitChange> stagedChanges = f.changesOf(path, ChangeScope::staged);
        stagedChanges += f.changesOf(added, ChangeScope::staged);
        EXPECT_EQ(f.unstage(stagedChanges), u"succeeded");
        // No difference from HEAD means the tracked name has its committed entry back and the new
        // name has left the index. The reads that follow show that the files kept their edits.
        EXPECT_TRUE(f.stagedPaths().isEmpty());
        EXPECT_EQ(readRaw(f.repo.path(), path), "two\n");
        EXPECT_EQ(readRaw(f.repo.path(), added), "new\n");
        EXPECT_EQ(f.announced.size(), 2);
    }
}

TEST(StageChanges, OnAnUnbornBranchUnstagingLeavesTheFilesUntracked)
{
    // Without a commit there is no HEAD entry to put back, so unstaging has to take the paths out
    // of the index altogether.
    Fixture f(false);
    f.repo.write(u"a b.txt"_s, "a\n");
    f.repo.write(u"-c.txt"_s, "c\n");
    f.repo.git({u"add"_s, u"-A"_s});
    QList<GitChange> staged;
    for (const GitChange &c : f.status())
        if (c.scope == ChangeScope::staged)
            staged.append(c);
    ASSERT_EQ(staged.size(), 2);
    EXPECT_EQ(f.unstage(staged), u"succeeded");
    EXPECT_TRUE(f.indexPaths().isEmpty());
    EXPECT_EQ(f.changesOf(u"a b.txt"_s, ChangeScope::untracked).size(), 1);
    EXPECT_EQ(f.repo.read(u"-c.txt"_s), "c\n");
}

TEST(StageChanges, RenamesCarryBothPathsAndConflictsResolveByStaging)
{
    Fixture f;
    // A rename inside the working tree, as the repository model pairs it.
    f.repo.git({u"mv"_s, u"base.txt"_s, u"moved.txt"_s});
    // After the reset Git sees base.txt as deleted and moved.txt as untracked, not as a rename, so
    // the paired change is built by hand.
    f.repo.git({u"reset"_s, u"-q"_s});
    GitChange renamed = change(u"moved.txt"_s, ChangeScope::unstaged, u"R"_s);
    renamed.oldPath = u"base.txt"_s;
    EXPECT_EQ(f.stage({renamed}), u"succeeded");
    const QList<GitChange> staged = f.changesOf(u"moved.txt"_s, ChangeScope::staged);
    ASSERT_EQ(staged.size(), 1);
    // Git can report the old path only if the deletion of base.txt was staged along with
    // moved.txt. Staging the new name alone would show a plain addition.
    EXPECT_EQ(staged.first().oldPath, u"base.txt"_s);
    EXPECT_EQ(f.unstage(staged), u"succeeded");
    EXPECT_TRUE(f.stagedPaths().isEmpty());
    EXPECT_TRUE(f.indexPaths().contains(u"base.txt"_s));

    // A conflicted path can be staged; that marks it resolved.
    Fixture g;
    g.conflictOnBase();
    const QList<GitChange> conflict = g.changesOf(u"base.txt"_s, ChangeScope::conflict);
    ASSERT_EQ(conflict.size(), 1);
    EXPECT_EQ(g.stage(conflict), u"succeeded");
    EXPECT_TRUE(g.changesOf(u"base.txt"_s, ChangeScope::conflict).isEmpty());
}

TEST(StageChanges, RefusalsRunNothingAndAnnounceNothing)
{
    Fixture f;
    // A real change is there to be staged, so a refusal that acted anyway would show up in
    // stagedPaths at the end.
    f.repo.write(u"base.txt"_s, "changed\n");
    // An empty selection succeeds with nothing to do, while a change of the wrong scope is refused
    // with a sentence for that action.
    const struct {
        const char *name;
        std::function<QString(Fixture &)> act;
        QString sentence;
    } cases[] = {
        {"empty stage", [](Fixture &f) { return f.stage({}); }, u"succeeded"_s},
        {"empty unstage", [](Fixture &f) { return f.unstage({}); }, u"succeeded"_s},
        {"stage staged", [](Fixture &f) { return f.stage({change(u"base.txt"_s, ChangeScope::staged)}); },
         u"Select working changes to stage."_s},
        {"stage commit", [](Fixture &f) { return f.stage({change(u"base.txt"_s, ChangeScope::commit)}); },
         u"Select working changes to stage."_s},
        {"unstage unstaged", [](Fixture &f) { return f.unstage({change(u"base.txt"_s, ChangeScope::unstaged)}); },
         u"Select staged changes to unstage."_s},
        {"unstage untracked", [](Fixture &f) { return f.unstage({change(u"n"_s, ChangeScope::untracked, u"?"_s)}); },
         u"Select staged changes to unstage."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.act(f), c.sentence);
    }
    // Each path breaks a rule: empty, a trailing slash, absolute, a ".." or "." part, an empty
    // part, a .git part at any depth and in any letter case, or a NUL. The _s literal knows its
    // length, so the NUL stays inside the string.
    const QString invalid[] = {u""_s,      u"dir/"_s,     u"/etc/passwd"_s, u"a/../b"_s, u".."_s,
                               u"./a"_s,   u"a//b"_s,     u".git/config"_s, u"x/.GiT"_s, u"a\u0000b"_s};
    for (const QString &path : invalid) {
        SCOPED_TRACE(path.toStdString());
        // Each call gets a scope it accepts, so the refusal can only come from the path.
        EXPECT_EQ(f.stage({change(path, ChangeScope::unstaged)}), u"Invalid change path: "_s + path);
        EXPECT_EQ(f.unstage({change(path, ChangeScope::staged)}), u"Invalid change path: "_s + path);
        EXPECT_EQ(f.prepareFailure({change(path, ChangeScope::unstaged)}), u"Invalid change path: "_s + path);
    }
    EXPECT_TRUE(f.announced.isEmpty());
    EXPECT_TRUE(f.stagedPaths().isEmpty());
}

// ---- discarding ----

TEST(DiscardChanges, EachKindOfChangeIsUndoneAsItShouldBe)
{
    Fixture f;
    TempDir outside;
    outside.write(u"keep.txt"_s, "outside\n");
    f.repo.write(u"modified.txt"_s, "one\n");
    f.repo.write(u"deleted.txt"_s, "gone\n");
    f.repo.write(u"mode.sh"_s, "#!/bin/sh\n");
    f.repo.write(u"old.txt"_s, "paired\n");
    f.repo.write(u"ita-old.txt"_s, "reported\n");
    f.repo.write(u"dir/nested.txt"_s, "nested\n");
    f.repo.commitAll(u"files"_s);

    f.repo.write(u"modified.txt"_s, "two\n");
    QFile::remove(f.repo.dir().file(u"deleted.txt"_s));
    ::chmod(encodePath(f.repo.dir().file(u"mode.sh"_s)).constData(), 0755);
    f.repo.write(u"dir/nested.txt"_s, "edited\n");
    // A rename the model pairs: the tracked file moved, the new one untracked.
    QFile::rename(f.repo.dir().file(u"old.txt"_s), f.repo.dir().file(u"new.txt"_s));
    // A rename Git itself reports: the new name added with intent to add.
    QFile::rename(f.repo.dir().file(u"ita-old.txt"_s), f.repo.dir().file(u"ita-new.txt"_s));
    // Intent to add puts the name in the index without its content. That lets Git pair it with the
    // missing ita-old.txt and report an unstaged rename.
    f.repo.git({u"add"_s, u"-N"_s, u"ita-new.txt"_s});
    f.repo.write(u"intent.txt"_s, "intent\n");
    f.repo.git({u"add"_s, u"-N"_s, u"intent.txt"_s});
    f.repo.write(u"untracked.txt"_s, "untracked\n");
    // An untracked link to a folder outside: deleted as a link, its target left alone.
    ASSERT_EQ(::symlink(encodePath(outside.path()).constData(), encodePath(f.repo.dir().file(u"link"_s)).constData()),
              0);

    QList<GitChange> selection;
    for (const GitChange &c : f.status()) {
        // Git lists this move as a deletion and an untracked file. Both are left out, and the
        // single paired change below stands for them.
        if (c.path == u"new.txt" || c.path == u"old.txt")
            continue;
        selection.append(c);
    }
    GitChange paired = change(u"new.txt"_s, ChangeScope::unstaged, u"R"_s);
    paired.oldPath = u"old.txt"_s;
    selection.append(paired);
    const auto reported = std::find_if(selection.cbegin(), selection.cend(),
                                       [](const GitChange &c) { return c.path == u"ita-new.txt"; });
    ASSERT_NE(reported, selection.cend());
    // Makes sure Git did report the rename; otherwise the test would pass without covering that
    // kind of change.
    ASSERT_EQ(reported->status, u"R");

    const DiscardChangesPlan plan = f.prepare(selection);
    EXPECT_EQ(plan.fingerprint().size(), 64);
    EXPECT_EQ(f.discard(plan), u"succeeded");

    // Untracked files are listed too, so an empty status means that the worktree and index both
    // match HEAD.
    EXPECT_TRUE(f.status().isEmpty());
    EXPECT_EQ(f.repo.read(u"modified.txt"_s), "one\n");
    EXPECT_EQ(f.repo.read(u"deleted.txt"_s), "gone\n");
    // 0111 selects the three execute bits. The earlier 0755 has them all set, and the committed
    // file had none.
    EXPECT_EQ(modeOf(f.repo.dir().file(u"mode.sh"_s)) & 0111, 0u);
    EXPECT_EQ(f.repo.read(u"dir/nested.txt"_s), "nested\n");
    EXPECT_EQ(f.repo.read(u"old.txt"_s), "paired\n");
    EXPECT_EQ(f.repo.read(u"ita-old.txt"_s), "reported\n");
    for (const QString &gone : {u"new.txt"_s, u"ita-new.txt"_s, u"intent.txt"_s, u"untracked.txt"_s, u"link"_s})
        EXPECT_FALSE(exists(f.repo.path(), gone)) << gone.toStdString();
    // An intent-to-add entry has to leave the index with its file, or Git would go on reporting
    // the name as deleted.
    EXPECT_FALSE(f.indexPaths().contains(u"ita-new.txt"_s));
    EXPECT_FALSE(f.indexPaths().contains(u"intent.txt"_s));
    EXPECT_EQ(outside.read(u"keep.txt"_s), "outside\n");
    EXPECT_EQ(f.announced, QStringList{f.repository.commonDir});
    EXPECT_EQ(f.backupReasons, QStringList{u"Before discarding changes"_s});
}

TEST(DiscardChanges, AwkwardNamesAreFingerprintedAndDiscarded)
{
    QList<QByteArray> names(std::begin(awkwardNames), std::end(awkwardNames));
    // In Git's line-based input a line feed ends a record and a leading quote opens a quoted name,
    // so these names would be misread there.
    names += {QByteArray("line\nfeed"), QByteArray("\"leading quote"), QByteArray("carriage\r")};
    // One repository: each name is committed beside the earlier ones, which stay unchanged.
    Fixture f;
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.constData());
        writeRaw(f.repo.path(), name, "one\n");
        // The previous round's discard left the worktree clean, so this adds just the new name.
        f.repo.git({u"add"_s, u"-A"_s});
        f.repo.git({u"commit"_s, u"-qm"_s, u"name"_s});
        writeRaw(f.repo.path(), name, "two\n");
        writeRaw(f.repo.path(), "new " + name, "new\n");
        const QString path = decodePath(name);
        QList<GitChange> selection = f.changesOf(path, ChangeScope::unstaged);
        selection += f.changesOf(decodePath("new " + name), ChangeScope::untracked);
        ASSERT_EQ(selection.size(), 2);

        // An edit of the file after the review is seen, whatever its name.
        const DiscardChangesPlan stale = f.prepare(selection);
        writeRaw(f.repo.path(), name, "three\n");
        EXPECT_EQ(f.discard(stale), changedAfter);
        EXPECT_EQ(readRaw(f.repo.path(), path), "three\n");

        // The selection still fits, because path, scope and status are the same as before. Only
        // the old plan was stale, and a new one takes in the "three" content.
        EXPECT_EQ(f.discard(f.prepare(selection)), u"succeeded");
        EXPECT_EQ(readRaw(f.repo.path(), path), "one\n");
        EXPECT_FALSE(exists(f.repo.path(), decodePath("new " + name)));
    }
}

TEST(DiscardChanges, APlanHoldsAgainstUnrelatedEditsOnly)
{
    // Leaves two unstaged changes for the review: new content in base.txt, and the tracked link
    // pointing at other.txt instead of base.txt.
    const auto edited = [](Fixture &f) {
        f.repo.write(u"base.txt"_s, "edited\n");
        QFile::remove(f.repo.dir().file(u"link"_s));
        ::symlink("other.txt", encodePath(f.repo.dir().file(u"link"_s)).constData());
    };

    // Each step runs between prepare and discard. Edits outside the selection leave the plan
    // valid. Staging base.txt makes its unstaged change disappear, so it gives the other sentence
    // from the cases where the change is still listed.
    const struct {
        const char *name;
        std::function<void(Fixture &)> after;
        QString sentence;
    } cases[] = {
        {"an unrelated edit", [](Fixture &f) { f.repo.write(u"other.txt"_s, "elsewhere\n"); }, u"succeeded"_s},
        {"an unrelated new file", [](Fixture &f) { f.repo.write(u"fresh.txt"_s, "x\n"); }, u"succeeded"_s},
        {"the file edited again", [](Fixture &f) { f.repo.write(u"base.txt"_s, "again\n"); }, changedAfter},
        {"the file's mode", [](Fixture &f) { ::chmod(encodePath(f.repo.dir().file(u"base.txt"_s)).constData(), 0755); },
         changedAfter},
        {"the link retargeted",
         [](Fixture &f) {
             QFile::remove(f.repo.dir().file(u"link"_s));
             ::symlink("elsewhere", encodePath(f.repo.dir().file(u"link"_s)).constData());
         },
         changedAfter},
        {"the index entry changed",
         [](Fixture &f) {
             // The file ends with the same "edited" bytes the plan saw, so only the index entry
             // differs and comparing the worktree alone would miss it.
             f.repo.write(u"base.txt"_s, "staged\n");
             f.repo.git({u"add"_s, u"base.txt"_s});
             f.repo.write(u"base.txt"_s, "edited\n");
         },
         changedAfter},
        {"the change staged", [](Fixture &f) { f.repo.git({u"add"_s, u"base.txt"_s}); }, outOfDate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture g;
        g.repo.write(u"other.txt"_s, "other\n");
        ASSERT_EQ(::symlink("base.txt", encodePath(g.repo.dir().file(u"link"_s)).constData()), 0);
        g.repo.commitAll(u"more"_s);
        edited(g);
        QList<GitChange> selection = g.changesOf(u"base.txt"_s, ChangeScope::unstaged);
        selection += g.changesOf(u"link"_s, ChangeScope::unstaged);
        ASSERT_EQ(selection.size(), 2);
        const DiscardChangesPlan plan = g.prepare(selection);
        c.after(g);
        // Taken after the later edit, so a refused discard has to leave that edit in place too.
        const QByteArray before = g.repo.read(u"base.txt"_s);
        EXPECT_EQ(g.discard(plan), c.sentence);
        if (c.sentence == u"succeeded") {
            EXPECT_EQ(g.repo.read(u"base.txt"_s), "base\n");
            // symLinkTarget returns an absolute path, so the stored relative target base.txt is
            // compared as the file inside the repository.
            EXPECT_EQ(QFile::symLinkTarget(g.repo.dir().file(u"link"_s)), g.repo.dir().file(u"base.txt"_s));
        } else {
            EXPECT_EQ(g.repo.read(u"base.txt"_s), before);
            EXPECT_TRUE(g.announced.isEmpty());
        }
    }
}

TEST(DiscardChanges, AnEditBetweenTheTwoChecksIsCaught)
{
    Fixture f;
    f.repo.write(u"base.txt"_s, "edited\n");
    const DiscardChangesPlan plan = f.prepare(f.changesOf(u"base.txt"_s, ChangeScope::unstaged));
    QStringList reasons;
    // Replaces the Fixture's hook. The edit happens while the backup runs, after the first check
    // has passed and before anything is discarded, so only a second check after the backup can see
    // it.
    f.service.setBackupHook([&](GitRepository, QString reason) -> QCoro::Task<> {
        reasons.append(reason);
        f.repo.write(u"base.txt"_s, "during the backup\n");
        co_return;
    });
    EXPECT_EQ(f.discard(plan), changedAfter);
    // Shows that the hook ran, so the refusal came from the later check and not from the first
    // one.
    EXPECT_EQ(reasons, QStringList{u"Before discarding changes"_s});
    EXPECT_TRUE(f.backupReasons.isEmpty());
    EXPECT_EQ(f.repo.read(u"base.txt"_s), "during the backup\n");
    EXPECT_TRUE(f.announced.isEmpty());
}

TEST(DiscardChanges, AParentFolderSwappedForALinkStopsTheDiscard)
{
    Fixture f;
    TempDir outside;
    outside.write(u"file.txt"_s, "outside\n");
    f.repo.commitFile(u"dir/file.txt"_s, "inside\n", u"nested"_s);
    // The review saw the tracked file deleted; then its folder became a link to another one.
    removeTree(f.repo.dir().file(u"dir"_s));
    const DiscardChangesPlan plan = f.prepare(f.changesOf(u"dir/file.txt"_s, ChangeScope::unstaged));
    // dir/file.txt now leads through the link to the file outside. Restoring the tracked content
    // at that path would overwrite it.
    ASSERT_EQ(::symlink(encodePath(outside.path()).constData(), encodePath(f.repo.dir().file(u"dir"_s)).constData()),
              0);
    EXPECT_EQ(f.discard(plan), u"The parent folder changed: dir/file.txt"_s);
    EXPECT_EQ(outside.read(u"file.txt"_s), "outside\n");
    EXPECT_TRUE(f.announced.isEmpty());
}

TEST(DiscardChanges, TheStoreBacksUpFirstAndARefusedBackupChangesNothing)
{
    Fixture f;
    f.storeBackups = true;
    f.repo.write(u"base.txt"_s, "edited\n");
    EXPECT_EQ(f.discard(f.prepare(f.changesOf(u"base.txt"_s, ChangeScope::unstaged))), u"succeeded");
    EXPECT_EQ(f.repo.read(u"base.txt"_s), "base\n");
    // Each successful discard in this test stores one backup, so the count goes from 1 to 2 with
    // the next one.
    EXPECT_EQ(f.storedBackups(), 1);

    // An intent-to-add entry is backed up too, so the discard goes on.
    f.repo.write(u"base.txt"_s, "edited\n");
    f.repo.write(u"intent.txt"_s, "intent\n");
    f.repo.git({u"add"_s, u"-N"_s, u"intent.txt"_s});
    QList<GitChange> selection = f.changesOf(u"base.txt"_s, ChangeScope::unstaged);
    selection += f.changesOf(u"intent.txt"_s, ChangeScope::unstaged);
    EXPECT_EQ(f.discard(f.prepare(selection)), u"succeeded");
    EXPECT_EQ(f.repo.read(u"base.txt"_s), "base\n");
    EXPECT_FALSE(QFileInfo::exists(f.repo.dir().file(u"intent.txt"_s)));
    EXPECT_FALSE(f.indexPaths().contains(u"intent.txt"_s));
    EXPECT_EQ(f.storedBackups(), 2);

    // Refused backups stop the discard before it acts.
    f.repo.write(u"base.txt"_s, "edited\n");
    // A nested repository in the worktree is what makes the store refuse. The selected change to
    // base.txt is not touched by it.
    git(f.repo.path(), {u"init"_s, u"-q"_s, f.repo.dir().file(u"nested"_s)});
    const QString refused = f.discard(f.prepare(f.changesOf(u"base.txt"_s, ChangeScope::unstaged)));
    EXPECT_TRUE(refused.startsWith(u"Backup failed; the operation was stopped.")) << refused.toStdString();
    EXPECT_EQ(f.repo.read(u"base.txt"_s), "edited\n");
    // Still 2, so the refused attempt left no backup behind.
    EXPECT_EQ(f.storedBackups(), 2);
}

TEST(DiscardChanges, ANameThatIsNotUtf8IsBackedUpAndTheDiscardGoesOn)
{
    Fixture f;
    f.storeBackups = true;
    // \xe9 and \xe0 are single bytes followed by ASCII here, which is not valid UTF-8.
    const QByteArray name = "d\xe9j\xe0-vu.txt";
    writeRaw(f.repo.path(), name, "one\n");
    f.repo.git({u"add"_s, u"-A"_s});
    f.repo.git({u"commit"_s, u"-qm"_s, u"name"_s});
    writeRaw(f.repo.path(), name, "two\n");
    const QString path = decodePath(name);
    EXPECT_EQ(f.discard(f.prepare(f.changesOf(path, ChangeScope::unstaged))), u"succeeded");
    EXPECT_EQ(readRaw(f.repo.path(), path), "one\n");
    const QList<RepositoryBackup> backups = runTask(f.services.backups().list(f.repository)).backups;
    ASSERT_EQ(backups.size(), 1);
    QList<QByteArray> working;
    // The paths are turned back into bytes, so the comparison is with the exact name on disk and
    // not with a decoded form of it.
    for (const BackupEntry &entry : backups.first().entries(u"working"_s))
        working.append(encodePath(entry.path));
    EXPECT_TRUE(working.contains(name));
}

TEST(DiscardChanges, PlansRefuseWhatTheyCannotDiscard)
{
    Fixture f;
    f.repo.write(u"base.txt"_s, "edited\n");
    // status() lists folder/inside.txt and not folder itself, so the hand-made change to folder
    // below matches nothing.
    f.repo.write(u"folder/inside.txt"_s, "x\n");
    EXPECT_EQ(f.prepareFailure({}), u"Only unstaged changes can be discarded.");
    EXPECT_EQ(f.prepareFailure({change(u"base.txt"_s, ChangeScope::staged)}),
              u"Only unstaged changes can be discarded.");
    // A change the worktree no longer has.
    EXPECT_EQ(f.prepareFailure({change(u"absent.txt"_s, ChangeScope::unstaged)}), outOfDate);
    // A folder where the review saw a file.
    EXPECT_EQ(f.prepareFailure({change(u"folder"_s, ChangeScope::untracked, u"?"_s)}), outOfDate);

    // A plan of one worktree used on another.
    Fixture other;
    const DiscardChangesPlan plan = f.prepare(f.changesOf(u"base.txt"_s, ChangeScope::unstaged));
    // Called directly, because f.discard would pass f's own repository. Both Fixtures copy the
    // same source, so an equal base commit does not make a plan valid elsewhere.
    EXPECT_EQ(failureOf(ChangeActions::discardChanges(other.service, other.repository, plan)),
              u"The repository changed.");
    EXPECT_EQ(f.repo.read(u"base.txt"_s), "edited\n");

    // A tracked file that became a folder, and a submodule's entry.
    f.repo.commitFile(u"became-folder"_s, "file\n", u"file"_s);
    QFile::remove(f.repo.dir().file(u"became-folder"_s));
    // Git reports the tracked file as deleted while a folder holds its name. Putting the file back
    // would mean removing that folder and what is in it.
    f.repo.write(u"became-folder/inside.txt"_s, "x\n");
    EXPECT_EQ(f.prepareFailure(f.changesOf(u"became-folder"_s, ChangeScope::unstaged)),
              u"Discard individual files, not directories or submodules: became-folder");
    // Mode 160000 marks a submodule entry in Git. It points at the current commit and no sub
    // folder exists, so the worktree shows an unstaged change for it.
    f.repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"160000,"_s + f.repo.head() + u",sub"_s});
    EXPECT_EQ(f.prepareFailure(f.changesOf(u"sub"_s, ChangeScope::unstaged)),
              u"Resolve conflicts or submodule changes separately: sub");

    // A conflicted path.
    Fixture g;
    g.conflictOnBase();
    // Git lists base.txt as a conflict, so a change that claims it is merely unstaged finds no
    // match.
    EXPECT_EQ(g.prepareFailure({change(u"base.txt"_s, ChangeScope::unstaged)}), outOfDate);
}

TEST(DiscardChanges, AFileDeletedAfterTheReviewRefusesTheDiscard)
{
    Fixture f;
    f.repo.write(u"untracked.txt"_s, "x\n");
    const DiscardChangesPlan plan = f.prepare(f.changesOf(u"untracked.txt"_s, ChangeScope::untracked));
    QFile::remove(f.repo.dir().file(u"untracked.txt"_s));
    // The file is already gone, which is what the discard was for, yet its change has left the
    // status and the plan is refused as out of date.
    EXPECT_EQ(f.discard(plan), outOfDate);
    EXPECT_TRUE(f.announced.isEmpty());
}
