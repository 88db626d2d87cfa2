/*
 * Pins the value types behind reviews: how they compare, how they are written to and read from
 * JSON, and which lines of a patch a draft comment may name. Drafts nest in a ReviewDraftRecord,
 * and records are kept in one JSON object under a key made of the identity and the request's
 * version. Since the version holds the head revision, a push gives the request a new key, and the
 * last test follows records through storing, lookup of older versions and pruning. The tables pair
 * each input with its expected result, and the row is printed when a check fails.
 */
#include "core/reviews/review_model.h"
#include "core/state/errors.h"
#include "core/storage/json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Forty hex digits, the length of a SHA-1 commit id; tests make another revision by swapping the
// first digit.
const QString head = u"c0ffee1234567890abcdef1234567890abcdef12"_s;

Json json(const char *text) { return parseJson(QByteArray(text)); }

CiIdentity labIdentity()
{
    return CiIdentity{u"https://gitlab.example"_s, u"5"_s, u"lab-user"_s, u"12"_s, u"group/repo"_s,
                      CiProvider::gitlab, ciCapabilitiesOf(CiProvider::gitlab)};
}

// With the default base and start, id "7" gives the version "7:b:s:" followed by the head, so two
// requests differ only in what a test passes.
ReviewRequest requestAt(QString id, QString state, QString headSha, QString base = u"b"_s, QString start = u"s"_s)
{
    ReviewRequest request;
    request.id = std::move(id);
    request.state = std::move(state);
    request.headSha = std::move(headSha);
    request.baseSha = std::move(base);
    request.startSha = std::move(start);
    return request;
}

TEST(ReviewRequestValues, OpenFollowsTheProvidersStateWords)
{
    // GitHub says "open" and GitLab "opened", and both must count; any other word here, the empty
    // one included, means not open.
    const std::pair<const char *, bool> rows[] = {{"open", true}, {"opened", true}, {"closed", false},
                                                  {"merged", false}, {"locked", false}, {"", false}};
    for (const auto &[state, open] : rows) {
        ReviewRequest request;
        request.state = QString::fromLatin1(state);
        EXPECT_EQ(request.open(), open) << state;
    }
}

TEST(ReviewRequestValues, VersionJoinsIdBaseStartAndHead)
{
    // The helper takes head, base, start, while the version is written id, base, start, head. C,
    // A, B therefore comes out as A:B:C, and three different letters make a swap visible.
    EXPECT_EQ(requestAt(u"7"_s, u"opened"_s, u"C"_s, u"A"_s, u"B"_s).version(), u"7:A:B:C"_s);
    // Missing revisions keep their colons, so a version has four fields even when two are empty.
    EXPECT_EQ(requestAt(u"7"_s, u"opened"_s, u"C"_s, {}, {}).version(), u"7:::C"_s);
}

TEST(ReviewFileValues, ImageByPathOrElseOldPath)
{
    struct Row {
        const char *path;
        const char *oldPath;
        bool image;
    };
    // Either path is enough, which covers a file renamed to or from an image. The ending must be
    // the very last characters, in any letter case, after a dot: "png" alone fails, and so does
    // "a.png" with a newline behind it, which a regular expression ending in $ could let through.
    const Row rows[] = {
        {"docs/Logo.PNG", "docs/Logo.PNG", true}, {"a.jpg", "a.jpg", true},     {"a.JPEG", "a.JPEG", true},
        {"a.webp", "a.webp", true},               {"a.txt", "a.svg", true},     {"a.svg", "a.txt", true},
        {"a.png.txt", "a.png.txt", false},        {"png", "png", false},        {"a.gif", "a.gif", false},
        {"a.png\n", "a.png\n", false},
    };
    for (const Row &row : rows) {
        ReviewFile file{QString::fromLatin1(row.path), QString::fromLatin1(row.oldPath), {}, false, false, false};
        EXPECT_EQ(file.image(), row.image) << row.path << " from " << row.oldPath;
    }
}

