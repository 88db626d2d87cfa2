// Save-and-pull against the real git: preparing the review, the run from the fetch to the restore
// with its refusals, its stops and its recorded failures, and the retry of the restore.

#include "save_and_pull_fixture.h"
#include "workflow_fixture.h"

#include "core/git/git_failure.h"

#include "support/case_name.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// restoreSaved gives this one sentence in two situations: the id passed in is not the journal's,
// or the journal is already done. The tests rely on both.
const QString pullRecordChanged = u"The saved-pull record changed. Reopen recovery."_s;
// A retry can add to this text: the path of a left index lock with the stash id, or the note that
// the work is in both places. Tests of those cases append to the constant, so its final full stop
// matters.
const QString pullRestoreBlocked =
    u"The checkout has changed or contains local work. Automatic restoration stopped. Review changes or recover into a new folder from Backups."_s;
// execute throws this when the repository no longer matches the reviewed plan. The refusal cases
// reach it through an edited file, the backup switch, a new commit and another upstream.
const QString pullNotSaved =
    u"Files, branch, upstream or backup settings changed. Review pull again; local changes were not saved away."_s;
// The trailing space is part of the text: pullStashOnly or pullStashAndBackup is appended directly
// to form the whole message.
const QString pullRestoredMessage = u"Pulled updates and restored local changes, including staging. "_s;
const QString pullCancelledRestored = u"Pull cancelled. Local changes and staging were restored. "_s;
const QString pullStashOnly = u"The stash is retained. No file backup was created."_s;
const QString pullStashAndBackup = u"The stash and backup are retained."_s;

// Runs execute with a control; the outcome or the failure's sentence.
struct PullRun {
    // Empty exactly when execute threw a Failure. A pull stopped or refused by an ordinary return
    // still fills it, so tests assert on it before they look at the message.
    std::optional<SavedPullOutcome> outcome;
    QString failure;
};

// Turns a thrown Failure into data, so that a test can compare a refusal and an outcome in the
// same way. Exceptions that are not a Failure pass through and fail the test.
PullRun runSaveAndPull(PullRepo &f, const SavedPullPlan &plan, SavedPullControl &control)
{
    PullRun run;
    try {
        run.outcome = runTask(f.savedPull().execute(f.repository, plan, &control, std::nullopt));
    } catch (const Failure &e) {
        run.failure = e.message;
    }
    return run;
}

// For tests that never press stop. The control has to live until execute has returned, because a
// control that is gone counts as a cancelled pull.
PullRun runSaveAndPull(PullRepo &f, const SavedPullPlan &plan)
{
    SavedPullControl control;
    return runSaveAndPull(f, plan, control);
}

// git stash list prints one line for each entry, so the newlines are the count and an empty list
// gives 0.
int pullStashCount(PullRepo &f)
{
    return int(f.repo.git({u"stash"_s, u"list"_s}).count('\n'));
}

}  // namespace

// ---- the whole run ----

TEST(SaveAndPull, FastForwardsAndRestoresTheWorkWithItsStaging)
{
    // The same run with and without backups. Only the end of the message, the journal's backup id
    // and the stored backup may differ; the steps, the new HEAD and the restored work must be the
    // same.
    for (const bool backups : {true, false}) {
        SCOPED_TRACE(backups ? "with a backup" : "without backups");
        PullRepo f({}, backups);
        f.dirty();
        const CheckoutWork before = f.work();
        const SavedPullPlan plan = f.prepare();
        EXPECT_EQ(plan.branch, u"main"_s);
        EXPECT_EQ(plan.base, f.base);
        // The tracking value joins the full upstream ref and the remote's name with a NUL. Neither
        // part can contain that character, so the two cannot run together ambiguously.
        EXPECT_EQ(plan.tracking, u"refs/remotes/origin/main"_s + QChar(u'\0') + u"origin"_s);
        EXPECT_EQ(plan.backupsEnabled, backups);

        SavedPullControl control;
        QList<SavedPullStep> steps;
        // Records the control's value at each notification. The list is compared whole further
        // down, so a step reported twice, skipped or out of order fails the test.
        control.addListener([&] { steps.append(control.value()); });
        const PullRun run = runSaveAndPull(f, plan, control);
        ASSERT_EQ(run.failure, QString());
        ASSERT_TRUE(run.outcome && run.outcome->record);
        const QString retained = backups ? pullStashAndBackup : pullStashOnly;
        EXPECT_EQ(run.outcome->message, pullRestoredMessage + retained);
        // backingUp is expected in both rounds, so the step is reported even when backups are off
        // and no backup is made.
        EXPECT_EQ(steps, (QList<SavedPullStep>{SavedPullStep::backingUp, SavedPullStep::saving,
                                               SavedPullStep::updating, SavedPullStep::restoring}));
        EXPECT_EQ(f.head(), f.target);
        EXPECT_EQ(f.repo.read(u"shared.txt"_s), "two\n");
        EXPECT_EQ(f.work(), before);
        EXPECT_GE(f.announced, 1);

        const std::optional<SavedPullRecord> journal = f.journal();
        ASSERT_TRUE(journal);
        // The record handed to the caller and the one read back from disk must agree to the last
        // field, because later calls to restoreSaved and acknowledge go by the journal on disk.
        EXPECT_EQ(journal->data, run.outcome->record->data);
        EXPECT_EQ(journal->phase(), u"done"_s);
        EXPECT_EQ(journal->target(), f.target);
        EXPECT_EQ(journal->backupId().has_value(), backups);
        if (backups) {
            EXPECT_EQ(storedBackupReasons(f.services.backups(), f.repository), QStringList{u"Before pull on main"_s});
        }
        // The stash stays listed and pinned, made under the recovery identity.
        const QString stash = journal->stash().value_or(QString());
        // The stash commit is held by two refs, the journal's own ref and refs/stash. The first
        // keeps it reachable even if the user drops the entry from the stash list.
        EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, journal->ref()}), stash);
        EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u"refs/stash"_s}), stash);
        EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%an <%ae> %cn <%ce>"_s, stash}),
                  u"quorl recovery <recovery@quorl.invalid> quorl recovery <recovery@quorl.invalid>"_s);
        // A finished journal still blocks the next pull or branch switch until it is acknowledged.
        EXPECT_EQ(failureOf(f.savedPull().requireReviewed(f.repository)),
                  u"Review the previous operation in Pull recovery before pulling or switching branches."_s);
        // The id is the right one here; the refusal comes from the phase. Applying a stash that
        // was already restored would put the same changes over themselves.
        EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, journal->id())), pullRecordChanged);

        // Acknowledging removes the journal and must leave the checkout as it is, hence the second
        // comparison with the snapshot from before the pull.
        runTask(f.savedPull().acknowledge(f.repository, journal->id()));
        EXPECT_FALSE(f.journal());
        EXPECT_EQ(f.work(), before);
    }
}

