/*
 * Drives the home page of a repository window over real settings, temporary Git repositories and
 * an agent status index, and checks what it shows and where its controls lead. HomeFixture ties
 * the store, index, archive, coordinator and windows together. A test typically opens repositories
 * into the workspace or fills the index, calls openHome, and then acts on widgets found by object
 * name. Results arrive through the event loop, so tests poll with waitUntil before they read them.
 * The later tests reach the same workspace through the sidebar, its workspace bar and the
 * workspace manager.
 */
#include "../../../app/windows/store_fixture.h"
#include "app/windows/desktop_windows.h"
#include "core/agents/agent_status_index.h"
#include "core/workflows/worktree_overlaps.h"
#include "features/appearance/presentation/appearance_dialog.h"
#include "features/git_workflow/presentation/clone_repository_dialog.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/repository/presentation/workspace_home.h"
#include "features/navigation/presentation/workspace_bar.h"
#include "features/navigation/presentation/workspace_manager.h"
#include "features/navigation/presentation/workspace_name_dialog.h"
#include "features/navigation/presentation/workspace_sidebar.h"
#include "shared/kit/app_select.h"
#include "core/storage/secure_file.h"
#include "shared/chrome/workbench_chrome.h"
#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/provider_mark.h"
#include "shared/kit/small_controls.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/shots.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The windows over a new settings file, with an agent status index the test fills.
struct HomeFixture : StoreFixture {
    // The archive is loaded to the end before the coordinator receives it, so no window is opened
    // against an archive that is still being read.
    HomeFixture()
    {
        runTask(archive.load());
        coordinator.setArchive(&archive);
    }
    // The body of a destructor runs before the members go, so the coordinator is disposed while
    // the windows, the index and the archive still exist.
    ~HomeFixture() { runTask(coordinator.dispose()); }

    // The services carry only the address of the index. The fixture declares the index before the
    // windows, so it outlives the windows that read it.
    static std::shared_ptr<const AppServices> servicesWith(AgentStatusIndex *index)
    {
        auto services = std::make_shared<AppServices>();
        services->agentStatusIndex = index;
        return services;
    }

    // Opens the home of the workspace in one window of the given size.
    void openHome(QSize size = {1440, 900})
    {
        // The fixture starts without windows, so the first one in the list is the window this call
        // opened. Its page comes later, which is why the page is awaited before the resize needs
        // it.
        session = runTask(coordinator.open(WindowContext::home(home())));
        window = windows.windows().first();
        ASSERT_TRUE(waitUntil([&] { return window->app()->page() != nullptr; }));
        resizeTo(size);
    }
    // Resizes the window and builds the page once its layout took the new size.
    void resizeTo(QSize size)
    {
        window->resize(size);
        // The new size reaches the page through the layout, so the page is rendered only after its
        // width matches the window's. Rendering sooner could build the wide arrangement for a
        // window that is already narrow.
        ASSERT_TRUE(waitUntil([&] { return page() && page()->width() == window->width(); }));
        page()->render();
    }
    RepositoryPage *page() const { return window->app()->page(); }
    // Renders first, so that changes still waiting for a build are in the answer. The result is
    // null both when the page has no home and when the home exists but is hidden, for example
    // behind a repository.
    WorkspaceHome *shownHome()
    {
        page()->render();
        WorkspaceHome *shown = page()->workspaceHome();
        return shown && shown->isVisibleTo(window) ? shown : nullptr;
    }
    // Each lookup goes through shownHome and so renders the page. A build may replace widgets, so
    // look a widget up again after a change instead of keeping the old pointer.
    template<typename T = QWidget>
    T *child(const QString &name)
    {
        WorkspaceHome *shown = shownHome();
        return shown ? shown->findChild<T *>(name) : nullptr;
    }
    // A missing label reads as "(none)", which makes a comparison fail with a readable text
    // instead of dereferencing null.
    QString text(const QString &name) { return child<QLabel>(name) ? child<QLabel>(name)->text() : u"(none)"_s; }
    ConfirmActionDialog *dialog() const
    {
        // A dialog that was closed can still be a child of the window for a while, so only a
        // visible one counts.
        for (ConfirmActionDialog *shown : window->findChildren<ConfirmActionDialog *>()) {
            if (shown->isVisible())
                return shown;
        }
        return nullptr;
    }
    CloneRepositoryDialog *cloneDialog() const
    {
        for (CloneRepositoryDialog *shown : window->findChildren<CloneRepositoryDialog *>()) {
            if (shown->isVisible())
                return shown;
        }
        return nullptr;
    }
    // Opens a repository into the home's workspace without moving any window. Use the returned
    // path, not the one passed in, to look up the project and to build object names such as
    // "home-worktree-" plus the path, because the model may hold a resolved form.
    QString opened(const QString &path)
    {
        OpenRepositoryModel *model = runTask(workspace->open(path, home()));
        return model->repository().path;
    }

    // The index asks this function which repository a folder belongs to. It answers with the
    // common Git folder, which linked worktrees of one repository share, so an agent in a worktree
    // that no model has listed can still be matched to its project. A folder outside Git gives
    // nullopt.
    AgentStatusIndex index{[](QString folder) -> QCoro::Task<std::optional<QString>> {
        QCoro::Task<std::optional<WorktreeLocation>> finding = WorktreeLocation::of(folder, 0);
        const std::optional<WorktreeLocation> found = co_await finding;
        co_return found ? std::optional<QString>(found->commonDir) : std::nullopt;
    }};
    // The order of the members from here on matters: the coordinator uses the workspace, and the
    // windows use the coordinator and the index. They are destroyed in reverse, so the windows go
    // first.
    WindowArchive archive{workspace->settingsFile()};
    // Each context the coordinator opens gets its own WindowBloc, but all of them work on the one
    // workspace of the fixture. That is why a test can check f.workspace for what was done in the
    // window.
    AppCoordinator coordinator{
        []() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, workspace.get(),
        [this](const WindowContext &context, WindowBlocOptions options) {
            return std::make_shared<WindowBloc>(workspace.get(), context, std::move(options.onChanged),
                                                std::move(options.flush));
        }};
    DesktopWindows windows{coordinator, servicesWith(&index)};
    WindowSession *session = nullptr;
    DesktopWindow *window = nullptr;
};

