#include "core/git/graph_layout.h"

#include "core/platform/background.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorl {

namespace {

// Where a lane at `removedIndex` of the lanes without the commit ends up once `opened` new lanes
// were inserted at the commit's `lane`.
int shifted(int removedIndex, int lane, int opened)
{
    return removedIndex < lane ? removedIndex : removedIndex + opened;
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

// A 32-bit tag of an id's characters, only to tell most unequal ids apart without reading both
// strings; two chains of multiplications run side by side so that a 40-character id takes few steps.
quint32 idTag(const QString &text)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    size_t size = size_t(text.size()) * sizeof(QChar);
    quint64 even = 0x9E3779B97F4A7C15ull ^ size;
    quint64 odd = 0xC2B2AE3D27D4EB4Full;
    for (; size >= 16; bytes += 16, size -= 16) {
        quint64 words[2];
        std::memcpy(words, bytes, 16);
        even = (even ^ words[0]) * 0xFF51AFD7ED558CCDull;
        odd = (odd ^ words[1]) * 0xC4CEB9FE1A85EC53ull;
    }
    for (; size > 0; ++bytes, --size)
        odd = (odd ^ *bytes) * 0x100000001B3ull;
    quint64 hash = even ^ (odd >> 31 | odd << 33);
    hash ^= hash >> 32;
    return quint32((hash * 0xFF51AFD7ED558CCDull) >> 32);
}

// Whether two ids hold the same characters, without the library's general comparison around it.
bool sameText(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    // Eight bytes at a time inline: ids are short, and a call costs as much as the comparison.
    const auto *left = reinterpret_cast<const unsigned char *>(a.constData());
    const auto *right = reinterpret_cast<const unsigned char *>(b.constData());
    size_t size = size_t(a.size()) * sizeof(QChar);
    for (; size >= 8; left += 8, right += 8, size -= 8) {
        quint64 x, y;
        std::memcpy(&x, left, 8);
        std::memcpy(&y, right, 8);
        if (x != y)
            return false;
    }
    for (; size > 0; ++left, ++right, --size)
        if (*left != *right)
            return false;
    return true;
}

// A commit id as the lanes hold it: a view of the caller's string, which outlives the layout, and
// its tag.
struct LaneId {
    quint32 tag;
    const QString *id;

    explicit LaneId(const QString &text)
        : tag(idTag(text)), id(&text)
    {
    }

    bool operator==(const LaneId &other) const { return tag == other.tag && sameText(*id, *other.id); }
};

// For each lane, the id its line is expected to reach next; never an id twice. The tags lie apart
// from the ids, so that a search reads a few cache lines of tags and rarely a string.
class Lanes {
public:
    int size() const { return int(_tags.size()); }

    // The lane that expects `id`, else size().
    int find(const LaneId &id) const
    {
        const int count = size();
        const quint32 *const tags = _tags.data();
        int i = 0;
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi32(int(id.tag));
        for (; i + 8 <= count; i += 8) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + i + 4));
            unsigned matches = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, wanted))))
                               | unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, wanted)))) << 4;
            for (; matches != 0; matches &= matches - 1) {
                const int at = i + std::countr_zero(matches);
                if (sameText(*_ids[size_t(at)], *id.id))
                    return at;
            }
        }
#endif
        for (; i < count; ++i)
            if (tags[i] == id.tag && sameText(*_ids[size_t(i)], *id.id))
                return i;
        return count;
    }

    void insert(int at, const LaneId &id)
    {
        _tags.insert(_tags.begin() + at, id.tag);
        _ids.insert(_ids.begin() + at, id.id);
    }

    void replace(int at, const LaneId &id)
    {
        _tags[size_t(at)] = id.tag;
        _ids[size_t(at)] = id.id;
    }

    void erase(int at)
    {
        _tags.erase(_tags.begin() + at);
        _ids.erase(_ids.begin() + at);
    }

private:
    std::vector<quint32> _tags;
    std::vector<const QString *> _ids;
};

