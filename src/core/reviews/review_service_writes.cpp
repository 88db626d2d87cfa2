/*
 * Sends the review actions of a pull or merge request and turns the provider's answer into success
 * or a failure. A public write rereads the request through _fresh, directly or by way of validate,
 * checks its own input, builds a route and a JSON body for the provider, and hands both to _write,
 * the one place that sends. Inline comments also pass _validateComments, which compares them with
 * the current files of the diff. GitHub takes a whole review in one request, while a GitLab review
 * is a sequence of note, confirmation or approval whose order matters when an attempt is repeated.
 */
#include "core/reviews/review_service.h"

#include "core/ci/ci_failure.h"
#include "core/platform/async.h"
#include "core/reviews/review_json.h"

#include <QHash>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace review_json;

namespace {

// Used for a moved version and also for a request that is closed or has become a draft, because
// the user has to refresh in each of these cases.
const QString versionChanged =
    u"The request or diff version changed. Refresh and review the current version before submitting."_s;
const QString draftMismatch = u"Inline draft no longer matches this diff. Refresh and review it again."_s;
const QString notChangedLine = u"Choose a changed line from the current diff."_s;
const QString lineAndComment = u"Choose a changed line and write a comment."_s;
const QString writeReply = u"Write a reply."_s;
const QString noResolution = u"Thread resolution is unavailable for this provider response."_s;
const QString mergeRequirements = u"Merge requirements are not satisfied. Refresh the request and its CI status."_s;
const QString mergeMethod = u"Choose a supported merge method."_s;
const QString notMerged = u"The provider did not merge this request. Refresh its requirements."_s;
const QString writeSummary = u"Write a review summary."_s;
const QString publishDrafts = u"Publish remaining inline drafts before submitting the GitLab review."_s;
const QString notConfirmed = u"Summary published, but GitLab did not confirm requested changes. Check reviewer "
                             u"membership and server support before retrying."_s;

// The third argument sets outcomeUnknown: the write may have taken effect, so the caller must look
// at the provider's state before trying again.
CiFailure unknownOutcome() { return CiFailure(outcomeUnknown, false, true); }

bool validSide(const QString &side) { return side == u"LEFT" || side == u"RIGHT"; }

// The review event in GitHub's spelling. The comment decision leaves the switch and shares the
// final return, so the function has a value on every path.
QString eventOf(ReviewDecision decision)
{
    switch (decision) {
    case ReviewDecision::comment:
        break;
    case ReviewDecision::approve:
        return u"APPROVE"_s;
    case ReviewDecision::requestChanges:
        return u"REQUEST_CHANGES"_s;
    }
    return u"COMMENT"_s;
}

Json jsonText(const QString &text) { return Json(toStd(text)); }

}  // namespace

// Sends one write and decodes its answer. An empty answer body is a success without a value, so
// callers that need a field from the answer must handle nullopt themselves.
QCoro::Task<std::optional<Json>> ReviewService::_write(QStringList route, QString method, std::optional<Json> body)
{
    _available();
    const QUrl target = uri(route);
    // This copy lives in the coroutine frame and stays valid if the service is deleted while the
    // answer is pending.
    const QString token = _token;
    QPointer<ReviewService> self(this);
    std::optional<CiResponse> response;
    try {
        QCoro::Task<CiResponse> call = _transport->write(target, token, writeLimit, method, std::move(body));
        CiResponse answer = co_await std::move(call);
        response = std::move(answer);
    } catch (const CiFailure &failed) {
        if (self)
            self->_rateLimitedUntil = failed.retryAt;
        // A CiFailure already says whether the outcome is known, so it passes on unchanged.
        throw;
    } catch (const std::exception &) {
        // Another exception gives no hint whether the request reached the provider, so it counts
        // as an unknown outcome and not as a plain failure.
        throw unknownOutcome();
    }
    // No gate after the answer: a write the provider answered is never reported as canceled.
    if (response->bytes.isEmpty())
        co_return std::nullopt;
    try {
        co_return decode(response->bytes);
    } catch (const std::exception &) {
        // The provider did answer, so the write may well have been carried out even though its
        // body cannot be decoded.
        throw unknownOutcome();
    }
}

// Reads the request anew and compares version() with that of the caller's copy, so a push since
// the user's last refresh is refused. With write set, a request that is closed or a draft is
// refused too, even at the same version.
QCoro::Task<ReviewRequest> ReviewService::_fresh(ReviewRequest request, bool write)
{
    QCoro::Task<ReviewRequest> reading = detail(request.id);
    ReviewRequest fresh = co_await std::move(reading);
    if (fresh.version() != request.version())
        throw failure(versionChanged);
    if (write && (!fresh.open() || fresh.draft))
        throw failure(versionChanged);
    co_return fresh;
}

