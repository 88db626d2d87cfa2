/*
 * Drives the real WorkspaceSidebar against a Git repository on disk and a workspace loaded from a
 * settings file. A test calls load, then inputs, then show: the first writes the settings and
 * opens the workspace, the second wires the callbacks to a log, the third creates the widget and
 * waits for discovery to end. After that the tests click, press keys or change the shared
 * SidebarState, and compare the log in calls, the sidebar's data and the widgets they find by
 * object name.
 */
#include "features/navigation/presentation/workspace_sidebar.h"

#include "core/agents/agent_status_index.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/git/open_repository_model.h"
#include "core/settings/git_workspace.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "core/storage/secure_file.h"
#include "features/navigation/domain/sidebar_state.h"
#include "shared/kit/agent_status_glyph.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/shots.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// One repository with a linked worktree, a locked one and a prunable one (its folder deleted),
// made once for the program and copied per case.
struct SharedRepository {
    TestRepo repo;
    // The commit gives "git worktree add -b" something to branch from. The worktrees themselves
    // are added to the copy in SetUp, because Git records a worktree by its absolute folder and
    // these belong to the temporary folder of one case.
    SharedRepository() { repo.commitFile(u"a.txt"_s, "a\n", u"a"_s); }
};

// Made on the first call and never deleted, so its destructor does not run among the other static
// objects at program exit.
SharedRepository &sidebarRepository()
{
    static SharedRepository *made = new SharedRepository;
    return *made;
}

// Gives back the text quoted and escaped, so the templates in load put no quotes around its
// placeholders.
QString jsonText(const QString &text) { return QString::fromUtf8(dumpJson(Json(text.toStdString()))); }

