/*
 * Drives the review service's write calls against a scripted HTTP server and checks both what the
 * caller is told and what went over the wire. A case usually builds a Reviewed, which reads the
 * request once and keeps that copy, then scripts the next answers, runs a write through outcomeOf
 * and compares the resulting sentence. The count of recorded writes matters as much as the
 * sentence: zero shows that a refusal came before sending, one that nothing was repeated. The
 * request has to be read before the served detail is altered, or the service would have no
 * difference to notice. The row tables build a new stage per row, so counts from one row can't
 * leak into the next.
 */
#include "core/reviews/review_service.h"
#include "review_stage.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Compared word for word with the failure's sentence, so rewording it in the service means
// rewording it here as well.
const QString versionChanged =
    u"The request or diff version changed. Refresh and review the current version before submitting."_s;
const QString draftMismatch = u"Inline draft no longer matches this diff. Refresh and review it again."_s;
const QString notChangedLine = u"Choose a changed line from the current diff."_s;
const QString notMerged = u"The provider did not merge this request. Refresh its requirements."_s;
const QString unknown = u"Write outcome unknown. Refresh the request before retrying."_s;
// Forty hex digits, the shape of a full commit id. It has to differ from the ids in the served
// detail, because the version tests put it in their place to make a branch look moved.
const QString otherHead = u"d00d1234567890abcdef1234567890abcdef1234"_s;

// Before and after are the line's numbers in the old and new file, and they tell the kind of line:
// (RIGHT, 3, nullopt, 3) is an added line, (LEFT, 2, 2, nullopt) a removed one, and (RIGHT, 1, 1,
// 1) a context line that exists on both sides.
InlineReviewDraft draftOn(QString side, qint64 line, std::optional<qint64> before, std::optional<qint64> after,
                          QString body = u"Why this?"_s, QString path = u"src/parse.cpp"_s)
{
    // Copied before the return statement moves path away. Equal old and new paths describe a file
    // that wasn't renamed; a test that needs a rename overwrites oldPath afterwards.
    QString oldPath = path;
    return InlineReviewDraft{std::move(path), std::move(oldPath), std::move(body), std::move(side), line, before, after,
                             std::nullopt};
}

// The stage with the request read and its files served.
struct Reviewed {
    explicit Reviewed(CiProvider provider) : stage(provider)
    {
        // This copy holds the version the caller has seen. Later writes are handed it and must
        // notice when the server's detail no longer agrees with it.
        request = stage.reviewed();
        // The two providers list changed files under different paths, and the inline and submit
        // tests match their drafts against these fixtures.
        stage.server.on("GET", stage.request() + (provider == hub ? "/files" : "/diffs"),
                        answer(fixture(provider == hub ? "github_files.json" : "gitlab_diffs.json")));
    }
    ReviewService &service() { return stage.service(); }

    ReviewStage stage;
    ReviewRequest request;
};

// The tests vary only the thread and the resolvable flag. An empty thread stands for a note
// outside any thread, whose reply goes to the conversation; resolvable has to be true before a
// GitLab thread may be resolved.
ReviewNote noteOn(QString thread, bool resolvable = false)
{
    return ReviewNote{std::move(thread), u"octocat"_s, u"Nit"_s, u"src/parse.cpp"_s, 3, false, resolvable};
}

// --- The version check ------------------------------------------------------------------------

