// Line staging: the patch of selected lines, and what it leaves in the index of a real repository,
// byte for byte, compared with the index git itself gives for the same file.

#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/workflows/git_workflow.h"
#include "core/workflows/partial_stage.h"

#include "support/case_name.h"
#include "support/fake_executable.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Tests compare these texts whole with the message of the failure, so rewording one in the program
// means changing it here too. They must stay above lineCases: objects of one source file are
// initialised from top to bottom, and the table copies noNewline and nothingSelected while it is
// built.
const QString moved = u"Changes moved since this review. Open the selection again."_s;
const QString noNewline = u"Select the whole hunk when a file has no final newline."_s;
const QString nothingSelected = u"Select changed lines from one ordinary text file."_s;
const QString notModified = u"Partial staging supports modified text files. Use file staging for other changes."_s;
const QString wholeFiles = u"Select complete files for binary, added, deleted or renamed changes."_s;

// Turns the outcome into one comparable string: the failure's message, or "succeeded" when no
// exception comes. Other exception types are not caught here, so they fail the test instead of
// passing for a refusal.
QString patchFailure(const QByteArray &diff, const QSet<int> &lines, bool reverse = false)
{
    try {
        // The patch itself is dropped; only whether the call throws matters here.
        PartialStage::selectedPatch(diff, lines, reverse);
        return u"succeeded"_s;
    } catch (const GitFailure &e) {
        return e.message;
    }
}

// The lines from..to, each its own number unless replaced or removed, with lines inserted after some.
QByteArray numbered(int from, int to, const QHash<int, QByteArray> &replaced = {},
                    const QHash<int, QByteArrayList> &insertedAfter = {}, const QSet<int> &removed = {})
{
    QByteArray out;
    for (int i = from; i <= to; ++i) {
        // Removing a number drops that line alone; lines inserted after it are still written by
        // the loop below. So numbered(1, 20, {}, {{2, {"y"}}}, {18}) gives 1, 2, y, 3 to 17, 19,
        // 20.
        if (!removed.contains(i))
            out += replaced.value(i, QByteArray::number(i)) + '\n';
        for (const QByteArray &line : insertedAfter.value(i))
            out += line + '\n';
    }
    return out;
}

// One file's history and the result expected in the index. For a forward case the index starts as
// before and the working file holds after; for a reverse case both hold after and HEAD holds
// before.
struct LineCase {
    const char *name;
    bool reverse;  // unstage lines of a staged change
    QByteArray before;
    QByteArray after;
    // Diff lines with their leading + or -, as decoded text without a carriage return. An empty
    // list selects nothing, unlike a missing list in linesOf, which selects every change.
    QStringList selected;
    std::optional<QByteArray> index;  // none: refused with failure
    QString failure = {};

    ChangeScope scope() const { return reverse ? ChangeScope::staged : ChangeScope::unstaged; }

    // GoogleTest finds this by argument lookup when it prints a parameter, so a failing case shows
    // its name and not the raw bytes of its fields.
    friend void PrintTo(const LineCase &c, std::ostream *out) { *out << c.name; }
};

// The empty configured repository every StageFixture copies, made once per test program.
const TestRepo &stageSource()
{
    // A function-local static runs the Git commands on first use only; later fixtures pay for a
    // copy of the folder, not for the setup.
    static const TestRepo source = [] {
        TestRepo repo;
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        // A user's or system's autocrlf setting would convert line ends on "add" and break the
        // cases that expect carriage returns in the index.
        repo.git({u"config"_s, u"core.autocrlf"_s, u"false"_s});
        return repo;
    }();
    return source;
}

