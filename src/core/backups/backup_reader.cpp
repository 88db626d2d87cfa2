/*
 * Turns a backup folder, or a manifest already in memory, into a LoadedBackup or refuses it with
 * an exception, and reads stored contents against their digests. Manifests pass their checks in a
 * fixed order: size and checksum where bytes are read, then the header, the four sections, working
 * and ignored files together, and last the gitlink records. Later steps lean on earlier ones: the
 * schema and object format from the header decide what an entry may hold, and gitlinks are
 * compared with entries already checked. Sections run on several threads, but their failures are
 * held and rethrown in section order, so the error reported does not depend on timing.
 */
#include "core/backups/backup_reader.h"

#include "core/platform/background.h"
#include "core/state/errors.h"
#include "core/storage/no_follow.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorl::backups {

namespace {

[[noreturn]] void refuse(const QString &text) { throw FormatError(text); }

// Gives nothing for a missing member, for a number written with a fraction such as 1.0, and for a
// value too large for qint64.
std::optional<qint64> integerOf(const Json *value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        // Compared while still unsigned: 9223372036854775808 would turn negative in the cast and
        // be taken for a different number.
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    return value->get<qint64>();
}

bool isText(const Json *value) { return value && value->is_string(); }

// Call only after isText has passed: the pointer is dereferenced unchecked, and get_ref throws a
// JSON type error instead of a FormatError on another type.
QString textOf(const Json *value) { return fromStd(value->get_ref<const std::string &>()); }

const Json *member(const Json &object, const char *key) { return jsonMember(object, key); }

// The sort key of an entry. checkFilesTogether puts a marker for the file's origin into stage
// instead of an index stage.
struct PathStage {
    QString path;
    int stage = 0;
};

// Compares UTF-16 units with the slash ranked lowest. "a/b" and "a-b" first differ at index 1, and
// the slash wins although its code is above that of the hyphen. A plain comparison would put "a-b"
// between "a" and "a/b", and the neighbour tests for nesting would then miss that "a/b" lies below
// "a".
int pathOrderCompare(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        if (x == u'/')
            return -1;
        if (y == u'/')
            return 1;
        return x < y ? -1 : 1;
    }
    // One text is a prefix of the other here, so the shorter one, the possible parent folder, goes
    // first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool pathStageLess(const PathStage &a, const PathStage &b)
{
    const int order = pathOrderCompare(a.path, b.path);
    return order != 0 ? order < 0 : a.stage < b.stage;
}

// Whether descendant lies strictly below folder.
bool isBelow(const QString &descendant, const QString &folder)
{
    // The size test keeps the index in range, and the slash test keeps "ab" from counting as below
    // "a".
    return descendant.size() > folder.size() && descendant.startsWith(folder) && descendant[folder.size()] == u'/';
}

template<typename Entries>
std::vector<PathStage> sortedPathStages(const Entries &entries)
{
    std::vector<PathStage> list;
    list.reserve(size_t(entries.size()));
    for (const BackupEntry &entry : entries)
        list.push_back(PathStage{entry.path, entry.stage});
    // One linear pass spares the sort when the entries already come in path order.
    if (!std::is_sorted(list.begin(), list.end(), pathStageLess))
        std::sort(list.begin(), list.end(), pathStageLess);
    return list;
}

// A path that another one lies below, among paths sorted by pathOrderLess: the descendants of a
// path follow it directly, so neighbours suffice.
bool hasNesting(const std::vector<PathStage> &sorted)
{
    // Equal paths at several stages do not hide a descendant: in "a" at stage 1, "a" at stage 2,
    // "a/b", the second "a" is the neighbour that reveals the nesting.
    for (size_t i = 1; i < sorted.size(); ++i)
        if (isBelow(sorted[i].path, sorted[i - 1].path))
            return true;
    return false;
}

// The rules of one section over its entries: with entryRule, first the entry rule of BackupEntry
// for every entry (fromJson has applied it otherwise); then the section's rule for every entry;
// then no path and stage twice and no entry below another. The entries are checked in slices on
// several threads; a section already in path order needs no sorted copy, its neighbours suffice.
template<typename Entries>
void checkSectionEntries(const Entries &entries, const QString &name, qint64 schema, const QString &objectFormat,
                         bool entryRule)
{
    const bool inIndex = name == u"index";
    const bool inGit = name == u"base" || inIndex;
    const bool inIgnored = name == u"ignored";
    // What one slice found. Each slice has its own record, so the threads write without a lock and
    // the results are combined after they have finished.
    struct Slice {
        std::exception_ptr entryError;
        bool broken = false;
        bool unsorted = false;
        bool twice = false;
        bool nested = false;
    };
    constexpr qsizetype sliceSize = 8192;
    const qsizetype count = entries.size();
    // Rounds up: 8193 entries make (8193 + 8191) / 8192 = 2 slices, and an empty section makes
    // none, so it passes.
    std::vector<Slice> slices(size_t((count + sliceSize - 1) / sliceSize));
    parallelFor(qsizetype(slices.size()), [&](qsizetype k) {
        Slice &slice = slices[size_t(k)];
        const qsizetype start = k * sliceSize;
        const qsizetype end = std::min(count, start + sliceSize);
        try {
            if (entryRule)
                for (qsizetype i = start; i < end; ++i)
                    entries.at(i).check();
        } catch (...) {
            // Held here and rethrown by slice order below, so the first bad entry of the list is
            // the one reported, whichever thread finished first.
            slice.entryError = std::current_exception();
            return;
        }
        for (qsizetype i = start; i < end; ++i) {
            const BackupEntry &entry = entries.at(i);
            // Only the index may hold stages other than 0, base and index entries need an object
            // id, ignored entries may have none, and an id has to be of the repository's own
            // format. An entry without a digest passes only in schema 3.
            slice.broken = slice.broken || (entry.stage != 0 && !inIndex) || (inGit && !entry.oid)
                           || (entry.oid && !entry.oid->isOf(objectFormat)) || (inIgnored && entry.oid)
                           || (!entry.digest && schema != 3);
            // Only the very first entry lacks a predecessor. The first entry of a later slice is
            // compared with the last one of the slice before, such as 8192 with 8191, so no
            // neighbouring pair is left out at the borders.
            if (i == 0)
                continue;
            const BackupEntry &before = entries.at(i - 1);
            const int order = pathOrderCompare(entry.path, before.path);
            slice.unsorted = slice.unsorted || order < 0 || (order == 0 && entry.stage < before.stage);
            slice.twice = slice.twice || (order == 0 && entry.stage == before.stage);
            slice.nested = slice.nested || isBelow(entry.path, before.path);
        }
    });
    for (const Slice &slice : slices)
        if (slice.entryError)
            std::rethrow_exception(slice.entryError);
    const auto any = [&slices](bool Slice::*flag) {
        return std::any_of(slices.begin(), slices.end(), [flag](const Slice &slice) { return slice.*flag; });
    };
    if (any(&Slice::broken))
        refuse(u"Invalid backup paths/stages"_s);
    // With no pair out of order the whole list is sorted, so the neighbour flags are conclusive.
    // Otherwise equal or nested paths may lie far apart, as in "a", "c", "a", and a sorted copy
    // has to decide.
    if (!any(&Slice::unsorted)) {
        if (any(&Slice::twice))
            refuse(u"Invalid backup paths/stages"_s);
        if (any(&Slice::nested))
            refuse(u"Overlapping backup paths"_s);
        return;
    }
    const std::vector<PathStage> sorted = sortedPathStages(entries);
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].path == sorted[i - 1].path && sorted[i].stage == sorted[i - 1].stage)
            refuse(u"Invalid backup paths/stages"_s);
    if (hasNesting(sorted))
        refuse(u"Overlapping backup paths"_s);
}