TEST(ReviewWriteVersion, EveryWriteRefusesAMovedOrClosedRequestBeforeSending)
{
    struct Change {
        const char *name;
        // Takes the provider because the commit ids sit in different places: head.sha and base.sha
        // on GitHub, diff_refs.head_sha and diff_refs.start_sha on GitLab.
        std::function<void(Json &, CiProvider)> apply;
    };
    // The first two changes alter a commit id, the last two only the request's state. Writes must
    // refuse all four alike, while the validate call at the end of the loop tells the two groups
    // apart.
    const Change changes[] = {
        {"head moved",
         [](Json &j, CiProvider p) {
             if (p == hub)
                 j["head"]["sha"] = toStd(otherHead);
             else
                 j["diff_refs"]["head_sha"] = toStd(otherHead);
         }},
        {"target moved",
         [](Json &j, CiProvider p) {
             if (p == hub)
                 j["base"]["sha"] = toStd(otherHead);
             else
                 j["diff_refs"]["start_sha"] = toStd(otherHead);
         }},
        {"became a draft", [](Json &j, CiProvider) { j["draft"] = true; }},
        {"closed", [](Json &j, CiProvider) { j["state"] = "closed"; }},
    };
    using Write = std::function<QCoro::Task<>(ReviewService &, const ReviewRequest &)>;
    // Puts the different calls behind one signature so that a single loop can run them. The
    // arguments are otherwise acceptable, such as an added line for the inline draft and a
    // supported merge method, so that the changed request is the reason left for a refusal.
    const std::pair<const char *, Write> writes[] = {
        {"inline",
         [](ReviewService &s, const ReviewRequest &r) -> QCoro::Task<> {
             // postInline yields the new comment's id, but the table needs a task without a value.
             // This lambda is therefore a coroutine of its own that awaits the post and drops the
             // id; a failure still passes through to outcomeOf.
             QCoro::Task<QString> posting = s.postInline(r, draftOn(u"RIGHT"_s, 3, std::nullopt, 3));
             co_await std::move(posting);
         }},
        {"reply", [](ReviewService &s, const ReviewRequest &r) { return s.reply(r, noteOn(u"10"_s), u"ok"_s); }},
        {"resolve", [](ReviewService &s, const ReviewRequest &r) { return s.resolveThread(r, noteOn(u"d"_s, true), true); }},
        {"merge", [](ReviewService &s, const ReviewRequest &r) { return s.merge(r, u"merge"_s); }},
        {"submit",
         [](ReviewService &s, const ReviewRequest &r) {
             return s.submit(r, ReviewDecision::approve, {}, {}, {}, false);
         }},
    };
    // Two providers times four changes give eight stages. GitLab runs five writes on each and
    // GitHub four, so 36 refusals are checked in all.
    for (CiProvider provider : {hub, lab}) {
        for (const Change &change : changes) {
            Reviewed reviewed(provider);
            // Taken after Reviewed has read the request, so reviewed.request keeps the earlier
            // version while the next read gets the altered detail.
            Json fresh = reviewed.stage.detailJson();
            change.apply(fresh, provider);
            reviewed.stage.serveDetail(fresh);
            for (const auto &[name, write] : writes) {
                // Resolving on GitHub is refused for another reason and with another sentence,
                // which ReviewThreads checks.
                if (provider == hub && QByteArray(name) == "resolve")
                    continue;
                const auto outcome = outcomeOf(write(reviewed.service(), reviewed.request));
                EXPECT_EQ(outcome.sentence(), versionChanged) << int(provider) << ' ' << change.name << ' ' << name;
                // Nothing was sent, so the outcome is known. Setting outcomeUnknown here would
                // tell the caller that a write might have happened.
                EXPECT_FALSE(outcome.failure && outcome.failure->outcomeUnknown);
            }
            EXPECT_EQ(reviewed.stage.writes(), 0) << change.name;
            // With false as its second argument, validate looks at the version but lets a draft or
            // closed request pass. For "closed" it therefore succeeds although the writes above
            // were refused; for "head moved" it fails with the same sentence as they did.
            const bool sameVersion = QByteArray(change.name) == "became a draft" || QByteArray(change.name) == "closed";
            EXPECT_EQ(outcomeOf(reviewed.service().validate(reviewed.request, false)).sentence(),
                      sameVersion ? u"succeeded"_s : versionChanged)
                << change.name;
        }
    }
}

// --- Inline comments --------------------------------------------------------------------------