// Builds one index entry whose title follows from its key, so "run:n05" is titled "Task run:n05".
// The defaults give a read item at minute 0.
AgentStatusItem agent(QString key, AgentStatus status, QString cwd, qint64 minute = 0,
                      AgentProvider provider = AgentProvider::claudeCode, bool unread = false)
{
    AgentStatusItem item;
    item.key = std::move(key);
    item.provider = provider;
    item.title = u"Task "_s + item.key;
    item.cwd = std::move(cwd);
    item.view.status = status;
    item.view.label = toName(status);
    item.view.unread = unread;
    // Minutes become microseconds since the epoch: minute 2 is 120,000,000. A larger minute is
    // therefore a newer item, which the ordering checks rely on.
    item.updated = fromEpochMicros(minute * 60'000'000);
    return item;
}

// Types into the shown confirmation's field of that name.
void typeInto(QDialog *dialog, const QString &name, const QString &text)
{
    // A failed assertion in a helper leaves only the helper, and the calling test goes on. The
    // text is sent as key events, so it takes the path of real typing, and the field is cleared
    // first because keys add to what is there.
    auto *field = dialog->findChild<QLineEdit *>(name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    field->clear();
    QTest::keyClicks(field, text);
}

void homeShot(QWidget *widget, const QString &name) { test::saveShot(widget, name, 120); }

// Opens the button's menu and chooses the row of that label or key.
void choose(AppMenuButtonBase *button, const QString &row)
{
    // The button toggles, so its menu must be closed when this is called; otherwise the call would
    // close it and the wait would fail.
    ASSERT_NE(button, nullptr);
    button->toggle();
    ASSERT_TRUE(waitUntil([&] { return button->isMenuOpen(); }));
    QAction *found = nullptr;
    // A row matches by object name or by its label property. The loop does not stop at a match, so
    // the last of several would be used.
    for (QAction *action : button->menu()->actions()) {
        if (action->objectName() == row || action->property("appMenuLabel").toString() == row)
            found = action;
    }
    ASSERT_NE(found, nullptr) << row.toStdString();
    // A disabled action ignores trigger() silently. Without this check the test would fail later,
    // at some wait that has nothing to do with the cause.
    ASSERT_TRUE(found->isEnabled()) << row.toStdString();
    found->trigger();
}

// The shown dialog of that type (and title, when given) in the window, once there is one.
template<typename T = QDialog>
T *shownDialog(QWidget *window, const QString &title = {})
{
    // Stays null when the wait runs out, so callers must check the result. An empty title accepts
    // any visible dialog of the type, so an earlier dialog has to be gone before the next one is
    // looked for.
    T *found = nullptr;
    waitUntil([&] {
        for (T *dialog : window->findChildren<T *>()) {
            if (dialog->isVisible() && (title.isEmpty() || dialog->windowTitle() == title))
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

TEST(WorkspaceHome, ANewInstallationOpensOnTheHomeWithTheWindowsChrome)
{
    HomeFixture f;
    f.openHome();
    ASSERT_NE(f.shownHome(), nullptr) << "a window without a repository shows the home";
    EXPECT_EQ(f.text(u"home-title"_s), f.workspace->profile(f.home()).name);
    // Both figures are shown even at zero, and zero takes the plural. With one project the same
    // line reads "1 project".
    EXPECT_EQ(f.text(u"home-figures"_s), u"0 projects · 0 agents with a live status"_s);
    EXPECT_NE(f.child(u"home-intro"_s), nullptr);
    EXPECT_EQ(f.child(u"home-attention"_s), nullptr);
    EXPECT_EQ(f.child(u"home-projects"_s), nullptr);
    EXPECT_EQ(f.window->errorLine(), u""_s) << "no agents and no error";
    EXPECT_TRUE(f.shownHome()->connectButton()->isEnabled()) << "it opens the workspace manager";

    // Wide: the rail with its theme menu beside the sidebar; narrow: the theme menu in the header.
    auto *rail = f.page()->findChild<WorkbenchRail *>();
    ASSERT_NE(rail, nullptr);
    EXPECT_TRUE(f.page()->layout().railShown);
    EXPECT_TRUE(waitUntil([&] { return rail->isVisibleTo(f.window); }));
    ASSERT_NE(rail->themeMenu(), nullptr);
    f.resizeTo({720, 640});
    EXPECT_FALSE(rail->isVisibleTo(f.window));
    // The rail stays in the page's widget tree when it is hidden, so its own theme menu is
    // excluded by pointer and only another, visible one counts as the header's.
    auto headerTheme = [&] {
        for (ThemeMenuButton *menu : f.page()->findChildren<ThemeMenuButton *>()) {
            if (menu != rail->themeMenu() && menu->isVisibleTo(f.window))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(headerTheme)) << "the theme menu stays reachable in a narrow home";
    EXPECT_NE(f.shownHome(), nullptr);
}

TEST(WorkspaceHome, TheHomesChromeReachesTheThemeAppearanceSavedWindowsAndOpenDialogs)
{
    HomeFixture f;
    f.openHome();
    // Each row pairs a window size with a theme to choose there. The two themes differ, so the
    // second case has to make a real change and cannot pass on what the first one stored.
    struct Case {
        const char *name;
        QSize size;
        ThemePreference theme;
    };
    const QList<Case> cases{
        {"wide: the rail's theme menu", {1440, 900}, ThemePreference::dark},
        {"narrow: the header's theme menu", {720, 640}, ThemePreference::light},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.resizeTo(c.size);
        ASSERT_NE(f.shownHome(), nullptr);
        ThemeMenuButton *themeMenu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The page can hold a theme menu for the rail and one for the header, so the one
            // visible at this width is taken.
            for (ThemeMenuButton *menu : f.page()->findChildren<ThemeMenuButton *>()) {
                if (menu->isVisibleTo(f.window))
                    themeMenu = menu;
            }
            return themeMenu != nullptr;
        }));
        choose(themeMenu, u"theme-"_s + toName(c.theme));
        // The wait is on the workspace's stored theme, which shows that the choice got past the
        // menu and into the settings.
        ASSERT_TRUE(waitUntil([&] { return f.workspace->theme() == c.theme; }));

        // The theme menu's palette row and the main menu's row open the same appearance dialog.
        for (const bool fromThemeMenu : {true, false}) {
            ASSERT_TRUE(waitUntil([&] { return f.page()->findChild<WorkbenchBrand *>() != nullptr; }));
            if (fromThemeMenu)
                choose(themeMenu, u"theme-appearance"_s);
            else
                choose(f.page()->findChild<WorkbenchBrand *>(), u"Appearance…"_s);
            AppearanceDialog *appearance = shownDialog<AppearanceDialog>(f.window);
            ASSERT_NE(appearance, nullptr);
            QTest::keyClick(appearance, Qt::Key_Escape);
            // The dialog must be hidden before the next round, because shownDialog would otherwise
            // return this one again and the second way of opening it would go untested.
            ASSERT_TRUE(waitUntil([&] { return !appearance->isVisible(); }));
        }

        choose(f.page()->findChild<WorkbenchBrand *>(), u"Reopen saved window"_s);
        QDialog *saved = shownDialog(f.window, u"Saved windows"_s);
        ASSERT_NE(saved, nullptr);
        saved->findChild<QPushButton *>(u"saved-windows-close"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return !saved->isVisible(); }));

        choose(f.page()->findChild<WorkbenchBrand *>(), u"Open repository…"_s);
        ConfirmActionDialog *open = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (open = f.dialog()) != nullptr; }));
        EXPECT_EQ(open->windowTitle(), u"Open repository"_s);
        open->cancelButton()->click();
        ASSERT_TRUE(waitUntil([&] { return f.dialog() == nullptr; }));
        // A cancelled prompt must leave the window on the home, with no error line.
        EXPECT_TRUE(f.session->current().isHome());
        EXPECT_EQ(f.window->errorLine(), u""_s);

        // Setting up coding agents is not built yet: its row says so instead of doing nothing.
        auto *brand = f.page()->findChild<WorkbenchBrand *>();
        // The menu is opened by hand here because choose() insists on an enabled row, and this row
        // is expected to be disabled.
        brand->toggle();
        ASSERT_TRUE(waitUntil([&] { return brand->isMenuOpen(); }));
        QAction *agents = nullptr;
        for (QAction *action : brand->menu()->actions()) {
            if (action->property("appMenuLabel").toString() == u"Coding agents (MCP)…")
                agents = action;
        }
        ASSERT_NE(agents, nullptr);
        EXPECT_FALSE(agents->isEnabled());
        EXPECT_EQ(agents->toolTip(), u"Setting up coding agents is not available yet."_s);
        // Closes the menu again. The next size starts with choose(), which toggles and needs a
        // closed menu.
        brand->toggle();
        ASSERT_TRUE(waitUntil([&] { return !brand->isMenuOpen(); }));
    }
}