QCoro::Task<> ReviewService::validate(ReviewRequest request, bool write)
{
    QCoro::Task<ReviewRequest> checking = _fresh(std::move(request), write);
    co_await std::move(checking);
}

// Checks drafts against the files the provider lists now. It throws at the first draft that does
// not fit, so a set of drafts passes as a whole or not at all.
QCoro::Task<> ReviewService::_validateComments(ReviewRequest request, QList<InlineReviewDraft> drafts)
{
    // Without drafts there is nothing to compare, and the file pages are not requested. The
    // caller's own validate is then the only version check.
    if (drafts.isEmpty())
        co_return;
    QHash<QString, ReviewFile> byPath;
    // Pages are followed through next until the provider names no further one, since a draft may
    // belong to a file on a later page.
    for (qint64 page = 1;;) {
        QCoro::Task<CiPage<ReviewFile>> reading = files(request, page);
        CiPage<ReviewFile> got = co_await std::move(reading);
        for (ReviewFile &file : got.items) {
            // The path is copied before the file is moved into the hash, because the key must not
            // be read from an object that may already be moved from.
            QString path = file.path;
            byPath.insert(std::move(path), std::move(file));
        }
        if (!got.next)
            break;
        page = *got.next;
    }
    // The version is checked after the last page was read. A push during paging would otherwise
    // mix files of two versions, and the drafts would be compared with that mixture.
    QCoro::Task<> checking = validate(request);
    co_await std::move(checking);
    const bool gitLab = _identity.provider == CiProvider::gitlab;
    for (const InlineReviewDraft &draft : drafts) {
        const auto found = byPath.constFind(draft.path);
        // A renamed file must match on both paths, a collapsed one is refused, and a body of
        // nothing but white space counts as no comment.
        if (found == byPath.cend() || found->oldPath != draft.oldPath || found->collapsed
            || draft.body.trimmed().isEmpty() || !validSide(draft.side))
            throw failure(draftMismatch);
        // The patch decides whether the line can carry a comment. The provider is passed along
        // because the two are checked differently.
        if (!draftOnChangedLine(found->patch, draft, gitLab))
            throw failure(notChangedLine);
    }
}

// Publishes one draft and returns its id as text. The first validate refuses a moved request
// before any file page is read; _validateComments then checks the version again after its reads.
QCoro::Task<QString> ReviewService::postInline(ReviewRequest request, InlineReviewDraft draft)
{
    QCoro::Task<> checking = validate(request);
    co_await std::move(checking);
    QList<InlineReviewDraft> one{draft};
    QCoro::Task<> comparing = _validateComments(request, std::move(one));
    co_await std::move(comparing);
    if (draft.line <= 0 || !validSide(draft.side) || draft.body.trimmed().isEmpty())
        throw failure(lineAndComment);

    QStringList route = requestsRoute();
    route.append(request.id);
    Json body = Json::object();
    appendJsonMember(body, "body", jsonText(draft.body));
    if (_identity.provider == CiProvider::github) {
        route.append(u"comments"_s);
        // Ties the comment to the commit the user reviewed, so its line number is read against
        // that diff and not against a newer head.
        appendJsonMember(body, "commit_id", jsonText(request.headSha));
        appendJsonMember(body, "path", jsonText(draft.path));
        appendJsonMember(body, "line", draft.line);
        appendJsonMember(body, "side", jsonText(draft.side));
    } else {
        route.append(u"discussions"_s);
        // GitLab locates a line by the three commits of the diff version together with both paths,
        // so all of them come from the reviewed request and the draft.
        Json position = Json::object();
        appendJsonMember(position, "position_type", "text");
        appendJsonMember(position, "base_sha", jsonText(request.baseSha));
        appendJsonMember(position, "start_sha", jsonText(request.startSha));
        appendJsonMember(position, "head_sha", jsonText(request.headSha));
        appendJsonMember(position, "old_path", jsonText(draft.oldPath));
        appendJsonMember(position, "new_path", jsonText(draft.path));
        // Just the sides that exist are sent. A draft with afterLine 12 and no beforeLine, for
        // example, sends new_line 12 and leaves old_line out.
        if (draft.beforeLine)
            appendJsonMember(position, "old_line", *draft.beforeLine);
        if (draft.afterLine)
            appendJsonMember(position, "new_line", *draft.afterLine);
        appendJsonMember(body, "position", std::move(position));
    }
    QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"POST"_s, std::move(body));
    const std::optional<Json> answer = co_await std::move(writing);
    // Published, but without its id the panel cannot tell it from an unsent draft.
    const Json *id = answer && answer->is_object() ? jsonMember(*answer, "id") : nullptr;
    // The id may be a text or an integer, so 42 and "42" both return "42". A missing, empty or
    // differently typed id is an unknown outcome, because the comment is probably already visible.
    if (!id || !(id->is_string() || id->is_number_integer()) || valueText(id).isEmpty())
        throw unknownOutcome();
    co_return valueText(id);
}