TEST(ReviewInlineComments, ChecksTheDraftAgainstTheCurrentDiff)
{
    struct Row {
        const char *name;
        CiProvider provider;
        InlineReviewDraft draft;
        const char *outcome;  // the id, or the failure's sentence
        const char *body;     // what was posted
    };
    // Only the old path is wrong here: the path, side and line are those of the accepted row, so
    // the refusal can come from nothing but the rename check.
    InlineReviewDraft renamed = draftOn(u"RIGHT"_s, 3, std::nullopt, 3);
    renamed.oldPath = u"src/old.cpp"_s;
    // Compared byte for byte, so the order of the keys counts too. The byte arrays must be named
    // variables that outlive the rows, since a Row keeps only the pointer from constData().
    const QByteArray gitHubBody = R"({"body":"Why this?","commit_id":")" + headSha.toUtf8()
                                  + R"(","path":"src/parse.cpp","line":3,"side":"RIGHT"})";
    // Common start of both GitLab bodies, left open after the comma. The rest adds old_line for a
    // removed line or new_line for an added one, never both, and closes the two objects.
    const QByteArray gitLabPosition = R"({"body":"Why this?","position":{"position_type":"text","base_sha":")"
                                      + mergeBaseSha.toUtf8() + R"(","start_sha":")" + startSha.toUtf8()
                                      + R"(","head_sha":")" + headSha.toUtf8()
                                      + R"(","old_path":"src/parse.cpp","new_path":"src/parse.cpp",)";
    const QByteArray gitLabRemoved = gitLabPosition + R"("old_line":2}})";
    const QByteArray gitLabAdded = gitLabPosition + R"("new_line":3}})";
    // Two refusals are kept apart. A draft that can't be matched at all, through its file, old
    // path, side or blank body, gets the "no longer matches" sentence; one that points at an
    // existing but unsuitable line gets "Choose a changed line". The draft (LEFT, 2, 2, 3) shows a
    // provider difference: GitHub accepts it, GitLab refuses it.
    const Row rows[] = {
        {"GitHub added line", hub, draftOn(u"RIGHT"_s, 3, std::nullopt, 3), "77", gitHubBody.constData()},
        {"GitHub removed line with both numbers", hub, draftOn(u"LEFT"_s, 2, 2, 3), "77", nullptr},
        {"GitHub context line", hub, draftOn(u"RIGHT"_s, 1, 1, 1), "Choose a changed line from the current diff.",
         nullptr},
        {"GitHub file gone", hub, draftOn(u"RIGHT"_s, 3, std::nullopt, 3, u"x"_s, u"src/gone.cpp"_s),
         "Inline draft no longer matches this diff. Refresh and review it again.", nullptr},
        {"GitHub old path differs", hub, renamed,
         "Inline draft no longer matches this diff. Refresh and review it again.", nullptr},
        {"GitHub collapsed file", hub, draftOn(u"RIGHT"_s, 1, std::nullopt, 1, u"x"_s, u"art/logo.png"_s),
         "Inline draft no longer matches this diff. Refresh and review it again.", nullptr},
        {"GitHub blank body", hub, draftOn(u"RIGHT"_s, 3, std::nullopt, 3, u" \n "_s),
         "Inline draft no longer matches this diff. Refresh and review it again.", nullptr},
        {"GitHub bad side", hub, draftOn(u"BOTH"_s, 4, std::nullopt, 4),
         "Inline draft no longer matches this diff. Refresh and review it again.", nullptr},
        {"GitLab removed line", lab, draftOn(u"LEFT"_s, 2, 2, std::nullopt), "6a9c17", gitLabRemoved.constData()},
        {"GitLab added line", lab, draftOn(u"RIGHT"_s, 3, std::nullopt, 3), "6a9c17", gitLabAdded.constData()},
        {"GitLab removed line with both numbers", lab, draftOn(u"LEFT"_s, 2, 2, 3),
         "Choose a changed line from the current diff.", nullptr},
        {"GitLab too large file", lab, draftOn(u"RIGHT"_s, 1, std::nullopt, 1, u"x"_s, u"data/big.json"_s),
         "Inline draft no longer matches this diff. Refresh and review it again.", nullptr},
    };
    for (const Row &row : rows) {
        Reviewed reviewed(row.provider);
        const bool isHub = row.provider == hub;
        // GitHub answers with a numeric id and GitLab with a string. The service hands back text
        // for both, so 77 is expected as "77".
        reviewed.stage.server.on("POST", reviewed.stage.request() + (isHub ? "/comments" : "/discussions"),
                                 isHub ? ScriptedAnswer::json(201, R"({"id": 77, "body": "Why this?"})")
                                       : ScriptedAnswer::json(201, R"({"id": "6a9c17", "notes": []})"));
        const auto posted = outcomeOf(reviewed.service().postInline(reviewed.request, row.draft));
        const QString expected = QString::fromLatin1(row.outcome);
        // The outcome column holds an id or a sentence, so the branch follows what really
        // happened. If a row meant to succeed fails, the mismatch prints the failure's sentence,
        // and an unexpected success prints the id.
        if (posted.value)
            EXPECT_EQ(*posted.value, expected) << row.name;
        else
            EXPECT_EQ(posted.sentence(), expected) << row.name;
        // One write after a success and none after a failure: these refusals must come before the
        // POST, although a route for it is scripted in each row.
        EXPECT_EQ(reviewed.stage.writes(), posted.value ? 1 : 0) << row.name;
        if (row.body) {
            EXPECT_EQ(reviewed.stage.sent("POST"), QByteArray(row.body)) << row.name;
        }
    }
}

