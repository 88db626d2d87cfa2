/*
 * Tests the commit graph and what belongs to it: the geometry of one graph cell, the widget's
 * selection, keys, scrolling and footer, the commit menu, and the line of links to a commit's
 * parents and children. Geometry and menu tests call functions directly with small handmade
 * commits. The widget tests share a fixture that records the signals the graph sends and answers a
 * selection request by calling setSelected, so the next key starts from the new commit.
 */
#include "features/workbench/presentation/history_graph.h"

#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "support/run_task.h"

namespace quorl {
namespace {

using namespace quorl::test;

// Author and date are fixed, so commits differ only in id, parents and subject. An empty subject
// becomes "subject".
GitCommit commitOf(QString oid, QStringList parents, QString subject = {})
{
    return GitCommit{std::move(oid), std::move(parents), QStringLiteral("Ann"), QStringLiteral("2026-01-02T03:04:05+00:00"),
                     subject.isEmpty() ? QStringLiteral("subject") : subject};
}

// A linear history c0 (newest) ... c{n-1} (root).
QList<GitCommit> linear(int n)
{
    // Each commit names the next one as its only parent and the last has none: linear(3) gives c0
    // with parent c1, c1 with parent c2, and c2 as the root.
    QList<GitCommit> commits;
    for (int i = 0; i < n; ++i)
        commits.push_back(commitOf(QStringLiteral("c%1").arg(i), i + 1 < n ? QStringList{QStringLiteral("c%1").arg(i + 1)}
                                                                            : QStringList{}));
    return commits;
}

// The expected widths follow 16 * lanes + 16, held between 48 and 240: 3 lanes give 64 and 13 give
// 224, while 1 lane is raised from 32 to 48 and 20 lanes are cut from 336 to 240.
TEST(GraphGeometry, ColumnWidthsRowHeightsAndLaneSteps)
{
    const struct {
        int lanes;
        double column;
    } widths[] = {{1, 48}, {2, 48}, {3, 64}, {13, 224}, {14, 240}, {20, 240}};
    for (const auto &c : widths)
        EXPECT_DOUBLE_EQ(GraphCellGeometry::columnWidth(c.lanes), c.column) << c.lanes;
    // The heights follow 54 times the argument, with the argument held between 1 and 1.6: 1.25
    // gives 67.5, 0.8 stays at 54 and 2.0 stops at 86.4.
    EXPECT_DOUBLE_EQ(GraphCellGeometry::rowHeight(2.0), 86.4);
    EXPECT_DOUBLE_EQ(GraphCellGeometry::rowHeight(0.8), 54);
    EXPECT_DOUBLE_EQ(GraphCellGeometry::rowHeight(1.25), 67.5);
    // One lane: every node at 12. Twenty lanes in 240: a step of 216 / 19.
    EXPECT_DOUBLE_EQ(GraphCellGeometry::laneX(0, 48, 1), 12);
    // A margin of 12 on both sides leaves 240 - 24 = 216 for the 19 steps between 20 lanes, so
    // lane 1 is at about 23.4.
    EXPECT_DOUBLE_EQ(GraphCellGeometry::laneX(1, 240, 20), 12 + 216.0 / 19);
    // The step does not grow beyond 16: three lanes in 64 would have room for steps of 20, but
    // lane 2 is at 12 + 32 = 44.
    EXPECT_DOUBLE_EQ(GraphCellGeometry::laneX(2, 64, 3), 12 + 2 * 16);
}

TEST(GraphGeometry, ALinearHistoryHasStraightEdgesAndSmallNodes)
{
    const QList<GraphRow> rows = layoutGraph(linear(3));
    // After the row come the lane count, column width and row height, then whether the commit is
    // the head and whether it is selected. c1 has a child above and a parent below, so one edge
    // reaches the node from the top and one leaves it to the bottom, meeting at 54 / 2 = 27.
    const GraphCellGeometry middle = GraphCellGeometry::of(rows[1], 1, 48, 54, false, false);
    // Stops the test on a wrong count, since the lines below index both edges.
    ASSERT_EQ(middle.edges.size(), 2);
    EXPECT_EQ(middle.edges[0].start, QPointF(12, 0));
    EXPECT_EQ(middle.edges[0].end, QPointF(12, 27));
    EXPECT_EQ(middle.edges[1].start, QPointF(12, 27));
    EXPECT_EQ(middle.edges[1].end, QPointF(12, 54));
    EXPECT_EQ(middle.node, QPointF(12, 27));
    EXPECT_DOUBLE_EQ(middle.nodeRadius, 4);
    EXPECT_FALSE(middle.selectionRing);
    // A straight edge's curve stays on its lane.
    const QPainterPath path = middle.edges[0].path();
    EXPECT_DOUBLE_EQ(path.pointAtPercent(0.5).x(), 12);
}

TEST(GraphGeometry, MergeHeadAndSelectionRings)
{
    // m merges a and b; the lane change to b's lane is an S-curve.
    const QList<GitCommit> commits = {commitOf("m", {"a", "b"}), commitOf("b", {"a"}), commitOf("a", {})};
    const QList<GraphRow> rows = layoutGraph(commits);
    // The radius is 4 for a plain commit, 5 for a merge and 6 for the head, and the head wins: the
    // same merge row drawn as head below gives 6.
    const GraphCellGeometry merge = GraphCellGeometry::of(rows[0], 2, 48, 54, false, true);
    EXPECT_DOUBLE_EQ(merge.nodeRadius, 5);
    EXPECT_EQ(merge.selectionRing, 8.0);
    const GraphCellGeometry head = GraphCellGeometry::of(rows[0], 2, 48, 54, true, false);
    EXPECT_TRUE(head.headRing);
    EXPECT_DOUBLE_EQ(head.nodeRadius, 6);
    // One edge whose ends differ in x is enough, because the link from m to b has to leave m's
    // lane.
    bool curve = false;
    for (const GraphCellGeometry::Edge &edge : merge.edges)
        curve = curve || edge.start.x() != edge.end.x();
    EXPECT_TRUE(curve);
    // Colours wrap around the palette, never negative.
    GraphRow far = rows[0];
    // Lane 7 must give colour 2, which is the remainder of 7 divided by 5.
    far.lane = 7;
    EXPECT_EQ(GraphCellGeometry::of(far, 8, 240, 54, false, false).nodeColor, 2);
}

// Holds a real window with the graph as its child, so the window deletes the graph and no test may
// do so. A QApplication must exist before the fixture is built, because the window is a member.
class HistoryGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(700, 400);
        graph = new HistoryGraph(&window);
        graph->resize(700, 400);
        QObject::connect(graph, &HistoryGraph::selectRequested, [this](const GitCommit &c) {
            selections << c.oid;
            // The selection moves through this call, so a series of keys builds on itself.
            // setSelected is expected to send no selectRequested, which keeps this handler from
            // calling itself and keeps direct calls out of selections.
            graph->setSelected(c.oid);
        });
        QObject::connect(graph, &HistoryGraph::openRequested, [this](const GitCommit &c) { opened << c.oid; });
        QObject::connect(graph, &HistoryGraph::actionRequested,
                         [this](const CommitChoice &choice, const GitCommit &) { acted << int(choice.action); });
        window.show();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(graph, Qt::Key(key), modifiers); }

