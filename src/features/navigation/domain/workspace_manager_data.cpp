/*
 * Implements the changes to the settings records as copies: each with method duplicates the
 * record, replaces one field and returns the result, leaving the original untouched. Calls can be
 * chained to change several fields, and whatever is not replaced is carried over. The two
 * remaining functions build display texts.
 */
#include "features/navigation/domain/workspace_manager_data.h"

using namespace Qt::StringLiterals;

namespace quorl {

// Passing nullopt clears the error. Notice, busy and retryAction keep their values, so a caller
// that wants them reset must chain the other methods.
WorkspaceManagerData WorkspaceManagerData::withError(std::optional<QString> value) const
{
    WorkspaceManagerData next = *this;
    next.error = std::move(value);
    return next;
}

WorkspaceManagerData WorkspaceManagerData::withPage(WorkspaceSettingsPage value) const
{
    WorkspaceManagerData next = *this;
    next.page = value;
    return next;
}

WorkspaceManagerData WorkspaceManagerData::withNotice(std::optional<QString> value) const
{
    WorkspaceManagerData next = *this;
    next.notice = std::move(value);
    return next;
}

WorkspaceManagerData WorkspaceManagerData::withBusy(bool value) const
{
    WorkspaceManagerData next = *this;
    next.busy = value;
    return next;
}

// Copies of the record share one Action through the pointer; a null pointer removes the retry.
WorkspaceManagerData WorkspaceManagerData::withRetryAction(std::shared_ptr<const Action> value) const
{
    WorkspaceManagerData next = *this;
    next.retryAction = std::move(value);
    return next;
}

WorkspaceNameDialogData WorkspaceNameDialogData::withColor(quint32 value) const
{
    WorkspaceNameDialogData next = *this;
    next.color = value;
    return next;
}

WorkspaceNameDialogData WorkspaceNameDialogData::withName(QString value) const
{
    WorkspaceNameDialogData next = *this;
    next.name = std::move(value);
    return next;
}

QString projectCountText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? u" project"_s : u" projects"_s);
}

QString exportNotice(qsizetype workspaces, const QString &path)
{
    return u"Exported "_s + QString::number(workspaces) + u" workspaces to "_s + path + u". Tokens are not included."_s;
}

}  // namespace quorl
