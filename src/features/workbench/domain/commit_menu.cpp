/*
 * Assembles the menu of one commit from fixed entries and the offers of its ref badges.
 * commitMenuItems adds groups in a set order, drops repeated offers and hands each remaining badge
 * to commitOfferItem, which picks the label. Fixed actions that do not apply stay in the menu
 * disabled, whereas a badge without an offer adds no entry.
 */
#include "features/workbench/domain/commit_menu.h"

#include "core/state/errors.h"

#include <QSet>

namespace quorl {

// The whole badge travels in the choice, so whoever handles it knows which ref the offer is about.
// Callers must filter out RefOffer::none first, as commitMenuItems does, because that case throws.
AppMenuItem<CommitChoice> commitOfferItem(const RefBadge &badge)
{
    AppMenuItem<CommitChoice> item;
    item.value = CommitChoice{CommitAction::offer, badge};
    switch (badge.offer) {
    case RefOffer::switchBranch:
        item.label = QStringLiteral("Switch to ") + badge.localBranch.value_or(badge.label) + QStringLiteral("…");
        item.detail = badge.note.value_or(QString());
        break;
    case RefOffer::openWorktree:
        item.label = QStringLiteral("Open worktree ") + folderNameOf(badge.worktreePath.value_or(QString()));
        break;
    case RefOffer::track:
        item.label = QStringLiteral("Create tracking branch from ") + badge.label + QStringLiteral("…");
        break;
    case RefOffer::none:
        throw StateError(QStringLiteral("No offer for ") + badge.label);
    }
    item.key = QStringLiteral("commit-offer:") + badge.toString();
    return item;
}

std::vector<AppMenuEntry<CommitChoice>> commitMenuItems(const GitCommit &commit, const QList<RefBadge> &badges,
                                                        const std::optional<QString> &head,
                                                        const std::optional<QString> &selected)
{
    auto item = [](CommitAction action, QString label, bool enabled = true) {
        AppMenuItem<CommitChoice> entry;
        entry.value = CommitChoice{action, std::nullopt};
        entry.label = std::move(label);
        entry.enabled = enabled;
        return AppMenuEntry<CommitChoice>(std::move(entry));
    };
    // Without a known head this is false, so comparing with HEAD and cherry-picking stay enabled.
    const bool isHead = head && *head == commit.oid;
    const bool merge = isMergeCommit(commit);
    std::vector<AppMenuEntry<CommitChoice>> entries;
    entries.push_back(item(CommitAction::inspect, QStringLiteral("Inspect commit")));
    entries.push_back(item(CommitAction::copyHash, QStringLiteral("Copy commit hash")));
    entries.push_back(item(CommitAction::copySubject, QStringLiteral("Copy commit subject")));
    entries.push_back(AppMenuDivider{});
    QSet<QString> offered;
    bool detachedHere = false;
    for (const RefBadge &badge : badges) {
        // A head badge without a full ref marks a HEAD already detached at this commit, which
        // disables the switch entry below. This is tested before badges without an offer are
        // skipped, so such a badge still counts.
        if (badge.kind == RefBadgeKind::head && !badge.fullRef)
            detachedHere = true;
        if (badge.offer == RefOffer::none)
            continue;
        // Two badges that lead to the same place should give one entry. The target is the local
        // branch, else the worktree path, else the full ref: two switch offers for local branch
        // "main" share a key and the first badge wins, while a different kind of offer for "main"
        // has its own key and stays.
        const QString target = badge.localBranch ? *badge.localBranch
                               : badge.worktreePath ? *badge.worktreePath
                                                    : badge.fullRef.value_or(QString());
        const QString key = toName(badge.offer) + u':' + target;
        if (offered.contains(key))
            continue;
        offered.insert(key);
        entries.push_back(commitOfferItem(badge));
    }
    entries.push_back(item(CommitAction::switchCommit, QStringLiteral("Switch to this commit (detached HEAD)…"),
                           !detachedHere));
    entries.push_back(item(CommitAction::worktreeAt, QStringLiteral("New worktree at this commit…")));
    entries.push_back(AppMenuDivider{});
    entries.push_back(item(CommitAction::compareHead, QStringLiteral("Compare with HEAD"), !isHead));
    // Disabled when nothing is selected, and when the selected commit is this one.
    entries.push_back(item(CommitAction::compareSelected, QStringLiteral("Compare with selected commit"),
                           selected.has_value() && *selected != commit.oid));
    entries.push_back(AppMenuDivider{});
    entries.push_back(item(CommitAction::branch, QStringLiteral("Create branch here…")));
    // A commit with two or more parents gets both entries disabled, with the reason in the label.
    // Otherwise only cherry-pick depends on HEAD: the HEAD commit can be reverted but not picked
    // onto itself.
    if (merge) {
        entries.push_back(item(CommitAction::cherryPick, QStringLiteral("Cherry-pick (not for merges)"), false));
        entries.push_back(item(CommitAction::revert, QStringLiteral("Revert (not for merges)"), false));
    } else {
        entries.push_back(item(CommitAction::cherryPick, QStringLiteral("Cherry-pick…"), !isHead));
        entries.push_back(item(CommitAction::revert, QStringLiteral("Revert…")));
    }
    return entries;
}

}  // namespace quorl
