#pragma once

// The file-system half of taking a backup: parsing the Git listings of a capture, the walk over
// the working files, the store step that hashes content and writes it into the content store, the
// content checks of verification and the manifest write. Every function here is plain, takes its
// state by value and touches nothing shared, so each runs as one job on the background pool while
// the Git commands of a capture stay on the main loop.

#include "core/backups/backup_index.h"
#include "core/backups/backup_reader.h"
#include "core/backups/backup_records.h"
#include "core/git/git_bytes.h"
#include "core/platform/background.h"
#include "core/storage/json.h"
#include "core/storage/no_follow.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl::backups {

// Most records and paths of one capture.
inline constexpr qsizetype captureEntryLimit = 200'000;

// The store step's state within one capture pass.
struct StoreState {
    std::optional<QString> pending;  // the pending backup folder; none: contents are only hashed
    QString objects;                 // the root's "objects" folder, when pending
    bool complete = false;           // no limits
    qint64 total = 0;                // bytes of the distinct contents of this pass
    QSet<QString> stored;            // their digests
};

// The working files that a pass read and hashed, by path, whose stat data had not changed since
// before the pass started: a later pass that finds one with the very same stat data has it as
// that pass read it (any write since would have set its change time past that start).
struct SettledFiles {
    struct File {
        FileStamp stamp;
        QString digest;
    };
    QHash<QString, File> files;
};

// A moment as a file system tells time (nanoseconds), and that file system's device: only a file
// on it is compared with the moment, at the same fineness of time.
struct FileSystemMoment {
    qint64 time = 0;
    quint64 device = 0;
};

// What the hashing of a pass is given of settled files: the moment before which a file it reads
// must have last changed for it to be kept (the first pass), or the files an earlier pass kept
// (the second).
struct SettledInput {
    std::optional<FileSystemMoment> before;
    std::shared_ptr<const SettledFiles> earlier;
};

// Stores one content (or only hashes it without a pending folder) and returns its digest. Unless
// complete, a content above 128 MiB or a pass above 2048 MiB of distinct content fails; an
// existing content file that does not hold the content fails as damaged.
QString storeContent(StoreState &state, QByteArrayView bytes);

// One record of "ls-tree -r" or "ls-files --stage" that is not a gitlink.
struct GitFileRecord {
    QString mode;
    ObjectId id;
    int stage = 0;
    QString path;

    bool operator==(const GitFileRecord &) const = default;
};

// An index path at stage 0 that is not a link, its blob id, and the position of its record in the
// index listing.
struct ReuseCandidate {
    QString path;
    ObjectId id;
    qsizetype at = 0;
};

// The Git listings of one pass, checked and parsed.
struct CaptureListing {
    // The SHA-256 of each slice of HEAD's and the index's records as Git wrote them, in order.
    QStringList outputDigests;
    qsizetype recordCounts[2] = {0, 0};
    // The records are those of an earlier pass (its outputDigests), and were not parsed again:
    // the lists below hold only the untracked and ignored paths.
    bool sameAsEarlier = false;
    // With treeAsEarlier, when the index records are not the earlier pass's: HEAD's tree must be
    // listed after all; Git's index output is handed back for the parse that follows.
    bool needsTree = false;
    QByteArray indexOutput;
    QList<GitFileRecord> base;
    QList<GitFileRecord> index;
    Json baseLinks = Json::array();   // {"path", "oid", "stage"}
    Json indexLinks = Json::array();
    QStringList gitlinkPaths;         // those of HEAD first, once each
    // How many index paths at stage 0 are not links (the files Git's copies may stand for).
    qsizetype candidateCount = 0;
    QStringList untracked;
    QStringList ignored;
    QByteArray indexDigest;  // the SHA-256 of the index records as Git wrote them (without tags)
};

