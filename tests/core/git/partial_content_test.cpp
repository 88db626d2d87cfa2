// The history reads of a partial clone whose file versions are not downloaded: what they download
// through the service's partial content, and what they pass on.

#include "core/git/git_service.h"
#include "core/git/partial_content.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Finds versions with the real git and downloads them with lazy fetching on, keeping every call.
class DownloadingContent : public PartialContent {
public:
    explicit DownloadingContent(GitService &service) : _service(service) {}

    // The arguments of one pathVersions call; the defaulted comparison lets a test check a whole
    // call at once.
    struct Range {
        QString from;
        QString to;
        QStringList paths;
        bool operator==(const Range &) const = default;
    };
    QList<Range> ranges;
    QList<QStringList> downloads;
    QStringList renameCommands;

    // Names a promisor remote for whatever repository it gets, without looking at its
    // configuration.
    QCoro::Task<std::optional<QString>> promisorRemote(GitRepository) override { co_return u"origin"_s; }

    // Compares the trees of the two commits with a raw diff, which needs no file contents, so it
    // works while the blobs are missing. Rename detection stays off because scoring similarity
    // would have to read them, and the ids stay unabbreviated so that ensureObjects can name the
    // objects exactly.
    QCoro::Task<QStringList> pathVersions(GitRepository repository, QString from, QString to, QStringList paths) override
    {
        ranges.append(Range{from, to, paths});
        QStringList arguments{u"diff"_s, u"--raw"_s, u"--no-abbrev"_s, u"--no-renames"_s, u"-z"_s, from, to, u"--"_s};
        arguments += paths;
        const QByteArray output = co_await _service.run(repository.path, arguments);
        QStringList ids;
        for (const QByteArray &item : output.split('\0')) {
            // With -z, metadata and paths are separate NUL-ended items; the metadata item begins
            // with a colon.
            if (!item.startsWith(':'))
                continue;
            // An item such as ":100644 100644 <old id> <new id> M" splits into five fields, with
            // the ids at 2 and 3.
            const QList<QByteArray> fields = item.split(' ');
            // An id made up of zeros stands for a side that does not exist, as the old side of an
            // added file, and cannot be downloaded. A field that is absent reads as empty, where
            // both counts are 0, and is skipped as well.
            for (int i : {2, 3})
                if (fields.value(i).count('0') != fields.value(i).size())
                    ids.append(QString::fromLatin1(fields.value(i)));
        }
        co_return ids;
    }

    // Reading the objects is what downloads them: cat-file takes one id per line on its input, and
    // Git fetches each missing one into the clone. The output is dropped.
    QCoro::Task<> ensureObjects(GitRepository repository, QStringList ids) override
    {
        downloads.append(ids);
        GitRunOptions options;
        // Git takes 0 as false here, so this command may fetch from the promisor remote.
        options.environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"0"_s);
        options.input = ids.join(u'\n').toLatin1() + '\n';
        const QStringList arguments{u"cat-file"_s, u"--batch"_s};
        co_await _service.run(repository.path, arguments, options);
    }

    // Lets the caller's builder place the rename option, here plain -M, and runs the result. The
    // command is recorded before it runs, so a failing one is kept too.
    QCoro::Task<QByteArray> runWithRenames(GitRepository repository, ArgumentBuilder build, QString, QString,
                                           GitRunOptions options) override
    {
        const QStringList arguments = build(u"-M"_s);
        renameCommands.append(arguments.join(u' '));
        QByteArray output = co_await _service.run(repository.path, arguments, options);
        co_return output;
    }

private:
    GitService &_service;
};

// A repository with two commits, of which the second changes only a.txt, and a clone of it that
// has commits and trees but no blobs. The origin stays alive with the fixture because later
// downloads read from it.
struct PartialCloneFixture {
    TestRepo origin;
    TempDir clones;
    QString clone;
    QString first;
    QString second;

    PartialCloneFixture()
    {
        origin.write(u"a.txt"_s, "one\n");
        origin.write(u"b.txt"_s, "bee\n");
        first = origin.commitAll(u"first"_s);
        origin.write(u"a.txt"_s, "two\n");
        second = origin.commitAll(u"second"_s);
        // Without this setting the serving side ignores the filter and the clone would be
        // complete. The next one lets the clone ask for single blobs by id.
        origin.git({u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s});
        origin.git({u"config"_s, u"uploadpack.allowAnySHA1InWant"_s, u"true"_s});
        clone = clones.path() + u"/clone"_s;
        git(clones.path(), {u"clone"_s, u"-q"_s, u"--no-checkout"_s, u"--filter=blob:none"_s,
                            u"file://"_s + origin.path(), clone});
    }
};

// True only when the call throws GitContentMissing; a call that succeeds gives false, and a
// different exception goes on to fail the test.
template<typename Call>
bool contentMissing(Call call)
{
    try {
        call();
    } catch (const GitContentMissing &) {
        return true;
    }
    return false;
}

}  // namespace

