#pragma once

// The one menu of a history row: inspect and copy the commit, take its badges' offers, switch to
// it or make a worktree there, compare it, branch from it, cherry-pick or revert it.

#include "features/workbench/domain/ref_badges.h"
#include "shared/kit/app_menu.h"

#include <optional>
#include <vector>

namespace quorl {

enum class CommitAction {
    inspect,
    copyHash,
    copySubject,
    offer,
    switchCommit,
    worktreeAt,
    compareHead,
    compareSelected,
    branch,
    cherryPick,
    revert
};

struct CommitChoice {
    CommitAction action = CommitAction::inspect;
    std::optional<RefBadge> badge;  // the badge whose offer the choice takes

    bool operator==(const CommitChoice &) const = default;
};

inline bool isMergeCommit(const GitCommit &commit) { return commit.parents.size() > 1; }

// The entry of one badge's offer; a badge without an offer fails with a StateError.
AppMenuItem<CommitChoice> commitOfferItem(const RefBadge &badge);

// The commit's menu, given its badges, the HEAD commit id and the selected commit id.
std::vector<AppMenuEntry<CommitChoice>> commitMenuItems(const GitCommit &commit, const QList<RefBadge> &badges,
                                                        const std::optional<QString> &head,
                                                        const std::optional<QString> &selected);

}  // namespace quorl