TEST(InlineReviewDraftJson, WritesEveryKeyInOrderAndReadsItBack)
{
    // The type lists side before line, but the JSON writes line before side. The double spaces in
    // the body check that text is stored untrimmed.
    const InlineReviewDraft draft{u"src/a.cpp"_s, u"src/a.cpp"_s, u" keep  spaces "_s, u"RIGHT"_s, 4,
                                  std::nullopt, 4, std::nullopt};
    // Compared as text, because comparing parsed values could miss a changed key order or an unset
    // field left out instead of written as null.
    EXPECT_EQ(dumpJson(draft.toJson()),
              R"({"path":"src/a.cpp","oldPath":"src/a.cpp","body":" keep  spaces ","line":4,"side":"RIGHT",)"
              R"("beforeLine":null,"afterLine":4,"sentId":null})");
    EXPECT_EQ(InlineReviewDraft::fromJson(draft.toJson()), draft);

    InlineReviewDraft sent = draft;
    sent.sentId = u"note-9"_s;
    sent.beforeLine = 3;
    EXPECT_EQ(InlineReviewDraft::fromJson(sent.toJson()), sent);
}

TEST(InlineReviewDraftJson, ReadsOnlyTheRightTypes)
{
    struct Row {
        const char *name;
        const char *json;
        bool reads;
    };
    // An optional field may be absent or null, but a value of the wrong type is refused. The
    // number 2.0 is refused although it is whole, since it is stored as a real. The side is
    // checked only for being text, so "X" reads.
    const Row rows[] = {
        {"without sentId and lines", R"({"path":"a","oldPath":"a","body":"b","line":2,"side":"LEFT"})", true},
        {"null lines", R"({"path":"a","oldPath":"a","body":"b","line":2,"side":"X","beforeLine":null,"afterLine":null,"sentId":null})",
         true},
        {"line as text", R"({"path":"a","oldPath":"a","body":"b","line":"2","side":"LEFT"})", false},
        {"line as real", R"({"path":"a","oldPath":"a","body":"b","line":2.0,"side":"LEFT"})", false},
        {"line missing", R"({"path":"a","oldPath":"a","body":"b","side":"LEFT"})", false},
        {"path number", R"({"path":1,"oldPath":"a","body":"b","line":2,"side":"LEFT"})", false},
        {"oldPath missing", R"({"path":"a","body":"b","line":2,"side":"LEFT"})", false},
        {"side null", R"({"path":"a","oldPath":"a","body":"b","line":2,"side":null})", false},
        {"beforeLine text", R"({"path":"a","oldPath":"a","body":"b","line":2,"side":"LEFT","beforeLine":"2"})", false},
        {"sentId number", R"({"path":"a","oldPath":"a","body":"b","line":2,"side":"LEFT","sentId":5})", false},
        {"not an object", R"(["a"])", false},
    };
    for (const Row &row : rows) {
        // The rows must be valid JSON themselves, so that an exception speaks for fromJson and not
        // for the parsing in front of it.
        if (row.reads)
            EXPECT_NO_THROW(InlineReviewDraft::fromJson(json(row.json))) << row.name;
        else
            EXPECT_THROW(InlineReviewDraft::fromJson(json(row.json)), FormatError) << row.name;
    }
}

TEST(ReviewDraftRecordJson, RoundTripsAndReadsDefaults)
{
    ReviewDraftRecord record;
    record.summary = u"Looks fine"_s;
    record.comments = {InlineReviewDraft{u"a"_s, u"a"_s, u"x"_s, u"LEFT"_s, 2, 2, std::nullopt, u"99"_s}};
    record.decision = ReviewDecision::requestChanges;
    record.pending = true;
    record.summarySent = true;
    // Only the two ends of the text are compared here; the full spelling of a comment is covered
    // by the draft test above.
    EXPECT_TRUE(dumpJson(record.toJson()).startsWith(R"({"summary":"Looks fine","comments":[{"path":"a","oldPath":"a",)"));
    EXPECT_TRUE(dumpJson(record.toJson()).endsWith(R"("sentId":"99"}],"decision":"requestChanges","pending":true,"summarySent":true})"));
    EXPECT_EQ(ReviewDraftRecord::fromJson(record.toJson()), record);

    // Null means the default for every key, and the flags are lenient: 1 and "true" are not
    // booleans, so both flags read as false instead of failing.
    const ReviewDraftRecord empty = ReviewDraftRecord::fromJson(
        json(R"({"summary":null,"comments":null,"decision":null,"pending":1,"summarySent":"true"})"));
    EXPECT_EQ(empty, ReviewDraftRecord());
    EXPECT_EQ(ReviewDraftRecord::fromJson(json("{}")), ReviewDraftRecord());
    EXPECT_EQ(ReviewDraftRecord::fromJson(json(R"({"decision":"approve"})")).decision, ReviewDecision::approve);
}

