// The Git write commands on one repository: commit, switches to a branch or a detached commit,
// worktree additions, reachability and the workflow helpers they use, against the real git.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/workflows/git_workflow.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "writes_support.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Expected whenever the branch or head the caller confirmed differs from what the repository has
// at the time of a check.
const QString confirmationSentence =
    u"The current branch changed while confirmation was open. Review it and try again."_s;

// The count picks the noun, so 1 gives "1 commit" and 2 gives "2 commits". The target is a branch
// name, or the first eight characters of the id for a detached switch.
QString detachedSentence(int count, const QString &target)
{
    return u"The detached HEAD has "_s + QString::number(count) + (count == 1 ? u" commit"_s : u" commits"_s)
           + u" that no branch, tag or remote contains. Create a branch there, or enable backups, before switching to "_s
           + target + u"."_s;
}

// The default "none" turns into commit.gpgsign=false, so a signing setting in Git's configuration
// cannot affect these commits.
AccountProfile identity(QString signing = u"none"_s)
{
    AccountProfile profile;
    profile.label = u"Work"_s;
    profile.authorName = u"Ada Lovelace"_s;
    profile.authorEmail = u"ada@example.com"_s;
    profile.signing = std::move(signing);
    return profile;
}


// Gives each test a fresh repository with main at its second commit, and a service whose Git
// processes go through a recording spawner. Tests change the repository directly through repo,
// which stands for the user or another program, then act through service and compare the recorded
// calls with the real outcome. Backups start disabled, and tests that need them turn them on.
class WritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configured name differs from the profile's "Ada Lovelace", so a commit shows which
        // of the two Git used.
        repo.git({u"config"_s, u"user.name"_s, u"Config Name"_s});
        repo.git({u"config"_s, u"user.email"_s, u"config@example.com"_s});
        first = repo.commitFile(u"a.txt"_s, "one\n", u"first"_s);
        second = repo.commitFile(u"a.txt"_s, "two\n", u"second"_s);
        core = std::make_unique<CoreServices>(&spawner);
        service = &core->git();
        core->backups().backupsEnabled = false;
        repository = runTask(service->open(repo.path()));
        // Opening the repository runs Git too. Clearing the record here lets tests claim that an
        // operation started no process at all.
        spawner.calls.clear();
    }

    // Gives "HEAD" instead of a name when the head is detached.
    QString branch() { return repo.gitText({u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}); }
    QString lastLine(const QString &format) { return repo.gitText({u"log"_s, u"-1"_s, u"--format="_s + format}); }

    TestRepo repo;
    // Declared before core so that it is destroyed after it, as the services hold a pointer to it.
    RecordingSpawner spawner;
    std::unique_ptr<CoreServices> core;
    // Owned by core, and set once SetUp has created it.
    GitService *service = nullptr;
    GitRepository repository;
    QString first;
    QString second;
};

}  // namespace

// ---- commit ----

