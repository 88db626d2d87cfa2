/*
 * Builds a menu bar for each app window as the window support announces it, and sends menu choices
 * back through that same support object. One static table supplies the titles, command names and
 * keys, both for the entries and for the list of shortcuts that windows must leave to the menus.
 * install() hooks the announcement, and attach() does the work for one window, at most once. Each
 * entry then follows the enabled state of the window's command with the same name.
 */
#include "host/repository_menu.h"

#include "app/page/window_commands.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/platform_services.h"
#include "host/window_support.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace quorl {

// The action string is the link to the rest: it is dispatched as the command name and looked up in
// WindowCommands, so it must match there. An empty key sequence means no shortcut.
const QList<RepositoryMenuItem> &repositoryMenuItems()
{
    static const QList<RepositoryMenuItem> items{
        {u"Open repository…"_s, u"open"_s, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {u"Refresh repository"_s, u"refresh"_s, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {u"Filter files"_s, u"filter"_s, QKeySequence(Qt::CTRL | Qt::Key_F)},
        {u"Open selected diff in a window"_s, u"detach"_s, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {u"Jump to session or worktree…"_s, u"jump"_s, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)},
        {u"Commit staged"_s, u"commit"_s, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {u"Backups…"_s, u"backups"_s, QKeySequence()},
        {u"Git actions…"_s, u"git-actions"_s, QKeySequence()},
        {u"Close window"_s, u"close"_s, QKeySequence(Qt::CTRL | Qt::Key_W)},
    };
    return items;
}

RepositoryMenu::RepositoryMenu(WindowSupport &support, AppMenu appMenu)
    : _support(support), _appMenu(std::move(appMenu))
{
}

void RepositoryMenu::install()
{
    // The windows leave these keys to the menus.
    QStringList owned{QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::PortableText)};
    for (const RepositoryMenuItem &item : repositoryMenuItems())
        if (!item.keys.isEmpty())
            owned.append(item.keys.toString(QKeySequence::PortableText));
    // The list holds Ctrl+Q and the seven non-empty sequences of the table, eight in all, as
    // portable text such as "Ctrl+Shift+J". Call install() before windows are added: only later
    // announcements reach the connection below, which also needs this object to stay alive.
    setHostOwnedShortcuts(owned);
    // A window is registered while it is being made: its layout exists once its constructor ends.
    QObject::connect(&_support, &WindowSupport::windowAdded, &_support, [this](QWidget *window) {
        if (window->layout()) {
            attach(window);
            return;
        }
        // The window may be destroyed before the zero timer fires, so it is held by a guarded
        // pointer.
        QPointer<QWidget> later(window);
        QTimer::singleShot(0, &_support, [this, later] {
            if (later)
                attach(later);
        });
    });
}

QMenuBar *RepositoryMenu::attach(QWidget *window)
{
    // The object name marks a bar made earlier, which makes a second call harmless. Only direct
    // children count, so a bar deeper in the window is not mistaken for it.
    if (auto *existing = window->findChild<QMenuBar *>(u"host-menu"_s, Qt::FindDirectChildrenOnly))
        return existing;
    QLayout *layout = window->layout();
    if (!layout)
        return nullptr;
    auto *bar = new QMenuBar(window);
    bar->setObjectName(u"host-menu"_s);
    // The window's own background behind the menus, whatever the style leaves unpainted.
    bar->setAutoFillBackground(true);

    QMenu *app = bar->addMenu(u"quorl"_s);
    if (_appMenu.checkForUpdates) {
        QAction *check = app->addAction(u"Check for Updates…"_s);
        QObject::connect(check, &QAction::triggered, window, [run = _appMenu.checkForUpdates] { run(); });
    }
    QAction *quit = app->addAction(u"Quit quorl"_s);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, window, [run = _appMenu.quit] {
        if (run)
            run();
    });

    QMenu *repository = bar->addMenu(u"Repository"_s);
    WindowSupport *support = &_support;
    // An entry is enabled with the window's own command of its name.
    const WindowCommands *commands = window->findChild<WindowCommands *>();
    for (const RepositoryMenuItem &item : repositoryMenuItems()) {
        QAction *action = repository->addAction(item.title);
        action->setShortcut(item.keys);
        action->setData(item.action);
        QObject::connect(action, &QAction::triggered, support,
                         [support, name = item.action] { support->dispatchCommand(name); });
        // Without a command of this name the entry simply stays enabled.
        if (QAction *command = commands ? commands->actionNamed(item.action) : nullptr) {
            QPointer<QAction> entry(action);
            auto follow = [entry, command] {
                if (entry)
                    entry->setEnabled(command->isEnabled());
            };
            QObject::connect(command, &QAction::changed, action, follow);
            // The signal reports only later changes, so the current state is copied once here.
            follow();
        }
    }
    layout->setMenuBar(bar);
    return bar;
}

}  // namespace quorl
