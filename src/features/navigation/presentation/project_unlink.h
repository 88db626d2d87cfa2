#pragma once

// The one confirmation before a project leaves a workspace, asked by the workspace home and by the
// workspace manager's projects page.

#include <QCoroTask>

#include <QString>

class QWidget;

namespace quorl {

// Asks "Remove <project> from <workspace>?"; true only when the user agreed.
QCoro::Task<bool> confirmProjectUnlink(QWidget *parent, QString projectName, QString workspaceName);

}  // namespace quorl