    QWidget window;
    HistoryGraph *graph = nullptr;
    QStringList selections;
    QStringList opened;
    QList<int> acted;
};

// The fourth and fifth arguments of setHistory decide what an empty or short list shows: with both
// false there is the empty text and no footer, the fourth alone replaces that text with an end
// footer, and the fifth makes the footer offer older commits.
TEST_F(HistoryGraphTest, EmptyLoadingAndFooterStates)
{
    graph->setHistory({}, {}, std::nullopt, false, false);
    EXPECT_TRUE(graph->showsEmptyText());
    EXPECT_FALSE(graph->footerText());
    graph->setHistory({}, {}, std::nullopt, true, false);
    EXPECT_FALSE(graph->showsEmptyText());
    EXPECT_EQ(graph->footerText(), QStringLiteral("End of loaded history"));
    int loads = 0;
    QObject::connect(graph, &HistoryGraph::olderRequested, [&] { ++loads; });
    graph->setHistory(linear(3), {}, std::nullopt, false, true);
    EXPECT_EQ(graph->footerText(), QStringLiteral("Load older commits"));
    const int h = graph->rowHeightPixels();
    // The three commits fill rows 0 to 2, so the footer is row 3 and the click lands in its
    // middle, 3.5 rows down: y = 189 for rows of 54 pixels.
    QTest::mouseClick(graph->viewport(), Qt::LeftButton, {}, QPoint(300, 3 * h + h / 2));
    EXPECT_EQ(loads, 1);
}

