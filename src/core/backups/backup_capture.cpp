#include "core/backups/backup_capture.h"

#include "core/platform/background.h"
#include "core/backups/backup_reader.h"
#include "core/git/git_failure.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <exception>
#include <limits>
#include <vector>

#include <stdio.h>
#include <unistd.h>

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
QString sharedMode(QStringView mode)
{
    static const QString usual[] = {u"100644"_s, u"100755"_s, u"120000"_s, u"160000"_s};
    for (const QString &known : usual)
        if (mode == known)
            return known;
    return mode.toString();
}

bool entryLess(const BackupEntry &a, const BackupEntry &b)
{
    const int order = a.path.compare(b.path);
    return order != 0 ? order < 0 : a.stage < b.stage;
}

// Refuses, as the manifest would, the first entry whose path cannot be written as JSON text.
void requireRecordable(const QList<BackupEntry> &entries)
{
    for (const BackupEntry &entry : entries)
        requireJsonText(entry.path);
}

// One result per slice of [0, count), made on several threads; the first slice that fails, in
// order, is the one reported.
template<typename Slice, typename Make>
std::vector<Slice> inSlices(qsizetype count, Make make)
{
    constexpr qsizetype sliceSize = 4096;
    const qsizetype slices = (count + sliceSize - 1) / sliceSize;
    std::vector<Slice> out(static_cast<size_t>(slices));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(slices));
    parallelFor(slices, [&](qsizetype k) {
        try {
            const qsizetype start = k * sliceSize;
            out[size_t(k)] = make(start, std::min(count, start + sliceSize));
        } catch (...) {
            errors[size_t(k)] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    return out;
}

// The entries as a JSON array, converted a slice per thread.
Json entriesJson(const QList<BackupEntry> &entries)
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

// The bytes of a regular file, or none when it is no longer one.
std::optional<QByteArray> fileBytes(const QString &fullPath, qint64 limit)
{
    std::optional<RegularFile> file = openRegularNoFollow(fullPath);
    if (!file)
        return std::nullopt;
    return file->readAtMost(limit);
}

QByteArray contentOfFile(const StoreState &state, const QString &path, const QString &fullPath)
{
    const qint64 limit = state.complete ? unlimited : perFileLimit;
    std::optional<QByteArray> bytes = fileBytes(fullPath, limit);
    if (!bytes)
        fail(u"Files or the index changed while backing up. No operation started; try again."_s);
    if (!state.complete && bytes->size() > perFileLimit)
        fail(u"Backup file is too large: "_s + path);
    return std::move(*bytes);
}

// What the content store holds under a digest.
enum class StoredCopy { unknown, absent, intact, damaged };

// Whether the content file of digest holds exactly size bytes that hash to it.
StoredCopy storedCopyOf(const StoreState &state, const QString &digest, qint64 size)
{
    const QString file = state.objects + u'/' + digest;
    const EntryStatus status = statNoFollow(file);
    if (status.kind == EntryKind::absent)
        return StoredCopy::absent;
    if (status.kind != EntryKind::file || status.size != size)
        return StoredCopy::damaged;
    std::optional<RegularFile> opened = openRegularNoFollow(file);
    if (!opened)
        return StoredCopy::damaged;
    const QByteArray bytes = opened->readAtMost(perFileLimit);
    if (bytes.size() != size || sha256Hex(bytes) != digest)
        return StoredCopy::damaged;
    return StoredCopy::intact;
}

// Keeps an existing content file that holds exactly bytes (anything else there is damage), or
// writes it when absent. known: what storedCopyOf already found, when it ran ahead.
void writeContent(const StoreState &state, const QString &digest, QByteArrayView bytes,
                  StoredCopy known = StoredCopy::unknown)
{
    const StoredCopy copy = known == StoredCopy::unknown || known == StoredCopy::absent
                                ? storedCopyOf(state, digest, bytes.size())
                                : known;
    if (copy == StoredCopy::damaged)
        fail(u"Existing backup content is damaged: "_s + digest);
    if (copy == StoredCopy::intact)
        return;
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

// Which folders on the way to a path are real folders, and whether one is a repository.
class FolderCache {
public:
    explicit FolderCache(QString worktree) : _worktree(std::move(worktree)) {}

    enum class Kind { folder, repository, other };

    // other: skip the path; repository: a nested repository lies on the way.
    Kind along(const QString &path)
    {
        qsizetype slash = path.indexOf(u'/');
        while (slash >= 0) {
            const Kind kind = of(path.left(slash));
            if (kind != Kind::folder)
                return kind;
            slash = path.indexOf(u'/', slash + 1);
        }
        return Kind::folder;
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
};

}  // namespace

void sortEntries(QList<BackupEntry> &entries) { std::sort(entries.begin(), entries.end(), entryLess); }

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

// A working file read, hashed and compared with the store ahead of the ordered walk.
struct HashedFile {
    QByteArray bytes;  // kept only while the store may still have to write them
    qint64 size = 0;
    QString digest;
    StoredCopy copy = StoredCopy::unknown;
    std::exception_ptr error;
};

// Reads and hashes the files of a walk at once on the pool, a bounded amount at a time.
class FileHasher {
public:
    FileHasher(const StoreState &state, const QString &worktree, const QStringList &paths,
               const std::vector<EntryStatus> &statuses, std::vector<qsizetype> wanted)
        : _state(state), _worktree(worktree), _paths(paths), _statuses(statuses), _wanted(std::move(wanted)),
          _hashed(size_t(paths.size()))
    {
    }

    // The hashed file at index i, which must be one of the wanted ones, taken in increasing order.
    HashedFile &at(qsizetype i)
    {
        while (_next < _wanted.size() && _wanted[_next] <= i)
            fillFrom(_next);
        return _hashed[size_t(i)];
    }

private:
    static constexpr qint64 chunkBytes = 67'108'864;  // 64 MiB read ahead at most (but one file)

    void fillFrom(size_t first)
    {
        size_t end = first;
        qint64 bytes = 0;
        while (end < _wanted.size() && (end == first || bytes + _statuses[size_t(_wanted[end])].size <= chunkBytes)) {
            bytes += _statuses[size_t(_wanted[end])].size;
            ++end;
        }
        const std::vector<qsizetype> chunk(_wanted.begin() + qsizetype(first), _wanted.begin() + qsizetype(end));
        parallelFor(qsizetype(chunk.size()), [this, &chunk](qsizetype k) { hash(chunk[size_t(k)]); });
        _next = end;
    }

    void hash(qsizetype i)
    {
        HashedFile &out = _hashed[size_t(i)];
        try {
            const QString &path = _paths.at(i);
            out.bytes = contentOfFile(_state, path, _worktree + u'/' + path);
            out.size = out.bytes.size();
            out.digest = sha256Hex(out.bytes);
            if (_state.pending)
                out.copy = storedCopyOf(_state, out.digest, out.size);
            if (out.copy != StoredCopy::absent)
                out.bytes = QByteArray();
        } catch (...) {
            out.error = std::current_exception();
        }
    }

    const StoreState &_state;
    const QString &_worktree;
    const QStringList &_paths;
    const std::vector<EntryStatus> &_statuses;
    const std::vector<qsizetype> _wanted;
    std::vector<HashedFile> _hashed;
    size_t _next = 0;
};

}  // namespace

QString storeContent(StoreState &state, QByteArrayView bytes)
{
    if (!state.complete && bytes.size() > perFileLimit)
        fail(u"A backup file exceeds the 128 MiB limit."_s);
    return storeDigested(state, bytes, bytes.size(), sha256Hex(bytes), StoredCopy::unknown);
}

CaptureListing parseCaptureListing(CaptureListingInput input)
{
    observe("listing");
    if (input.itaVisible != input.itaInvisible)
        fail(u"Finish staging intent-to-add entries before using backups."_s);
    CaptureListing listing;
    listing.untracked = withoutQuorl(std::move(input.untracked));
    listing.ignored = withoutQuorl(std::move(input.ignored));
    if (input.tree.size() + input.index.size() + listing.untracked.size() + listing.ignored.size()
        > captureEntryLimit)
        fail(u"Backup exceeds the 200000 entry limit."_s);

    // HEAD's records and the index's are parsed on two threads; a fault in HEAD's is reported
    // before any in the index's, as in one pass over both.
    struct Side {
        QList<GitFileRecord> files;
        Json links = Json::array();
        QStringList linkPaths;
        QStringList ids;  // distinct, in listing order
        QHash<QString, QString> candidates;
        std::exception_ptr error;
    };
    Side sides[2];
    const QStringList *inputs[2] = {&input.tree, &input.index};
    parallelFor(2, [&](qsizetype which) {
        Side &side = sides[which];
        const bool isIndex = which == 1;
        try {
            QSet<QString> seen;
            side.files.reserve(inputs[which]->size());
            for (const QString &record : *inputs[which]) {
                const qsizetype tab = record.indexOf(u'\t');
                if (tab < 0)
                    throw FormatError(u"Invalid Git entry"_s);
                // Exactly three fields at single spaces before the tab.
                const QStringView head = QStringView(record).left(tab);
                const qsizetype first = head.indexOf(u' ');
                const qsizetype second = first < 0 ? -1 : head.indexOf(u' ', first + 1);
                if (second < 0 || head.indexOf(u' ', second + 1) >= 0)
                    throw FormatError(u"Invalid Git entry"_s);
                const QStringView fields[3] = {head.left(first), head.sliced(first + 1, second - first - 1),
                                               head.sliced(second + 1)};
                GitFileRecord file;
                file.mode = sharedMode(fields[0]);
                file.path = record.mid(tab + 1);
                if (isIndex) {
                    file.id = fields[1].toString();
                    bool ok = false;
                    file.stage = fields[2].toInt(&ok);
                    if (!ok || file.stage < 0 || file.stage > 3)
                        throw FormatError(u"Invalid Git entry"_s);
                } else {
                    file.id = fields[2].toString();
                }
                if (file.mode == u"160000") {
                    checkBackupPath(file.path);
                    Json link = Json::object();
                    link["path"] = jsonText(file.path);
                    link["oid"] = toStd(file.id);
                    link["stage"] = file.stage;
                    side.links.push_back(std::move(link));
                    side.linkPaths.append(file.path);
                    continue;
                }
                if (file.mode != u"100644" && file.mode != u"100755" && file.mode != u"120000")
                    fail(u"Backups do not yet support sparse directories."_s);
                if (!seen.contains(file.id)) {
                    seen.insert(file.id);
                    side.ids.append(file.id);
                }
                if (isIndex && file.stage == 0 && file.mode != u"120000")
                    side.candidates.insert(file.path, file.id);
                side.files.append(std::move(file));
            }
        } catch (...) {
            side.error = std::current_exception();
        }
    });
    for (const Side &side : sides)
        if (side.error)
            std::rethrow_exception(side.error);
    QSet<QString> linkSeen;
    for (const Side &side : sides)
        for (const QString &path : side.linkPaths)
            if (!linkSeen.contains(path)) {
                linkSeen.insert(path);
                listing.gitlinkPaths.append(path);
            }
    listing.base = std::move(sides[0].files);
    listing.index = std::move(sides[1].files);
    listing.baseLinks = std::move(sides[0].links);
    listing.indexLinks = std::move(sides[1].links);
    listing.baseIds = std::move(sides[0].ids);
    listing.indexIds = std::move(sides[1].ids);
    listing.candidates = std::move(sides[1].candidates);
    return listing;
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

QSet<QString> parseConverted(const QStringList &records)
{
    if (records.size() % 3 != 0)
        throw FormatError(u"Invalid Git attributes"_s);
    QSet<QString> converted;
    for (qsizetype i = 0; i < records.size(); i += 3) {
        const QString &value = records[i + 2];
        if (value != u"unspecified" && value != u"unset")
            converted.insert(records[i]);
    }
    return converted;
}

StagingPlan planStaging(StagingInput input)
{
    StagingPlan plan;
    plan.unchanged.reserve(input.candidates.size());
    const QSet<QString> inHead(input.baseIds.cbegin(), input.baseIds.cend());
    for (const QString &id : std::as_const(input.indexIds))
        if (!inHead.contains(id))
            plan.toRead.append(id);
    plan.all = input.indexIds + input.baseIds;
    for (auto it = input.candidates.cbegin(); it != input.candidates.cend(); ++it)
        if (!input.changed.contains(it.key()))
            plan.unchanged.append(it.key());
    std::sort(plan.unchanged.begin(), plan.unchanged.end());
    return plan;
}

QHash<QString, QString> reusableFiles(ReusableInput input)
{
    QHash<QString, QString> reusable;
    reusable.reserve(input.unchanged.size());
    for (const QString &path : std::as_const(input.unchanged))
        if (!input.converted.contains(path))
            reusable.insert(path, input.candidates.value(path));
    return reusable;
}

CaptureEntries buildCaptureEntries(CaptureEntriesInput input)
{
    observe("entries");
    CaptureEntries out;
    // HEAD's entries, the index's and the paths to visit are made on three threads; the failures
    // come in the order of one pass over HEAD's records, then the index's.
    QList<BackupEntry> lists[2];
    std::exception_ptr errors[2];
    const QList<GitFileRecord> *records[2] = {&input.base, &input.index};
    parallelFor(3, [&](qsizetype job) {
        if (job == 2) {
            out.visit.reserve(input.base.size() + input.index.size() + input.untracked.size());
            for (const QList<GitFileRecord> *side : records)
                for (const GitFileRecord &record : *side)
                    out.visit.append(record.path);
            out.visit += input.untracked;
            std::sort(out.visit.begin(), out.visit.end());
            out.visit.erase(std::unique(out.visit.begin(), out.visit.end()), out.visit.end());
            return;
        }
        try {
            QList<BackupEntry> &list = lists[job];
            list.reserve(records[job]->size());
            for (const GitFileRecord &record : *records[job]) {
                checkBackupPath(record.path);
                BackupEntry entry;
                entry.path = record.path;
                entry.mode = record.mode;
                const auto digest = input.digestById.constFind(record.id);
                if (digest != input.digestById.cend())
                    entry.digest = *digest;
                entry.oid = record.id;
                entry.stage = record.stage;
                list.append(std::move(entry));
            }
            sortEntries(list);
        } catch (...) {
            errors[job] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    requireRecordable(lists[0]);
    requireRecordable(lists[1]);
    out.base = std::move(lists[0]);
    out.index = std::move(lists[1]);
    return out;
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

WalkResult walkWorktree(WalkInput input)
{
    observe("walk");
    WalkResult result;
    result.state = std::move(input.state);
    StoreState &state = result.state;
    FolderCache folders(input.worktree);
    QList<BackupEntry> working = std::move(input.gitlinkFiles);
    working.reserve(working.size() + input.visit.size());

    // Which paths the walk examines, in order, and the folders on their way; then the status of
    // every path that lies in real folders only, taken on several threads at once. The walk below
    // reads them in order, so its decisions and failures are those of one path after another.
    const qsizetype count = input.visit.size();
    std::vector<FolderCache::Kind> alongs(size_t(count), FolderCache::Kind::other);
    std::vector<EntryStatus> statuses(static_cast<size_t>(count));
    std::vector<qsizetype> toStat;
    toStat.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = input.visit[i];
        if (input.gitlinks.contains(path) || (path.endsWith(u'/') && input.gitlinks.contains(path.chopped(1))))
            continue;
        try {
            checkBackupPath(path);
        } catch (...) {
            break;  // refused below, in order
        }
        alongs[size_t(i)] = folders.along(path);
        if (alongs[size_t(i)] == FolderCache::Kind::repository)
            break;  // fails below, in order
        if (alongs[size_t(i)] == FolderCache::Kind::folder)
            toStat.push_back(i);
    }
    std::vector<std::exception_ptr> statErrors(static_cast<size_t>(count));
    parallelFor(qsizetype(toStat.size()), [&](qsizetype k) {
        const qsizetype i = toStat[size_t(k)];
        try {
            statuses[size_t(i)] = statNoFollow(input.worktree + u'/' + input.visit.at(i));
        } catch (...) {
            statErrors[size_t(i)] = std::current_exception();
        }
    });
    // The files whose content the walk will store, read and hashed ahead of it.
    std::vector<qsizetype> toHash;
    toHash.reserve(toStat.size());
    for (const qsizetype i : toStat) {
        const EntryStatus &status = statuses[size_t(i)];
        if (statErrors[size_t(i)] || status.kind != EntryKind::file
            || (!state.complete && status.size > perFileLimit))
            continue;
        const auto reusable = input.reusable.constFind(input.visit.at(i));
        if (reusable != input.reusable.cend() && input.sizes.value(*reusable, -1) == status.size)
            continue;
        toHash.push_back(i);
    }
    FileHasher hasher(state, input.worktree, input.visit, statuses, std::move(toHash));

    for (qsizetype i = 0; i < count; ++i) {
        const QString &path = input.visit[i];
        if (input.gitlinks.contains(path) || (path.endsWith(u'/') && input.gitlinks.contains(path.chopped(1))))
            continue;
        checkBackupPath(path);
        const FolderCache::Kind along = alongs[size_t(i)];
        if (along == FolderCache::Kind::other)
            continue;
        if (along == FolderCache::Kind::repository)
            fail(u"Nested repositories need a separate backup: "_s + path);
        if (statErrors[size_t(i)])
            std::rethrow_exception(statErrors[size_t(i)]);
        const QString full = input.worktree + u'/' + path;
        const EntryStatus &status = statuses[size_t(i)];
        BackupEntry entry;
        entry.path = path;
        switch (status.kind) {
        case EntryKind::absent:
            continue;
        case EntryKind::link:
            entry.mode = u"120000"_s;
            entry.digest = storeContent(state, readLinkTarget(full));
            break;
        case EntryKind::file: {
            entry.mode = modeOf(status.mode);
            const auto reusable = input.reusable.constFind(path);
            if (reusable != input.reusable.cend() && input.sizes.value(*reusable, -1) == status.size) {
                entry.oid = *reusable;
                break;
            }
            if (!state.complete && status.size > perFileLimit)
                fail(u"Backup file is too large: "_s + path);
            HashedFile &hashed = hasher.at(i);
            if (hashed.error)
                std::rethrow_exception(hashed.error);
            entry.digest = storeDigested(state, hashed.bytes, hashed.size, hashed.digest, hashed.copy);
            hashed.bytes = QByteArray();
            break;
        }
        case EntryKind::folder:
            if (kindOf(full + u"/.git"_s) != EntryKind::absent)
                fail(u"Nested repositories need a separate backup: "_s + path);
            continue;
        case EntryKind::other:
            fail(u"Unsupported file type in backup: "_s + path);
        }
        working.append(std::move(entry));
    }
    sortEntries(working);
    requireRecordable(working);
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
        requireRecordable(entries);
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

QStringList verifyStoredContent(const LoadedBackup &loaded, bool listUnchanged)
{
    observe("verify");
    // Each distinct digest in order of first appearance with the oids recorded beside it (nearly
    // always one or none), and the oids of the entries without a digest, once each.
    struct Stored {
        QString digest;
        QStringList oids;
    };
    std::vector<Stored> stored;
    QHash<QString, qsizetype> storedAt;
    QStringList bare;
    QSet<QString> bareSeen;
    for (const QString &section : entrySections())
        for (const BackupEntry &entry : loaded.section(section)) {
            if (entry.digest) {
                auto found = storedAt.constFind(*entry.digest);
                if (found == storedAt.cend()) {
                    found = storedAt.insert(*entry.digest, qsizetype(stored.size()));
                    stored.push_back(Stored{*entry.digest, {}});
                }
                QStringList &oids = stored[size_t(*found)].oids;
                if (entry.oid && !oids.contains(*entry.oid))
                    oids.append(*entry.oid);
            } else if (listUnchanged && entry.oid && !bareSeen.contains(*entry.oid)) {
                bareSeen.insert(*entry.oid);
                bare.append(*entry.oid);
            }
        }
    const QString objectFormat = loaded.backup.objectFormat().value_or(u"sha1"_s);
    // The contents are read and checked on several threads, a run of them at a time with one
    // buffer; the first failure in digest order is the one reported, as if they were checked one
    // after another.
    struct Checked {
        qint64 size = 0;
        std::exception_ptr error;
    };
    std::vector<Checked> checked(stored.size());
    const BackupBlobReader reader(loaded.backup);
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
                    for (const QString &oid : content.oids)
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
    if (total != loaded.backup.bytes())
        throw FormatError(u"Backup size mismatch"_s);
    return bare;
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
    return WrittenManifest{RepositoryBackup(write.folder, std::move(map)), manifest.size()};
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

// The entry sections of a capture in order: "base", "index", "working", "ignored" (none when the
// pass has no ignored list).
std::array<const QList<BackupEntry> *, 4> sectionsOf(const CaptureParts &parts)
{
    return {&parts.base, &parts.index, &parts.working, parts.ignored ? &*parts.ignored : nullptr};
}

// The runs of entries that are the units of work on the pool; two passes with sections of the same
// sizes have the same slices.
std::vector<CaptureSlice> entrySlices(const std::array<const QList<BackupEntry> *, 4> &sections)
{
    constexpr qsizetype sliceSize = 4096;
    std::vector<CaptureSlice> slices;
    for (int section = 0; section < 4; ++section)
        if (const QList<BackupEntry> *entries = sections[size_t(section)])
            for (qsizetype start = 0; start < entries->size(); start += sliceSize)
                slices.push_back(CaptureSlice{section, start, std::min(entries->size(), start + sliceSize)});
    return slices;
}

// The text of one slice: its entries' texts joined by ",".
QByteArray sliceText(const QList<BackupEntry> &entries, const CaptureSlice &slice)
{
    qsizetype estimate = 0;
    for (qsizetype i = slice.start; i < slice.end; ++i)
        estimate += entries.at(i).path.size() + 176;
    QByteArray text;
    text.reserve(estimate);
    for (qsizetype i = slice.start; i < slice.end; ++i) {
        if (i > slice.start)
            text += ',';
        appendEntryText(text, entries.at(i));
    }
    return text;
}

// Runs make(k, slice) for every slice on several threads; the first slice that fails, in order, is
// the one reported, as if they ran one after another.
template<typename Result, typename Make>
std::vector<Result> overSlices(const std::vector<CaptureSlice> &slices, Make make)
{
    std::vector<Result> out(slices.size());
    std::vector<std::exception_ptr> errors(slices.size());
    parallelFor(qsizetype(slices.size()), [&](qsizetype k) {
        try {
            out[size_t(k)] = make(size_t(k), slices[size_t(k)]);
        } catch (...) {
            errors[size_t(k)] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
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

// Where a section's array lies among the pieces of a text: its "[" and its slices.
struct SectionPieces {
    int section = 0;
    size_t open = 0;
    std::vector<size_t> slices;
    size_t close = 0;
};

// The pieces of one section's array in order.
void addSectionPieces(std::vector<QByteArrayView> &pieces, std::vector<SectionPieces> &placed,
                      const EncodedCapture &encoded, int section)
{
    SectionPieces place{section, pieces.size(), {}, 0};
    pieces.push_back("[");
    for (size_t k = 0; k < encoded.slices.size(); ++k) {
        if (encoded.slices[k].section != section)
            continue;
        if (!place.slices.empty())
            pieces.push_back(",");
        place.slices.push_back(pieces.size());
        pieces.push_back(encoded.texts[k]);
    }
    place.close = pieces.size();
    pieces.push_back("]");
    placed.push_back(std::move(place));
}

// Adds the pieces of a pass's text after its opening "{", through its closing "}".
std::vector<SectionPieces> addCapturePieces(std::vector<QByteArrayView> &pieces, const EncodedCapture &encoded)
{
    std::vector<SectionPieces> placed;
    pieces.insert(pieces.end(), {"\"head\":", encoded.head, ",\"branch\":", encoded.branch, ",\"objectFormat\":",
                                 encoded.objectFormat, ",\"base\":"});
    addSectionPieces(pieces, placed, encoded, 0);
    pieces.push_back(",\"index\":");
    addSectionPieces(pieces, placed, encoded, 1);
    pieces.push_back(",\"working\":");
    addSectionPieces(pieces, placed, encoded, 2);
    if (encoded.gitlinks)
        pieces.insert(pieces.end(), {",\"gitlinks\":", *encoded.gitlinks});
    if (encoded.hasIgnored) {
        pieces.push_back(",\"ignored\":");
        addSectionPieces(pieces, placed, encoded, 3);
    }
    pieces.insert(pieces.end(), {",\"bytes\":", encoded.bytes, "}"});
    return placed;
}

// The pieces joined into one buffer, copied on several threads (its pages are new); offsets, when
// given, receives where each piece starts.
QByteArray joinPieces(const std::vector<QByteArrayView> &pieces, std::vector<qsizetype> *offsetsOut = nullptr)
{
    std::vector<qsizetype> offsets(pieces.size());
    qsizetype total = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        offsets[k] = total;
        total += pieces[k].size();
    }
    QByteArray out(total, Qt::Uninitialized);
    char *base = out.data();
    parallelFor(qsizetype(pieces.size()), [&](qsizetype k) {
        if (!pieces[size_t(k)].isEmpty())
            std::memcpy(base + offsets[size_t(k)], pieces[size_t(k)].data(), size_t(pieces[size_t(k)].size()));
    });
    if (offsetsOut)
        *offsetsOut = std::move(offsets);
    return out;
}

// The places of the entry arrays in a joined text.
ManifestSections sectionsIn(const std::vector<SectionPieces> &placed, const std::vector<qsizetype> &offsets,
                            const std::vector<QByteArrayView> &pieces)
{
    ManifestSections out;
    for (const SectionPieces &place : placed) {
        ManifestSections::Section section;
        section.key = toStd(entrySections().at(place.section));
        section.start = offsets[place.open];
        section.end = offsets[place.close] + 1;
        for (size_t piece : place.slices)
            section.slices.emplace_back(offsets[piece], offsets[piece] + pieces[piece].size());
        out.sections.push_back(std::move(section));
    }
    return out;
}

// Whether the text of a pass equals the first pass's, made a slice at a time and compared at
// once, never whole. Raises, in order, every error the pass's text would.
bool matchesFirstPass(const EncodedCapture &first, const CaptureParts &second)
{
    const std::array<const QList<BackupEntry> *, 4> sections = sectionsOf(second);
    const std::vector<CaptureSlice> slices = entrySlices(sections);
    const std::vector<char> equal = overSlices<char>(slices, [&](size_t k, const CaptureSlice &slice) -> char {
        const QByteArray text = sliceText(*sections[size_t(slice.section)], slice);
        return k < first.slices.size() && first.slices[k] == slice && first.texts[k] == text;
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
    const std::array<const QList<BackupEntry> *, 4> sections = sectionsOf(parts);
    EncodedCapture out;
    out.slices = entrySlices(sections);
    out.texts = overSlices<QByteArray>(out.slices, [&sections](size_t, const CaptureSlice &slice) {
        return sliceText(*sections[size_t(slice.section)], slice);
    });
    encodeOtherMembers(out, parts);
    out.scalars = captureScalars(parts);
    return out;
}

QByteArray captureText(const CaptureParts &parts)
{
    const EncodedCapture encoded = encodeCapture(parts);
    std::vector<QByteArrayView> pieces{"{"};
    addCapturePieces(pieces, encoded);
    return joinPieces(pieces);
}

namespace {

// A manifest made from a backup's two passes, not yet on disk.
struct PreparedManifest {
    QString folder;
    QByteArray text;
    WrittenManifest written;
};

// The stored contents, their renames into the store and the pending folder are made durable
// before the manifest that names them is written.
void flushStoredContent(const QString &folder) { syncFileSystem(folder); }

// With flush, the stored contents are flushed meanwhile; their failure follows those of the
// comparison.
PreparedManifest prepareCapturedManifest(CapturedManifestWrite write, bool flush)
{
    bool same = false;
    std::exception_ptr errors[2];
    parallelFor(flush ? 2 : 1, [&](qsizetype job) {
        try {
            if (job == 0)
                same = matchesFirstPass(write.first, write.second);
            else
                flushStoredContent(write.folder);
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

    // The manifest text in one buffer: the header without its closing "}", ",", then the first
    // pass's members.
    const QByteArray header = encodeManifest(write.header);
    std::vector<QByteArrayView> pieces{QByteArrayView(header).chopped(1), ","};
    const std::vector<SectionPieces> placed = addCapturePieces(pieces, write.first);
    std::vector<qsizetype> offsets;
    QByteArray text = joinPieces(pieces, &offsets);
    ManifestSections sections = sectionsIn(placed, offsets, pieces);
    pieces.clear();

    // The written backup keeps the text and decodes its map only when asked. The checks of the
    // written manifest read the second pass, whose text is the first's.
    auto captured = std::make_shared<WrittenManifest::Captured>();
    Json summary = std::move(write.header);
    for (auto it = write.first.scalars.begin(); it != write.first.scalars.end(); ++it)
        appendJsonMember(summary, it.key(), std::move(it.value()));
    write.first = EncodedCapture();
    captured->summary = summary;
    captured->sections[0] = std::move(write.second.base);
    captured->sections[1] = std::move(write.second.index);
    captured->sections[2] = std::move(write.second.working);
    if (write.second.ignored)
        captured->sections[3] = std::move(*write.second.ignored);
    captured->gitlinks = std::move(write.second.gitlinks);
    const qint64 size = text.size();
    RepositoryBackup backup =
        RepositoryBackup::fromManifestText(write.folder, text, std::move(summary), std::move(sections));
    return PreparedManifest{std::move(write.folder), std::move(text),
                            WrittenManifest{std::move(backup), size, std::move(captured)}};
}

}  // namespace

WrittenManifest writeCapturedManifest(CapturedManifestWrite write)
{
    observe("manifest");
    PreparedManifest prepared = prepareCapturedManifest(std::move(write), false);
    flushStoredContent(prepared.folder);
    createFileFlushed(prepared.folder + u"/manifest.json"_s, prepared.text, 0600);
    createFileFlushed(prepared.folder + u"/manifest.sha256"_s, sha256Hex(prepared.text).toLatin1(), 0600);
    return std::move(prepared.written);
}

RepositoryBackup writeVerifiedManifest(CapturedManifestWrite write)
{
    observe("manifest");
    PreparedManifest prepared = prepareCapturedManifest(std::move(write), true);
    // The files are written and flushed while the checksum is computed and the manifest checked
    // and verified from memory; the failures are reported in the order of those steps.
    QByteArray checksum;
    std::exception_ptr errors[3];
    parallelFor(3, [&](qsizetype job) {
        try {
            if (job == 0) {
                createFileFlushed(prepared.folder + u"/manifest.json"_s, prepared.text, 0600);
            } else if (job == 1) {
                checksum = sha256Hex(prepared.text).toLatin1();
            } else {
                const LoadedBackup loaded = checkWrittenManifest(prepared.written);
                verifyStoredContent(loaded, false);
            }
        } catch (...) {
            errors[job] = std::current_exception();
        }
    });
    if (errors[0])
        std::rethrow_exception(errors[0]);
    createFileFlushed(prepared.folder + u"/manifest.sha256"_s, checksum, 0600);
    if (errors[2])
        std::rethrow_exception(errors[2]);
    RepositoryBackup backup = std::move(prepared.written.backup);
    // The pass's entries are freed off this path.
    QtConcurrent::run(&backgroundPool(), [gone = std::move(prepared)] {});
    return backup;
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
