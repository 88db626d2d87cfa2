// Partial-clone content: what a blob-less clone lacks, found and downloaded in one fetch, against
// the real git in local clones of a file:// remote.

#include "core/git/partial_clone.h"

#include "core/platform/path_codec.h"

#include "scripted_spawner.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "writes_support.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The first line of the message for missing content. The tests append a second line with the count
// and the remote.
const QString notDownloadedSentence =
    u"This file version is not downloaded yet. The repository is a partial clone, which keeps earlier versions on its remote until they are opened."_s;

// Moves a file's modification time well away from now, so that a cache keyed by it notices the
// change even on file systems with coarse time stamps.
void markChanged(const QString &path, int seconds)
{
    struct stat st {};
    ASSERT_EQ(::stat(encodePath(path).constData(), &st), 0);
    // The shift is added to the file's present modification time, not to the clock, and the access
    // time is kept.
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + seconds, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, encodePath(path).constData(), times, 0), 0);
}

class PartialCloneTest : public ::testing::Test {
protected:
    // Without this setting the serving side ignores the filter, the clone would hold every blob,
    // and nothing would be missing.
    void SetUp() override { source.git({u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s}); }

    // A blob-less clone of source (HEAD's files checked out, so downloaded).
    void makeClone()
    {
        clonePath = cloneDir.path() + u"/clone"_s;
        git(cloneDir.path(),
            {u"clone"_s, u"-q"_s, u"--filter=blob:none"_s, u"file://"_s + source.path(), clonePath});
        // Each call builds a new service, so the source needs its commits before this, and a
        // transport has to be allowed again afterwards.
        service = std::make_unique<GitService>(&spawner);
        repo = runTask(service->open(clonePath));
        // Drops the commands run by open, so that the tests count only their own.
        spawner.calls.clear();
    }

    // Valid only after makeClone, since service is null until then; the same holds for
    // allowDownloads.
    PartialClone &partial() { return PartialClone::of(*service); }
    void allowDownloads() { service->setContentTransport(GitService::ContentTransport(installedCredentials)); }
    // Asks the source, which has every object, so that looking up an id never downloads anything
    // into the clone.
    QString id(const QString &revision) { return source.gitText({u"rev-parse"_s, revision}); }

