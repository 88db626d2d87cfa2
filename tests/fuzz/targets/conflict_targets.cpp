// The conflict-block scanner of the in-app conflict resolver, with block replacement and
// line-ending keeping.

#include "targets/fuzz_targets.h"

#include "core/workflows/conflict_blocks.h"

#include <QRegularExpression>
#include <QString>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

// The scanner written with the four marker patterns and text accumulators, line by line.
QList<ConflictBlock> referenceBlocks(const QString &text)
{
    // A marker is exactly seven characters at the start of a line, then a space or the line's end:
    // "<<<<<<< HEAD" opens a block, eight "<" do not. The split marker takes no label, so "=======
    // x" is ordinary content.
    static const QRegularExpression open(u"\\A<{7}(?: |\\r?\\z)"_s);
    static const QRegularExpression base(u"\\A\\|{7}(?: |\\r?\\z)"_s);
    static const QRegularExpression split(u"\\A={7}\\r?\\z"_s);
    static const QRegularExpression close(u"\\A>{7}(?: |\\r?\\z)"_s);
    enum { outside, ours, inBase, theirs } state = outside;
    QList<ConflictBlock> blocks;
    ConflictBlock block;
    bool hasBase = false;
    QString baseText;
    qsizetype offset = 0;
    int number = 0;
    while (offset < text.size()) {
        const qsizetype feed = text.indexOf(u'\n', offset);
        const qsizetype next = feed < 0 ? text.size() : feed + 1;
        const QString line = text.mid(offset, next - offset);
        // Only the newline is cut off here, which is why the patterns allow a trailing carriage
        // return. The uncut line is what gets accumulated, so a block's text keeps its original
        // line endings.
        const QString bare = feed < 0 ? line : line.chopped(1);
        ++number;
        // Starts a block at the current line, dropping whatever an unfinished one had gathered.
        // Offset and number are captured by reference, so they are those of the opening marker,
        // with lines counted from 1.
        auto restart = [&] {
            block = ConflictBlock();
            block.startOffset = offset;
            block.lineNumber = number;
            hasBase = false;
            baseText.clear();
            state = ours;
        };
        if (state == outside) {
            if (open.match(bare).hasMatch())
                restart();
        } else if (state == ours) {
            if (base.match(bare).hasMatch()) {
                hasBase = true;
                state = inBase;
            } else if (split.match(bare).hasMatch()) {
                state = theirs;
            } else if (open.match(bare).hasMatch()) {
                restart();
            } else {
                block.ours += line;
            }
        } else if (state == inBase) {
            // Inside the base only the split marker is looked for; an opening marker here is base
            // text and does not restart the block.
            if (split.match(bare).hasMatch())
                state = theirs;
            else
                baseText += line;
        } else {
            if (close.match(bare).hasMatch()) {
                // The end lies past the closing line's newline, so replacing the block removes
                // that line whole.
                block.endOffset = next;
                if (hasBase)
                    block.base = baseText;
                blocks.append(block);
                state = outside;
            } else if (open.match(bare).hasMatch()) {
                restart();
            } else {
                block.theirs += line;
            }
        }
        offset = next;
    }
    // A block still open when the text ends was never appended, so its lines count as plain text.
    return blocks;
}

void checkText(const QString &text)
{
    const QList<ConflictBlock> blocks = conflictBlocks(text);
    QUORL_FUZZ_CHECK(blocks == referenceBlocks(text), quoted(text.toUtf8()));
    qsizetype previousEnd = 0;
    for (const ConflictBlock &block : blocks) {
        // Blocks come in text order without overlapping, though one may start right where the
        // previous one ended.
        QUORL_FUZZ_CHECK(block.startOffset >= previousEnd && block.startOffset < block.endOffset
                             && block.endOffset <= text.size(),
                         quoted(text.toUtf8()));
        previousEnd = block.endOffset;
        for (ConflictChoice choice :
             {ConflictChoice::ours, ConflictChoice::theirs, ConflictChoice::both, ConflictChoice::base}) {
            const QString resolved = resolveBlock(text, block, choice);
            const QString inserted = block.text(choice);
            QUORL_FUZZ_CHECK(resolved == text.left(block.startOffset) + inserted + text.mid(block.endOffset),
                             quoted(text.toUtf8()));
            // The block's offsets refer to the old text, but its start also holds in the resolved
            // one, since nothing before it changed. With a start of 10 and 5 inserted characters
            // the caret lands at 15.
            const qsizetype caret = caretAfterResolve(resolved, block, choice);
            QUORL_FUZZ_CHECK(caret == block.startOffset + inserted.size(), quoted(text.toUtf8()));
        }
    }
}

}  // namespace

void fuzzConflictBlocks(QByteArrayView input)
{
    // The text as the editor holds it, and as Latin-1 so that every byte is a character.
    const QString text = QString::fromUtf8(input);
    checkText(text);
    checkText(QString::fromLatin1(input));

    // Line endings: the first half is the result, the second the reference.
    const QString result = text.left(text.size() / 2);
    const QString reference = text.mid(text.size() / 2);
    const QString saved = keepLineEndings(result, reference);
    // The reference counts as CRLF only if it has a newline and each one follows a carriage
    // return. A mixed "a\r\nb\n" has one pair but two newlines, so the result must come back
    // unchanged.
    const bool crlf = reference.count(u"\r\n"_s) > 0 && reference.count(u"\r\n"_s) == reference.count(u'\n');
    if (!crlf) {
        QUORL_FUZZ_CHECK(saved == result, quoted(input));
    } else {
        QUORL_FUZZ_CHECK(saved.count(u'\n') == result.count(u'\n') && saved.count(u"\r\n"_s) == saved.count(u'\n'),
                         quoted(input));
        QUORL_FUZZ_CHECK(keepLineEndings(saved, reference) == saved, quoted(input));
        // Folding CRLF on both sides shows that nothing but line endings changed: "a\nb\r\n" saved
        // as "a\r\nb\r\n" folds to "a\nb\n" either way.
        QString bare = result;
        bare.replace(u"\r\n"_s, u"\n"_s);
        QString savedBare = saved;
        savedBare.replace(u"\r\n"_s, u"\n"_s);
        QUORL_FUZZ_CHECK(bare == savedBare, quoted(input));
    }
}

}  // namespace quorl::fuzz
