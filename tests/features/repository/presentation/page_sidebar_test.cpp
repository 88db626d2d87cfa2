#include "page_fixture.h"

#include "features/navigation/presentation/branch_list.h"
#include "features/navigation/presentation/workspace_sidebar.h"

#include "support/run_task.h"

#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct SidebarPage : PageFixture {
    SidebarPage()
    {
        repo.git({u"branch"_s, u"topic"_s});
        reread();
    }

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
    for (int i = 0; i < branches->model()->rows().size(); ++i) {
        if (branches->model()->row(i).key == u"branch-refs/heads/topic")
            topic = i;
    }
    ASSERT_GE(topic, 0);
    QListView *view = branches->view();
    sidebar->tree()->ensureWidgetVisible(view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(branches->model()->index(topic)).center() - QPoint(40, 0));
    ASSERT_TRUE(waitUntil([&] { return f.session->bloc().historyRef() == u"refs/heads/topic"_s; }));
    EXPECT_TRUE(waitUntil([&] { return f.session->bloc().ui().history; })) << "the history section shows";

    // Searching narrows the branch list as the user types.
    QTest::keyClicks(sidebar->searchField(), u"top"_s);
    ASSERT_TRUE(waitUntil([&] { return branches->model()->row(0).text == u"LOCAL · 1 of 2"_s; }));

    // Narrow windows keep the same sidebar in the drawer.
    f.window->resize(720, 640);
    f.page()->render();
    ASSERT_TRUE(waitUntil([&] { return f.page()->layout().sidebarInDrawer; }));
    EXPECT_EQ(f.sidebar(), sidebar);
    EXPECT_EQ(sidebar->window(), f.window);
}

}  // namespace