TEST(ReviewDraftRecordJson, RefusesWhatCannotBeOpened)
{
    // In contrast to the flags, a wrong type for the summary, the decision or the comments is an
    // error, and so is an unknown decision name. Falling back to the default there would silently
    // drop what the user wrote or chose.
    const char *rows[] = {
        R"({"decision":"reject"})", R"({"decision":2})", R"([])", R"("text")", R"({"comments":[1]})",
        R"({"comments":{}})", R"({"summary":3})",
    };
    for (const char *row : rows)
        EXPECT_THROW(ReviewDraftRecord::fromJson(json(row)), FormatError) << row;
}

TEST(ReviewDecisionNames, FollowTheOrder)
{
    // The numbers are fixed here as well as the names, so reordering the enum fails this test even
    // where the name round trip still holds.
    EXPECT_EQ(int(ReviewDecision::comment), 0);
    EXPECT_EQ(int(ReviewDecision::approve), 1);
    EXPECT_EQ(int(ReviewDecision::requestChanges), 2);
    for (ReviewDecision decision : {ReviewDecision::comment, ReviewDecision::approve, ReviewDecision::requestChanges})
        EXPECT_EQ(reviewDecisionFromName(toName(decision)), decision);
    // Names are matched with their exact letter case, and an unknown one gives no value instead of
    // a default decision.
    EXPECT_EQ(reviewDecisionFromName(u"Approve"), std::nullopt);
}

// --- Lines a draft may name -------------------------------------------------------------------

TEST(DraftOnChangedLine, MatchesOnlyAddedAndRemovedLines)
{
    // New side from line 3: one context line (3), two added lines (4, 5); old side 3 context, 4 removed.
    const QString patch = u"@@ -3,2 +3,3 @@ int main()\n int a;\n-int b;\n+int c;\n+int d;\n\\ No newline at end of file"_s;
    // The last two fields are the expected answers for the final argument of draftOnChangedLine:
    // github for false, gitlab for true.
    struct Row {
        const char *name;
        const char *side;
        qint64 line;
        std::optional<qint64> before;
        std::optional<qint64> after;
        bool github;
        bool gitlab;
    };
    const Row rows[] = {
        {"second added line", "RIGHT", 5, std::nullopt, 5, true, true},
        {"first added line", "RIGHT", 4, std::nullopt, 4, true, true},
        {"context line on the new side", "RIGHT", 3, 3, 3, false, false},
        {"context line on the old side", "LEFT", 3, 3, 3, false, false},
        {"removed line", "LEFT", 4, 4, std::nullopt, true, true},
        {"removed line with both numbers", "LEFT", 4, 4, 5, true, false},
        {"added line with a before number", "RIGHT", 4, 4, 4, true, false},
        {"removed line asked on the right", "RIGHT", 4, 4, std::nullopt, true, false},
        {"past the hunk", "RIGHT", 6, std::nullopt, 6, false, false},
        {"lower case side", "right", 5, std::nullopt, 5, false, false},
    };
    for (const Row &row : rows) {
        const InlineReviewDraft draft{u"f"_s, u"f"_s, u"b"_s, QString::fromLatin1(row.side), row.line,
                                      row.before, row.after, std::nullopt};
        EXPECT_EQ(draftOnChangedLine(patch, draft, false), row.github) << row.name;
        EXPECT_EQ(draftOnChangedLine(patch, draft, true), row.gitlab) << row.name;
    }
}