    // Whether the clone holds the object, asked without letting Git download it.
    bool present(const QString &object)
    {
        QProcess process;
        QProcessEnvironment environment = fixedGitEnvironment();
        // Without this, cat-file would fetch a missing object from the remote, and the question
        // itself would change the answer.
        environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"1"_s);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(clonePath);
        process.start(u"git"_s, {u"cat-file"_s, u"-e"_s, object});
        process.waitForFinished(60'000);
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QStringList missing(const QStringList &ids) { return runTask(partial().missingObjects(repo, ids)); }

    TestRepo source;
    TempDir cloneDir;
    QString clonePath;
    // Declared before service, which keeps a pointer to it: members are destroyed in reverse
    // order, so the service goes first.
    RecordingSpawner spawner;
    std::unique_ptr<GitService> service;
    GitRepository repo;
};

TEST_F(PartialCloneTest, FindsMissingVersionsAndDownloadsThemInOneFetch)
{
    source.write(u"a.txt"_s, "a1\n");
    source.commitFile(u"b.txt"_s, "b1\n", u"one"_s);
    source.write(u"a.txt"_s, "a2\n");
    source.commitFile(u"b.txt"_s, "b2\n", u"two"_s);
    source.commitFile(u"a.txt"_s, "a3\n", u"three"_s);
    makeClone();

    // The checkout of HEAD brought a3 and b2 into the clone. The three older versions a1, a2 and
    // b1 exist only in the source.
    const QString a1 = id(u"HEAD~2:a.txt"_s), a2 = id(u"HEAD~1:a.txt"_s), b1 = id(u"HEAD~2:b.txt"_s);
    const QString a3 = id(u"HEAD:a.txt"_s), b2 = id(u"HEAD:b.txt"_s);
    const QStringList asked{a3, a1, b2, a2, b1, a1};
    // Present ones between and after the missing ones, a repeated id: found in order, once each
    // (on Git 2.39, whose batch check stops at the first missing object, as on newer Git).
    EXPECT_EQ(missing(asked), (QStringList{a1, a2, b1}));
    EXPECT_EQ(missing({a3, b2}), QStringList());
    EXPECT_EQ(missing({}), QStringList());
    // Looking for missing objects must not have downloaded them on the way.
    EXPECT_FALSE(present(a1));

    allowDownloads();
    spawner.calls.clear();
    runTask(partial().ensureObjects(repo, asked));
    ASSERT_EQ(spawner.count(u"fetch"_s), 1);
    // Points into spawner.calls, so it may be used only until the next Git command or clear. The
    // count of one checked above makes sure that the loop finds a call.
    const RecordingSpawner::Call *fetch = nullptr;
    for (const RecordingSpawner::Call &call : spawner.calls)
        if (call.arguments.contains(u"fetch"_s))
            fetch = &call;
    // Only the end of the command is compared, which leaves the options before it free. The ids
    // are not among the arguments: they go through standard input, so their number is not bound by
    // the length of a command line.
    const QStringList tail{u"-c"_s,          u"fetch.negotiationAlgorithm=noop"_s, u"fetch"_s,
                           u"--progress"_s,  u"--no-tags"_s,   u"--no-write-fetch-head"_s,           u"--recurse-submodules=no"_s,
                           u"--filter=blob:none"_s, u"--stdin"_s,                  u"origin"_s};
    EXPECT_EQ(fetch->arguments.mid(fetch->arguments.size() - tail.size()), tail);
    // One id a line in the order first asked, with a1 written once although it was asked twice,
    // and without a3 and b2, which are present.
    EXPECT_EQ(fetch->options.input, (a1 + u'\n' + a2 + u'\n' + b1 + u'\n').toUtf8());
    EXPECT_EQ(fetch->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);
    // Ten minutes, as a download may be large.
    EXPECT_EQ(fetch->options.timeout, std::chrono::milliseconds(600'000));
    for (const QString &object : {a1, a2, b1})
        EXPECT_TRUE(present(object)) << object.toStdString();
    EXPECT_EQ(missing(asked), QStringList());

    // Nothing left to download: no second fetch.
    spawner.calls.clear();
    runTask(partial().ensureObjects(repo, asked));
    // Only fetches are counted, because the check for missing objects may still run.
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);
}

TEST_F(PartialCloneTest, CountTextsAndFailureSentences)
{
    EXPECT_EQ(PartialClone::countText(1), u"1 file version"_s);
    EXPECT_EQ(PartialClone::countText(3), u"3 file versions"_s);
    EXPECT_EQ(PartialClone::countText(0), u"0 file versions"_s);

    source.commitFile(u"a.txt"_s, "a1\n", u"one"_s);
    source.commitFile(u"a.txt"_s, "a2\n", u"two"_s);
    source.commitFile(u"a.txt"_s, "a3\n", u"three"_s);
    source.commitFile(u"a.txt"_s, "a4\n", u"four"_s);
    makeClone();
    // a4 is checked out with HEAD, so these lists name only versions that the clone lacks, one for
    // the singular text and three for the plural.
    const QStringList one{id(u"HEAD~1:a.txt"_s)};
    const QStringList three{id(u"HEAD~3:a.txt"_s), id(u"HEAD~2:a.txt"_s), id(u"HEAD~1:a.txt"_s)};

    // No transport given and none installed: nothing runs, the gap is explained.
    struct Case {
        QStringList ids;
        QString message;
    };
    for (const Case &c : {Case{one, notDownloadedSentence + u"\n1 file version not downloaded from origin."_s},
                          Case{three, notDownloadedSentence + u"\n3 file versions not downloaded from origin."_s}}) {
        spawner.calls.clear();
        try {
            runTask(partial().ensureObjects(repo, c.ids));
            ADD_FAILURE() << "no failure";
        } catch (const GitContentMissing &e) {
            // The second line of the message names the count and the remote, so it depends on the
            // check for missing objects having run first.
            EXPECT_EQ(e.message, c.message);
        }
        EXPECT_EQ(spawner.count(u"fetch"_s), 0);
    }

    // An unusable transport fails before Git runs.
    GitTransport badHost;
    badHost.token = u"secret"_s;
    // A host with a path behind it is not a plain host name, which is enough for the transport to
    // be refused.
    badHost.host = u"example.com/x"_s;
    spawner.calls.clear();
    try {
        runTask(partial().ensureObjects(repo, one, badHost));
        ADD_FAILURE() << "no failure";
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"Invalid transport host."_s);
    }
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);

