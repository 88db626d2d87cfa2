/*
 * Finds the conflict blocks a merge leaves in a text and replaces one with a chosen side.
 * conflictBlocks walks the text once, line by line, as a state machine driven by markerOf, and
 * records offsets and sections for each complete block. resolveBlock cuts the text at those
 * offsets and caretAfterResolve computes the caret from them, so a block fits only the text it was
 * parsed from; after a resolution that changes the length, later blocks need a new parse.
 * keepLineEndings works apart from the blocks and gives a result the CRLF endings of a reference
 * text.
 */
#include "core/workflows/conflict_blocks.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

enum class Marker { none, open, base, split, close };

// Seven of c, then a blank (and anything), the line's end, or one carriage return and the end.
bool labelledMarker(QStringView line, QChar c)
{
    if (line.size() < 7)
        return false;
    for (qsizetype i = 0; i < 7; ++i)
        if (line[i] != c)
            return false;
    // "<<<<<<< HEAD" passes, while a run of eight "<" fails because its eighth character is no
    // blank.
    const QStringView rest = line.mid(7);
    return rest.isEmpty() || rest[0] == u' ' || rest == u"\r";
}

// The line without its line feed.
Marker markerOf(QStringView line)
{
    if (line.isEmpty())
        return Marker::none;
    switch (line[0].unicode()) {
    case u'<':
        return labelledMarker(line, u'<') ? Marker::open : Marker::none;
    case u'|':
        return labelledMarker(line, u'|') ? Marker::base : Marker::none;
    case u'>':
        return labelledMarker(line, u'>') ? Marker::close : Marker::none;
    case u'=':
        // The split carries no label, so a longer row of "=", such as a heading's underline, stays
        // content.
        if ((line.size() == 7 || (line.size() == 8 && line[7] == u'\r')) && line.left(7) == u"=======")
            return Marker::split;
        return Marker::none;
    default:
        return Marker::none;
    }
}

}  // namespace

QString toName(ConflictChoice choice)
{
    switch (choice) {
    case ConflictChoice::ours:
        return u"ours"_s;
    case ConflictChoice::theirs:
        return u"theirs"_s;
    case ConflictChoice::both:
        return u"both"_s;
    case ConflictChoice::base:
        return u"base"_s;
    }
    return {};
}

QString printed(ConflictChoice choice) { return u"ConflictChoice."_s + toName(choice); }

QString ConflictBlock::text(ConflictChoice choice) const
{
    switch (choice) {
    case ConflictChoice::ours:
        return ours;
    case ConflictChoice::theirs:
        return theirs;
    case ConflictChoice::both:
        // Each section ends with its own line feed or is empty, since a marker line follows it, so
        // the two join without a separator.
        return ours + theirs;
    case ConflictChoice::base:
        // A block without a base section yields empty text, and resolving to it deletes the block.
        return base.value_or(QString());
    }
    return {};
}

QList<ConflictBlock> conflictBlocks(const QString &text)
{
    enum class State { outside, ours, base, theirs };
    QList<ConflictBlock> blocks;
    State state = State::outside;
    ConflictBlock current;
    // The sections are gathered as ranges of whole lines: a section is one run of lines.
    qsizetype sectionStart = 0;
    bool hasBase = false;
    qsizetype oursStart = 0, oursEnd = 0, baseStart = 0, baseEnd = 0;

    // Begins a block at an open marker. Called again inside an unfinished block, it drops what was
    // gathered and starts over at the new marker.
    auto start = [&](qsizetype offset, int number, qsizetype next) {
        current = ConflictBlock();
        current.startOffset = offset;
        current.lineNumber = number;
        hasBase = false;
        sectionStart = next;
        state = State::ours;
    };

    const qsizetype length = text.size();
    qsizetype offset = 0;
    int number = 0;
    while (offset < length) {
        const qsizetype feed = text.indexOf(u'\n', offset);
        // The last line may lack a line feed; next then equals length and ends the loop.
        const qsizetype lineEnd = feed < 0 ? length : feed;
        const qsizetype next = feed < 0 ? length : feed + 1;
        ++number;
        const Marker marker = markerOf(QStringView(text).mid(offset, lineEnd - offset));
        switch (state) {
        case State::outside:
            if (marker == Marker::open)
                start(offset, number, next);
            break;
        case State::ours:
            if (marker == Marker::base) {
                oursStart = sectionStart;
                oursEnd = offset;
                hasBase = true;
                sectionStart = next;
                state = State::base;
            } else if (marker == Marker::split) {
                oursStart = sectionStart;
                oursEnd = offset;
                sectionStart = next;
                state = State::theirs;
            } else if (marker == Marker::open) {
                start(offset, number, next);
            }
            break;
        case State::base:
            // Only a split ends this section; an open marker here is base text and does not
            // restart the block.
            if (marker == Marker::split) {
                baseStart = sectionStart;
                baseEnd = offset;
                sectionStart = next;
                state = State::theirs;
            }
            break;
        case State::theirs:
            if (marker == Marker::close) {
                // For "<<<<<<< a", "x", "=======", "y", ">>>>>>> b", each with a line feed, ours
                // is 2 characters from 10, theirs 2 from 20, and endOffset is 32, past the closing
                // line's feed.
                current.endOffset = next;
                current.ours = text.mid(oursStart, oursEnd - oursStart);
                current.theirs = text.mid(sectionStart, offset - sectionStart);
                // Left unset without a base marker, which differs from a base section that is
                // present but empty.
                if (hasBase)
                    current.base = text.mid(baseStart, baseEnd - baseStart);
                blocks.append(std::move(current));
                current = ConflictBlock();
                state = State::outside;
            } else if (marker == Marker::open) {
                start(offset, number, next);
            }
            break;
        }
        offset = next;
    }
    // A block still open at the end of the text is left out.
    return blocks;
}

QString resolveBlock(const QString &text, const ConflictBlock &block, ConflictChoice choice)
{
    const qsizetype start = std::clamp<qsizetype>(block.startOffset, 0, text.size());
    // The lower bound is start, so the length removed is never negative even if the offsets do not
    // fit the text.
    const qsizetype end = std::clamp<qsizetype>(block.endOffset, start, text.size());
    QString out;
    const QString replacement = block.text(choice);
    out.reserve(text.size() - (end - start) + replacement.size());
    out.append(QStringView(text).left(start));
    out.append(replacement);
    out.append(QStringView(text).mid(end));
    return out;
}

qsizetype caretAfterResolve(const QString &resolved, const ConflictBlock &block, ConflictChoice choice)
{
    // Lands just after the inserted text: a block at 0 resolved to "x" and a line feed gives 2.
    return std::clamp<qsizetype>(block.startOffset + block.text(choice).size(), 0, resolved.size());
}

QString keepLineEndings(const QString &result, const QString &reference)
{
    const qsizetype feeds = reference.count(u'\n');
    const qsizetype pairs = reference.count(u"\r\n"_s);
    // Converts only if every line feed in the reference belongs to a pair. Mixed, LF-only or
    // single-line references leave the result as it is.
    if (pairs == 0 || pairs != feeds)
        return result;
    QString out;
    out.reserve(result.size() + result.count(u'\n'));
    const qsizetype length = result.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = result[i];
        // Skipping this carriage return keeps an existing pair from gaining a second one; a lone
        // carriage return is copied unchanged.
        if (c == u'\r' && i + 1 < length && result[i + 1] == u'\n')
            continue;  // the pair's line feed writes it again
        if (c == u'\n')
            out.append(u'\r');
        out.append(c);
    }
    return out;
}

}  // namespace quorl