// The order of the members matters, since they are destroyed from last to first: the sidebar holds
// pointers to the workspace and to state, and the workspace holds pointers into core, so the one
// pointed to is declared before its user.
struct SidebarFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<TestRepo> repo;
    CoreServices core;
    std::unique_ptr<GitWorkspace> workspace;
    SidebarState state;
    std::unique_ptr<WorkspaceSidebar> sidebar;
    // Gets one line for each callback that runs, in the order they ran. Tests clear it between
    // steps so that a comparison covers only the latest ones.
    QStringList calls;
    // The first three are worktrees of the repository, the last two are folders of other projects.
    // Only SetUp uses the worktree paths; tests take them from the discovered data, so a row key
    // has the spelling that the sidebar was given.
    QString linked, locked, gone, missingFolder, plainFolder;

    void SetUp() override
    {
        repo = std::make_unique<TestRepo>(TestRepo::CopyOf{sidebarRepository().repo});
        linked = dir.path() + u"/linked"_s;
        locked = dir.path() + u"/locked"_s;
        gone = dir.path() + u"/gone"_s;
        repo->git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, linked});
        repo->git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"held"_s, locked});
        repo->git({u"worktree"_s, u"lock"_s, locked});
        repo->git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"old"_s, gone});
        // Deleting the folder directly, not through "git worktree remove", leaves Git's record
        // behind. That is what makes the worktree prunable.
        QDir(gone).removeRecursively();
        // This path is never created, whereas plainFolder exists but holds no repository. The two
        // make discovery fail in different ways.
        missingFolder = dir.path() + u"/moved-away"_s;
        plainFolder = dir.path() + u"/plain"_s;
        QDir().mkpath(plainFolder);
    }

    void TearDown() override
    {
        // The sidebar goes first because it points to the workspace. The shutdown is then run to
        // its end while core still exists; the check covers a case that never called load.
        sidebar.reset();
        if (workspace)
            runTask(workspace->shutdown());
    }

    // A workspace "w" with the repository, a project whose folder is gone and a plain folder.
    void load(const QStringList &extraMembers = {})
    {
        const QString common = QDir(repo->path() + u"/.git"_s).canonicalPath();
        // One arg call with several strings fills the placeholders in a single pass, so a percent
        // sign inside a path is not taken for another placeholder.
        QString projects = u"{\"id\":\"repo\",\"name\":\"repo\",\"path\":%1,\"commonDir\":%2},"
                           u"{\"id\":\"gone\",\"name\":\"gone\",\"path\":%3,\"commonDir\":%4},"
                           u"{\"id\":\"plain\",\"name\":\"plain\",\"path\":%5,\"commonDir\":\"\"}"_s.arg(
                               jsonText(repo->path()), jsonText(common), jsonText(missingFolder),
                               jsonText(missingFolder + u"/.git"_s), jsonText(plainFolder));
        QString members = u"{\"projectId\":\"repo\",\"path\":%1},{\"projectId\":\"gone\",\"path\":%2},"
                          u"{\"projectId\":\"plain\",\"path\":%3}"_s.arg(
                              jsonText(repo->path()), jsonText(missingFolder), jsonText(plainFolder));
        // An extra project needs both an entry in projects and a member that refers to its id. Its
        // folder does not exist, so it ends among the missing ones. Extras follow repo, gone and
        // plain, so the first of them has position 3.
        for (const QString &extra : extraMembers) {
            projects +=
                u",{\"id\":\"%1\",\"name\":\"%1\",\"path\":\"/nowhere/%1\",\"commonDir\":\"/nowhere/%1/.git\"}"_s.arg(
                    extra);
            members += u",{\"projectId\":\"%1\",\"path\":\"/nowhere/%1\"}"_s.arg(extra);
        }
        const QString document = u"{\"schemaVersion\":2,\"lastWorkspaceId\":\"w\",\"workspaces\":[{\"id\":\"w\","
                                 u"\"name\":\"Team\",\"color\":1,\"projects\":[%1],\"accountIds\":[]}],"
                                 u"\"projects\":[%2],\"accounts\":[]}"_s.arg(members, projects);
        const QString file = dir.file(u"settings/settings.secure"_s);
        makePrivateFolder(dir.file(u"settings"_s));
        SecureFile(file, u"preferences"_s).writeNow(document);
        OpenRepositoryModelFactory models = [](GitService *service, const GitRepository &repository,
                                               bool active) -> OpenRepositoryModel * {
            return new StaticRepositoryModel(service, repository, active);
        };
        workspace = std::make_unique<GitWorkspace>(&core.git(), &core.backups(), file, std::move(models));
        runTask(workspace->load());
    }

    // Call load first, as the workspace pointer is read here. Without a current path nothing
    // counts as open. The callbacks capture the fixture and only write to calls, so nothing is
    // really opened, moved or removed.
    WorkspaceSidebarInputs inputs(std::optional<QString> current = std::nullopt, bool busy = false)
    {
        WorkspaceSidebarInputs in;
        in.workspace = workspace.get();
        in.workspaceId = u"w"_s;
        in.state = &state;
        in.currentPath = std::move(current);
        in.busy = busy;
        WorkspaceSidebarActions &a = in.actions;
        a.open = [this](const QString &path) { calls << u"open "_s + path; };
        a.unlink = [this](const QString &id) { calls << u"unlink "_s + id; };
        a.reveal = [this](const QString &path) { calls << u"reveal "_s + path; };
        a.openInNewWindow = [this](const QString &path) { calls << u"window "_s + path; };
        a.relocate = [this](const QString &id) { calls << u"relocate "_s + id; };
        // The delta is signed: moving repo down logs "move repo 1", moving gone up logs "move gone
        // -1".
        a.move = [this](const QString &id, int delta) { calls << u"move %1 %2"_s.arg(id).arg(delta); };
        a.removeWorktree = [this](const QString &path) { calls << u"remove "_s + path; };
        a.prune = [this] { calls << u"prune"_s; };
        a.openRepository = [this] { calls << u"open repository"_s; };
        a.showAgentsIn = [this](const QString &path) { calls << u"agents "_s + path; };
        a.openAgent = [this](const QString &key, const QString &folder) { calls << u"agent "_s + key + u' ' + folder; };
        return in;
    }

    // A failed assertion in here ends show but not the test that called it. The size matters too:
    // at a width of 300 a project row has room for the agent summary, which is gone at 250, and
    // the height of 700 is what the scroll test has to overflow.
    void show(WorkspaceSidebarInputs in)
    {
        sidebar = std::make_unique<WorkspaceSidebar>(std::move(in));
        sidebar->resize(300, 700);
        sidebar->show();
        // An empty set of trees would keep this waiting, so the workspace needs at least one
        // project whose discovery succeeds; repo is that one.
        ASSERT_TRUE(waitUntil(
            [&] { return sidebar->hasFeature() && !sidebar->data().loading && !sidebar->data().trees.isEmpty(); }));
        // Runs the event loop a little longer, so that work queued by the last change is done
        // before a test looks for rows.
        QTest::qWait(20);
    }

    // Keys are "project-" with the project's id or "worktree-" with the worktree's path. The
    // result is null when the row is not shown, which the search test relies on.
    QWidget *rowOf(const QString &key) const { return sidebar->row(key); }

    // Opens the row's menu with its actions button and chooses the entry of that label.
    bool choose(const QString &key, const QString &label)
    {
        QWidget *row = rowOf(key);
        if (!row)
            return false;
        auto *button = row->findChild<QToolButton *>(u"row-actions"_s);
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        QMenu *menu = nullptr;
        // The lambda stores the popup it finds, so menu stays null if the wait runs out and the
        // check below turns that into false.
        waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; });
        if (!menu)
            return false;
        for (QAction *action : menu->actions()) {
            // A disabled entry with the right label does not count: the loop runs on, the menu is
            // closed and the result is false.
            if (action->text() == label && action->isEnabled()) {
                // A real click at the entry's place, not a direct trigger, so the menu closes and
                // delivers the choice as it would for a user.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                // The next call looks for the active popup, so this one has to be gone first or it
                // would be taken for the new menu.
                waitUntil([&] { return QApplication::activePopupWidget() == nullptr; });
                QTest::qWait(10);
                return true;
            }
        }
        menu->close();
        QTest::qWait(10);
        return false;
    }

    // The repository's worktrees in the order main, feature, held, old (Git lists them by folder).
    QList<SidebarWorktree> repositoryTrees()
    {
        // An unknown id gives an empty list, and a branch that is not named below is dropped.
        // Tests therefore assert a size of 4 before they use the indexes: 0 main, 1 linked, 2
        // locked, 3 with its folder deleted.
        const QList<SidebarWorktree> found = sidebar->data().trees.value(u"repo"_s);
        QList<SidebarWorktree> ordered;
        for (const QString &branch : {u"main"_s, u"feature"_s, u"held"_s, u"old"_s}) {
            for (const SidebarWorktree &worktree : found) {
                if (worktree.worktree.branch == branch)
                    ordered << worktree;
            }
        }
        return ordered;
    }

    // With enabledOnly both disabled entries and headings are left out; without it both are kept,
    // so a heading such as "Current worktree" is in the list.
    QStringList labelsOf(const QString &key, bool enabledOnly) const
    {
        QStringList labels;
        for (const SidebarAction &action : sidebar->actionsOf(key)) {
            if (!enabledOnly || (action.enabled && !action.heading))
                labels << action.label;
        }
        return labels;
    }
};