// --- Replies and threads ----------------------------------------------------------------------

TEST(ReviewReplies, GoToTheThreadOrTheConversation)
{
    struct Row {
        const char *name;
        CiProvider provider;
        const char *thread;
        const char *text;
        const char *path;  // under the project; nullptr: nothing is sent
        const char *outcome;
    };
    // The thread picks the endpoint. "10" goes to that comment's replies, an empty thread to the
    // conversation, which GitHub keeps under issues with the same number 42. "10a" must be refused
    // because it would otherwise become part of a URL path, while GitLab's hexadecimal discussion
    // ids are valid there.
    const Row rows[] = {
        {"GitHub review comment", hub, "10", "Done.", "/pulls/42/comments/10/replies", "succeeded"},
        {"GitHub review or conversation", hub, "", "Done.", "/issues/42/comments", "succeeded"},
        {"GitHub bad thread", hub, "10a", "Done.", nullptr, "Invalid review identifier."},
        {"GitLab discussion", lab, "6a9c1750b37d513a43987b574953fceb50b03ce7", "Done.",
         "/merge_requests/7/discussions/6a9c1750b37d513a43987b574953fceb50b03ce7/notes", "succeeded"},
        {"blank", lab, "6a9c", " \t", nullptr, "Write a reply."},
    };
    for (const Row &row : rows) {
        Reviewed reviewed(row.provider);
        if (row.path)
            reviewed.stage.server.on("POST", reviewed.stage.project() + row.path, ScriptedAnswer::json(201, R"({"id": 5})"));
        const auto replied = outcomeOf(
            reviewed.service().reply(reviewed.request, noteOn(QString::fromLatin1(row.thread)), QString::fromLatin1(row.text)));
        EXPECT_EQ(replied.sentence(), QString::fromLatin1(row.outcome)) << row.name;
        EXPECT_EQ(reviewed.stage.writes(), row.path ? 1 : 0) << row.name;
        if (row.path) {
            EXPECT_EQ(reviewed.stage.sent("POST"), QByteArray(R"({"body":"Done."})")) << row.name;
        }
    }
}

// Resolution has two gates that need no network, the provider and the note's resolvable flag, and
// both give the same sentence. Only a note that passes both leads to a PUT.
TEST(ReviewThreads, ResolveOnlyGitLabDiscussions)
{
    const QString unavailable = u"Thread resolution is unavailable for this provider response."_s;
    // A plain stage, not Reviewed, so that the server has seen no request yet. The list must still
    // be empty afterwards, which shows that GitHub is refused without even a fresh read.
    ReviewStage github(hub);
    EXPECT_EQ(outcomeOf(github.service().resolveThread(ReviewRequest{.id = u"42"_s}, noteOn(u"10"_s, true), true))
                  .sentence(),
              unavailable);
    EXPECT_TRUE(github.server.requests().isEmpty());

    Reviewed gitlab(lab);
    // Building the Reviewed has already caused reads, so the check compares against this count
    // instead of zero.
    const qsizetype reads = gitlab.stage.server.requests().size();
    EXPECT_EQ(outcomeOf(gitlab.service().resolveThread(gitlab.request, noteOn(u"abc"_s, false), true)).sentence(),
              unavailable);
    EXPECT_EQ(gitlab.stage.server.requests().size(), reads);
    gitlab.stage.server.on("PUT", "/api/v4/projects/12/merge_requests/7/discussions/abc",
                           ScriptedAnswer::json(200, R"({"id": "abc", "notes": []})"));
    // Both rounds use one stage and the same note, so the flag alone must change the body. The
    // second comparison relies on sent giving the latest PUT.
    for (bool resolved : {true, false}) {
        EXPECT_EQ(outcomeOf(gitlab.service().resolveThread(gitlab.request, noteOn(u"abc"_s, true), resolved)).sentence(),
                  u"succeeded"_s);
        EXPECT_EQ(gitlab.stage.sent("PUT"), resolved ? QByteArray(R"({"resolved":true})") : QByteArray(R"({"resolved":false})"));
    }
}

// --- Merges -----------------------------------------------------------------------------------