// Names that are not UTF-8 (Latin-1 bytes): staged, changed again, untracked and in a Latin-1
// folder. The backup, the stash and the restore keep every byte of them.
TEST(SaveAndPull, NamesThatAreNotUtf8AreSavedAndRestored)
{
    // Backups are on so that the backup has to cope with these names too, not only git's stash.
    PullRepo f({}, true);
    // The path is kept as bytes from here on. A QString could not carry a lone byte such as 0xE9
    // to the file system unchanged, so the helpers below use the POSIX calls directly.
    const QByteArray root = QFile::encodeName(f.repo.path());
    // Creates at most one parent folder: for the name in the Latin-1 folder the last slash is at
    // index 4, so the first four bytes go to mkdir. Its result is ignored because the folder may
    // exist already. The ASSERT macros inside leave only this lambda, not the test.
    const auto writeBytes = [&](const QByteArray &relative, const QByteArray &content) {
        const qsizetype slash = relative.lastIndexOf('/');
        if (slash > 0)
            ::mkdir((root + '/' + relative.first(slash)).constData(), 0755);
        const int fd = ::open((root + '/' + relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    // A file that cannot be opened reads as empty. The expected contents below are all non-empty,
    // so a missing file still fails its comparison.
    const auto readBytes = [&](const QByteArray &relative) {
        QByteArray out;
        const int fd = ::open((root + '/' + relative).constData(), O_RDONLY);
        char buffer[256];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        if (fd >= 0)
            ::close(fd);
        return out;
    };
    // Written twice with an add in between, so the index holds "staged" while the checkout holds a
    // longer text. Both versions have to come back.
    writeBytes("caf\xe9.txt", "staged\n");
    // Adding everything avoids passing the Latin-1 name through a QString argument. It must come
    // before the other writes, or they would be staged as well.
    f.repo.git({u"add"_s, u"-A"_s});
    writeBytes("caf\xe9.txt", "staged\nand changed\n");
    writeBytes("neu-\xfc.txt", "untracked\n");
    writeBytes("d\xe9j\xe0/n.txt", "in a folder\n");
    f.repo.write(u"a.txt"_s, "a changed\n");
    // With -z git prints names as raw bytes instead of quoting them, and untracked files are
    // listed singly rather than as their folder. This form prints no commit id of HEAD unless
    // asked for the branch, so the output can be equal before and after the fast-forward.
    const QByteArray status = f.repo.git({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
    // Taken before the pull. Afterwards the index also has the incoming files, so the test looks
    // for the staged entry inside this listing instead of comparing the two listings.
    const QByteArray index = f.repo.git({u"ls-files"_s, u"--stage"_s, u"-z"_s});

    const SavedPullPlan plan = f.prepare();
    const PullRun run = runSaveAndPull(f, plan);
    ASSERT_EQ(run.failure, QString());
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.outcome->message, pullRestoredMessage + pullStashAndBackup);
    EXPECT_EQ(f.head(), f.target);
    EXPECT_EQ(readBytes("caf\xe9.txt"), "staged\nand changed\n");
    EXPECT_EQ(readBytes("neu-\xfc.txt"), "untracked\n");
    EXPECT_EQ(readBytes("d\xe9j\xe0/n.txt"), "in a folder\n");
    EXPECT_EQ(f.repo.git({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s}), status);
    // The index holds the staged name as before, beside the pulled files.
    const QByteArray staged = f.repo.git({u"ls-files"_s, u"--stage"_s, u"-z"_s, u"--"_s, u"caf*"_s});
    // An empty byte array is contained in any other, so this check means something only together
    // with the one after it.
    EXPECT_TRUE(index.contains(staged)) << staged.toStdString();
    EXPECT_FALSE(staged.isEmpty());
    // Removed by the same raw bytes they were created with, while the repository still exists. The
    // files go first because rmdir takes only an empty folder.
    for (const char *name : {"caf\xe9.txt", "neu-\xfc.txt", "d\xe9j\xe0/n.txt"})
        ::unlink((root + '/' + name).constData());
    ::rmdir((root + "/d\xe9j\xe0").constData());
}

// ---- refusals ----

TEST(SaveAndPull, PreparationRefusesWhatItCannotSave)
{
    // One sentence covers four of the cases: nothing to save, a detached head, an unborn branch
    // and an unresolved conflict.
    const QString needsBranch = u"Saving changes for pull requires a branch with a commit and no unresolved conflicts."_s;
    const QString needsUpstream = u"Set a single upstream branch before saving changes for pull."_s;
    struct Case {
        const char *name;
        std::function<void(PullRepo &)> make;
        QString failure;
    };
    // Each entry brings a new repository into one state that prepare must refuse. Those that are
    // not about the changes themselves call dirty last, so that the missing upstream or the
    // detached head is the reason and not an absence of local work.
    const std::vector<Case> cases{
        {"no local changes", [](PullRepo &) {}, needsBranch},
        {"a detached head",
         [](PullRepo &f) {
             f.repo.git({u"checkout"_s, u"-q"_s, u"--detach"_s});
             f.dirty();
         },
         needsBranch},
        {"an unborn branch",
         [](PullRepo &f) {
             // An orphan checkout points HEAD at a branch that has no commit yet, while index and
             // files stay. There is work to save but no base commit to save it against.
             f.repo.git({u"checkout"_s, u"-q"_s, u"--orphan"_s, u"fresh"_s});
             f.repo.write(u"c.txt"_s, "c\n");
         },
         needsBranch},
        {"a conflict",
         [](PullRepo &f) {
             // Stashing one edit of a.txt and committing another makes the pop conflict. tryGit is
             // used for the pop because git reports a conflict with a failing exit status, which
             // is expected here.
             f.repo.write(u"a.txt"_s, "mine\n");
             f.repo.git({u"stash"_s, u"-q"_s});
             f.repo.commitFile(u"a.txt"_s, "theirs\n", u"theirs"_s);
             f.repo.tryGit({u"stash"_s, u"pop"_s, u"-q"_s});
         },
         needsBranch},
        {"no upstream",
         [](PullRepo &f) {
             f.repo.git({u"branch"_s, u"--unset-upstream"_s});
             f.dirty();
         },
         needsUpstream},
        {"an upstream configured twice",
         [](PullRepo &f) {
             // git config --add appends a second value beside the existing one, which leaves the
             // branch with two upstreams to merge.
             f.repo.git({u"config"_s, u"--add"_s, u"branch.main.merge"_s, u"refs/heads/other"_s});
             f.dirty();
         },
         needsUpstream},
        {"a staged submodule pointer",
         [](PullRepo &f) {
             // 160000 is the mode git gives a submodule entry in the index. Staging it by hand
             // needs no real submodule on disk, and the pointer itself is the local change, so
             // dirty is not called.
             f.repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"160000,"_s + f.base + u",module"_s});
         },
         u"Submodule module points to another commit than the branch. Save and pull cannot save submodules; commit or revert that change first."_s},
        {"an unstaged submodule pointer",
         [](PullRepo &f) {
             // Commits a nested repository at its first commit and then moves it on by a second
             // one. The outer index still names the first, so the difference is unstaged, unlike
             // in the case above.
             TestRepo &repo = f.repo;
             git(repo.path(), {u"init"_s, u"-q"_s, u"inner"_s});
             repo.write(u"inner/x.txt"_s, "x\n");
             git(repo.dir().file(u"inner"_s), {u"add"_s, u"x.txt"_s});
             git(repo.dir().file(u"inner"_s), {u"commit"_s, u"-q"_s, u"-m"_s, u"one"_s});
             repo.git({u"add"_s, u"inner"_s});
             repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"inner"_s});
             repo.write(u"inner/x.txt"_s, "y\n");
             git(repo.dir().file(u"inner"_s), {u"commit"_s, u"-q"_s, u"-am"_s, u"two"_s});
         },
         u"Submodule inner points to another commit than the branch. Save and pull cannot save submodules; commit or revert that change first."_s},
        {"a journal awaiting review",
         [](PullRepo &f) {
             // A lone brace is not valid JSON. The journal must be refused as it stands rather
             // than be taken for no journal, which would let a new pull write over it.
             f.dirty();
             f.repo.write(u".git/quorl-pull.json"_s, "{");
         },
         u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s},
    };
    // The snapshot is taken after the case has set up its state, so a refusal must keep even the
    // conflict or the half-moved submodule exactly as found.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PullRepo f;
        c.make(f);
        const CheckoutWork before = f.work();
        EXPECT_EQ(failureOf(f.savedPull().prepare(f.repository)), c.failure);
        EXPECT_EQ(f.work(), before);
    }
}

