/*
 * Checks the values behind the workspace home: the count line, the folders that belong to a
 * project, the order of its worktree rows and their labels. Folders come from the project's
 * membership, from the open models and from an AgentStatusIndex, and are matched by their common
 * Git folder. The index is filled by hand and may be absent, in which case the functions receive a
 * null pointer.
 */
#include "features/repository/domain/workspace_home_values.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// A status item with a live agent in the given folder. Keys differ within each index, so two
// agents in one folder stay two items.
AgentStatusItem at(QString key, QString cwd)
{
    AgentStatusItem item;
    item.key = std::move(key);
    item.cwd = std::move(cwd);
    item.view.status = AgentStatus::working;
    return item;
}

TEST(WorkspaceHomeValues, FiguresCountProjectsAndAgents)
{
    struct Case {
        qsizetype projects;
        qsizetype agents;
        QString text;
    };
    // The singular is used for exactly 1; zero takes the plural.
    const QList<Case> cases{
        {0, 0, u"0 projects · 0 agents with a live status"_s},
        {1, 1, u"1 project · 1 agent with a live status"_s},
        {12, 2, u"12 projects · 2 agents with a live status"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(homeFigures(c.projects, c.agents), c.text);
}

TEST(WorkspaceHomeValues, ProjectPathsGatherTheMembershipModelsAndIndexInOrderOnce)
{
    const ProjectProfile project{u"p"_s, u"tool"_s, u"/src/tool"_s, u"/src/tool/.git"_s};
    const WorkspaceProject member{u"p"_s, u"/src/tool"_s};
    // The first model has another common Git folder and is left out. The second adds its worktrees
    // in order, and the third repeats /trees/b, which is listed once.
    const QList<HomeOpenModel> models{
        {u"/other"_s, u"/other/.git"_s, {u"/other"_s}},
        {u"/src/tool"_s, u"/src/tool/.git"_s, {u"/src/tool"_s, u"/trees/a"_s, u"/trees/b"_s}},
        {u"/trees/b"_s, u"/src/tool/.git"_s, {}},
    };
    EXPECT_EQ(homeProjectPaths(project, member, models, nullptr),
              (QStringList{u"/src/tool"_s, u"/trees/a"_s, u"/trees/b"_s}));

    // The index's folders join once their common Git folder is known.
    AgentStatusIndex index([](QString folder) -> QCoro::Task<std::optional<QString>> {
        // Resolves folders below /trees/ to the project's Git folder and no others, so /elsewhere
        // must stay out of the result.
        co_return folder.startsWith(u"/trees/"_s) ? std::optional<QString>(u"/src/tool/.git"_s) : std::nullopt;
    });
    index.setItems({at(u"1"_s, u"/trees/c"_s), at(u"2"_s, u"/elsewhere"_s), at(u"3"_s, u"/trees/a"_s)});
    // This result is dropped on purpose: the folders are expected from the next call, when the
    // index has the resolver's answers.
    homeProjectPaths(project, member, models, &index);
    EXPECT_EQ(homeProjectPaths(project, member, models, &index),
              (QStringList{u"/src/tool"_s, u"/trees/a"_s, u"/trees/b"_s, u"/trees/c"_s}));

    // Without a known common folder only the project's own folder is taken from the index.
    ProjectProfile unknown = project;
    unknown.commonDir.clear();
    AgentStatusIndex own;
    // /trees/c cannot be matched without a common folder. The membership's /checkout comes first,
    // then the profile's own /src/tool, which has an agent.
    own.setItems({at(u"1"_s, u"/src/tool"_s), at(u"2"_s, u"/trees/c"_s)});
    EXPECT_EQ(homeProjectPaths(unknown, {u"p"_s, u"/checkout"_s}, {}, &own),
              (QStringList{u"/checkout"_s, u"/src/tool"_s}));
}

// Two agents put /f first. /c and /g tie at one and keep the order of the paths, as do /a and /b
// with none; /d and /e fall off after five rows.
TEST(WorkspaceHomeValues, RowsPutTheBusiestFoldersFirstAndKeepFive)
{
    AgentStatusIndex index;
    index.setItems({at(u"1"_s, u"/f"_s), at(u"2"_s, u"/f"_s), at(u"3"_s, u"/c"_s), at(u"4"_s, u"/g"_s)});
    const QStringList paths{u"/a"_s, u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s, u"/f"_s, u"/g"_s};
    QStringList shown;
    for (const HomeWorktreeRow &row : homeWorktreeRows(paths, &index))
        shown.append(row.path + u":"_s + QString::number(row.agents.size()));
    EXPECT_EQ(shown, (QStringList{u"/f:2"_s, u"/c:1"_s, u"/g:1"_s, u"/a:0"_s, u"/b:0"_s}));
    shown.clear();
    // Without an index every row has zero agents and the given order stays.
    for (const HomeWorktreeRow &row : homeWorktreeRows(paths.mid(0, 2), nullptr))
        shown.append(row.path + u":"_s + QString::number(row.agents.size()));
    EXPECT_EQ(shown, (QStringList{u"/a:0"_s, u"/b:0"_s}));
}

TEST(WorkspaceHomeValues, LabelsAndLocations)
{
    const WorkspaceProject member{u"p"_s, u"/src/tool"_s};
    EXPECT_EQ(homeRowLabel(u"/src/tool"_s, member), u"main worktree"_s);
    EXPECT_EQ(homeRowLabel(u"/trees/feature"_s, member), u"feature"_s);
    // Backslash paths are split as well, whatever platform the test runs on.
    EXPECT_EQ(homeRowLabel(u"C:\\trees\\fix"_s, member), u"fix"_s);
    EXPECT_EQ(homeAgentLocation(u"tool"_s, u"/trees/feature"_s), u"tool / feature"_s);
    // Without a project name the folder's name stands alone, with no separator in front.
    EXPECT_EQ(homeAgentLocation(std::nullopt, u"D:\\work\\x"_s), u"x"_s);
}

}  // namespace
