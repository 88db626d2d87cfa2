#include "core/git/graph_layout.h"

#include "core/platform/background.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>
#include <vector>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

GitCommit commit(const QString &oid, const QStringList &parents = {})
{
    return GitCommit{oid, parents, u"A"_s, u"2026-01-01T00:00:00Z"_s, oid};
}

using Edges = QList<GraphEdge>;

// The layout written step by step from its description, with whole copies of the lane lists and
// index lookups, to hold the optimised layout to.
QList<GraphRow> referenceLayout(const QList<GitCommit> &commits)
{
    QList<GraphRow> rows;
    QStringList lanes;
    for (const GitCommit &c : commits) {
        const QStringList before = lanes;
        qsizetype lane = lanes.indexOf(c.oid);
        if (lane < 0) {
            lanes.append(c.oid);
            lane = lanes.size() - 1;
        }
        const QStringList middle = lanes;
        lanes.removeAt(lane);
        QStringList parents;
        for (const QString &p : c.parents)
            if (!parents.contains(p))
                parents.append(p);
        for (qsizetype i = parents.size() - 1; i >= 0; --i)
            if (!lanes.contains(parents[i]))
                lanes.insert(std::min(lane, lanes.size()), parents[i]);
        const QStringList after = lanes;
        GraphRow row{c, int(lane), 0, {}, {}};
        for (qsizetype i = 0; i < before.size(); ++i)
            row.top.append({int(i), int(middle.indexOf(before[i])), int(i)});
        for (qsizetype i = 0; i < middle.size(); ++i)
            if (middle[i] != c.oid)
                row.bottom.append({int(i), int(after.indexOf(middle[i])), int(i)});
        for (const QString &p : parents)
            row.bottom.append({int(lane), int(after.indexOf(p)), int(lane)});
        row.width = int(std::max({before.size(), middle.size(), after.size()}));
        rows.append(row);
    }
    return rows;
}

}  // namespace

TEST(LayoutGraph, EmptyAndStraightHistory)
{
    EXPECT_TRUE(layoutGraph({}).isEmpty());

    const QList<GraphRow> rows = layoutGraph({commit(u"c"_s, {u"b"_s}), commit(u"b"_s, {u"a"_s}), commit(u"a"_s)});
    ASSERT_EQ(rows.size(), 3);
    for (const GraphRow &row : rows) {
        EXPECT_EQ(row.lane, 0);
        EXPECT_EQ(row.width, 1);
    }
    EXPECT_EQ(rows[0].top, Edges{});
    EXPECT_EQ(rows[0].bottom, (Edges{{0, 0, 0}}));
    EXPECT_EQ(rows[1].top, (Edges{{0, 0, 0}}));
    EXPECT_EQ(rows[1].bottom, (Edges{{0, 0, 0}}));
    EXPECT_EQ(rows[2].top, (Edges{{0, 0, 0}}));
    EXPECT_EQ(rows[2].bottom, Edges{});
    EXPECT_EQ(rows[0].commit.oid, u"c"_s);
}

