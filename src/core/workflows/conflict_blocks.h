#pragma once

// The conflict blocks Git writes into a conflicted text file: finding them, replacing one by the
// side the user chose, and giving a saved result the line endings of the file it replaces. Pure
// text functions; offsets and lengths are UTF-16 code units, as a text editor counts its caret.

#include <QList>
#include <QString>

#include <optional>

namespace quorl {

enum class ConflictChoice { ours, theirs, both, base };

// "ours", "theirs", "both", "base".
QString toName(ConflictChoice choice);
// "ConflictChoice." followed by the name.
QString printed(ConflictChoice choice);

struct ConflictBlock {
    qsizetype startOffset = 0;  // the first character of the open-marker line
    qsizetype endOffset = 0;    // just past the close-marker line and its line feed
    int lineNumber = 0;         // 1-based, of the open-marker line
    QString ours;
    QString theirs;
    std::optional<QString> base;  // none without a base section; present and empty when it is empty

    // ours, theirs, ours then theirs, or base (empty without a base section).
    QString text(ConflictChoice choice) const;

    bool operator==(const ConflictBlock &) const = default;
};

// The complete blocks of the text, in order. A block whose close marker never comes is dropped;
// an open marker inside ours or theirs starts the block again there. Never fails.
QList<ConflictBlock> conflictBlocks(const QString &text);

// The text with the block's range replaced by block.text(choice); block must come from this text.
QString resolveBlock(const QString &text, const ConflictBlock &block, ConflictChoice choice);

// Where the caret goes after resolveBlock: just after the inserted text, within the new text.
qsizetype caretAfterResolve(const QString &resolved, const ConflictBlock &block, ConflictChoice choice);

// The result to save over a file whose text is reference: when every line feed of reference follows
// a carriage return (and there is at least one), every line of result ends in a carriage return
// and line feed (none doubled); otherwise result unchanged. Lone carriage returns stay.
QString keepLineEndings(const QString &result, const QString &reference);

}  // namespace quorl