    // The remote cannot be reached: the download's own sentence, Git's message and status.
    allowDownloads();
    // Moving the repository away makes the remote unreachable while keeping its objects for later.
    // The ids were looked up before this, because id() asks the same repository.
    ASSERT_TRUE(QDir().rename(source.path() + u"/.git"_s, source.path() + u"/.git-away"_s));
    try {
        runTask(partial().ensureObjects(repo, three));
        ADD_FAILURE() << "no failure";
    } catch (const GitContentMissing &) {
        // That failure belongs to the case without a transport. Here one is allowed, so the error
        // has to describe the download.
        ADD_FAILURE() << "a failed download is no missing content";
    } catch (const GitFailure &e) {
        const QString head =
            u"Could not download 3 file versions from origin. This repository is a partial clone, which keeps earlier versions on its remote; check the connection and try again.\n"_s;
        EXPECT_TRUE(e.message.startsWith(head)) << e.message.toStdString();
        // Something must follow the fixed sentence: Git's own message, whose wording is left open.
        EXPECT_GT(e.message.size(), head.size());
        EXPECT_TRUE(e.exitCode.has_value());
    }
    // Has to be back in place before the next attempt, which fetches from it.
    ASSERT_TRUE(QDir().rename(source.path() + u"/.git-away"_s, source.path() + u"/.git"_s));
    // The failed attempt changed nothing; the next one downloads.
    runTask(partial().ensureObjects(repo, three));
    EXPECT_EQ(missing(three), QStringList());
}

