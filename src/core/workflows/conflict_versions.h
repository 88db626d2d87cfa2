#pragma once

// The versions of one conflicted path (its index stages, their modes and ids, the working file)
// read with a fresh plan, and the checks its resolution shares with the merge tools.

#include "core/git/git_model.h"
#include "core/workflows/workflow_plan.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace quorl {

// The largest stage or working file that is read: 32 MiB.
inline constexpr qint64 conflictContentLimit = 33'554'432;

// One conflicted path as it was read. A stage's content is none when the stage is absent or is a
// submodule (mode "160000").
struct ConflictVersions {
    QString path;            // repository-relative
    QString indexEntries;    // "ls-files --stage" of the path, trailing white space removed
    std::optional<QByteArray> base;
    std::optional<QByteArray> ours;
    std::optional<QByteArray> theirs;
    WorkflowPlan plan;       // taken while reading, no references
    QMap<int, QString> modes;      // stage (1, 2, 3) -> "100644", "100755", "120000", "160000"
    QMap<int, QString> objectIds;  // stage -> object id
    std::optional<QByteArray> working;  // the working file when a regular file of at most 32 MiB
    std::optional<GitOperation> operation;

    bool submodule() const { return modes.values().contains(QStringLiteral("160000")); }

    bool operator==(const ConflictVersions &) const = default;
};

// Whether a line begins with seven "<", "|" or ">" followed by a space or the line's end. A line
// of seven "=" alone does not count.
bool hasConflictMarkers(const QString &text);

// The file at the relative path below folder (a worktree, or a merge tool's private folder) when
// it is a regular file of at most 32 MiB; none for anything else, also when a folder on the way is
// a link or missing. Links are never followed.
std::optional<QByteArray> readConflictFile(const QString &folder, const QString &path);

}  // namespace quorl
