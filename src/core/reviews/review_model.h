#pragma once

// The review side's values: a pull request (GitHub) or merge request (GitLab), one changed file of
// it, one comment of its discussions, an inline comment being prepared, the review's decision, and
// the draft record that keeps a request's unpublished review with the window. Values only; which
// provider a value came from follows from the identity of the service that read it.

#include "core/ci/ci_model.h"
#include "core/storage/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quorl {

struct ReviewRequest {
    QString id;  // decimal, no leading zero: the "#" number or the "!" number (iid)
    QString title;
    QString author;
    QString state;  // as the provider sends it: "open", "opened", "closed", "merged", ...
    QString sourceBranch;
    QString targetBranch;
    QString headSha;
    QString baseSha;   // empty in GitLab list results
    QString startSha;  // empty in GitLab list results
    QString body;
    QString webUrl;
    QString sourceRepository;  // GitHub "owner/repo" of the head (a fork's), GitLab the source project id
    QString targetRepository;  // the verified project
    bool draft = false;
    bool mergeable = false;
    std::optional<qint64> changedFiles;

    bool open() const { return state == u"open" || state == u"opened"; }
    // id:base:start:head, the one diff of the request that drafts and writes are tied to.
    QString version() const;

    bool operator==(const ReviewRequest &) const = default;
};

struct ReviewFile {
    QString path;
    QString oldPath;  // equal to path when the file kept its name
    QString patch;    // the hunks as the provider sends them
    bool added = false;
    bool removed = false;
    bool collapsed = false;  // no usable patch: shown from its two versions, takes no inline comment

    // A .png, .jpg, .jpeg, .webp or .svg name (any case), by path or else by old path.
    bool image() const;

    bool operator==(const ReviewFile &) const = default;
};

struct ReviewNote {
    QString threadId;  // GitLab discussion id; GitHub the first comment of a line thread; else empty
    QString author;
    QString body;
    QString path;
    std::optional<qint64> line;
    bool resolved = false;    // GitLab only
    bool resolvable = false;  // GitLab only

    bool operator==(const ReviewNote &) const = default;
};

// An inline comment on one changed line. Field equality does not make two drafts the same draft:
// the panel tells drafts apart by their place in its list.
struct InlineReviewDraft {
    QString path;
    QString oldPath;
    QString body;  // as typed
    QString side;  // "LEFT" (old side, a removed line) or "RIGHT"
    qint64 line = 0;
    std::optional<qint64> beforeLine;
    std::optional<qint64> afterLine;
    std::optional<QString> sentId;  // the provider's id once published

    // Keys "path", "oldPath", "body", "line", "side", "beforeLine", "afterLine", "sentId".
    Json toJson() const;
    // Types only are checked; a member of another type throws FormatError.
    static InlineReviewDraft fromJson(const Json &object);

    bool operator==(const InlineReviewDraft &) const = default;
};

// Whether the draft names an added (RIGHT) or removed (LEFT) line of the patch, walking its hunks
// with an old and a new line counter. strictLines (GitLab) also asks the draft's before and after
// numbers to name that line alone.
bool draftOnChangedLine(QStringView patch, const InlineReviewDraft &draft, bool strictLines);

enum class ReviewDecision { comment, approve, requestChanges };

QString toName(ReviewDecision decision);
std::optional<ReviewDecision> reviewDecisionFromName(QStringView name);

// A request's unpublished review, saved with the page under its draft key.
struct ReviewDraftRecord {
    QString summary;
    QList<InlineReviewDraft> comments;
    ReviewDecision decision = ReviewDecision::comment;
    bool pending = false;      // a provider write started and its result is not confirmed
    bool summarySent = false;  // the GitLab summary note of the submission under way is published

    // Something worth offering again: text, comments or a write to confirm.
    bool holdsWork() const;

    Json toJson() const;
    // Missing or null members read as their defaults; a record or comment that is not an object, or
    // a decision that names none, throws FormatError.
    static ReviewDraftRecord fromJson(const Json &value);

    bool operator==(const ReviewDraftRecord &) const = default;
};

// The identity's key, "|", and the request's version.
QString reviewDraftKey(const CiIdentity &identity, const ReviewRequest &request);

// The saved drafts of a page are one JSON object from draft keys to records. These work on it.
namespace review_drafts {

// The record saved under the request's current key; an empty one when there is none.
ReviewDraftRecord recordFor(const Json &drafts, const CiIdentity &identity, const ReviewRequest &request);
// Replaces (or adds) the record of the request's current version; other records stay.
void store(Json &drafts, const CiIdentity &identity, const ReviewRequest &request, const ReviewDraftRecord &record);
// Keys of records of the same account, project and request made on another version (before a push
// or a change of target) that still hold work, in the saved order: what the panel offers to take
// over. A record that cannot be read is left out.
QStringList olderVersions(const Json &drafts, const CiIdentity &identity, const ReviewRequest &request);
// Removes the records of this account and project whose request is one of the given ones and is no
// longer open; returns how many went.
qsizetype pruneClosed(Json &drafts, const CiIdentity &identity, const QList<ReviewRequest> &requests);

}  // namespace review_drafts

}  // namespace quorl
