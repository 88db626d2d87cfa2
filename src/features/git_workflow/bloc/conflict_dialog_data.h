#pragma once

// What the conflict dialog shows of one conflicted path, derived from its versions: the names of
// the two sides, the summary, the text the result editor starts with, and whether the path is a
// binary file or a submodule; with the dialog's own immutable data.

#include "core/git/git_model.h"
#include "core/workflows/conflict_versions.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorl {

struct ConflictDialogData {
    bool busy = false;                     // a resolution is being written
    std::optional<QString> error;          // the last failed resolution or tool start
    bool toolRunning = false;              // the external merge tool is open
    std::optional<QString> toolMessage;    // the outcome of the last tool run
    std::optional<QByteArray> toolResult;  // the merged bytes of the last run, when offered as bytes

    bool operator==(const ConflictDialogData &) const = default;

    // Copies with one field set; the optional ones can be set back to none.
    ConflictDialogData withBusy(bool value) const;
    ConflictDialogData withError(std::optional<QString> value) const;
    ConflictDialogData withToolRunning(bool value) const;
    ConflictDialogData withToolMessage(std::optional<QString> value) const;
    ConflictDialogData withToolResult(std::optional<QByteArray> value) const;
};

struct ConflictSides {
    QString ours;
    QString theirs;
};

// "Rebasing onto" / "Your commit" for a rebase, "Current branch" and "Picked commit" or "Reverted
// change" for a cherry-pick or revert, else "Current branch" / "Incoming".
ConflictSides conflictSides(std::optional<GitOperation> operation);
QString conflictSummary(std::optional<GitOperation> operation);

// The UTF-8 text of bytes, none when absent or not valid UTF-8 (a byte-order mark is kept).
std::optional<QString> strictConflictText(const std::optional<QByteArray> &bytes);

// The text the editor starts with and the reference for line endings: the working file when it is
// UTF-8 text, else ours when it is, else empty.
QString conflictReference(const ConflictVersions &versions);

// Base, ours and theirs are each absent or valid UTF-8. The working file is left out: one that is
// missing or not text only makes the editor start from ours.
bool conflictAllText(const ConflictVersions &versions);

// A zero byte in base, ours or theirs; else, with all text, an image name (png, jpg, jpeg, webp,
// gif, ico); else (some version is not UTF-8) true.
bool conflictBinary(const ConflictVersions &versions);

// Images the binary view previews side by side: png, jpg, jpeg, webp, svg.
bool conflictPreviewable(const QString &path);

// The UTF-8 bytes of the editor's result as they are saved over the file.
QByteArray conflictSavedBytes(const QString &editorText, const QString &reference);

}  // namespace quorl
