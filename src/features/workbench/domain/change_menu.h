#pragma once

// What a change list action applies to (a file, a folder or a whole scope) and the entries of its
// context menu: review, stage, unstage, discard, open, reveal, expand or collapse, copy paths.

#include "features/workbench/domain/change_rows.h"
#include "shared/kit/app_menu.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace quorl {

struct ChangeMenuTarget {
    std::optional<GitChange> change;  // a file target only
    bool folder = false;
    QList<GitChange> changes;
    std::optional<QString> path;  // relative to the worktree; none for a scope

    static ChangeMenuTarget file(const GitChange &change);
    static ChangeMenuTarget ofFolder(const ChangeFolderRow &row, const QList<GitChange> &shown);
    static ChangeMenuTarget ofScope(ChangeScope scope, const QList<GitChange> &shown);

    QList<GitChange> discardable() const;  // unstaged and untracked
    QList<GitChange> stageable() const;    // neither staged nor of a commit
    QList<GitChange> unstageable() const;  // staged
    QString discardLabel() const;
    QString stageLabel() const;
    QString unstageLabel() const;
};

enum class ChangeMenuAction {
    review,
    openWindow,
    stage,
    unstage,
    discard,
    openFile,
    reveal,
    toggleFolder,
    copyRelative,
    copyAbsolute,
    copyOld
};

// canToggle: a folder row whose folder can be expanded or collapsed now.
std::vector<AppMenuEntry<ChangeMenuAction>> changeMenuItems(const ChangeMenuTarget &target, bool busy,
                                                            bool canToggle, bool collapsed);

// "Staged", "Unstaged", "Untracked", "Conflict", "Commit".
QString scopeWord(ChangeScope scope);

}  // namespace quorl