namespace {

// Used for three kinds of overlap: the same path, a local file where an incoming folder belongs,
// and a local file below a path that comes in as a file.
const QString pullUntrackedOverlap =
    u"An untracked file overlaps the incoming tree. Move or commit it before pulling. Local changes stayed in place."_s;
// A case shapes the upstream, changes the repository before the plan is made, or changes it after.
// The last kind tests that execute compares the repository with the plan again.
struct PullRefusalCase {
    const char *name;
    PullRepo::Shape incoming;
    // Before the review, then between the review and the run.
    std::function<void(PullRepo &)> beforeReview;
    std::function<void(PullRepo &)> beforeRun;
    // A failure only has to contain this text, because one case ends in git's own words around it.
    // An outcome's message has to be equal to it.
    QString sentence;  // the failure, or the outcome's message
    // True where there is nothing to pull: execute then returns normally, with a message and
    // without a record, instead of throwing.
    bool outcome;

    friend void PrintTo(const PullRefusalCase &c, std::ostream *out) { *out << c.name; }
};
const auto noPullChange = [](PullRepo &) {};
// Built during static initialisation, which follows the order of definition in this file. The
// sentences and noPullChange that it copies must therefore stay above it.
const std::vector<PullRefusalCase> pullRefusalCases{
    {"diverged history", {},
     [](PullRepo &f) { f.repo.commitFile(u"local.txt"_s, "local\n", u"local"_s); }, noPullChange,
     u"Branches have diverged. Save and pull only supports fast-forward updates; local work stayed in place."_s,
     false},
    {"an upstream of unrelated history", {},
     [](PullRepo &f) {
         // The orphan commit shares no ancestor with main, so the push needs -f to replace the
         // upstream. Going back to main leaves a branch with no merge base to its upstream.
         f.repo.git({u"checkout"_s, u"-q"_s, u"--orphan"_s, u"other"_s});
         f.repo.commitAll(u"unrelated"_s);
         f.repo.git({u"push"_s, u"-q"_s, u"-f"_s, u"origin"_s, u"other:main"_s});
         f.repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
     },
     noPullChange,
     u"Branches have diverged. Save and pull only supports fast-forward updates; local work stayed in place."_s,
     false},
    {"local work ahead of the upstream", {},
     [](PullRepo &f) {
         // HEAD first takes the upstream's newest commit and then gets one more, so the upstream
         // is an ancestor of HEAD. That counts as nothing to pull, not as diverged history.
         f.repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, f.target});
         f.repo.commitFile(u"local.txt"_s, "local\n", u"local"_s);
     },
     noPullChange, u"No new commits to pull. Local changes stayed in place."_s, true},
    {"already up to date", {},
     [](PullRepo &f) { f.repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, f.target}); }, noPullChange,
     u"No new commits to pull. Local changes stayed in place."_s, true},
    {"an unreachable remote", {},
     [](PullRepo &f) {
         f.repo.git({u"remote"_s, u"set-url"_s, u"origin"_s,
                     QUrl::fromLocalFile(f.bare.file(u"gone"_s)).toString()});
     },
     noPullChange, u"does not appear to be a git repository"_s, false},
    {"a fetch that stalls", {},
     [](PullRepo &f) {
         // git runs this command to serve the fetch, and it stays silent for 30 seconds. The limit
         // of 1 second is passed long before, which also explains the singular "1 second" in the
         // expected sentence.
         f.repo.git({u"config"_s, u"remote.origin.uploadpack"_s, u"sleep 30; git upload-pack"_s});
         f.savedPull().fetchStallLimit = std::chrono::seconds(1);
     },
     noPullChange,
     u"Git stalled: it made no progress for 1 second. Check credentials, signing prompts, hooks, or the remote connection."_s,
     false},
    {"an untracked file at an incoming path", {},
     [](PullRepo &f) { f.repo.write(u"incoming/new.txt"_s, "mine\n"); }, noPullChange, pullUntrackedOverlap, false},
    {"an untracked file where an incoming folder goes", {},
     [](PullRepo &f) { f.repo.write(u"incoming"_s, "mine\n"); }, noPullChange, pullUntrackedOverlap, false},
    {"an untracked file below an incoming file", {},
     [](PullRepo &f) { f.repo.write(u"incoming/new.txt/inner"_s, "mine\n"); }, noPullChange, pullUntrackedOverlap, false},
    {"incoming commits that move a submodule",
     [](TestRepo &repo) {
         // Stages a submodule entry on the upstream side, pointing at that repository's own head.
         // It needs no submodule checkout, since the pull has to refuse on the pointer alone.
         repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s,
                   u"160000,"_s + repo.head() + u",module"_s});
     },
     noPullChange, noPullChange,
     u"Incoming commits move submodule module. Save and pull cannot update submodule checkouts; commit local changes and pull normally. Local changes stayed in place."_s,
     false},
    {"a file edited after the review", {}, noPullChange,
     [](PullRepo &f) { f.repo.write(u"a.txt"_s, "edited later\n"); }, pullNotSaved, false},
    {"backups switched on after the review", {}, noPullChange,
     [](PullRepo &f) { f.services.backups().backupsEnabled = true; }, pullNotSaved, false},
    {"a commit after the review", {}, noPullChange,
     [](PullRepo &f) { f.repo.git({u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"later"_s}); },
     pullNotSaved, false},
    {"another upstream after the review", {}, noPullChange,
     [](PullRepo &f) {
         // set-upstream-to needs an existing ref, so one is made locally without a fetch. The
         // branch then tracks origin/other while the reviewed plan still names origin/main.
         f.repo.git({u"update-ref"_s, u"refs/remotes/origin/other"_s, f.base});
         f.repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/other"_s});
     },
     pullNotSaved, false},
};

}  // namespace