// Answers a discussion, or the request as a whole on GitHub when the note has no thread. The text
// is trimmed for the emptiness check alone and is sent as written.
QCoro::Task<> ReviewService::reply(ReviewRequest request, ReviewNote note, QString text)
{
    QCoro::Task<> checking = validate(request);
    co_await std::move(checking);
    if (text.trimmed().isEmpty())
        throw failure(writeReply);
    QStringList route;
    if (_identity.provider == CiProvider::github) {
        if (note.threadId.isEmpty()) {
            // GitHub treats a pull request as an issue for general comments, so a note outside any
            // thread is answered through the issues route.
            route = repositoryRoute() << u"issues"_s << request.id << u"comments"_s;
        } else {
            // The thread id becomes a segment of the route, so it is checked before the URL is
            // built from it.
            if (!isCiIdentifier(note.threadId))
                throw failure(invalidIdentifier);
            route = requestsRoute() << request.id << u"comments"_s << note.threadId << u"replies"_s;
        }
    } else {
        route = requestsRoute() << request.id << u"discussions"_s << note.threadId << u"notes"_s;
    }
    Json body = Json::object();
    appendJsonMember(body, "body", jsonText(text));
    QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"POST"_s, std::move(body));
    co_await std::move(writing);
}

// Resolves a discussion, or reopens it when resolved is false. Notes that cannot be resolved are
// refused before any request is sent.
QCoro::Task<> ReviewService::resolveThread(ReviewRequest request, ReviewNote note, bool resolved)
{
    if (_identity.provider == CiProvider::github || !note.resolvable)
        throw failure(noResolution);
    QCoro::Task<> checking = validate(request);
    co_await std::move(checking);
    QStringList route = requestsRoute() << request.id << u"discussions"_s << note.threadId;
    Json body = Json::object();
    appendJsonMember(body, "resolved", resolved);
    QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"PUT"_s, std::move(body));
    co_await std::move(writing);
}

QCoro::Task<> ReviewService::merge(ReviewRequest request, QString method)
{
    // The provider's word on mergeability now, not the copy the caller read earlier.
    QCoro::Task<ReviewRequest> checking = _fresh(request, true);
    const ReviewRequest fresh = co_await std::move(checking);
    if (!fresh.mergeable)
        throw failure(mergeRequirements);
    const bool hub = _identity.provider == CiProvider::github;
    // Rebase is accepted for GitHub alone. For GitLab the method is reduced to the squash flag
    // below, so an unknown name must stop here or it would merge without squashing.
    if (!(method == u"merge" || method == u"squash" || (hub && method == u"rebase")))
        throw failure(mergeMethod);
    QStringList route = requestsRoute() << request.id << u"merge"_s;
    Json body = Json::object();
    // The head the user reviewed goes along, so the provider can refuse the merge if a push
    // arrives between the fresh read and this request.
    appendJsonMember(body, "sha", jsonText(request.headSha));
    if (hub) {
        appendJsonMember(body, "merge_method", jsonText(method));
    } else {
        appendJsonMember(body, "squash", method == u"squash");
        // The source branch is kept whatever the project's default is.
        appendJsonMember(body, "should_remove_source_branch", false);
    }
    QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"PUT"_s, std::move(body));
    const std::optional<Json> answer = co_await std::move(writing);
    // An answer without an error is not enough. GitHub must report merged as true and GitLab the
    // state "merged"; an empty answer therefore counts as not merged.
    const bool merged = answer && answer->is_object()
                        && (hub ? isTrue(*answer, "merged") : jsonString(*answer, "state") == u"merged"_s);
    if (!merged)
        throw failure(notMerged);
}

