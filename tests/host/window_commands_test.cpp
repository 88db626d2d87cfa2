/*
 * Checks how commands reach a window: first the mapping between wire names and commands, then one
 * command followed through a real window with its page and host menu. The fixture opens the home
 * window and waits until both the page and the host's entry exist. The test then switches the page
 * between working and idle, compares the shared action with the places that show it, and posts
 * host calls to see whether the dialog opens. Posted calls and state changes take effect through
 * the event loop, so each one is followed by a wait.
 */
#include "app/page/window_commands.h"

#include "app/windows/windows_fixture.h"
#include "core/platform/desktop_embedding.h"
#include "core/platform/platform_services.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "host/host_defaults.h"
#include "host/repository_menu.h"
#include "host/window_support.h"
#include "shared/chrome/workbench_chrome.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QDialog>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorl;
using namespace quorl::test;

namespace {

// Only the commands of the host's menu can be named by its "command" call.
TEST(WindowCommandsTest, TheHostsCallNamesOnlyItsMenusCommands)
{
    // Names match exactly, including case and hyphen: "git-actions" is a command, while
    // "gitActions" and "Open" are not. An empty name gives none.
    const struct {
        QString name;
        std::optional<WindowCommand> command;
    } cases[] = {
        {u"open"_s, WindowCommand::open},
        {u"refresh"_s, WindowCommand::refresh},
        {u"filter"_s, WindowCommand::filter},
        {u"detach"_s, WindowCommand::detach},
        {u"jump"_s, WindowCommand::jump},
        {u"commit"_s, WindowCommand::commit},
        {u"backups"_s, WindowCommand::backups},
        {u"git-actions"_s, WindowCommand::gitActions},
        {u"close"_s, WindowCommand::close},
        {u"fetch"_s, std::nullopt},
        {u"home"_s, std::nullopt},
        {u"gitActions"_s, std::nullopt},
        {u"Open"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(windowCommandNamed(c.name), c.command) << c.name.toStdString();
        // The way back must give the same name. Rows without a command are skipped, since an empty
        // optional must not be dereferenced.
        if (c.command) {
            EXPECT_EQ(wireName(*c.command), c.name);
        }
    }
    // Every entry of the host's menu has a command of the window.
    for (const RepositoryMenuItem &item : repositoryMenuItems())
        EXPECT_TRUE(windowCommandNamed(item.action)) << item.action.toStdString();
}

struct HostedWindow : DesktopFixture {
    HostedWindow() : defaults(folder.file(u"host-defaults.json"_s)), support(DesktopEmbedding::instance(), defaults)
    {
        menu.install();
        runTask(coordinator.open(WindowContext::home(home())));
        window = windows.windows().first();
        // The result of this wait is not looked at, so the page may be null after a timeout; a
        // test asserts it before use.
        waitUntil([&] { return window->app()->page() != nullptr && host(u"open"_s) != nullptr; });
        page = window->app()->page();
    }

    QAction *host(const QString &name) const
    {
        // Entries are found by the wire name in their data, not by their visible text. Null means
        // no menu bar or no such entry, and the constructor's wait relies on that while the menu
        // is still being built.
        auto *bar = window->findChild<QMenuBar *>(u"host-menu"_s);
        for (QAction *action : bar ? bar->findChildren<QAction *>() : QList<QAction *>()) {
            if (action->data().toString() == name)
                return action;
        }
        return nullptr;
    }

    // Whether the main menu shows the row enabled, the menu opened and closed again.
    bool mainMenuRowEnabled(const QString &label) const
    {
        auto *brand = page->findChild<WorkbenchBrand *>();
        if (!brand)
            return false;
        // The rows are read while the menu is open. It is closed again below so that the toggle of
        // the next call opens it and does not shut it.
        brand->toggle();
        bool enabled = false;
        for (QAction *row : brand->menu() ? brand->menu()->actions() : QList<QAction *>()) {
            if (row->property("appMenuLabel").toString() == label)
                enabled = row->isEnabled();
        }
        brand->close();
        return enabled;
    }

    // The order matters: the folder gives the file for the defaults, the defaults go to the
    // support, and the support goes to the menu. Members are built in this order whatever the
    // constructor's list says, and destroyed in reverse.
    TempDir folder;
    HostDefaults defaults;
    WindowSupport support;
    RepositoryMenu menu{support, {}};
    DesktopWindow *window = nullptr;
    RepositoryPage *page = nullptr;
};

// "Open repository…" is one action: the page's button, the main menu's row and the host's entry
// are enabled and disabled together, and the host's call triggers it.
TEST(WindowCommandsTest, OneActionIsEnabledAlikeOnThePageItsMenuAndTheHostMenu)
{
    HostedWindow f;
    ASSERT_TRUE(f.page);
    QAction *shared = f.window->app()->commands().action(WindowCommand::open);
    EXPECT_EQ(&f.page->commands(), &f.window->app()->commands()) << "the page runs the window's commands";
    QPushButton *button = nullptr;
    for (QPushButton *candidate : f.page->findChildren<QPushButton *>()) {
        if (candidate->text() == u"Open another repository"_s)
            button = candidate;
    }
    ASSERT_TRUE(button);
    QAction *entry = f.host(u"open"_s);
    ASSERT_TRUE(entry);

    // Both states are entered twice, so a link that works only for the first change would show.
    // The last round leaves the page idle, which the host calls below need.
    for (const bool working : {true, false, true, false}) {
        SCOPED_TRACE(working ? "working" : "idle");
        f.page->page().setWorking(working);
        // Only the shared action is waited for. The button, the host's entry and the menu row are
        // then read without a wait, so they must have changed along with it.
        ASSERT_TRUE(waitUntil([&] { return shared->isEnabled() == !working; }));
        EXPECT_EQ(button->isEnabled(), !working);
        EXPECT_EQ(entry->isEnabled(), !working);
        EXPECT_EQ(f.mainMenuRowEnabled(u"Open repository…"_s), !working);
    }

    // The host's call for another window does nothing; for this one it opens the dialog.
    nativeCommands().add({u"open"_s, f.window->viewId() + 1});
    // A call that does nothing gives no signal to wait for, so the event loop simply runs for a
    // moment.
    QTest::qWait(20);
    auto shownOpenDialog = [&] {
        for (QDialog *dialog : f.window->findChildren<QDialog *>()) {
            // Visibility is part of the test because a rejected dialog may still be a child of the
            // window.
            if (dialog->isVisible() && dialog->findChild<QWidget *>(u"open-path"_s))
                return dialog;
        }
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<QDialog *>(nullptr);
    };
    EXPECT_FALSE(shownOpenDialog());
    nativeCommands().add({u"open"_s, f.window->viewId()});
    ASSERT_TRUE(waitUntil([&] { return shownOpenDialog() != nullptr; }));
    shownOpenDialog()->reject();
    ASSERT_TRUE(waitUntil([&] { return shownOpenDialog() == nullptr; }));

    // While the page works the same call is dropped, as the disabled entry is.
    f.page->page().setWorking(true);
    // The call must not be posted before the disabled state has arrived, or it could still open
    // the dialog.
    ASSERT_TRUE(waitUntil([&] { return !entry->isEnabled(); }));
    nativeCommands().add({u"open"_s, f.window->viewId()});
    QTest::qWait(20);
    EXPECT_FALSE(shownOpenDialog());
    f.page->page().setWorking(false);
}

}  // namespace