TEST_F(HistoryGraphTest, KeysMoveTheSelection)
{
    // c0 .. c29; the viewport holds 400 / 54 = 7.4 rows: a page is 6.
    graph->setHistory(linear(30), {}, std::nullopt, false, false);
    graph->setFocus();
    // Each step starts from the commit the step before it selected, so the order of the entries
    // matters. With a page of 6, PageDown goes from c1 to c7 and PageUp from c6 back to c0.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char *expected;
    } steps[] = {
        {Qt::Key_Down, {}, "c0"},          // none selected: the first
        {Qt::Key_Down, {}, "c1"},
        {Qt::Key_PageDown, {}, "c7"},
        {Qt::Key_Up, {}, "c6"},
        {Qt::Key_PageUp, {}, "c0"},
        {Qt::Key_End, {}, "c29"},
        {Qt::Key_Home, {}, "c0"},
        {Qt::Key_Down, Qt::AltModifier, "c1"},  // first parent
        {Qt::Key_Up, Qt::AltModifier, "c0"},    // child
    };
    for (const auto &step : steps) {
        press(step.key, step.modifiers);
        // last() needs a list that is not empty, so the test stops here if the first key asked for
        // nothing.
        ASSERT_FALSE(selections.isEmpty());
        EXPECT_EQ(selections.last(), QString::fromUtf8(step.expected)) << step.key;
    }
    // Up at the first row keeps the selection and selects nothing new.
    const qsizetype count = selections.size();
    press(Qt::Key_Up);
    EXPECT_EQ(selections.size(), count);
    // c0 is still selected after the refused Up, so Return opens it and Ctrl+C copies its id.
    press(Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{QStringLiteral("c0")});
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("c0"));
}

TEST_F(HistoryGraphTest, AltDownOnARootOrAnUnloadedParentDoesNothing)
{
    QList<GitCommit> commits = linear(3);
    // c1 now names a parent that no row holds, while c2 is the root and has no parent at all.
    // Alt+Down must ask for nothing in either case.
    commits[1].parents = {QStringLiteral("elsewhere")};
    graph->setHistory(commits, {}, std::nullopt, false, false);
    graph->setSelected(QStringLiteral("c1"));
    graph->setFocus();
    press(Qt::Key_Down, Qt::AltModifier);
    graph->setSelected(QStringLiteral("c2"));
    press(Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(selections.isEmpty());
}

TEST_F(HistoryGraphTest, EnterAndCopyWithoutASelectionAreLeftToOthers)
{
    graph->setHistory(linear(3), {}, std::nullopt, false, false);
    // The event is built by hand and sent directly so that its accepted flag can be read
    // afterwards. An ignored key travels on to the parent widgets, and the flag ends up false only
    // if none of them took it.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(graph, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(HistoryGraphTest, RevealScrollsTheSelectedRowIntoView)
{
    graph->setHistory(linear(200), {}, std::nullopt, false, false);
    graph->setSelected(QStringLiteral("c150"));
    const int h = graph->rowHeightPixels();
    // The scrolling may happen after setSelected has returned, so the offset is read only once it
    // has left 0.
    ASSERT_TRUE(waitUntil([&] { return graph->verticalScrollBar()->value() > 0; }));
    const int value = graph->verticalScrollBar()->value();
    // c150 is row 150, so its lower edge is at 151 * h. The offset puts that edge at the bottom of
    // the viewport, the shortest scroll that shows the whole row: 8154 - 400 = 7754 for rows of 54
    // and a viewport of 400.
    EXPECT_EQ(value, 151 * h - graph->viewport()->height());
    // A new page neither moves the offset nor loses the selection.
    graph->setHistory(linear(400), {}, std::nullopt, false, false);
    EXPECT_EQ(graph->verticalScrollBar()->value(), value);
    // A commit of the page just loaded is revealed once it arrives.
    graph->setSelected(QStringLiteral("c500"));
    graph->setHistory(linear(600), {}, std::nullopt, false, false);
    ASSERT_TRUE(waitUntil([&] { return graph->verticalScrollBar()->value() == 501 * h - graph->viewport()->height(); }));
}

TEST_F(HistoryGraphTest, MergesCannotBeCherryPickedThroughAnyPath)
{
    const QList<GitCommit> commits = {commitOf("m", {"a", "b"}), commitOf("b", {"a"}), commitOf("a", {})};
    graph->setHistory(commits, {}, std::nullopt, false, false);
    // commits[0] is the merge. act itself refuses cherry-pick and revert for it, so the rule does
    // not depend on the menu having disabled the entry.
    graph->act(CommitChoice{CommitAction::cherryPick, std::nullopt}, commits[0]);
    graph->act(CommitChoice{CommitAction::revert, std::nullopt}, commits[0]);
    EXPECT_TRUE(acted.isEmpty());
    // Copying is done by the graph and sends no actionRequested, which is why acted holds only the
    // revert at the end.
    graph->act(CommitChoice{CommitAction::copyHash, std::nullopt}, commits[1]);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b"));
    graph->act(CommitChoice{CommitAction::revert, std::nullopt}, commits[1]);
    EXPECT_EQ(acted, QList<int>{int(CommitAction::revert)});
}

struct MenuLine {
    QString label;
    bool enabled;
};

// Keeps the order of the entries and skips those that are not items, so an index into the result
// counts items only.
QList<MenuLine> menuLines(const std::vector<AppMenuEntry<CommitChoice>> &entries)
{
    QList<MenuLine> lines;
    for (const auto &entry : entries)
        if (const auto *item = std::get_if<AppMenuItem<CommitChoice>>(&entry))
            lines.push_back({item->label, item->enabled});
    return lines;
}

// Returns the state of the first item with that label. A missing label adds a failure of its own,
// so EXPECT_FALSE cannot pass just because a label was misspelt or removed.
bool enabledEntry(const std::vector<AppMenuEntry<CommitChoice>> &entries, const QString &label)
{
    for (const MenuLine &line : menuLines(entries))
        if (line.label == label)
            return line.enabled;
    ADD_FAILURE() << "no entry " << label.toStdString();
    return false;
}

TEST(CommitMenu, EntriesFollowTheCommit)
{
    const GitCommit merge = commitOf("m", {"a", "b"});
    const GitCommit plain = commitOf("p", {"a"});
    // Head and selected commit are both p here, so comparing m with the selection is possible. Its
    // two parents alone disable cherry-pick and revert, and the labels give the reason.
    const auto mergeMenu = commitMenuItems(merge, {}, QStringLiteral("p"), QStringLiteral("p"));
    EXPECT_FALSE(enabledEntry(mergeMenu, QStringLiteral("Cherry-pick (not for merges)")));
    EXPECT_FALSE(enabledEntry(mergeMenu, QStringLiteral("Revert (not for merges)")));
    EXPECT_TRUE(enabledEntry(mergeMenu, QStringLiteral("Compare with selected commit")));
    // Now p is the head and the selection at once: comparing it with itself and picking it onto
    // itself are disabled, while reverting it stays possible.
    const auto headMenu = commitMenuItems(plain, {}, QStringLiteral("p"), QStringLiteral("p"));
    EXPECT_FALSE(enabledEntry(headMenu, QStringLiteral("Compare with HEAD")));
    EXPECT_FALSE(enabledEntry(headMenu, QStringLiteral("Cherry-pick…")));
    EXPECT_TRUE(enabledEntry(headMenu, QStringLiteral("Revert…")));
    EXPECT_FALSE(enabledEntry(headMenu, QStringLiteral("Compare with selected commit")));
    EXPECT_FALSE(enabledEntry(commitMenuItems(plain, {}, std::nullopt, std::nullopt),
                              QStringLiteral("Compare with selected commit")));
    const QList<MenuLine> lines = menuLines(headMenu);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0].label, QStringLiteral("Inspect commit"));
    EXPECT_EQ(lines[1].label, QStringLiteral("Copy commit hash"));
    EXPECT_EQ(lines[2].label, QStringLiteral("Copy commit subject"));
}