TEST_F(SidebarFixture, DiscoversEveryProjectAndShowsEachOnesRowState)
{
    load();
    show(inputs());
    const WorkspaceSidebarData &d = sidebar->data();
    const QList<SidebarWorktree> trees = repositoryTrees();
    ASSERT_EQ(trees.size(), 4);
    EXPECT_TRUE(trees[0].worktree.isMain);
    // exists is an optional, and an empty one equals neither true nor false. This check and the
    // one for false below therefore also prove that the folder was really looked up.
    EXPECT_EQ(trees[1].exists, true);
    EXPECT_TRUE(trees[2].worktree.locked);
    EXPECT_EQ(trees[3].exists, false) << "the folder of the prunable worktree is gone";
    EXPECT_EQ(d.errors.value(u"gone"_s), u"Folder missing: "_s + missingFolder);
    // missing covers just the projects whose folder is gone, while errors covers other failures as
    // well: gone is in both, plain only in errors.
    EXPECT_EQ(d.missing, QSet<QString>{u"gone"_s});
    EXPECT_TRUE(d.errors.contains(u"plain"_s)) << "a folder that is no repository fails its discovery";
    EXPECT_FALSE(d.missing.contains(u"plain"_s));
    EXPECT_TRUE(workspace->models().isEmpty()) << "listing worktrees opens no repository";
    EXPECT_EQ(sidebar->findChild<QWidget *>(u"row-agents"_s), nullptr) << "without agents no row shows any";
    EXPECT_TRUE(sidebar->findChildren<AgentStatusGlyph *>().isEmpty());

    // Nothing is open: the first project is shown with its worktree rows.
    QWidget *row = rowOf(u"worktree-"_s + trees[1].worktree.path);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->accessibleName().startsWith(u"feature, linked · Linked · Status not loaded"_s))
        << row->accessibleName().toStdString();
    QWidget *goneRow = rowOf(u"worktree-"_s + trees[3].worktree.path);
    ASSERT_NE(goneRow, nullptr);
    EXPECT_TRUE(goneRow->accessibleName().contains(u"Linked · Prunable · Folder unavailable"_s))
        << goneRow->accessibleName().toStdString();
    EXPECT_TRUE(rowOf(u"worktree-"_s + trees[2].worktree.path)
                    ->toolTip()
                    .endsWith(u"Locked against removal; opening remains available."_s));

    // A missing project is picked with a click and shows its error block and its buttons.
    QTest::mouseClick(rowOf(u"project-gone"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sidebar->findChild<QWidget *>(u"sidebar-error-gone"_s) != nullptr; }));
    auto *title = sidebar->findChild<QLabel *>(u"sidebar-error-title"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u"Folder missing"_s);
    EXPECT_EQ(title->toolTip(), u"Folder missing: "_s + missingFolder);
    saveShot(sidebar.get(), u"sidebar-folder-missing"_s);
    EXPECT_TRUE(calls.isEmpty()) << "a missing project is only selected";
    // Both buttons pass the project's id, not its path, because the saved path leads nowhere.
    sidebar->findChild<QPushButton *>(u"sidebar-locate"_s)->click();
    sidebar->findChild<QPushButton *>(u"sidebar-unlink"_s)->click();
    EXPECT_EQ(calls, (QStringList{u"relocate gone"_s, u"unlink gone"_s}));
    calls.clear();

    // The plain folder is no repository: its own title and "Open saved path".
    QTest::mouseClick(rowOf(u"project-plain"_s), Qt::LeftButton);
    // Unlike the missing project, this one has a folder, so the click opens it besides showing the
    // error block.
    EXPECT_EQ(calls, QStringList{u"open "_s + plainFolder});
    ASSERT_TRUE(waitUntil([&] { return sidebar->findChild<QWidget *>(u"sidebar-error-plain"_s) != nullptr; }));
    EXPECT_EQ(sidebar->findChild<QLabel *>(u"sidebar-error-title"_s)->text(), u"Worktrees unavailable"_s);
    calls.clear();
    sidebar->findChild<QPushButton *>(u"sidebar-open-saved"_s)->click();
    EXPECT_EQ(calls, QStringList{u"open "_s + plainFolder});
}