TEST(ReviewMerge, MergesOnlyWhatTheProviderConfirms)
{
    struct Row {
        const char *name;
        CiProvider provider;
        const char *method;
        // What the server says at merge time, as opposed to the caller's copy, which is mergeable
        // in every row.
        bool freshMergeable;
        const char *answer;  // nullptr: nothing may be sent
        const char *outcome;
        const char *body;
    };
    // The head id goes into each merge body, so the provider itself can refuse if the branch moves
    // between the service's check and the PUT.
    const QByteArray sha = headSha.toUtf8();
    const QByteArray hubSquash = R"({"sha":")" + sha + R"(","merge_method":"squash"})";
    const QByteArray labSquash = R"({"sha":")" + sha + R"(","squash":true,"should_remove_source_branch":false})";
    const QByteArray labMerge = R"({"sha":")" + sha + R"(","squash":false,"should_remove_source_branch":false})";
    // Status 200 isn't enough for success: GitHub must say "merged": true and GitLab must report
    // the state "merged". A GitLab request that is still "opened" and waits for its pipeline
    // counts as not merged. The empty string in "GitHub empty answer" is not nullptr, so that row
    // does expect one PUT and gets an empty body back.
    const Row rows[] = {
        {"GitHub merged", hub, "squash", true, R"({"sha": "x", "merged": true, "message": "Merged"})", "succeeded",
         hubSquash.constData()},
        {"GitHub rebase", hub, "rebase", true, R"({"merged": true})", "succeeded", nullptr},
        {"GitHub not merged", hub, "merge", true, R"({"merged": false, "message": "Head branch was modified"})",
         "The provider did not merge this request. Refresh its requirements.", nullptr},
        {"GitHub empty answer", hub, "merge", true, "", "The provider did not merge this request. Refresh its requirements.",
         nullptr},
        {"GitLab merged", lab, "squash", true, R"({"iid": 7, "state": "merged"})", "succeeded", labSquash.constData()},
        {"GitLab still open", lab, "merge", true, R"({"iid": 7, "state": "opened", "merge_when_pipeline_succeeds": true})",
         "The provider did not merge this request. Refresh its requirements.", labMerge.constData()},
        {"GitLab rebase", lab, "rebase", true, nullptr, "Choose a supported merge method.", nullptr},
        {"unknown method", hub, "fast-forward", true, nullptr, "Choose a supported merge method.", nullptr},
        {"no longer mergeable", lab, "merge", false, nullptr,
         "Merge requirements are not satisfied. Refresh the request and its CI status.", nullptr},
    };
    for (const Row &row : rows) {
        Reviewed reviewed(row.provider);
        const bool isHub = row.provider == hub;
        // The caller's copy says mergeable; the fresh read decides.
        ASSERT_TRUE(reviewed.request.mergeable);
        // Starts from the unchanged detail, so the version check passes and mergeability is the
        // only thing that can differ.
        Json fresh = reviewed.stage.detailJson();
        // GitHub gives a boolean, GitLab a status word, of which "mergeable" is the one that lets
        // the merge go ahead.
        if (isHub)
            fresh["mergeable"] = row.freshMergeable;
        else
            fresh["detailed_merge_status"] = row.freshMergeable ? "mergeable" : "not_approved";
        reviewed.stage.serveDetail(fresh);
        if (row.answer)
            reviewed.stage.server.on("PUT", reviewed.stage.request() + "/merge", ScriptedAnswer::json(200, row.answer));
        const auto merged = outcomeOf(reviewed.service().merge(reviewed.request, QString::fromLatin1(row.method)));
        EXPECT_EQ(merged.sentence(), QString::fromLatin1(row.outcome)) << row.name;
        // An answer that says "not merged" is still an answer. The caller may refresh and try
        // again, so none of these rows may be reported as unknown.
        EXPECT_FALSE(merged.failure && merged.failure->outcomeUnknown) << row.name;
        EXPECT_EQ(reviewed.stage.writes(), row.answer ? 1 : 0) << row.name;
        if (row.body) {
            EXPECT_EQ(reviewed.stage.sent("PUT"), QByteArray(row.body)) << row.name;
        }
    }
}

// --- Reviews ----------------------------------------------------------------------------------