struct SaveAndPullRefusal : ::testing::TestWithParam<PullRefusalCase> {};

// Refused before the journal: the work stays in place.
TEST_P(SaveAndPullRefusal, BeforeTheJournalLeavesTheWorkInPlace)
{
    const PullRefusalCase &c = GetParam();
    SCOPED_TRACE(c.name);
    PullRepo f(c.incoming);
    c.beforeReview(f);
    // Comes after beforeReview because some cases reset the branch hard or switch branches there,
    // which would discard the local work or trip over it.
    f.dirty();
    const SavedPullPlan plan = f.prepare();
    c.beforeRun(f);
    // Snapshot and head are taken after beforeRun: a late edit or commit belongs to the user as
    // well and has to survive the refusal.
    const CheckoutWork before = f.work();
    const QString head = f.head();
    const PullRun run = runSaveAndPull(f, plan);
    if (c.outcome) {
        ASSERT_TRUE(run.outcome) << run.failure.toStdString();
        EXPECT_EQ(run.outcome->message, c.sentence);
        EXPECT_FALSE(run.outcome->record);
    } else {
        EXPECT_TRUE(run.failure.contains(c.sentence)) << run.failure.toStdString();
    }
    EXPECT_FALSE(f.journal());
    EXPECT_EQ(f.work(), before);
    EXPECT_EQ(f.head(), head);
    // Shows that the refusal came before the stash push, not that a push was made and undone.
    EXPECT_EQ(pullStashCount(f), 0);
}