TEST_F(SidebarFixture, EveryMenuEntryOfProjectAndWorktreeRowsRunsThroughTheWidgets)
{
    load();
    // The current path is the repository's own folder, which makes the main worktree the current
    // one.
    show(inputs(repo->path()));
    const QList<SidebarWorktree> trees = repositoryTrees();
    ASSERT_EQ(trees.size(), 4);
    const QString mainRow = u"worktree-"_s + trees[0].worktree.path;
    const QString linkedRow = u"worktree-"_s + trees[1].worktree.path;
    const QString lockedRow = u"worktree-"_s + trees[2].worktree.path;
    const QString goneRow = u"worktree-"_s + trees[3].worktree.path;

    // The current worktree: a heading, no opening, no removal.
    const QList<SidebarAction> current = sidebar->actionsOf(mainRow);
    // Asserted, not just expected, because first() must not be called on an empty list.
    ASSERT_FALSE(current.isEmpty());
    EXPECT_TRUE(current.first().heading);
    EXPECT_EQ(current.first().label, u"Current worktree"_s);
    EXPECT_EQ(labelsOf(mainRow, true),
              (QStringList{u"Show agents"_s, u"Open in new window"_s, u"Reveal in Finder"_s, u"Copy worktree path"_s}));
    EXPECT_EQ(labelsOf(lockedRow, true), (QStringList{u"Open worktree"_s, u"Show agents"_s, u"Open in new window"_s,
                                                      u"Reveal in Finder"_s, u"Copy worktree path"_s}))
        << "a locked worktree cannot be removed";
    // Reads disabled entries too, so the next line proves that the prune entry is absent from the
    // linked worktree's menu and not merely disabled.
    EXPECT_EQ(labelsOf(goneRow, false).last(), u"Prune stale metadata…"_s);
    EXPECT_FALSE(labelsOf(linkedRow, false).contains(u"Prune stale metadata…"_s));

    const QString path = trees[1].worktree.path;
    // choose opens the menu afresh for each label, and the order of the labels here is the order
    // expected in calls below.
    for (const QString &label :
         {u"Open worktree"_s, u"Show agents"_s, u"Open in new window"_s, u"Reveal in Finder"_s, u"Remove worktree…"_s})
        EXPECT_TRUE(choose(linkedRow, label)) << label.toStdString();
    // Copying has no callback and leaves no line in calls, so the clipboard is compared
    // separately.
    EXPECT_TRUE(choose(linkedRow, u"Copy worktree path"_s));
    // The prune callback takes no path, hence the bare "prune" in the log although it was chosen
    // on one worktree's row.
    EXPECT_TRUE(choose(goneRow, u"Prune stale metadata…"_s));
    EXPECT_EQ(calls, (QStringList{u"open "_s + path, u"agents "_s + path, u"window "_s + path, u"reveal "_s + path,
                                  u"remove "_s + path, u"prune"_s}));
    EXPECT_EQ(QApplication::clipboard()->text(), path);
    calls.clear();

    // Project rows: the first cannot move up; the last cannot move down.
    EXPECT_FALSE(labelsOf(u"project-repo"_s, true).contains(u"Move up"_s));
    // plain is the last project only because load was called without extra members.
    EXPECT_FALSE(labelsOf(u"project-plain"_s, true).contains(u"Move down"_s));
    EXPECT_TRUE(choose(u"project-repo"_s, u"Move down"_s));
    EXPECT_TRUE(choose(u"project-gone"_s, u"Move up"_s));
    EXPECT_TRUE(choose(u"project-gone"_s, u"Open preferred worktree"_s));
    EXPECT_TRUE(choose(u"project-gone"_s, u"Open in new window"_s));
    EXPECT_TRUE(choose(u"project-gone"_s, u"Remove from workspace…"_s));
    EXPECT_TRUE(choose(u"project-gone"_s, u"Copy project path"_s));
    // For the missing project, opening passes the saved path unchanged. Its six clicks and repo's
    // one would be six lines, but copying adds none, so five remain.
    EXPECT_EQ(calls, (QStringList{u"move repo 1"_s, u"move gone -1"_s, u"open "_s + missingFolder,
                                  u"window "_s + missingFolder, u"unlink gone"_s}));
    EXPECT_EQ(QApplication::clipboard()->text(), missingFolder);
    calls.clear();

    // Busy: only copying and showing agents stay, and a stale menu entry does nothing.
    sidebar->setInputs(inputs(repo->path(), true));
    QTest::qWait(20);
    EXPECT_EQ(labelsOf(linkedRow, true), (QStringList{u"Show agents"_s, u"Copy worktree path"_s}));
    EXPECT_EQ(labelsOf(u"project-gone"_s, true), QStringList{u"Copy project path"_s});
    // act takes the entry's id directly, as if it came from a menu opened before the sidebar
    // became busy. The rule is applied again at this point, so it returns false and no callback
    // runs.
    EXPECT_FALSE(sidebar->act(linkedRow, u"open"_s));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(SidebarFixture, SearchFiltersCollapsingRebuildsAndNeitherReloads)
{
    load();
    show(inputs(repo->path()));
    // Created after show, so the first discovery is not counted and the expected number at the end
    // is 0.
    QSignalSpy reloads(sidebar.get(), &WorkspaceSidebar::reloaded);
    const QList<SidebarWorktree> trees = repositoryTrees();
    // Starts from an offset of 40 so that the reset to 0 after typing can be seen.
    state.setValue(SidebarPreferences::make({}, {}, 40, std::nullopt));

    // This query is typed into the field and has to reach the state; the later ones are set in the
    // state and have to reach the rows. Together they cover both directions.
    QTest::keyClicks(sidebar->searchField(), u"feat"_s);
    QTest::qWait(20);
    EXPECT_EQ(state.value().query, u"feat"_s);
    EXPECT_EQ(state.value().scrollOffset, 0) << "a new query starts at the top";
    EXPECT_NE(rowOf(u"project-repo"_s), nullptr) << "the project passes through its worktree";
    EXPECT_EQ(rowOf(u"project-gone"_s), nullptr);
    EXPECT_NE(rowOf(u"worktree-"_s + trees[1].worktree.path), nullptr);
    EXPECT_EQ(rowOf(u"worktree-"_s + trees[2].worktree.path), nullptr);
    EXPECT_FALSE(labelsOf(u"project-repo"_s, true).contains(u"Move down"_s)) << "no moving while searching";

    // Spaces only filter nothing but open collapsed sections.
    toggle(state, u"worktrees:repo"_s);
    QTest::qWait(20);
    search(state, u"  "_s);
    QTest::qWait(20);
    EXPECT_NE(rowOf(u"project-gone"_s), nullptr);
    EXPECT_NE(rowOf(u"worktree-"_s + trees[2].worktree.path), nullptr);
    search(state, QString());
    QTest::qWait(20);
    EXPECT_EQ(rowOf(u"worktree-"_s + trees[2].worktree.path), nullptr) << "collapsed again without a search";
    auto *heading = sidebar->findChild<QWidget *>(u"section-worktrees"_s);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->accessibleDescription(), u"collapsed"_s);
    // The click writes to the shared state, so the key has to leave collapsed before the held
    // worktree's row is back.
    QTest::mouseClick(heading, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_FALSE(state.value().collapsed.contains(u"worktrees:repo"_s));
    EXPECT_NE(rowOf(u"worktree-"_s + trees[2].worktree.path), nullptr);
    EXPECT_EQ(reloads.size(), 0);
}

TEST_F(SidebarFixture, ALargeWorkspacePublishesAfterTheFirstAndEvery25thProject)
{
    QStringList extra;
    // 27 extras with repo, gone and plain make 30 projects at positions 0 to 29. Of the publishing
    // positions 0, 24 and 49 only the first two fall inside. The number is padded to two digits,
    // giving p00 to p26.
    for (int i = 0; i < 27; ++i)
        extra << u"p%1"_s.arg(i, 2, 10, QChar(u'0'));
    load(extra);
    show(inputs());
    // Positions 0 and 24 publish before the final apply.
    EXPECT_EQ(sidebar->publishCount(), 2);
    // The 27 extras and gone make 28. plain is not among them because its folder exists, and as
    // projects that fail get no entry in trees, only repo is left there.
    EXPECT_EQ(sidebar->data().missing.size(), 28);
    EXPECT_EQ(sidebar->data().trees.size(), 1);

    // Refresh worktrees runs again; the second of two quick reloads is the one that applies.
    QSignalSpy reloads(sidebar.get(), &WorkspaceSidebar::reloaded);
    // Starts without being waited for, so the next reload begins while this one is still under
    // way. Only one reloaded signal may follow, and repo has to end with its four worktrees and no
    // duplicates.
    detach(sidebar->reload(true));
    runTask(sidebar->reload(true));
    ASSERT_TRUE(waitUntil([&] { return !sidebar->data().loading; }));
    QTest::qWait(20);
    EXPECT_EQ(reloads.size(), 1);
    EXPECT_EQ(sidebar->data().trees.value(u"repo"_s).size(), 4);
}

}  // namespace

