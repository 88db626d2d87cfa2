#pragma once

// What the workspace manager gives each of its pages: the store, the managed workspace, the
// one-action gate and the busy flag. Pages read the store again on refresh().

#include <QCoro/QCoroTask>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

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

// A page that shows one value read from the store and the layout width, rebuilt only when that
// value changes. Subclasses call refresh() at the end of their constructor.
template<typename Shown>
class ShownManagerPage : public WorkspaceManagerPage {
public:
    ShownManagerPage(WorkspaceManagerPageHost &host, const QString &name, QWidget *parent)
        : WorkspaceManagerPage(host, parent)
    {
        setObjectName(name);
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(0, 0, 0, 0);
        _column->setSpacing(0);
    }

    void setWide(bool wide) override
    {
        if (wide == _wide)
            return;
        _wide = wide;
        refresh();
    }

    void refresh() override
    {
        Shown shown = readShown();
        if (_shown && *_shown == shown)
            return;
        buildShown(shown);
        _shown = std::move(shown);
    }

protected:
    virtual Shown readShown() const = 0;
    virtual void buildShown(const Shown &shown) = 0;
    QVBoxLayout *pageColumn() const { return _column; }
    bool isWide() const { return _wide; }

private:
    QVBoxLayout *_column = nullptr;
    std::optional<Shown> _shown;
    bool _wide = true;
};

}  // namespace quorl