// gtest allows only letters, digits and underscores in a parameter's name, so the readable case
// names go through caseName first.
INSTANTIATE_TEST_SUITE_P(Cases, SaveAndPullRefusal, ::testing::ValuesIn(pullRefusalCases),
                         [](const auto &info) { return caseName(info.param.name); });

// ---- stopping ----

namespace {

struct PullStopCase {
    const char *name;
    QString step;  // the step at which stop is pressed; empty: before the run
    QString message;
    bool saved;     // a journal was written
    bool updated;   // HEAD moved to the upstream

    friend void PrintTo(const PullStopCase &c, std::ostream *out) { *out << c.name; }
};
// What a stop does depends on how far the run is. Up to the backup nothing was moved and no
// journal exists. From the stash push to the fast-forward the work is put back on the old HEAD.
// Once the stash apply has begun the stop has no effect, and the pull ends with its normal
// message.
const std::vector<PullStopCase> pullStopCases{
    {"before the run", QString(), u"Pull cancelled. Local changes stayed in place."_s, false, false},
    {"during the fetch", u"fetch"_s, u"Fetch finished; pull cancelled. Local changes stayed in place."_s, false, false},
    {"during the backup", u"backup"_s, u"Pull cancelled. Local changes stayed in place."_s, false, false},
    {"during the stash push", u"stash"_s, pullCancelledRestored + pullStashAndBackup, true, false},
    {"before the fast-forward", u"fast-forward"_s, pullCancelledRestored + pullStashAndBackup, true, false},
    {"during the restore", u"apply"_s, pullRestoredMessage + pullStashAndBackup, true, true},
};

}  // namespace

struct SaveAndPullStop : ::testing::TestWithParam<PullStopCase> {};

