#pragma once

// What the user reviewed before a checkout-changing action, and the unfinished Git operations.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorl {

// A frozen view of what a review showed: the worktree, its state fingerprint and the commit each
// named reference resolved to, in the order they were named. Held in memory only.
struct WorkflowPlan {
    QString path;
    QString fingerprint;
    QList<QPair<QString, QString>> commits;  // reference -> full commit id

    // The commit a named reference resolved to at review; none when it was not named.
    std::optional<QString> commitOf(const QString &reference) const
    {
        for (const auto &[name, commit] : commits)
            if (name == reference)
                return commit;
        return std::nullopt;
    }

    bool operator==(const WorkflowPlan &) const = default;
};

// An operation Git leaves unfinished when it stops, in this order.
enum class GitOperation { merge, rebase, cherryPick, revert };

// The member name ("merge", "rebase", "cherryPick", "revert").
QString toName(GitOperation operation);
std::optional<GitOperation> gitOperationFromName(QStringView name);
// The Git subcommand ("merge", "rebase", "cherry-pick", "revert").
QString subcommandOf(GitOperation operation);

}  // namespace quorl
