#pragma once

// The rows of the change list: a header for each scope that has changes, then that scope's files
// in natural path order, flat or as a folder tree whose single-child folder chains are joined into
// one row. Pure: the same changes, mode and collapsed set give the same rows.

#include "core/git/git_model.h"

#include <QList>
#include <QSet>
#include <QString>

#include <variant>
#include <vector>

namespace quorl {

// Natural order of paths: case-insensitive, digit runs compared by value (by length, then as
// text), then the unchanged texts by code unit, so only identical texts compare equal. Negative,
// zero or positive.
int compareChangePaths(const QString &a, const QString &b);

struct ChangeScopeRow {
    ChangeScope scope = ChangeScope::unstaged;
    int count = 0;  // the scope's changes in the list

    bool operator==(const ChangeScopeRow &) const = default;
};

struct ChangeFolderRow {
    ChangeScope scope = ChangeScope::unstaged;
    QString path;   // the topmost folder of the row, without a trailing "/"
    QString label;  // that folder's name, then "/" and each folder joined to it
    int depth = 0;
    int count = 0;  // files at or below the row's deepest folder

    // scope:path, the key of the row's collapsed state.
    QString id() const;
    // The path of the row's deepest folder.
    QString fullPath() const;

    bool operator==(const ChangeFolderRow &) const = default;
};

struct ChangeFileRow {
    GitChange change;
    int depth = 0;

    bool operator==(const ChangeFileRow &) const = default;
};

using ChangeListRow = std::variant<ChangeScopeRow, ChangeFolderRow, ChangeFileRow>;

// The scopes in the order the list shows them: conflicts first.
inline constexpr ChangeScope changeListScopeOrder[] = {ChangeScope::conflict, ChangeScope::staged, ChangeScope::unstaged,
                                                       ChangeScope::untracked, ChangeScope::commit};

// changes: already filtered. collapsed: folder row ids whose contents are left out.
std::vector<ChangeListRow> buildChangeRows(const QList<GitChange> &changes, bool tree, const QSet<QString> &collapsed = {});

}  // namespace quorl