// A missing or null section counts as empty. Each element passes the entry rule in fromJson, so
// the section check is asked to leave that rule out.
QList<BackupEntry> readSection(const Json &manifest, const QString &name, qint64 schema,
                               const QString &objectFormat, qsizetype limit)
{
    QList<BackupEntry> entries;
    const Json *array = member(manifest, toStd(name).c_str());
    if (!array || array->is_null())
        return entries;
    if (!array->is_array())
        refuse(u"Backup manifest member \""_s + name + u"\" has the wrong type"_s);
    // Tested before an element is decoded, so an oversized section is refused without building its
    // list.
    if (array->size() > size_t(limit))
        refuse(u"Invalid backup paths/stages"_s);
    entries.reserve(qsizetype(array->size()));
    for (const Json &element : *array)
        entries.append(BackupEntry::fromJson(element));
    checkSectionEntries(entries, name, schema, objectFormat, false);
    return entries;
}

// Working and ignored files are written into one folder tree on restore: no path of either may
// equal a path of the other or lie below one.
template<typename Working, typename Ignored>
void checkFilesTogether(const Working &working, const Ignored &ignored)
{
    // Without ignored files there is nothing to compare: the working section has passed the same
    // rules on its own.
    if (ignored.isEmpty())
        return;
    std::vector<PathStage> all;
    all.reserve(size_t(working.size() + ignored.size()));
    for (const BackupEntry &entry : working)
        all.push_back(PathStage{entry.path, 0});
    // The 1 only marks the origin and keeps the sort order definite; the loop below looks at paths
    // alone. A working "build" and an ignored "build/x" become neighbours and are refused.
    for (const BackupEntry &entry : ignored)
        all.push_back(PathStage{entry.path, 1});
    std::sort(all.begin(), all.end(), pathStageLess);
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].path == all[i - 1].path || isBelow(all[i].path, all[i - 1].path))
            refuse(u"Overlapping backup paths"_s);
}

