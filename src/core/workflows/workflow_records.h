#pragma once

// The values the stash and branch workflows hand back.

#include <QString>

#include <optional>

namespace quorl {

// One stash as the stash list shows it.
struct StashEntry {
    QString commit;    // the stash commit's full id
    QString selector;  // "stash@{n}" as Git printed it; shifts when the stack changes
    QString subject;   // the reflog subject shown to the user

    bool operator==(const StashEntry &) const = default;
};

// What deleting a local branch would lose.
struct BranchDeletionPreview {
    QString commit;                  // the branch's full commit id
    QString currentBranch;           // the branch HEAD is on, or "detached HEAD"
    std::optional<QString> upstream;  // the upstream's full reference
    bool mergedIntoHead = false;
    // Reachable from the upstream's commit; none without an upstream or when it no longer resolves.
    std::optional<bool> mergedIntoUpstream;

    // The upstream's answer when there is one, else HEAD's.
    bool merged() const { return mergedIntoUpstream.value_or(mergedIntoHead); }

    bool operator==(const BranchDeletionPreview &) const = default;
};

}  // namespace quorl
