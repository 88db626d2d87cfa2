#include "core/git/graph_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorl {

namespace {

// Where a lane at `removedIndex` of the lanes without the commit ends up once `opened` new lanes
// were inserted at `insertAt`.
int shifted(int removedIndex, int insertAt, int opened)
{
    return removedIndex < insertAt ? removedIndex : removedIndex + opened;
}

// A quick hash of a few machine words at a time; the table below lives for one call only.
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

    void prefetch(size_t hash) const
    {
        if (!_table.empty())
            __builtin_prefetch(&_table[hash & (_table.size() - 1)]);
    }

    void reserve(size_t count)
    {
        _hashes.reserve(count);
        size_t size = 64;
        while (size < count * 2)
            size *= 2;
        if (size > _table.size())
            rebuild(size);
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

// Every distinct commit id as a small integer, so lanes compare integers. The ids are numbered
// ahead of the layout, each lookup's table slot fetched a few ids early, since the lookups land
// all over the table.
class IdNumbers {
public:
    explicit IdNumbers(const QList<GitCommit> &commits)
    {
        // Each commit's id, then its parents' ids, with their hashes, in one walk over the commits.
        std::vector<QStringView> order;
        std::vector<size_t> hashes;
        order.reserve(size_t(commits.size()) * 2);
        hashes.reserve(size_t(commits.size()) * 2);
        first.reserve(size_t(commits.size()) + 1);
        auto take = [&](const QString &id) {
            order.push_back(id);
            hashes.push_back(hashBytes(id.constData(), size_t(id.size()) * sizeof(QChar)));
        };
        for (const GitCommit &commit : commits) {
            first.push_back(int(order.size()));
            take(commit.oid);
            for (const QString &parent : commit.parents)
                take(parent);
        }
        first.push_back(int(order.size()));

        _ids.reserve(order.size());
        _table.reserve(order.size());
        numbers.resize(order.size());
        constexpr size_t ahead = 8;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + ahead < order.size())
                _table.prefetch(hashes[i + ahead]);
            numbers[i] = of(order[i], hashes[i]);
        }
    }

    // Each commit's number, then its parents' numbers; commit c's begin at first[c].
    std::vector<int> numbers;
    std::vector<int> first;

private:
    int of(QStringView id, size_t hash)
    {
        const int known = _table.find(hash, [&](int index) { return _ids[size_t(index)] == id; });
        if (known >= 0)
            return known;
        _ids.push_back(id);
        return _table.add(hash);
    }

    std::vector<QStringView> _ids;  // views of the caller's commits, which outlive the layout
    IndexTable _table;
};

// The bottom half of a row depends only on a few numbers (the lane counts, the commit's lane, where
// new parent lanes open, and where each parent line goes), and real histories repeat those shapes
// row after row; rows of one shape share one implicitly shared edge list.
class BottomShapes {
public:
    // key: middle count, lane, insert position, opened count, then each parent's target lane.
    const QList<GraphEdge> &edges(const std::vector<int> &key)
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

}  // namespace

QList<GraphRow> layoutGraph(const QList<GitCommit> &commits)
{
    QList<GraphRow> rows;
    rows.reserve(commits.size());
    const IdNumbers ids(commits);

    // For each lane, the commit its line is expected to reach next.
    std::vector<int> lanes;
    std::vector<int> parents;
    std::vector<int> parentLanes;
    std::vector<int> fresh;
    std::vector<int> key;
    BottomShapes bottoms;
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

    for (qsizetype c = 0; c < commits.size(); ++c) {
        const GitCommit &commit = commits[c];
        const int id = ids.numbers[size_t(ids.first[size_t(c)])];
        const int beforeCount = int(lanes.size());
        int lane = int(std::find(lanes.begin(), lanes.end(), id) - lanes.begin());
        if (lane == beforeCount)
            lanes.push_back(id);
        const int middleCount = int(lanes.size());
        lanes.erase(lanes.begin() + lane);

        parents.clear();
        for (int p = ids.first[size_t(c)] + 1; p < ids.first[size_t(c) + 1]; ++p)
            if (std::find(parents.begin(), parents.end(), ids.numbers[size_t(p)]) == parents.end())
                parents.push_back(ids.numbers[size_t(p)]);

        // Parents that no lane expects yet open consecutive lanes at the commit's lane, in parent
        // order; the others join the lane that expects them. Positions below are in the lanes
        // with the commit removed; opened lanes shift everything at or right of `lane`.
        parentLanes.assign(parents.size(), -1);
        int opened = 0;
        for (size_t p = 0; p < parents.size(); ++p) {
            const auto existing = std::find(lanes.begin(), lanes.end(), parents[p]);
            if (existing != lanes.end())
                parentLanes[p] = int(existing - lanes.begin());
            else
                parentLanes[p] = -1 - opened++;  // marks the p-th newly opened lane
        }
        const int insertAt = std::min(lane, int(lanes.size()));
        fresh.clear();
        for (size_t p = 0; p < parents.size(); ++p)
            if (parentLanes[p] < 0)
                fresh.push_back(parents[p]);
        lanes.insert(lanes.begin() + insertAt, fresh.begin(), fresh.end());

        key.assign({middleCount, lane, insertAt, opened});
        for (size_t p = 0; p < parents.size(); ++p) {
            const int removedIndex = parentLanes[p];
            key.push_back(removedIndex >= 0 ? shifted(removedIndex, insertAt, opened) : insertAt + (-1 - removedIndex));
        }
        rows.append(GraphRow{commit, lane, std::max({beforeCount, middleCount, int(lanes.size())}),
                             straightTop(beforeCount), bottoms.edges(key)});
    }
    return rows;
}

}  // namespace quorl