TEST(WorkspaceHome, OpeningAFolderFromTheHomeShowsItAndItsCardOnTheWayBack)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    HomeFixture f;
    f.openHome();
    f.shownHome()->openButton()->click();
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = f.dialog()) != nullptr; }));
    typeInto(dialog, u"open-path"_s, repo.path());
    dialog->confirmButton()->click();
    // The typed path may run through a symbolic link, as temporary folders do on some systems,
    // while the session is compared by the resolved path.
    const QString top = QFileInfo(repo.path()).canonicalFilePath();
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == top; }));
    EXPECT_TRUE(f.workspace->profile(f.home()).lists(f.workspace->projectForPath(top)->id));

    f.page()->commands().trigger(WindowCommand::home);
    ASSERT_TRUE(waitUntil([&] { return f.session->current().isHome() && f.shownHome(); }));
    const QString id = f.workspace->projectForPath(top)->id;
    // The card is named by the project's id, which exists only once the folder was opened, so the
    // id is read from the workspace and the card is then awaited.
    ASSERT_TRUE(waitUntil([&] { return f.child(u"home-project-"_s + id) != nullptr; }));
    EXPECT_EQ(f.text(u"home-figures"_s), u"1 project · 0 agents with a live status"_s);
    EXPECT_EQ(f.child(u"home-intro"_s), nullptr);
    auto *card = f.child(u"home-project-"_s + id);
    EXPECT_EQ(card->findChild<QLabel *>(u"project-path"_s)->text(), top);
    // A repository without linked worktrees still has one row, for its own top folder. That row is
    // labelled "main worktree" instead of by the folder's name.
    auto *row = card->findChild<HomeButton *>(u"home-worktree-"_s + top);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel *>(u"worktree-label"_s)->text(), u"main worktree"_s);
    auto *summary = card->findChild<AgentStatusSummary *>();
    ASSERT_NE(summary, nullptr) << "with an index the card sums its agents";
    EXPECT_EQ(summary->accessibleName(), u""_s) << "and none work there";
}