TEST_F(WritesTest, BlankMessagesAreRefusedBeforeGitRuns)
{
    ChangeCounter changes(*service);
    for (const QString &message : {u""_s, u"   "_s, u" \n\t\n "_s})
        EXPECT_EQ(failureOf(service->commit(repository, message, identity())), u"Enter a commit message."_s);
    // The refusal comes before the first process, not just before the commit itself.
    EXPECT_TRUE(spawner.calls.empty());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(WritesTest, CommitGivesTheUntrimmedMessageOnStandardInputUnderTheIdentity)
{
    repo.write(u"b.txt"_s, "b\n");
    repo.git({u"add"_s, u"b.txt"_s});
    ChangeCounter changes(*service);
    // The spaces and blank lines at both ends show who cleans the message. The service passes the
    // bytes on unchanged, and Git then strips the trailing whitespace, which is why the subject
    // read back keeps its two leading spaces but has lost the trailing ones.
    const QString message = u"  Subject – ü  \n\nBody\n\n"_s;
    runTask(service->commit(repository, message, identity()));

    const RecordingSpawner::Call *call = spawner.last(u"commit"_s);
    ASSERT_NE(call, nullptr);
    // Comparing just the last four arguments pins the signing option and the command without tying
    // the test to the global options in front of them.
    EXPECT_EQ(tail(call->arguments, 4), (QStringList{u"-c"_s, u"commit.gpgsign=false"_s, u"commit"_s, u"--file=-"_s}));
    EXPECT_EQ(call->options.input, message.toUtf8());
    const QMap<QString, QString> &environment = call->options.environment;
    EXPECT_EQ(environment.value(u"GIT_COMMITTER_NAME"_s), u"Ada Lovelace"_s);
    EXPECT_EQ(environment.value(u"GIT_COMMITTER_EMAIL"_s), u"ada@example.com"_s);
    EXPECT_EQ(environment.value(u"GIT_AUTHOR_NAME"_s), u"Ada Lovelace"_s);
    EXPECT_EQ(environment.value(u"GIT_AUTHOR_EMAIL"_s), u"ada@example.com"_s);
    // Zero leaves lazy fetching on, so in a partial clone Git may still download objects it finds
    // missing during the commit.
    EXPECT_EQ(environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);
    EXPECT_EQ(lastLine(u"%an|%ae|%cn|%ce|%s"_s),
              u"Ada Lovelace|ada@example.com|Ada Lovelace|ada@example.com|  Subject – ü"_s);
    // One announcement, carrying the common directory, the part of the repository that all its
    // worktrees share.
    EXPECT_EQ(changes.events, QStringList{repository.commonDir});
}

TEST_F(WritesTest, ACommitWithNothingStagedGivesGitsReason)
{
    // Git says so on standard output only.
    const QString failure = failureOf(service->commit(repository, u"empty"_s, identity()));
    // Git surrounds the reason with status text, so the test looks for the phrase instead of
    // comparing the whole message.
    EXPECT_TRUE(failure.contains(u"nothing to commit"_s)) << failure.toStdString();
    EXPECT_EQ(repo.head(), second);
}

TEST_F(WritesTest, AmendKeepsTheAuthorAndSetsOnlyTheCommitter)
{
    // The last argument asks for an amend. Nothing is staged, so the message and the committer are
    // what change.
    runTask(service->commit(repository, u"second, reworded"_s, identity(), true));
    const RecordingSpawner::Call *call = spawner.last(u"commit"_s);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(tail(call->arguments, 3), (QStringList{u"commit"_s, u"--amend"_s, u"--file=-"_s}));
    EXPECT_FALSE(call->options.environment.contains(u"GIT_AUTHOR_NAME"_s));
    EXPECT_FALSE(call->options.environment.contains(u"GIT_AUTHOR_EMAIL"_s));
    // "Test Author" is who the repository helper committed as. Setting the author variables would
    // have replaced that name.
    EXPECT_EQ(lastLine(u"%an|%cn|%ce|%s"_s), u"Test Author|Ada Lovelace|ada@example.com|second, reworded"_s);
    // The parent is still the first commit, so the second was replaced and not built upon.
    EXPECT_EQ(lastLine(u"%P"_s), first);
}

TEST_F(WritesTest, CommitWithoutIdentityLeavesItToGitsConfiguration)
{
    repo.write(u"b.txt"_s, "b\n");
    repo.git({u"add"_s, u"b.txt"_s});
    runTask(service->commit(repository, u"plain"_s, std::nullopt));
    const RecordingSpawner::Call *call = spawner.last(u"commit"_s);
    ASSERT_NE(call, nullptr);
    // The command follows --literal-pathspecs directly, which shows that without an identity no
    // signing option is slipped in between.
    EXPECT_EQ(tail(call->arguments, 3), (QStringList{u"--literal-pathspecs"_s, u"commit"_s, u"--file=-"_s}));
    for (const QString &name : {u"GIT_COMMITTER_NAME"_s, u"GIT_COMMITTER_EMAIL"_s, u"GIT_AUTHOR_NAME"_s,
                                u"GIT_AUTHOR_EMAIL"_s})
        EXPECT_FALSE(call->options.environment.contains(name)) << name.toStdString();
    EXPECT_EQ(lastLine(u"%an|%cn"_s), u"Config Name|Config Name"_s);
}

TEST_F(WritesTest, NothingIsCommittedWhileASavedPullAwaitsReview)
{
    repo.write(u"b.txt"_s, "b\n");
    repo.git({u"add"_s, u"b.txt"_s});
    // The journal marks a saved pull that still needs review. Its presence alone blocks the
    // commit, even though a change is staged and the identity is valid.
    writeSavedPullJournal(repository, second);
    ChangeCounter changes(*service);
    // Amending is held back as well, since it would also move the head the journal refers to.
    for (const bool amend : {false, true})
        EXPECT_EQ(failureOf(service->commit(repository, u"waits"_s, identity(), amend)), reviewSentence()) << amend;
    EXPECT_EQ(spawner.count(u"commit"_s), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(repo.head(), second);

    // Removing the journal ends the block, and the change staged earlier goes in with the same
    // service and no reopening.
    QFile::remove(SavedPullJournal::path(repository));
    runTask(service->commit(repository, u"after review"_s, identity()));
    EXPECT_EQ(lastLine(u"%s"_s), u"after review"_s);
    EXPECT_EQ(changes.events, QStringList{repository.commonDir});
}

TEST_F(WritesTest, SigningRefusalsStopTheCommitBeforeGitRuns)
{
    AccountProfile unsigned_ = identity(u"ssh"_s);
    // Spaces alone trim to nothing, so the ssh format is left without a key and building the
    // options fails.
    unsigned_.signingKey = u"  "_s;
    EXPECT_EQ(failureOf(service->commit(repository, u"x"_s, unsigned_)), u"Enter the signing key for Work."_s);
    EXPECT_TRUE(spawner.calls.empty());
}

// ---- checkout ----

TEST_F(WritesTest, CheckoutRefusalsBeforeItsPreconditionsAnnounceNothing)
{
    repo.git({u"branch"_s, u"topic"_s, first});
    // A backup taken too early would fail on its own; these refusals come first.
    core->backups().backupsEnabled = true;
    ChangeCounter changes(*service);
    struct Case {
        const char *name;
        QString branch;
        std::optional<QString> expectedBranch;
        std::optional<QString> expectedHead;
        QString sentence;
    };
    // The repository is on main at second. "head moved" therefore fails on its head and "other
    // branch" on its branch, and an expected branch without an expected head counts as a mismatch
    // too. The two name cases pass no expectation, so they get as far as Git's own check of the
    // name.
    const std::vector<Case> cases = {
        {"head moved", u"topic"_s, u"main"_s, first, confirmationSentence},
        {"other branch", u"topic"_s, u"topic"_s, second, confirmationSentence},
        {"no head expected", u"topic"_s, u"main"_s, std::nullopt, confirmationSentence},
        {"invalid name", u"bad..name"_s, std::nullopt, std::nullopt, u"fatal: 'bad..name' is not a valid branch name"_s},
        {"option-like name", u"-f"_s, std::nullopt, std::nullopt, u"fatal: '-f' is not a valid branch name"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(service->checkout(repository, c.branch, false, c.expectedBranch, c.expectedHead)),
                  c.sentence)
            << c.name;

    // The expectations now match the repository, so the journal is the one reason left to refuse,
    // both for an existing branch and for a new one.
    writeSavedPullJournal(repository, second);
    EXPECT_EQ(failureOf(service->checkout(repository, u"topic"_s, false, u"main"_s, second)), reviewSentence());
    EXPECT_EQ(failureOf(service->checkout(repository, u"new"_s, true)), reviewSentence());
    // None of these refusals got as far as work that could change the repository, so listeners
    // have nothing to reload.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(branch(), u"main"_s);
    EXPECT_EQ(spawner.count(u"switch"_s), 0);
}

TEST_F(WritesTest, CheckoutSwitchesOnceConfirmedAndAnnouncesOnce)
{
    repo.git({u"branch"_s, u"topic"_s, first});
    ChangeCounter changes(*service);
    // The false asks for an existing branch, and the last two arguments are the state the user
    // confirmed: main at second.
    runTask(service->checkout(repository, u"topic"_s, false, u"main"_s, second));
    EXPECT_EQ(branch(), u"topic"_s);
    EXPECT_EQ(repo.head(), first);
    EXPECT_EQ(changes.events, QStringList{repository.commonDir});
    const RecordingSpawner::Call *plain = spawner.last(u"switch"_s);
    ASSERT_NE(plain, nullptr);
    // The "--" ends the options before the name, and --no-overwrite-ignore makes Git refuse to
    // replace ignored files that are in the way.
    EXPECT_EQ(tail(plain->arguments, 4), (QStringList{u"switch"_s, u"--no-overwrite-ignore"_s, u"--"_s, u"topic"_s}));
    EXPECT_EQ(plain->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);

    // A new branch starts at the current head, so the branch changes while the commit stays at
    // first.
    runTask(service->checkout(repository, u"fresh"_s, true, u"topic"_s, first));
    EXPECT_EQ(branch(), u"fresh"_s);
    EXPECT_EQ(repo.head(), first);
    const RecordingSpawner::Call *created = spawner.last(u"switch"_s);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(tail(created->arguments, 4),
              (QStringList{u"switch"_s, u"--no-overwrite-ignore"_s, u"-c"_s, u"fresh"_s}));

    // No expected branch: nothing to confirm.
    runTask(service->checkout(repository, u"main"_s));
    EXPECT_EQ(branch(), u"main"_s);
    // Three switches, one announcement each, whether or not a state was confirmed.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(WritesTest, CheckoutThatGitRefusesStillAnnounces)
{
    repo.git({u"branch"_s, u"topic"_s, first});
    // Going from second to first rewrites a.txt, so this uncommitted edit makes Git refuse the
    // switch.
    repo.write(u"a.txt"_s, "local\n");
    ChangeCounter changes(*service);
    const QString failure = failureOf(service->checkout(repository, u"topic"_s, false, u"main"_s, second));
    EXPECT_TRUE(failure.contains(u"would be overwritten"_s)) << failure.toStdString();
    // Git was started here, so the change is announced although it failed; a listener cannot tell
    // in advance how far Git got.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(branch(), u"main"_s);
    EXPECT_EQ(repo.read(u"a.txt"_s), "local\n");
}

TEST_F(WritesTest, CheckoutChecksTheConfirmationAgainJustBeforeSwitching)
{
    repo.git({u"branch"_s, u"topic"_s, first});
    bool moved = false;
    // Someone commits right after the first confirmation check.
    spawner.after = [&](const QStringList &arguments) {
        // A status call without untracked files marks the moment after the first check. The flag
        // limits the intrusion to one commit, however many matching calls follow.
        if (!moved && arguments.contains(u"--untracked-files=no"_s)) {
            moved = true;
            repo.commitFile(u"c.txt"_s, "c\n", u"meanwhile"_s);
        }
    };
    ChangeCounter changes(*service);
    // The caller confirmed second, but by the later check main has moved to the "meanwhile"
    // commit, so the switch must not run.
    EXPECT_EQ(failureOf(service->checkout(repository, u"topic"_s, false, u"main"_s, second)), confirmationSentence);
    EXPECT_TRUE(moved);
    EXPECT_EQ(spawner.count(u"switch"_s), 0);
    EXPECT_EQ(branch(), u"main"_s);
    // Unlike a refusal at the first check, which announces nothing, this one comes after the
    // preconditions and is announced.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(WritesTest, AFailedBackupStopsTheSwitchBeforeGitChangesAnything)
{
    repo.git({u"branch"_s, u"topic"_s, first});
    repo.write(u"note.txt"_s, "keep me\n");
    // A storage folder inside the worktree is refused.
    core->backups().backupsEnabled = true;
    core->backups().backupStoragePath = repo.path() + u"/inside"_s;
    ChangeCounter changes(*service);
    // The wording of the backup error is not pinned. What counts is that the error reaches the
    // caller and no switch follows it.
    EXPECT_ANY_THROW(runTask(service->checkout(repository, u"topic"_s, false, u"main"_s, second)));
    EXPECT_ANY_THROW(runTask(service->switchDetached(repository, first, u"main"_s, second)));
    EXPECT_EQ(spawner.count(u"switch"_s), 0);
    EXPECT_EQ(branch(), u"main"_s);
    // One announcement for each attempt: the backup runs after the preconditions, within the
    // announced part.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(WritesTest, LeavingCommitsOnlyADetachedHeadReachesNeedsBackups)
{
    // The head is detached at second, which main also holds, so the commit made next is the first
    // that nothing else reaches.
    repo.git({u"checkout"_s, u"-q"_s, u"--detach"_s});
    const QString lone = repo.commitFile(u"d.txt"_s, "d\n", u"detached one"_s);
    ChangeCounter changes(*service);
    // A detached head has no branch name, so the confirmed state uses the label built from its
    // commit id in place of one.
    EXPECT_EQ(failureOf(service->checkout(repository, u"main"_s, false, GitSnapshot::detachedLabel(lone), lone)),
              detachedSentence(1, u"main"_s));
    EXPECT_EQ(repo.head(), lone);
    EXPECT_EQ(changes.count(), 1);

    const QString two = repo.commitFile(u"d.txt"_s, "dd\n", u"detached two"_s);
    // The count covers the whole unreferenced chain: "detached one" and "detached two" make 2. The
    // target is shown as the first eight characters of the id.
    EXPECT_EQ(failureOf(service->switchDetached(repository, first, GitSnapshot::detachedLabel(two), two)),
              detachedSentence(2, first.left(8)));
    EXPECT_EQ(repo.head(), two);
    EXPECT_EQ(changes.count(), 2);
    // Both refusals came before the switch command, so the head never left the lone commits.
    EXPECT_EQ(spawner.count(u"switch"_s), 0);

    // A new branch at HEAD keeps them.
    runTask(service->checkout(repository, u"kept"_s, true, GitSnapshot::detachedLabel(two), two));
    EXPECT_EQ(branch(), u"kept"_s);
    EXPECT_EQ(repo.head(), two);
}

TEST_F(WritesTest, BackupsComeBeforeSwitchesAndKeepDetachedCommits)
{
    repo.git({u"branch"_s, u"topic"_s, first});
    core->backups().backupsEnabled = true;
    repo.write(u"note.txt"_s, "keep me\n");
    // Collects the reasons in the order the listing gives them, newest first as the later
    // comparison shows. A manifest without a reason becomes an empty string, so it shows up as a
    // mismatch instead of being skipped.
    const auto reasons = [&] {
        QStringList found;
        const BackupListing listing = runTask(core->backups().list(repository));
        for (const RepositoryBackup &backup : listing.backups)
            found.append(jsonString(backup.manifest(), "reason").value_or(QString()));
        return found;
    };
    runTask(service->checkout(repository, u"topic"_s, false, u"main"_s, second));
    EXPECT_EQ(branch(), u"topic"_s);
    EXPECT_EQ(reasons(), QStringList{u"Before switching to topic"_s});

    // Detaches from topic, so the next commit sits on top of first and belongs to no branch.
    repo.git({u"checkout"_s, u"-q"_s, u"--detach"_s});
    const QString lone = repo.commitFile(u"d.txt"_s, "d\n", u"detached one"_s);
    // The same kind of move is refused while backups are off. With them on, the backup keeps the
    // commit, so the switch may go ahead.
    runTask(service->checkout(repository, u"main"_s, false, GitSnapshot::detachedLabel(lone), lone));
    EXPECT_EQ(branch(), u"main"_s);
    // One backup keeps the detached commit; no second one follows it.
    EXPECT_EQ(reasons(), (QStringList{u"Before leaving detached HEAD for main"_s, u"Before switching to topic"_s}));
    const BackupListing listing = runTask(core->backups().list(repository));
    // Stops here on an empty list, because first() needs at least one element.
    ASSERT_FALSE(listing.backups.isEmpty());
    EXPECT_EQ(listing.backups.first().head(), std::optional<QString>(lone));
    // The pin resolves inside the repository to the lone commit, so the commit can still be found
    // after the head has left it.
    EXPECT_EQ(repo.gitText({u"rev-parse"_s, listing.backups.first().pin()}), lone);
}

// ---- detached switch ----

TEST_F(WritesTest, SwitchDetachedResolvesTheCommitAndAnnouncesOnce)
{
    ChangeCounter changes(*service);
    // A relative name is accepted. The command checked below gets the full id it resolved to, so
    // Git does not have to interpret "HEAD~1" again at the switch.
    runTask(service->switchDetached(repository, u"HEAD~1"_s, u"main"_s, second));
    EXPECT_EQ(repo.head(), first);
    // symbolic-ref fails when HEAD holds a commit id directly, which proves the head is detached
    // and not on a branch that happens to be at first.
    EXPECT_NE(repo.tryGit({u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s}).exitCode, 0);
    const RecordingSpawner::Call *call = spawner.last(u"switch"_s);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(tail(call->arguments, 4), (QStringList{u"switch"_s, u"--detach"_s, u"--no-overwrite-ignore"_s, first}));
    EXPECT_EQ(call->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);
    EXPECT_EQ(changes.events, QStringList{repository.commonDir});
}

TEST_F(WritesTest, SwitchDetachedRefusalsBeforeItsPreconditionsAnnounceNothing)
{
    ChangeCounter changes(*service);
    struct Case {
        const char *name;
        QString commit;
        std::optional<QString> expectedHead;
        QString sentence;
    };
    // The literal "HEAD\0x" keeps its NUL and is six characters long, so it is refused as a whole
    // instead of being cut to a valid "HEAD". In "head moved" the commit is fine, but the expected
    // head is first while the repository is at second.
    const std::vector<Case> cases = {
        {"blank", u" \t"_s, second, u"Choose a commit or full reference."_s},
        {"nul", u"HEAD\0x"_s, second, u"Choose a commit or full reference."_s},
        {"unknown", u"no-such-thing"_s, second, u"fatal: Needed a single revision"_s},
        {"head moved", first, first, confirmationSentence},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(service->switchDetached(repository, c.commit, u"main"_s, c.expectedHead)), c.sentence)
            << c.name;
    writeSavedPullJournal(repository, second);
    EXPECT_EQ(failureOf(service->switchDetached(repository, first, u"main"_s, second)), reviewSentence());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(repo.head(), second);
}

// ---- worktrees ----

TEST_F(WritesTest, WorktreesOnNewAndExistingBranchesAndDetached)
{
    // The new worktrees go into a separate temporary folder, outside the repository's own files.
    TempDir places;
    repo.git({u"branch"_s, u"old"_s, first});
    ChangeCounter changes(*service);
    const QString fresh = places.file(u"fresh"_s);
    // By default a branch is created. It starts at the current head, so the worktree is at second.
    runTask(service->addWorktree(repository, fresh, u"feature"_s));
    EXPECT_EQ(git(fresh, {u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}).trimmed(), "feature");
    EXPECT_EQ(QString::fromUtf8(git(fresh, {u"rev-parse"_s, u"HEAD"_s}).trimmed()), second);
    const RecordingSpawner::Call *created = spawner.last(u"worktree"_s);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(tail(created->arguments, 6),
              (QStringList{u"worktree"_s, u"add"_s, u"-b"_s, u"feature"_s, u"--"_s, fresh}));
    EXPECT_EQ(created->options.environment.value(u"GIT_NO_LAZY_FETCH"_s), u"0"_s);

    const QString existing = places.file(u"existing"_s);
    // With false the branch must already exist, and its name follows the path as the commit to
    // check out, with no -b.
    runTask(service->addWorktree(repository, existing, u"old"_s, false));
    EXPECT_EQ(git(existing, {u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}).trimmed(), "old");
    EXPECT_EQ(tail(spawner.last(u"worktree"_s)->arguments, 5),
              (QStringList{u"worktree"_s, u"add"_s, u"--"_s, existing, u"old"_s}));

    const QString detached = places.file(u"detached"_s);
    runTask(service->addDetachedWorktree(repository, detached, u"HEAD~1"_s));
    EXPECT_EQ(QString::fromUtf8(git(detached, {u"rev-parse"_s, u"HEAD"_s}).trimmed()), first);
    // Exit code 1 is how a quiet symbolic-ref reports a detached head; other errors use a
    // different code, so this is stricter than testing for non-zero.
    EXPECT_EQ(tryGit(detached, {u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s}).exitCode, 1);
    EXPECT_EQ(changes.count(), 3);

    // The bad name and the blank commit are refused before Git is asked to add anything. They
    // leave the count at 3, and the next call alone raises it to 4.
    EXPECT_EQ(failureOf(service->addWorktree(repository, places.file(u"bad"_s), u"bad..name"_s)),
              u"fatal: 'bad..name' is not a valid branch name"_s);
    EXPECT_EQ(failureOf(service->addDetachedWorktree(repository, places.file(u"bad"_s), u""_s)),
              u"Choose a commit or full reference."_s);
    // Git's own refusal is announced like any mutation.
    EXPECT_NE(failureOf(service->addWorktree(repository, places.file(u"again"_s), u"feature"_s)), u"succeeded"_s);
    EXPECT_EQ(changes.count(), 4);
    // Neither refused call left a folder behind at the path it was given.
    EXPECT_FALSE(QDir(places.file(u"bad"_s)).exists());
}

// ---- reachability and the workflow helpers ----

TEST_F(WritesTest, ReachesAnswersAncestryAndFalseForAnythingGitRefuses)
{
    struct Case {
        QString commit;
        QString ancestor;
        bool expected;
    };
    // A commit counts as reaching itself, and the relation has a direction: second reaches first
    // but not the other way round. Names that Git cannot resolve, and one that looks like an
    // option, answer false instead of throwing.
    const std::vector<Case> cases = {
        {second, second, true},
        {second, first, true},
        {first, second, false},
        {second, QString(40, u'0'), false},
        {u"no-such"_s, first, false},
        {second, u"--all"_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(runTask(service->reaches(repository, c.commit, c.ancestor)), c.expected)
            << c.commit.toStdString() << " " << c.ancestor.toStdString();
}

TEST_F(WritesTest, ResolveCommitGivesTheFullIdOrASentence)
{
    EXPECT_EQ(runTask(service->resolveCommit(repository, u"HEAD~1"_s)), first);
    EXPECT_EQ(runTask(service->resolveCommit(repository, second.left(8))), second);
    EXPECT_EQ(runTask(service->resolveCommit(repository, u"refs/heads/main"_s)), second);
    // An annotated tag is an object with an id of its own, so the lookup has to follow it to the
    // commit it points at to give first.
    repo.git({u"tag"_s, u"-a"_s, u"-m"_s, u"annotated"_s, u"v1"_s, first});
    EXPECT_EQ(runTask(service->resolveCommit(repository, u"v1"_s)), first);
    // The last entry keeps its trailing NUL, which is enough to refuse an otherwise valid branch
    // name.
    for (const QString &blank : {u""_s, u" \n"_s, u"main\0"_s})
        EXPECT_EQ(failureOf(service->resolveCommit(repository, blank)),
                  u"Choose a commit or full reference."_s);
    // A tree is a real object with a full id, so this shows that existing is not enough: the name
    // has to lead to a commit.
    const QString tree = repo.gitText({u"rev-parse"_s, u"HEAD^{tree}"_s});
    for (const QString &notCommit : {tree, u"--all"_s}) {
        const QString failure = failureOf(service->resolveCommit(repository, notCommit));
        // Git may print a more specific error first, as it can for an object of the wrong type, so
        // just the end of the message is compared.
        EXPECT_TRUE(failure.endsWith(u"fatal: Needed a single revision"_s)) << failure.toStdString();
    }
}

TEST_F(WritesTest, DetachedCommitsAreCountedOnlyWhenNothingElseHoldsThem)
{
    // On a branch, that branch holds every commit of the head. The count is 0, and the false below
    // says no commits had to be kept.
    EXPECT_EQ(runTask(GitWorkflow::unreferencedHeadCommits(*service, repository)), 0);
    EXPECT_FALSE(runTask(GitWorkflow::keepDetachedCommits(*service, core->backups(), repository, u"main"_s)));
    // Detached, but at a commit main still contains, so leaving it would lose nothing.
    repo.git({u"checkout"_s, u"-q"_s, u"--detach"_s, first});
    EXPECT_EQ(runTask(GitWorkflow::unreferencedHeadCommits(*service, repository)), 0);
    repo.commitFile(u"d.txt"_s, "d\n", u"one"_s);
    repo.commitFile(u"d.txt"_s, "dd\n", u"two"_s);
    EXPECT_EQ(runTask(GitWorkflow::unreferencedHeadCommits(*service, repository)), 2);
    // The tag holds "one", the parent of the head, and so takes it out of the count. Only "two" is
    // left and 2 drops to 1.
    repo.git({u"tag"_s, u"mark"_s, u"HEAD~1"_s});
    EXPECT_EQ(runTask(GitWorkflow::unreferencedHeadCommits(*service, repository)), 1);
    // The fixture has backups disabled, so the helper cannot keep the commit and has to refuse,
    // naming the target it was given.
    EXPECT_EQ(failureOf(GitWorkflow::keepDetachedCommits(*service, core->backups(), repository, u"main"_s)),
              detachedSentence(1, u"main"_s));

    // Before the first commit HEAD resolves to nothing, and the count has to be 0 rather than an
    // error.
    TestRepo unborn;
    GitRepository empty = runTask(service->open(unborn.path()));
    EXPECT_EQ(runTask(GitWorkflow::unreferencedHeadCommits(*service, empty)), 0);
}

// ---- partial clones ----

namespace {

bool present(const QString &folder, const QString &object)
{
    QProcessEnvironment environment = fixedGitEnvironment();
    // In a partial clone, asking for a missing object normally downloads it. Without this setting
    // the question would change its own answer, and the checks for an absent blob would fail.
    environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"1"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // With -e, cat-file prints no content and tells by its exit code whether the object exists.
    process.start(u"git"_s, {u"cat-file"_s, u"-e"_s, object});
    process.waitForFinished(60'000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

TEST(WritesPartialClone, CheckoutDownloadsTheTargetsObjectsOnlyForOneCommit)
{
    TestRepo source;
    // The serving side has to permit filters, or the clone below could not leave the blobs out.
    source.git({u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s});
    const QString base = source.commitFile(u"a.txt"_s, "base\n", u"base"_s);
    TempDir places;
    const QString clonePath = places.file(u"clone"_s);
    git(places.path(), {u"clone"_s, u"-q"_s, u"--filter=blob:none"_s, u"file://"_s + source.path(), clonePath});
    // The branch is made after the clone, so its file can reach the clone through the later fetch
    // alone.
    source.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
    const QString topic = source.commitFile(u"t.txt"_s, "only on topic\n", u"topic"_s);
    const QString blob = source.gitText({u"rev-parse"_s, u"topic:t.txt"_s});
    // The clone remembers its filter, so this fetch brings topic's commit and trees but not the
    // blob of t.txt, as the next check requires.
    git(clonePath, {u"fetch"_s, u"-q"_s, u"origin"_s});
    ASSERT_FALSE(present(clonePath, blob));

    RecordingSpawner spawner;
    CoreServices core(&spawner);
    GitService &service = core.git();
    core.backups().backupsEnabled = false;
    service.setContentTransport(GitService::ContentTransport(installedCredentials));
    const GitRepository repository = runTask(service.open(clonePath));

    // The explicit downloads: fetches that read the wanted objects from standard input.
    const auto isDownload = [](const QStringList &arguments) {
        return arguments.contains(u"fetch"_s) && arguments.contains(u"--stdin"_s);
    };
    // Counts over the calls recorded since the last clear, so each part of the test clears the
    // record before its checkout.
    const auto downloads = [&] {
        return std::count_if(spawner.calls.begin(), spawner.calls.end(),
                             [&](const auto &call) { return isDownload(call.arguments); });
    };

    // Two remotes with the branch on different commits: no single target, nothing downloaded.
    git(clonePath, {u"remote"_s, u"add"_s, u"other"_s, u"file://"_s + source.path()});
    // Writes the tracking ref by hand instead of fetching: origin/topic is at the topic commit and
    // other/topic at base.
    git(clonePath, {u"update-ref"_s, u"refs/remotes/other/topic"_s, base});
    spawner.calls.clear();
    EXPECT_EQ(runTask(BranchTargets(service).of(repository, u"topic"_s)), std::nullopt);
    // (Git itself then refuses the ambiguous name.)
    EXPECT_NE(failureOf(service.checkout(repository, u"topic"_s)), u"succeeded"_s);
    EXPECT_EQ(downloads(), 0);
    EXPECT_FALSE(present(clonePath, blob));

    // Both on one commit: that commit's objects come first, in one explicit download.
    git(clonePath, {u"update-ref"_s, u"refs/remotes/other/topic"_s, topic});
    // Two remotes still offer the name, which Git would refuse as ambiguous. This setting makes it
    // pick origin for the new local branch.
    git(clonePath, {u"config"_s, u"checkout.defaultRemote"_s, u"origin"_s});
    EXPECT_EQ(runTask(BranchTargets(service).of(repository, u"topic"_s)), std::optional<QString>(topic));
    spawner.calls.clear();
    runTask(service.checkout(repository, u"topic"_s));
    EXPECT_EQ(downloads(), 1);
    // -1 means not found. The loop keeps the last index of each kind; a missing download fails the
    // first comparison below and a missing switch the second.
    qsizetype download = -1, switched = -1;
    for (qsizetype i = 0; i < qsizetype(spawner.calls.size()); ++i) {
        if (isDownload(spawner.calls[i].arguments))
            download = i;
        if (spawner.calls[i].arguments.contains(u"switch"_s))
            switched = i;
    }
    EXPECT_GE(download, 0);
    // The order matters as much as the count: downloading after the switch had begun would leave
    // Git to fetch the missing blobs itself.
    EXPECT_LT(download, switched);
    EXPECT_TRUE(present(clonePath, blob));
    EXPECT_EQ(QString::fromUtf8(git(clonePath, {u"rev-parse"_s, u"HEAD"_s}).trimmed()), topic);
}
