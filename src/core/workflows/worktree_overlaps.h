#pragma once

// Reasoning about many worktrees without running Git: which of them change the same files, and
// which worktree and common Git folder a folder belongs to.

#include "core/workflows/worktree_health.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

struct WorktreeOverlap {
    QString name;       // the other worktree's name
    QStringList paths;  // the paths both change, sorted; never empty

    // "Overlaps with <name>: a, b (+n)".
    QString describe() const;

    bool operator==(const WorktreeOverlap &) const = default;
};

// From a worktree's path to its overlaps, in the order the pairs are visited; a worktree without
// overlaps has no entry. Lock files never count.
QHash<QString, QList<WorktreeOverlap>> worktreeOverlaps(const QList<WorktreeHealth> &healths);

struct WorktreeLocation {
    QString worktree;   // the folder holding ".git", as reached from the given folder
    QString commonDir;  // the common Git folder, symbolic links resolved

    // Walks up from folder, reading the file system only; none outside a worktree, for a broken
    // ".git" file and on any file-system error.
    static QCoro::Task<std::optional<WorktreeLocation>> of(QString folder, int maxDepth = 32);
    // The same walk, done synchronously.
    static std::optional<WorktreeLocation> find(const QString &folder, int maxDepth = 32);

    bool operator==(const WorktreeLocation &) const = default;
};

}  // namespace quorl