// Builds the home widget alone, without a window or a coordinator, because a null index is passed
// straight in with its inputs. The card itself must still appear; only the parts about agents are
// left out.
TEST(WorkspaceHome, WithoutAStatusIndexNoAgentIsCountedOrMarked)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    StoreFixture store;
    const QString top = runTask(store.workspace->open(repo.path(), store.home()))->repository().path;
    WorkspaceHome home;
    home.resize(900, 600);
    // The inputs are the workspace, the id of the shown workspace, a flag for work in progress,
    // and the index. The flag turns true further down and disables the "Open" button.
    home.setInputs({store.workspace.get(), store.home(), false, nullptr});
    EXPECT_EQ(home.findChild<QLabel *>(u"home-figures"_s)->text(), u"1 project · 0 agents with a live status"_s);
    EXPECT_EQ(home.findChild<QWidget *>(u"home-attention"_s), nullptr);
    auto *card = home.findChild<QWidget *>(u"home-project-"_s + store.workspace->projectForPath(top)->id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<AgentStatusSummary *>(), nullptr);
    EXPECT_EQ(card->findChild<AgentStatusGlyph *>(), nullptr);
    EXPECT_EQ(card->findChild<ProviderMark *>(), nullptr);
    // The build count tells a real rebuild from a skipped one. Equal inputs must keep it, and
    // changing only the working flag must raise it.
    const int builds = home.buildCount();
    home.setInputs({store.workspace.get(), store.home(), false, nullptr});
    EXPECT_EQ(home.buildCount(), builds) << "the same inputs make nothing again";
    home.setInputs({store.workspace.get(), store.home(), true, nullptr});
    EXPECT_GT(home.buildCount(), builds);
    EXPECT_FALSE(
        home.findChild<QPushButton *>(u"home-open-"_s + store.workspace->projectForPath(top)->id)->isEnabled());
}

TEST(WorkspaceHome, AWorktreeRowOfAProjectCardOpensThatWorktree)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    TempDir trees;
    const QString linkedFolder = trees.path() + u"/feature-tree"_s;
    // The worktree's folder is "feature-tree" and its branch is "feature". The different names let
    // the checks below tell whether a label comes from the folder or from the branch.
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, linkedFolder});
    HomeFixture f;
    const QString top = f.opened(repo.path());
    const QString linked = QFileInfo(linkedFolder).canonicalFilePath();
    f.openHome();
    const QString id = f.workspace->projectForPath(top)->id;
    HomeButton *row = nullptr;
    // Card and row are looked up afresh on each poll, since the card can be there before the model
    // has read its worktrees and a rebuild can replace both.
    ASSERT_TRUE(waitUntil([&] {
        auto *card = f.child(u"home-project-"_s + id);
        row = card ? card->findChild<HomeButton *>(u"home-worktree-"_s + linked) : nullptr;
        return row != nullptr;
    })) << "the open model's worktrees join the card";
    EXPECT_EQ(row->findChild<QLabel *>(u"worktree-label"_s)->text(), u"feature-tree"_s);
    EXPECT_EQ(row->accessibleName(), u"feature-tree"_s) << "a reader names the row as it is shown";

    // While the page works, the rows, "Open" and "Remove from workspace" do nothing.
    f.page()->page().setWorking(true);
    f.page()->render();
    // The row is fetched again because the render may have replaced it, and the pointer from
    // before would then be stale.
    row = f.child<HomeButton>(u"home-worktree-"_s + linked);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_FALSE(f.child<QPushButton>(u"home-open-"_s + id)->isEnabled());
    EXPECT_FALSE(f.child<QToolButton>(u"home-remove-"_s + id)->isEnabled());
    f.page()->page().setWorking(false);
    f.page()->render();

    QTest::mouseClick(f.child<HomeButton>(u"home-worktree-"_s + linked), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == linked; }));
    // The path changes before the repository has been read, so the snapshot needs a wait of its
    // own. The snapshot is itself optional and must hold a value before the branch is read.
    ASSERT_TRUE(waitUntil([&] { return f.page() && f.page()->snapshot() && f.page()->snapshot()->has_value(); }));
    EXPECT_EQ((*f.page()->snapshot())->branch, u"feature"_s) << "the worktree itself is shown";
}

TEST(WorkspaceHome, CloningFromTheHomeOpensTheNewClone)
{
    TestRepo source;
    const QString head = source.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    TempDir place;
    HomeFixture f;
    f.openHome();

    // One row per attempt. A message is matched as a part of what the page shows, so "already
    // exists" is enough for a text that also names the folder.
    struct Case {
        const char *name;
        QString url;
        QString destination;
        std::optional<QString> message;  // none: the clone opens
    };
    // write() gives the path of the file, so its parent, the "taken" folder, becomes a destination
    // that already has something in it.
    const QString taken = place.write(u"taken/file.txt"_s, "here\n");
    const QList<Case> cases{
        {"nothing typed", u""_s, u""_s, u"Enter where to clone from and a new destination folder."_s},
        {"a relative destination", source.path(), u"clone-here"_s, u"Enter the destination as a full folder path."_s},
        {"a folder that is not empty", source.path(), QFileInfo(taken).absolutePath(), u"already exists"_s},
        {"a new folder", source.path(), place.path() + u"/fresh clone"_s, std::nullopt},
        {"a file:// URL", QUrl::fromLocalFile(source.path()).toString(), place.path() + u"/over-url"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // After a successful clone the window shows the new repository, so the next case first
        // goes back. After a refusal it is still on the home and no command is needed.
        if (!f.session->current().isHome())
            f.page()->commands().trigger(WindowCommand::home);
        ASSERT_TRUE(waitUntil([&] { return f.session->current().isHome() && f.shownHome() != nullptr; }));
        f.shownHome()->cloneButton()->click();
        CloneRepositoryDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = f.cloneDialog()) != nullptr; }));
        typeInto(dialog, u"clone-url"_s, c.url);
        typeInto(dialog, u"clone-destination"_s, c.destination);
        dialog->findChild<QPushButton *>(u"clone-confirm"_s)->click();
        if (c.message) {
            ASSERT_TRUE(waitUntil([&] { return f.page()->page().page().message.has_value(); }));
            EXPECT_TRUE(f.page()->page().page().message->contains(*c.message))
                << f.page()->page().page().message->toStdString();
            EXPECT_TRUE(f.session->current().isHome()) << "the window stays where it was";
            // The message must be cleared, or the wait of the next refused case would be satisfied
            // at once by this old text.
            f.page()->page().setMessage(std::nullopt);
            continue;
        }
        const QString clone = QFileInfo(c.destination).absoluteFilePath();
        ASSERT_TRUE(waitUntil([&] { return f.session->current().path && !f.session->current().isHome(); }));
        EXPECT_EQ(*f.session->current().path, QFileInfo(clone).canonicalFilePath());
        // The clone's HEAD equals the source's only commit, which shows that the content arrived
        // and not merely an empty folder.
        EXPECT_EQ(git(clone, {u"rev-parse"_s, u"HEAD"_s}).trimmed(), head.toUtf8());
        EXPECT_TRUE(f.workspace->projectForPath(*f.session->current().path).has_value()) << "it joins the workspace";
    }
    // The relative destination would have landed in the folder the test runs in, so its absence
    // shows that the refusal came before anything was created.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(u"clone-here"_s)));
}