namespace {

// Builds an agent last updated the given time ago, so the age labels do not depend on when the
// test runs. Title and label are derived from key and status, which is why the row of e is later
// named "Task e, ready, Codex". cwd decides under which worktree the agent is shown.
AgentStatusItem agent(const QString &key, const QString &cwd, AgentStatus status, std::chrono::minutes age,
                      bool unread = false)
{
    AgentStatusItem item;
    item.key = key;
    item.provider = AgentProvider::codex;
    item.title = u"Task "_s + key;
    item.cwd = cwd;
    item.view.status = status;
    item.view.label = toName(status);
    item.view.unread = unread;
    item.updated = nowMicros() - age;
    return item;
}

TEST_F(SidebarFixture, AgentRowsShowTheAgentsOfEachWorktreeAndOpenThem)
{
    load();
    AgentStatusIndex index;
    WorkspaceSidebarInputs in = inputs(repo->path());
    in.agentStatus = &index;
    show(std::move(in));
    const QList<SidebarWorktree> trees = repositoryTrees();
    ASSERT_EQ(trees.size(), 4);
    const QString busyPath = trees[1].worktree.path;
    const QString quietPath = trees[2].worktree.path;
    EXPECT_TRUE(sidebar->findChildren<AgentStatusGlyph *>().isEmpty()) << "an empty index shows no agents";

    using std::chrono::minutes;
    // Four agents share one worktree and one has another to itself, so both sides of the limit of
    // three rows are covered. The 25 * 60 minutes are 25 hours, which reads "1d".
    index.setItems({agent(u"a"_s, busyPath, AgentStatus::failed, minutes(0)),
                    agent(u"b"_s, busyPath, AgentStatus::working, minutes(61)),
                    agent(u"c"_s, busyPath, AgentStatus::working, minutes(25 * 60)),
                    agent(u"d"_s, busyPath, AgentStatus::ready, minutes(3)),
                    agent(u"e"_s, quietPath, AgentStatus::ready, minutes(12), true)});
    ASSERT_TRUE(waitUntil([&] { return sidebar->findChild<QWidget *>(u"sidebar-agent-e"_s) != nullptr; }));

    // Three agent rows and a button to the rest, whatever their number.
    QStringList shown;
    // Collects which agents have a row, in the fixed order of this list. d is only three minutes
    // old, newer than b and c, yet it is the one left out: here working agents go before a ready
    // one whatever their age.
    for (const QString &key : {u"a"_s, u"b"_s, u"c"_s, u"d"_s}) {
        if (sidebar->findChild<QWidget *>(u"sidebar-agent-"_s + key))
            shown << key;
    }
    EXPECT_EQ(shown, (QStringList{u"a"_s, u"b"_s, u"c"_s})) << "the failed one first, then the newest";
    const auto ageOf = [&](const QString &key) {
        return sidebar->findChild<QWidget *>(u"sidebar-agent-"_s + key)->findChild<QLabel *>(u"agent-age"_s)->text();
    };
    EXPECT_EQ((QStringList{ageOf(u"a"_s), ageOf(u"b"_s), ageOf(u"c"_s)}), (QStringList{u"now"_s, u"1h"_s, u"1d"_s}));
    auto *more = sidebar->findChild<QPushButton *>(u"sidebar-agents-more-"_s + busyPath);
    ASSERT_NE(more, nullptr);
    // The button names the whole number of agents, not the one that is hidden. The quiet worktree
    // has a single agent and so gets no button.
    EXPECT_EQ(more->text(), u"All 4 in Agents"_s);
    EXPECT_EQ(sidebar->findChild<QPushButton *>(u"sidebar-agents-more-"_s + quietPath), nullptr);
    EXPECT_TRUE(
        rowOf(u"worktree-"_s + busyPath)->accessibleName().endsWith(u"4 agents: 1 errors, 2 working, 1 ready"_s))
        << rowOf(u"worktree-"_s + busyPath)->accessibleName().toStdString();
    EXPECT_TRUE(rowOf(u"worktree-"_s + quietPath)->accessibleName().contains(u", 1 agent: "_s));
    // The project row adds up its worktrees: one ready agent from the busy one and one from the
    // quiet one give "2 ready".
    EXPECT_TRUE(rowOf(u"project-repo"_s)->accessibleName().endsWith(u"agents: 1 errors, 2 working, 2 ready"_s))
        << rowOf(u"project-repo"_s)->accessibleName().toStdString();

    // The agent row of the quiet worktree: its title, its age and its provider, and a click opens it.
    QWidget *quiet = sidebar->findChild<QWidget *>(u"sidebar-agent-e"_s);
    EXPECT_EQ(quiet->accessibleName(), u"Task e, ready, Codex"_s);
    EXPECT_EQ(quiet->findChild<QLabel *>(u"agent-age"_s)->text(), u"12m"_s);
    // e is the only agent created as unread, and the heavier title is how its row shows that.
    EXPECT_EQ(quiet->findChild<QLabel *>(u"agent-title"_s)->font().weight(), QFont::DemiBold) << "unread";
    saveShot(sidebar.get(), u"sidebar-agents"_s);
    // A click on an agent row passes the agent's key and its folder, while the button to the rest
    // passes the worktree's path alone.
    QTest::mouseClick(quiet, Qt::LeftButton);
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList{u"agent e "_s + quietPath, u"agents "_s + busyPath}));

    // The worktree row ends with its first agent's glyph; the project row with the summary of its
    // groups, and with the most urgent glyph alone when the sidebar is narrow.
    auto *glyph = rowOf(u"worktree-"_s + busyPath)->findChild<AgentStatusGlyph *>(u"row-agents"_s);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->status(), AgentStatus::failed);
    // Summary and single glyph share the object name "row-agents", so the type given to findChild
    // is what tells them apart.
    EXPECT_NE(rowOf(u"project-repo"_s)->findChild<AgentStatusSummary *>(u"row-agents"_s), nullptr);
    sidebar->resize(250, 700);
    // The row is looked up again on each try, so the wait does not depend on a row widget from
    // before the resize.
    ASSERT_TRUE(
        waitUntil([&] { return rowOf(u"project-repo"_s)->findChild<AgentStatusGlyph *>(u"row-agents"_s) != nullptr; }));
    EXPECT_EQ(rowOf(u"project-repo"_s)->findChild<AgentStatusGlyph *>(u"row-agents"_s)->status(), AgentStatus::failed);

    // The agents leave: nothing of them stays.
    index.setItems({});
    ASSERT_TRUE(waitUntil([&] { return sidebar->findChild<QWidget *>(u"sidebar-agent-e"_s) == nullptr; }));
    EXPECT_EQ(sidebar->findChild<QWidget *>(u"row-agents"_s), nullptr);
    EXPECT_EQ(sidebar->findChild<QPushButton *>(u"sidebar-agents-more-"_s + busyPath), nullptr);
}

