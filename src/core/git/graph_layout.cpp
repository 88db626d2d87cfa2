#include "core/git/graph_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorl {

namespace {

// Where a lane at `removedIndex` of the lanes without the commit ends up once `opened` new lanes
// were inserted at `insertAt`.
int shifted(int removedIndex, int insertAt, int opened)
{
    return removedIndex < insertAt ? removedIndex : removedIndex + opened;
}

// A quick hash of a few machine words at a time, for lookups that live for one call only.
size_t hashBytes(const void *data, size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    quint64 hash = 0x9E3779B97F4A7C15ull ^ size;
    for (; size >= 8; bytes += 8, size -= 8) {
        quint64 word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 29;
    }
    for (; size > 0; ++bytes, --size)
        hash = (hash ^ *bytes) * 0x100000001B3ull;
    hash ^= hash >> 32;
    return size_t(hash * 0xC4CEB9FE1A85EC53ull >> 16);
}

// Open addressing from hashes to dense indexes 0, 1, 2, ... of keys the caller keeps.
class IndexTable {
public:
    // The index of the key with this hash that `equal` accepts, else -1.
    template<typename Equal>
    int find(size_t hash, Equal equal) const
    {
        if (_table.empty())
            return -1;
        const auto tag = quint32(hash);
        for (size_t slot = hash & (_table.size() - 1); _table[slot].index >= 0; slot = (slot + 1) & (_table.size() - 1))
            if (_table[slot].tag == tag && equal(_table[slot].index))
                return _table[slot].index;
        return -1;
    }

    // Adds the next index under this hash; returns it.
    int add(size_t hash)
    {
        const int index = int(_hashes.size());
        _hashes.push_back(hash);
        if (_hashes.size() * 2 > _table.size())
            rebuild(std::max<size_t>(64, _table.size() * 2));
        else
            place(hash, index);
        return index;
    }

private:
    struct Slot {
        quint32 tag;  // the low bits of the hash
        int index;    // -1 where free
    };

    void place(size_t hash, int index)
    {
        size_t slot = hash & (_table.size() - 1);
        while (_table[slot].index >= 0)
            slot = (slot + 1) & (_table.size() - 1);
        _table[slot] = Slot{quint32(hash), index};
    }

    void rebuild(size_t size)
    {
        _table.assign(size, Slot{0, -1});
        for (size_t i = 0; i < _hashes.size(); ++i)
            place(_hashes[i], int(i));
    }

    std::vector<Slot> _table;  // a power of two in size
    std::vector<size_t> _hashes;
};

// A commit id as the lanes hold it: a view of the caller's string, which outlives the layout, and
// its hash, compared first so that a lane search rarely reads the strings.
struct LaneId {
    size_t hash;
    const QString *id;

    explicit LaneId(const QString &text)
        : hash(hashBytes(text.constData(), size_t(text.size()) * sizeof(QChar))), id(&text)
    {
    }

