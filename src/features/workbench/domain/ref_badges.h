#pragma once

// Where a commit stands: the labels of its references (HEAD, branches, remote-tracking branches,
// tags, detached worktrees) with the offer each carries, and the commit's date as Git wrote it.

#include "core/git/git_model.h"
#include "core/platform/time.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quorl {

enum class RefBadgeKind { head, branch, worktree, remote, tag };
enum class RefOffer { none, switchBranch, openWorktree, track };

QString toName(RefBadgeKind kind);
QString toName(RefOffer offer);

struct RefBadge {
    RefBadgeKind kind = RefBadgeKind::branch;
    QString label;
    QString tooltip;  // lines joined by "\n"
    std::optional<QString> worktreePath;
    std::optional<QString> fullRef;
    RefOffer offer = RefOffer::none;
    std::optional<QString> localBranch;  // set only with switchBranch
    std::optional<QString> note;         // ahead and behind of the branch tracking a remote one

    bool operator==(const RefBadge &) const = default;
    // The kind's name, ":" and the label.
    QString toString() const;
};

size_t qHash(const RefBadge &badge, size_t seed = 0) noexcept;

// A reference's name without "refs/heads/", "refs/remotes/" or "refs/tags/".
QString shortRefName(const QString &name);
// The last non-empty segment of a folder split at "/" or "\".
QString folderNameOf(const QString &path);

// The badges of each commit of the snapshot, for the window showing the worktree at folder.
QHash<QString, QList<RefBadge>> refBadges(const GitSnapshot &snapshot, const QString &folder);

// A commit's strict ISO date, kept in the commit's own offset.
struct CommitDate {
    Micros instant;
    int year = 0;
    int month = 0;
    int day = 0;
    QString time;  // "14:07" as written

    static std::optional<CommitDate> tryParse(const QString &text);
    // "2026-12-15 14:07"
    QString label() const;
    // "now", "5m", "3h", "6d", else "Dec 15" (with ", 2025" outside currentYear).
    QString age(Micros now, int currentYear) const;
    // age with the local year of now.
    QString age(Micros now) const;
};

}  // namespace quorl