// A private repository with the services that work on it. Call prepare or open before apply, since
// repository is filled in by open. The changes handler captures this, so a fixture must stay where
// it was built.
struct StageFixture {
    // f.txt committed as the case's before and changed to its after (staged for a reverse case).
    void prepare(const LineCase &c)
    {
        repo.commitFile(u"f.txt"_s, c.before, u"before"_s);
        repo.write(u"f.txt"_s, c.after);
        // The diff of a staged change runs from HEAD to the index, so a reverse case needs its
        // after in the index before lines can be taken out again.
        if (c.reverse)
            repo.git({u"add"_s, u"f.txt"_s});
        open();
    }
    void open()
    {
        // The handler is connected after opening, so announced records only signals sent from then
        // on, and a test can expect it to be empty after a refusal.
        repository = runTask(service.open(repo.path()));
        QObject::connect(&service, &GitService::changes, [this](const QString &dir) { announced.append(dir); });
    }
    GitChange changeOf(const QString &path, ChangeScope scope)
    {
        // Status is read afresh on each call, so the change describes the repository as it is now,
        // including what an earlier apply did.
        const QByteArray output = repo.git({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
        // The scope is compared as well as the path, because a file with both staged and unstaged
        // edits has a change for each.
        for (const GitChange &change : parseStatus(output).changes)
            if (change.path == path && change.scope == scope)
                return change;
        // This marks the test as failed but does not stop it; the caller goes on with an empty
        // change, and its later expectations may fail too.
        ADD_FAILURE() << "no such change: " << path.toStdString();
        return {};
    }
    // The numbers of the diff's lines equal to the texts (a carriage return at the end ignored);
    // all change lines of the hunks when texts is none.
    static QSet<int> linesOf(const QString &diff, const std::optional<QStringList> &texts)
    {
        // Numbers count from 0 over the whole diff text, file header included, which is the
        // numbering the line sets given to selectedPatch use.
        QSet<int> lines;
        const QStringList split = diff.split(u'\n');
        bool inHunks = false;
        for (int i = 0; i < split.size(); ++i) {
            QString line = split[i];
            // Once the first "@@ " is met this stays true. Without it the header lines "---
            // a/f.txt" and "+++ b/f.txt" would be taken for a removed and an added line.
            inHunks = inHunks || line.startsWith(u"@@ ");
            if (!inHunks || !(line.startsWith(u'+') || line.startsWith(u'-')))
                continue;
            // Splitting at the line feed leaves the carriage return of a CRLF file on the line,
            // while the cases write just "-b" or "+B".
            if (line.endsWith(u'\r'))
                line.chop(1);
            // A text that occurs more than once in the hunks selects all its occurrences, so a
            // case meant to pick one line needs texts that differ.
            if (!texts || texts->contains(line))
                lines.insert(i);
        }
        return lines;
    }
    // Plays the whole course of a selection: take the diff and the plan, let the test disturb the
    // repository, then apply. The result is "succeeded" or the message of the refusal.
    QString apply(const GitChange &change, const std::optional<QStringList> &texts,
                  const std::function<void()> &afterReview = {})
    {
        // Both the diff and the plan are taken before afterReview runs. Taken later, they would
        // already include the disturbance and there would be nothing stale to refuse.
        const QString diff = runTask(service.diff(repository, change));
        const WorkflowPlan plan = runTask(GitWorkflow::prepareWorkflow(service, repository));
        if (afterReview)
            afterReview();
        return failureOf(PartialStage::applySelectedLines(service, repository, change, diff, linesOf(diff, texts), plan));
    }
    // With a colon before the path, "git show" prints the blob in the index, not the working file,
    // as raw bytes.
    QByteArray index(const QString &path) { return repo.git({u"show"_s, u":"_s + path}); }

    // Member order matters: service is a reference into services and must be declared after it,
    // and repo must exist before open uses its path.
    TestRepo repo{TestRepo::CopyOf{stageSource()}};
    CoreServices services;
    GitService &service = services.git();
    GitRepository repository;
    QStringList announced;
};

// The diff of these two is: a, -b, +B, +C, d, -e, f. It has replaced, added and removed lines in
// one hunk, so a partial selection must treat each kind on its own.
const QByteArray example = "a\nb\nd\ne\nf\n";
const QByteArray exampleAfter = "a\nB\nC\nd\nf\n";

// Forward, an unselected + is left out and an unselected - stays as it was: picking -b and +C from
// the example drops b, omits B, adds C and keeps e. In reverse the selected lines are undone in
// the index: +C disappears, -e comes back. In the non-UTF-8 cases the selection reads U+FFFD but
// the expected index holds byte 0xef, so the decoded text alone cannot yield the right patch.
const LineCase lineCases[] = {
    {"the worked example", false, example, exampleAfter, {u"-b"_s, u"+C"_s}, "a\nC\nd\ne\nf\n"},
    {"an added line keeps the removed one", false, example, exampleAfter, {u"+B"_s}, "a\nb\nB\nd\ne\nf\n"},
    {"a removed line alone", false, example, exampleAfter, {u"-e"_s}, "a\nb\nd\nf\n"},
    {"a skipped first hunk", false, numbered(1, 20), numbered(1, 20, {{2, "two"}, {18, "eighteen"}}),
     {u"-18"_s, u"+eighteen"_s}, numbered(1, 20, {{18, "eighteen"}})},
    {"a kept first hunk moves the next", false, numbered(1, 20),
     numbered(1, 20, {{18, "eighteen"}}, {{2, {"x", "y"}}}), {u"+y"_s, u"-18"_s},
     numbered(1, 20, {}, {{2, {"y"}}}, {18})},
    {"no final newline, whole hunk", false, "a\nb", "a\nc", {u"-b"_s, u"+c"_s}, "a\nc"},
    {"no final newline, part of the hunk", false, "a\nb", "a\nc", {u"+c"_s}, std::nullopt, noNewline},
    {"a final newline added", false, "a\nb", "a\nb\n", {u"-b"_s, u"+b"_s}, "a\nb\n"},
    {"carriage returns kept", false, "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", {u"-b"_s, u"+B"_s},
     "a\r\nB\r\nc\r\n"},
    {"bytes that are not UTF-8", false, "caf\xe9\n", "caf\xe9\nna\xefve\n", {u"+na\uFFFDve"_s},
     "caf\xe9\nna\xefve\n"},
    {"one line of a file emptied", false, "a\nb\n", "", {u"-a"_s}, "b\n"},
    {"one line into an empty file", false, "", "x\ny\n", {u"+y"_s}, "y\n"},
    {"nothing selected", false, example, exampleAfter, {}, std::nullopt, nothingSelected},
    {"unstage an added line", true, example, exampleAfter, {u"+C"_s}, "a\nB\nd\nf\n"},
    {"unstage a removal", true, example, exampleAfter, {u"-e"_s}, "a\nB\nC\nd\ne\nf\n"},
    {"unstage the second hunk only", true, numbered(1, 20), numbered(1, 20, {{2, "two"}, {18, "eighteen"}}),
     {u"-18"_s, u"+eighteen"_s}, numbered(1, 20, {{2, "two"}})},
    {"unstage across a moved hunk", true, numbered(1, 20), numbered(1, 20, {{18, "eighteen"}}, {{2, {"x", "y"}}}),
     {u"+x"_s, u"-18"_s, u"+eighteen"_s}, numbered(1, 20, {}, {{2, {"y"}}})},
    {"unstage with no final newline", true, "a\nb", "a\nc", {u"-b"_s, u"+c"_s}, "a\nb"},
    {"unstage part of a no-newline hunk", true, "a\nb", "a\nc", {u"-b"_s}, std::nullopt, noNewline},
    {"unstage with carriage returns", true, "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", {u"+d"_s},
     "a\r\nB\r\nc\r\n"},
    {"unstage bytes that are not UTF-8", true, "caf\xe9\n", "caf\xe9\nna\xefve\n", {u"+na\uFFFDve"_s}, "caf\xe9\n"},
};

}  // namespace

TEST(SelectedPatch, TheWorkedExampleForwardAndReversed)
{
    const QByteArray diff = "diff --git a/f b/f\n"
                            "index 1111111..2222222 100644\n"
                            "--- a/f\n"
                            "+++ b/f\n"
                            "@@ -10,6 +10,5 @@ context\n"
                            " a\n-b\n+B\n+C\n d\n-e\n f\n";
    // The unselected +B vanishes and the unselected -e turns into context. The counts fit what is
    // left: a, b, d, e, f before and a, C, d, e, f after, five each. The "index" line and the text
    // after the second @@ are not carried over.
    EXPECT_EQ(PartialStage::selectedPatch(diff, {6, 8}, false),
              "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,5 +10,5 @@\n a\n-b\n+C\n d\n e\n f\n");
    // In reverse the patch applies to the new side, so the side names swap and the selected signs
    // flip. The roles of unselected lines swap as well: +B is in the index and becomes context,
    // while -e is not there and is left out.
    EXPECT_EQ(PartialStage::selectedPatch(diff, {6, 8}, true),
              "diff --git a/f b/f\n--- b/f\n+++ a/f\n@@ -10,5 +10,5 @@\n a\n+b\n B\n-C\n d\n f\n");
}

TEST(SelectedPatch, HunkStartsFollowTheHunksKeptBeforeThem)
{
    const QByteArray header = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
    // The three header lines are 0 to 2, so the first hunk's +x and +y are 6 and 7, and the second
    // hunk's -18 and +eighteen are 12 and 13.
    const QByteArray twoHunks = header
                                + "@@ -1,4 +1,6 @@\n 1\n 2\n+x\n+y\n 3\n 4\n"
                                  "@@ -15,3 +17,3 @@\n 17\n-18\n+eighteen\n 19\n";
    const QByteArray reversedHeader = "diff --git a/f b/f\n--- b/f\n+++ a/f\n";
    // The old start is copied from the side the patch applies to; the new start is that plus the
    // net lines added by hunks kept earlier. Keeping +y alone moves the second hunk from 15 to 16,
    // and skipping the first leaves it at 15. Reversed, it starts at 17, and taking x out makes
    // the new start 16. A side with no lines is written 0,0.
    const struct {
        const char *name;
        QByteArray diff;
        QSet<int> lines;
        bool reverse;
        QByteArray patch;
    } cases[] = {
        {"a kept first hunk moves the second", twoHunks, {7, 12, 13}, false,
         header + "@@ -1,4 +1,5 @@\n 1\n 2\n+y\n 3\n 4\n@@ -15,3 +16,3 @@\n 17\n-18\n+eighteen\n 19\n"},
        {"a skipped first hunk moves nothing", twoHunks, {12, 13}, false,
         header + "@@ -15,3 +15,3 @@\n 17\n-18\n+eighteen\n 19\n"},
        {"reversed hunks start at the index's lines", twoHunks, {6, 12, 13}, true,
         reversedHeader + "@@ -1,6 +1,5 @@\n 1\n 2\n-x\n y\n 3\n 4\n@@ -17,3 +16,3 @@\n 17\n+18\n-eighteen\n 19\n"},
        {"everything removed", header + "@@ -1,2 +0,0 @@\n-a\n-b\n", {4, 5}, false,
         header + "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"into an empty file", header + "@@ -0,0 +1,2 @@\n+x\n+y\n", {5}, false,
         header + "@@ -0,0 +1,1 @@\n+y\n"},
        {"the no-newline marker kept", header + "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n",
         {5, 7}, false,
         header + "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PartialStage::selectedPatch(c.diff, c.lines, c.reverse), c.patch);
    }
}

TEST(SelectedPatch, DiffsThatCannotBeStagedByLine)
{
    // A hunk header without counts means one line on each side.
    const QByteArray hunk = "@@ -1 +1 @@\n-a\n+b\n";
    const struct {
        const char *name;
        QByteArray diff;
        QSet<int> lines;
        QString failure;
    } cases[] = {
        {"binary", "diff --git a/f b/f\nGIT binary patch\n", {}, wholeFiles},
        {"added", "diff --git a/f b/f\nnew file mode 100644\n--- /dev/null\n+++ b/f\n" + hunk, {5}, wholeFiles},
        {"deleted", "diff --git a/f b/f\ndeleted file mode 100644\n--- a/f\n+++ /dev/null\n" + hunk, {5}, wholeFiles},
        {"renamed", "diff --git a/f b/g\nrename from f\nrename to g\n--- a/f\n+++ b/g\n" + hunk, {6}, wholeFiles},
        {"no side names", "diff --git a/f b/f\n" + hunk, {2}, nothingSelected},
        {"only header lines selected", "diff --git a/f b/f\n--- a/f\n+++ b/f\n" + hunk, {0, 1, 2, 3}, nothingSelected},
        {"a line number past the end", "diff --git a/f b/f\n--- a/f\n+++ b/f\n" + hunk, {99}, nothingSelected},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(patchFailure(c.diff, c.lines), c.failure);
    }
}

// One test per line case; the second only over the cases that stage.
struct LineStagingCase : ::testing::TestWithParam<LineCase> {};
// A suite type of its own, because GoogleTest ties a parameter list to the suite and this one
// takes the shorter list.
struct WholeFileLineStagingCase : ::testing::TestWithParam<LineCase> {};

TEST_P(LineStagingCase, SelectedLinesReachTheIndexByteForByte)
{
    const LineCase &c = GetParam();
    SCOPED_TRACE(c.name);
    StageFixture f;
    f.prepare(c);
    // Kept for the refused cases, where the index must come out exactly as it was before the
    // attempt.
    const QByteArray indexBefore = f.index(u"f.txt"_s);
    const QString result = f.apply(f.changeOf(u"f.txt"_s, c.scope()), c.selected);
    // Holds for success and refusal alike: staging by line changes the index and must leave the
    // working file alone.
    EXPECT_EQ(f.repo.read(u"f.txt"_s), c.after);
    if (c.index) {
        EXPECT_EQ(result, u"succeeded");
        EXPECT_EQ(f.index(u"f.txt"_s), *c.index);
        // Exactly one announcement is expected, carrying the repository's common directory; a
        // second signal would fail this as well.
        EXPECT_EQ(f.announced, QStringList{f.repository.commonDir});
    } else {
        EXPECT_EQ(result, c.failure);
        EXPECT_EQ(f.index(u"f.txt"_s), indexBefore);
        EXPECT_TRUE(f.announced.isEmpty());
    }
}

TEST_P(WholeFileLineStagingCase, EveryLineSelectedGivesWhatGitGivesForTheWholeFile)
{
    const LineCase &c = GetParam();
    // A refused case has no place in this suite; the check stops the test if the list ever lets
    // one in.
    ASSERT_TRUE(c.index);
    SCOPED_TRACE(c.name);
    StageFixture f;
    f.prepare(c);
    // No texts means every change line, so the case's own selected and index values play no part
    // in this comparison.
    EXPECT_EQ(f.apply(f.changeOf(u"f.txt"_s, c.scope()), std::nullopt), u"succeeded");
    // Staging the whole file is "add"; unstaging it is "reset".
    const QString expected = c.reverse ? f.repo.gitText({u"rev-parse"_s, u"HEAD:f.txt"_s})
                                       : f.repo.gitText({u"hash-object"_s, u"f.txt"_s});
    // Equal blob ids mean equal bytes. "hash-object" computes the id "add" would store without
    // touching the index, so the expected value does not depend on the code under test.
    EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u":f.txt"_s}), expected);
}