TEST_F(PartialCloneTest, PromisorRemoteIsReadOnceAndFollowsTheConfiguration)
{
    source.commitFile(u"a.txt"_s, "a1\n", u"one"_s);
    source.commitFile(u"a.txt"_s, "a2\n", u"two"_s);
    makeClone();
    EXPECT_EQ(runTask(partial().promisorRemote(repo)), u"origin"_s);
    // makeClone cleared the calls, so this one is the reading of the configuration.
    EXPECT_EQ(spawner.calls.size(), 1u);
    EXPECT_EQ(runTask(partial().promisorRemote(repo)), u"origin"_s);
    EXPECT_EQ(spawner.calls.size(), 1u);  // cached while "config" keeps its time

    // A full clone: one configuration read, then no Git command at all for any ensure operation.
    RecordingSpawner fullSpawner;
    // A service and a spawner of their own keep these counts apart from those of the partial
    // clone.
    GitService fullService(&fullSpawner);
    const GitRepository full = runTask(fullService.open(source.path()));
    PartialClone &fullPartial = PartialClone::of(fullService);
    const QString head = source.head();
    GitChange change;
    change.path = u"a.txt"_s;
    change.scope = ChangeScope::commit;
    change.status = u"M"_s;
    change.beforeRef = head + u"~1"_s;
    change.afterRef = head;
    for (int round = 0; round < 2; ++round) {
        // In the first round this also drops the commands of open. The four operations then share
        // one configuration read, and the second round finds it cached and runs nothing.
        fullSpawner.calls.clear();
        runTask(fullPartial.ensureObjects(full, {id(u"HEAD~1:a.txt"_s)}));
        runTask(fullPartial.ensureTrees(full, {head}));
        runTask(fullPartial.ensureChanges(full, head + u"~1"_s, head));
        runTask(fullPartial.ensureVersions(full, {change}));
        EXPECT_EQ(fullSpawner.calls.size(), round == 0 ? 1u : 0u) << "round " << round;
    }
    EXPECT_EQ(runTask(fullPartial.promisorRemote(full)), std::nullopt);

    // Settings read in order: a remote's promisor setting wins over extensions.partialclone; a
    // name that begins with "-" counts as none; a change of "config" is noticed.
    struct Case {
        QStringList settings;  // key, value pairs
        std::optional<QString> remote;
    };
    // The last case shows that a remote's name may hold dots: in "remote.a.b.promisor" it is all
    // that stands between the first dot and the last.
    const std::vector<Case> cases = {
        {{u"extensions.partialclone"_s, u"one"_s}, u"one"_s},
        {{u"extensions.partialclone"_s, u"one"_s, u"remote.two.promisor"_s, u"true"_s}, u"two"_s},
        {{u"remote.two.promisor"_s, u"false"_s}, std::nullopt},
        {{u"remote.-two.promisor"_s, u"true"_s}, std::nullopt},
        {{u"extensions.partialclone"_s, u"-one"_s}, std::nullopt},
        {{u"remote.a.b.promisor"_s, u"true"_s}, u"a.b"_s},
    };
    // Grows with every case, from 10 to 15 seconds over the six cases.
    int shift = 10;
    for (const Case &c : cases) {
        // A new repository for each case, so that no setting is left over from the one before.
        TestRepo configured;
        const GitRepository target = runTask(fullService.open(configured.path()));
        for (qsizetype i = 0; i + 1 < c.settings.size(); i += 2)
            configured.git({u"config"_s, c.settings[i], c.settings[i + 1]});
        EXPECT_EQ(runTask(fullPartial.promisorRemote(target)), c.remote) << c.settings.join(u' ').toStdString();
        // Changed: read again.
        configured.git({u"config"_s, u"remote.later.promisor"_s, u"true"_s});
        // The file lies in the common directory, which is where the cache looks for a changed
        // time.
        markChanged(target.commonDir + u"/config"_s, shift++);
        // In the second case "two" is still set as a promisor, yet "later" is returned: of several
        // such remotes the last one read wins.
        EXPECT_EQ(runTask(fullPartial.promisorRemote(target)), u"later"_s);
    }
}