TEST(WorkspaceHome, TheCloneDialogHandsBackWhatWasTyped)
{
    HomeFixture f;
    f.openHome();
    // Two levels of optional keep two states apart: an empty outer one means the dialog is still
    // open, and an empty inner one means it was cancelled.
    std::optional<std::optional<CloneAnswer>> answer;
    // The parent and the place for the answer are parameters, which a coroutine copies into its
    // frame, so they are still valid when it resumes after the dialog closes.
    auto asking = [](QWidget *parent, std::optional<std::optional<CloneAnswer>> *out) -> QCoro::Task<> {
        QCoro::Task<std::optional<CloneAnswer>> prompt = askCloneRepository(parent);
        *out = co_await prompt;
    };
    for (const bool clone : {true, false}) {
        answer.reset();
        // The question has to run detached. Waiting for it here would never end, because the
        // answer comes from the clicks this test makes afterwards.
        detach(asking(f.page(), &answer));
        CloneRepositoryDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = f.cloneDialog()) != nullptr; }));
        EXPECT_EQ(dialog->windowTitle(), u"Clone repository"_s);
        typeInto(dialog, u"clone-url"_s, u"  https://example.invalid/a.git "_s);
        typeInto(dialog, u"clone-destination"_s, u" /tmp/a "_s);
        auto *partial = dialog->findChild<AppCheckbox *>(u"clone-partial"_s);
        ASSERT_NE(partial, nullptr);
        EXPECT_FALSE(partial->value());
        partial->box()->click();
        EXPECT_TRUE(partial->value());
        EXPECT_TRUE(dialog->partial()) << "the holder has the choice";
        dialog->findChild<QPushButton *>(clone ? u"clone-confirm"_s : u"clone-cancel"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        if (clone) {
            // The spaces around both texts come back untouched, so the dialog does no trimming and
            // its caller gets exactly what was typed. The order is destination, partial, URL.
            EXPECT_EQ(*answer, (CloneAnswer{u" /tmp/a "_s, true, u"  https://example.invalid/a.git "_s}));
        } else {
            EXPECT_EQ(*answer, std::nullopt);
        }
    }
}