[[noreturn]] void invalidSubmodules() { refuse(u"Invalid backup submodules"_s); }

// Checks the records of nested repositories against the files of the same section. The first pass
// settles the shape of all three arrays, so the second can dereference and iterate them without
// asking again.
void checkGitlinks(const Json &links, const LoadedBackup &loaded, const QString &objectFormat, qsizetype limit)
{
    if (!links.is_object())
        invalidSubmodules();
    static const char *const sections[] = {"base", "index", "working"};
    for (const char *section : sections) {
        const Json *array = member(links, section);
        if (!array || !array->is_array() || array->size() > size_t(limit))
            invalidSubmodules();
        for (const Json &record : *array)
            if (!record.is_object())
                invalidSubmodules();
    }
    for (const char *section : sections) {
        const bool working = std::string_view(section) == "working";
        const bool inIndex = std::string_view(section) == "index";
        // Working records are compared with ignored files too, since both kinds share one folder
        // tree. The two lists joined need not be in path order, and the binary search below needs
        // that order.
        std::vector<PathStage> files =
            sortedPathStages(working ? loaded.working + loaded.ignored : loaded.section(QString::fromLatin1(section)));
        std::vector<PathStage> records;
        for (const Json &record : *member(links, section)) {
            const Json *path = member(record, "path");
            if (!isText(path))
                invalidSubmodules();
            // The lossless bytes form wins over the printable text, so the path checked is the one
            // that would be used, not its escaped display form.
            const QString text = pathMember(record, "path").value_or(QString());
            checkBackupPath(text);
            const Json *commit = member(record, working ? "head" : "oid");
            const bool noCommit = !commit || commit->is_null();
            // A working record may lack its "head" or hold null there. In base and index the "oid"
            // is required, and an id of the other hash format is refused.
            if (!(working && noCommit) && !(isText(commit) && isObjectIdOf(textOf(commit), objectFormat)))
                invalidSubmodules();
            const Json *stageValue = member(record, "stage");
            qint64 stage = 0;
            if (stageValue && !stageValue->is_null()) {
                const std::optional<qint64> number = integerOf(stageValue);
                if (!number || *number < 0 || *number > 3)
                    invalidSubmodules();
                stage = *number;
            }
            if (stage != 0 && !inIndex)
                invalidSubmodules();
            // No file of the section at the record's path and stage, nor below its folder.
            const PathStage key{text, int(stage)};
            // Stage -1 sorts before the stages 0 to 3, so the search lands on the first file with
            // this path whatever its stage. The loop then passes all files with the path, which
            // leaves the iterator on the first one after them, where a descendant would be: for a
            // record "lib", a file "lib/a.c" is found there and refused.
            auto at = std::lower_bound(files.begin(), files.end(), PathStage{text, -1}, pathStageLess);
            for (; at != files.end() && at->path == text; ++at)
                if (at->stage == key.stage)
                    invalidSubmodules();
            if (at != files.end() && isBelow(at->path, text))
                invalidSubmodules();
            records.push_back(key);
        }
        std::sort(records.begin(), records.end(), pathStageLess);
        // One path may come several times at different stages, as in an unresolved merge; only the
        // same path at the same stage is a duplicate.
        for (size_t i = 1; i < records.size(); ++i)
            if (records[i].path == records[i - 1].path && records[i].stage == records[i - 1].stage)
                invalidSubmodules();
    }
}

