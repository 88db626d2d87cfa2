#pragma once

// The rows of a unified diff with their old and new line numbers: the one reading of Git's diff
// text that the diff view, the conflict view and the line picker of partial staging share.

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

enum class DiffLineKind { hunk, removed, added, context, metadata };

struct DiffLine {
    QString text;  // exactly as in the diff, its first character included
    DiffLineKind kind = DiffLineKind::metadata;
    std::optional<int> oldLine;  // removed and context rows
    std::optional<int> newLine;  // added and context rows

    bool operator==(const DiffLine &) const = default;
};

// One row per "\n"-separated line; a final "\n" gives a last, empty row.
QList<DiffLine> parseTextDiff(const QString &text);

// The columns a line takes in the grid: a tab is four blanks, a code point above 255 takes two.
int diffColumnCount(QStringView line);

// The parsed rows with what the view measures them by, worked out once per text.
struct ParsedTextDiff {
    QList<DiffLine> lines;
    int widestColumns = 0;  // the largest diffColumnCount of any row
    int largestNumber = 0;  // the largest old or new line number, 0 without any

    static ParsedTextDiff of(const QString &text);
};

// Shown for a diff without any text.
QString emptyTextDiffMessage();

}  // namespace quorl