// Asks for every cache line of [start, start + size) ahead of its use; ForWrite: about to be
// written. The address is only a number, and a prefetch of any address is harmless.
template<int ForWrite>
void prefetchLines(uintptr_t start, size_t size)
{
    for (size_t offset = 0; offset < size; offset += 64)
        __builtin_prefetch(reinterpret_cast<const void *>(start + offset), ForWrite);
    __builtin_prefetch(reinterpret_cast<const void *>(start + size - 1), ForWrite);
}

void prefetchRange(const void *data, size_t size) { prefetchLines<0>(reinterpret_cast<uintptr_t>(data), size); }
void prefetchForWrite(const void *data, size_t size) { prefetchLines<1>(reinterpret_cast<uintptr_t>(data), size); }

// The block header in front of data, whose reference count a copy writes. Worked out as a number:
// data may be a literal, without a header.
uintptr_t headerOf(const void *data) { return reinterpret_cast<uintptr_t>(data) - sizeof(QArrayData); }

// A range and the header in front of it; data may be null (an empty list).
void prefetchWithHeader(const void *data, size_t size)
{
    if (data)
        prefetchLines<0>(headerOf(data), sizeof(QArrayData) + size);
}

// The characters and the header before them.
void prefetchText(const QString &text)
{
    prefetchWithHeader(text.constData(), size_t(text.size()) * sizeof(QChar) + 1);
}

// Shares the list a row held before instead of `built` when the two are equal, so that rows laid out
// again keep their lists and their reference counts stay untouched.
void adoptIfEqual(QList<GraphEdge> &built, const QList<GraphEdge> *previous)
{
    if (previous && !built.isSharedWith(*previous) && *previous == built)
        built = *previous;
}

// The bottom half of a row depends only on a few numbers (the lane count, the commit's lane, how
// many new parent lanes open there, and where each parent line goes), and real histories repeat
// those shapes row after row; rows of one shape share one implicitly shared edge list.
class BottomShapes {
public:
    // key: middle count, lane, opened count, then each parent's target lane.
    // `previous` is the list the row held before, if any: a new shape adopts it when it is equal.
    const QList<GraphEdge> &edges(const std::vector<int> &key, const QList<GraphEdge> *previous)
    {
        // Keys are a few numbers: compared in place, as a library call costs more than the comparison.
        auto matches = [&](int index) {
            const Shape &shape = _shapes[size_t(index)];
            if (shape.length != key.size())
                return false;
            const int *const held = _keys.data() + shape.offset;
            for (size_t i = 0; i < key.size(); ++i)
                if (held[i] != key[i])
                    return false;
            return true;
        };
        // A row often repeats the shape of the last row whose commit sat in the same lane.
        const auto lane = size_t(key[1]);
        if (lane >= _lastInLane.size())
            _lastInLane.resize(lane + 1, -1);
        int &last = _lastInLane[lane];
        if (last >= 0 && matches(last))
            return _shapes[size_t(last)].edges;

        const size_t hash = hashBytes(key.data(), key.size() * sizeof(int));
        last = _table.find(hash, matches);
        if (last >= 0)
            return _shapes[size_t(last)].edges;
        _shapes.push_back(Shape{_keys.size(), key.size(), build(key)});
        adoptIfEqual(_shapes.back().edges, previous);
        _keys.insert(_keys.end(), key.begin(), key.end());
        last = _table.add(hash);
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
        const int middleCount = key[0], lane = key[1], opened = key[2];
        QList<GraphEdge> edges;
        edges.reserve(middleCount - 1 + qsizetype(key.size()) - 3);
        // Lines that pass the row, then the commit's own lines.
        for (int i = 0; i < middleCount; ++i) {
            if (i == lane)
                continue;
            const int removedIndex = i < lane ? i : i - 1;
            edges.append(GraphEdge{i, shifted(removedIndex, lane, opened), i});
        }
        for (size_t p = 3; p < key.size(); ++p)
            edges.append(GraphEdge{lane, key[p], lane});
        return edges;
    }