// Tells "this is not a real folder" (a link, another type, or gone) from other failures such as
// denied access, which openRealFolder passes on as they are.
bool isFolderRefusal(const FileSystemError &error)
{
    const int code = error.osError ? error.osError->code : 0;
    return code == ELOOP || code == ENOTDIR || code == ENOENT;
}

// A real folder opened without following a link; refused with refusal when it is not one.
FileDescriptor openRealFolder(const QString &folder, const QString &refusal)
{
    if (kindOf(folder) != EntryKind::folder)
        refuse(refusal);
    // The folder can be replaced between the look at its type and the open, so an open that fails
    // for that reason gives the same refusal as the first test.
    try {
        return openFolderNoFollow(folder);
    } catch (const FileSystemError &error) {
        if (isFolderRefusal(error))
            refuse(refusal);
        throw;
    }
}

}  // namespace

bool pathOrderLess(QStringView a, QStringView b) { return pathOrderCompare(a, b) < 0; }

LoadedBackup loadBackupFolder(const QString &folder, const ManifestLimits &limits)
{
    // The folder and its two metadata files, never through a link.
    const FileDescriptor directory = openRealFolder(folder, u"Invalid backup directory"_s);
    // Opened through the held folder descriptor, as the checksum file is, so that both come from
    // the folder that was examined.
    std::optional<RegularFile> manifestFile =
        openRegularAt(directory.get(), u"manifest.json"_s, folder + u"/manifest.json"_s);
    if (!manifestFile)
        refuse(u"Backup metadata is missing or linked"_s);
    std::optional<RegularFile> checksumFile =
        openRegularAt(directory.get(), u"manifest.sha256"_s, folder + u"/manifest.sha256"_s);
    if (!checksumFile)
        refuse(u"Backup metadata is missing or linked"_s);
    // Exactly the 64 hexadecimal digits: a checksum file that ends in a line break has 65 bytes
    // and is refused.
    if (checksumFile->size() != 64)
        refuse(u"Invalid backup checksum"_s);
    if (manifestFile->size() > perFileLimit)
        refuse(u"Backup manifest is too large"_s);
    const QByteArray checksum = checksumFile->readAtMost(64);
    QByteArray bytes = manifestFile->readAtMost(perFileLimit);
    // The lengths are tested again on the bytes read, because a file can grow or shrink after its
    // size was taken.
    if (checksum.size() != 64)
        refuse(u"Invalid backup checksum"_s);
    if (bytes.size() > perFileLimit)
        refuse(u"Backup manifest is too large"_s);
    // Compared before parsing, so altered text is reported as a mismatch rather than as bad JSON.
    // The comparison is of text, so upper-case digits in the checksum file do not match.
    if (sha256Hex(bytes).toLatin1() != checksum)
        refuse(u"Backup manifest checksum mismatch"_s);

    std::optional<Json> parsed = parseOrderedJson(bytes);
    // Lets go of the text, which can be large, before the checks build entry lists beside the
    // decoded map.
    bytes = QByteArray();
    if (!parsed || !parsed->is_object())
        refuse(u"Invalid backup manifest"_s);
    return checkBackupManifest(RepositoryBackup(folder, std::move(*parsed)), limits);
}