TEST_F(PartialCloneTest, TreesChangesAndVersionsAreDownloadedInOneFetchEach)
{
    source.write(u"a.txt"_s, "a1\n");
    source.write(u"dir/b.txt"_s, "b1\n");
    const QString c1 = source.commitAll(u"one"_s);
    source.write(u"a.txt"_s, "a2\n");
    source.write(u"dir/b.txt"_s, "b2\n");
    const QString c2 = source.commitAll(u"two"_s);
    source.write(u"a.txt"_s, "a3\n");
    source.write(u"c.txt"_s, "c3\n");
    const QString c3 = source.commitAll(u"three"_s);
    // The checkout of c3 brings a3, b2 and c3. Still missing are a1 and b1 from the first commit
    // and a2 from the second.
    makeClone();
    allowDownloads();

    // The checkout of c1.
    runTask(partial().ensureTrees(repo, {c1}));
    EXPECT_EQ(spawner.count(u"fetch"_s), 1);
    EXPECT_TRUE(present(id(c1 + u":a.txt"_s)));
    EXPECT_TRUE(present(id(c1 + u":dir/b.txt"_s)));
    spawner.calls.clear();
    runTask(partial().ensureTrees(repo, {}));
    // c1 was downloaded just now and c3 is checked out, so the two trees together need nothing.
    runTask(partial().ensureTrees(repo, {c1, c3}));
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);

    // Versions of changes: commit sides by ref and path or by object id; the index and the
    // working tree are local.
    GitChange byRef;
    byRef.path = u"a.txt"_s;
    byRef.scope = ChangeScope::commit;
    byRef.status = u"M"_s;
    byRef.beforeRef = c2;
    byRef.afterRef = c3;
    // Starts as a copy, so scope and status carry over; the object ids set below make a lookup by
    // ref and path unnecessary.
    GitChange byObject = byRef;
    byObject.path = u"dir/b.txt"_s;
    byObject.beforeRef = c1;
    byObject.afterRef = c2;
    byObject.beforeObject = id(c1 + u":dir/b.txt"_s);
    byObject.afterObject = id(c2 + u":dir/b.txt"_s);
    GitChange added = byRef;
    added.path = u"c.txt"_s;
    added.status = u"A"_s;
    // c2 has no c.txt, and this flag says so, which keeps that side from being looked up.
    added.beforeAbsent = true;
    GitChange unstaged;
    unstaged.path = u"a.txt"_s;
    unstaged.scope = ChangeScope::unstaged;
    unstaged.status = u"M"_s;
    unstaged.beforeRef = u":"_s;
    GitChange untracked;
    untracked.path = u"new.txt"_s;
    untracked.scope = ChangeScope::untracked;
    untracked.status = u"?"_s;
    untracked.beforeAbsent = true;

    spawner.calls.clear();
    runTask(partial().ensureVersions(repo, {unstaged, untracked}));
    EXPECT_TRUE(spawner.calls.empty());  // nothing to resolve: not even the configuration is read

    // Makes sure that the next call has something to download.
    EXPECT_FALSE(present(id(c2 + u":a.txt"_s)));
    // Of all these versions only a2 is missing: a3, b2 and c3 came with the checkout, b1 with the
    // trees of c1. One rev-parse resolves the refs and paths of all changes together.
    runTask(partial().ensureVersions(repo, {byRef, byObject, added, unstaged}));
    EXPECT_EQ(spawner.count(u"fetch"_s), 1);
    EXPECT_EQ(spawner.count(u"rev-parse"_s), 1);
    EXPECT_TRUE(present(id(c2 + u":a.txt"_s)));
    EXPECT_TRUE(present(id(c2 + u":dir/b.txt"_s)));

    // Both versions of everything between two commits.
    source.commitFile(u"a.txt"_s, "a4\n", u"four"_s);
    const QString c4 = source.head();
    source.commitFile(u"a.txt"_s, "a5\n", u"five"_s);
    // Brings the two new commits and their trees but not their blobs, since the clone remembers
    // its filter for this remote. It does not go through the spawner.
    git(clonePath, {u"fetch"_s, u"-q"_s, u"origin"_s});
    spawner.calls.clear();
    runTask(partial().ensureChanges(repo, c3, c4));
    EXPECT_EQ(spawner.count(u"fetch"_s), 1);
    EXPECT_TRUE(present(id(c4 + u":a.txt"_s)));
    // a5 lies past the range asked for, so it must stay on the remote: the operation downloads no
    // more than the two sides need.
    EXPECT_FALSE(present(id(source.head() + u":a.txt"_s)));
}

TEST_F(PartialCloneTest, PathVersionsAndRenameSources)
{
    source.write(u"keep.txt"_s, "k1\n");
    source.write(u"gone.txt"_s, "g\n");
    const QString c1 = source.commitAll(u"one"_s);
    source.write(u"keep.txt"_s, "k2\n");
    QFile::remove(source.path() + u"/gone.txt"_s);
    source.write(u"new.txt"_s, "n\n");
    const QString c2 = source.commitAll(u"two"_s);
    QFile::remove(source.path() + u"/new.txt"_s);
    const QString c3 = source.commitAll(u"three"_s);
    makeClone();

    // This test never allows downloads. Paths, ids and status letters come from the trees, which a
    // blob-less clone has in full.
    const QString k1 = id(c1 + u":keep.txt"_s), k2 = id(c2 + u":keep.txt"_s), g = id(c1 + u":gone.txt"_s),
                  n = id(c2 + u":new.txt"_s);
    // In path order; the missing side of an added or deleted file is left out.
    EXPECT_EQ(runTask(partial().pathVersions(repo, c1, c2, {})), (QStringList{g, k1, k2, n}));
    // Within one path the version before comes first, so k1 stands ahead of k2.
    EXPECT_EQ(runTask(partial().pathVersions(repo, c1, c2, {u"keep.txt"_s})), (QStringList{k1, k2}));
    EXPECT_EQ(runTask(partial().pathVersions(repo, c2, c2, {})), QStringList());

    const QList<PartialClone::RawDiffEntry> entries = runTask(RenameCandidates(partial()).rawDiff(repo, c1, c2, {u"gone.txt"_s}));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].before, g);
    // The missing side of a deletion is an id of zeros. Checking only its beginning leaves the
    // length of the id open.
    EXPECT_TRUE(entries[0].after.startsWith(u"0000000000"_s));
    EXPECT_EQ(entries[0].status, u"D"_s);

    // Added files come first, then deleted ones. keep.txt exists on both sides, so it is no
    // candidate although its content changed.
    EXPECT_EQ(runTask(RenameCandidates(partial()).of(repo, c1, c2)), (QStringList{n, g}));
    // Deletions without additions, additions without deletions: no candidates.
    EXPECT_EQ(runTask(RenameCandidates(partial()).of(repo, c2, c3)), QStringList());
    // The step from c2 to c3 only deletes new.txt, and the same step backwards only adds it, so
    // there is nothing to pair up.
    EXPECT_EQ(runTask(RenameCandidates(partial()).of(repo, c3, c2)), QStringList());
}