struct CaptureListingInput {
    QStringList tree;
    QStringList index;
    // Or, when tree or index is empty, Git's own output of that listing: NUL-separated records.
    QByteArray treeOutput;
    QByteArray indexOutput;
    QStringList untracked;
    QStringList ignored;
    // The outputDigests of an earlier pass: records that are the same are not parsed again.
    QStringList earlierDigests;
    // HEAD is the commit of the earlier pass, whose tree records (earlierTreeRecords of them) are
    // not listed again: their slices' digests are the earlier ones.
    bool treeAsEarlier = false;
    qsizetype earlierTreeRecords = 0;
    // With treeAsEarlier: the index holds the earlier pass's records (earlierIndexRecords of them),
    // which were not listed again either.
    bool indexAsEarlier = false;
    qsizetype earlierIndexRecords = 0;
};

// The ".quorl" paths dropped, the entry limit and the parse of the tree and index records.
CaptureListing parseCaptureListing(CaptureListingInput input);

// "ls-files --stage -v -z" output as "ls-files --stage -z" writes it: each record's tag checked
// and dropped. A tag other than "H" (a normal entry) or "M" (an unmerged one) fails with the
// GitFailure of an index flag that backups cannot represent.
QByteArray untaggedIndexOutput(QByteArray tagged);

// Texts (paths) as Git reads them from standard input with -z: each encoded by the path codec and
// ended by a NUL character.
QByteArray nulSeparated(const QStringList &records);
// The candidates' paths, as nulSeparated writes them; or those of the reuse candidates of index
// entries (reuseCandidatesOf).
QByteArray candidatePaths(const QList<ReuseCandidate> &candidates);
QByteArray candidatePaths(const QList<BackupEntry> &index);

// "status --porcelain=v2 --untracked-files=no" records: the paths whose working file differs.
QSet<QString> parseChangedInWorktree(const QStringList &records);
// "check-attr -z filter working-tree-encoding" records: the paths with either attribute set.
QSet<QString> parseConverted(const QStringList &records);
// The same from Git's output: NUL-separated records, empty ones dropped.
QSet<QString> parseConvertedOutput(QByteArray output);
// The same read a piece at a time, as Git writes it, so that the output is never held whole.
class ConvertedReader {
public:
    void read(QByteArrayView piece);
    // The paths; FormatError "Invalid Git attributes" when the records do not come in threes.
    QSet<QString> finish();

private:
    void take(QByteArrayView record);

    gitbytes::PiecewiseItems _records;
    QSet<QString> _converted;
    std::string _held[2];  // the path and attribute of the record being read
    int _count = 0;        // how many of them are held
};

// What the staged contents of a pass ask of Git: the index's blobs that HEAD does not hold, once
// each, with the positions of their records in the index listing; and the blobs whose sizes are
// asked, those of the index's records in order and then those of HEAD's records that the index
// does not hold at the same path.
struct StagingInput {
    QList<GitFileRecord> base;
    QList<GitFileRecord> index;
};
struct StagingPlan {
    QStringList toRead;
    QList<qsizetype> toReadAt;
    QByteArray all;             // the ids whose sizes are asked, each ended by "\n"
    QByteArray candidatePaths;  // the reuse candidates' paths, as nulSeparated writes them
};
StagingPlan planStaging(StagingInput input);

// The unchanged files without a filter or encoding attribute, each with its index blob's size (-1
// when unknown), sorted by path: each one an index entry (by its position among the index entries)
// or, when it is none of them, a candidate of its own.
struct ReusableFiles {
    struct File {
        qint64 size = -1;
        qint32 entry = -1;  // its position among the index entries, or -1
        qint32 other = -1;  // else its position among others
    };
    std::vector<File> files;
    QList<ReuseCandidate> others;
    QList<BackupEntry> index;