namespace {

// The two header values on which the rules for entries and gitlinks depend.
struct ManifestHeader {
    qint64 schema = 0;
    QString objectFormat;
};

// The checks of the members before the entry sections.
ManifestHeader checkManifestHeader(const Json &manifest)
{
    if (!manifest.is_object())
        refuse(u"Invalid backup manifest"_s);
    const std::optional<qint64> schema = integerOf(member(manifest, "schema"));
    const Json *id = member(manifest, "id");
    const Json *format = member(manifest, "objectFormat");
    // The order of the conditions matters: textOf may run only once isText has passed for the same
    // member.
    if (!schema || *schema < 1 || *schema > 3 || !isText(id) || !isBackupId(textOf(id)) || !isText(format)
        || (textOf(format) != u"sha1" && textOf(format) != u"sha256"))
        refuse(u"Unsupported backup manifest"_s);
    const QString objectFormat = textOf(format);
    for (const char *key : {"reason", "repositoryPath", "commonDir", "branch"})
        if (!isText(member(manifest, key)))
            refuse(u"Invalid backup metadata"_s);
    for (const char *key : {"repositoryPath", "commonDir"})
        pathMember(manifest, key);
    const Json *head = member(manifest, "head");
    if (head && !head->is_null() && !(isText(head) && isObjectIdOf(textOf(head), objectFormat)))
        refuse(u"Invalid backup metadata"_s);
    const Json *created = member(manifest, "created");
    if (!isText(created) || !parseIso8601(textOf(created)))
        refuse(u"Invalid backup creation time"_s);
    const std::optional<qint64> total = integerOf(member(manifest, "bytes"));
    if (!total || *total < 0 || *total > contentLimit)
        refuse(u"Invalid backup size"_s);
    // Stricter than readSection: a missing "ignored" passes, but an explicit null is refused here,
    // while the other sections may be null.
    const Json *ignored = member(manifest, "ignored");
    if (ignored && !ignored->is_array())
        refuse(u"Invalid ignored backup entries"_s);
    return ManifestHeader{*schema, objectFormat};
}

// The four sections made on several threads at once; the first that fails, in order, is the one
// reported. Then the files that land in one tree together, and the gitlink records.
template<typename Make>
LoadedBackup checkSections(RepositoryBackup backup, const ManifestHeader &header, Make make, const Json *links,
                           qsizetype gitlinkLimit)
{
    // Each thread writes only the slot of its own index, so no lock is needed. The index follows
    // entrySections: 0 base, 1 index, 2 working, 3 ignored.
    QList<BackupEntry> sections[4];
    std::exception_ptr errors[4];
    const QStringList names = entrySections();
    parallelFor(4, [&](qsizetype i) {
        try {
            sections[i] = make(i, names.at(i));
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    checkFilesTogether(sections[2], sections[3]);

    LoadedBackup loaded{std::move(backup), std::move(sections[0]), std::move(sections[1]), std::move(sections[2]),
                        std::move(sections[3])};
    if (links && !links->is_null())
        checkGitlinks(*links, loaded, header.objectFormat, gitlinkLimit);
    return loaded;
}

}  // namespace

namespace {

// The checks of a captured manifest's sections, as checkSections makes them of sections read.
ManifestHeader checkCapturedSections(const WrittenManifest &written)
{
    // The size is that of the encoded text, since the limit applies to the file and not to the
    // lists in memory.
    if (written.bytes > perFileLimit)
        refuse(u"Backup manifest is too large"_s);
    // The text holds the summary's members and these sections (an "ignored" section, when there
    // is one, is an array), so the checks run here without decoding it.
    const WrittenManifest::Captured &captured = *written.captured;
    const ManifestHeader header = checkManifestHeader(captured.summary);
    std::exception_ptr errors[4];
    const QStringList names = entrySections();
    parallelFor(4, [&](qsizetype i) {
        try {
            const EntryList &entries = captured.sections[i];
            // An index held as HEAD's very list passes where HEAD's does: its rules only allow more.
            if (i == 1 && entries.isSharedWith(captured.sections[0]))
                return;
            if (entries.size() > sectionLimit)
                refuse(u"Invalid backup paths/stages"_s);
            checkSectionEntries(entries, names.at(i), header.schema, header.objectFormat, true);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    checkFilesTogether(captured.sections[2], captured.sections[3]);
    return header;
}

// Writes the captured sections out as plain lists, the form that LoadedBackup and checkGitlinks
// work on.
LoadedBackup loadedFrom(RepositoryBackup backup, const WrittenManifest::Captured &captured)
{
    return LoadedBackup{std::move(backup), captured.sections[0].toList(), captured.sections[1].toList(),
                        captured.sections[2].toList(), captured.sections[3].toList()};
}

}  // namespace

LoadedBackup checkWrittenManifest(WrittenManifest written)
{
    if (!written.captured) {
        if (written.bytes > perFileLimit)
            refuse(u"Backup manifest is too large"_s);
        return checkBackupManifest(std::move(written.backup));
    }
    const ManifestHeader header = checkCapturedSections(written);
    const WrittenManifest::Captured &captured = *written.captured;
    // Only the backup is moved out of written; its captured pointer stays, so the reference above
    // remains valid.
    LoadedBackup loaded = loadedFrom(std::move(written.backup), captured);
    if (captured.gitlinks && !captured.gitlinks->is_null())
        checkGitlinks(*captured.gitlinks, loaded, header.objectFormat, sectionLimit);
    return loaded;
}

void checkCapturedManifest(const WrittenManifest &written)
{
    if (!written.captured) {
        checkWrittenManifest(written);
        return;
    }
    const ManifestHeader header = checkCapturedSections(written);
    const WrittenManifest::Captured &captured = *written.captured;
    // The plain lists are built only when there are gitlink records to compare them with, which is
    // what this form saves over checkWrittenManifest.
    if (captured.gitlinks && !captured.gitlinks->is_null())
        checkGitlinks(*captured.gitlinks, loadedFrom(written.backup, captured), header.objectFormat, sectionLimit);
}

LoadedBackup checkBackupManifest(RepositoryBackup backup, const ManifestLimits &limits)
{
    // The reference points into the manifest that the backup holds by shared pointer, so it
    // outlives the move of the backup into checkSections below.
    const Json &manifest = backup.manifest();
    const ManifestHeader header = checkManifestHeader(manifest);
    const auto make = [&](qsizetype i, const QString &name) {
        (void)i;
        return readSection(manifest, name, header.schema, header.objectFormat, limits.sectionEntries);
    };
    return checkSections(std::move(backup), header, make, member(manifest, "gitlinks"), limits.sectionEntries);
}

// Does not throw when the content folder is missing or linked: the failure is kept, and read
// rethrows it, so a reader can be made before it is known whether content will be needed.
BackupBlobReader::BackupBlobReader(const RepositoryBackup &backup) : _objects(backup.objectsDirectory())
{
    try {
        _folder = openRealFolder(_objects, u"Backup content is missing or linked"_s);
    } catch (...) {
        _folderError = std::current_exception();
    }
}

void BackupBlobReader::read(const QString &digest, QByteArray &bytes) const
{
    // The digest becomes a file name, so it has to be 64 hexadecimal digits before a path is built
    // from it; that rules out slashes and "..".
    if (!isDigest(digest))
        refuse(u"Backup content is missing or linked"_s);
    if (_folderError)
        std::rethrow_exception(_folderError);
    std::optional<RegularFile> file = openRegularAt(_folder.get(), digest, _objects + u'/' + digest);
    if (!file)
        refuse(u"Backup content is missing or linked"_s);
    if (file->size() > perFileLimit)
        refuse(u"Backup content exceeds limit"_s);
    file->readAtMostInto(bytes, perFileLimit);
    if (bytes.size() > perFileLimit)
        refuse(u"Backup content exceeds limit"_s);
    // The buffer is already filled when this check fails, so its bytes count as the content only
    // if read returns.
    if (sha256Hex(bytes) != digest)
        refuse(u"Backup content checksum mismatch"_s);
}

QByteArray readBackupBlob(const RepositoryBackup &backup, const QString &digest)
{
    QByteArray bytes;
    // Opens the content folder anew on each call; a loop over many digests is better served by one
    // BackupBlobReader.
    BackupBlobReader(backup).read(digest, bytes);
    return bytes;
}

}  // namespace quorl::backups