TEST_F(SidebarFixture, TheSavedScrollPositionSurvivesRebuildsAndReloads)
{
    QStringList extra;
    // 30 extras with the three usual projects make 33 rows of projects, more than the 700 pixels
    // can show.
    for (int i = 0; i < 30; ++i)
        extra << u"p%1"_s.arg(i, 2, 10, QChar(u'0'));
    load(extra);
    // Set before show, so the saved offset is already there when the sidebar first restores its
    // position.
    state.setValue(SidebarPreferences::make({}, {}, 100000, std::nullopt));
    show(inputs());
    QScrollBar *bar = sidebar->tree()->verticalScrollBar();
    // Until this flag clears, the bar may still stand at a position on the way, so the comparisons
    // have to wait for it.
    ASSERT_TRUE(waitUntil([&] { return !sidebar->data().restoringScroll; }));
    // The steps below scroll to 150 and 80. With a shorter range those values would be clamped and
    // the later checks would mean nothing.
    ASSERT_GT(bar->maximum(), 200) << "the tree is taller than the sidebar";
    EXPECT_EQ(bar->value(), bar->maximum()) << "a saved offset past the end is clamped";
    EXPECT_EQ(state.value().scrollOffset, bar->maximum()) << "and the clamped offset is stored back";

    // The offset is read back without a wait, so moving the bar has to update the state within the
    // same call.
    bar->setValue(150);
    EXPECT_EQ(state.value().scrollOffset, 150);
    // Collapsing a section rebuilds without moving the tree.
    const int rebuilds = sidebar->rebuildCount();
    // The count is read before the toggle and then waited on. Without that the bar would be
    // compared before the rebuild had happened, and 150 would prove nothing.
    toggle(state, u"branches:repo"_s);
    ASSERT_TRUE(waitUntil([&] { return sidebar->rebuildCount() > rebuilds; }));
    EXPECT_EQ(bar->value(), 150);
    // A reload publishes trees of other heights on the way; the saved offset is where it ends.
    runTask(sidebar->reload(true));
    ASSERT_TRUE(waitUntil([&] { return !sidebar->data().restoringScroll; }));
    EXPECT_EQ(bar->value(), 150);
    EXPECT_EQ(state.value().scrollOffset, 150);
    // Preferences moved by another window move the tree; a pixel's difference leaves it.
    scrollTo(state, 80);
    EXPECT_EQ(bar->value(), 80);
    // 80.6 differs from 80 by less than a pixel, so the bar stays. Were it moved to the rounded
    // value, it would stand at 81.
    scrollTo(state, 80.6);
    EXPECT_EQ(bar->value(), 80);
}

}  // namespace