TEST(DraftOnChangedLine, CountsAcrossHunksAndIgnoresLinesBeforeTheFirst)
{
    const QString patch = u"-1\n+1\n@@ -1 +1 @@\n-x\n+y\n@@ -10,2 +10,2 @@\n a\n-b\n+c\n"_s;
    const auto right = [&](qint64 line) {
        return draftOnChangedLine(patch, {u"f"_s, u"f"_s, u"b"_s, u"RIGHT"_s, line, std::nullopt, line, std::nullopt},
                                  false);
    };
    EXPECT_TRUE(right(1));
    EXPECT_TRUE(right(11));
    EXPECT_FALSE(right(10));
    EXPECT_FALSE(right(2));
    // Without a hunk header there are no line numbers to match, so nothing in this patch can carry
    // a draft.
    EXPECT_FALSE(draftOnChangedLine(u"-a\n+b"_s, {u"f"_s, u"f"_s, u"b"_s, u"RIGHT"_s, 1, std::nullopt, 1, std::nullopt},
                                    false));
}

// --- The saved drafts of a page ---------------------------------------------------------------

TEST(ReviewDraftMap, KeepsOlderVersionsReachableAndPrunesClosedRequests)
{
    const CiIdentity identity = labIdentity();
    // Differs in the project alone, to show that request 7 of another project is a separate
    // record.
    CiIdentity otherProject = identity;
    otherProject.projectId = u"13"_s;
    const ReviewRequest before = requestAt(u"7"_s, u"opened"_s, head);
    const ReviewRequest pushed = requestAt(u"7"_s, u"opened"_s, u"d"_s + head.mid(1));
    // The id starts with the same digit as request 7, so a lookup by prefix that forgot the colon
    // after the id would catch this record too.
    const ReviewRequest seventy = requestAt(u"70"_s, u"opened"_s, head);

    ReviewDraftRecord work;
    work.summary = u"half a review"_s;
    Json drafts = Json::object();
    // A copy taken now, since work gets a new summary later while the untouched records must still
    // equal this one.
    const ReviewDraftRecord first = work;
    review_drafts::store(drafts, identity, before, work);
    review_drafts::store(drafts, identity, seventy, work);
    review_drafts::store(drafts, otherProject, before, work);
    // An empty record under a third head is stored as well, but it must not be offered later as an
    // older version, since it holds no work.
    review_drafts::store(drafts, identity, requestAt(u"7"_s, u"opened"_s, u"e"_s + head.mid(1)), ReviewDraftRecord());
    // A value that is not a record must be passed over when older versions are listed, yet still
    // be removed when request 7 is pruned.
    drafts[toStd(identity.key() + u"|7:x:y:broken"_s)] = "not a record";
    // Sorted keys would put request 70 first, because '0' sorts before ':'. Finding request 7 here
    // shows that the object keeps the order of insertion.
    EXPECT_EQ(drafts.begin().key(), toStd(u"gitlab|https://gitlab.example|5|12|7:b:s:"_s + head));

    // After the push the request opens with an empty record; the old one is offered, not lost.
    EXPECT_EQ(review_drafts::recordFor(drafts, identity, pushed), ReviewDraftRecord());
    EXPECT_EQ(review_drafts::olderVersions(drafts, identity, pushed), QStringList{reviewDraftKey(identity, before)});
    EXPECT_EQ(review_drafts::recordFor(drafts, identity, before), work);
    EXPECT_TRUE(review_drafts::olderVersions(drafts, identity, before).isEmpty());

    // Replacing keeps the place of the record.
    work.summary = u"a whole review"_s;
    review_drafts::store(drafts, identity, before, work);
    EXPECT_EQ(review_drafts::recordFor(drafts, identity, before).summary, u"a whole review"_s);
    // Still five: the records of 7 under two heads, 70, the other project's 7 and the broken
    // entry. The second store replaced its record instead of adding one.
    EXPECT_EQ(drafts.size(), 5u);

    // Request 7 closed: its records of this project go, 70's and the other project's stay.
    EXPECT_EQ(review_drafts::pruneClosed(drafts, identity, {requestAt(u"7"_s, u"merged"_s, head), seventy}), 3);
    EXPECT_EQ(drafts.size(), 2u);
    EXPECT_EQ(review_drafts::recordFor(drafts, identity, seventy), first);
    EXPECT_EQ(review_drafts::recordFor(drafts, otherProject, before), first);
    // Nothing is left to remove: 70 is open, and the remaining request 7 belongs to project 13.
    EXPECT_EQ(review_drafts::pruneClosed(drafts, identity, {requestAt(u"70"_s, u"opened"_s, head)}), 0);
    EXPECT_EQ(drafts.size(), 2u);
}

}  // namespace