TEST(ReviewSubmitGitHub, PostsSummaryAndUnsentDraftsTogether)
{
    struct Row {
        const char *name;
        ReviewDecision decision;
        const char *summary;
        QList<InlineReviewDraft> drafts;
        const char *outcome;
        const char *body;  // after the commit id
    };
    InlineReviewDraft sent = draftOn(u"LEFT"_s, 99, 99, std::nullopt, u"published before"_s);
    sent.sentId = u"70"_s;
    // Blank text is refused for a comment but not for an approval. A summary that isn't blank goes
    // out untouched: " Summary " keeps its spaces. Of the three drafts in the second row two are
    // posted, in their given order, and one stale draft is enough to hold back the whole review.
    const Row rows[] = {
        {"approve without summary", ReviewDecision::approve, "", {}, "succeeded", R"("body":"","event":"APPROVE","comments":[]})"},
        {"comment with drafts", ReviewDecision::comment, " Summary ",
         {draftOn(u"RIGHT"_s, 3, std::nullopt, 3), sent, draftOn(u"LEFT"_s, 2, 2, std::nullopt, u"b"_s)}, "succeeded",
         R"("body":" Summary ","event":"COMMENT","comments":[{"path":"src/parse.cpp","body":"Why this?","line":3,"side":"RIGHT"},)"
         R"({"path":"src/parse.cpp","body":"b","line":2,"side":"LEFT"}]})"},
        {"request changes", ReviewDecision::requestChanges, "Fix it", {}, "succeeded",
         R"("body":"Fix it","event":"REQUEST_CHANGES","comments":[]})"},
        {"comment without summary", ReviewDecision::comment, "  ", {}, "Write a review summary.", nullptr},
        {"stale draft", ReviewDecision::comment, "Summary", {draftOn(u"RIGHT"_s, 1, 1, 1)},
         "Choose a changed line from the current diff.", nullptr},
    };
    for (const Row &row : rows) {
        Reviewed reviewed(hub);
        // The answer says COMMENTED whatever the decision was, and approvals still succeed, so the
        // service doesn't judge a GitHub review by this state.
        reviewed.stage.server.on("POST", reviewed.stage.request() + "/reviews",
                                 ScriptedAnswer::json(200, R"({"id": 80, "state": "COMMENTED"})"));
        const auto submitted = outcomeOf(reviewed.service().submit(reviewed.request, row.decision,
                                                                   QString::fromLatin1(row.summary), row.drafts, {}, false));
        EXPECT_EQ(submitted.sentence(), QString::fromLatin1(row.outcome)) << row.name;
        EXPECT_EQ(reviewed.stage.writes(), row.body ? 1 : 0) << row.name;
        if (row.body) {
            // The commit id is part of the body, which ties the review to the version the caller
            // has seen. Rows therefore list only what follows it.
            EXPECT_EQ(reviewed.stage.sent("POST"), R"({"commit_id":")" + headSha.toUtf8() + R"(",)" + row.body)
                << row.name;
        }
    }
}