namespace {

TEST_F(SidebarFixture, ArrowKeysWalkTheRowsAndTheMenuKeysOpenARowsMenu)
{
    load();
    show(inputs(repo->path()));
    QWidget *first = rowOf(u"project-repo"_s);
    QWidget *second = rowOf(u"project-gone"_s);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A widget only has the keyboard focus while its window is active, and the window system may
    // take a moment to activate it, hence the wait after setFocus.
    sidebar->activateWindow();
    first->setFocus();
    ASSERT_TRUE(waitUntil([&] { return first->hasFocus(); }));
    QTest::keyClick(first, Qt::Key_Down);
    // Down goes from repo to gone, the next project, although repo's worktree rows are shown as
    // well.
    EXPECT_TRUE(second->hasFocus());
    QTest::keyClick(second, Qt::Key_Up);
    EXPECT_TRUE(first->hasFocus());

    // Shift+F10 and the menu key open the row's menu where it stands; a chosen entry runs.
    for (const auto &[key, modifiers] :
         {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        // Both keys are sent to the second row, so a menu opened at the wrong row would fail the
        // height check below.
        QTest::keyClick(second, key, modifiers);
        QMenu *menu = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }));
        // Kept inside the window, the menu starts at the row's height.
        EXPECT_NEAR(menu->pos().y(), second->mapToGlobal(second->rect().center()).y(), 4)
            << "the menu opens at the row";
        menu->close();
        // The next round looks for the active popup again and must not find this menu.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    }
    QTest::keyClick(second, Qt::Key_Menu);
    QMenu *menu = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }));
    // Found by its label, so the test does not depend on the entry's position in the menu; the
    // assertion stops it before a null action is used.
    QAction *copy = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == u"Copy project path")
            copy = action;
    }
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(copy).center());
    ASSERT_TRUE(waitUntil([&] { return QApplication::clipboard()->text() == missingFolder; }));
    // Any other key passes on: the letters reach no row.
    QTest::keyClick(first, Qt::Key_A);
    EXPECT_TRUE(calls.isEmpty());
}

}  // namespace
