/*
 * Builds a target from one file, one folder row or one whole scope, then derives menu labels and
 * entries from it. The three factories fill the same struct differently: a file target sets
 * change, a folder target sets folder and path, and a scope target sets neither and leaves path
 * empty. Later code tells the kinds apart by those fields alone. The stageable, unstageable and
 * discardable filters decide both whether an action appears in changeMenuItems and which count its
 * label carries, so the two stay in step.
 */
#include "features/workbench/domain/change_menu.h"

namespace quorl {

namespace {

// Keeps the order of the input list. The predicate is a plain function pointer, so a lambda passed
// here cannot capture anything.
QList<GitChange> changesWhere(const QList<GitChange> &changes, bool (*keep)(const GitChange &))
{
    QList<GitChange> kept;
    for (const GitChange &change : changes)
        if (keep(change))
            kept.push_back(change);
    return kept;
}

}  // namespace

QString scopeWord(ChangeScope scope)
{
    switch (scope) {
    case ChangeScope::staged:
        return QStringLiteral("Staged");
    case ChangeScope::unstaged:
        return QStringLiteral("Unstaged");
    case ChangeScope::untracked:
        return QStringLiteral("Untracked");
    case ChangeScope::conflict:
        return QStringLiteral("Conflict");
    case ChangeScope::commit:
        return QStringLiteral("Commit");
    }
    // The switch has no default, so a value outside the five cases ends here as a null QString.
    return {};
}

ChangeMenuTarget ChangeMenuTarget::file(const GitChange &change)
{
    ChangeMenuTarget target;
    target.change = change;
    target.changes = {change};
    target.path = change.path;
    return target;
}

// Collects by path, not by visible rows, so files inside a collapsed folder are included. For a
// joined row with path "src" and label "src/app", fullPath() is "src/app" and the prefix
// "src/app/": "src/app/a.cpp" matches, "src/apple.cpp" does not, thanks to the trailing slash.
ChangeMenuTarget ChangeMenuTarget::ofFolder(const ChangeFolderRow &row, const QList<GitChange> &shown)
{
    ChangeMenuTarget target;
    target.folder = true;
    target.path = row.fullPath();
    const QString prefix = row.fullPath() + u'/';
    // The scope is compared too, because the same folder can have a row under several scopes.
    for (const GitChange &change : shown)
        if (change.scope == row.scope && change.path.startsWith(prefix))
            target.changes.push_back(change);
    return target;
}

// The path stays unset, which is what keeps reveal and the copy entries out of a scope's menu.
ChangeMenuTarget ChangeMenuTarget::ofScope(ChangeScope scope, const QList<GitChange> &shown)
{
    ChangeMenuTarget target;
    for (const GitChange &change : shown)
        if (change.scope == scope)
            target.changes.push_back(change);
    return target;
}

QList<GitChange> ChangeMenuTarget::discardable() const
{
    return changesWhere(changes, [](const GitChange &c) {
        return c.scope == ChangeScope::unstaged || c.scope == ChangeScope::untracked;
    });
}

// Conflicts count as stageable but not as discardable, so a conflict target is offered Stage
// without Discard.
QList<GitChange> ChangeMenuTarget::stageable() const
{
    return changesWhere(changes, [](const GitChange &c) {
        return c.scope != ChangeScope::staged && c.scope != ChangeScope::commit;
    });
}

QList<GitChange> ChangeMenuTarget::unstageable() const
{
    return changesWhere(changes, [](const GitChange &c) { return c.scope == ChangeScope::staged; });
}

QString ChangeMenuTarget::discardLabel() const
{
    if (change)
        return QStringLiteral("Discard changes…");
    return QStringLiteral("Discard changes (") + QString::number(discardable().size()) + QStringLiteral(")…");
}

namespace {

// A file target ignores the count and reads "Stage file"; four changes in a folder read "Stage
// folder changes (4)", and in a scope "Stage group changes (4)".
QString changeActionLabel(const ChangeMenuTarget &target, const QString &verb, qsizetype count)
{
    if (target.change)
        return verb + QStringLiteral(" file");
    return verb + (target.folder ? QStringLiteral(" folder changes (") : QStringLiteral(" group changes ("))
           + QString::number(count) + u')';
}

}  // namespace

QString ChangeMenuTarget::stageLabel() const
{
    return changeActionLabel(*this, QStringLiteral("Stage"), stageable().size());
}

QString ChangeMenuTarget::unstageLabel() const
{
    return changeActionLabel(*this, QStringLiteral("Unstage"), unstageable().size());
}

// Entries with nothing to act on are left out, while busy only disables stage, unstage and
// discard, so the menu keeps its shape during an operation.
std::vector<AppMenuEntry<ChangeMenuAction>> changeMenuItems(const ChangeMenuTarget &target, bool busy,
                                                            bool canToggle, bool collapsed)
{
    std::vector<AppMenuEntry<ChangeMenuAction>> entries;
    auto add = [&](ChangeMenuAction action, QString label, QString key, bool enabled = true, bool destructive = false) {
        AppMenuItem<ChangeMenuAction> item;
        item.value = action;
        item.label = std::move(label);
        item.key = std::move(key);
        item.enabled = enabled;
        item.destructive = destructive;
        entries.push_back(std::move(item));
    };
    if (target.change) {
        add(ChangeMenuAction::review, QStringLiteral("Review diff"), QStringLiteral("change-review"));
        add(ChangeMenuAction::openWindow, QStringLiteral("Open diff in separate window"),
            QStringLiteral("change-open-window"));
        entries.push_back(AppMenuDivider{});
    }
    const bool stage = !target.stageable().isEmpty();
    const bool unstage = !target.unstageable().isEmpty();
    if (stage)
        add(ChangeMenuAction::stage, target.stageLabel(), QStringLiteral("change-stage"), !busy);
    if (unstage)
        add(ChangeMenuAction::unstage, target.unstageLabel(), QStringLiteral("change-unstage"), !busy);
    if (!target.discardable().isEmpty())
        add(ChangeMenuAction::discard, target.discardLabel(), QStringLiteral("change-discard"), !busy, true);
    // Discard needs no test of its own here: whatever is discardable (unstaged, untracked) is also
    // stageable, so stage is already true whenever Discard was added.
    if (stage || unstage)
        entries.push_back(AppMenuDivider{});
    if (target.path) {
        // A change with afterAbsent set gets no open entry, though its path can still be revealed
        // and copied.
        if (target.change && !target.change->afterAbsent)
            add(ChangeMenuAction::openFile, QStringLiteral("Open working file"), QStringLiteral("change-open-file"));
        add(ChangeMenuAction::reveal, QStringLiteral("Show in file manager"), QStringLiteral("change-reveal"));
        if (target.folder && canToggle)
            add(ChangeMenuAction::toggleFolder, collapsed ? QStringLiteral("Expand folder") : QStringLiteral("Collapse folder"),
                QStringLiteral("change-toggle-folder"));
        entries.push_back(AppMenuDivider{});
        add(ChangeMenuAction::copyRelative, QStringLiteral("Copy relative path"), QStringLiteral("change-copy-relative"));
        add(ChangeMenuAction::copyAbsolute, QStringLiteral("Copy absolute path"), QStringLiteral("change-copy-absolute"));
        if (target.change && target.change->oldPath)
            add(ChangeMenuAction::copyOld, QStringLiteral("Copy old path"), QStringLiteral("change-copy-old"));
    }
    return entries;
}

}  // namespace quorl