namespace {

// Leaves out the cases without an expected index, such as part of a hunk with no final newline,
// which must be refused.
std::vector<LineCase> stagingLineCases()
{
    std::vector<LineCase> staging;
    for (const LineCase &c : lineCases)
        if (c.index)
            staging.push_back(c);
    return staging;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and requires each to
// be unique within the suite, so two cases must not end up with the same name.
std::string lineCaseName(const ::testing::TestParamInfo<LineCase> &info) { return caseName(info.param.name); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(LineStaging, LineStagingCase, ::testing::ValuesIn(lineCases), lineCaseName);
INSTANTIATE_TEST_SUITE_P(LineStaging, WholeFileLineStagingCase, ::testing::ValuesIn(stagingLineCases()), lineCaseName);

TEST(LineStaging, TheReviewMustStillHold)
{
    // Each action runs after the diff and plan are taken. Even a new, unrelated file must cause a
    // refusal, so the check covers the state of the repository and not just the selected file.
    const struct {
        const char *name;
        std::function<void(StageFixture &)> afterReview;
    } cases[] = {
        {"the file edited", [](StageFixture &f) { f.repo.write(u"f.txt"_s, "a\nB\nC\nd\nf\nmore\n"); }},
        {"another file changed", [](StageFixture &f) { f.repo.write(u"other.txt"_s, "new\n"); }},
        {"the file staged", [](StageFixture &f) { f.repo.git({u"add"_s, u"f.txt"_s}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StageFixture f;
        f.repo.commitFile(u"f.txt"_s, example, u"before"_s);
        f.repo.write(u"f.txt"_s, exampleAfter);
        f.open();
        EXPECT_EQ(f.apply(f.changeOf(u"f.txt"_s, ChangeScope::unstaged), QStringList{u"+C"_s},
                          [&] { c.afterReview(f); }),
                  moved);
        // In the "staged" case the index holds exampleAfter because the action itself ran "add";
        // the selected +C alone would have given a, b, C, d, e, f.
        EXPECT_EQ(f.index(u"f.txt"_s), c.name == std::string("the file staged") ? exampleAfter : example);
        EXPECT_TRUE(f.announced.isEmpty());
    }
}

TEST(LineStaging, OnlyModifiedFilesStageByLine)
{
    StageFixture f;
    f.repo.commitFile(u"old.txt"_s, example, u"before"_s);
    f.repo.write(u"added.txt"_s, "x\n");
    f.repo.git({u"add"_s, u"added.txt"_s});
    f.repo.write(u"untracked.txt"_s, "y\n");
    // "git mv" stages the move, so with unchanged content status reports a rename under the new
    // path.
    f.repo.git({u"mv"_s, u"old.txt"_s, u"new.txt"_s});
    f.open();
    const GitChange kinds[] = {
        f.changeOf(u"added.txt"_s, ChangeScope::staged),
        f.changeOf(u"untracked.txt"_s, ChangeScope::untracked),
        f.changeOf(u"new.txt"_s, ChangeScope::staged),
    };
    // One plan serves all three changes, since each attempt is refused and leaves the repository
    // as it was.
    const WorkflowPlan plan = runTask(GitWorkflow::prepareWorkflow(f.service, f.repository));
    for (const GitChange &change : kinds) {
        SCOPED_TRACE(change.path.toStdString());
        EXPECT_EQ(failureOf(PartialStage::applySelectedLines(f.service, f.repository, change, u""_s, {0}, plan)),
                  notModified);
    }
    EXPECT_TRUE(f.announced.isEmpty());
}

TEST(LineStaging, ASavedPullAwaitingReviewComesFirst)
{
    StageFixture f;
    f.repo.commitFile(u"f.txt"_s, example, u"before"_s);
    f.repo.write(u"f.txt"_s, exampleAfter);
    f.open();
    // An unreadable journal is kept, and holds every action back as an unreviewed one does.
    const QString result = f.apply(f.changeOf(u"f.txt"_s, ChangeScope::unstaged), QStringList{u"+C"_s},
                                   [&] { f.repo.write(u".git/quorl-pull.json"_s, "{"); });
    // The journal lies inside .git, where status does not list it, so the plan does not go stale.
    // The message expected is the journal's own and not the one for moved changes.
    EXPECT_EQ(result, u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s);
    EXPECT_EQ(f.index(u"f.txt"_s), example);
    EXPECT_TRUE(f.announced.isEmpty());
}

TEST(LineStaging, TheRepositorysConfigurationChangesNoStagedByte)
{
    // Two hunks three lines of context apart: trailing white space on added and kept lines, a
    // blank context line inside the first.
    const QByteArray before = "one\n\ntwo\nthree \n4\n5\n6\n7\n8\n9\nten\n";
    // The seven unchanged lines from "three " to 9 keep the changes in two hunks, as two contexts
    // of three cover only six. A diff that obeyed interHunkContext=10 would join them.
    const QByteArray after = "one\n\ntwo  \nthree \n4\n5\n6\n7\n8\n9\nten \neleven\t\n";
    TempDir tools;
    // A diff that obeyed diff.external would get this program's output, which has no hunks to
    // select from.
    const QString external = makeFakeExecutable(tools.path(), u"external-diff"_s, u"echo 'not a diff'"_s);
    // Settings that do not touch one another are set together, so that each run counts.
    const struct {
        // Written as name=value. Left to act, these would strip or reject trailing white space,
        // drop or rename the a/ and b/ prefixes, add colour codes, or change how much context each
        // hunk has.
        QStringList settings;
    } cases[] = {
        {{u"apply.whitespace=fix"_s, u"core.whitespace=trailing-space,space-before-tab,cr-at-eol"_s,
          u"diff.noprefix=true"_s, u"diff.suppressBlankEmpty=true"_s, u"diff.context=0"_s, u"color.ui=always"_s}},
        {{u"apply.whitespace=error-all"_s, u"apply.ignoreWhitespace=change"_s, u"diff.mnemonicPrefix=true"_s,
          u"diff.context=1"_s, u"diff.interHunkContext=10"_s, u"color.diff=always"_s, u"diff.external="_s + external}},
        {{u"apply.whitespace=error"_s, u"diff.algorithm=patience"_s, u"log.showSignature=true"_s,
          u"gpg.program=false"_s}},
    };
    // One repository for every case: staging every line and unstaging it again leaves the index
    // as it was for the next one.
    StageFixture f;
    // prepare reads only reverse, before and after, so the name, selection and expected index can
    // stay empty.
    f.prepare(LineCase{"", false, before, after, {}, {}});
    const QString head = f.repo.gitText({u"rev-parse"_s, u"HEAD:f.txt"_s});
    // Both expected ids are taken before any setting is made, so they come from the plain
    // configuration.
    const QString added = f.repo.gitText({u"hash-object"_s, u"f.txt"_s});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings.join(u' ').toStdString());
        // The name ends at the first equals sign and everything after it is the value, so a tool
        // path that itself contains one stays whole.
        for (const QString &setting : c.settings)
            f.repo.git({u"config"_s, setting.section(u'=', 0, 0), setting.section(u'=', 1)});
        // Staging every line is what "add" stores; unstaging every line gives HEAD's blob back.
        EXPECT_EQ(f.apply(f.changeOf(u"f.txt"_s, ChangeScope::unstaged), std::nullopt), u"succeeded");
        EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u":f.txt"_s}), added);
        // The change is looked up again with the staged scope, and apply takes a new diff and
        // plan, because the staging just done made the earlier ones stale.
        EXPECT_EQ(f.apply(f.changeOf(u"f.txt"_s, ChangeScope::staged), std::nullopt), u"succeeded");
        EXPECT_EQ(f.repo.gitText({u"rev-parse"_s, u":f.txt"_s}), head);
        EXPECT_EQ(f.repo.read(u"f.txt"_s), after);
        // Settings are removed again so that a later case runs with its own alone.
        for (const QString &setting : c.settings)
            f.repo.git({u"config"_s, u"--unset"_s, setting.section(u'=', 0, 0)});
        // A refusal would leave the index changed for the cases after it.
        if (f.repo.gitText({u"rev-parse"_s, u":f.txt"_s}) != head)
            f.repo.git({u"reset"_s, u"-q"_s, u"--"_s, u"f.txt"_s});
    }
}