    const QString &path(const File &file) const
    {
        return file.entry >= 0 ? index.at(file.entry).path : others.at(file.other).path;
    }
    const ObjectId &id(const File &file) const
    {
        return file.entry >= 0 ? *index.at(file.entry).oid : others.at(file.other).id;
    }
};
struct ReusableInput {
    // The reuse candidates; or, with candidatesInIndex, none listed: they are those of the index
    // entries below, which are in the order of their records.
    QList<ReuseCandidate> candidates;
    bool candidatesInIndex = false;
    QSet<QString> changed;  // the working files that differ from the index
    QSet<QString> converted;
    QList<qint64> sizes;  // of the plan's all, in its order
    // The index entries, which hold the candidates at their positions when they are in the order of
    // the index records.
    QList<BackupEntry> index;
};
ReusableFiles reusableFiles(ReusableInput input);

// What the walk over the working files finds of one path before it takes the paths in order:
// whether it names a gitlink or is refused, whether the folders on its way are all real folders
// (or one is a repository), and its status.
struct PathAhead {
    enum class Way : quint8 { folders, repository, other };
    Way way = Way::other;
    bool gitlink = false;
    bool refused = false;
    // Of a stage 0 file of the index, given its stat data: what Git would make of the lstat.
    WorktreeVerdict verdict = WorktreeVerdict::none;
    EntryStatus status;
    std::exception_ptr statError;
};

// Examines the paths of visit, in order as far as the first one that fails; the folders are taken
// with one cache, the statuses on several threads. With the index's stat data, and for each path
// its entry among them (or -1), each entry's verdict is found from the same lstat.
std::vector<PathAhead> examinePaths(const QString &worktree, const QStringList &visit, const QSet<QString> &gitlinks,
                                    const IndexStats *stats = nullptr, const std::vector<qint32> *entryAt = nullptr);

// Working files read and hashed before the walk.
struct HashedFiles;

// Steps 8 and 9 of a pass: the "base" and "index" entries and the sorted paths to visit, examined;
// and, read and hashed, the first of the files that the walk is sure to store.
struct CaptureEntries {
    QList<BackupEntry> base;
    QList<BackupEntry> index;
    // The index entries are in the order of the index records (gitlinks aside), so that the reuse
    // candidates can be found from them again.
    bool indexInRecordOrder = false;
    QStringList visit;
    std::vector<PathAhead> ahead;
    std::shared_ptr<HashedFiles> hashed;
    // Judged from the index's stat data: the stage 0 files of the index whose working file differs
    // (or is no regular file), and those only Git can tell about.
    bool judged = false;
    QSet<QString> changed;
    QStringList doubtful;
    // Made of records whose order the index entries do not keep: the records' reuse candidates.
    QList<ReuseCandidate> candidates;
};

struct CaptureEntriesInput {
    QList<GitFileRecord> base;
    QList<GitFileRecord> index;
    QStringList untracked;
    QString worktree;
    QSet<QString> gitlinks;
    // With a store: the paths whose working file differs from the index (the untracked ones
    // aside, the files the walk is sure to store), and the store they go to.
    std::optional<QSet<QString>> changed;
    StoreState store;
    SettledInput settled;
    // An earlier pass's entries over the same records: taken as they are.
    std::optional<CaptureEntries> earlier;
    // The index file's stat data, which matches the index records: the files are judged (without
    // changed).
    std::shared_ptr<const IndexStats> indexStats;
    // Given: the records' staging plan, made once the entries are (from them when they keep the
    // records' order, after the records are let go) or their making failed, before the files are
    // examined.
    std::shared_ptr<QPromise<BackgroundOutcome<StagingPlan>>> planned;
};
// The entries without digests (or the earlier pass's, with theirs).
CaptureEntries buildCaptureEntries(CaptureEntriesInput input);

// The files the walk is sure to store read and hashed ahead of it, once changed is known.
struct HashAheadInput {
    CaptureEntries entries;
    QStringList untracked;
    QSet<QString> changed;
    StoreState store;
    QString worktree;
    SettledInput settled;
};
CaptureEntries hashAhead(HashAheadInput input);