TEST(WorkspaceHome, AttentionCardsComeFromTheStatusIndex)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    HomeFixture f;
    const QString top = f.opened(repo.path());
    const QString name = f.workspace->projectForPath(top)->name;
    f.openHome();

    // Thirteen that need the user (newest first within a status), and two that do not.
    QList<AgentStatusItem> items;
    // Gives run:n00 to run:n10, with the minute equal to the number, so n10 is the newest. The
    // zero padding keeps the keys equally long.
    for (int i = 0; i < 11; ++i)
        items.append(agent(u"run:n%1"_s.arg(i, 2, 10, QChar(u'0')), AgentStatus::needsYou, top, i));
    // This agent is newer than those that need the user, minute 100 against at most 10, yet it is
    // expected after them: the status is compared before the time. Its folder lies outside the
    // project.
    items.append(agent(u"run:failed"_s, AgentStatus::failed, u"/elsewhere/tool"_s, 100, AgentProvider::codex));
    items.append(agent(u"run:ready"_s, AgentStatus::ready, top + u"/sub"_s, 100, AgentProvider::codex, true));
    items.append(agent(u"run:working"_s, AgentStatus::working, top, 200));
    // A ready item that was already read asks for nothing, so it counts among the 15 agents but
    // not among the 13 under "Needs you".
    items.append(agent(u"run:read"_s, AgentStatus::ready, top, 300));
    f.index.setItems(items);
    ASSERT_TRUE(waitUntil([&] { return f.child(u"home-attention"_s) != nullptr; }));
    EXPECT_EQ(f.text(u"home-figures"_s), u"1 project · 15 agents with a live status"_s);
    auto *heading = f.child(u"heading-Needs you"_s);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->findChild<QLabel *>(u"heading-count"_s)->text(), u"13"_s);
    QStringList keys;
    // Only direct children are cards of this section; a search through all descendants could also
    // pick up buttons nested deeper.
    for (HomeButton *card : f.child(u"home-attention"_s)->findChildren<HomeButton *>(Qt::FindDirectChildrenOnly))
        keys.append(card->objectName());
    // The heading counts all 13, but only 12 cards are shown: positions 0 to 10 hold n10 down to
    // n00, and position 11 holds the failed one.
    ASSERT_EQ(keys.size(), 12) << keys.join(u' ').toStdString();
    EXPECT_EQ(keys.first(), u"home-agent-run:n10"_s) << "newest first";
    EXPECT_EQ(keys[10], u"home-agent-run:n00"_s);
    EXPECT_EQ(keys[11], u"home-agent-run:failed"_s);
    EXPECT_FALSE(keys.contains(u"home-agent-run:ready"_s)) << "the unread ready one is the thirteenth: left out";

    auto *failed = f.child(u"home-agent-run:failed"_s);
    EXPECT_EQ(failed->findChild<QLabel *>(u"agent-location"_s)->text(), u"tool"_s) << "no project owns it";
    auto *needing = f.child(u"home-agent-run:n05"_s);
    // Inside a project the location is the project's name and the worktree's folder name. Without
    // a project it is just the last part of the path, as in "tool" above.
    EXPECT_EQ(needing->findChild<QLabel *>(u"agent-location"_s)->text(), name + u" / "_s + QFileInfo(top).fileName());
    EXPECT_EQ(needing->findChild<QLabel *>(u"agent-title"_s)->text(), u"Task run:n05"_s);

    // The project card sums its folders' agents and marks its rows.
    auto *card = f.child(u"home-project-"_s + f.workspace->projectForPath(top)->id);
    ASSERT_NE(card->findChild<AgentStatusSummary *>(), nullptr);
    auto *row = card->findChild<HomeButton *>(u"home-worktree-"_s + top);
    EXPECT_EQ(row->findChild<QLabel *>(u"worktree-agents"_s)->text(), u"13"_s);
    // The working agent in this folder is newer, at minute 200, but the row shows the status that
    // needs the user, so urgency wins over time.
    EXPECT_EQ(row->findChild<AgentStatusGlyph *>()->status(), AgentStatus::needsYou);

    // A build with nothing new makes nothing again; a new status does.
    const int builds = f.shownHome()->buildCount();
    // The same list is set again on purpose: an index update that changes nothing visible must not
    // cost a rebuild.
    f.index.setItems(items);
    f.page()->render();
    EXPECT_EQ(f.shownHome()->buildCount(), builds);
    // Removes run:n00, which needed the user, so the count in the heading falls from 13 to 12.
    items.removeFirst();
    f.index.setItems(items);
    ASSERT_TRUE(waitUntil([&] { return f.shownHome()->buildCount() > builds; }));
    EXPECT_EQ(f.child(u"heading-Needs you"_s)->findChild<QLabel *>(u"heading-count"_s)->text(), u"12"_s);

    // A card opens its agent's folder in this window.
    QTest::mouseClick(f.child<HomeButton>(u"home-agent-run:n05"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.session->current().path == top; }));
}

TEST(WorkspaceHome, AProjectCardShowsItsFiveBusiestFolders)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    TempDir trees;
    QStringList linked;
    for (int i = 1; i <= 6; ++i) {
        const QString folder = trees.path() + u"/tree-%1"_s.arg(i);
        repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"b%1"_s.arg(i), folder});
        // A path can be resolved only once it exists, because canonicalFilePath() is empty for a
        // missing one. It is therefore read after Git has made the worktree. linked[0] is tree-1
        // and linked[4] is tree-5.
        linked.append(QFileInfo(folder).canonicalFilePath());
    }
    // A seventh worktree not open anywhere and not listed by the model's read yet: only the index
    // knows it, and it joins once its common Git folder is known.
    HomeFixture f;
    const QString top = f.opened(repo.path());
    const QString late = trees.path() + u"/late"_s;
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"late"_s, late});
    const QString lateFolder = QFileInfo(late).canonicalFilePath();
    f.openHome();
    const QString id = f.workspace->projectForPath(top)->id;
    // Three agents work in the late folder, two in linked[4] and a single idle one sits in
    // linked[2]. The other folders have none, so they can only fill the places that remain.
    QList<AgentStatusItem> items{
        agent(u"run:a"_s, AgentStatus::working, linked[4], 1),
        agent(u"run:b"_s, AgentStatus::working, linked[4], 2, AgentProvider::codex),
        agent(u"run:c"_s, AgentStatus::idle, linked[2], 3),
        agent(u"run:d"_s, AgentStatus::working, lateFolder, 4),
        agent(u"run:e"_s, AgentStatus::working, lateFolder, 5),
        agent(u"run:f"_s, AgentStatus::working, lateFolder, 6, AgentProvider::codex),
    };
    f.index.setItems(items);
    // Turns the rows of the card back into paths, in the order shown, by cutting off the common
    // prefix of their names. It gives an empty list while there is no card, so it can be polled.
    auto rowNames = [&] {
        QStringList names;
        auto *card = f.child(u"home-project-"_s + id);
        if (!card)
            return names;
        for (HomeButton *row : card->findChildren<HomeButton *>())
            names.append(row->objectName().mid(QStringLiteral("home-worktree-").size()));
        return names;
    };
    // The late folder is the last thing to arrive, since the index must first find its repository.
    // Waiting for just any rows could compare an order that is not final.
    ASSERT_TRUE(waitUntil([&] { return rowNames().contains(lateFolder); })) << rowNames().join(u' ').toStdString();
    // Three, two and one agents give the first three places; the main folder and the first linked
    // worktree follow with none. Eight folders exist and five are shown.
    EXPECT_EQ(rowNames(), (QStringList{lateFolder, linked[4], linked[2], top, linked[0]}))
        << rowNames().join(u' ').toStdString();
    auto *card = f.child(u"home-project-"_s + id);
    auto *busiest = card->findChild<HomeButton *>(u"home-worktree-"_s + linked[4]);
    EXPECT_EQ(busiest->findChildren<ProviderMark *>().size(), 2) << "one mark per provider";
    EXPECT_EQ(busiest->findChild<QLabel *>(u"worktree-agents"_s)->text(), u"2"_s);
}