TEST_F(PartialCloneTest, RunWithRenamesDownloadsCandidatesOrFallsBackToExactRenames)
{
    QByteArray lines;
    // The file has 692 bytes and the edit adds the four of "201\n". 692 of 696 bytes are shared, a
    // little over 99 percent, which Git reports as R099.
    for (int i = 1; i <= 200; ++i)
        lines += QByteArray::number(i) + '\n';
    source.write(u"big.txt"_s, lines);
    source.write(u"same.txt"_s, "unchanged content\n");
    const QString c1 = source.commitAll(u"one"_s);
    source.git({u"mv"_s, u"big.txt"_s, u"moved.txt"_s});
    source.write(u"moved.txt"_s, lines + "201\n");
    source.git({u"mv"_s, u"same.txt"_s, u"renamed.txt"_s});
    const QString c2 = source.commitAll(u"move"_s);
    makeClone();

    // runWithRenames chooses the rename option and passes it in, so the same command can be built
    // for either kind of search. The ids are captured by value, so the builder does not depend on
    // the variables around it.
    const PartialClone::ArgumentBuilder build = [c1, c2](QString renames) {
        return QStringList{u"diff"_s, u"--name-status"_s, renames, c1, c2};
    };
    // same.txt keeps its object id under the new name, so it is found by comparing ids alone. The
    // edited move has two different ids and shows as a deletion and an addition.
    const QByteArray exact = "D\tbig.txt\nA\tmoved.txt\nR100\tsame.txt\trenamed.txt\n";

    // Nothing can be downloaded: exact renames only, found without any content.
    EXPECT_EQ(runTask(partial().runWithRenames(repo, build, c1, c2)), exact);
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);

    // The candidates are downloaded in one fetch and the edited move is found.
    allowDownloads();
    spawner.calls.clear();
    const QByteArray found = runTask(partial().runWithRenames(repo, build, c1, c2));
    EXPECT_TRUE(found.startsWith("R099\tbig.txt\tmoved.txt\n")) << found.toStdString();
    EXPECT_TRUE(found.contains("R100\tsame.txt\trenamed.txt\n")) << found.toStdString();
    EXPECT_EQ(spawner.count(u"fetch"_s), 1);
    // Only the old side had to be fetched, as moved.txt came with the checkout of c2.
    EXPECT_TRUE(present(id(c1 + u":big.txt"_s)));

    // A failure that is not missing content goes to the caller.
    const PartialClone::ArgumentBuilder broken = [](QString renames) {
        // An unknown revision fails with downloads allowed as well, so the fallback to exact
        // renames must not hide it.
        return QStringList{u"diff"_s, u"--name-status"_s, renames, u"no-such-commit"_s};
    };
    EXPECT_THROW(runTask(partial().runWithRenames(repo, broken, c1, c2)), GitFailure);
}