    IndexTable _table;
    std::vector<Shape> _shapes;
    std::vector<int> _keys;
    std::vector<int> _lastInLane;  // by lane: the shape of the last row whose commit sat there, or -1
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

// How far ahead of the lane walk the rows it writes are fetched.
constexpr qsizetype graphRowsAhead = 32;

// The lane pass: walks the commits in order and hands each row's layout to a placer, which puts it
// into the list. The lanes and the buffers beside them are as long as the lanes in use, never as the
// history.
class LaneWalk {
public:
    // What the placer gets for row c: the commit's lane, the row's width, and its halves through
    // top() and bottom().
    struct Row {
        qsizetype index;
        const GitCommit &commit;
        int lane;
        int width;
    };

    // The top half of the current row; `previous` is the list the row held before, if any.
    const QList<GraphEdge> &top(const QList<GraphEdge> *previous) { return straightTop(_beforeCount, previous); }
    const QList<GraphEdge> &bottom(const QList<GraphEdge> *previous) { return _bottoms.edges(_key, previous); }

    template<typename Place>
    void run(const QList<GitCommit> &commits, Place &&place)
    {
        // What a row reads lies all over the heap, so it is fetched in stages a few rows ahead, each
        // stage reading only what an earlier one fetched: the commit, then its id and parent list,
        // then the parents' ids.
        constexpr qsizetype recordsAhead = 32;
        constexpr qsizetype listsAhead = 16;
        constexpr qsizetype stringsAhead = 8;
        const qsizetype count = commits.size();
        const GitCommit *const commitData = commits.constData();
        for (qsizetype c = 0; c < count; ++c) {
            if (c + recordsAhead < count)
                prefetchRange(commitData + c + recordsAhead, sizeof(GitCommit));
            if (c + listsAhead < count) {
                const GitCommit &later = commitData[c + listsAhead];
                prefetchText(later.oid);
                prefetchWithHeader(later.parents.constData(), sizeof(QString));
            }
            if (c + stringsAhead < count)
                for (const QString &parent : commitData[c + stringsAhead].parents)
                    prefetchText(parent);

            const GitCommit &commit = commitData[c];
            const int lane = step(commit);
            place(Row{c, commit, lane, std::max({_beforeCount, _middleCount, _lanes.size()})});
        }
    }

private:
    // Moves the lanes past `commit` and sets the current row's counts and bottom key; returns the
    // commit's lane.
    int step(const GitCommit &commit)
    {
        const LaneId id(commit.oid);
        _beforeCount = _lanes.size();
        const int lane = _lanes.find(id);
        // A commit no lane expects gets a new last lane, which it leaves again below.
        const bool appended = lane == _beforeCount;
        _middleCount = _beforeCount + int(appended);

        _parents.clear();
        for (const QString &parent : commit.parents) {
            const LaneId parentId(parent);
            if (std::find(_parents.begin(), _parents.end(), parentId) == _parents.end())
                _parents.push_back(parentId);
        }

        // Parents that no other lane expects open consecutive lanes at the commit's lane, in parent
        // order; the others join the lane that expects them. Positions below are in the lanes with
        // the commit removed; opened lanes shift everything at or right of `lane`.
        _parentLanes.assign(_parents.size(), -1);
        int opened = 0;
        for (size_t p = 0; p < _parents.size(); ++p) {
            int existing = _lanes.find(_parents[p]);
            if (existing == lane || existing == _lanes.size())
                existing = -1;  // the commit's own entry leaves the lanes before its parents come in
            else if (existing > lane)
                --existing;
            _parentLanes[p] = existing >= 0 ? existing : -1 - opened++;  // -1 - k: the k-th opened lane
        }
        // The first new parent takes over the commit's lane; without one the lane closes.
        bool laneHeld = !appended;
        for (size_t p = 0, opening = size_t(lane); p < _parents.size(); ++p) {
            if (_parentLanes[p] >= 0)
                continue;
            if (laneHeld)
                _lanes.replace(int(opening++), _parents[p]);
            else
                _lanes.insert(int(opening++), _parents[p]);
            laneHeld = false;
        }
        if (laneHeld)
            _lanes.erase(lane);

        _key.resize(3 + _parents.size());
        _key[0] = _middleCount;
        _key[1] = lane;
        _key[2] = opened;
        for (size_t p = 0; p < _parents.size(); ++p) {
            const int removedIndex = _parentLanes[p];
            _key[3 + p] = removedIndex >= 0 ? shifted(removedIndex, lane, opened) : lane + (-1 - removedIndex);
        }
        return lane;
    }

