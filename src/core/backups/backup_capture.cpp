#include "core/backups/backup_capture.h"

#include "core/platform/background.h"
#include "core/backups/backup_reader.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"

#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <exception>
#include <iterator>
#include <limits>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace quorl::backups {

namespace {

constexpr qint64 unlimited = std::numeric_limits<qint64>::max() / 2;

std::atomic<StepObserver> stepObserver{nullptr};

void observe(const char *step)
{
    if (const StepObserver observer = stepObserver.load())
        observer(step);
}

[[noreturn]] void fail(const QString &sentence) { throw GitFailure(sentence); }

// Hands the memory that earlier steps freed, and the allocator keeps for reuse, back to the system
// before a step that allocates much, so that the steps of a backup do not add up in its resident
// size.
void handBackFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

const QString &quorlFolder()
{
    static const QString name = u".quorl"_s;
    return name;
}

bool isQuorlPath(const QString &path)
{
    return path == quorlFolder() || path.startsWith(u".quorl/"_s);
}

QStringList withoutQuorl(QStringList paths)
{
    paths.removeIf(isQuorlPath);
    return paths;
}

// The text of a mode from a Git listing; the usual ones share one text each.
QString sharedMode(QByteArrayView mode)
{
    static const QString usual[] = {u"100644"_s, u"100755"_s, u"120000"_s, u"160000"_s};
    for (const QString &known : usual)
        if (QLatin1StringView(mode) == known)
            return known;
    return decodePath(mode);
}

bool entryLess(const BackupEntry &a, const BackupEntry &b)
{
    const int order = a.path.compare(b.path);
    return order != 0 ? order < 0 : a.stage < b.stage;
}

// Runs job(k) for every k of [0, count) on several threads; the first job that fails, in order, is
// the one reported, as if they ran one after another.
template<typename Job>
void reportingInOrder(qsizetype count, Job job)
{
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    parallelFor(count, [&](qsizetype k) {
        try {
            job(k);
        } catch (...) {
            errors[size_t(k)] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
}

constexpr qsizetype captureSliceSize = 4096;

// job(start, end) for each slice of [0, count), as reportingInOrder runs them.
template<typename Job>
void forSlices(qsizetype count, Job job)
{
    reportingInOrder((count + captureSliceSize - 1) / captureSliceSize, [&](qsizetype k) {
        const qsizetype start = k * captureSliceSize;
        job(start, std::min(count, start + captureSliceSize));
    });
}

// One result per slice of [0, count), made the same way.
template<typename Slice, typename Make>
std::vector<Slice> inSlices(qsizetype count, Make make)
{
    std::vector<Slice> out(static_cast<size_t>((count + captureSliceSize - 1) / captureSliceSize));
    forSlices(count, [&](qsizetype start, qsizetype end) { out[size_t(start / captureSliceSize)] = make(start, end); });
    return out;
}

// The entries as a JSON array, converted a slice per thread.
Json entriesJson(const EntryList &entries)
{
    std::vector<std::vector<Json>> slices =
        inSlices<std::vector<Json>>(entries.size(), [&entries](qsizetype start, qsizetype end) {
            std::vector<Json> slice;
            slice.reserve(size_t(end - start));
            for (qsizetype i = start; i < end; ++i)
                slice.push_back(entries.at(i).toJson());
            return slice;
        });
    Json array = Json::array();
    Json::array_t &elements = array.get_ref<Json::array_t &>();
    elements.reserve(size_t(entries.size()));
    for (std::vector<Json> &slice : slices)
        for (Json &element : slice)
            elements.push_back(std::move(element));
    return array;
}

QString modeOf(mode_t mode) { return (mode & 0111) ? u"100755"_s : u"100644"_s; }

// The content of a working file. With stamp, also the stat data of what was read, taken before
// it was.
QByteArray contentOfFile(const StoreState &state, const QString &path, const QString &fullPath,
                         std::optional<FileStamp> *stamp = nullptr)
{
    const qint64 limit = state.complete ? unlimited : perFileLimit;
    std::optional<RegularFile> file = openRegularNoFollow(fullPath);
    if (!file)
        fail(u"Files or the index changed while backing up. No operation started; try again."_s);
    struct stat st {};
    if (stamp && ::fstat(file->descriptor(), &st) == 0)
        *stamp = fileStampOf(st);
    QByteArray bytes = file->readAtMost(limit);
    if (!state.complete && bytes.size() > perFileLimit)
        fail(u"Backup file is too large: "_s + path);
    return bytes;
}

}  // namespace

// What the content store holds under a digest.
enum class StoredCopy { unknown, absent, intact, damaged };

// A working file read, hashed and compared with the store ahead of the ordered walk.
struct HashedFile {
    QByteArray bytes;  // kept only while the store may still have to write them
    qint64 size = 0;
    QString digest;
    StoredCopy copy = StoredCopy::unknown;
    std::exception_ptr error;
    std::optional<FileStamp> settled;  // the stat data of what was read, when it was settled
};

// Files hashed before the walk, by their index among the paths to visit (only those, not a place
// for every path).
struct HashedFiles {
    std::vector<qsizetype> at;  // increasing
    std::vector<HashedFile> files;

    // The file at index i, or null.
    HashedFile *find(qsizetype i)
    {
        const auto found = std::lower_bound(at.cbegin(), at.cend(), i);
        return found != at.cend() && *found == i ? &files[size_t(found - at.cbegin())] : nullptr;
    }
    const HashedFile *find(qsizetype i) const { return const_cast<HashedFiles *>(this)->find(i); }
};

namespace {

// Whether the content file of digest holds exactly the bytes whose digest it is (compared as
// bytes: the same bytes are what hashes to it).
StoredCopy storedCopyOf(const StoreState &state, const QString &digest, QByteArrayView bytes)
{
    const QString file = state.objects + u'/' + digest;
    const EntryStatus status = statNoFollow(file);
    if (status.kind == EntryKind::absent)
        return StoredCopy::absent;
    if (status.kind != EntryKind::file || status.size != bytes.size())
        return StoredCopy::damaged;
    std::optional<RegularFile> opened = openRegularNoFollow(file);
    if (!opened)
        return StoredCopy::damaged;
    const QByteArray stored = opened->readAtMost(perFileLimit);
    if (QByteArrayView(stored) != bytes)
        return StoredCopy::damaged;
    return StoredCopy::intact;
}

// Writes the content file of digest, which is absent.
void writeContentFile(const StoreState &state, const QString &digest, QByteArrayView bytes)
{
    const QString file = state.objects + u'/' + digest;
    // Flushed all at once before the manifest is written (writeManifest).
    const QString temporary = *state.pending + u'/' + digest + u".tmp"_s;
    createFileUnflushed(temporary, bytes, 0600);
    try {
        renameFileUnflushed(temporary, file);
    } catch (...) {
        removeFileIfExists(temporary);
        throw;
    }
}

// Keeps an existing content file that holds exactly bytes (anything else there is damage), or
// writes it when absent. known: what storedCopyOf already found, when it ran ahead.
void writeContent(const StoreState &state, const QString &digest, QByteArrayView bytes,
                  StoredCopy known = StoredCopy::unknown)
{
    const StoredCopy copy =
        known == StoredCopy::unknown || known == StoredCopy::absent ? storedCopyOf(state, digest, bytes) : known;
    if (copy == StoredCopy::damaged)
        fail(u"Existing backup content is damaged: "_s + digest);
    if (copy == StoredCopy::intact)
        return;
    writeContentFile(state, digest, bytes);
}

// Which folders on the way to a path are real folders, and whether one is a repository.
class FolderCache {
public:
    explicit FolderCache(QString worktree) : _worktree(std::move(worktree)) {}

    enum class Kind { folder, repository, other };

    // other: skip the path; repository: a nested repository lies on the way. The answer depends
    // only on the path's folder, so that of the previous path is kept for the next one.
    Kind along(const QString &path)
    {
        const qsizetype last = path.lastIndexOf(u'/');
        if (last < 0)
            return Kind::folder;
        const QStringView parent = QStringView(path).left(last);
        if (_hasLast && parent == QStringView(_lastParent))
            return _lastKind;
        Kind kind = Kind::folder;
        qsizetype slash = path.indexOf(u'/');
        while (slash >= 0 && kind == Kind::folder) {
            kind = of(path.left(slash));
            slash = path.indexOf(u'/', slash + 1);
        }
        _lastParent = parent.toString();
        _lastKind = kind;
        _hasLast = true;
        return kind;
    }

private:
    Kind of(const QString &folder)
    {
        const auto found = _known.constFind(folder);
        if (found != _known.cend())
            return *found;
        Kind kind = Kind::other;
        const QString full = _worktree + u'/' + folder;
        if (kindOf(full) == EntryKind::folder)
            kind = kindOf(full + u"/.git"_s) == EntryKind::absent ? Kind::folder : Kind::repository;
        _known.insert(folder, kind);
        return kind;
    }

    QString _worktree;
    QHash<QString, Kind> _known;
    QString _lastParent;
    Kind _lastKind = Kind::folder;
    bool _hasLast = false;
};

// lstat of the worktree's paths through their open folders: one lookup of each folder instead of
// one of its whole path per file. What the lookup cannot answer, lstat of the whole path does, so
// the answers and failures are those of statNoFollow.
class FolderStats {
public:
    FolderStats(int worktree, const QString &prefix) : _worktree(worktree), _prefix(prefix) {}
    ~FolderStats() { closeParent(); }
    FolderStats(const FolderStats &) = delete;
    FolderStats &operator=(const FolderStats &) = delete;

    // The lstat of path and, beside the index entry given, its verdict.
    EntryStatus at(const QString &path, const IndexStats *stats = nullptr, const IndexStat *entry = nullptr,
                   WorktreeVerdict *verdict = nullptr)
    {
        const QByteArray bytes = encodePath(path);
        const qsizetype slash = bytes.lastIndexOf('/');
        const QByteArrayView parent = slash < 0 ? QByteArrayView() : QByteArrayView(bytes).first(slash);
        if (!_hasParent || parent != QByteArrayView(_parent)) {
            closeParent();
            _parent = parent.toByteArray();
            _hasParent = true;
            if (slash < 0)
                _fd = _worktree;
            else if (_worktree >= 0)
                _fd = ::openat(_worktree, _parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        struct stat st {};
        if (_fd < 0 || ::fstatat(_fd, bytes.constData() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (_fd >= 0 && (errno == ENOENT || errno == ENOTDIR)) {
                if (entry)
                    *verdict = entry->role == IndexStat::Role::other ? WorktreeVerdict::none : WorktreeVerdict::changed;
                return {};
            }
            if (entry)
                *verdict = entry->role == IndexStat::Role::other ? WorktreeVerdict::none : WorktreeVerdict::doubtful;
            return statNoFollow(_prefix + path);
        }
        if (entry)
            *verdict = stats->verdict(*entry, st);
        EntryStatus status;
        status.kind = S_ISREG(st.st_mode)   ? EntryKind::file
                      : S_ISDIR(st.st_mode) ? EntryKind::folder
                      : S_ISLNK(st.st_mode) ? EntryKind::link
                                            : EntryKind::other;
        status.size = qint64(st.st_size);
        status.mode = st.st_mode;
        return status;
    }

private:
    void closeParent()
    {
        if (_fd >= 0 && _fd != _worktree)
            ::close(_fd);
        _fd = -1;
    }

    int _worktree;
    const QString &_prefix;
    QByteArray _parent;
    bool _hasParent = false;
    int _fd = -1;
};

}  // namespace

void sortEntries(QList<BackupEntry> &entries)
{
    if (!std::is_sorted(entries.cbegin(), entries.cend(), entryLess))
        std::sort(entries.begin(), entries.end(), entryLess);
}

void sortEntries(EntryList &entries)
{
    if (!std::is_sorted(entries.cbegin(), entries.cend(), entryLess))
        sortEntries(entries.own());
}

void setStepObserver(StepObserver observer) { stepObserver.store(observer); }

namespace {

// The store step for a content whose digest (and, ahead of it, its stored copy) is known.
QString storeDigested(StoreState &state, QByteArrayView bytes, qint64 size, const QString &digest,
                      StoredCopy known)
{
    if (!state.complete && size > perFileLimit)
        fail(u"A backup file exceeds the 128 MiB limit."_s);
    if (state.stored.contains(digest))
        return digest;
    state.stored.insert(digest);
    state.total += size;
    if (!state.complete && state.total > contentLimit)
        fail(u"Backup exceeds the "_s + QString::number(contentLimit / 1'048'576) + u" MiB content limit."_s);
    if (state.pending)
        writeContent(state, digest, bytes, known);
    return digest;
}

// Reads and hashes the files of a walk at once on the pool, a bounded amount at a time.
class FileHasher {
public:
    // writeAhead: a content the store does not hold is written as soon as it is hashed (the walk
    // allows it only when no limit can stop it first), each digest once.
    // hashed: files already hashed (by index), or empty.
    // keepAtMost: the most bytes kept for contents the store lacks; a file past it is let go
    // unhashed (its digest empty), to be read again by the walk. None: no bound.
    // ahead: what was found of each path, the sizes of the wanted files among it.
    // settled: the settled files to keep or take (see SettledInput).
    FileHasher(const StoreState &state, const QString &worktree, const QStringList &paths,
               const std::vector<PathAhead> &ahead, std::vector<qsizetype> wanted, bool writeAhead,
               const SettledInput &settled, HashedFiles hashed = {}, std::optional<qint64> keepAtMost = std::nullopt)
        : _state(state), _worktree(worktree), _paths(paths), _ahead(ahead), _wanted(std::move(wanted)),
          _writeAhead(writeAhead), _settled(settled), _bounded(keepAtMost.has_value()),
          _keepable(keepAtMost.value_or(0))
    {
        // A place for each file given or wanted, in order of index.
        const bool given = !hashed.at.empty();
        std::set_union(hashed.at.cbegin(), hashed.at.cend(), _wanted.cbegin(), _wanted.cend(),
                       std::back_inserter(_hashed.at));
        _hashed.files.resize(_hashed.at.size());
        for (size_t k = 0; k < hashed.at.size(); ++k)
            *_hashed.find(hashed.at[k]) = std::move(hashed.files[k]);
        if (!_writeAhead || !given)
            return;
        // What was hashed before and the store lacks is written now, a file per thread.
        parallelFor(qsizetype(_hashed.files.size()), [this](qsizetype k) {
            HashedFile &out = _hashed.files[size_t(k)];
            if (out.copy != StoredCopy::absent || out.error || !claim(out.digest))
                return;
            try {
                writeContentFile(_state, out.digest, out.bytes);
                out.copy = StoredCopy::intact;
                out.bytes = QByteArray();
            } catch (...) {
                out.error = std::current_exception();
            }
        });
    }

    // Every wanted file hashed.
    HashedFiles takeAll()
    {
        while (_next < _wanted.size())
            fillFrom(_next);
        return std::move(_hashed);
    }

    // The hashed file at index i, which must be one of the wanted or given ones, taken in
    // increasing order.
    HashedFile &at(qsizetype i)
    {
        while (_next < _wanted.size() && _wanted[_next] <= i)
            fillFrom(_next);
        HashedFile *const file = _hashed.find(i);
        if (!file)
            throw std::logic_error("a file the walk reads was not hashed");
        return *file;
    }

private:
    static constexpr qint64 chunkBytes = 67'108'864;  // 64 MiB read ahead at most (but one file)

    qint64 sizeOf(qsizetype i) const { return _ahead[size_t(i)].status.size; }

    void fillFrom(size_t first)
    {
        size_t end = first;
        qint64 bytes = 0;
        while (end < _wanted.size() && (end == first || bytes + sizeOf(_wanted[end]) <= chunkBytes)) {
            bytes += sizeOf(_wanted[end]);
            ++end;
        }
        const std::vector<qsizetype> chunk(_wanted.begin() + qsizetype(first), _wanted.begin() + qsizetype(end));
        parallelFor(qsizetype(chunk.size()), [this, &chunk](qsizetype k) { hash(chunk[size_t(k)]); });
        _next = end;
    }

    // A file an earlier pass read, whose stat data is still what it was then: its digest is taken
    // without reading it (no store is written here).
    bool takeSettled(HashedFile &out, const QString &path, const QString &fullPath) const
    {
        if (!_settled.earlier || _state.pending)
            return false;
        const auto found = _settled.earlier->files.constFind(path);
        if (found == _settled.earlier->files.cend())
            return false;
        struct stat st {};
        if (::lstat(encodePath(fullPath).constData(), &st) != 0 || !S_ISREG(st.st_mode)
            || fileStampOf(st) != found->stamp)
            return false;
        out.size = found->stamp.size;
        out.digest = found->digest;
        return true;
    }

    void hash(qsizetype i)
    {
        HashedFile &out = *_hashed.find(i);
        try {
            const QString &path = _paths.at(i);
            const QString fullPath = _worktree + u'/' + path;
            if (takeSettled(out, path, fullPath))
                return;
            std::optional<FileStamp> stamp;
            out.bytes = contentOfFile(_state, path, fullPath, _settled.before ? &stamp : nullptr);
            out.size = out.bytes.size();
            out.digest = sha256Hex(out.bytes);
            if (stamp && stamp->dev == _settled.before->device && stamp->ctime < _settled.before->time
                && stamp->mtime < _settled.before->time && stamp->size == out.size)
                out.settled = stamp;
            if (_state.pending)
                out.copy = storedCopyOf(_state, out.digest, out.bytes);
            if (out.copy == StoredCopy::absent && _writeAhead && claim(out.digest)) {
                writeContentFile(_state, out.digest, out.bytes);
                out.copy = StoredCopy::intact;
            }
            // Bytes are kept only while the store still has to be given them, and only so many.
            if (out.copy != StoredCopy::absent || !_state.pending) {
                out.bytes = QByteArray();
            } else if (_bounded && _keepable.fetch_sub(out.size) < out.size) {
                out = HashedFile();
            }
        } catch (...) {
            out.error = std::current_exception();
        }
    }

    // Whether this thread is the one to write digest.
    bool claim(const QString &digest)
    {
        const std::lock_guard<std::mutex> lock(_claimedLock);
        if (_claimed.contains(digest))
            return false;
        _claimed.insert(digest);
        return true;
    }

    const StoreState &_state;
    const QString &_worktree;
    const QStringList &_paths;
    const std::vector<PathAhead> &_ahead;
    const std::vector<qsizetype> _wanted;
    HashedFiles _hashed;
    size_t _next = 0;
    const bool _writeAhead;
    const SettledInput &_settled;
    const bool _bounded;
    std::atomic<qint64> _keepable;
    std::mutex _claimedLock;
    QSet<QString> _claimed;
};

}  // namespace

QString storeContent(StoreState &state, QByteArrayView bytes)
{
    if (!state.complete && bytes.size() > perFileLimit)
        fail(u"A backup file exceeds the 128 MiB limit."_s);
    return storeDigested(state, bytes, bytes.size(), sha256Hex(bytes), StoredCopy::unknown);
}

namespace {

// The object id of a record's field.
ObjectId recordId(QByteArrayView field)
{
    const std::optional<ObjectId> id = ObjectId::fromHex(field);
    if (!id)
        throw FormatError(u"Invalid Git entry"_s);
    return *id;
}

// An index record at the path of one of HEAD's takes HEAD's text of the path, so that the two
// listings (and the entries made from them) hold each text once and the index's are never made.
// The paths of one slice of the index are asked in order; both listings are in path order as Git
// writes them (were they not, fewer texts would be shared).
class HeadTexts {
public:
    explicit HeadTexts(const QList<GitFileRecord> &head) : _head(head), _at(head.cbegin()) {}

    // HEAD's record at the path, or null; the next path asked must not come before this one.
    const GitFileRecord *at(QByteArrayView path)
    {
        _ascii = gitbytes::isAscii(path);
        if (!_ascii)
            _decoded = decodePath(path);
        const auto order = [&](const GitFileRecord &record) {
            return _ascii ? record.path.compare(QLatin1StringView(path)) : record.path.compare(_decoded);
        };
        if (!_started) {
            _at = std::partition_point(_head.cbegin(), _head.cend(),
                                       [&](const GitFileRecord &record) { return order(record) < 0; });
            _started = true;
        }
        while (_at != _head.cend() && order(*_at) < 0)
            ++_at;
        return _at != _head.cend() && order(*_at) == 0 ? &*_at : nullptr;
    }

    // The text of the path last asked (bytes): HEAD's, or made here.
    QString path(const GitFileRecord *head, QByteArrayView bytes)
    {
        if (head)
            return head->path;
        return _ascii ? decodePath(bytes) : std::move(_decoded);
    }

private:
    const QList<GitFileRecord> &_head;
    QList<GitFileRecord>::const_iterator _at;
    bool _started = false;
    bool _ascii = true;  // of the path last asked; else its text is _decoded
    QString _decoded;
};

// The texts record(0) ... record(count - 1), as nulSeparated writes them.
template<typename Record>
QByteArray nulSeparatedOf(qsizetype count, const Record &record)
{
    qsizetype size = 0;
    for (qsizetype i = 0; i < count; ++i)
        size += record(i).size() + 1;
    QByteArray bytes;
    bytes.reserve(size);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &text = record(i);
        if (QtPrivate::isAscii(QStringView(text))) {
            const qsizetype at = bytes.size();
            bytes.resize(at + text.size());
            char *out = bytes.data() + at;
            for (const QChar c : text)
                *out++ = char(c.unicode());
        } else {
            bytes += encodePath(text);
        }
        bytes += '\0';
    }
    return bytes;
}

// Whether an index record or entry is a reuse candidate: at stage 0 and no link.
template<typename Item>
bool isReuseCandidate(const Item &item)
{
    return item.stage == 0 && item.mode != u"120000";
}

// The paths of the reuse candidates among index records or entries, in order, as nulSeparated
// writes them.
template<typename Item>
QByteArray candidatePathsOf(const QList<Item> &index)
{
    std::vector<qsizetype> at;
    at.reserve(size_t(index.size()));
    for (qsizetype i = 0; i < index.size(); ++i)
        if (isReuseCandidate(index.at(i)))
            at.push_back(i);
    return nulSeparatedOf(qsizetype(at.size()),
                          [&](qsizetype k) -> const QString & { return index.at(at[size_t(k)]).path; });
}

}  // namespace

CaptureListing parseCaptureListing(CaptureListingInput input)
{
    observe("listing");
    handBackFreedMemory();
    CaptureListing listing;
    listing.untracked = withoutQuorl(std::move(input.untracked));
    listing.ignored = withoutQuorl(std::move(input.ignored));
    // The records of HEAD's tree and of the index as Git wrote them: NUL-separated, empty ones
    // dropped (records given as texts are written back to bytes).
    QByteArray outputs[2] = {input.tree.isEmpty() ? std::move(input.treeOutput) : nulSeparated(input.tree),
                                   input.index.isEmpty() ? std::move(input.indexOutput) : nulSeparated(input.index)};
    // Each output is cut at NUL characters into slices of about 256 KiB, whose records are counted
    // and later parsed a slice per thread, each straight into its place in the side's list.
    struct Slice {
        int side;
        QByteArrayView bytes;
        qsizetype records = 0;
        qsizetype pathBytes = 0;  // of its records' paths
        qsizetype first = 0;  // the position of its first record in the side's list
        QString digest;
    };
    std::vector<Slice> slices;
    for (int side = 0; side < 2; ++side) {
        const QByteArrayView output(outputs[side]);
        constexpr qsizetype sliceBytes = 262'144;
        for (qsizetype start = 0; start < output.size();) {
            qsizetype end = std::min(output.size(), start + sliceBytes);
            if (end < output.size()) {
                const qsizetype nul = output.indexOf('\0', end);
                end = nul < 0 ? output.size() : nul + 1;
            }
            slices.push_back(Slice{side, output.sliced(start, end - start), 0, 0, 0, {}});
            start = end;
        }
    }
    // The index records' digest as a whole, beside the slices'.
    parallelFor(qsizetype(slices.size()) + 1, [&](qsizetype k) {
        if (k == qsizetype(slices.size())) {
            listing.indexDigest = Digest::sha256(outputs[1]);
            return;
        }
        Slice &slice = slices[size_t(k)];
        gitbytes::NulItems items(slice.bytes);
        QByteArrayView item;
        while (items.next(item)) {
            if (item.isEmpty())
                continue;
            ++slice.records;
            slice.pathBytes += item.size() - item.indexOf('\t') - 1;
        }
        slice.digest = QString::number(slice.side) + u':' + sha256Hex(slice.bytes);
    });
    qsizetype *const counts = listing.recordCounts;
    if (input.treeAsEarlier && input.indexAsEarlier && !input.earlierDigests.isEmpty()) {
        counts[0] = input.earlierTreeRecords;
        counts[1] = input.earlierIndexRecords;
        if (counts[0] + counts[1] + listing.untracked.size() + listing.ignored.size() > captureEntryLimit)
            fail(u"Backup exceeds the 200000 entry limit."_s);
        listing.outputDigests = std::move(input.earlierDigests);
        listing.sameAsEarlier = true;
        return listing;
    }
    if (input.treeAsEarlier) {
        counts[0] = input.earlierTreeRecords;
        for (const QString &digest : std::as_const(input.earlierDigests))
            if (digest.startsWith(u"0:"))
                listing.outputDigests.append(digest);
    }
    for (Slice &slice : slices) {
        slice.first = counts[slice.side];
        counts[slice.side] += slice.records;
        listing.outputDigests.append(slice.digest);
    }
    if (counts[0] + counts[1] + listing.untracked.size() + listing.ignored.size() > captureEntryLimit)
        fail(u"Backup exceeds the 200000 entry limit."_s);
    // Records the same as an earlier pass's parse as they did then.
    if (!input.earlierDigests.isEmpty() && input.earlierDigests == listing.outputDigests) {
        listing.sameAsEarlier = true;
        return listing;
    }
    if (input.treeAsEarlier) {
        slices.clear();
        listing.needsTree = true;
        listing.indexOutput = std::move(outputs[1]);
        return listing;
    }

    // HEAD's records and the index's are parsed a slice per thread; the first fault in HEAD's
    // records, then in the index's, is the one reported, as in one pass over both. A gitlink's
    // record stays in its place until those places are closed up afterwards.
    QList<GitFileRecord> files[2] = {QList<GitFileRecord>(counts[0]), QList<GitFileRecord>()};
    GitFileRecord *placed[2] = {files[0].data(), nullptr};
    struct Side {
        Json links = Json::array();
        QStringList linkPaths;
        std::exception_ptr error;
    };
    std::vector<Side> parsed(slices.size());
    // HEAD's records come first, so that the index's can take their texts.
    const auto parseSlice = [&](qsizetype job) {
        const Slice &slice = slices[size_t(job)];
        Side &side = parsed[size_t(job)];
        const bool isIndex = slice.side == 1;
        HeadTexts headTexts(files[0]);
        // HEAD's paths are written into the slice's own few blocks (an index's take HEAD's texts).
        gitbytes::TextBlocks paths(isIndex ? 0 : slice.pathBytes);
        try {
            gitbytes::NulItems items(slice.bytes);
            QByteArrayView record;
            qsizetype at = slice.first;
            while (items.next(record)) {
                if (record.isEmpty())
                    continue;
                GitFileRecord &file = placed[slice.side][at++];
                const qsizetype tab = record.indexOf('\t');
                if (tab < 0)
                    throw FormatError(u"Invalid Git entry"_s);
                // Exactly three fields at single spaces before the tab.
                const QByteArrayView head = record.first(tab);
                const qsizetype first = head.indexOf(' ');
                const qsizetype second = first < 0 ? -1 : head.indexOf(' ', first + 1);
                if (second < 0 || head.indexOf(' ', second + 1) >= 0)
                    throw FormatError(u"Invalid Git entry"_s);
                const QByteArrayView fields[3] = {head.first(first), head.sliced(first + 1, second - first - 1),
                                                  head.sliced(second + 1)};
                file.mode = sharedMode(fields[0]);
                const QByteArrayView path = record.sliced(tab + 1);
                if (isIndex) {
                    const GitFileRecord *const head = headTexts.at(path);
                    file.path = headTexts.path(head, path);
                    file.id = recordId(fields[1]);
                    bool ok = fields[2].size() == 1 && fields[2][0] >= '0' && fields[2][0] <= '9';
                    file.stage = ok ? fields[2][0] - '0' : decodePath(fields[2]).toInt(&ok);
                    if (!ok || file.stage < 0 || file.stage > 3)
                        throw FormatError(u"Invalid Git entry"_s);
                } else {
                    file.path = paths.path(path);
                    file.id = recordId(fields[2]);
                }
                if (file.mode == u"160000") {
                    checkBackupPath(file.path);
                    Json link = Json::object();
                    setPathMember(link, "path", file.path);
                    link["oid"] = file.id.toStdString();
                    link["stage"] = file.stage;
                    side.links.push_back(std::move(link));
                    side.linkPaths.append(file.path);
                    continue;
                }
                if (file.mode != u"100644" && file.mode != u"100755" && file.mode != u"120000")
                    fail(u"Backups do not yet support sparse directories."_s);
            }
        } catch (...) {
            side.error = std::current_exception();
        }
    };
    const qsizetype headSlices =
        std::count_if(slices.cbegin(), slices.cend(), [](const Slice &slice) { return slice.side == 0; });
    const auto rethrowFirst = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k)
            if (parsed[size_t(k)].error)
                std::rethrow_exception(parsed[size_t(k)].error);
    };
    parallelFor(headSlices, parseSlice);
    rethrowFirst(0, headSlices);
    // HEAD's output is let go once parsed.
    outputs[0] = QByteArray();
    // An index that records just what HEAD does (nothing staged), record for record as the parse
    // would make them, is HEAD's list without a parse (or a list) of its own.
    std::vector<char> sameAsHead(slices.size() - size_t(headSlices), counts[1] == counts[0] ? 1 : 0);
    if (counts[1] == counts[0])
        parallelFor(qsizetype(sameAsHead.size()), [&](qsizetype k) {
            const Slice &slice = slices[size_t(headSlices + k)];
            const GitFileRecord *head = files[0].constData() + slice.first;
            gitbytes::NulItems items(slice.bytes);
            QByteArrayView record;
            while (items.next(record)) {
                if (record.isEmpty())
                    continue;
                const GitFileRecord &same = *head++;
                const qsizetype tab = record.indexOf('\t');
                const QByteArrayView fields = tab < 0 ? QByteArrayView() : record.first(tab);
                const QByteArrayView path = tab < 0 ? QByteArrayView() : record.sliced(tab + 1);
                const qsizetype first = fields.indexOf(' ');
                const qsizetype second = first < 0 ? -1 : fields.indexOf(' ', first + 1);
                if (second < 0 || fields.indexOf(' ', second + 1) >= 0 || fields.sliced(second + 1) != "0"
                    || !gitbytes::isAscii(fields) || same.stage != 0
                    || same.mode != QLatin1StringView(fields.first(first))
                    || ObjectId::fromHex(fields.sliced(first + 1, second - first - 1)) != same.id
                    || !(gitbytes::isAscii(path) ? same.path == QLatin1StringView(path)
                                                 : same.path == decodePath(path))) {
                    sameAsHead[size_t(k)] = 0;
                    return;
                }
            }
        });
    const bool indexAsHead = std::all_of(sameAsHead.cbegin(), sameAsHead.cend(), [](char same) { return same != 0; });
    if (!indexAsHead) {
        files[1] = QList<GitFileRecord>(counts[1]);
        placed[1] = files[1].data();
        parallelFor(qsizetype(slices.size()) - headSlices, [&](qsizetype k) { parseSlice(headSlices + k); });
        rethrowFirst(headSlices, qsizetype(slices.size()));
    }
    // The slices joined in order, HEAD's then the index's; gitlinks' places closed up.
    Json links[2] = {Json::array(), Json::array()};
    QStringList linkPaths[2];
    qsizetype linksBefore[2] = {0, 0};
    for (size_t k = 0; k < slices.size(); ++k) {
        const int which = slices[k].side;
        Side &side = parsed[k];
        for (Json &link : side.links)
            links[which].push_back(std::move(link));
        linksBefore[which] += side.linkPaths.size();
        linkPaths[which] += side.linkPaths;
    }
    for (int which = 0; which < 2; ++which)
        if (linksBefore[which] > 0)
            files[which].removeIf([](const GitFileRecord &file) { return file.mode == u"160000"; });
    if (indexAsHead) {
        files[1] = files[0];
        links[1] = links[0];
        linkPaths[1] = linkPaths[0];
    }
    QSet<QString> linkSeen;
    for (const QStringList &paths : linkPaths)
        for (const QString &path : paths)
            if (!linkSeen.contains(path)) {
                linkSeen.insert(path);
                listing.gitlinkPaths.append(path);
            }
    // An index that records just what HEAD does (nothing staged) is held as HEAD's list.
    if (files[1] == files[0])
        files[1] = files[0];
    // Git's output is let go.
    slices.clear();
    outputs[0] = QByteArray();
    outputs[1] = QByteArray();
    listing.candidateCount = std::count_if(files[1].cbegin(), files[1].cend(), isReuseCandidate<GitFileRecord>);
    listing.base = std::move(files[0]);
    listing.index = std::move(files[1]);
    listing.baseLinks = std::move(links[0]);
    listing.indexLinks = std::move(links[1]);
    return listing;
}

QByteArray untaggedIndexOutput(QByteArray tagged)
{
    // Records shift left over the tags they lose, in place.
    char *const data = tagged.data();
    const char *const end = data + tagged.size();
    char *to = data;
    gitbytes::NulCursor records(QByteArrayView(data, tagged.size()));
    QByteArrayView record;
    while (records.next(record)) {
        if (record.isEmpty())
            continue;
        if (!record.startsWith("H ") && !record.startsWith("M "))
            fail(u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s);
        const qsizetype kept = record.size() - 2;
        std::memmove(to, record.data() + 2, size_t(kept));
        to += kept;
        if (record.data() + record.size() < end)
            *to++ = '\0';
    }
    tagged.truncate(to - data);
    return tagged;
}

QSet<QString> parseChangedInWorktree(const QStringList &records)
{
    QSet<QString> changed;
    for (const QString &record : records) {
        const QStringList fields = record.split(u' ');
        if (fields[0] == u"1" && fields.size() >= 9 && fields[1].size() == 2) {
            if (fields[1][1] != u'.')
                changed.insert(fields.mid(8).join(u' '));
        } else if (fields[0] == u"u" && fields.size() >= 11) {
            changed.insert(fields.mid(10).join(u' '));
        } else {
            throw FormatError(u"Unexpected Git status record"_s);
        }
    }
    return changed;
}

QByteArray nulSeparated(const QStringList &records)
{
    return nulSeparatedOf(records.size(), [&records](qsizetype i) -> const QString & { return records.at(i); });
}

QByteArray candidatePaths(const QList<ReuseCandidate> &candidates)
{
    return nulSeparatedOf(candidates.size(),
                          [&candidates](qsizetype i) -> const QString & { return candidates.at(i).path; });
}

QByteArray candidatePaths(const QList<BackupEntry> &index) { return candidatePathsOf(index); }

QSet<QString> parseConverted(const QStringList &records) { return parseConvertedOutput(nulSeparated(records)); }

QSet<QString> parseConvertedOutput(QByteArray output)
{
    ConvertedReader reader;
    reader.read(output);
    return reader.finish();
}

// The records come in threes: path, attribute, value; read as they come, without a list of them
// all (two attributes of every unchanged file).
void ConvertedReader::take(QByteArrayView record)
{
    if (record.isEmpty())
        return;
    if (_count < 2) {
        _held[_count++].assign(record.data(), size_t(record.size()));
        return;
    }
    _count = 0;
    if (record != "unspecified" && record != "unset")
        _converted.insert(decodePath(QByteArrayView(_held[0].data(), qsizetype(_held[0].size()))));
}

void ConvertedReader::read(QByteArrayView piece)
{
    _records.read(piece, [this](QByteArrayView record) { take(record); });
}

QSet<QString> ConvertedReader::finish()
{
    _records.finish([this](QByteArrayView record) { take(record); });
    if (_count != 0)
        throw FormatError(u"Invalid Git attributes"_s);
    return std::move(_converted);
}

namespace {

const ObjectId &idOf(const GitFileRecord &record) { return record.id; }
const ObjectId &idOf(const BackupEntry &entry) { return *entry.oid; }

// The staging plan of HEAD's and the index's records, or of entries made of them in their order.
template<typename Item>
StagingPlan planStagingOver(const QList<Item> &base, const QList<Item> &index)
{
    // Both listings are in path order: an index record with the id of HEAD's record at its path
    // needs no look-up. (Were the orders to differ, records would only be left unmatched and
    // looked up below.)
    std::vector<bool> baseHeld(size_t(base.size()), false);
    std::vector<bool> indexInHead(size_t(index.size()), false);
    qsizetype unmatched = index.size();
    for (qsizetype i = 0, j = 0; i < base.size() && j < index.size();) {
        const int order = base.at(i).path.compare(index.at(j).path);
        if (order < 0) {
            ++i;
        } else if (order > 0) {
            ++j;
        } else {
            if (idOf(base.at(i)) == idOf(index.at(j))) {
                baseHeld[size_t(i)] = true;
                indexInHead[size_t(j)] = true;
                --unmatched;
            }
            ++j;
        }
    }
    StagingPlan plan;
    const qsizetype asked = index.size() + std::count(baseHeld.cbegin(), baseHeld.cend(), false);
    const qsizetype line =
        2 * (index.isEmpty() ? base.isEmpty() ? 0 : idOf(base.constFirst()).size() : idOf(index.constFirst()).size())
        + 1;
    plan.all.reserve(asked * line);
    const auto ask = [&plan](const ObjectId &id) {
        id.appendHex(plan.all);
        plan.all += '\n';
    };
    for (const Item &record : index)
        ask(idOf(record));
    for (qsizetype i = 0; i < base.size(); ++i)
        if (!baseHeld[size_t(i)])
            ask(idOf(base.at(i)));
    // The other index records' ids, looked up among all of HEAD's: one by one when they are few.
    if (unmatched > 0) {
        std::optional<QSet<ObjectId>> headIds;
        if (unmatched > 8) {
            headIds.emplace();
            headIds->reserve(base.size());
            for (const Item &record : base)
                headIds->insert(idOf(record));
        }
        const auto inHead = [&](const ObjectId &id) {
            if (headIds)
                return headIds->contains(id);
            return std::any_of(base.cbegin(), base.cend(), [&id](const Item &r) { return idOf(r) == id; });
        };
        QSet<ObjectId> taken;
        for (qsizetype j = 0; j < index.size(); ++j) {
            const ObjectId &id = idOf(index.at(j));
            if (indexInHead[size_t(j)] || taken.contains(id) || inHead(id))
                continue;
            taken.insert(id);
            plan.toRead.append(id.toString());
            plan.toReadAt.append(j);
        }
    }
    plan.candidatePaths = candidatePathsOf(index);
    return plan;
}

}  // namespace

StagingPlan planStaging(StagingInput input) { return planStagingOver(input.base, input.index); }

ReusableFiles reusableFiles(ReusableInput input)
{
    ReusableFiles reusable;
    reusable.index = std::move(input.index);
    const QList<BackupEntry> &index = reusable.index;
    const auto unchangedAndPlain = [&input](const QString &path) {
        return !(!input.changed.isEmpty() && input.changed.contains(path))
               && !(!input.converted.isEmpty() && input.converted.contains(path));
    };
    if (input.candidatesInIndex) {
        // The candidates are the index entries themselves, at the positions of their records.
        reusable.files.reserve(size_t(index.size()));
        for (qsizetype at = 0; at < index.size(); ++at) {
            const BackupEntry &entry = index.at(at);
            if (!isReuseCandidate(entry) || !unchangedAndPlain(entry.path))
                continue;
            ReusableFiles::File file;
            file.size = input.sizes.value(at, -1);
            file.entry = qint32(at);
            reusable.files.push_back(file);
        }
    }
    reusable.files.reserve(reusable.files.size() + size_t(input.candidates.size()));
    for (const ReuseCandidate &candidate : std::as_const(input.candidates)) {
        if (!unchangedAndPlain(candidate.path))
            continue;
        ReusableFiles::File file;
        file.size = input.sizes.value(candidate.at, -1);
        const BackupEntry *entry = candidate.at < index.size() ? &index.at(candidate.at) : nullptr;
        if (entry && entry->stage == 0 && entry->oid == candidate.id && entry->path == candidate.path) {
            file.entry = qint32(candidate.at);
        } else {
            file.other = qint32(reusable.others.size());
            reusable.others.append(candidate);
        }
        reusable.files.push_back(file);
    }
    const auto byPath = [&reusable](const ReusableFiles::File &a, const ReusableFiles::File &b) {
        return reusable.path(a) < reusable.path(b);
    };
    if (!std::is_sorted(reusable.files.cbegin(), reusable.files.cend(), byPath))
        std::sort(reusable.files.begin(), reusable.files.end(), byPath);
    return reusable;
}

namespace {

// The first files of the walk, up to 64 MiB, that it is sure to store (changed or untracked
// regular files within the limit), read and hashed.
std::shared_ptr<HashedFiles> hashSurelyStored(const StoreState &store, const QString &worktree,
                                              const QStringList &untrackedPaths, const QSet<QString> &changed,
                                              const QStringList &visit, const std::vector<PathAhead> &ahead,
                                              const SettledInput &settled)
{
    constexpr qint64 mostBytes = 67'108'864;
    const QSet<QString> untracked(untrackedPaths.cbegin(), untrackedPaths.cend());
    std::vector<qsizetype> wanted;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < visit.size(); ++i) {
        const PathAhead &one = ahead[size_t(i)];
        if (one.way != PathAhead::Way::folders || one.statError || one.status.kind != EntryKind::file
            || (!store.complete && one.status.size > perFileLimit))
            continue;
        if (!changed.contains(visit.at(i)) && !untracked.contains(visit.at(i)))
            continue;
        if (!wanted.empty() && bytes + one.status.size > mostBytes)
            break;
        bytes += one.status.size;
        wanted.push_back(i);
    }
    if (wanted.empty())
        return nullptr;
    // Contents the store lacks are kept for the walk up to 1 MiB; it reads the rest again, from the
    // page cache by then, which takes no longer than keeping them would save.
    constexpr qint64 keptBytes = 1'048'576;
    FileHasher hasher(store, worktree, visit, ahead, std::move(wanted), false, settled, {}, keptBytes);
    auto hashed = std::make_shared<HashedFiles>();
    *hashed = hasher.takeAll();
    return hashed;
}

// What the walk needs found of the paths to visit ahead of it: each one examined, and the files it
// is sure to store read and hashed. With the index's stat data, and each path's entry among them,
// the index's files are judged from the same lstat.
void examineAhead(CaptureEntries &out, CaptureEntriesInput &input, const std::vector<qint32> &indexAt)
{
    std::shared_ptr<const IndexStats> stats = std::move(input.indexStats);
    const bool judging = stats && !indexAt.empty() && indexAt.size() == size_t(out.visit.size());
    out.ahead = examinePaths(input.worktree, out.visit, input.gitlinks, judging ? stats.get() : nullptr,
                             judging ? &indexAt : nullptr);
    if (judging) {
        out.judged = true;
        for (qsizetype i = 0; i < out.visit.size(); ++i) {
            const qint32 at = indexAt[size_t(i)];
            if (at < 0 || stats->entries[size_t(at)].role == IndexStat::Role::other)
                continue;
            switch (out.ahead[size_t(i)].verdict) {
            case WorktreeVerdict::unchanged:
                break;
            case WorktreeVerdict::doubtful:
                out.doubtful.append(out.visit.at(i));
                break;
            case WorktreeVerdict::none:  // not examined: no working file the walk takes
            case WorktreeVerdict::changed:
                out.changed.insert(out.visit.at(i));
                break;
            }
        }
    }
    stats.reset();
    if (input.changed)
        out.hashed = hashSurelyStored(input.store, input.worktree, input.untracked, *input.changed, out.visit,
                                      out.ahead, input.settled);
}

const QString &pathOf(const QString &path) { return path; }
template<typename Item>
const QString &pathOf(const Item &item)
{
    return item.path;
}

// The sorted union of the paths of three lists in path order, each path once. With indexAt, also
// each path's first position in the index's list: the second list, or the first when there is no
// second.
template<typename First, typename Second>
QStringList unionInOrder(const QList<First> &first, const QList<Second> &second, const QStringList &third,
                         std::vector<qint32> *indexAt = nullptr, bool firstIsIndex = false)
{
    QStringList out;
    out.reserve(first.size() + second.size() + third.size());
    if (indexAt)
        indexAt->reserve(size_t(out.capacity()));
    qsizetype i = 0, j = 0, k = 0;
    while (i < first.size() || j < second.size() || k < third.size()) {
        // The least of the three next paths; the first list's on a tie, then the second's.
        const QString *least = i < first.size() ? &pathOf(first.at(i)) : nullptr;
        int from = 0;
        if (j < second.size() && (!least || pathOf(second.at(j)) < *least)) {
            least = &pathOf(second.at(j));
            from = 1;
        }
        if (k < third.size() && (!least || third.at(k) < *least)) {
            least = &third.at(k);
            from = 2;
        }
        const bool added = out.isEmpty() || out.constLast() != *least;
        if (added)
            out.append(*least);
        if (indexAt) {
            const qint32 at = qint32(from == 1 ? j : from == 0 && firstIsIndex ? i : -1);
            if (added)
                indexAt->push_back(at);
            else if (indexAt->back() < 0)
                indexAt->back() = at;
        }
        ++(from == 0 ? i : from == 1 ? j : k);
    }
    return out;
}

// The paths of HEAD's and the index's records or entries (second: none when the same) and the
// untracked paths, sorted, each once. Each list is in path order as Git gives it, so one merge
// makes them without a copy of any list; when one is not, the merge is of sorted copies.
// With indexAt, each path's position in the index's list (second, or first without a second), when
// the lists are in order (else none).
template<typename List>
QStringList pathsToVisit(const List &first, const List *second, const QStringList &untracked,
                         std::vector<qint32> *indexAt = nullptr)
{
    const List none;
    const List &other = second ? *second : none;
    const auto byPath = [](const auto &a, const auto &b) { return pathOf(a) < pathOf(b); };
    const auto inOrder = [&byPath](const auto &list) { return std::is_sorted(list.cbegin(), list.cend(), byPath); };
    if (inOrder(first) && inOrder(other) && inOrder(untracked))
        return unionInOrder(first, other, untracked, indexAt, second == nullptr);
    const auto sortedPaths = [](const auto &list) {
        QStringList paths;
        paths.reserve(list.size());
        for (const auto &item : list)
            paths.append(pathOf(item));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    return unionInOrder(sortedPaths(first), sortedPaths(other), sortedPaths(untracked));
}

}  // namespace

CaptureEntries buildCaptureEntries(CaptureEntriesInput input)
{
    CaptureEntries out;
    std::vector<qint32> indexAt;
    if (input.earlier) {
        out.base = std::move(input.earlier->base);
        out.index = std::move(input.earlier->index);
        out.indexInRecordOrder = input.earlier->indexInRecordOrder;
        // The index entries' positions are those of its records only in record order.
        out.visit = pathsToVisit(out.base, out.index.isSharedWith(out.base) ? nullptr : &out.index, input.untracked,
                                 input.indexStats && out.indexInRecordOrder ? &indexAt : nullptr);
        examineAhead(out, input, indexAt);
        return out;
    }
    // HEAD's entries and the index's are made a slice per thread, beside the paths to visit; the
    // failures come in the order of one pass over HEAD's records, then the index's. An index that
    // records just what HEAD does (nothing staged) makes the same entries: they are made once and
    // held as one list.
    const bool indexAsHead = input.index == input.base;
    const QList<GitFileRecord> *records[2] = {&input.base, &input.index};
    const int sides = indexAsHead ? 1 : 2;
    QList<BackupEntry> lists[2] = {QList<BackupEntry>(input.base.size()),
                                   indexAsHead ? QList<BackupEntry>() : QList<BackupEntry>(input.index.size())};
    BackupEntry *const made[2] = {lists[0].data(), lists[1].data()};
    constexpr qsizetype sliceSize = 4096;
    struct Slice {
        int side;
        qsizetype start;
        qsizetype end;
    };
    std::vector<Slice> slices;
    for (int side = 0; side < sides; ++side)
        for (qsizetype start = 0; start < records[side]->size(); start += sliceSize)
            slices.push_back(Slice{side, start, std::min(records[side]->size(), start + sliceSize)});
    std::vector<std::exception_ptr> errors(slices.size());
    const qsizetype visitJob = qsizetype(slices.size());
    parallelFor(visitJob + 1, [&](qsizetype job) {
        if (job == visitJob) {
            out.visit = pathsToVisit(input.base, sides == 2 ? &input.index : nullptr, input.untracked,
                                     input.indexStats ? &indexAt : nullptr);
            return;
        }
        const Slice &slice = slices[size_t(job)];
        try {
            for (qsizetype i = slice.start; i < slice.end; ++i) {
                const GitFileRecord &record = records[slice.side]->at(i);
                checkBackupPath(record.path);
                BackupEntry &entry = made[slice.side][i];
                entry.path = record.path;
                entry.mode = record.mode;
                entry.oid = record.id;
                entry.stage = record.stage;
            }
        } catch (...) {
            errors[size_t(job)] = std::current_exception();
        }
    });
    // The reuse candidates are found from the index entries when these keep the records' order;
    // else they are listed from the records. The records are let go (the entries share their
    // texts) before the files are examined and read.
    const bool madeAll = std::none_of(errors.cbegin(), errors.cend(), [](const std::exception_ptr &e) { return e; });
    out.indexInRecordOrder = madeAll && std::is_sorted(lists[sides - 1].cbegin(), lists[sides - 1].cend(), entryLess);
    const bool inRecordOrder = out.indexInRecordOrder && std::is_sorted(lists[0].cbegin(), lists[0].cend(), entryLess);
    if (madeAll && !out.indexInRecordOrder)
        out.candidates = reuseCandidatesOf(input.index);
    BackgroundOutcome<StagingPlan> planned;
    const auto plan = [&planned](const auto &base, const auto &index) {
        try {
            planned.value.emplace(planStagingOver(base, index));
        } catch (...) {
            planned.error = std::current_exception();
        }
    };
    if (input.planned && !inRecordOrder)
        plan(input.base, input.index);
    input.base = QList<GitFileRecord>();
    input.index = QList<GitFileRecord>();
    if (input.planned) {
        if (inRecordOrder)
            plan(lists[0], lists[sides - 1]);
        input.planned->addResult(std::move(planned));
        input.planned->finish();
    }
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    sortEntries(lists[0]);
    if (indexAsHead) {
        lists[1] = lists[0];
    } else {
        sortEntries(lists[1]);
        // Records that Git listed in another order can still sort into the same entries.
        if (lists[1] == lists[0])
            lists[1] = lists[0];
    }
    out.base = std::move(lists[0]);
    out.index = std::move(lists[1]);
    examineAhead(out, input, indexAt);
    return out;
}

CaptureEntries hashAhead(HashAheadInput input)
{
    CaptureEntries &out = input.entries;
    out.hashed = hashSurelyStored(input.store, input.worktree, input.untracked, input.changed, out.visit, out.ahead,
                                  input.settled);
    return std::move(out);
}

namespace {

// The index paths at stage 0 that are not links, with their ids, at their positions.
template<typename Item, typename IdOf>
QList<ReuseCandidate> candidatesOf(const QList<Item> &index, IdOf idOf)
{
    QList<ReuseCandidate> candidates;
    candidates.reserve(index.size());
    for (qsizetype at = 0; at < index.size(); ++at) {
        const Item &item = index.at(at);
        if (isReuseCandidate(item))
            candidates.append(ReuseCandidate{item.path, idOf(item), at});
    }
    return candidates;
}

}  // namespace

QList<ReuseCandidate> reuseCandidatesOf(const QList<BackupEntry> &index)
{
    return candidatesOf(index, [](const BackupEntry &entry) { return entry.oid.value_or(ObjectId()); });
}

QList<ReuseCandidate> reuseCandidatesOf(const QList<GitFileRecord> &index)
{
    return candidatesOf(index, [](const GitFileRecord &record) { return record.id; });
}

CaptureEntries withStagedDigests(StagedDigests input)
{
    observe("entries");
    if (input.digestById.isEmpty())
        return std::move(input.entries);
    QList<BackupEntry> &base = input.entries.base;
    QList<BackupEntry> &index = input.entries.index;
    const auto giveDigests = [&input](QList<BackupEntry> &list) {
        for (BackupEntry &entry : list) {
            const auto digest = input.digestById.constFind(*entry.oid);
            if (digest != input.digestById.cend())
                entry.digest = *digest;
        }
    };
    // One list held as both stays one.
    const bool one = index.isSharedWith(base);
    giveDigests(base);
    if (one)
        index = base;
    else
        giveDigests(index);
    return std::move(input.entries);
}

std::optional<BackupEntry> fileStep(StoreState &state, const QString &path, const QString &fullPath)
{
    const EntryStatus status = statNoFollow(fullPath);
    BackupEntry entry;
    entry.path = path;
    if (status.kind == EntryKind::link) {
        entry.mode = u"120000"_s;
        entry.digest = storeContent(state, readLinkTarget(fullPath));
        return entry;
    }
    if (status.kind != EntryKind::file)
        return std::nullopt;
    if (!state.complete && status.size > perFileLimit)
        fail(u"Backup file is too large: "_s + path);
    entry.mode = modeOf(status.mode);
    entry.digest = storeContent(state, contentOfFile(state, path, fullPath));
    return entry;
}

std::vector<PathAhead> examinePaths(const QString &worktree, const QStringList &visit, const QSet<QString> &gitlinks,
                                    const IndexStats *stats, const std::vector<qint32> *entryAt)
{
    // The paths are checked a slice per thread; nothing past the first that is refused, or that
    // lies in a repository, is examined further.
    const qsizetype count = visit.size();
    std::vector<PathAhead> ahead(static_cast<size_t>(count));
    const std::vector<qsizetype> firstRefused = inSlices<qsizetype>(count, [&](qsizetype start, qsizetype end) {
        for (qsizetype i = start; i < end; ++i) {
            const QString &path = visit.at(i);
            PathAhead &one = ahead[size_t(i)];
            if (!gitlinks.isEmpty()
                && (gitlinks.contains(path) || (path.endsWith(u'/') && gitlinks.contains(path.chopped(1))))) {
                one.gitlink = true;
                continue;
            }
            try {
                checkBackupPath(path);
            } catch (...) {
                one.refused = true;
                return i;
            }
        }
        return count;
    });
    qsizetype limit = count;
    for (const qsizetype refused : firstRefused)
        limit = std::min(limit, refused);
    FolderCache folders(worktree);
    std::vector<qint32> toStat;  // positions in visit, which holds fewer than 2^31 paths
    toStat.reserve(size_t(limit));
    for (qsizetype i = 0; i < limit; ++i) {
        PathAhead &one = ahead[size_t(i)];
        if (one.gitlink)
            continue;
        switch (folders.along(visit.at(i))) {
        case FolderCache::Kind::folder:
            one.way = PathAhead::Way::folders;
            toStat.push_back(qint32(i));
            continue;
        case FolderCache::Kind::other:
            continue;
        case FolderCache::Kind::repository:
            one.way = PathAhead::Way::repository;
            break;
        }
        break;  // fails in the walk, in order
    }
    const QString prefix = worktree + u'/';
    const FileDescriptor worktreeFd(
        toStat.empty() ? -1 : ::open(encodePath(worktree).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (entryAt && entryAt->size() != size_t(count))
        entryAt = nullptr;
    if (entryAt && std::any_of(entryAt->cbegin(), entryAt->cend(), [stats](qint32 at) {
            return at >= qint32(stats->entries.size());
        }))
        entryAt = nullptr;
    forSlices(qsizetype(toStat.size()), [&](qsizetype start, qsizetype end) {
        FolderStats folderStats(worktreeFd.get(), prefix);
        for (qsizetype k = start; k < end; ++k) {
            const qsizetype i = toStat[size_t(k)];
            PathAhead &one = ahead[size_t(i)];
            const qint32 at = entryAt ? (*entryAt)[size_t(i)] : -1;
            const IndexStat *entry = at >= 0 ? &stats->entries[size_t(at)] : nullptr;
            try {
                one.status = folderStats.at(visit.at(i), stats, entry, &one.verdict);
            } catch (...) {
                one.statError = std::current_exception();
            }
        }
    });
    return ahead;
}

WalkResult walkWorktree(WalkInput input)
{
    observe("walk");
    WalkResult result;
    result.state = std::move(input.state);
    StoreState &state = result.state;

    // What the walk needs to know of each path is found ahead of it (examinePaths), and the
    // reusable file each may be, a slice per thread. The walk below reads them in order, so its
    // decisions and failures are those of one path after another.
    const qsizetype count = input.visit.size();
    const QStringList &visit = input.visit;
    if (qsizetype(input.ahead.size()) != count)
        input.ahead = examinePaths(input.worktree, visit, input.gitlinks);
    const std::vector<PathAhead> &ahead = input.ahead;
    // Each path whose working file Git's copy stands for: the index entry that is its entry (the
    // same path, mode and blob, no stored content), else its blob id. The reusable files are let
    // go once they are found.
    const QList<BackupEntry> &index = input.index;
    std::vector<qint32> reusedEntry(size_t(count), -1);
    struct ReusedId {
        qsizetype at;
        ObjectId id;
    };
    std::vector<std::vector<ReusedId>> sliceIds(size_t((count + captureSliceSize - 1) / captureSliceSize));
    const ReusableFiles &reusable = input.reusable;
    const std::vector<ReusableFiles::File> &files = reusable.files;
    const auto byPath = [&reusable](const ReusableFiles::File &file, const QString &path) {
        return reusable.path(file) < path;
    };
    forSlices(files.empty() ? 0 : count, [&](qsizetype start, qsizetype end) {
        std::vector<ReusedId> &ids = sliceIds[size_t(start / captureSliceSize)];
        auto next = std::lower_bound(files.cbegin(), files.cend(), visit.at(start), byPath);
        for (qsizetype i = start; i < end && next != files.cend(); ++i) {
            const QString &path = visit.at(i);
            while (next != files.cend() && reusable.path(*next) < path)
                ++next;
            const EntryStatus &status = ahead[size_t(i)].status;
            if (next == files.cend() || reusable.path(*next) != path || next->size != status.size)
                continue;
            const ObjectId &id = reusable.id(*next);
            if (next->entry >= 0 && next->entry < index.size()) {
                const BackupEntry &entry = index.at(next->entry);
                if (status.kind == EntryKind::file && entry.stage == 0 && !entry.digest && entry.oid == id
                    && entry.path == path && entry.mode == modeOf(status.mode)) {
                    reusedEntry[size_t(i)] = next->entry;
                    continue;
                }
            }
            ids.push_back(ReusedId{i, id});
        }
    });
    input.reusable = ReusableFiles();
    QHash<qsizetype, ObjectId> reusedIds;
    for (std::vector<ReusedId> &ids : sliceIds)
        for (ReusedId &one : ids)
            reusedIds.insert(one.at, std::move(one.id));
    sliceIds.clear();
    const QString prefix = input.worktree + u'/';
    // The files whose content the walk will store, read and hashed ahead of it.
    const auto reused = [&](qsizetype i) { return reusedEntry[size_t(i)] >= 0 || reusedIds.contains(i); };
    HashedFiles early;
    if (input.hashed)
        early = std::move(*input.hashed);
    const auto hashedEarly = [&early](qsizetype i) {
        const HashedFile *const file = early.find(i);
        return file && (file->error || !file->digest.isEmpty());
    };
    std::vector<qsizetype> toHash;
    for (qsizetype i = 0; i < count; ++i) {
        const PathAhead &one = ahead[size_t(i)];
        if (one.way != PathAhead::Way::folders)
            continue;
        if (one.statError || one.status.kind != EntryKind::file || (!state.complete && one.status.size > perFileLimit)
            || reused(i) || hashedEarly(i))
            continue;
        toHash.push_back(i);
    }
    // When even every file and link of the walk, counted in full, stays within the content limit,
    // no limit can stop the walk before it stores a file, and the files are written as they are
    // hashed.
    qint64 most = state.total;
    for (qsizetype i = 0; i < count; ++i)
        if (ahead[size_t(i)].way == PathAhead::Way::folders && !ahead[size_t(i)].statError
            && (ahead[size_t(i)].status.kind == EntryKind::file || ahead[size_t(i)].status.kind == EntryKind::link))
            most += ahead[size_t(i)].status.size;
    const bool writeAhead = state.pending && (state.complete || most <= contentLimit);
    FileHasher hasher(state, input.worktree, visit, ahead, std::move(toHash), writeAhead, input.settled,
                      std::move(early));
    if (input.settled.before)
        result.settled = std::make_shared<SettledFiles>();

    // The working entries: each one of its own, or an index entry (then all are listed by position).
    QList<BackupEntry> own = std::move(input.gitlinkFiles);
    QList<qint32> items;
    const auto take = [&](BackupEntry entry) {
        if (!items.isEmpty())
            items.append(~qint32(own.size()));
        own.append(std::move(entry));
    };
    const auto takeIndexEntry = [&](qint32 at) {
        if (items.isEmpty()) {
            items.reserve(own.size() + count);
            for (qint32 k = 0; k < qint32(own.size()); ++k)
                items.append(~k);
        }
        items.append(at);
    };
    for (qsizetype i = 0; i < count; ++i) {
        const PathAhead &one = ahead[size_t(i)];
        if (one.gitlink)
            continue;
        const QString &path = visit[i];
        if (one.refused)
            checkBackupPath(path);  // throws
        if (one.way == PathAhead::Way::other)
            continue;
        if (one.way == PathAhead::Way::repository)
            fail(u"Nested repositories need a separate backup: "_s + path);
        if (one.statError)
            std::rethrow_exception(one.statError);
        const EntryStatus &status = one.status;
        BackupEntry entry;
        entry.path = path;
        switch (status.kind) {
        case EntryKind::absent:
            continue;
        case EntryKind::link:
            entry.mode = u"120000"_s;
            entry.digest = storeContent(state, readLinkTarget(prefix + path));
            break;
        case EntryKind::file: {
            entry.mode = modeOf(status.mode);
            if (reusedEntry[size_t(i)] >= 0) {
                takeIndexEntry(reusedEntry[size_t(i)]);
                continue;
            }
            if (reused(i)) {
                entry.oid = reusedIds.value(i);
                break;
            }
            if (!state.complete && status.size > perFileLimit)
                fail(u"Backup file is too large: "_s + path);
            HashedFile &hashed = hasher.at(i);
            if (hashed.error)
                std::rethrow_exception(hashed.error);
            entry.digest = storeDigested(state, hashed.bytes, hashed.size, hashed.digest, hashed.copy);
            hashed.bytes = QByteArray();
            if (result.settled && hashed.settled)
                result.settled->files.insert(path, SettledFiles::File{*hashed.settled, *entry.digest});
            break;
        }
        case EntryKind::folder:
            if (kindOf(prefix + path + u"/.git"_s) != EntryKind::absent)
                fail(u"Nested repositories need a separate backup: "_s + path);
            continue;
        case EntryKind::other:
            fail(u"Unsupported file type in backup: "_s + path);
        }
        take(std::move(entry));
    }
    EntryList working =
        items.isEmpty() ? EntryList(std::move(own)) : EntryList(index, std::move(items), std::move(own));
    sortEntries(working);
    result.working = std::move(working);

    if (input.includeIgnored) {
        QStringList ignored = std::move(input.ignored);
        std::sort(ignored.begin(), ignored.end());
        QList<BackupEntry> entries;
        for (const QString &path : std::as_const(ignored)) {
            if (path.endsWith(u'/'))
                fail(u"Nested repositories need a separate backup: "_s + path);
            checkBackupPath(path);
            const QString full = input.worktree + u'/' + path;
            if (kindOf(full) == EntryKind::absent)
                continue;
            std::optional<BackupEntry> entry = fileStep(state, path, full);
            if (!entry)
                fail(u"Unsupported ignored file type in backup: "_s + path);
            entries.append(std::move(*entry));
        }
        result.ignored = std::move(entries);
    }
    return result;
}

StoredBlobs storeBlobs(BlobBatch batch)
{
    observe("blobs");
    StoredBlobs out;
    out.digests.reserve(batch.contents.size());
    for (QByteArray &content : batch.contents) {
        out.digests.append(storeContent(batch.state, content));
        content = QByteArray();
    }
    out.state = std::move(batch.state);
    return out;
}

FileStepResult fileStepJob(FileStepInput input)
{
    observe("file");
    FileStepResult out;
    out.entry = fileStep(input.state, input.path, input.fullPath);
    out.state = std::move(input.state);
    return out;
}

namespace {

// verifyStoredContent over the four sections of a backup (each a list of entries).
template<typename Sections>
QList<ObjectId> verifyContentOf(const RepositoryBackup &backup, const Sections &sections, bool listUnchanged)
{
    observe("verify");
    // Each distinct digest in order of first appearance with the oids recorded beside it (nearly
    // always one or none), and the oids of the entries without a digest, once each.
    struct Stored {
        QString digest;
        QList<ObjectId> oids;
    };
    std::vector<Stored> stored;
    QHash<QString, qsizetype> storedAt;
    QList<ObjectId> bare;
    QSet<ObjectId> bareSeen;
    for (const auto *section : sections)
        for (const BackupEntry &entry : *section) {
            if (entry.digest) {
                auto found = storedAt.constFind(*entry.digest);
                if (found == storedAt.cend()) {
                    found = storedAt.insert(*entry.digest, qsizetype(stored.size()));
                    stored.push_back(Stored{*entry.digest, {}});
                }
                QList<ObjectId> &oids = stored[size_t(*found)].oids;
                if (entry.oid && !oids.contains(*entry.oid))
                    oids.append(*entry.oid);
            } else if (listUnchanged && entry.oid && !bareSeen.contains(*entry.oid)) {
                bareSeen.insert(*entry.oid);
                bare.append(*entry.oid);
            }
        }
    const QString objectFormat = backup.objectFormat().value_or(u"sha1"_s);
    // The contents are read and checked on several threads, a run of them at a time with one
    // buffer; the first failure in digest order is the one reported, as if they were checked one
    // after another.
    struct Checked {
        qint64 size = 0;
        std::exception_ptr error;
    };
    std::vector<Checked> checked(stored.size());
    const BackupBlobReader reader(backup);
    const qsizetype count = qsizetype(stored.size());
    const qsizetype runs = std::min<qsizetype>(count, 8 * qsizetype(std::max(1, QThread::idealThreadCount())));
    parallelFor(runs, [&](qsizetype run) {
        QByteArray bytes;
        for (qsizetype i = run * count / runs; i < (run + 1) * count / runs; ++i) {
            try {
                const Stored &content = stored[size_t(i)];
                reader.read(content.digest, bytes);
                if (!content.oids.isEmpty()) {
                    const QString id = gitBlobId(objectFormat, bytes);
                    for (const ObjectId &oid : content.oids)
                        if (oid != id)
                            throw FormatError(u"Backup Git object mismatch"_s);
                }
                checked[size_t(i)].size = bytes.size();
            } catch (...) {
                checked[size_t(i)].error = std::current_exception();
            }
        }
    });
    qint64 total = 0;
    for (const Checked &one : checked) {
        if (one.error)
            std::rethrow_exception(one.error);
        total += one.size;
    }
    if (total != backup.bytes())
        throw FormatError(u"Backup size mismatch"_s);
    return bare;
}

}  // namespace

QList<ObjectId> verifyStoredContent(const LoadedBackup &loaded, bool listUnchanged)
{
    const std::array<const QList<BackupEntry> *, 4> sections{&loaded.base, &loaded.index, &loaded.working,
                                                             &loaded.ignored};
    return verifyContentOf(loaded.backup, sections, listUnchanged);
}

StoreFlush flushStoredContent(const QString &folder)
{
    try {
        syncFileSystem(folder);
        return {};
    } catch (...) {
        return {std::current_exception()};
    }
}

WrittenManifest writeManifest(ManifestWrite write)
{
    observe("manifest");
    const QByteArray first = encodeManifest(write.first);
    if (first != encodeManifest(write.second))
        fail(u"Files or the index changed while backing up. No operation started; try again."_s);
    write.second = Json();
    const QByteArray manifest = joinManifestText(write.header, write.first, first);
    // The stored contents, their renames into the store and the pending folder are durable before
    // the manifest that names them.
    syncFileSystem(write.folder);
    createFileFlushed(write.folder + u"/manifest.json"_s, manifest, 0600);
    createFileFlushed(write.folder + u"/manifest.sha256"_s, sha256Hex(manifest).toLatin1(), 0600);
    // The header's members and the capture's are distinct.
    Json map = std::move(write.header);
    for (auto it = write.first.begin(); it != write.first.end(); ++it)
        appendJsonMember(map, it.key(), std::move(it.value()));
    return WrittenManifest{RepositoryBackup(write.folder, std::move(map)), manifest.size(), nullptr};
}

Json captureMap(CaptureParts parts)
{
    // Appended, not assigned by name: the entry arrays are moved, never copied.
    Json capture = Json::object();
    appendJsonMember(capture, "head", parts.head.isEmpty() ? Json(nullptr) : Json(toStd(parts.head)));
    appendJsonMember(capture, "branch", toStd(parts.branch));
    appendJsonMember(capture, "objectFormat", toStd(parts.objectFormat));
    appendJsonMember(capture, "base", entriesJson(parts.base));
    appendJsonMember(capture, "index", entriesJson(parts.index));
    appendJsonMember(capture, "working", entriesJson(parts.working));
    if (parts.gitlinks)
        appendJsonMember(capture, "gitlinks", std::move(*parts.gitlinks));
    if (parts.ignored)
        appendJsonMember(capture, "ignored", entriesJson(*parts.ignored));
    appendJsonMember(capture, "bytes", parts.bytes);
    return capture;
}

namespace {

using CaptureSlice = EncodedCapture::Slice;

// The entry sections of a capture in order: "base", "index", "working", "ignored" (not present
// when the pass has no ignored list). They share the pass's lists.
struct Sections {
    std::array<EntryList, 4> lists;
    std::array<bool, 4> present{};
};

Sections sectionsOf(const CaptureParts &parts)
{
    return Sections{{parts.base, parts.index, parts.working, parts.ignored ? EntryList(*parts.ignored) : EntryList()},
                    {true, true, true, parts.ignored.has_value()}};
}

// The runs of entries that are the units of work on the pool; two passes with sections of the same
// sizes have the same slices.
std::vector<CaptureSlice> entrySlices(const Sections &sections)
{
    constexpr qsizetype sliceSize = 4096;
    std::vector<CaptureSlice> slices;
    for (int section = 0; section < 4; ++section)
        if (sections.present[size_t(section)]) {
            const EntryList &entries = sections.lists[size_t(section)];
            for (qsizetype start = 0; start < entries.size(); start += sliceSize)
                slices.push_back(CaptureSlice{section, start, std::min(entries.size(), start + sliceSize)});
        }
    return slices;
}

// Calls take(text) with the text of each entry of the slice in turn, after its separating comma:
// the slice's text, its entries' texts joined by ",", a piece at a time, never held whole.
template<typename Take>
void eachEntryText(const EntryList &entries, const CaptureSlice &slice, Take take)
{
    QByteArray one;
    for (qsizetype i = slice.start; i < slice.end; ++i) {
        one.resize(0);
        if (i > slice.start)
            one += ',';
        appendEntryText(one, entries.at(i));
        take(QByteArrayView(one));
    }
}

// The size and the SHA-256 of a slice's text.
struct SliceText {
    qsizetype size = 0;
    QByteArray digest;
};

SliceText sliceText(const EntryList &entries, const CaptureSlice &slice)
{
    SliceText out;
    Digest digest(Digest::Algorithm::sha256);
    eachEntryText(entries, slice, [&](QByteArrayView text) {
        out.size += text.size();
        digest.add(text);
    });
    out.digest = digest.finish();
    return out;
}

// make(k, slice) for every slice, as reportingInOrder runs them.
template<typename Result, typename Make>
std::vector<Result> overSlices(const std::vector<CaptureSlice> &slices, Make make)
{
    std::vector<Result> out(slices.size());
    reportingInOrder(qsizetype(slices.size()), [&](qsizetype k) { out[size_t(k)] = make(size_t(k), slices[size_t(k)]); });
    return out;
}

void appendTextOrNull(QByteArray &out, const QString &text)
{
    if (text.isEmpty())
        out += QByteArrayView("null");
    else
        appendManifestText(out, text);
}

QByteArray valueText(const QString &text, bool nullWhenEmpty)
{
    QByteArray out;
    if (nullWhenEmpty)
        appendTextOrNull(out, text);
    else
        appendManifestText(out, text);
    return out;
}

// The texts of a pass's members other than its entries, in the order of its text.
void encodeOtherMembers(EncodedCapture &out, const CaptureParts &parts)
{
    out.head = valueText(parts.head, true);
    out.branch = valueText(parts.branch, false);
    out.objectFormat = valueText(parts.objectFormat, false);
    if (parts.gitlinks)
        out.gitlinks = encodeManifest(*parts.gitlinks);
    out.bytes = QByteArray::number(parts.bytes);
    out.hasIgnored = parts.ignored.has_value();
}

// A piece of a pass's text: bytes, or the text of one of its slices, made when the pieces are
// joined.
struct CapturePiece {
    QByteArrayView bytes;
    qsizetype slice = -1;
    qsizetype size = 0;
};

CapturePiece textPiece(QByteArrayView bytes) { return CapturePiece{bytes, -1, bytes.size()}; }

// Where a section's array lies among the pieces of a text: its "[" and its slices.
struct SectionPieces {
    int section = 0;
    size_t open = 0;
    std::vector<size_t> slices;
    size_t close = 0;
};

// The pieces of one section's array in order.
void addSectionPieces(std::vector<CapturePiece> &pieces, std::vector<SectionPieces> &placed,
                      const EncodedCapture &encoded, int section)
{
    SectionPieces place{section, pieces.size(), {}, 0};
    pieces.push_back(textPiece("["));
    for (size_t k = 0; k < encoded.slices.size(); ++k) {
        if (encoded.slices[k].section != section)
            continue;
        if (!place.slices.empty())
            pieces.push_back(textPiece(","));
        place.slices.push_back(pieces.size());
        pieces.push_back(CapturePiece{{}, qsizetype(k), encoded.sizes[k]});
    }
    place.close = pieces.size();
    pieces.push_back(textPiece("]"));
    placed.push_back(std::move(place));
}

// Adds the pieces of a pass's text after its opening "{", through its closing "}".
std::vector<SectionPieces> addCapturePieces(std::vector<CapturePiece> &pieces, const EncodedCapture &encoded)
{
    std::vector<SectionPieces> placed;
    for (const QByteArrayView bytes : {QByteArrayView("\"head\":"), QByteArrayView(encoded.head),
                                       QByteArrayView(",\"branch\":"), QByteArrayView(encoded.branch),
                                       QByteArrayView(",\"objectFormat\":"), QByteArrayView(encoded.objectFormat),
                                       QByteArrayView(",\"base\":")})
        pieces.push_back(textPiece(bytes));
    addSectionPieces(pieces, placed, encoded, 0);
    pieces.push_back(textPiece(",\"index\":"));
    addSectionPieces(pieces, placed, encoded, 1);
    pieces.push_back(textPiece(",\"working\":"));
    addSectionPieces(pieces, placed, encoded, 2);
    if (encoded.gitlinks) {
        pieces.push_back(textPiece(",\"gitlinks\":"));
        pieces.push_back(textPiece(*encoded.gitlinks));
    }
    if (encoded.hasIgnored) {
        pieces.push_back(textPiece(",\"ignored\":"));
        addSectionPieces(pieces, placed, encoded, 3);
    }
    pieces.push_back(textPiece(",\"bytes\":"));
    pieces.push_back(textPiece(encoded.bytes));
    pieces.push_back(textPiece("}"));
    return placed;
}

// Where each of a list of pieces starts in their join, and the join's size.
template<typename Pieces, typename SizeOf>
qsizetype pieceOffsets(const Pieces &pieces, std::vector<qsizetype> &offsets, SizeOf sizeOf)
{
    offsets.resize(pieces.size());
    qsizetype total = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        offsets[k] = total;
        total += sizeOf(pieces[k]);
    }
    return total;
}

// The pieces joined into one buffer, copied on several threads (its pages are new).
QByteArray joinPieces(const std::vector<QByteArrayView> &pieces)
{
    std::vector<qsizetype> offsets;
    QByteArray out(pieceOffsets(pieces, offsets, [](QByteArrayView piece) { return piece.size(); }), Qt::Uninitialized);
    char *base = out.data();
    parallelFor(qsizetype(pieces.size()), [&](qsizetype k) {
        if (!pieces[size_t(k)].isEmpty())
            std::memcpy(base + offsets[size_t(k)], pieces[size_t(k)].data(), size_t(pieces[size_t(k)].size()));
    });
    return out;
}

// The text of a pass's pieces into out (replacing what it held, its capacity kept), each slice's
// text made on one of several threads and written in its place; offsets receives where each piece
// starts.
void joinCapturePieces(QByteArray &out, std::span<const CapturePiece> pieces, const EncodedCapture &encoded,
                       std::vector<qsizetype> &offsets)
{
    out.resize(pieceOffsets(pieces, offsets, [](const CapturePiece &piece) { return piece.size; }));
    char *base = out.data();
    reportingInOrder(qsizetype(pieces.size()), [&](qsizetype k) {
        const CapturePiece &piece = pieces[size_t(k)];
        if (piece.slice < 0) {
            if (piece.size > 0)
                std::memcpy(base + offsets[size_t(k)], piece.bytes.data(), size_t(piece.size));
            return;
        }
        // Each entry's text goes straight into its place.
        const CaptureSlice &slice = encoded.slices[size_t(piece.slice)];
        char *const at = base + offsets[size_t(k)];
        qsizetype written = 0;
        eachEntryText(encoded.sections[size_t(slice.section)], slice, [&](QByteArrayView text) {
            if (text.size() > piece.size - written)
                throw std::logic_error("a slice's text changed its size");
            std::memcpy(at + written, text.data(), size_t(text.size()));
            written += text.size();
        });
        if (written != piece.size)
            throw std::logic_error("a slice's text changed its size");
    });
}

// The places of the entry arrays in a joined text.
ManifestSections sectionsIn(const std::vector<SectionPieces> &placed, const std::vector<qsizetype> &offsets,
                            const std::vector<CapturePiece> &pieces)
{
    ManifestSections out;
    for (const SectionPieces &place : placed) {
        ManifestSections::Section section;
        section.key = toStd(entrySections().at(place.section));
        section.start = offsets[place.open];
        section.end = offsets[place.close] + 1;
        for (size_t piece : place.slices)
            section.slices.emplace_back(offsets[piece], offsets[piece] + pieces[piece].size);
        out.sections.push_back(std::move(section));
    }
    return out;
}

// Whether the text of a pass equals the first pass's: each slice's text is made and compared with
// the first pass's by its size and digest, the slices on several threads. Raises, in order, every
// error the pass's text would.
bool matchesFirstPass(const EncodedCapture &first, const CaptureParts &second)
{
    const Sections sections = sectionsOf(second);
    const std::vector<CaptureSlice> slices = entrySlices(sections);
    // A section that holds the very list the first pass encoded has its text.
    bool shared[4];
    for (size_t section = 0; section < 4; ++section)
        shared[section] = sections.present[section] && first.hasSection[section]
                          && sections.lists[section].isSharedWith(first.sections[section]);
    const std::vector<char> equal = overSlices<char>(slices, [&](size_t k, const CaptureSlice &slice) -> char {
        const bool placed = k < first.slices.size() && first.slices[k] == slice;
        if (placed && shared[size_t(slice.section)])
            return 1;
        const SliceText text = sliceText(sections.lists[size_t(slice.section)], slice);
        return placed && text.size == first.sizes[k] && text.digest == first.digests[k];
    });
    EncodedCapture others;
    encodeOtherMembers(others, second);
    return slices.size() == first.slices.size()
           && std::all_of(equal.begin(), equal.end(), [](char one) { return one != 0; })
           && others.head == first.head && others.branch == first.branch && others.objectFormat == first.objectFormat
           && others.gitlinks == first.gitlinks && others.hasIgnored == first.hasIgnored && others.bytes == first.bytes;
}

// The members "head", "branch", "objectFormat" and "bytes" of a pass, as its map has them.
Json captureScalars(const CaptureParts &parts)
{
    Json map = Json::object();
    appendJsonMember(map, "head", parts.head.isEmpty() ? Json(nullptr) : Json(toStd(parts.head)));
    appendJsonMember(map, "branch", toStd(parts.branch));
    appendJsonMember(map, "objectFormat", toStd(parts.objectFormat));
    appendJsonMember(map, "bytes", parts.bytes);
    return map;
}

}  // namespace

bool EncodedCapture::Slice::operator==(const Slice &other) const
{
    return section == other.section && start == other.start && end == other.end;
}

EncodedCapture encodeCapture(CaptureParts parts)
{
    handBackFreedMemory();
    const Sections sections = sectionsOf(parts);
    EncodedCapture out;
    out.slices = entrySlices(sections);
    const std::vector<SliceText> texts =
        overSlices<SliceText>(out.slices, [&sections](size_t, const CaptureSlice &slice) {
            return sliceText(sections.lists[size_t(slice.section)], slice);
        });
    out.sizes.reserve(texts.size());
    out.digests.reserve(texts.size());
    for (const SliceText &text : texts) {
        out.sizes.push_back(text.size);
        out.digests.push_back(text.digest);
    }
    encodeOtherMembers(out, parts);
    out.scalars = captureScalars(parts);
    for (size_t section = 0; section < 4; ++section)
        out.hasSection[section] = sections.present[section];
    out.sections = {std::move(parts.base), std::move(parts.index), std::move(parts.working),
                    parts.ignored ? EntryList(std::move(*parts.ignored)) : EntryList()};
    return out;
}

void letGoOfWalkedSections(EncodedCapture &encoded)
{
    encoded.sections[2] = EntryList();
    encoded.sections[3] = EntryList();
}

QByteArray captureText(const CaptureParts &parts)
{
    const EncodedCapture encoded = encodeCapture(parts);
    std::vector<CapturePiece> pieces{textPiece("{")};
    addCapturePieces(pieces, encoded);
    std::vector<qsizetype> offsets;
    QByteArray text;
    joinCapturePieces(text, pieces, encoded, offsets);
    return text;
}

namespace {

// A manifest made from a backup's two passes, not yet on disk: the pieces of its text, whose
// slices are made from the pass's entries as the text is written.
struct PreparedManifest {
    QString folder;
    QByteArray header;  // the header's text, which the first pieces view
    EncodedCapture first;
    std::vector<CapturePiece> pieces;
    ManifestSections sections;
    Json summary;
    qint64 size = 0;
    std::shared_ptr<const WrittenManifest::Captured> captured;
};

// With flush, the stored contents are flushed meanwhile (unless they were already); their failure
// follows those of the comparison.
PreparedManifest prepareCapturedManifest(CapturedManifestWrite write, bool flush)
{
    bool same = false;
    std::exception_ptr errors[2] = {nullptr, write.flushError};
    parallelFor(flush && !write.flushed ? 2 : 1, [&](qsizetype job) {
        try {
            if (job == 0)
                same = matchesFirstPass(write.first, write.second);
            else
                errors[1] = flushStoredContent(write.folder).error;
        } catch (...) {
            errors[job] = std::current_exception();
        }
    });
    if (errors[0])
        std::rethrow_exception(errors[0]);
    if (!same)
        fail(u"Files or the index changed while backing up. No operation started; try again."_s);
    if (errors[1])
        std::rethrow_exception(errors[1]);
    // The text is made from the second pass's entries, whose text is the first's; the checks of
    // the written manifest read them too. A list the passes share is the same either way.
    write.first.sections = {std::move(write.second.base), std::move(write.second.index),
                            std::move(write.second.working),
                            write.second.ignored ? EntryList(std::move(*write.second.ignored)) : EntryList()};
    auto captured = std::make_shared<WrittenManifest::Captured>();
    for (size_t section = 0; section < 4; ++section)
        captured->sections[section] = write.first.sections[section];
    captured->gitlinks = std::move(write.second.gitlinks);
    write.second = CaptureParts();

    // The manifest text: the header without its closing "}", ",", then the first pass's members.
    PreparedManifest prepared;
    prepared.folder = std::move(write.folder);
    prepared.header = encodeManifest(write.header);
    prepared.pieces = {textPiece(QByteArrayView(prepared.header).chopped(1)), textPiece(",")};
    const std::vector<SectionPieces> placed = addCapturePieces(prepared.pieces, write.first);
    std::vector<qsizetype> offsets;
    prepared.size = pieceOffsets(prepared.pieces, offsets, [](const CapturePiece &piece) { return piece.size; });
    prepared.sections = sectionsIn(placed, offsets, prepared.pieces);

    // The written backup decodes its map only when asked.
    prepared.summary = std::move(write.header);
    for (auto it = write.first.scalars.begin(); it != write.first.scalars.end(); ++it)
        appendJsonMember(prepared.summary, it.key(), std::move(it.value()));
    captured->summary = prepared.summary;
    prepared.captured = std::move(captured);
    prepared.first = std::move(write.first);
    return prepared;
}

// Writes the prepared text into a new "manifest.json", flushed, a run of pieces at a time: each
// run's slices are made on several threads into one buffer, which is then written and hashed side
// by side, so the text is never held whole. Returns its SHA-256 in lower-case hexadecimal.
QByteArray writeManifestText(const PreparedManifest &prepared)
{
    constexpr qsizetype runBytes = qsizetype(1) << 20;
    const std::vector<CapturePiece> &pieces = prepared.pieces;
    NewFile file(prepared.folder + u"/manifest.json"_s);
    Digest digest(Digest::Algorithm::sha256);
    QByteArray buffer;
    std::vector<qsizetype> offsets;
    for (size_t from = 0; from < pieces.size();) {
        size_t to = from + 1;
        qsizetype size = pieces[from].size;
        while (to < pieces.size() && size + pieces[to].size <= runBytes)
            size += pieces[to++].size;
        joinCapturePieces(buffer, std::span(pieces).subspan(from, to - from), prepared.first, offsets);
        // Written and hashed at once.
        std::exception_ptr writeError;
        parallelFor(2, [&](qsizetype job) {
            if (job == 1) {
                digest.add(buffer);
                return;
            }
            try {
                file.write(buffer);
            } catch (...) {
                writeError = std::current_exception();
            }
        });
        if (writeError)
            std::rethrow_exception(writeError);
        from = to;
    }
    file.finish();
    return digest.finishHex();
}

// The backup written from a prepared manifest, its text read back from the file when its map is
// first asked for.
WrittenManifest writtenFrom(PreparedManifest prepared, QByteArray digest)
{
    RepositoryBackup backup = RepositoryBackup::fromManifestFile(prepared.folder, std::move(digest),
                                                                 std::move(prepared.summary), std::move(prepared.sections));
    return WrittenManifest{std::move(backup), prepared.size, std::move(prepared.captured)};
}

}  // namespace

WrittenManifest writeCapturedManifest(CapturedManifestWrite write)
{
    observe("manifest");
    PreparedManifest prepared = prepareCapturedManifest(std::move(write), false);
    if (const std::exception_ptr error = flushStoredContent(prepared.folder).error)
        std::rethrow_exception(error);
    QByteArray digest = writeManifestText(prepared);
    createFileFlushed(prepared.folder + u"/manifest.sha256"_s, digest, 0600);
    return writtenFrom(std::move(prepared), std::move(digest));
}

RepositoryBackup writeVerifiedManifest(CapturedManifestWrite write)
{
    observe("manifest");
    handBackFreedMemory();
    PreparedManifest prepared = prepareCapturedManifest(std::move(write), true);
    // The manifest is written, hashed and flushed while it is checked and verified from memory;
    // the failures are reported in the order of those steps.
    QByteArray digest;
    std::exception_ptr errors[2];
    // The checks read the summary and the pass's entries, never the text.
    const WrittenManifest checked{RepositoryBackup::fromManifestFile(prepared.folder, QByteArray(), prepared.summary),
                                  prepared.size, prepared.captured};
    parallelFor(2, [&](qsizetype job) {
        try {
            if (job == 0) {
                digest = writeManifestText(prepared);
            } else {
                checkCapturedManifest(checked);
                const WrittenManifest::Captured &captured = *checked.captured;
                const std::array<const EntryList *, 4> sections{&captured.sections[0], &captured.sections[1],
                                                                &captured.sections[2], &captured.sections[3]};
                verifyContentOf(checked.backup, sections, false);
            }
        } catch (...) {
            errors[job] = std::current_exception();
        }
    });
    if (errors[0])
        std::rethrow_exception(errors[0]);
    createFileFlushed(prepared.folder + u"/manifest.sha256"_s, digest, 0600);
    if (errors[1])
        std::rethrow_exception(errors[1]);
    WrittenManifest written = writtenFrom(std::move(prepared), std::move(digest));
    // The pass's entries are freed off this path.
    freeInBackground(std::move(written.captured));
    return std::move(written.backup);
}

namespace {

// encodeManifest of a value; a large array's elements are encoded a run at a time on several
// threads (every failure has the same text).
QByteArray manifestValueText(const Json &value)
{
    constexpr size_t runSize = 4096;
    if (!value.is_array() || value.size() <= runSize)
        return encodeManifest(value);
    const Json::array_t &elements = value.get_ref<const Json::array_t &>();
    const size_t runs = (elements.size() + runSize - 1) / runSize;
    std::vector<QByteArray> texts(runs);
    std::vector<std::exception_ptr> errors(runs);
    parallelFor(qsizetype(runs), [&](qsizetype run) {
        try {
            const size_t end = std::min(elements.size(), (size_t(run) + 1) * runSize);
            for (size_t i = size_t(run) * runSize; i < end; ++i) {
                if (i > size_t(run) * runSize)
                    texts[size_t(run)] += ',';
                texts[size_t(run)] += encodeManifest(elements[i]);
            }
        } catch (...) {
            errors[size_t(run)] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    std::vector<QByteArrayView> pieces{"["};
    for (const QByteArray &text : texts) {
        if (pieces.size() > 1)
            pieces.push_back(",");
        pieces.push_back(text);
    }
    pieces.push_back("]");
    return joinPieces(pieces);
}

}  // namespace

QString fingerprintOf(const Json &map)
{
    // The compact text of the map of these members, written member by member instead of copied
    // into a map first.
    QByteArray text = "{";
    const auto add = [&text](const char *key, const Json *value) {
        if (text.size() > 1)
            text += ',';
        text += '"';
        text += key;
        text += "\":";
        text += value ? manifestValueText(*value) : QByteArray("null");
    };
    for (const char *key : {"head", "branch", "objectFormat", "base", "index", "working", "bytes"})
        add(key, jsonMember(map, key));
    if (const Json *links = jsonMember(map, "gitlinks"))
        add("gitlinks", links);
    text += '}';
    return sha256Hex(text);
}

}  // namespace quorl::backups