// The reuse candidates of index entries in the order of their records: each entry at stage 0
// that is not a link, at its own position.
QList<ReuseCandidate> reuseCandidatesOf(const QList<BackupEntry> &index);
// The same of the index records, gitlinks closed up.
QList<ReuseCandidate> reuseCandidatesOf(const QList<GitFileRecord> &index);

// The digest of each content read from Git, by blob id, given to the entries with that oid.
struct StagedDigests {
    CaptureEntries entries;
    QHash<ObjectId, QString> digestById;
};
CaptureEntries withStagedDigests(StagedDigests input);

// What the file step yields for one path: an entry, or nothing for a type it does not store.
std::optional<BackupEntry> fileStep(StoreState &state, const QString &path, const QString &fullPath);

// The walk over the working files and, on request, the ignored files.
struct WalkInput {
    QString worktree;
    QStringList visit;
    std::vector<PathAhead> ahead;      // examinePaths of visit; empty: examined by the walk
    std::shared_ptr<HashedFiles> hashed;  // files hashed before, or none
    QSet<QString> gitlinks;
    ReusableFiles reusable;
    // The index entries: a working file that Git's copy stands for, whose entry would be its index
    // entry, is held as that entry.
    QList<BackupEntry> index;
    QList<BackupEntry> gitlinkFiles;   // working entries found at gitlink paths
    bool includeIgnored = false;
    QStringList ignored;
    StoreState state;
    SettledInput settled;
};

struct WalkResult {
    EntryList working;
    QList<BackupEntry> ignored;
    StoreState state;
    // With settled.before: the settled files the walk stored.
    std::shared_ptr<SettledFiles> settled;
};

WalkResult walkWorktree(WalkInput input);

// Stores contents read from Git, in order; returns the state and each content's digest.
struct BlobBatch {
    StoreState state;
    QList<QByteArray> contents;
};
struct StoredBlobs {
    StoreState state;
    QStringList digests;
};
StoredBlobs storeBlobs(BlobBatch batch);

// The file step of one path on its own (a submodule path that holds no folder).
struct FileStepInput {
    StoreState state;
    QString path;
    QString fullPath;
};
struct FileStepResult {
    StoreState state;
    std::optional<BackupEntry> entry;
};
FileStepResult fileStepJob(FileStepInput input);

// Steps 1 to 3 of verification: every stored content of the backup is read and checked, its Git
// object id compared with the entries' oids, and the total compared with "bytes". Returns, when
// listUnchanged, the oids of the entries without a digest, once each.
QList<ObjectId> verifyStoredContent(const LoadedBackup &loaded, bool listUnchanged);

// What a pass made of HEAD's and the index's records, for a later pass over the same records: the
// entries (with the staged contents' digests), the reuse candidates, the blob sizes and the store's
// count of the staged contents.
struct ListingReuse {
    QStringList outputDigests;
    QString head;  // the commit whose tree was listed; empty: none
    qsizetype treeRecords = 0;
    CaptureEntries entries;  // base, index and indexInRecordOrder
    QList<ReuseCandidate> candidates;  // none when the index entries are in record order
    qsizetype candidateCount = 0;
    QList<qint64> sizes;
    qint64 stagedTotal = 0;
    QSet<QString> stagedStored;
    QStringList gitlinkPaths;
    Json baseLinks = Json::array();
    Json indexLinks = Json::array();
    // The start of the first pass, as the file system that holds the worktree tells time (none
    // when the pending folder is on another), and the settled files that pass read.
    std::optional<FileSystemMoment> settledBefore;
    std::shared_ptr<const SettledFiles> settled;
    // The stat data of the index file whose entries' stat data judged the pass's files, which held
    // the records Git listed, and their count.
    std::optional<FileStamp> indexFile;
    qsizetype indexRecords = 0;
};

