/*
 * Exercises the workspace sidebar inside a real repository page: its project and worktree rows,
 * the branch list with its search, pruning, and the move into a drawer when the window gets
 * narrow. The fixture adds a branch and a worktree whose folder is gone, then reads the repository
 * again so the sidebar can show them. One test follows actions from the sidebar to the window's
 * state and to Git. The other only saves pictures and is skipped unless a folder for them is set.
 */
#include "page_fixture.h"

#include "features/git_workflow/presentation/prune_worktrees_dialog.h"
#include "features/navigation/presentation/branch_list.h"
#include "features/navigation/presentation/workspace_sidebar.h"
#include "shared/chrome/workbench_chrome.h"

#include "support/run_task.h"
#include "support/shots.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QListView>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct SidebarPage : PageFixture {
    SidebarPage()
    {
        repo.git({u"branch"_s, u"topic"_s});
        // The worktree lies beside the repository, not inside it, so it does not show up there as
        // untracked files.
        stale = repo.dir().path() + u"-stale"_s;
        repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"stale"_s, stale});
        // Deleting the folder directly, not through Git, leaves Git's record of the worktree
        // behind. That leftover record is what makes it stale.
        QDir(stale).removeRecursively();
        reread();
    }

    QString stale;

    // Looked up on every call, so comparing two results shows whether the page still holds the
    // same sidebar.
    WorkspaceSidebar *sidebar() const { return page()->findChild<WorkspaceSidebar *>(u"workspace-sidebar"_s); }
};

TEST(PageSidebar, TheWindowsSidebarListsTheOpenProjectAndItsBranchesInTheColumnAndTheDrawer)
{
    SidebarPage f;
    f.settle();
    WorkspaceSidebar *sidebar = f.sidebar();
    ASSERT_NE(sidebar, nullptr);
    const ProjectProfile project = *f.workspace->projectForPath(f.path);
    ASSERT_TRUE(waitUntil([&] { return sidebar->row(u"worktree-"_s + f.path) != nullptr; }));
    // The open model's snapshot answers: no Git ran and no folder was tested.
    EXPECT_EQ(sidebar->data().trees.value(project.id).value(0).exists, std::nullopt);
    ASSERT_NE(sidebar->row(u"project-"_s + project.id), nullptr);
    EXPECT_TRUE(sidebar->actionsOf(u"worktree-"_s + f.path).value(0).heading) << "the current worktree";

    // The branch list sits in the Branches section; a click on a branch shows its history.
    auto *branches = sidebar->findChild<BranchList *>();
    ASSERT_NE(branches, nullptr);
    EXPECT_TRUE(branches->isVisibleTo(sidebar));
    int topic = -1;
    // The rows include headings, so the branch is found by its key and not by a fixed index. The
    // result stays -1 when it is missing.
    for (int i = 0; i < branches->model()->rows().size(); ++i) {
        if (branches->model()->row(i).key == u"branch-refs/heads/topic")
            topic = i;
    }
    ASSERT_GE(topic, 0);
    QListView *view = branches->view();
    // Scrolls the list into view first, since the click goes to a position on screen.
    sidebar->tree()->ensureWidgetVisible(view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(branches->model()->index(topic)).center() - QPoint(40, 0));
    ASSERT_TRUE(waitUntil([&] { return f.session->bloc().historyRef() == u"refs/heads/topic"_s; }));
    EXPECT_TRUE(waitUntil([&] { return f.session->bloc().ui().history; })) << "the history section shows";

    // Searching narrows the branch list as the user types.
    QTest::keyClicks(sidebar->searchField(), u"top"_s);
    // Row 0 is the heading of the local branches. There are three, the initial one, topic and
    // stale, and only topic contains the typed text, hence 1 of 3.
    ASSERT_TRUE(waitUntil([&] { return branches->model()->row(0).text == u"LOCAL · 1 of 3"_s; }));

    // The clear button ends the search.
    sidebar->findChild<QAction *>(u"sidebar-search-clear"_s)->trigger();
    ASSERT_TRUE(waitUntil([&] { return branches->model()->row(0).text == u"LOCAL · 3"_s; }));

    // The stale worktree offers pruning; confirming it prunes Git's record of it.
    QString staleRow;
    // The row key is built from the path as the sidebar's own data holds it, so the lookup does
    // not depend on how the test spells that path.
    for (const SidebarWorktree &worktree : sidebar->data().trees.value(project.id)) {
        if (worktree.worktree.branch == u"stale")
            staleRow = u"worktree-"_s + worktree.worktree.path;
    }
    ASSERT_FALSE(staleRow.isEmpty());
    ASSERT_TRUE(sidebar->act(staleRow, u"prune"_s));
    PruneWorktreesDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = f.window->findChild<PruneWorktreesDialog *>()) != nullptr; }));
    // The confirm button is pressed only once the dialog allows pruning, because click() does
    // nothing on a disabled button.
    ASSERT_TRUE(waitUntil([&] { return dialog->data().mayPrune(); }));
    dialog->findChild<QPushButton *>(u"confirm-prune-worktrees"_s)->click();
    // Git prints the branch of each worktree in square brackets, so this text disappears together
    // with the record.
    ASSERT_TRUE(waitUntil([&] { return !f.repo.gitText({u"worktree"_s, u"list"_s}).contains(u"[stale]"_s); }));
    ASSERT_TRUE(waitUntil([&] { return sidebar->row(staleRow) == nullptr; })) << "the sidebar follows the snapshot";

    // Narrow windows keep the same sidebar in the drawer.
    f.window->resize(720, 640);
    f.page()->render();
    ASSERT_TRUE(waitUntil([&] { return f.page()->layout().sidebarInDrawer; }));
    // The pointer is the same as before the resize: the sidebar was moved into the drawer, not
    // built anew, and so keeps its state.
    EXPECT_EQ(f.sidebar(), sidebar);
    EXPECT_EQ(sidebar->window(), f.window);
}

