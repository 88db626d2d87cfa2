#pragma once

// The workspace switcher at the top of the sidebar: which workspace the window is in, a choice of
// every workspace of the catalog with its project count, and the button that opens the workspace
// manager. It holds no state of its own and shows the store again after each of its
// notifications; choices go to the window's callbacks.

#include "features/navigation/presentation/workspace_manager.h"
#include "shared/theme/app_theme_builder.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QToolButton;

namespace quorl {

template<typename T>
class AppSelect;

struct WorkspaceBarInputs {
    QPointer<GitWorkspace> store;
    QString workspaceId;
    // Moves the window to a workspace; none while the page runs an operation (the switcher is then
    // disabled).
    std::function<void(QString)> switchTo;
    // The window's dialog for opening a repository, handed to the manager.
    std::function<void()> openRepository;
    // The manager's file panels; none: the app's own.
    WorkspaceSavePicker pickSave;
    WorkspaceOpenPicker pickOpen;
};

class WorkspaceBar : public QWidget {
    Q_OBJECT

public:
    // From this width on the bar shows its caption and the project count.
    static constexpr int wideWidth = 300;
    static constexpr int switcherWidth = 240;

    explicit WorkspaceBar(WorkspaceBarInputs inputs = {}, QWidget *parent = nullptr);
    ~WorkspaceBar() override;

    const WorkspaceBarInputs &inputs() const { return _inputs; }
    void setInputs(WorkspaceBarInputs inputs);

    AppSelect<QString> *switcher() const { return _switcher; }
    QToolButton *manageButton() const { return _manage; }
    QLabel *caption() const { return _caption; }
    QLabel *projectCount() const { return _count; }
    bool isWide() const { return _wide; }

    // Opens the workspace manager over the window and moves the window to a workspace it created.
    QCoro::Task<> manage();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Option {
        QString id;
        QString name;
        quint32 color = 0;
        qsizetype projects = 0;
        bool operator==(const Option &) const = default;
    };
    struct Shown {
        QList<Option> options;
        bool exists = false;
        qsizetype projects = 0;
        bool switchable = false;
        bool operator==(const Shown &) const = default;
    };

    void _render();
    // always: also when the width keeps the layout it has.
    void _applyWidth(bool always = false);
    static QCoro::Task<> _openManager(QPointer<WorkspaceBar> self);

    WorkspaceBarInputs _inputs;
    QMetaObject::Connection _storeSubscription;
    std::optional<Shown> _shown;
    AppThemeRef _inked;
    std::optional<QString> _shownValue;
    bool _wide = true;

    QHBoxLayout *_row = nullptr;
    QLabel *_caption = nullptr;
    AppSelect<QString> *_switcher = nullptr;
    QSpacerItem *_gap = nullptr;
    QLabel *_count = nullptr;
    QToolButton *_manage = nullptr;
};

}  // namespace quorl
