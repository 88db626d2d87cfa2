/*
 * Turns the raw versions of a conflicted path into what a dialog can show and save.
 * strictConflictText decides what counts as text: conflictReference uses it to pick the editor's
 * starting text, and conflictAllText and conflictBinary use it to tell text from binary.
 * conflictSavedBytes goes the other way, from edited text to bytes. The with methods change a copy
 * and leave the original as it was.
 */
#include "features/git_workflow/bloc/conflict_dialog_data.h"

#include "core/workflows/conflict_blocks.h"

#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace quorl {

ConflictDialogData ConflictDialogData::withBusy(bool value) const
{
    ConflictDialogData copy = *this;
    copy.busy = value;
    return copy;
}

ConflictDialogData ConflictDialogData::withError(std::optional<QString> value) const
{
    ConflictDialogData copy = *this;
    copy.error = std::move(value);
    return copy;
}

ConflictDialogData ConflictDialogData::withToolRunning(bool value) const
{
    ConflictDialogData copy = *this;
    copy.toolRunning = value;
    return copy;
}

ConflictDialogData ConflictDialogData::withToolMessage(std::optional<QString> value) const
{
    ConflictDialogData copy = *this;
    copy.toolMessage = std::move(value);
    return copy;
}

ConflictDialogData ConflictDialogData::withToolResult(std::optional<QByteArray> value) const
{
    ConflictDialogData copy = *this;
    copy.toolResult = std::move(value);
    return copy;
}

ConflictSides conflictSides(std::optional<GitOperation> operation)
{
    if (!operation)
        return {u"Current branch"_s, u"Incoming"_s};
    switch (*operation) {
    // A rebase replays your commits on top of the new base, so Git's "ours" is that base and
    // "theirs" is your own commit, the reverse of how a merge reads.
    case GitOperation::rebase:
        return {u"Rebasing onto"_s, u"Your commit"_s};
    case GitOperation::cherryPick:
        return {u"Current branch"_s, u"Picked commit"_s};
    case GitOperation::revert:
        return {u"Current branch"_s, u"Reverted change"_s};
    case GitOperation::merge:
        break;
    }
    return {u"Current branch"_s, u"Incoming"_s};
}

QString conflictSummary(std::optional<GitOperation> operation)
{
    if (operation == GitOperation::rebase)
        return u"Rebase: ours is the branch you are rebasing onto; theirs is your commit being replayed."_s;
    QString label = u"Conflict"_s;
    if (operation == GitOperation::merge)
        label = u"Merge"_s;
    else if (operation == GitOperation::cherryPick)
        label = u"Cherry-pick"_s;
    else if (operation == GitOperation::revert)
        label = u"Revert"_s;
    // The side's name is lowercased to fit mid-sentence: a cherry-pick gives "Cherry-pick: ours is
    // the current branch; theirs is the picked commit."
    return label + u": ours is the current branch; theirs is the "_s + conflictSides(operation).theirs.toLower() + u'.';
}

std::optional<QString> strictConflictText(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    // The decoder drops a leading byte-order mark; the file keeps it.
    const bool mark = bytes->startsWith("\xEF\xBB\xBF");
    // Stateless makes a multi-byte character cut off at the end an error instead of input held
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(*bytes).sliced(mark ? 3 : 0));
    if (decoder.hasError())
        return std::nullopt;
    // With the mark put back, the bytes EF BB BF 61 become U+FEFF and "a", which toUtf8 turns into
    // the same four bytes.
    if (mark)
        text.prepend(QChar(0xFEFF));
    return text;
}

QString conflictReference(const ConflictVersions &versions)
{
    if (std::optional<QString> working = strictConflictText(versions.working))
        return *working;
    return strictConflictText(versions.ours).value_or(QString());
}

bool conflictAllText(const ConflictVersions &versions)
{
    for (const std::optional<QByteArray> *version : {&versions.base, &versions.ours, &versions.theirs})
        if (*version && !strictConflictText(*version))
            return false;
    return true;
}

bool conflictBinary(const ConflictVersions &versions)
{
    // Looked for first because a zero byte is valid UTF-8 and would pass the text check below.
    for (const std::optional<QByteArray> *version : {&versions.base, &versions.ours, &versions.theirs})
        if (*version && (*version)->contains('\0'))
            return true;
    if (!conflictAllText(versions))
        return true;
    // Reached only when every version present is text, so the name decides. svg is not listed: an
    // SVG that is text doesn't count as binary, though conflictPreviewable accepts it.
    static const QRegularExpression images(u"\\.(png|jpe?g|webp|gif|ico)\\z"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    return images.match(versions.path).hasMatch();
}

bool conflictPreviewable(const QString &path)
{
    static const QRegularExpression images(u"\\.(png|jpe?g|webp|svg)\\z"_s, QRegularExpression::CaseInsensitiveOption);
    return images.match(path).hasMatch();
}

QByteArray conflictSavedBytes(const QString &editorText, const QString &reference)
{
    return keepLineEndings(editorText, reference).toUtf8();
}

}  // namespace quorl