// One capture pass before it becomes a map or a text: the members of the capture map in order.
struct CaptureParts {
    QString head;  // empty: null
    QString branch;
    QString objectFormat;
    QList<BackupEntry> base;
    QList<BackupEntry> index;
    EntryList working;
    std::optional<Json> gitlinks;
    std::optional<QList<BackupEntry>> ignored;
    qint64 bytes = 0;
};
// The capture map of a pass.
Json captureMap(CaptureParts parts);
// Its compact text, byte for byte encodeManifest(captureMap(parts)), made a slice per thread.
QByteArray captureText(const CaptureParts &parts);

// Makes the stored contents, their renames into the store and the pending folder durable (the
// file system that holds folder flushed); the failure, or none.
struct StoreFlush {
    std::exception_ptr error;
};
StoreFlush flushStoredContent(const QString &folder);

// Writes "manifest.json" and "manifest.sha256" into folder, each flushed.
struct ManifestWrite {
    QString folder;
    Json header;
    Json first;
    Json second;
};
// Compares the two passes' texts ("Files or the index changed ..."), then writes the manifest
// text: the header without its closing "}", ",", the first pass without its opening "{". Returns
// the manifest map, the header followed by the first pass's members, with the folder, and the size
// of the text.
WrittenManifest writeManifest(ManifestWrite write);

// A pass ready to be written as text: its entries a slice of entries at a time, with the size of
// each slice's text (encoded once to find it, then again straight into the manifest), and the texts
// of its other members.
struct EncodedCapture {
    struct Slice {
        int section = 0;  // 0 "base", 1 "index", 2 "working", 3 "ignored"
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Slice &other) const;
    };
    std::vector<Slice> slices;
    std::vector<qsizetype> sizes;  // per slice, the size of its entries' texts joined by ","
    std::vector<QByteArray> digests;  // per slice, the SHA-256 of that text
    QByteArray head;
    QByteArray branch;
    QByteArray objectFormat;
    std::optional<QByteArray> gitlinks;
    bool hasIgnored = false;
    QByteArray bytes;
    Json scalars;  // "head", "branch", "objectFormat" and "bytes" as the capture map has them
    // The sections encoded; a later pass that holds the same lists (not copies) has their text.
    std::array<EntryList, 4> sections;
    bool hasSection[4] = {false, false, false, false};
};
// Throws the first error that making the pass's text raises, as captureText would.
EncodedCapture encodeCapture(CaptureParts parts);
// Lets go of the "working" and "ignored" entries, which a later pass makes afresh; their text is
// then known by its slices' sizes and digests, which is all the comparison with that pass needs.
void letGoOfWalkedSections(EncodedCapture &encoded);

// The same for a backup's two capture passes: the second pass's text is made a slice at a time and
// compared with the first's by size and digest ("Files or the index changed ..."), never whole; a
// section the two passes share (the same list) is not compared. The text is then written from the
// second pass's entries, which are the first's; the returned backup reads its map back from the
// file on first use, and its checks read those entries.
struct CapturedManifestWrite {
    QString folder;
    Json header;
    EncodedCapture first;
    CaptureParts second;
    // The stored contents were flushed already (after the first pass, which stores them all), with
    // this failure or none: the write does not flush them again.
    bool flushed = false;
    std::exception_ptr flushError;
};
WrittenManifest writeCapturedManifest(CapturedManifestWrite write);
// The same, then the checks of checkWrittenManifest and verifyStoredContent (without the oids of
// unchanged files), run while the files are flushed; a failure of the write comes first, as if
// they ran one after another. Returns the written backup.
RepositoryBackup writeVerifiedManifest(CapturedManifestWrite write);

// The fingerprint of a capture or a manifest map.
QString fingerprintOf(const Json &map);

// Entries sorted by path, NUL, stage (a list already in that order is left as it is).
void sortEntries(QList<BackupEntry> &entries);
void sortEntries(EntryList &entries);

// Test seam: told the name of each job above as it starts ("listing", "blobs", "entries", "file",
// "walk", "manifest", "verify"), on the thread that runs it. None by default.
using StepObserver = void (*)(const char *step);
void setStepObserver(StepObserver observer);

}  // namespace quorl::backups
