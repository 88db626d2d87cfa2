// Fetch, push, pull and clone against local bare repositories, and the pull state they start from.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "writes_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The tests compare these sentences whole, so a change of wording in the service has to be made
// here as well. This one is expected while the work tree holds untracked, modified or staged
// changes, and it promises that no fetch has happened.
const QString localChangesSentence =
    u"Local changes are present. Review or commit them first, or choose Fetch only. Pull has not started."_s;
// Expected when the branch or head handed to pull() does not match the checkout, again before any
// fetch.
const QString preparedSentence =
    u"The checkout changed while preparing pull. Review the current branch and try again."_s;
const QString upstreamSentence = u"Set a single upstream branch before pulling."_s;
// Unlike the sentences above, this one comes after the fetch, so the remote-tracking branch may
// already have moved although HEAD has not.
const QString duringFetchSentence =
    u"Fetched updates, but the checkout or upstream changed. Review local changes before pulling again."_s;
const QString unfinishedSentence = u"Finish or abort the current Git operation before pulling."_s;

// Content transport hook that answers with no transport for any repository. SetUp installs it; it
// is a coroutine because the service awaits a task.
QCoro::Task<std::optional<GitTransport>> installedCredentials(GitRepository)
{
    co_return std::nullopt;
}

// Resolves any revision to its full id. The output of rev-parse ends with a newline, which is
// trimmed so that ids can be compared directly; it works in the bare repository too.
QString headOf(const QString &folder, const QString &revision = u"HEAD"_s)
{
    return QString::fromUtf8(git(folder, {u"rev-parse"_s, revision}).trimmed());
}

// The last count arguments, for checking a command without the options the runner puts in front of
// it. With 12 arguments and a count of 4 it returns items 8 to 11; the list must hold at least
// count items.
QStringList tail(const QStringList &list, qsizetype count) { return list.mid(list.size() - count); }

// Sets up a bare origin with two clones. The tests drive "work" through the service, while "other"
// plays a second person who pushes to the same origin with plain Git. The recording spawner sits
// under the service, so a test can check which commands ran and in what order, and then compare
// the refs on disk. Commands run by the git() helper bypass that spawner and announce nothing, so
// they affect neither the recorded calls nor the change counts.
class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The commit has to exist before the clones are made: cloning it gives both of them a main
        // branch that tracks origin/main, which pull needs.
        seed.commitFile(u"a.txt"_s, "one\n", u"first"_s);
        bare = places.file(u"origin.git"_s);
        git(places.path(), {u"clone"_s, u"-q"_s, u"--bare"_s, seed.path(), bare});
        // Without this setting the origin ignores a requested filter, and the partial clones in
        // the later tests would come out as full ones.
        git(bare, {u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s});
        work = places.file(u"work"_s);
        other = places.file(u"other"_s);
        git(places.path(), {u"clone"_s, u"-q"_s, bare, work});
        git(places.path(), {u"clone"_s, u"-q"_s, bare, other});
        core = std::make_unique<CoreServices>(&spawner);
        service = &core->git();
        core->backups().backupsEnabled = false;
        service->setContentTransport(GitService::ContentTransport(installedCredentials));
        repository = runTask(service->open(work));
        // Drops whatever opening the repository recorded, so a test that expects an empty list
        // speaks of its own operation alone.
        spawner.calls.clear();
    }

    // A commit made in the other clone and pushed; its id.
    QString pushFromOther(const QString &file, const QByteArray &content)
    {
        // Catches up first, because work may have pushed in the meantime. The first test needs
        // this: c.txt goes out from work before d.txt is pushed from here, and the push would
        // otherwise be rejected.
        git(other, {u"pull"_s, u"-q"_s, u"--ff-only"_s});
        QFile out(other + u'/' + file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(content);
        // Closing flushes the buffered bytes, so that the add below sees the whole content.
        out.close();
        git(other, {u"add"_s, u"-A"_s});
        git(other, {u"commit"_s, u"-q"_s, u"-m"_s, u"from other "_s + file});
        git(other, {u"push"_s, u"-q"_s, u"origin"_s, u"HEAD"_s});
        return headOf(other);
    }
    // Commits without pushing, which leaves work ahead of origin. After a push from the other
    // clone the two histories have then diverged.
    QString commitInWork(const QString &file, const QByteArray &content)
    {
        QFile out(work + u'/' + file);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(content);
        out.close();
        git(work, {u"add"_s, u"-A"_s});
        git(work, {u"commit"_s, u"-q"_s, u"-m"_s, u"local "_s + file});
        return headOf(work);
    }
    // Starts a pull through the service with no transport. The two expectations are what a caller
    // saw before it asked for the pull; leaving both out skips the comparison with the checkout.
    QCoro::Task<> pull(std::optional<QString> expectedBranch = std::nullopt,
                       std::optional<QString> expectedHead = std::nullopt)
    {
        return service->remote(repository, u"pull"_s, std::nullopt, std::move(expectedBranch),
                               std::move(expectedHead));
    }

    TestRepo seed;
    TempDir places;
    QString bare;
    QString work;
    QString other;
    // Declared before core, which is given its address, so that it is destroyed after core.
    RecordingSpawner spawner;
    std::unique_ptr<CoreServices> core;
    // Borrowed from core and valid as long as core lives.
    GitService *service = nullptr;
    GitRepository repository;
};

}  // namespace

