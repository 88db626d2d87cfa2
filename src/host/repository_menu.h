#pragma once

// The host's menus on each app window: the application menu ("Check for Updates…" when updates
// are set up, "Quit quorl") and the "Repository" menu, whose choices go to the app as "command"
// calls for the key window; each entry is enabled with the window's command of its name. Each key
// sequence is owned by one action only.

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QMenuBar;
class QWidget;

namespace quorl {

class WindowSupport;

struct RepositoryMenuItem {
    QString title;
    QString action;
    QKeySequence keys;
};

// The "Repository" menu in menu order.
const QList<RepositoryMenuItem> &repositoryMenuItems();

class RepositoryMenu {
public:
    struct AppMenu {
        // Runs the quit relay; "Quit quorl" with Ctrl+Q.
        std::function<void()> quit;
        // Runs the user's update check; the item exists only when this is set.
        std::function<void()> checkForUpdates;
    };

    RepositoryMenu(WindowSupport &support, AppMenu appMenu);

    // Puts the menu bar on every live app window now and later.
    void install();
    // The menu bar of one window (made once per window); null for a window without a layout.
    QMenuBar *attach(QWidget *window);

private:
    WindowSupport &_support;
    AppMenu _appMenu;
};

}  // namespace quorl