// Stop is honoured only at the points between steps.
TEST_P(SaveAndPullStop, HonoursOnlyThePointsBetweenSteps)
{
    const PullStopCase &c = GetParam();
    SCOPED_TRACE(c.name);
    // With backups on, the messages of the saved cases end with the sentence that names both the
    // stash and the backup.
    PullRepo f({}, true);
    f.dirty();
    const CheckoutWork before = f.work();
    const SavedPullPlan plan = f.prepare();
    SavedPullControl control;
    if (c.step.isEmpty())
        control.cancel();
    // The hook presses stop as a step is reached, and the step itself still runs. In the stash
    // case, for example, the push completes, the next check sees the stop, and the work is
    // restored from that stash with a journal marked done.
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        if (step == c.step)
            control.cancel();
    };
    const PullRun run = runSaveAndPull(f, plan, control);
    ASSERT_TRUE(run.outcome) << run.failure.toStdString();
    EXPECT_EQ(run.outcome->message, c.message);
    EXPECT_EQ(run.outcome->record.has_value(), c.saved);
    EXPECT_EQ(f.journal().has_value(), c.saved);
    if (c.saved) {
        EXPECT_EQ(f.journal()->phase(), u"done"_s);
    }
    // Only a stop during the restore leaves HEAD on the upstream's commit; the earlier ones must
    // not have moved the branch.
    EXPECT_EQ(f.head(), c.updated ? f.target : f.base);
    EXPECT_EQ(f.work(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveAndPullStop, ::testing::ValuesIn(pullStopCases),
                         [](const auto &info) { return caseName(info.param.name); });

// A control that is gone stops the run as well.
TEST(SaveAndPull, AControlThatIsGoneStopsTheRun)
{
    PullRepo f;
    f.dirty();
    // A null control is read as a stop, so the run ends before it saves anything rather than going
    // on with nobody able to cancel it.
    const SavedPullOutcome outcome = runTask(f.savedPull().execute(f.repository, f.prepare(), nullptr, std::nullopt));
    EXPECT_EQ(outcome.message, u"Pull cancelled. Local changes stayed in place."_s);
    EXPECT_FALSE(f.journal());
}

// ---- failures after the journal ----

namespace {

const QString pullInjected = u"Injected failure."_s;
struct PullFailureCase {
    const char *name;
    QString step;
    // Needed because the run reaches some steps more than once. "clean" comes up in phase saving
    // before the fast-forward and in phase updating before the restore, and the two failures end
    // differently.
    QString phase;  // the record's phase at that step; empty: any
    QString message;
    QString journalPhase;
    bool workInPlace;  // the checkout holds the local work again
    bool updated;

    friend void PrintTo(const PullFailureCase &c, std::ostream *out) { *out << c.name; }
};
// The cause comes first and the result of the automatic restore follows on a new line. This is the
// text for failures after which the work could be put back.
const QString pullRestoredAfter = u"Pull stopped: Injected failure.\nLocal changes and staging were restored. "_s + pullStashOnly;
// The result depends on where the work is when the step fails. Before the push it is still in the
// checkout, yet the journal asks for attention. At "pin" and "apply" it stays in the stash for a
// retry. At either clean check or at the fast-forward it is restored at once, in the phase
// updating case on top of the new HEAD.
const std::vector<PullFailureCase> pullFailureCases{
    {"before the stash push", u"stash"_s, QString(), pullInjected, u"attention"_s, true, false},
    {"before the stash is pinned", u"pin"_s, QString(), pullInjected, u"attention"_s, false, false},
    {"at the clean check", u"clean"_s, u"saving"_s, pullRestoredAfter, u"done"_s, true, false},
    {"before the fast-forward", u"fast-forward"_s, QString(), pullRestoredAfter, u"done"_s, true, false},
    {"at the restore's clean check", u"clean"_s, u"updating"_s, pullRestoredAfter, u"done"_s, true, true},
    {"before the stash is applied", u"apply"_s, QString(), pullInjected, u"attention"_s, false, true},
    {"at the last journal write", u"journal"_s, u"done"_s, pullInjected, u"done"_s, true, true},
};

}  // namespace

struct SaveAndPullFailure : ::testing::TestWithParam<PullFailureCase> {};

// A failure after the journal was written becomes an outcome.
TEST_P(SaveAndPullFailure, AfterTheJournalBecomesAnOutcome)
{
    const PullFailureCase &c = GetParam();
    SCOPED_TRACE(c.name);
    PullRepo f;
    f.dirty();
    const CheckoutWork before = f.work();
    const SavedPullPlan plan = f.prepare();
    bool thrown = false;
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *record) {
        // The record can be null at a step, so it is tested before its phase is read. A case
        // without a phase fails at the first occurrence of its step.
        if (thrown || step != c.step || (!c.phase.isEmpty() && (!record || record->phase() != c.phase)))
            return;
        // Set before the throw so that the hook fails once only. The automatic restore and the
        // journal write that follow may pass the same step again and have to get through for the
        // expected result.
        thrown = true;
        throw GitFailure(pullInjected);
    };
    const PullRun run = runSaveAndPull(f, plan);
    ASSERT_TRUE(run.outcome) << run.failure.toStdString();
    EXPECT_TRUE(thrown);
    EXPECT_EQ(run.outcome->message, c.message);
    const std::optional<SavedPullRecord> journal = f.journal();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->phase(), c.journalPhase);
    // The journal keeps the same sentence the caller gets, so the reason is still there when the
    // outcome has been lost.
    EXPECT_EQ(journal->message(), c.message);
    EXPECT_EQ(f.head(), c.updated ? f.target : f.base);
    EXPECT_GE(f.announced, 1);
    if (c.workInPlace) {
        EXPECT_EQ(f.work(), before);
        return;
    }
    // The work waits in the stash; a retry brings it back.
    EXPECT_EQ(f.changedInCheckout(), QStringList());
    // Checked together with the empty checkout above: all the local paths are in the stash and
    // none in the checkout, so the retry starts from a clean tree.
    EXPECT_EQ(f.savedInStash(*journal), localPaths());
    f.savedPull().stepHook = nullptr;
    const SavedPullRecord retried = runTask(f.savedPull().restoreSaved(f.repository, journal->id()));
    EXPECT_EQ(retried.phase(), u"done"_s);
    // A retry by hand words its success differently from the automatic restore, and it replaces
    // the failure message in the journal.
    EXPECT_EQ(retried.message(), u"Saved changes and staging restored. "_s + pullStashOnly);
    EXPECT_EQ(f.journal()->data, retried.data);
    EXPECT_EQ(f.work(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveAndPullFailure, ::testing::ValuesIn(pullFailureCases),
                         [](const auto &info) { return caseName(info.param.name); });

// An ignored file is not caught by the check for untracked files, so the run gets as far as git's
// own refusal to overwrite it. By then the work is stashed, and it has to be restored on the old
// HEAD.
TEST(SaveAndPull, AFastForwardGitRefusesRestoresTheWork)
{
    // The upstream adds a file that an ignored local file stands in the way of.
    PullRepo f([](TestRepo &repo) {
        repo.write(u"build.log"_s, "tracked\n");
        repo.git({u"add"_s, u"-f"_s, u"build.log"_s});
    });
    f.dirty();
    f.repo.write(u"build.log"_s, "local, ignored\n");
    const CheckoutWork before = f.work();
    const PullRun run = runSaveAndPull(f, f.prepare());
    ASSERT_TRUE(run.outcome) << run.failure.toStdString();
    // The text between the two checked ends is git's own and varies, so only the beginning and the
    // end are compared.
    EXPECT_TRUE(run.outcome->message.startsWith(u"Pull stopped: "_s)) << run.outcome->message.toStdString();
    EXPECT_TRUE(run.outcome->message.endsWith(u"\nLocal changes and staging were restored. "_s + pullStashOnly));
    EXPECT_EQ(f.journal()->phase(), u"done"_s);
    EXPECT_EQ(f.head(), f.base);
    EXPECT_EQ(f.work(), before);
    EXPECT_EQ(f.repo.read(u"build.log"_s), "local, ignored\n");
}

// The saved work includes a file under notes/. An ignored file in that folder does not show up as
// a local change, so the restore needs a check of its own to find it.
TEST(SaveAndPull, AnIgnoredFileOverTheSavedPathsStopsTheRestore)
{
    const QString overlap = u"An ignored file overlaps the saved changes. Move it safely before restoring, or use Backups."_s;
    PullRepo f;
    f.dirty();
    const SavedPullPlan plan = f.prepare();
    // Something makes the folder of a saved untracked file ignored once the work is stashed.
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        // Acts at each clean check, so the file is there both for the check after the stash push
        // and for the automatic restore that follows the first refusal.
        if (step == u"clean") {
            f.repo.write(u".git/info/exclude"_s, "notes/\n");
            f.repo.write(u"notes/cache.bin"_s, "cache\n");
        }
    };
    const PullRun run = runSaveAndPull(f, plan);
    ASSERT_TRUE(run.outcome) << run.failure.toStdString();
    // The same reason appears twice: once for why the pull stopped and once for why the automatic
    // restore was refused in turn. The work therefore stays in the stash and the journal asks for
    // attention.
    EXPECT_EQ(run.outcome->message, u"Pull stopped: "_s + overlap + u"\nRestoration needs review: "_s + overlap);
    const std::optional<SavedPullRecord> journal = f.journal();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->phase(), u"attention"_s);
    EXPECT_EQ(f.head(), f.base);
    EXPECT_EQ(f.savedInStash(*journal), localPaths());
    EXPECT_EQ(f.repo.read(u"notes/cache.bin"_s), "cache\n");

    // The retry refuses as long as the ignored file stands there.
    f.savedPull().stepHook = nullptr;
    // Clearing the hook does not remove the exclude rule or the file, so the retry meets the same
    // obstacle. Its message is the bare sentence, without the two prefixes of the run.
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, journal->id())), overlap);
    EXPECT_EQ(f.journal()->phase(), u"attention"_s);
    EXPECT_EQ(f.journal()->message(), overlap);
}