TEST_F(RemoteTest, FetchAndPushUseGitsDefaultRemoteAndRefspecs)
{
    ChangeCounter changes(*service);
    const QString theirs = pushFromOther(u"b.txt"_s, "b\n");
    runTask(service->remote(repository, u"fetch"_s, std::nullopt));
    EXPECT_EQ(headOf(work, u"refs/remotes/origin/main"_s), theirs);
    const RecordingSpawner::Call *fetch = spawner.last(u"fetch"_s);
    ASSERT_NE(fetch, nullptr);
    // Nothing follows the command's name, so Git itself chooses the remote and the refspecs from
    // the branch's configuration.
    EXPECT_EQ(fetch->arguments.last(), u"fetch"_s);
    EXPECT_EQ(fetch->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);

    // Brings the fetched commit into work so that the next push is a fast-forward.
    git(work, {u"merge"_s, u"-q"_s, u"--ff-only"_s, u"origin/main"_s});
    const QString mine = commitInWork(u"c.txt"_s, "c\n");
    runTask(service->remote(repository, u"push"_s, std::nullopt));
    EXPECT_EQ(headOf(bare, u"refs/heads/main"_s), mine);
    EXPECT_EQ(spawner.last(u"push"_s)->arguments.last(), u"push"_s);
    // One event for the fetch and one for the push, each carrying the shared Git directory.
    EXPECT_EQ(changes.events, (QStringList{repository.commonDir, repository.commonDir}));

    // A rejected push is Git's own sentence, announced like any mutation.
    pushFromOther(u"d.txt"_s, "d\n");
    // The local commit and the pushed one now have the same parent, so origin cannot fast-forward
    // to this branch.
    commitInWork(u"e.txt"_s, "e\n");
    const QString rejected = failureOf(service->remote(repository, u"push"_s, std::nullopt));
    EXPECT_TRUE(rejected.contains(u"rejected"_s)) << rejected.toStdString();
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(RemoteTest, AnUnknownOperationIsAProgrammingError)
{
    // The name of the operation is checked before any process starts, and a wrong one surfaces as
    // ArgumentError rather than as a Git failure.
    EXPECT_THROW(runTask(service->remote(repository, u"merge"_s, std::nullopt)), ArgumentError);
    EXPECT_TRUE(spawner.calls.empty());
}

TEST_F(RemoteTest, AnUnusableTransportStopsEveryOperationBeforeGitRuns)
{
    ChangeCounter changes(*service);
    GitTransport transport;
    transport.label = u"Work"_s;
    // A path in the temporary folder at which no file is created.
    transport.sshKeyPath = places.file(u"no-such-key"_s);
    const QString sentence = u"SSH key file not found: "_s + *transport.sshKeyPath;
    for (const QString &operation : {u"fetch"_s, u"push"_s, u"pull"_s})
        EXPECT_EQ(failureOf(service->remote(repository, operation, transport)), sentence) << operation.toStdString();
    EXPECT_EQ(failureOf(service->clone(bare, places.file(u"clone"_s), false, transport)), sentence);
    // Not even a command that reads the state of the repository has run, so the transport is
    // checked ahead of everything that needs Git.
    EXPECT_TRUE(spawner.calls.empty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(places.file(u"clone"_s)));
}

TEST_F(RemoteTest, PullFetchesTheUpstreamAndFastForwards)
{
    ChangeCounter changes(*service);
    const QString before = headOf(work);
    const QString theirs = pushFromOther(u"b.txt"_s, "b\n");
    // The expectations match the checkout here, so the pull goes through.
    runTask(pull(u"main"_s, before));
    EXPECT_EQ(headOf(work), theirs);
    // A fetch and a merge ran, yet the pull is announced once as a whole.
    EXPECT_EQ(changes.events, QStringList{repository.commonDir});
    const RecordingSpawner::Call *fetch = spawner.last(u"fetch"_s);
    ASSERT_NE(fetch, nullptr);
    // Unlike a plain fetch, pull names the upstream's remote. The "--" ends the options, so a
    // remote's name cannot be read as one.
    EXPECT_EQ(tail(fetch->arguments, 4), (QStringList{u"fetch"_s, u"--progress"_s, u"--"_s, u"origin"_s}));
    EXPECT_TRUE(fetch->options.reportsProgress);
    EXPECT_EQ(fetch->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);
    const RecordingSpawner::Call *merge = spawner.last(u"merge"_s);
    ASSERT_NE(merge, nullptr);
    // The merge gets the commit's id rather than a branch name, so a ref that moves after the
    // checks cannot change what is merged. The two "no" options keep Git from stashing local
    // changes by itself and from overwriting ignored files.
    EXPECT_EQ(tail(merge->arguments, 5),
              (QStringList{u"merge"_s, u"--ff-only"_s, u"--no-autostash"_s, u"--no-overwrite-ignore"_s, theirs}));
    // The fast-forward gets no transport.
    EXPECT_EQ(merge->options.environment, GitService::commandEnvironment({{u"GIT_NO_LAZY_FETCH"_s, u"0"_s}}));

    // Nothing new: the fast-forward is a no-op.
    runTask(pull());
    EXPECT_EQ(headOf(work), theirs);
}

TEST_F(RemoteTest, PullRefusesLocalChangesBeforeAnythingIsFetched)
{
    ChangeCounter changes(*service);
    pushFromOther(u"b.txt"_s, "b\n");
    const QString before = headOf(work);
    // The steps build on one another: new.txt is still there when a.txt is modified, and the third
    // step stages that modification. The order must stay as it is.
    const std::vector<std::pair<const char *, std::function<void()>>> changesMade = {
        {"untracked", [&] { QFile f(work + u"/new.txt"_s); f.open(QIODevice::WriteOnly); f.write("n\n"); }},
        {"modified", [&] { QFile f(work + u"/a.txt"_s); f.open(QIODevice::WriteOnly); f.write("changed\n"); }},
        {"staged", [&] { git(work, {u"add"_s, u"a.txt"_s}); }},
    };
    for (const auto &[name, make] : changesMade) {
        make();
        EXPECT_EQ(failureOf(pull(u"main"_s, before)), localChangesSentence) << name;
    }
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(headOf(work), before);
    // Origin already has a newer commit, so a remote-tracking branch that still stands at the old
    // one proves that nothing was fetched.
    EXPECT_EQ(headOf(work, u"refs/remotes/origin/main"_s), before);
}

TEST_F(RemoteTest, PullRefusesACheckoutThatChangedSinceThePreflight)
{
    ChangeCounter changes(*service);
    const QString before = headOf(work);
    // Forty zeros have the length of an id but name no commit, so they cannot match HEAD.
    EXPECT_EQ(failureOf(pull(u"main"_s, QString(40, u'0'))), preparedSentence);
    EXPECT_EQ(failureOf(pull(u"topic"_s, before)), preparedSentence);
    // The branch is right, but once a branch is given a missing head does not count as "any head".
    // The next line shows that a head given alone is compared too.
    EXPECT_EQ(failureOf(pull(u"main"_s, std::nullopt)), preparedSentence);
    EXPECT_EQ(failureOf(pull(std::nullopt, QString(40, u'0'))), preparedSentence);
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(RemoteTest, PullNeedsASingleUpstream)
{
    ChangeCounter changes(*service);
    git(work, {u"switch"_s, u"-q"_s, u"-c"_s, u"lonely"_s});
    EXPECT_EQ(failureOf(pull()), upstreamSentence);
    // This refusal is announced, while those for local changes and for a changed checkout are not.
    EXPECT_EQ(changes.count(), 1);

    git(work, {u"switch"_s, u"-q"_s, u"main"_s});
    // main now has two merge entries, refs/heads/main and refs/heads/other, so there is no single
    // target to pull.
    git(work, {u"config"_s, u"--add"_s, u"branch.main.merge"_s, u"refs/heads/other"_s});
    EXPECT_EQ(failureOf(pull()), upstreamSentence);
    EXPECT_EQ(changes.count(), 2);

    // The branch keeps its remote but has no merge entry left, which is as incomplete as having no
    // upstream at all.
    git(work, {u"config"_s, u"--unset-all"_s, u"branch.main.merge"_s});
    EXPECT_EQ(failureOf(pull()), upstreamSentence);

    // A detached HEAD has no upstream either.
    git(work, {u"switch"_s, u"-q"_s, u"--detach"_s});
    EXPECT_EQ(failureOf(pull()), upstreamSentence);
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);
}

TEST_F(RemoteTest, PullRefusesAnythingButAFastForwardAndKeepsWhatItFetched)
{
    // Both commits are children of the first one, one in work and one on origin, so a fast-forward
    // is impossible.
    const QString mine = commitInWork(u"mine.txt"_s, "mine\n");
    const QString theirs = pushFromOther(u"theirs.txt"_s, "theirs\n");
    ChangeCounter changes(*service);
    const QString failure = failureOf(pull(u"main"_s, mine));
    // The refusal comes from Git's own merge, after the fetch. That is why origin/main has moved
    // below while HEAD has not.
    EXPECT_TRUE(failure.contains(u"Not possible to fast-forward"_s)) << failure.toStdString();
    EXPECT_EQ(headOf(work), mine);
    EXPECT_EQ(headOf(work, u"refs/remotes/origin/main"_s), theirs);
    EXPECT_EQ(changes.count(), 1);
    // Empty output means that the refused merge left no conflict, staged file or stray file
    // behind.
    EXPECT_EQ(git(work, {u"status"_s, u"--porcelain"_s}), "");
}

TEST_F(RemoteTest, PullNoticesChangesMadeDuringTheFetch)
{
    pushFromOther(u"b.txt"_s, "b\n");
    const QString before = headOf(work);
    // Saves an untracked file when the fetch comes by. The pull's first check has passed by then,
    // so the second check, made before the merge, has to find it.
    spawner.after = [&](const QStringList &arguments) {
        if (arguments.contains(u"fetch"_s)) {
            QFile f(work + u"/saved-meanwhile.txt"_s);
            f.open(QIODevice::WriteOnly);
            f.write("x\n");
        }
    };
    ChangeCounter changes(*service);
    EXPECT_EQ(failureOf(pull(u"main"_s, before)), duringFetchSentence);
    EXPECT_EQ(headOf(work), before);
    EXPECT_EQ(spawner.count(u"merge"_s), 0);
    EXPECT_EQ(changes.count(), 1);

    // The upstream changing during the fetch is caught the same way.
    QFile::remove(work + u"/saved-meanwhile.txt"_s);
    // The file had to go first, or this pull would stop at the local changes before it reached its
    // fetch. This time the work tree stays as it was and the configured upstream changes instead.
    spawner.after = [&](const QStringList &arguments) {
        if (arguments.contains(u"fetch"_s))
            git(work, {u"config"_s, u"branch.main.merge"_s, u"refs/heads/elsewhere"_s});
    };
    EXPECT_EQ(failureOf(pull(u"main"_s, before)), duringFetchSentence);
    EXPECT_EQ(headOf(work), before);
}

TEST_F(RemoteTest, PullWaitsForAReviewOfTheSavedPull)
{
    // The journal stands for an earlier pull that still awaits a review. It stops the new one
    // before any Git command runs and before anything is announced.
    writeSavedPullJournal(repository, headOf(work));
    ChangeCounter changes(*service);
    EXPECT_EQ(failureOf(pull()), reviewSentence());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(spawner.calls.empty());
}

TEST_F(RemoteTest, UnfinishedOperationsStopThePullStateAndThePull)
{
    ChangeCounter changes(*service);
    for (const QString &name : {u"MERGE_HEAD"_s, u"CHERRY_PICK_HEAD"_s, u"REVERT_HEAD"_s, u"rebase-merge"_s,
                                u"rebase-apply"_s, u"sequencer"_s}) {
        const QString path = repository.gitDir + u'/' + name;
        // The names ending in HEAD are made as files and the other three as folders, as Git keeps
        // them.
        if (name.endsWith(u"HEAD"_s)) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        // All three entry points have to refuse with the same sentence, so a caller learns of the
        // unfinished operation whether it only looks or already pulls.
        EXPECT_EQ(failureOf(service->pullState(repository)), unfinishedSentence) << name.toStdString();
        EXPECT_EQ(failureOf(service->pullPreflight(repository)), unfinishedSentence) << name.toStdString();
        EXPECT_EQ(failureOf(pull()), unfinishedSentence) << name.toStdString();
        // Each marker is removed before the next round, so that every name is shown to be enough
        // by itself.
        if (name.endsWith(u"HEAD"_s))
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
    // A link counts by what it points to.
    ASSERT_TRUE(QFile::link(places.file(u"nowhere"_s), repository.gitDir + u"/MERGE_HEAD"_s));
    // The target of the link does not exist, so the marker counts as absent and reading the state
    // succeeds.
    EXPECT_NO_THROW(runTask(service->pullState(repository)));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(spawner.count(u"fetch"_s), 0);
}

TEST_F(RemoteTest, PullStateListsEveryChangeAndThePreflightReadsTheSame)
{
    const QString head = headOf(work);
    GitPullState clean = runTask(service->pullState(repository));
    EXPECT_EQ(clean.branch, u"main"_s);
    EXPECT_EQ(clean.head, std::optional<QString>(head));
    EXPECT_TRUE(clean.changes.isEmpty());

    // By default git status folds a new folder into the single entry "deep/". The nesting shows
    // that the pull state lists the file itself.
    QDir().mkpath(work + u"/deep/er"_s);
    QFile f(work + u"/deep/er/new.txt"_s);
    f.open(QIODevice::WriteOnly);
    f.write("n\n");
    f.close();
    const GitPullState dirty = runTask(service->pullState(repository));
    ASSERT_EQ(dirty.changes.size(), 1);
    EXPECT_EQ(dirty.changes[0].path, u"deep/er/new.txt"_s);
    EXPECT_EQ(dirty.changes[0].scope, ChangeScope::untracked);
    EXPECT_EQ(runTask(service->pullPreflight(repository)), dirty);
    const RecordingSpawner::Call *status = spawner.last(u"status"_s);
    ASSERT_NE(status, nullptr);
    // Given on the command line, this overrides any configuration that would hide changed
    // submodules.
    EXPECT_TRUE(status->arguments.contains(u"--ignore-submodules=none"_s));
}

TEST_F(RemoteTest, ClonesFullAndPartialWithoutAnnouncing)
{
    ChangeCounter changes(*service);
    const QString full = places.file(u"full"_s);
    const GitRepository cloned = runTask(service->clone(bare, full, false, std::nullopt));
    EXPECT_EQ(cloned.path, QFileInfo(full).canonicalFilePath());
    EXPECT_EQ(headOf(full), headOf(bare, u"refs/heads/main"_s));
    const RecordingSpawner::Call *call = spawner.last(u"clone"_s);
    ASSERT_NE(call, nullptr);
    // Progress on standard error keeps a slow transfer alive; only a stall ends it.
    EXPECT_EQ(tail(call->arguments, 5), (QStringList{u"clone"_s, u"--progress"_s, u"--"_s, bare, full}));
    EXPECT_TRUE(call->options.reportsProgress);
    // The repository does not exist yet, so there is no folder of its own to run in.
    EXPECT_FALSE(call->options.workingDirectory.has_value());
    // Ten minutes. Because the command reports progress, this is the longest silence allowed
    // rather than a limit for the whole transfer.
    EXPECT_EQ(call->options.timeout, std::chrono::milliseconds(600'000));
    EXPECT_EQ(call->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);

    const QString partial = places.file(u"partial"_s);
    const GitRepository light = runTask(service->clone(u"file://"_s + bare, partial, true, std::nullopt));
    EXPECT_EQ(tail(spawner.last(u"clone"_s)->arguments, 6),
              (QStringList{u"clone"_s, u"--progress"_s, u"--filter=blob:none"_s, u"--"_s, u"file://"_s + bare, partial}));
    // Git writes this setting for a partial clone, so it proves that the filter took effect.
    EXPECT_EQ(git(partial, {u"config"_s, u"remote.origin.promisor"_s}).trimmed(), "true");
    EXPECT_EQ(light.commonDir, QFileInfo(partial + u"/.git"_s).canonicalFilePath());

    // A folder that is not empty is Git's refusal, and no repository comes back.
    const QString taken = places.file(u"taken"_s);
    QDir().mkpath(taken);
    // The temporary object creates an empty file and closes it at the end of the statement.
    QFile(taken + u"/keep.txt"_s).open(QIODevice::WriteOnly);
    const QString refused = failureOf(service->clone(bare, taken, false, std::nullopt));
    EXPECT_TRUE(refused.contains(u"already exists and is not an empty directory"_s)) << refused.toStdString();
    EXPECT_TRUE(QFileInfo::exists(taken + u"/keep.txt"_s));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(RemoteTest, PullInAPartialCloneDownloadsTheTargetBeforeTheFastForward)
{
    const QString partial = places.file(u"partial"_s);
    git(places.path(), {u"clone"_s, u"-q"_s, u"--filter=blob:none"_s, u"file://"_s + bare, partial});
    const GitRepository light = runTask(service->open(partial));
    // Pushed after the partial clone was made, so neither the commit nor its content can be there
    // yet.
    const QString theirs = pushFromOther(u"big.txt"_s, "new content\n");
    spawner.calls.clear();
    runTask(service->remote(light, u"pull"_s, std::nullopt));
    EXPECT_EQ(headOf(partial), theirs);
    qsizetype download = -1, merge = -1;
    for (qsizetype i = 0; i < qsizetype(spawner.calls.size()); ++i) {
        // The object download is recognised by its --stdin argument. Whole arguments are compared,
        // so a command such as merge-base would not count as the merge.
        if (spawner.calls[i].arguments.contains(u"--stdin"_s))
            download = i;
        if (spawner.calls[i].arguments.contains(u"merge"_s))
            merge = i;
    }
    // Needed besides the comparison below: if no download had run, -1 would still be less than the
    // index of the merge.
    EXPECT_GE(download, 0);
    EXPECT_LT(download, merge);
}