TEST(LayoutGraph, MergeFansOutToNewParents)
{
    const QList<GraphRow> rows =
        layoutGraph({commit(u"m"_s, {u"p1"_s, u"p2"_s}), commit(u"p2"_s, {u"base"_s}), commit(u"p1"_s, {u"base"_s}),
                     commit(u"base"_s)});
    EXPECT_EQ(rows[0].lane, 0);
    EXPECT_EQ(rows[0].width, 2);
    EXPECT_EQ(rows[0].bottom, (Edges{{0, 0, 0}, {0, 1, 0}}));
    // The second parent's lane carries its line downwards.
    EXPECT_EQ(rows[1].lane, 1);
    EXPECT_EQ(rows[1].top, (Edges{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(rows[1].bottom, (Edges{{0, 0, 0}, {1, 1, 1}}));
    // base is expected in lane 1 already: p1 joins that line, which moves into p1's closed lane.
    EXPECT_EQ(rows[2].lane, 0);
    EXPECT_EQ(rows[2].width, 2);
    EXPECT_EQ(rows[2].bottom, (Edges{{1, 0, 1}, {0, 0, 0}}));
    EXPECT_EQ(rows[3].lane, 0);
    EXPECT_EQ(rows[3].width, 1);
    EXPECT_EQ(rows[3].top, (Edges{{0, 0, 0}}));
}

TEST(LayoutGraph, TwoTipsShareOneParent)
{
    const QList<GraphRow> rows = layoutGraph({commit(u"X"_s, {u"P"_s}), commit(u"Y"_s, {u"P"_s}), commit(u"P"_s)});
    EXPECT_EQ(rows[0].lane, 0);
    EXPECT_EQ(rows[0].width, 1);
    EXPECT_EQ(rows[1].lane, 1);
    EXPECT_EQ(rows[1].width, 2);
    EXPECT_EQ(rows[1].top, (Edges{{0, 0, 0}}));  // no top segment in Y's own lane
    EXPECT_EQ(rows[1].bottom, (Edges{{0, 0, 0}, {1, 0, 1}}));
    EXPECT_EQ(rows[2].lane, 0);
    EXPECT_EQ(rows[2].width, 1);
    EXPECT_EQ(rows[2].top, (Edges{{0, 0, 0}}));
}

TEST(LayoutGraph, LinesShiftLeftWhenALaneCloses)
{
    // Lanes before C: [P, C, Z]. C's only parent P is already expected in lane 0.
    const QList<GraphRow> rows = layoutGraph({commit(u"A"_s, {u"P"_s}), commit(u"B"_s, {u"C"_s}),
                                              commit(u"D"_s, {u"Z"_s}), commit(u"C"_s, {u"P"_s}),
                                              commit(u"Z"_s, {u"P"_s}), commit(u"P"_s)});
    const GraphRow &c = rows[3];
    EXPECT_EQ(c.lane, 1);
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(c.top, (Edges{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}));
    EXPECT_EQ(c.bottom, (Edges{{0, 0, 0}, {2, 1, 2}, {1, 0, 1}}));
    // Next row: the moved line enters in lane 1 with colour 1.
    EXPECT_EQ(rows[4].top, (Edges{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(rows[4].lane, 1);
}

TEST(LayoutGraph, RepeatedAndMissingParents)
{
    const QList<GraphRow> repeated = layoutGraph({commit(u"m"_s, {u"p"_s, u"p"_s, u"q"_s, u"p"_s})});
    const QList<GraphRow> once = layoutGraph({commit(u"m"_s, {u"p"_s, u"q"_s})});
    EXPECT_EQ(repeated[0].bottom, once[0].bottom);
    EXPECT_EQ(repeated[0].bottom, (Edges{{0, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(repeated[0].width, 2);

    // Parents beyond the page keep their lanes to the last row.
    const QList<GraphRow> page = layoutGraph({commit(u"a"_s, {u"outside"_s}), commit(u"b"_s, {u"c"_s}),
                                              commit(u"c"_s, {u"gone"_s})});
    EXPECT_EQ(page[2].lane, 1);
    EXPECT_EQ(page[2].top, (Edges{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(page[2].bottom, (Edges{{0, 0, 0}, {1, 1, 1}}));
}

TEST(LayoutGraph, NewParentsOpenLanesLeftOfLaterLines)
{
    // Lanes before m: [x, m, y]; m's two new parents push y one lane right.
    const QList<GraphRow> rows = layoutGraph({commit(u"t"_s, {u"x"_s, u"m"_s, u"y"_s}),
                                              commit(u"m"_s, {u"p"_s, u"q"_s})});
    const GraphRow &m = rows[1];
    EXPECT_EQ(m.lane, 1);
    EXPECT_EQ(m.width, 4);
    EXPECT_EQ(m.bottom, (Edges{{0, 0, 0}, {2, 3, 2}, {1, 1, 1}, {1, 2, 1}}));
}

TEST(LayoutGraph, MatchesTheStepByStepLayoutOnRandomHistories)
{
    QRandomGenerator random(20260101);
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + int(random.bounded(60));
        QList<GitCommit> commits;
        // Newest first: commit i may name parents among the older ones (higher index), some of
        // them off the page, sometimes repeated.
        for (int i = 0; i < count; ++i) {
            QStringList parents;
            const int parentCount = int(random.bounded(4));
            for (int p = 0; p < parentCount; ++p) {
                if (random.bounded(8) == 0)
                    parents.append(u"off-"_s + QString::number(random.bounded(5)));
                else if (i + 1 < count)
                    parents.append(u"c"_s + QString::number(i + 1 + int(random.bounded(count - i - 1))));
            }
            commits.append(commit(u"c"_s + QString::number(i), parents));
        }
        const QList<GraphRow> expected = referenceLayout(commits);
        const QList<GraphRow> actual = layoutGraph(commits);
        ASSERT_EQ(actual.size(), expected.size());
        for (qsizetype r = 0; r < actual.size(); ++r)
            ASSERT_EQ(actual[r], expected[r]) << "round " << round << " row " << r;
    }
}

namespace {

// `lanes` interleaved lines of history, newest first, with a merge of the neighbouring line every
// seventh commit; `prefix` keeps the ids of two histories apart.
QList<GitCommit> interleavedHistory(const QString &prefix, int rows, int lanes)
{
    auto id = [&prefix](int i) { return prefix + QString::number(i); };
    QList<GitCommit> commits;
    for (int i = 0; i < rows; ++i) {
        QStringList parents;
        if (i + lanes < rows)
            parents.append(id(i + lanes));
        if (i % 7 == 0 && i + lanes + 1 < rows)
            parents.append(id(i + lanes + 1));
        commits.append(commit(id(i), parents));
    }
    return commits;
}

struct InPlaceCase {
    const char *name;
    // The list as it is before the layout into it, given the commits about to be laid out.
    std::function<QList<GraphRow>(const QList<GitCommit> &)> before;
    // The commits laid out, given the history the case starts from.
    std::function<QList<GitCommit>(const QList<GitCommit> &)> commits = [](const QList<GitCommit> &c) { return c; };
};

}  // namespace

TEST(LayoutGraph, InPlaceEqualsAFreshLayoutWhateverTheListHeld)
{
    const QList<GitCommit> history = interleavedHistory(u"c"_s, 120, 4);
    const QList<InPlaceCase> cases = {
        {"an empty list", [](const QList<GitCommit> &) { return QList<GraphRow>(); }},
        {"the same page laid out before", [](const QList<GitCommit> &c) { return layoutGraph(c); }},
        {"a shorter page", [](const QList<GitCommit> &c) { return layoutGraph(c.first(c.size() / 3)); }},
        {"a longer page", [](const QList<GitCommit> &) { return layoutGraph(interleavedHistory(u"c"_s, 200, 4)); }},
        {"another history", [](const QList<GitCommit> &) { return layoutGraph(interleavedHistory(u"o"_s, 90, 2)); }},
        {"rows edited since",
         [](const QList<GitCommit> &c) {
             QList<GraphRow> rows = layoutGraph(c);
             rows[0].lane = 3;
             rows[1].width = 9;
             rows[2].top.append(GraphEdge{1, 2, 3});
             rows[3].bottom.clear();
             rows[4].commit.subject = u"edited"_s;
             rows[5].commit.parents.append(u"extra"_s);
             return rows;
         }},
        {"the same ids with new subjects", [](const QList<GitCommit> &c) { return layoutGraph(c); },
         [](const QList<GitCommit> &c) {
             QList<GitCommit> renamed = c;
             for (qsizetype i = 0; i < renamed.size(); i += 5)
                 renamed[i].subject = u"subject "_s + QString::number(i);
             return renamed;
         }},
        {"the same lines in fewer lanes", [](const QList<GitCommit> &c) { return layoutGraph(c); },
         [](const QList<GitCommit> &) { return interleavedHistory(u"c"_s, 120, 3); }},
    };
    for (const InPlaceCase &test : cases) {
        SCOPED_TRACE(test.name);
        const QList<GitCommit> commits = test.commits(history);
        const QList<GraphRow> expected = layoutGraph(commits);

        QList<GraphRow> rows = test.before(commits);
        layoutGraph(commits, rows);
        EXPECT_EQ(rows, expected);
        // Laid out into once more, the list stays the same.
        layoutGraph(commits, rows);
        EXPECT_EQ(rows, expected);

        // Another copy of the list keeps the rows it had.
        QList<GraphRow> shared = test.before(commits);
        const QList<GraphRow> copy = shared;
        layoutGraph(commits, shared);
        EXPECT_EQ(shared, expected);
        EXPECT_EQ(copy, test.before(commits));
    }
}

TEST(LayoutGraph, LargeFreshListsLayOutAsIntoListsAlreadyHeld)
{
    // A fresh list from the huge-page size on takes another path to its memory than a smaller one
    // or one the caller already holds; the rows must not differ on either side of that size.
    const qsizetype boundary = (graphHugePageBytes + qsizetype(sizeof(GraphRow)) - 1) / qsizetype(sizeof(GraphRow));
    for (const qsizetype count : {boundary - 1, boundary}) {
        SCOPED_TRACE(count);
        const QList<GitCommit> commits = interleavedHistory(u"c"_s, int(count), 5);
        const QList<GraphRow> fresh = layoutGraph(commits);
        QList<GraphRow> held;
        held.reserve(count);
        layoutGraph(commits, held);
        ASSERT_EQ(fresh.size(), count);
        EXPECT_TRUE(fresh == held);
        // Rows depend only on the commits above them: the first rows match those of a small page.
        EXPECT_TRUE(fresh.first(500) == layoutGraph(commits.first(500)));
    }
}

TEST(LayoutGraph, FreshListsBuiltOnSeveralThreadsMatchTheStepByStepLayout)
{
    // From graphSharedRows on, a fresh list is built on several threads in blocks of rows; below that
    // size, and into a list that already holds rows, on one. Every side of that size gives the same
    // rows. Each page is the start of one history, whose rows are the start of its layout.
    const QList<GitCommit> history = interleavedHistory(u"c"_s, int(graphSharedRows) + 4097, 6);
    const QList<GraphRow> expected = referenceLayout(history);
    for (const qsizetype count : {graphSharedRows - 1, graphSharedRows, graphSharedRows + 1, history.size()}) {
        SCOPED_TRACE(count);
        const QList<GitCommit> commits = history.first(count);
        EXPECT_TRUE(layoutGraph(commits) == expected.first(count));
        QList<GraphRow> held = layoutGraph(interleavedHistory(u"o"_s, int(count), 2));
        layoutGraph(commits, held);
        EXPECT_TRUE(held == expected.first(count));
    }

    // A list that holds a few rows and grows past the huge-page size keeps to one thread.
    const qsizetype large = (graphHugePageBytes + qsizetype(sizeof(GraphRow)) - 1) / qsizetype(sizeof(GraphRow));
    const QList<GitCommit> longer = interleavedHistory(u"c"_s, int(large), 6);
    QList<GraphRow> grown = layoutGraph(longer.first(100));
    layoutGraph(longer, grown);
    EXPECT_TRUE(grown == layoutGraph(longer));
}

TEST(LayoutGraph, FreshListsLayOutFromBusyPoolThreads)
{
    // Called from pool threads while the pool is busy with these very calls, each call finds no
    // thread free and builds its list alone, without waiting on the others.
    const QList<GitCommit> commits = interleavedHistory(u"c"_s, int(graphSharedRows) + 100, 3);
    const QList<GraphRow> expected = layoutGraph(commits);
    const qsizetype calls = 2 * backgroundPool().maxThreadCount() + 2;
    std::vector<QList<GraphRow>> results(static_cast<size_t>(calls));
    parallelFor(calls, [&](qsizetype i) { results[size_t(i)] = layoutGraph(commits); });
    for (qsizetype i = 0; i < calls; ++i)
        EXPECT_TRUE(results[size_t(i)] == expected) << "call " << i;
}

TEST(LayoutGraph, CommitsNamingThemselvesAsParents)
{
    // Not something Git writes, but the lanes must stay as the step-by-step layout has them: the
    // commit leaves its lane before its parents come in.
    const QList<QList<GitCommit>> histories = {
        {commit(u"a"_s, {u"a"_s})},
        {commit(u"t"_s, {u"x"_s, u"a"_s}), commit(u"a"_s, {u"a"_s, u"b"_s}), commit(u"x"_s, {u"b"_s})},
        {commit(u"t"_s, {u"a"_s, u"x"_s}), commit(u"a"_s, {u"b"_s, u"a"_s, u"x"_s}), commit(u"b"_s)},
        {commit(u"p"_s, {u"q"_s}), commit(u"s"_s, {u"s"_s, u"q"_s}), commit(u"q"_s)},
    };
    for (qsizetype h = 0; h < histories.size(); ++h)
        EXPECT_EQ(layoutGraph(histories[h]), referenceLayout(histories[h])) << "history " << h;
}
