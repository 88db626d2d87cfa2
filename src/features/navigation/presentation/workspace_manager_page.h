#pragma once

// What the workspace manager gives each of its pages: the store, the managed workspace, the
// one-action gate and the busy flag. Pages read the store again on refresh().

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

namespace quorl {

class GitWorkspace;

class WorkspaceManagerPageHost {
public:
    using Action = std::function<QCoro::Task<>()>;

    virtual ~WorkspaceManagerPageHost() = default;

    virtual GitWorkspace &store() const = 0;
    virtual QString workspaceId() const = 0;
    // An action is running: every control that starts one is disabled.
    virtual bool busy() const = 0;
    // Runs one action with progress, an error banner with Retry, or nothing when one runs already.
    // Dialogs and confirmations are answered before calling it.
    virtual void run(Action action) = 0;
    // The repository window's own open-repository action.
    virtual void openRepository() = 0;
    // The widget dialogs of a page are opened over.
    virtual QWidget *dialogParent() const = 0;
};

// A page of the manager: built once, told its layout width and refreshed when the store notifies
// or the manager's busy flag changes.
class WorkspaceManagerPage : public QWidget {
public:
    explicit WorkspaceManagerPage(WorkspaceManagerPageHost &host, QWidget *parent = nullptr)
        : QWidget(parent), _host(host)
    {
    }

    virtual void setWide(bool wide) = 0;
    virtual void refresh() = 0;

protected:
    WorkspaceManagerPageHost &host() const { return _host; }

private:
    WorkspaceManagerPageHost &_host;
};

}  // namespace quorl