// The batch check's two answers for missing objects, told apart from a scripted Git.
TEST(PartialCloneMissing, ReadsBothFormsOfTheBatchCheck)
{
    const QString a(40, u'a'), b(40, u'b'), c(40, u'c'), d(40, u'd');
    // The answer of a Git that gives up at the first missing object. The id stands in the second
    // line, after a warning, so it has to be searched for in the whole error text.
    auto stop = [](const QString &object) {
        return exited(128, {},
                      ("warning: lazy fetching disabled; some objects may not be available\nfatal: could not fetch "
                       + object.toUtf8() + " from promisor remote\n"));
    };
    auto lines = [](const QStringList &items) {
        QByteArray out;
        for (const QString &item : items)
            out += item.toUtf8() + '\n';
        return out;
    };
    // answers and inputs run side by side: each answer belongs to the call with the input at the
    // same index.
    struct Case {
        const char *name;
        std::vector<SpawnResult> answers;
        QStringList missing;
        std::vector<QByteArray> inputs;  // what each call asked
    };
    const QStringList all{a, b, c, d};
    // After a stop the check goes on behind the object named. With b and d missing the first call
    // stops at b and the second asks for c and d only; it stops at d, the last id, so there is no
    // third call. An id that was not asked for gives no place to go on from.
    const std::vector<Case> cases = {
        {"newer Git reports each one", {exited(0, lines({a, b + u" missing"_s, c, d + u" missing"_s}))}, {b, d},
         {lines(all)}},
        {"Git 2.39 stops at each one", {stop(b), stop(d)}, {b, d}, {lines(all), lines({c, d})}},
        {"Git 2.39, the rest present", {stop(a), exited(0, lines({b, c, d}))}, {a}, {lines(all), lines({b, c, d})}},
        {"an object it does not name: all count as missing",
         {exited(128, {}, "fatal: could not fetch 1234 from promisor remote\n")}, all, {lines(all)}},
    };
    for (const Case &test : cases) {
        ScriptedSpawner spawner;
        GitService service(&spawner);
        for (const SpawnResult &answer : test.answers)
            spawner.answer(answer);
        // These paths need not exist, because the scripted spawner runs no process.
        GitRepository repository{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};
        EXPECT_EQ(runTask(PartialClone::of(service).missingObjects(repository, all)), test.missing) << test.name;
        // Ends the test if the numbers differ, as the loop below indexes both lists by the same
        // count.
        ASSERT_EQ(spawner.calls.size(), test.inputs.size()) << test.name;
        for (size_t i = 0; i < test.inputs.size(); ++i)
            EXPECT_EQ(spawner.calls[i].options.input, test.inputs[i]) << test.name;
    }

    // Past the limit of stops, the ids not checked yet all count as missing.
    QStringList many;
    // Numbers padded with zeros to 40 digits give distinct ids in the form of SHA-1.
    for (int i = 0; i < PartialClone::missingStopLimit + 5; ++i)
        many.append(QString::number(i).rightJustified(40, u'0'));
    ScriptedSpawner spawner;
    GitService service(&spawner);
    for (const QString &object : many)
        spawner.answer(stop(object));
    GitRepository repository{u"/r"_s, u"/r/.git"_s, u"/r/.git"_s};
    // The list alone cannot show the limit, since every id counts as missing either way. The
    // number of calls below does: one more than the limit, although an answer was ready for each
    // id.
    EXPECT_EQ(runTask(PartialClone::of(service).missingObjects(repository, many)), many);
    EXPECT_EQ(spawner.calls.size(), size_t(PartialClone::missingStopLimit + 1));

    // Any other failure goes to the caller.
    ScriptedSpawner failing;
    GitService failingService(&failing);
    // The exit status is 128 here too, so the status alone cannot tell a missing object from
    // another failure; the message has to.
    failing.answer(exited(128, {}, "fatal: not a git repository\n"));
    EXPECT_THROW(runTask(PartialClone::of(failingService).missingObjects(repository, {a})), GitFailure);
}

}  // namespace