TEST(CommitMenu, OffersAreDistinctAndDetachedHeadDisablesTheSwitch)
{
    RefBadge detached{RefBadgeKind::head, QStringLiteral("HEAD"), QStringLiteral("Detached HEAD: this worktree is on no branch")};
    // This badge and the next one point to the same worktree path and make the same offer, so the
    // menu must show one entry for both.
    RefBadge worktreeA{RefBadgeKind::worktree, QStringLiteral("tree-b"), {}, QStringLiteral("/w/tree-b"), std::nullopt,
                       RefOffer::openWorktree};
    RefBadge branchInTree{RefBadgeKind::branch, QStringLiteral("feature"), {}, QStringLiteral("/w/tree-b"),
                          QStringLiteral("refs/heads/feature"), RefOffer::openWorktree};
    RefBadge remote{RefBadgeKind::remote, QStringLiteral("origin/topic"), {}, std::nullopt,
                    QStringLiteral("refs/remotes/origin/topic"), RefOffer::track};
    RefBadge local{RefBadgeKind::branch, QStringLiteral("main"), {}, std::nullopt, QStringLiteral("refs/heads/main"),
                   RefOffer::switchBranch, QStringLiteral("main"), QStringLiteral("main is 1 ahead")};
    const GitCommit commit = commitOf("p", {"a"});
    const auto entries = commitMenuItems(commit, {detached, worktreeA, branchInTree, remote, local}, std::nullopt,
                                         std::nullopt);
    QStringList labels;
    for (const MenuLine &line : menuLines(entries))
        labels << line.label;
    EXPECT_EQ(labels.count(QStringLiteral("Open worktree tree-b")), 1);
    EXPECT_TRUE(labels.contains(QStringLiteral("Create tracking branch from origin/topic…")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Switch to main…")));
    // The detached head badge sits on this very commit, so there is nothing to switch to.
    EXPECT_FALSE(enabledEntry(entries, QStringLiteral("Switch to this commit (detached HEAD)…")));
    EXPECT_EQ(commitOfferItem(local).detail, QStringLiteral("main is 1 ahead"));
    RefBadge none = local;
    none.offer = RefOffer::none;
    // A badge without an offer has no menu item, and asking for one throws. Callers have to check
    // the offer first.
    EXPECT_THROW(commitOfferItem(none), StateError);
}

}  // namespace
}  // namespace quorl

