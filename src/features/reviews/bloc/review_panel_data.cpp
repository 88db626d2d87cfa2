/*
 * Turns a patch text and the review records into what the panel displays. The patch is walked
 * once, with two counters that start at a hunk header and carry old and new line numbers onto the
 * rows below it. The other functions keep no state: one finds the neighbouring image file by
 * position, the rest join record fields into labels.
 */
#include "features/reviews/bloc/review_panel_data.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorl {

QList<ReviewLine> reviewLines(QStringView patch)
{
    // Captures only the two start numbers; the lengths after the commas are optional, so "@@ -5
    // +7,2 @@" matches as well. Static, so the pattern is built once.
    static const QRegularExpression hunk(u"^@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"_s);
    QList<ReviewLine> rows;
    // Both stay empty until the first header, so file header lines above it get rows without
    // numbers and cannot take comments.
    std::optional<qint64> oldCounter;
    std::optional<qint64> newCounter;
    for (QStringView piece : patch.split(u'\n')) {
        const QRegularExpressionMatch header = hunk.match(piece);
        if (header.hasMatch()) {
            rows.append({piece.toString(), std::nullopt, std::nullopt});
            oldCounter = header.capturedView(1).toLongLong();
            newCounter = header.capturedView(2).toLongLong();
            continue;
        }
        // An empty piece or a line starting with a backslash, such as the "no newline at end of
        // file" marker, belongs to neither side. It falls through to the last append and leaves
        // the counters alone.
        if (oldCounter && newCounter && !piece.isEmpty() && !piece.startsWith(u'\\')) {
            const QChar mark = piece.front();
            if (mark == u'+') {
                // The row takes the number before the increment. After "@@ -10,2 +10,3 @@", a
                // context line is 10/10, a following "-" is old 11, and a "+" after that is new
                // 11.
                rows.append({piece.toString(), std::nullopt, (*newCounter)++});
            } else if (mark == u'-') {
                rows.append({piece.toString(), (*oldCounter)++, std::nullopt});
            } else if (mark == u' ') {
                rows.append({piece.toString(), (*oldCounter)++, (*newCounter)++});
            }
            continue;
        }
        rows.append({piece.toString(), std::nullopt, std::nullopt});
    }
    return rows;
}

std::optional<qsizetype> steppedImage(const QList<ReviewFile> &files, const std::optional<ReviewFile> &current,
                                      int step)
{
    QList<qsizetype> images;
    for (qsizetype i = 0; i < files.size(); ++i)
        if (files[i].image())
            images.append(i);
    if (images.size() < 2)
        return std::nullopt;
    // Stays -1 without a current file or when its path is not among the images; a step of +1 then
    // lands on the first image.
    qsizetype index = -1;
    for (qsizetype i = 0; current && i < images.size(); ++i) {
        if (files[images[i]].path == current->path) {
            index = i;
            break;
        }
    }
    const qsizetype count = images.size();
    // The remainder of a negative number is negative in C++, so count is added before the second
    // remainder. With three images, index 0 and step -1: -1 % 3 is -1, plus 3 is 2, the last
    // image.
    const qsizetype next = ((index + step) % count + count) % count;
    return images[next];
}

QString mergeMethodLabel(const QString &method)
{
    if (method == u"squash")
        return u"Squash"_s;
    if (method == u"rebase")
        return u"Rebase"_s;
    // Any unrecognised method reads as a merge.
    return u"Merge"_s;
}

QString reviewDecisionLabel(ReviewDecision decision)
{
    switch (decision) {
    case ReviewDecision::approve:
        return u"Approve"_s;
    case ReviewDecision::requestChanges:
        return u"Request changes"_s;
    case ReviewDecision::comment:
        break;
    }
    return u"Comment"_s;
}

QString reviewRequestTitle(const ReviewRequest &request) { return u"#"_s + request.id + u" · "_s + request.title; }

QString reviewRequestSubtitle(const ReviewRequest &request)
{
    QString text = request.author + u" · "_s;
    // Without a source branch the whole branch pair gives way to a fixed text, so no lone arrow
    // appears.
    text += request.sourceBranch.isEmpty() ? u"Pull request"_s : request.sourceBranch + u" → "_s + request.targetBranch;
    if (request.draft)
        text += u" · Draft"_s;
    return text;
}

QString reviewDraftTitle(const InlineReviewDraft &draft)
{
    return draft.path + u" · "_s + (draft.side == u"LEFT" ? u"Old line"_s : u"New line"_s) + u' '
           + QString::number(draft.line) + (draft.sentId ? u" · Published"_s : u" · Draft"_s);
}

QString reviewNoteHeader(const ReviewNote &note)
{
    QString text = note.author;
    if (!note.path.isEmpty())
        text += u" · "_s + note.path + u':' + (note.line ? QString::number(*note.line) : QString());
    if (note.resolved)
        text += u" · Resolved"_s;
    return text;
}

QString reviewStateLine(const ReviewRequest &request)
{
    return u"State: "_s + request.state + u" · "_s + (request.draft ? u"Draft"_s : u"Ready"_s) + u" · "_s
           + (request.mergeable ? u"Mergeable"_s : u"Merge requirements pending"_s);
}

}  // namespace quorl
