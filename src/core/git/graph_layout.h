#pragma once

// Lays out a page of history, newest first in topological order, as rows of a lane graph: the lane
// of each commit's dot, the row's width in lanes, and the segments of its upper and lower halves.
// Pure; keeps nothing between calls. Time and memory grow with rows times lanes in use.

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

// A fresh list of rows at least this large in bytes asks the system for huge pages (where it offers
// them), so that its memory is mapped in a few large steps rather than one small page at a time.
inline constexpr qsizetype graphHugePageBytes = qsizetype(4) << 20;

// A fresh list of at least this many rows is built on several threads of the background pool; the
// call still returns only when every row is there, and works from any thread, a pool thread too.
inline constexpr qsizetype graphSharedRows = 16384;

QList<GraphRow> layoutGraph(const QList<GitCommit> &commits);

// The same layout into `rows`, replacing what they held: their storage is reused when no other
// copy of the list shares it, and rows that come out the same are left as they are, so laying out
// a longer page or the same page again costs no fresh memory for the rows already there.
void layoutGraph(const QList<GitCommit> &commits, QList<GraphRow> &rows);

}  // namespace quorl