// Publishes a decision with its summary. An approval may go without a summary; a comment or a
// request for changes may not.
QCoro::Task<> ReviewService::submit(ReviewRequest request, ReviewDecision decision, QString summary,
                                    QList<InlineReviewDraft> drafts,
                                    std::function<QCoro::Task<>(QString)> onSummarySent, bool summarySent)
{
    QCoro::Task<> checking = validate(request);
    co_await std::move(checking);
    const bool blank = summary.trimmed().isEmpty();
    if (decision != ReviewDecision::approve && blank)
        throw failure(writeSummary);
    // Drafts with a sentId are already published, and sending them again would duplicate them.
    QList<InlineReviewDraft> unsent;
    for (const InlineReviewDraft &draft : drafts) {
        if (!draft.sentId)
            unsent.append(draft);
    }

    if (_identity.provider == CiProvider::github) {
        // The drafts are compared before the body is built, since GitHub receives the comments and
        // the decision in one request.
        QCoro::Task<> comparing = _validateComments(request, unsent);
        co_await std::move(comparing);
        Json comments = Json::array();
        for (const InlineReviewDraft &draft : unsent) {
            Json comment = Json::object();
            appendJsonMember(comment, "path", jsonText(draft.path));
            appendJsonMember(comment, "body", jsonText(draft.body));
            appendJsonMember(comment, "line", draft.line);
            appendJsonMember(comment, "side", jsonText(draft.side));
            comments.push_back(std::move(comment));
        }
        Json body = Json::object();
        appendJsonMember(body, "commit_id", jsonText(request.headSha));
        appendJsonMember(body, "body", jsonText(summary));
        appendJsonMember(body, "event", jsonText(eventOf(decision)));
        appendJsonMember(body, "comments", std::move(comments));
        QStringList route = requestsRoute() << request.id << u"reviews"_s;
        QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"POST"_s, std::move(body));
        co_await std::move(writing);
        co_return;
    }

    // The GitLab steps below carry no inline comments, so unsent drafts must go through postInline
    // first or they would be left behind unnoticed.
    if (!unsent.isEmpty())
        throw failure(publishDrafts);
    QPointer<ReviewService> self(this);
    // An approval with a blank summary posts no note. When summarySent is set the note is skipped,
    // so a repeated attempt goes on to the confirmation or approval without a second copy.
    if (!summarySent && (!blank || decision == ReviewDecision::requestChanges)) {
        QString note = summary;
        // The quick action stands on a line of its own after the summary, as GitLab expects of a
        // command within a note.
        if (decision == ReviewDecision::requestChanges)
            note += u"\n\n/submit_review requested_changes"_s;
        Json body = Json::object();
        appendJsonMember(body, "body", jsonText(note));
        QStringList route = requestsRoute() << request.id << u"notes"_s;
        QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"POST"_s, std::move(body));
        co_await std::move(writing);
        // Awaited before the steps that can still fail, so the caller can record that the note is
        // out and pass summarySent on the next attempt.
        if (onSummarySent) {
            const QString what = u"summary"_s;
            QCoro::Task<> saving = onSummarySent(what);
            co_await std::move(saving);
        }
    }
    // The note and the callback may have taken long enough for the service to be deleted, so its
    // existence is checked before the next step.
    ReviewService &service = requireOwner(self);

    // Posting the note does not prove that the quick action worked. The reviewers list is read
    // back and must show this identity with the state requested_changes.
    if (decision == ReviewDecision::requestChanges) {
        QStringList route = service.requestsRoute() << request.id << u"reviewers"_s;
        QCoro::Task<Json> reading = service._json(std::move(route));
        const Json reviewers = co_await std::move(reading);
        bool confirmed = false;
        if (reviewers.is_array()) {
            for (const Json &entry : reviewers) {
                if (!entry.is_object())
                    continue;
                const Json *user = jsonMember(entry, "user");
                if (user && user->is_object() && valueText(jsonMember(*user, "id")) == _identity.userId
                    && jsonString(entry, "state") == u"requested_changes"_s) {
                    confirmed = true;
                    break;
                }
            }
        }
        // The note is out but the decision is not confirmed. outcomeUnknown stays false because
        // the list was read and gave a definite answer.
        if (!confirmed)
            throw CiFailure(notConfirmed, false, false, std::nullopt, 422);
    } else if (decision == ReviewDecision::approve) {
        // Time has passed since the first check, so the version is checked once more right before
        // approving. The sha in the body covers the gap that remains.
        QCoro::Task<> again = service.validate(request);
        co_await std::move(again);
        QStringList route = requestsRoute() << request.id << u"approve"_s;
        Json body = Json::object();
        appendJsonMember(body, "sha", jsonText(request.headSha));
        QCoro::Task<std::optional<Json>> writing = _write(std::move(route), u"POST"_s, std::move(body));
        co_await std::move(writing);
    }
}

}  // namespace quorl