// When the journal itself cannot be updated there is no record to return, so execute throws
// instead of giving an outcome. The caller gets this one failure, and the journal on disk stays at
// its last good state.
TEST(SaveAndPull, AFailedJournalWriteIsTheOnlyFailure)
{
    PullRepo f;
    f.dirty();
    const SavedPullPlan plan = f.prepare();
    // Every write after the stash was pinned fails.
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *record) {
        // Writes in phase saving go through, so the journal on disk already names the stash. The
        // first write of a later phase fails, and so do the attempts to record that failure.
        if (step == u"journal" && record->phase() != u"saving")
            throw FileSystemError(u"Disk full."_s);
    };
    const PullRun run = runSaveAndPull(f, plan);
    EXPECT_FALSE(run.outcome);
    EXPECT_EQ(run.failure,
              u"Recovery details could not be updated: Disk full. The earlier journal, stash and any backup were preserved."_s);
    EXPECT_EQ(f.announced, 1);
    const std::optional<SavedPullRecord> journal = f.journal();
    ASSERT_TRUE(journal);
    // The phase lags behind, but the stash id is in the journal, which is what a later restore
    // needs to find the work.
    EXPECT_EQ(journal->phase(), u"saving"_s);
    ASSERT_TRUE(journal->stash());
    EXPECT_EQ(f.savedInStash(*journal), localPaths());
}

// ---- the retry ----

TEST(SaveAndPull, ARetryRefusesWhatItMustNotTouch)
{
    PullRepo f;
    f.dirty();
    const CheckoutWork before = f.work();
    const SavedPullPlan plan = f.prepare();
    // Failing at the apply is the way to a retry: the pull has gone through, the checkout is
    // clean, and the work is only in the stash with the journal at attention.
    f.savedPull().stepHook = [](QStringView step, const SavedPullRecord *) {
        if (step == u"apply")
            throw GitFailure(u"Injected failure."_s);
    };
    const PullRun run = runSaveAndPull(f, plan);
    ASSERT_TRUE(run.outcome);
    f.savedPull().stepHook = nullptr;
    const QString id = f.journal()->id();
    // An id other than the journal's is refused, so a recovery view opened for an older record
    // cannot act on this one.
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, u"1-a"_s)), pullRecordChanged);

    // A pin moved to another commit is left alone, and the journal says why.
    const SavedPullRecord saved = *f.journal();
    f.repo.git({u"update-ref"_s, saved.ref(), f.base});
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, id)), u"The recovery reference changed."_s);
    EXPECT_EQ(f.journal()->phase(), u"attention"_s);
    EXPECT_EQ(f.journal()->message(), u"The recovery reference changed."_s);
    EXPECT_EQ(f.journal()->stash(), saved.stash());
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, saved.ref()}), f.base);
    // Puts the pin back where it was, so that the next refusal can come only from the edited file.
    f.repo.git({u"update-ref"_s, saved.ref(), saved.stash().value_or(QString())});

    // Work in the checkout blocks the retry, and the journal says why.
    f.repo.write(u"a.txt"_s, "written meanwhile\n");
    const int announced = f.announced;
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, id)), pullRestoreBlocked);
    EXPECT_EQ(f.journal()->phase(), u"attention"_s);
    EXPECT_EQ(f.journal()->message(), pullRestoreBlocked);
    // A refusal that rewrites the journal has to be announced, exactly once, or a view of the
    // record would go on showing the old reason.
    EXPECT_EQ(f.announced, announced + 1);

    // Discarding the edit makes the checkout clean again, after which the same id is accepted:
    // earlier refusals leave the journal open for another retry.
    f.repo.git({u"checkout"_s, u"--"_s, u"a.txt"_s});
    runTask(f.savedPull().restoreSaved(f.repository, id));
    EXPECT_EQ(f.work(), before);
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, id)), pullRecordChanged);
}

