#pragma once

// A detached HEAD that only a missing worktree still reaches, and the texts that name it.

#include <QList>
#include <QString>

namespace quorl {

// One prunable worktree whose detached HEAD holds commits that no branch, tag or remote-tracking
// branch contains.
struct StrandedHead {
    QString path;   // the worktree folder as Git lists it
    QString head;   // the full commit id of its HEAD
    int count = 0;  // at least 1

    // The last non-empty segment of the path ("/" or a backslash between them), else the short
    // head.
    QString folder() const;
    // The first 7 characters of the head.
    QString shortHead() const;
    // "<path>: detached HEAD <short head> has <count> commit(s) that no branch, tag or remote
    // contains".
    QString describe() const;
    // The sentence that refuses a prune, one "• " line per head.
    static QString refusal(const QList<StrandedHead> &heads);

    bool operator==(const StrandedHead &) const = default;
};

}  // namespace quorl
