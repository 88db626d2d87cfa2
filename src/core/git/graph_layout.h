#pragma once

// Lays out a page of history, newest first in topological order, as rows of a lane graph: the lane
// of each commit's dot, the row's width in lanes, and the segments of its upper and lower halves.
// Pure; keeps nothing between calls.

#include "core/git/git_model.h"

#include <QList>

namespace quorl {

// One line segment inside one half of a row.
struct GraphEdge {
    int from = 0;   // lane at the upper end
    int to = 0;     // lane at the lower end
    int color = 0;  // palette index (the view cycles through its palette)

    bool operator==(const GraphEdge &) const = default;
};

struct GraphRow {
    GitCommit commit;
    int lane = 0;
    int width = 0;
    QList<GraphEdge> top;     // from the upper edge down to the middle line
    QList<GraphEdge> bottom;  // from the middle line down to the lower edge

    bool operator==(const GraphRow &) const = default;
};

QList<GraphRow> layoutGraph(const QList<GitCommit> &commits);

}  // namespace quorl
