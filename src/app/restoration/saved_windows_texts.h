#pragma once

// The wording of the saved-windows list: titles, search, the summary, the rows' lines and the
// confirmations of forgetting.

#include "app/restoration/window_archive.h"

#include <QList>
#include <QString>

#include <functional>

namespace quorl {

using WorkspaceName = std::function<QString(const QString &workspaceId)>;

// The workspace's name, the last segment of the path ("Home" without one) and the change's path,
// joined with " · ".
QString savedWindowTitle(const SavedWindow &window, const WorkspaceName &workspaceName);
// Every white-space separated term of the query, in any letter case, occurs in the title, a page
// path or the id; a query without terms matches every window.
bool savedWindowMatches(const SavedWindow &window, const QString &query, const WorkspaceName &workspaceName);
// "N saved windows · M drafts. Choose one to reopen it.", or the line of an empty archive.
QString savedWindowsSummary(const QList<SavedWindow> &windows);
// The path (or "Workspace home"), then the time, pages, drafts and "open now".
QStringList savedWindowSubtitle(const SavedWindow &window, bool open);
// The closed windows without drafts.
QList<SavedWindow> spareWindows(const QList<SavedWindow> &windows, const std::function<bool(const QString &)> &isOpen);
// The body of the confirmation for one window.
QString forgetOneText(const SavedWindow &window, const QString &title);
// The body of the confirmation for the spare windows.
QString forgetSpareText(qsizetype count);
// After a forget: one title or the count.
QString forgotText(const QStringList &titles);

}  // namespace quorl