// GitLab needs several calls where GitHub needs one: a note for the summary, then an approval or a
// look at the reviewers. A failure can fall between them, so the caller is told once the note is
// out and can say so on a retry, which keeps the note from being posted twice.
TEST(ReviewSubmitGitLab, PublishesTheNoteOnceAndConfirmsTheDecision)
{
    struct Row {
        const char *name;
        ReviewDecision decision;
        const char *summary;
        // Stands for a retry after an earlier attempt that got the note out. The note must then be
        // left out, but the approval or the reviewer check still has to run.
        bool summarySent;
        bool unsentDraft;
        bool reviewerConfirms;
        const char *outcome;
        const char *note;  // nullptr: no note
        bool approves;
    };
    const char *unconfirmed = "Summary published, but GitLab did not confirm requested changes. Check reviewer "
                              "membership and server support before retrying.";
    // Changes are requested through a quick action placed after the summary and a blank line, in
    // the same note. The "retry after the note" row therefore sends nothing and only reads the
    // reviewers again.
    const Row rows[] = {
        {"approve without summary", ReviewDecision::approve, " ", false, false, true, "succeeded", nullptr, true},
        {"approve with summary", ReviewDecision::approve, "Nice", false, false, true, "succeeded", R"({"body":"Nice"})", true},
        {"comment", ReviewDecision::comment, "Thoughts", false, false, true, "succeeded", R"({"body":"Thoughts"})", false},
        {"request changes", ReviewDecision::requestChanges, "Fix it", false, false, true, "succeeded",
         R"({"body":"Fix it\n\n/submit_review requested_changes"})", false},
        {"request changes unconfirmed", ReviewDecision::requestChanges, "Fix it", false, false, false, unconfirmed,
         R"({"body":"Fix it\n\n/submit_review requested_changes"})", false},
        {"retry after the note", ReviewDecision::requestChanges, "Fix it", true, false, true, "succeeded", nullptr, false},
        {"retry approval after the note", ReviewDecision::approve, "Nice", true, false, true, "succeeded", nullptr, true},
        {"unsent draft", ReviewDecision::comment, "Thoughts", false, true, true,
         "Publish remaining inline drafts before submitting the GitLab review.", nullptr, false},
    };
    for (const Row &row : rows) {
        Reviewed reviewed(lab);
        Json reviewers = fixture("gitlab_reviewers.json");
        // The second reviewer's state decides the confirmation: the fixture's value is accepted,
        // "reviewed" is not.
        if (!row.reviewerConfirms)
            reviewers[1]["state"] = "reviewed";
        reviewed.stage.server.on("GET", reviewed.stage.request() + "/reviewers", answer(reviewers));
        reviewed.stage.server.on("POST", reviewed.stage.request() + "/notes", ScriptedAnswer::json(201, R"({"id": 301})"));
        reviewed.stage.server.on("POST", reviewed.stage.request() + "/approve",
                                 ScriptedAnswer::json(201, R"({"approved": true})"));
        QStringList saved;
        // Records what the service reports as sent. The co_return is needed although there is
        // nothing to wait for, because it makes the lambda a coroutine that can return a task.
        const auto onSummarySent = [&saved](QString what) -> QCoro::Task<> {
            saved.append(what);
            co_return;
        };
        QList<InlineReviewDraft> drafts;
        // Present in every row to show that a draft with a sentId doesn't block the submit. Only
        // the extra draft without one does.
        InlineReviewDraft published = draftOn(u"LEFT"_s, 2, 2, std::nullopt);
        published.sentId = u"d1"_s;
        drafts.append(published);
        if (row.unsentDraft)
            drafts.append(draftOn(u"RIGHT"_s, 3, std::nullopt, 3));
        const auto submitted = outcomeOf(reviewed.service().submit(reviewed.request, row.decision,
                                                                   QString::fromLatin1(row.summary), drafts,
                                                                   onSummarySent, row.summarySent));
        EXPECT_EQ(submitted.sentence(), QString::fromLatin1(row.outcome)) << row.name;
        // Wrapped in a QByteArray to compare the text; two plain char pointers would be compared
        // by address.
        if (submitted.failure && QByteArray(row.outcome) == unconfirmed) {
            // The summary is out but the decision isn't confirmed. That is a definite failure, not
            // an unknown outcome, so the caller can retry with the summary marked as sent.
            EXPECT_EQ(submitted.failure->status, 422);
            EXPECT_FALSE(submitted.failure->outcomeUnknown);
        }
        const QByteArray notes = reviewed.stage.request() + "/notes";
        EXPECT_EQ(reviewed.stage.count("POST", notes), row.note ? 1 : 0) << row.name;
        if (row.note) {
            // The callback runs exactly once when a note goes out, even in the unconfirmed row,
            // where the submit fails later. Without it the caller couldn't know that a retry must
            // skip the note.
            EXPECT_EQ(saved, QStringList{u"summary"_s}) << row.name;
            for (const RecordedRequest &request : reviewed.stage.server.requests()) {
                // Picks the note by its path, because an approval is a POST too and may follow it.
                // Parsing and dumping again removes differences in spacing before the comparison.
                if (request.path == notes) {
                    EXPECT_EQ(dumpJson(parseJson(request.body)), QByteArray(row.note)) << row.name;
                }
            }
        } else {
            EXPECT_TRUE(saved.isEmpty()) << row.name;
        }
        // The reviewers are read once to confirm requested changes, and not at all for other
        // decisions or when an unsent draft stops the submit.
        EXPECT_EQ(reviewed.stage.count("GET", reviewed.stage.request() + "/reviewers"),
                  row.decision == ReviewDecision::requestChanges && !row.unsentDraft ? 1 : 0)
            << row.name;
        EXPECT_EQ(reviewed.stage.count("POST", reviewed.stage.request() + "/approve"), row.approves ? 1 : 0) << row.name;
        if (row.approves) {
            // The approval names the head commit, so it can't silently apply to a newer one. It is
            // the last POST, also when a note went before it.
            EXPECT_EQ(reviewed.stage.sent("POST"), R"({"sha":")" + headSha.toUtf8() + R"("})") << row.name;
        }
    }
}

// --- Answers that are lost --------------------------------------------------------------------