    bool operator==(const LaneId &other) const { return hash == other.hash && *id == *other.id; }
};

// The position of `id` in `ids`, or the size of `ids` when it is not there.
int positionOf(const std::vector<LaneId> &ids, const LaneId &id)
{
    return int(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

// Asks for every cache line of a range ahead of its use.
void prefetchRange(const void *data, size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    for (size_t offset = 0; offset < size; offset += 64)
        __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + size - 1);
}

void prefetchText(const QString &text)
{
    prefetchRange(text.constData(), size_t(text.size()) * sizeof(QChar) + 1);
}

// Shares the list a row held before instead of `built` when the two are equal, so that rows laid out
// again keep their lists and their reference counts stay untouched.
void adoptIfEqual(QList<GraphEdge> &built, const QList<GraphEdge> *previous)
{
    if (previous && !built.isSharedWith(*previous) && *previous == built)
        built = *previous;
}

// The bottom half of a row depends only on a few numbers (the lane counts, the commit's lane, where
// new parent lanes open, and where each parent line goes), and real histories repeat those shapes
// row after row; rows of one shape share one implicitly shared edge list.
class BottomShapes {
public:
    // key: middle count, lane, insert position, opened count, then each parent's target lane.
    // `previous` is the list the row held before, if any: a new shape adopts it when it is equal.
    const QList<GraphEdge> &edges(const std::vector<int> &key, const QList<GraphEdge> *previous)
    {
        const size_t hash = hashBytes(key.data(), key.size() * sizeof(int));
        const int known = _table.find(hash, [&](int index) {
            const Shape &shape = _shapes[size_t(index)];
            return shape.length == key.size()
                   && std::equal(key.begin(), key.end(), _keys.begin() + std::ptrdiff_t(shape.offset));
        });
        if (known >= 0)
            return _shapes[size_t(known)].edges;
        _shapes.push_back(Shape{_keys.size(), key.size(), build(key)});
        adoptIfEqual(_shapes.back().edges, previous);
        _keys.insert(_keys.end(), key.begin(), key.end());
        _table.add(hash);
        return _shapes.back().edges;
    }

private:
    struct Shape {
        size_t offset;  // of its key in _keys
        size_t length;
        QList<GraphEdge> edges;
    };

    static QList<GraphEdge> build(const std::vector<int> &key)
    {
        const int middleCount = key[0], lane = key[1], insertAt = key[2], opened = key[3];
        QList<GraphEdge> edges;
        edges.reserve(middleCount - 1 + qsizetype(key.size()) - 4);
        // Lines that pass the row, then the commit's own lines.
        for (int i = 0; i < middleCount; ++i) {
            if (i == lane)
                continue;
            const int removedIndex = i < lane ? i : i - 1;
            edges.append(GraphEdge{i, shifted(removedIndex, insertAt, opened), i});
        }
        for (size_t p = 4; p < key.size(); ++p)
            edges.append(GraphEdge{lane, key[p], lane});
        return edges;
    }

    IndexTable _table;
    std::vector<Shape> _shapes;
    std::vector<int> _keys;
};

// Copies `from` unless `to` already shares its data, so that laying out the same commits again
// touches no reference count.
template<typename T>
void assignUnlessShared(QList<T> &to, const QList<T> &from)
{
    if (!to.isSharedWith(from))
        to = from;
}

// Literals have no block of their own; they are the same when they view the same characters.
void assignUnlessShared(QString &to, const QString &from)
{
    const QString::DataPointer &held = to.data_ptr();
    const QString::DataPointer &given = from.data_ptr();
    if (!(held == given && held.isMutable() == given.isMutable()))
        to = from;
}

void overwrite(GraphRow &row, const GitCommit &commit, int lane, int width, const QList<GraphEdge> &top,
               const QList<GraphEdge> &bottom)
{
    static_assert(sizeof(GitCommit) == 4 * sizeof(QString) + sizeof(QStringList), "assign every field of GitCommit");
    assignUnlessShared(row.commit.oid, commit.oid);
    assignUnlessShared(row.commit.parents, commit.parents);
    assignUnlessShared(row.commit.author, commit.author);
    assignUnlessShared(row.commit.date, commit.date);
    assignUnlessShared(row.commit.subject, commit.subject);
    // Unchanged rows are only read, so that they are not written back to memory.
    if (row.lane != lane)
        row.lane = lane;
    if (row.width != width)
        row.width = width;
    assignUnlessShared(row.top, top);
    assignUnlessShared(row.bottom, bottom);
}

// A fresh list of many rows is memory that the kernel maps in page by page on its first write, which
// costs more than laying out the rows; asked for huge pages, it maps that memory 2 MiB at a time.
void adviseHugePages(const void *begin, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr quintptr hugePage = quintptr(2) << 20;
    const quintptr start = (quintptr(begin) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (quintptr(begin) + bytes) & ~(hugePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    Q_UNUSED(begin);
    Q_UNUSED(bytes);
#endif
}

}  // namespace

void layoutGraph(const QList<GitCommit> &commits, QList<GraphRow> &rows)
{
    // Rows already in the list are overwritten in place; another copy of the list keeps its rows.
    if (!rows.isDetached())
        rows = QList<GraphRow>();
    if (rows.size() > commits.size())
        rows.resize(commits.size());
    const GraphRow *const heldStorage = rows.constData();
    rows.reserve(commits.size());
    const qsizetype kept = rows.size();
    if (rows.constData() != heldStorage && size_t(rows.capacity()) * sizeof(GraphRow) >= size_t(graphHugePageBytes))
        adviseHugePages(rows.constData() + kept, size_t(rows.capacity() - kept) * sizeof(GraphRow));
    GraphRow *const keptRows = rows.data();

    // For each lane, the commit its line is expected to reach next. The lanes and the buffers
    // beside them are as long as the lanes in use, never as the history.
    std::vector<LaneId> lanes;
    std::vector<LaneId> parents;
    std::vector<int> parentLanes;
    std::vector<int> key;
    BottomShapes bottoms;
    // The top half of a row is always the straight segments of every lane that enters it, so rows
    // with the same number of entering lanes share one list.
    std::vector<QList<GraphEdge>> straightTops;  // by count; empty until first needed
    auto straightTop = [&straightTops](int count, const QList<GraphEdge> *previous) -> const QList<GraphEdge> & {
        if (int(straightTops.size()) <= count)
            straightTops.resize(size_t(count) + 1);
        QList<GraphEdge> &edges = straightTops[size_t(count)];
        if (edges.size() != count) {
            edges.reserve(count);
            for (int i = 0; i < count; ++i)
                edges.append(GraphEdge{i, i, i});
            adoptIfEqual(edges, previous);
        }
        return edges;
    };

    // What a row reads lies all over the heap, so it is fetched a few rows ahead: first the commit,
    // its id and its parent list, then, on a later row, the parents' ids and the row to overwrite.
    constexpr qsizetype listsAhead = 16;
    constexpr qsizetype stringsAhead = 8;
    for (qsizetype c = 0; c < commits.size(); ++c) {
        if (c + listsAhead < commits.size()) {
            const GitCommit &later = commits[c + listsAhead];
            prefetchRange(&later, sizeof(GitCommit));
            prefetchText(later.oid);
            __builtin_prefetch(later.parents.constData());
        }
        if (c + stringsAhead < commits.size()) {
            for (const QString &parent : commits[c + stringsAhead].parents)
                prefetchText(parent);
            if (c + stringsAhead < kept)
                prefetchRange(keptRows + c + stringsAhead, sizeof(GraphRow));
        }

        const GitCommit &commit = commits[c];
        const LaneId id(commit.oid);
        const int beforeCount = int(lanes.size());
        const int lane = positionOf(lanes, id);
        if (lane == beforeCount)
            lanes.push_back(id);
        const int middleCount = int(lanes.size());
        lanes.erase(lanes.begin() + lane);

        parents.clear();
        for (const QString &parent : commit.parents) {
            const LaneId parentId(parent);
            if (positionOf(parents, parentId) == int(parents.size()))
                parents.push_back(parentId);
        }

        // Parents that no lane expects yet open consecutive lanes at the commit's lane, in parent
        // order; the others join the lane that expects them. Positions below are in the lanes
        // with the commit removed; opened lanes shift everything at or right of `lane`.
        parentLanes.assign(parents.size(), -1);
        int opened = 0;
        for (size_t p = 0; p < parents.size(); ++p) {
            const int existing = positionOf(lanes, parents[p]);
            parentLanes[p] = existing < int(lanes.size()) ? existing : -1 - opened++;  // -1 - k: the k-th opened lane
        }
        const int insertAt = std::min(lane, int(lanes.size()));
        for (size_t p = 0, opening = size_t(insertAt); p < parents.size(); ++p)
            if (parentLanes[p] < 0)
                lanes.insert(lanes.begin() + std::ptrdiff_t(opening++), parents[p]);

        key.assign({middleCount, lane, insertAt, opened});
        for (size_t p = 0; p < parents.size(); ++p) {
            const int removedIndex = parentLanes[p];
            key.push_back(removedIndex >= 0 ? shifted(removedIndex, insertAt, opened) : insertAt + (-1 - removedIndex));
        }
        const int width = std::max({beforeCount, middleCount, int(lanes.size())});
        if (c < kept) {
            GraphRow &row = keptRows[c];
            overwrite(row, commit, lane, width, straightTop(beforeCount, &row.top), bottoms.edges(key, &row.bottom));
        } else {
            rows.emplaceBack(commit, lane, width, straightTop(beforeCount, nullptr), bottoms.edges(key, nullptr));
        }
    }
}

QList<GraphRow> layoutGraph(const QList<GitCommit> &commits)
{
    QList<GraphRow> rows;
    layoutGraph(commits, rows);
    return rows;
}

}  // namespace quorl