#include "features/workbench/presentation/commit_links.h"

#include <QToolButton>

namespace quorl {
namespace {

TEST(CommitLinksLine, NamesParentsAndChildren)
{
    const QString a = QStringLiteral("aaaaaaaaaa11"), b = QStringLiteral("bbbbbbbbbb22");
    // The line starts with the author and the first ten characters of the id. A date that cannot
    // be read is left out, and a valid one keeps its own clock time: 03:04 at +09:00 is not
    // converted. At most three children get a link and the rest become a number, so five children
    // end in "+2".
    const struct {
        GitCommit commit;
        QStringList children;
        QStringList parts;
    } cases[] = {
        {GitCommit{QStringLiteral("0123456789abcdef"), {}, QStringLiteral("Ann"), QStringLiteral("not a date"), {}},
         {},
         {"Ann · 0123456789", "· Root commit"}},
        {GitCommit{QStringLiteral("0123456789abcdef"), {a}, QStringLiteral("Ann"),
                   QStringLiteral("2026-01-02T03:04:05+09:00"), {}},
         {b},
         {"Ann · 0123456789 · 2026-01-02 03:04", "· Parent", "link:aaaaaaaaaa", "· Child", "link:bbbbbbbbbb"}},
        {GitCommit{QStringLiteral("0123456789abcdef"), {a, b}, QStringLiteral("Ann"), {}, {}},
         {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"), QStringLiteral("c4"), QStringLiteral("c5")},
         {"Ann · 0123456789", "· First parent", "link:aaaaaaaaaa", "· Merged", "link:bbbbbbbbbb", "· Children",
          "link:c1", "link:c2", "link:c3", "+2"}},
    };
    for (const auto &c : cases) {
        CommitLinks links(c.commit, c.children);
        QStringList expected;
        for (const QString &part : c.parts)
            expected << part;
        EXPECT_EQ(links.parts(), expected);
    }
    QString chosen;
    CommitLinks links(cases[1].commit, cases[1].children);
    QObject::connect(&links, &CommitLinks::commitChosen, [&](const QString &id) { chosen = id; });
    // A link is looked up by the full id, although its text shows only ten characters; a click
    // reports the full id as well.
    ASSERT_TRUE(links.link(a));
    EXPECT_EQ(links.link(a)->toolTip(), QStringLiteral("Select parent aaaaaaaaaa"));
    links.link(b)->click();
    EXPECT_EQ(chosen, b);

    // Texts and link buttons of one line share its middle, wrapped lines too.
    links.show();
    // 2000 pixels hold all five parts on one line, while 120 force them to wrap.
    for (const int width : {2000, 120}) {
        SCOPED_TRACE(width);
        links.resize(width, links.heightForWidth(width));
        const QList<QWidget *> items = links.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(items.size(), 5);
        int lines = 0;
        for (QWidget *item : items) {
            for (QWidget *other : items) {
                // The rectangle spans the whole width at the other item's height, so two items
                // count as sharing a line when their vertical ranges overlap, wherever they stand
                // from left to right.
                const bool sameLine = item->geometry().intersects(QRect(0, other->y(), width, other->height()));
                if (sameLine) {
                    // One pixel is allowed because QRect::center rounds, so an even and an odd
                    // height can differ by one.
                    EXPECT_LE(std::abs(item->geometry().center().y() - other->geometry().center().y()), 1)
                        << links.parts().join(u'|').toStdString();
                }
            }
            // Each line has one item that starts at x = 0, so counting those items counts the
            // lines.
            lines += item->x() == 0;
        }
        EXPECT_EQ(lines > 1, width == 120) << "the narrow line wraps";
    }
}

}  // namespace
}  // namespace quorl