TEST(WorkspaceHome, RemovingAProjectFromTheWorkspaceAsksFirst)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    HomeFixture f;
    const QString top = f.opened(repo.path());
    // A copy, so its name and id stay usable after the workspace has changed its own list.
    const ProjectProfile project = *f.workspace->projectForPath(top);
    f.openHome();
    // Cancelling comes first, because it must leave the project listed for the second round, which
    // then asks again and confirms.
    for (const bool confirm : {false, true}) {
        ASSERT_TRUE(waitUntil([&] { return f.child(u"home-remove-"_s + project.id) != nullptr; }));
        f.child<QToolButton>(u"home-remove-"_s + project.id)->click();
        ConfirmActionDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = f.dialog()) != nullptr; }));
        EXPECT_EQ(dialog->windowTitle(),
                  u"Remove "_s + project.name + u" from "_s + f.workspace->profile(f.home()).name + u"?"_s);
        (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        if (!confirm) {
            // There is no event to wait for when nothing should happen, so a short pause gives a
            // wrongly started removal the time to show itself.
            nothingMoreWithin(std::chrono::milliseconds(50));
            EXPECT_TRUE(f.workspace->profile(f.home()).lists(project.id));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !f.workspace->profile(f.home()).lists(project.id); }));
    ASSERT_TRUE(waitUntil([&] { return f.child(u"home-intro"_s) != nullptr; }));
    EXPECT_EQ(f.child(u"home-project-"_s + project.id), nullptr);
    EXPECT_TRUE(f.workspace->projects().find(project.id)) << "only the membership goes";
    EXPECT_TRUE(QFileInfo::exists(top + u"/a.txt"_s));
}

TEST(WorkspaceHome, TwelveProjectsLightAndDarkWideAndNarrow)
{
    TestRepo first;
    first.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    // Holds the copies until the end of the test, since the projects opened from them need their
    // folders to stay on disk.
    std::vector<std::unique_ptr<TestRepo>> copies;
    HomeFixture f;
    QStringList tops{f.opened(first.path())};
    for (int i = 1; i < 12; ++i) {
        // Eleven copies of the first repository join the original, which makes twelve projects
        // with the same content but each in its own folder.
        copies.push_back(std::make_unique<TestRepo>(TestRepo::CopyOf{first}));
        tops.append(f.opened(copies.back()->path()));
    }
    QList<AgentStatusItem> items{
        agent(u"run:review"_s, AgentStatus::needsYou, tops[0], 3),
        agent(u"run:tests"_s, AgentStatus::failed, tops[1], 2, AgentProvider::codex),
        agent(u"run:answer"_s, AgentStatus::ready, tops[2], 1, AgentProvider::claudeCode, true),
        agent(u"run:build"_s, AgentStatus::working, tops[0], 4, AgentProvider::codex),
    };
    const QStringList titles{u"Review the parser change before it lands on main"_s, u"Fix the flaky image tests"_s,
                             u"Explain the history paging"_s, u"Speed up the build"_s};
    const QStringList labels{u"Waiting for approval"_s, u"Turn failed"_s, u"Response ready · unread"_s, u"Working"_s};
    // The short titles and labels that agent() derives are replaced by longer, realistic texts, so
    // the pictures and the width check below see cards with real content. This happens before the
    // index receives the items.
    for (qsizetype i = 0; i < items.size(); ++i) {
        items[i].title = titles[i];
        items[i].view.label = labels[i];
    }
    f.index.setItems(items);
    f.openHome();
    ASSERT_TRUE(waitUntil([&] { return f.child(u"home-projects"_s) != nullptr; }));
    EXPECT_EQ(f.text(u"home-figures"_s), u"12 projects · 4 agents with a live status"_s);
    // The pattern is anchored and ends in a hyphen, so it matches the cards by their ids and not
    // the "home-projects" container or the buttons within a card.
    EXPECT_EQ(f.child(u"home-projects"_s)->findChildren<QWidget *>(QRegularExpression(u"^home-project-"_s)).size(), 12);
    for (const ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        // The theme is stored before the sizes are tried, so each of the two themes is pictured at
        // both sizes: four pictures, each with its own name.
        runTask(f.workspace->setTheme(theme));
        for (const QSize size : {QSize(1440, 900), QSize(720, 640)}) {
            f.resizeTo(size);
            ASSERT_NE(f.shownHome(), nullptr);
            // Every card fits beside the others: none is wider than the home.
            for (QWidget *card :
                 f.child(u"home-projects"_s)->findChildren<QWidget *>(QRegularExpression(u"^home-project-"_s)))
                EXPECT_LE(card->width(), f.shownHome()->viewport()->width());
            homeShot(f.window, u"home-%1-%2x%3"_s.arg(toName(theme)).arg(size.width()).arg(size.height()));
        }
    }
}

}  // namespace

namespace {

// The shown workspace manager of the window, once there is one.
WorkspaceManager *shownManager(QWidget *window)
{
    WorkspaceManager *found = nullptr;
    // The result of the wait is not checked here; a manager that never shows leaves null, which
    // the callers assert on.
    waitUntil([&] {
        for (WorkspaceManager *manager : window->findChildren<WorkspaceManager *>())
            if (manager->isVisible())
                found = manager;
        return found != nullptr;
    });
    return found;
}

// Creates a workspace of that name from the shown manager's header.
void createFrom(WorkspaceManager *manager, const QString &name)
{
    ASSERT_NE(manager, nullptr);
    manager->findChild<QPushButton *>(u"new-workspace"_s)->click();
    WorkspaceNameDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The name dialog belongs to the manager and appears after the click, so it is searched
        // for again on each poll and must also be visible before keys are sent to it.
        dialog = manager->findChild<WorkspaceNameDialog *>();
        return dialog && dialog->isVisible();
    }));
    // The keys are added to whatever the field holds, so this relies on a new workspace's name
    // starting out empty.
    QTest::keyClicks(dialog->nameField(), name);
    dialog->confirmButton()->click();
    // The manager hides itself once the workspace is made, so its closing marks the point from
    // which callers can look for the new workspace.
    ASSERT_TRUE(waitUntil([&] { return !manager->isVisible(); }));
}