TEST(SaveAndPull, ARetryBlockedByALeftLockNamesItAndTheStash)
{
    PullRepo f;
    f.dirty();
    const CheckoutWork before = f.work();
    const SavedPullPlan plan = f.prepare();
    f.savedPull().stepHook = [](QStringView step, const SavedPullRecord *) {
        if (step == u"apply")
            throw GitFailure(u"Injected failure."_s);
    };
    ASSERT_TRUE(runSaveAndPull(f, plan).outcome);
    f.savedPull().stepHook = nullptr;
    const SavedPullRecord journal = *f.journal();
    ASSERT_TRUE(journal.stash());

    // What a Git command killed while it rewrote the checkout leaves behind.
    const QString lock = f.repository.gitDir + u"/index.lock"_s;
    // git creates index.lock before it rewrites the index and refuses to start while the file
    // exists. Its presence is what matters, so an empty file is enough.
    f.repo.write(u".git/index.lock"_s, QByteArray());
    // The usual sentence alone would not help here, as the checkout shows no local work. The full
    // text names the file to remove and the stash that has the changes.
    const QString refused = pullRestoreBlocked
                            + u" A Git command was stopped while it changed the checkout and left its lock file "_s
                            + lock + u" behind; the saved work is in the stash "_s + *journal.stash() + u"."_s;
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, journal.id())), refused);
    EXPECT_EQ(f.journal()->phase(), u"attention"_s);
    EXPECT_EQ(f.journal()->message(), refused);
    EXPECT_EQ(f.savedInStash(journal), localPaths());

    QFile::remove(lock);
    // Removing the lock is all that is needed. The id read before the refusal is still valid,
    // because marking the journal with attention keeps it.
    EXPECT_EQ(runTask(f.savedPull().restoreSaved(f.repository, journal.id())).phase(), u"done"_s);
    EXPECT_EQ(f.work(), before);
}

// Covers a push that created its stash but did not clear the checkout. The work is then in two
// places, and both the run and a later retry have to say so instead of suggesting that it is gone.
TEST(SaveAndPull, AStashPushThatLeftTheWorkInPlaceSaysItIsInBoth)
{
    PullRepo f;
    f.dirty();
    const CheckoutWork before = f.work();
    const SavedPullPlan plan = f.prepare();
    // The push saved the stash and stopped before it cleaned the checkout.
    bool stopped = false;
    f.savedPull().stepHook = [&](QStringView step, const SavedPullRecord *) {
        // At "pin" the stash exists and the checkout is already clean. Applying the stash with its
        // index brings back files and staging, which gives the state of a push that stopped
        // halfway.
        if (stopped || step != u"pin")
            return;
        stopped = true;
        f.repo.git({u"stash"_s, u"apply"_s, u"--index"_s, u"-q"_s});
        throw GitFailure(u"Injected failure."_s);
    };
    const PullRun run = runSaveAndPull(f, plan);
    ASSERT_TRUE(run.outcome) << run.failure.toStdString();
    ASSERT_TRUE(stopped);
    f.savedPull().stepHook = nullptr;
    const QString stash = f.repo.gitText({u"rev-parse"_s, u"stash@{0}"_s});
    const QString both =
        u"The local changes are still in the checkout, and the stash "_s + stash + u" holds them too."_s;
    // The run puts the note on a line of its own after the failure, while the retry further down
    // joins it to the blocked sentence with a space.
    EXPECT_EQ(run.outcome->message, u"Injected failure.\n"_s + both);
    EXPECT_EQ(f.journal()->phase(), u"attention"_s);
    EXPECT_EQ(f.work(), before);

    // The retry cannot restore over the work, and says where it is rather than only pointing to Backups.
    const QString id = f.journal()->id();
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, id)), pullRestoreBlocked + u' ' + both);
    EXPECT_EQ(f.journal()->message(), pullRestoreBlocked + u' ' + both);
    EXPECT_EQ(f.work(), before);

    // Once the work differs from the stash, only the plain sentence holds.
    f.repo.write(u"notes/todo.txt"_s, "changed since\n");
    EXPECT_EQ(failureOf(f.savedPull().restoreSaved(f.repository, id)), pullRestoreBlocked);
}
