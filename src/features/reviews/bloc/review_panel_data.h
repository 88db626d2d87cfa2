#pragma once

// The data record of the "Pull / merge requests" panel, the rows of a request file's patch, and
// the small wordings the panel's screens share.

#include "core/reviews/review_model.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

// ReviewPanelData: what the panel shows; the service and the three texts live in its bloc.
struct ReviewPanelData {
    QString account;
    QString filter = QStringLiteral("open");
    QString method = QStringLiteral("merge");
    bool busy = false;
    bool prompting = false;
    bool unknown = false;  // a provider write's outcome is not known; saved as "pending"
    bool summarySent = false;
    std::optional<QString> issue;
    QList<ReviewRequest> requests;
    QList<ReviewFile> files;
    QList<ReviewNote> notes;
    QList<InlineReviewDraft> drafts;
    std::optional<qint64> nextRequests;
    std::optional<qint64> nextFiles;
    std::optional<ReviewRequest> selected;
    std::optional<ReviewFile> file;
    ReviewDecision decision = ReviewDecision::comment;
    qint64 revision = 0;
    bool connected = false;  // the bloc holds a verified service

    bool operator==(const ReviewPanelData &) const = default;
};

// One row of a patch: the text with its leading mark, and its old and new line numbers.
struct ReviewLine {
    QString text;
    std::optional<qint64> oldLine;
    std::optional<qint64> newLine;

    bool changed() const { return text.startsWith(u'+') || text.startsWith(u'-'); }
    // Takes an inline comment: a changed line inside a hunk.
    bool commentable() const { return changed() && (oldLine || newLine); }

    bool operator==(const ReviewLine &) const = default;
};

// The patch split at line feeds, numbered by its hunk headers; lines inside a hunk with an unknown
// first character are left out.
QList<ReviewLine> reviewLines(QStringView patch);

// The position in files of the image file step (+1 or -1) away from current among the image
// files, wrapping around; none with fewer than two image files.
std::optional<qsizetype> steppedImage(const QList<ReviewFile> &files, const std::optional<ReviewFile> &current,
                                      int step);

// "Merge", "Squash" or "Rebase".
QString mergeMethodLabel(const QString &method);
// "Comment", "Approve" or "Request changes".
QString reviewDecisionLabel(ReviewDecision decision);

// The list row texts of a request and of a draft, and the header of a discussion card.
QString reviewRequestTitle(const ReviewRequest &request);
QString reviewRequestSubtitle(const ReviewRequest &request);
QString reviewDraftTitle(const InlineReviewDraft &draft);
QString reviewNoteHeader(const ReviewNote &note);
// "State: open · Ready · Mergeable".
QString reviewStateLine(const ReviewRequest &request);

}  // namespace quorl