// Reads the settings back from disk instead of asking the store, so it shows what was really
// saved. A file without a value gives an empty text.
QString savedText(const GitWorkspace &store)
{
    return SecureFile(store.settingsFile(), u"preferences"_s).readNow().value_or(QString());
}

}  // namespace

TEST(WorkspaceHome, TheSidebarsWorkspaceBarSwitchesTheWindowAndOpensTheManager)
{
    HomeFixture f;
    f.openHome();
    auto *bar = f.page()->findChild<WorkspaceBar *>();
    ASSERT_NE(bar, nullptr);
    // Being visible is not enough: the switcher must also be enabled before its popup can be used.
    ASSERT_TRUE(waitUntil([&] { return bar->isVisibleTo(f.window) && bar->switcher()->isEnabled(); }));
    EXPECT_EQ(bar->switcher()->displayText(), u"Personal"_s);
    // The sidebar decides the width, so the test does not assume one arrangement. It checks that
    // the wide form and the caption both follow the same limit.
    EXPECT_EQ(bar->isWide(), bar->width() >= WorkspaceBar::wideWidth);
    EXPECT_EQ(bar->caption()->isVisibleTo(bar), bar->width() >= WorkspaceBar::wideWidth)
        << "the layout follows the width the sidebar gives";
    homeShot(f.window, u"workspace-bar-in-window"_s);

    // Choosing another workspace moves the window there.
    AppSelectBase *select = bar->switcher();
    const qsizetype row = select->rowKeys().indexOf(u"workspace-option-work"_s);
    ASSERT_GE(row, 0);
    select->openPopup();
    ASSERT_TRUE(select->isPopupOpen());
    // The click is placed by arithmetic on the popup's content: row 1 gives y = 4 + 46 + 23 = 73,
    // and 23 is half of 46, the middle of the row. A change to the height or the top offset of the
    // rows must be repeated here.
    QTest::mouseClick(select->popup()->findChild<QScrollArea *>()->widget(), Qt::LeftButton, {},
                      QPoint(40, 4 + 46 * int(row) + 23));
    ASSERT_TRUE(waitUntil([&] { return f.session->current().workspaceId == u"work"_s; }));

    // The manager from the bar: a new workspace moves the window to it and is in the settings file.
    ASSERT_TRUE(waitUntil([&] {
        // The bar is looked up again because the page may have been rebuilt for the other
        // workspace. Its inputs must name that workspace before the manager is opened, or the
        // manager could start on the old one.
        bar = f.page()->findChild<WorkspaceBar *>();
        return bar && bar->isVisibleTo(f.window) && bar->inputs().workspaceId == u"work"_s;
    }));
    bar->manageButton()->click();
    WorkspaceManager *manager = shownManager(f.window);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->workspaceId(), u"work"_s);
    homeShot(manager, u"workspace-manager-in-window"_s);
    createFrom(manager, u"Clients"_s);
    // The name is read through the session's current workspace, so this holds only if the
    // workspace was created and the window also moved to it.
    ASSERT_TRUE(waitUntil([&] { return f.workspace->profile(f.session->current().workspaceId).name == u"Clients"_s; }));
    // The quotes are part of the search, so only the whole name as a JSON string matches, not a
    // longer one that contains it.
    EXPECT_TRUE(savedText(*f.workspace).contains(u"\"Clients\""_s));
}

TEST(WorkspaceHome, ConnectingAnExistingProjectOpensTheManagerOverTheHomesWorkspace)
{
    HomeFixture f;
    f.openHome();
    ASSERT_NE(f.shownHome(), nullptr);
    f.shownHome()->connectButton()->click();
    WorkspaceManager *manager = shownManager(f.window);
    ASSERT_NE(manager, nullptr);
    // The manager must open on the workspace whose home was shown, because a project connected
    // there joins the workspace the manager is on.
    EXPECT_EQ(manager->workspaceId(), f.home());
    createFrom(manager, u"Consulting"_s);
    ASSERT_TRUE(
        waitUntil([&] { return f.workspace->profile(f.session->current().workspaceId).name == u"Consulting"_s; }));
}

TEST(WorkspaceHome, TheSidebarRemovesAProjectWithTheSameConfirmationAsTheHome)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
    HomeFixture f;
    const QString top = f.opened(repo.path());
    const ProjectProfile project = *f.workspace->projectForPath(top);
    f.openHome();
    auto *sidebar = f.page()->findChild<WorkspaceSidebar *>();
    ASSERT_NE(sidebar, nullptr);
    // The sidebar's rows are keyed by project id and appear after the page is built, so the row is
    // awaited before an action is sent to it.
    ASSERT_TRUE(waitUntil([&] { return sidebar->row(u"project-"_s + project.id) != nullptr; }));
    // Runs the row's action by name instead of through a menu. The result says whether the sidebar
    // accepted it, and the confirmation follows later.
    ASSERT_TRUE(sidebar->act(u"project-"_s + project.id, u"remove"_s));
    ConfirmActionDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = f.dialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), u"Remove "_s + project.name + u" from Personal?"_s);
    EXPECT_EQ(dialog->confirmButton()->text(), u"Remove from workspace"_s);
    dialog->confirmButton()->click();
    // The project leaves the workspace some time after the click, so the membership is polled.
    ASSERT_TRUE(waitUntil([&] { return !f.workspace->profile(f.home()).lists(project.id); }));
    EXPECT_TRUE(f.workspace->projects().find(project.id)) << "only the membership goes";
}