TEST(PageSidebar, PicturesOfTheSidebarInTheColumnAndTheDrawerLightAndDark)
{
    if (qEnvironmentVariable("QUORL_SHOTS_DIR").isEmpty())
        GTEST_SKIP() << "pictures only";
    SidebarPage f;
    const QString linked = f.repo.dir().path() + u"-feature"_s;
    f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature/search"_s, linked});
    TestRepo other;
    other.commitFile(u"b.txt"_s, "b\n", u"First"_s);
    runTask(f.workspace->open(other.path(), f.home()));
    // Besides giving the pictures a changed file, this reads the repository again, which brings in
    // the worktree added above.
    f.stage(u"notes.txt"_s, "notes\n");
    f.settle();
    WorkspaceSidebar *sidebar = f.sidebar();
    ASSERT_NE(sidebar, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return !sidebar->data().loading && sidebar->row(u"worktree-"_s + f.path) != nullptr; }));
    for (const ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        runTask(f.workspace->setTheme(theme));
        const QString name = theme == ThemePreference::dark ? u"dark"_s : u"light"_s;
        // Set wide again in every round, because the round before left the window at the drawer's
        // width.
        f.window->resize(1440, 900);
        f.page()->render();
        ASSERT_TRUE(waitUntil([&] { return !f.page()->layout().sidebarInDrawer; }));
        saveShot(f.window, u"sidebar-column-"_s + name, 200);
        f.window->resize(1000, 760);
        f.page()->render();
        ASSERT_TRUE(waitUntil([&] { return f.page()->layout().sidebarInDrawer; }));
        auto *header = f.page()->findChild<WorkbenchHeader *>();
        ASSERT_NE(header, nullptr);
        QToolButton *projects = header->projectsButton();
        ASSERT_NE(projects, nullptr);
        ASSERT_TRUE(waitUntil([&] { return projects->isVisible(); }));
        projects->click();
        // In the drawer the sidebar stays hidden until the projects button is clicked, so the
        // picture waits for it to show.
        ASSERT_TRUE(waitUntil([&] { return sidebar->isVisible(); }));
        saveShot(f.window, u"sidebar-drawer-"_s + name, 200);
        projects->click();
    }
}

}  // namespace
