/*
 * Checks the plain functions behind the workspace sidebar: the text that describes a worktree, the
 * age labels, the search, the order and batching of discovery, and the rules that enable menu
 * entries. The tests pass values in and compare what comes back, with no widget, no repository and
 * no event loop. The worktrees come from sampleWorktree and differ only in their flags and in
 * whether their folder is known to exist.
 */
#include "features/navigation/domain/workspace_sidebar_data.h"

#include "core/state/describe_error.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

// exists has three states. Unknown (nullopt) reads like a present folder in the facts line; only
// false gives "Folder unavailable" and drops the change count and the health notes.
SidebarWorktree sampleWorktree(bool main, std::optional<bool> exists, bool locked = false, bool prunable = false)
{
    GitWorktree w;
    w.path = u"/src/app-topic"_s;
    w.branch = u"topic"_s;
    w.isMain = main;
    w.locked = locked;
    w.prunable = prunable;
    return SidebarWorktree{w, exists};
}

TEST(WorkspaceSidebarData, FactsLineOfEachKindOfWorktree)
{
    struct Case {
        const char *name;
        SidebarWorktree worktree;
        bool current;
        // nullopt means the status was not loaded, 0 reads "Clean" and 3 reads "3 changed".
        std::optional<qsizetype> changed;
        QStringList health;
        QString facts;
    };
    const QList<Case> cases{
        {"current clean main",
         sampleWorktree(true, true),
         true,
         0,
         {u"In main"_s},
         u"Current · Main · Clean · In main"_s},
        {"linked with changes", sampleWorktree(false, std::nullopt), false, 3, {}, u"Linked · 3 changed"_s},
        {"not loaded",
         sampleWorktree(false, true, true),
         false,
         std::nullopt,
         {},
         u"Linked · Locked · Status not loaded"_s},
        {"gone folder hides health",
         sampleWorktree(false, false, false, true),
         false,
         2,
         {u"2 not pushed"_s},
         u"Linked · Prunable · Folder unavailable"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worktreeFactsText(c.worktree, c.current, c.changed, c.health), c.facts);
    }
}

TEST(WorkspaceSidebarData, AgentAgesAndSearchAndOrder)
{
    // Negative ages and those under a minute read "now". Larger ones are cut down to the whole
    // unit: 61 minutes give "1h", 25 hours "1d".
    EXPECT_EQ(agentAge(seconds(-5)), u"now"_s);
    EXPECT_EQ(agentAge(seconds(59)), u"now"_s);
    EXPECT_EQ(agentAge(minutes(61)), u"1h"_s);
    EXPECT_EQ(agentAge(hours(25)), u"1d"_s);
    EXPECT_EQ(agentAge(minutes(12)), u"12m"_s);

    EXPECT_TRUE(sidebarContains(u"Quorl /src/quorl"_s, u"  QUORL "_s));
    EXPECT_TRUE(sidebarContains(u"anything"_s, u"   "_s)) << "white space alone filters nothing";
    EXPECT_FALSE(sidebarContains(u"anything"_s, u"else"_s));

    const QList<WorkspaceProject> members{{u"a"_s, u"/a"_s}, {u"b"_s, u"/b"_s}, {u"c"_s, u"/c"_s}, {u"d"_s, u"/d"_s}};
    // The result holds indexes into members: c (2) and d (3) move to the front, then the rest keep
    // their order, 0 and 1.
    EXPECT_EQ(discoveryOrder(members, u"c"_s, u"d"_s), (QList<int>{2, 3, 0, 1}));
    EXPECT_EQ(discoveryOrder(members, std::nullopt, std::nullopt), (QList<int>{0, 1, 2, 3}));
    QList<int> publishing;
    for (int p = 0; p < 60; ++p) {
        if (publishesAfter(p))
            publishing << p;
    }
    EXPECT_EQ(publishing, (QList<int>{0, 24, 49}));

    EXPECT_EQ(describeError(std::make_exception_ptr(ProjectFolderMissing(u"/old/place"_s))),
              u"Folder missing: /old/place"_s);
}

TEST(WorkspaceSidebarData, MenusAreJudgedAgainWhenChosen)
{
    const ProjectRowContext first{false, true, true, false};
    QStringList enabled;
    for (const SidebarAction &action : projectActions(first)) {
        if (action.enabled)
            enabled << action.id;
    }
    EXPECT_EQ(enabled, (QStringList{u"open"_s, u"window"_s, u"copy"_s, u"down"_s, u"remove"_s}));
    // Differs from first only in the second flag, so that flag alone takes "down" away.
    EXPECT_FALSE(projectActionAllowed(u"down"_s, ProjectRowContext{false, false, true, false}))
        << "no moving while a search runs";

    const SidebarWorktree main = sampleWorktree(true, true);
    const WorktreeRowContext offers{false, false, true, true, true};
    EXPECT_FALSE(worktreeActionAllowed(u"remove"_s, main, offers)) << "the main worktree stays";
    EXPECT_TRUE(worktreeActionAllowed(u"remove"_s, sampleWorktree(false, std::nullopt), offers));
    EXPECT_FALSE(worktreeActionAllowed(u"remove"_s, sampleWorktree(false, true, true), offers)) << "locked";
    // One field changes from offers, so the refusal can only come from it.
    WorktreeRowContext elsewhere = offers;
    elsewhere.inCurrentProject = false;
    EXPECT_FALSE(worktreeActionAllowed(u"remove"_s, sampleWorktree(false, true), elsewhere));
    QStringList ids;
    // Collects disabled entries too. The missing folder is enough for "prune" to appear, as the
    // prunable flag is false here.
    for (const SidebarAction &action : worktreeActions(sampleWorktree(false, false), offers))
        ids << action.id;
    EXPECT_EQ(ids, (QStringList{u"open"_s, u"agents"_s, u"window"_s, u"reveal"_s, u"copy"_s, u"remove"_s, u"prune"_s}));
}

}  // namespace