TEST(ReviewWriteOutcome, ALostAnswerIsReportedAndNeverRepeated)
{
    struct Row {
        const char *name;
        ScriptedAnswer answer;
        bool outcomeUnknown;
        const char *sentence;  // nullptr: the transport's
    };
    // What decides is whether the provider clearly answered. A cut connection, a 502 or an
    // unreadable 201 leaves open whether the reply was stored, so the outcome is unknown. A 422 is
    // a plain refusal, and an empty 204 is a success. In the UTF-8 row the byte C3 opens a
    // two-byte character, but a quotation mark follows it.
    const Row rows[] = {
        {"connection cut", ScriptedAnswer::json(201, R"({"id": 5})").cutAt(3), true, nullptr},
        {"server error", ScriptedAnswer::json(502, R"({"message": "Bad gateway"})"), true, nullptr},
        {"answer not JSON", ScriptedAnswer::text(201, "<html>ok</html>"), true,
         "Write outcome unknown. Refresh the request before retrying."},
        {"answer not UTF-8", ScriptedAnswer::json(201, "{\"id\": \"\xc3\"}"), true,
         "Write outcome unknown. Refresh the request before retrying."},
        {"provider refusal", ScriptedAnswer::json(422, R"({"message": "Unprocessable"})"), false, nullptr},
        {"empty answer", ScriptedAnswer::text(204, ""), false, "succeeded"},
    };
    for (const Row &row : rows) {
        Reviewed reviewed(hub);
        reviewed.stage.server.on("POST", reviewed.stage.project() + "/issues/42/comments", row.answer);
        // The empty thread sends this reply to the conversation, which is the route scripted
        // above.
        const auto replied = outcomeOf(reviewed.service().reply(reviewed.request, noteOn({}), u"Thanks"_s));
        if (row.sentence) {
            EXPECT_EQ(replied.sentence(), QString::fromLatin1(row.sentence)) << row.name;
        }
        EXPECT_EQ(replied.failure && replied.failure->outcomeUnknown, row.outcomeUnknown) << row.name << ": " << replied.sentence().toStdString();
        // Exactly one write even when the answer is lost. An automatic second try could publish
        // the same reply twice.
        EXPECT_EQ(reviewed.stage.writes(), 1) << row.name;
    }
}

// Unlike a reply, an inline comment must yield its id, since that is what postInline returns. A
// 201 without one means the comment probably exists but can't be linked to its draft, so it is
// reported as unknown and not as a success.
TEST(ReviewWriteOutcome, APublishedCommentWithoutItsIdIsUnknown)
{
    Reviewed reviewed(hub);
    reviewed.stage.server.on("POST", reviewed.stage.request() + "/comments", ScriptedAnswer::json(201, R"({"body": "x"})"));
    const auto posted = outcomeOf(reviewed.service().postInline(reviewed.request, draftOn(u"RIGHT"_s, 3, std::nullopt, 3)));
    EXPECT_EQ(posted.sentence(), unknown);
    EXPECT_TRUE(posted.failure->outcomeUnknown);
    EXPECT_EQ(reviewed.stage.writes(), 1);
}

// Closing the service must end a write that is still waiting, and must not make it look as if it
// had never been sent.
TEST(ReviewWriteOutcome, AWriteCutOffByClosingIsUnknown)
{
    Reviewed reviewed(lab);
    // The server takes the PUT but never answers, so the merge stays pending until close() ends
    // it.
    reviewed.stage.server.on("PUT", reviewed.stage.request() + "/merge", ScriptedAnswer::never());
    auto merging = reviewed.service().merge(reviewed.request, u"merge"_s);
    // Two more requests are the fresh read of the request and then the PUT. Closing before the PUT
    // has arrived would test a canceled read, where the outcome is known.
    ASSERT_TRUE(reviewed.stage.server.waitForRequests(reviewed.stage.server.requests().size() + 2));
    ASSERT_EQ(reviewed.stage.writes(), 1);
    reviewed.service().close();
    const auto merged = outcomeOf(std::move(merging));
    // Has to stop the test on failure, because the next line reads through merged.failure.
    ASSERT_TRUE(merged.failure);
    EXPECT_TRUE(merged.failure->outcomeUnknown) << merged.sentence().toStdString();
    // A merge begun after close() is refused before sending, so it gets the plain cancel sentence,
    // and the write count below stays at one.
    EXPECT_EQ(outcomeOf(reviewed.service().merge(reviewed.request, u"merge"_s)).sentence(), u"Request canceled."_s);
    EXPECT_EQ(reviewed.stage.writes(), 1);
}

}  // namespace
