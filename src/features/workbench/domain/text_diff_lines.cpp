/*
 * Turns unified diff text into rows with a kind and line numbers, in one pass from top to bottom.
 * A hunk header sets the next old and new line numbers and how many lines of each side are still
 * due; the rows after it use these counts up. The counts decide together with the first character
 * whether a row is content, so file headers between hunks come out as metadata. ParsedTextDiff::of
 * runs this parse and then measures the rows.
 */
#include "features/workbench/domain/text_diff_lines.h"

#include <algorithm>

namespace quorl {

namespace {

// Reads the decimal number at pos; none when no digit stands there.
std::optional<int> readDiffNumber(QStringView line, qsizetype &pos)
{
    // QChar::isDigit also accepts digits of other scripts, for which subtracting u'0' gives no
    // digit value, hence the ASCII limit. On success pos stands just behind the last digit.
    const qsizetype start = pos;
    qint64 value = 0;
    while (pos < line.size() && line[pos].isDigit() && line[pos].unicode() < 128) {
        // Capped at each digit, so a long run of digits overflows neither the qint64 nor the int
        // it is cast to.
        value = std::min<qint64>(value * 10 + (line[pos].unicode() - u'0'), 2'000'000'000);
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return int(value);
}

struct HunkHeader {
    int oldStart = 0;
    int oldCount = 1;
    int newStart = 0;
    int newCount = 1;
};

// "@@ -a[,b] +c[,d] @@" at the start of the line; anything may follow.
std::optional<HunkHeader> readHunkHeader(QStringView line)
{
    if (!line.startsWith(u"@@ -"))
        return std::nullopt;
    qsizetype pos = 4;
    // A count left out stays 1: "@@ -5 +7,2 @@" gives old 5 with 1 line and new 7 with 2. A comma
    // without a number rejects the header.
    HunkHeader header;
    const std::optional<int> oldStart = readDiffNumber(line, pos);
    if (!oldStart)
        return std::nullopt;
    header.oldStart = *oldStart;
    if (pos < line.size() && line[pos] == u',') {
        ++pos;
        const std::optional<int> count = readDiffNumber(line, pos);
        if (!count)
            return std::nullopt;
        header.oldCount = *count;
    }
    if (line.mid(pos, 2) != u" +")
        return std::nullopt;
    pos += 2;
    const std::optional<int> newStart = readDiffNumber(line, pos);
    if (!newStart)
        return std::nullopt;
    header.newStart = *newStart;
    if (pos < line.size() && line[pos] == u',') {
        ++pos;
        const std::optional<int> count = readDiffNumber(line, pos);
        if (!count)
            return std::nullopt;
        header.newCount = *count;
    }
    if (line.mid(pos, 3) != u" @@")
        return std::nullopt;
    return header;
}

}  // namespace

QList<DiffLine> parseTextDiff(const QString &text)
{
    QList<DiffLine> lines;
    lines.reserve(text.count(u'\n') + 1);
    int oldLine = 0;
    int newLine = 0;
    int oldLeft = 0;
    int newLeft = 0;
    qsizetype start = 0;
    while (true) {
        qsizetype end = text.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last)
            end = text.size();
        const QStringView line = QStringView(text).mid(start, end - start);
        DiffLine row;
        row.text = line.toString();
        if (const std::optional<HunkHeader> header = readHunkHeader(line)) {
            row.kind = DiffLineKind::hunk;
            // After "@@ -3,2 +3,3 @@" the rows " a", "-b", "+c", "+d" get old 3 and new 3, old 4,
            // new 4, new 5, and both counts end at 0.
            oldLine = header->oldStart;
            oldLeft = header->oldCount;
            newLine = header->newStart;
            newLeft = header->newCount;
        } else if (line.startsWith(u'-') && oldLeft > 0) {
            // While old lines are due, "--- x" is the removal of a line "-- x"; with the count at
            // 0 the same text is metadata.
            row.kind = DiffLineKind::removed;
            row.oldLine = oldLine++;
            --oldLeft;
        } else if (line.startsWith(u'+') && newLeft > 0) {
            row.kind = DiffLineKind::added;
            row.newLine = newLine++;
            --newLeft;
        } else if (line.startsWith(u' ') && oldLeft > 0 && newLeft > 0) {
            row.kind = DiffLineKind::context;
            row.oldLine = oldLine++;
            row.newLine = newLine++;
            --oldLeft;
            --newLeft;
        } else {
            row.kind = DiffLineKind::metadata;
            // The no-newline marker can stand between removed and added rows, so it leaves the
            // counts alone; other metadata ends the hunk.
            if (!line.startsWith(u"\\ No newline")) {
                oldLeft = 0;
                newLeft = 0;
            }
        }
        lines.push_back(std::move(row));
        if (last)
            break;
        start = end + 1;
    }
    return lines;
}

int diffColumnCount(QStringView line)
{
    int columns = 0;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = line[i].unicode();
        if (unit == u'\t') {
            // A flat four, not the way to the next tab stop: a tab, "a" and one CJK character make
            // 4 + 1 + 2 = 7.
            columns += 4;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(line[i + 1].unicode())) {
            columns += 2;  // every code point beyond the basic plane is above 255
            ++i;
        } else {
            columns += unit > 255 ? 2 : 1;
        }
    }
    return columns;
}

ParsedTextDiff ParsedTextDiff::of(const QString &text)
{
    ParsedTextDiff parsed;
    parsed.lines = parseTextDiff(text);
    for (const DiffLine &line : std::as_const(parsed.lines)) {
        parsed.widestColumns = std::max(parsed.widestColumns, diffColumnCount(line.text));
        parsed.largestNumber = std::max({parsed.largestNumber, line.oldLine.value_or(0), line.newLine.value_or(0)});
    }
    return parsed;
}

QString emptyTextDiffMessage()
{
    return QStringLiteral("No textual changes. This may be a binary, mode-only, or submodule change.");
}

}  // namespace quorl