TEST(PartialContent, ACommitDiffDownloadsBothVersionsOnceAndReadsAgain)
{
    PartialCloneFixture fixture;
    GitService service;
    const GitRepository repository = runTask(service.open(fixture.clone));
    const QList<GitCommit> history = runTask(service.log(repository));
    ASSERT_EQ(history.size(), 2);
    const QList<GitChange> changes = runTask(service.commitChanges(repository, history[0]));
    ASSERT_EQ(changes.size(), 1);

    // With nothing downloaded the missing version reaches the caller.
    service.setPartialContent(std::make_shared<FullCloneContent>(service));
    EXPECT_TRUE(contentMissing([&] { runTask(service.diff(repository, changes[0])); }));

    // Installed after the log and the change list were read, so its records hold only what the
    // diffs ask for.
    auto content = std::make_shared<DownloadingContent>(service);
    service.setPartialContent(content);
    const QString diff = runTask(service.diff(repository, changes[0]));
    EXPECT_TRUE(diff.contains(u"\n-one\n+two\n"_s)) << diff.toStdString();
    ASSERT_EQ(content->ranges.size(), 1);
    EXPECT_EQ(content->ranges[0], (DownloadingContent::Range{fixture.first, fixture.second, {u"a.txt"_s}}));
    ASSERT_EQ(content->downloads.size(), 1);
    // The two blobs of a.txt, "one\n" and "two\n"; b.txt is the same in both commits.
    EXPECT_EQ(content->downloads[0].size(), 2);

    // Downloaded now: no second download.
    runTask(service.diff(repository, changes[0]));
    EXPECT_EQ(content->downloads.size(), 1);
}

TEST(PartialContent, CommitChangesRunThroughRenameDetection)
{
    PartialCloneFixture fixture;
    GitService service;
    auto content = std::make_shared<DownloadingContent>(service);
    service.setPartialContent(content);
    const GitRepository repository = runTask(service.open(fixture.clone));
    const QList<GitCommit> history = runTask(service.log(repository));
    ASSERT_EQ(history.size(), 2);

    const QList<GitChange> changes = runTask(service.commitChanges(repository, history[0]));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].path, u"a.txt"_s);
    const QList<GitChange> root = runTask(service.commitChanges(repository, history[1]));
    // The root commit has no parent, so both of its files count as changes.
    EXPECT_EQ(root.size(), 2);
    // The exact commands, in call order: a commit with a parent compares two commits, while the
    // root needs diff-tree with --root.
    EXPECT_EQ(content->renameCommands,
              (QStringList{u"diff --name-status -z -M "_s + fixture.first + u' ' + fixture.second,
                           u"diff-tree --root --no-commit-id -r --name-status -z -M "_s + fixture.first}));
}

TEST(PartialContent, VersionsOfCommitsAreDownloadedTheIndexAndWorkingTreeAreNot)
{
    PartialCloneFixture fixture;
    // An index without its blobs: the working files are missing, so both read as deleted.
    git(fixture.clone, {u"read-tree"_s, u"HEAD"_s});

    GitService service;
    const GitRepository repository = runTask(service.open(fixture.clone));
    const QList<GitCommit> history = runTask(service.log(repository));
    const QList<GitChange> changes = runTask(service.commitChanges(repository, history[0]));
    ASSERT_EQ(changes.size(), 1);
    service.setPartialContent(std::make_shared<FullCloneContent>(service));
    // The flag picks the side: false reads the version after the change, true the one before it.
    EXPECT_TRUE(contentMissing([&] { runTask(service.readVersion(repository, changes[0], false)); }));

    auto content = std::make_shared<DownloadingContent>(service);
    service.setPartialContent(content);
    EXPECT_EQ(runTask(service.readVersion(repository, changes[0], false)), QByteArray("two\n"));
    EXPECT_EQ(runTask(service.readVersion(repository, changes[0], true)), QByteArray("one\n"));
    // One download for each version read, and the first holds just the id of the newer blob.
    ASSERT_EQ(content->downloads.size(), 2);
    EXPECT_EQ(content->downloads[0],
              QStringList{fixture.origin.gitText({u"rev-parse"_s, fixture.second + u":a.txt"_s})});

    // An unstaged change compares with the index: nothing is downloaded, the failure passes on.
    const GitSnapshot snapshot = runTask(service.snapshot(repository));
    // b.txt serves here because its blob is still missing; the index version of a.txt, "two\n",
    // was downloaded above. The pointer refers into the snapshot, which has to stay alive while it
    // is used.
    const GitChange *deleted = nullptr;
    for (const GitChange &change : snapshot.changes)
        if (change.scope == ChangeScope::unstaged && change.path == u"b.txt")
            deleted = &change;
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->status, u"D"_s);
    EXPECT_TRUE(contentMissing([&] { runTask(service.diff(repository, *deleted)); }));
    EXPECT_TRUE(contentMissing([&] { runTask(service.readVersion(repository, *deleted, true)); }));
    EXPECT_EQ(content->downloads.size(), 2);
    // The version reads downloaded their blobs without asking pathVersions for a range.
    EXPECT_TRUE(content->ranges.isEmpty());
}