    // The top half of a row is always the straight segments of every lane that enters it, so rows
    // with the same number of entering lanes share one list.
    const QList<GraphEdge> &straightTop(int count, const QList<GraphEdge> *previous)
    {
        if (int(_straightTops.size()) <= count)
            _straightTops.resize(size_t(count) + 1);
        QList<GraphEdge> &edges = _straightTops[size_t(count)];
        if (edges.size() != count) {
            edges.reserve(count);
            for (int i = 0; i < count; ++i)
                edges.append(GraphEdge{i, i, i});
            adoptIfEqual(edges, previous);
        }
        return edges;
    }

    Lanes _lanes;
    std::vector<LaneId> _parents;
    std::vector<int> _parentLanes;
    std::vector<int> _key;
    BottomShapes _bottoms;
    std::vector<QList<GraphEdge>> _straightTops;  // by count; empty until first needed
    int _beforeCount = 0;
    int _middleCount = 0;
};

// Fetches for writing the headers, with their reference counts, of the blocks a commit's fields point
// to. Literals have no header; the addresses are only worked out, and prefetching one is harmless.
void prefetchCounts(const GitCommit &commit)
{
    for (const void *data : {static_cast<const void *>(commit.oid.constData()),
                             static_cast<const void *>(commit.parents.constData()),
                             static_cast<const void *>(commit.author.constData()),
                             static_cast<const void *>(commit.date.constData()),
                             static_cast<const void *>(commit.subject.constData())})
        if (data)
            __builtin_prefetch(reinterpret_cast<const void *>(headerOf(data)), 1);
}

// A large fresh list is built by several threads at once: copying a commit into its row writes five
// reference counts in blocks spread over the heap, and the first write to each page of the list
// makes the kernel map it in; neither depends on the lanes. Pool threads copy the commits of whole
// blocks of rows while one thread walks the lanes and fills in each row once its block is there.
class SharedRowCopy {
public:
    static constexpr qsizetype blockRows = 4096;

    SharedRowCopy(const QList<GitCommit> &commits, GraphRow *rows)
        : _commits(commits.constData()), _count(commits.size()), _rows(rows),
          _blocks(size_t((_count + blockRows - 1) / blockRows))
    {
    }

    qsizetype blockCount() const { return qsizetype(_blocks.size()); }

    // Copies every block no thread has taken yet, in order.
    void copyRemaining()
    {
        for (qsizetype b = _next.fetch_add(1, std::memory_order_relaxed); b < blockCount();
             b = _next.fetch_add(1, std::memory_order_relaxed))
            takeAndCopy(b);
    }

