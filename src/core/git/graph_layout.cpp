#include "core/git/graph_layout.h"

#include <algorithm>
#include <vector>

namespace quorl {

namespace {

int indexOf(const std::vector<QString> &lanes, const QString &id)
{
    for (size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i] == id)
            return int(i);
    return -1;
}

}  // namespace

QList<GraphRow> layoutGraph(const QList<GitCommit> &commits)
{
    QList<GraphRow> rows;
    rows.reserve(commits.size());
    // For each lane, the commit its line is expected to reach next.
    std::vector<QString> lanes;
    std::vector<QString> parents;
    std::vector<int> parentLanes;
    std::vector<QString> fresh;
    // The top half of a row is always the straight segments of every lane that enters it, so rows
    // with the same number of entering lanes share one list.
    std::vector<QList<GraphEdge>> straightTops;
    auto straightTop = [&straightTops](int count) -> const QList<GraphEdge> & {
        while (int(straightTops.size()) <= count) {
            QList<GraphEdge> edges;
            const int n = int(straightTops.size());
            edges.reserve(n);
            for (int i = 0; i < n; ++i)
                edges.append(GraphEdge{i, i, i});
            straightTops.push_back(std::move(edges));
        }
        return straightTops[count];
    };

    for (const GitCommit &commit : commits) {
        const int beforeCount = int(lanes.size());
        int lane = indexOf(lanes, commit.oid);
        if (lane < 0) {
            lanes.push_back(commit.oid);
            lane = int(lanes.size()) - 1;
        }
        const int middleCount = int(lanes.size());
        lanes.erase(lanes.begin() + lane);

        parents.clear();
        for (const QString &parent : commit.parents)
            if (std::find(parents.begin(), parents.end(), parent) == parents.end())
                parents.push_back(parent);

        // Parents that no lane expects yet open consecutive lanes at the commit's lane, in parent
        // order; the others join the lane that expects them. Positions below are in the lanes
        // with the commit removed; opened lanes shift everything at or right of `lane`.
        parentLanes.assign(parents.size(), -1);
        int opened = 0;
        for (size_t p = 0; p < parents.size(); ++p) {
            const int existing = indexOf(lanes, parents[p]);
            if (existing >= 0)
                parentLanes[p] = existing;
            else
                parentLanes[p] = -1 - opened++;  // marks the p-th newly opened lane
        }
        const int insertAt = std::min(lane, int(lanes.size()));
        fresh.clear();
        for (size_t p = 0; p < parents.size(); ++p)
            if (parentLanes[p] < 0)
                fresh.push_back(parents[p]);
        lanes.insert(lanes.begin() + insertAt, fresh.begin(), fresh.end());
        auto afterPosition = [&](int removedIndex) { return removedIndex < insertAt ? removedIndex : removedIndex + opened; };

        GraphRow row;
        row.commit = commit;
        row.lane = lane;
        row.width = std::max({beforeCount, middleCount, int(lanes.size())});
        row.top = straightTop(beforeCount);
        row.bottom.reserve(middleCount - 1 + int(parents.size()));
        for (int i = 0; i < middleCount; ++i) {
            if (i == lane)
                continue;
            const int removedIndex = i < lane ? i : i - 1;
            row.bottom.append(GraphEdge{i, afterPosition(removedIndex), i});
        }
        for (size_t p = 0; p < parents.size(); ++p) {
            const int target = parentLanes[p] >= 0 ? afterPosition(parentLanes[p]) : insertAt + (-1 - parentLanes[p]);
            row.bottom.append(GraphEdge{lane, target, lane});
        }
        rows.append(std::move(row));
    }
    return rows;
}

}  // namespace quorl