    // Returns once block b is copied: copies it here when no thread has taken it, else waits for the
    // thread that is copying it (which waits for nothing).
    void await(qsizetype b)
    {
        if (takeAndCopy(b))
            return;
        while (_blocks[size_t(b)].load(std::memory_order_acquire) != copied) {
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
    }

private:
    enum : int { untaken = 0, taken = 1, copied = 2 };

    bool takeAndCopy(qsizetype b)
    {
        int expected = untaken;
        if (!_blocks[size_t(b)].compare_exchange_strong(expected, taken, std::memory_order_relaxed))
            return false;
        // Each copy writes the reference counts of the commit's blocks, all over the heap: they are
        // fetched for writing a few rows ahead, once the commit that points to them is at hand.
        constexpr qsizetype recordsAhead = 32;
        constexpr qsizetype countsAhead = 12;
        const qsizetype end = std::min(_count, (b + 1) * blockRows);
        for (qsizetype r = b * blockRows; r < end; ++r) {
            if (r + recordsAhead < end)
                prefetchRange(_commits + r + recordsAhead, sizeof(GitCommit));
            if (r + countsAhead < end)
                prefetchCounts(_commits[r + countsAhead]);
            new (_rows + r) GraphRow{_commits[r], 0, 0, {}, {}};
        }
        _blocks[size_t(b)].store(copied, std::memory_order_release);
        return true;
    }

    const GitCommit *_commits;
    qsizetype _count;
    GraphRow *_rows;
    std::vector<std::atomic<int>> _blocks;
    std::atomic<qsizetype> _next{0};
};

// Lays out `commits` into a fresh list of as many rows, built on several threads.
QList<GraphRow> layoutSharedOut(const QList<GitCommit> &commits)
{
    using Storage = QArrayDataPointer<GraphRow>;
    const qsizetype count = commits.size();
    Storage storage(QTypedArrayData<GraphRow>::allocate(count));
    Q_CHECK_PTR(storage.data());
    if (size_t(count) * sizeof(GraphRow) >= size_t(graphHugePageBytes))
        adviseHugePages(storage.data(), size_t(count) * sizeof(GraphRow));
    GraphRow *const rows = storage.data();

    SharedRowCopy copy(commits, rows);
    // One call walks the lanes; the others copy commits. Should no pool thread be free, this thread
    // makes every call in turn: the walk copies each block it reaches itself. No more threads than
    // the pool has (one a core), the calling thread among them: one more would take turns on a core
    // with the lane walk, the longest of the calls.
    const qsizetype calls = std::min<qsizetype>(copy.blockCount() + 1, std::max(2, backgroundPool().maxThreadCount()));
    parallelFor(calls, [&](qsizetype call) {
        if (call != 0) {
            copy.copyRemaining();
            return;
        }
        LaneWalk walk;
        walk.run(commits, [&](const LaneWalk::Row &laid) {
            if (laid.index % SharedRowCopy::blockRows == 0)
                copy.await(laid.index / SharedRowCopy::blockRows);
            // Another thread wrote the rows ahead; fetched for writing, they do not hold up the
            // reference counts below, which wait for every store before them.
            if (laid.index + graphRowsAhead < count)
                prefetchForWrite(rows + laid.index + graphRowsAhead, sizeof(GraphRow));
            GraphRow &row = rows[laid.index];
            row.lane = laid.lane;
            row.width = laid.width;
            row.top = walk.top(nullptr);
            row.bottom = walk.bottom(nullptr);
        });
    });
    storage.size = count;
    return QList<GraphRow>(std::move(storage));
}

}  // namespace

void layoutGraph(const QList<GitCommit> &commits, QList<GraphRow> &rows)
{
    // Rows already in the list are overwritten in place; another copy of the list keeps its rows.
    if (!rows.isDetached())
        rows = QList<GraphRow>();
    if (rows.size() > commits.size())
        rows.resize(commits.size());
    if (rows.isEmpty() && commits.size() >= graphSharedRows) {
        rows = layoutSharedOut(commits);
        return;
    }
    const GraphRow *const heldStorage = rows.constData();
    rows.reserve(commits.size());
    const qsizetype kept = rows.size();
    // Only fresh storage, and only large: smaller blocks come from the allocator's heap, whose pages
    // are mostly mapped in already.
    if (rows.constData() != heldStorage && size_t(rows.capacity()) * sizeof(GraphRow) >= size_t(graphHugePageBytes))
        adviseHugePages(rows.constData() + kept, size_t(rows.capacity() - kept) * sizeof(GraphRow));
    GraphRow *const keptRows = rows.data();

    LaneWalk walk;
    walk.run(commits, [&](const LaneWalk::Row &laid) {
        const qsizetype c = laid.index;
        if (c + graphRowsAhead < kept)
            prefetchRange(keptRows + c + graphRowsAhead, sizeof(GraphRow));
        if (c < kept) {
            GraphRow &row = keptRows[c];
            overwrite(row, laid.commit, laid.lane, laid.width, walk.top(&row.top), walk.bottom(&row.bottom));
        } else {
            rows.emplaceBack(GraphRow{laid.commit, laid.lane, laid.width, walk.top(nullptr), walk.bottom(nullptr)});
        }
    });
}

QList<GraphRow> layoutGraph(const QList<GitCommit> &commits)
{
    QList<GraphRow> rows;
    layoutGraph(commits, rows);
    return rows;
}

}  // namespace quorl
