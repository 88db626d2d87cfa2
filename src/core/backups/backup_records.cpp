/*
 * Defines how backup records are written and read back: the path rule, the text of ids, times and
 * hashes, the entry rule and the decoding of manifests. A path whose bytes are not valid UTF-8 is
 * stored as printable text together with its bytes in base64, and reading prefers the bytes.
 * Copies of a RepositoryBackup share one manifest; when it was made from text or a file, simple
 * members are answered from a summary, and the first request for the full map decodes it once for
 * all copies. Entries and gitlinks go through that decoding, so asking for them can throw.
 */
#include "core/backups/backup_records.h"

#include "core/git/git_failure.h"
#include "core/git/record_ids.h"
#include "core/platform/background.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"

#include <QtEndian>

#include <algorithm>

#include <mutex>

using namespace Qt::StringLiterals;

namespace quorl {

namespace backups {

// The position of a name is the index of its section in the arrays of the manifest checks, where 2
// is working and 3 is ignored, so a new order here would apply the wrong rules there.
const QStringList &entrySections()
{
    static const QStringList names{u"base"_s, u"index"_s, u"working"_s, u"ignored"_s};
    return names;
}

bool isDigest(QStringView text) { return isLowerHex(text, 64); }

// Accepts only relative paths whose segments are not empty, ".", ".." or ".git" in any letter
// case, and which hold no backslash or NUL. The refusal is a GitFailure, not the FormatError used
// for other faults of an entry.
void checkBackupPath(const QString &path)
{
    bool refused = path.isEmpty() || path.front() == u'/';
    qsizetype start = 0;
    const qsizetype size = path.size();
    for (qsizetype i = 0; !refused && i <= size; ++i) {
        // A slash is imagined after the last character so that the final segment is tested too.
        // For "a/", i = 1 ends the segment "a" and i = 2 ends an empty one, so a trailing slash is
        // refused.
        const QChar c = i < size ? path[i] : QChar(u'/');
        if (c == u'\\' || c == QChar(0)) {
            refused = true;
        } else if (c == u'/') {
            const QStringView segment = QStringView(path).sliced(start, i - start);
            refused = segment.isEmpty() || segment == u"." || segment == u".."
                      || segment.compare(u".git", Qt::CaseInsensitive) == 0;
            start = i + 1;
        }
    }
    if (refused)
        throw GitFailure(u"Unsupported backup path: "_s + printablePath(path));
}

// Microseconds since the epoch, a hyphen and four random bytes in hexadecimal, so two backups made
// in the same microsecond still differ in all likelihood. The number is not padded: the bytes 00
// 00 01 2f give "12f".
QString newBackupId(Micros now)
{
    const QByteArray random = secureRandomBytes(4);
    const quint32 number = qFromBigEndian<quint32>(random.constData());
    return QString::number(toEpochMicros(now)) + u'-' + QString::number(number, 16);
}

QString createdText(Micros time)
{
    // Rounds towards the earlier day, so the time of day is not negative even for a moment before
    // 1970.
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss<std::chrono::microseconds> tod{time - days};
    const qint64 micros = tod.subseconds().count();
    const QString head = QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                                           unsigned(ymd.day()), int(tod.hours().count()),
                                           int(tod.minutes().count()), int(tod.seconds().count()));
    // Whole milliseconds take three digits and other times six: 250000 microseconds end in
    // ".250Z", 250001 in ".250001Z".
    if (micros % 1000 == 0)
        return head + QString::asprintf(".%03lldZ", static_cast<long long>(micros / 1000));
    return head + QString::asprintf(".%06lldZ", static_cast<long long>(micros));
}

// The strict encoder gives nothing for text that is not valid Unicode; that becomes an exception,
// so no altered text is written in its place.
QByteArray encodeManifest(const Json &manifest)
{
    std::optional<QByteArray> text = strictCompactJson(manifest);
    if (!text)
        throw FormatError(u"Backup manifest text is not valid Unicode"_s);
    return std::move(*text);
}

QByteArray joinManifest(const Json &header, const Json &capture)
{
    // Joining two texts needs a member on both sides, or a stray comma would remain. In these
    // cases the maps are merged instead, where a member of capture replaces one of the same name
    // in header.
    if (!header.is_object() || !capture.is_object() || header.empty() || capture.empty()) {
        Json merged = header.is_object() ? header : Json::object();
        if (capture.is_object())
            for (auto it = capture.begin(); it != capture.end(); ++it)
                merged[it.key()] = it.value();
        return encodeManifest(merged);
    }
    return joinManifestText(header, capture, encodeManifest(capture));
}

// Joins two encoded objects without encoding the capture again; captureText has to be the encoding
// of capture. {"id":"x"} loses its closing brace, {"base":[]} its opening one, and a comma between
// them gives {"id":"x","base":[]}. The two may share no member name, as the joined text would hold
// it twice.
QByteArray joinManifestText(const Json &header, const Json &capture, QByteArrayView captureText)
{
    // This does not loop: joinManifest tests the same condition and then merges the maps without
    // calling back.
    if (!header.is_object() || !capture.is_object() || header.empty() || capture.empty())
        return joinManifest(header, capture);
    const QByteArray head = encodeManifest(header);
    QByteArray text;
    text.reserve(head.size() + captureText.size());
    text += QByteArrayView(head).chopped(1);
    text += ',';
    text += captureText.sliced(1);
    return text;
}

void appendManifestText(QByteArray &out, QStringView text)
{
    if (!appendStrictJsonText(out, text))
        throw FormatError(u"Backup manifest text is not valid Unicode"_s);
}

std::string pathBytesKey(const char *key) { return std::string(key) + "Bytes"; }

// Encodes the raw bytes of the path, not its printable form, so that pathMember can restore the
// path exactly.
QString pathBytesText(const QString &path) { return QString::fromLatin1(encodePath(path).toBase64()); }

// An ordinary path gets one member. One with escaped bytes gets a second, such as "pathBytes"
// beside "path", because the printable form alone cannot be turned back.
void setPathMember(Json &map, const char *key, const QString &path)
{
    if (!hasEscapedBytes(path)) {
        map[key] = toStd(path);
        return;
    }
    map[key] = toStd(printablePath(path));
    map[pathBytesKey(key)] = toStd(pathBytesText(path));
}

std::optional<QString> pathMember(const Json &map, const char *key)
{
    if (!map.is_object())
        return std::nullopt;
    if (const Json *bytes = jsonMember(map, pathBytesKey(key).c_str()); bytes && !bytes->is_null()) {
        // A bytes member that is not a string yields an empty result here, which the test below
        // refuses just like malformed or empty base64. It does not fall back to the printable
        // text, which could name another file.
        const auto decoded = bytes->is_string() ? QByteArray::fromBase64Encoding(
                                                      QByteArray::fromStdString(bytes->get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors)
                                                : QByteArray::FromBase64Result{};
        if (!decoded || decoded.decoded.isEmpty())
            throw FormatError(u"Invalid backup path bytes"_s);
        return decodePath(decoded.decoded);
    }
    const Json *text = jsonMember(map, key);
    if (!text || !text->is_string())
        return std::nullopt;
    return fromStd(text->get<std::string>());
}

// Writes an entry as text directly, with the members in the same order as BackupEntry::toJson; a
// change to one has to be made in the other, or the two encodings of an entry would differ.
void appendEntryText(QByteArray &out, const BackupEntry &entry)
{
    const bool escaped = hasEscapedBytes(entry.path);
    out += QByteArrayView("{\"path\":");
    appendManifestText(out, escaped ? printablePath(entry.path) : entry.path);
    out += QByteArrayView(",\"mode\":");
    appendManifestText(out, entry.mode);
    out += QByteArrayView(",\"digest\":");
    if (entry.digest)
        appendManifestText(out, *entry.digest);
    else
        out += QByteArrayView("null");
    out += QByteArrayView(",\"oid\":");
    if (entry.oid) {
        // Hexadecimal digits need no JSON escaping, so they are appended between the quotes as
        // they are.
        out += '"';
        entry.oid->appendHex(out);
        out += '"';
    } else
        out += QByteArrayView("null");
    out += QByteArrayView(",\"stage\":");
    if (entry.stage >= 0 && entry.stage <= 9)
        out += char('0' + entry.stage);
    else
        out += QByteArray::number(entry.stage);
    if (escaped) {
        out += QByteArrayView(",\"pathBytes\":");
        appendManifestText(out, pathBytesText(entry.path));
    }
    out += '}';
}

// For texts that have no bytes member beside them: storing the printable form alone would lose the
// real path without notice, so it is refused.
void requireJsonText(const QString &text)
{
    if (hasEscapedBytes(text))
        throw FormatError(u"A path that is not valid UTF-8 cannot be recorded in a backup: "_s + printablePath(text));
}

Json jsonText(const QString &text)
{
    requireJsonText(text);
    return Json(toStd(text));
}

QString sha256Hex(QByteArrayView bytes) { return QString::fromLatin1(Digest::sha256(bytes).toHex()); }

// Keeps the digest object behind a pointer, so users of the hasher's header need not know its
// type.
struct BlobIdHasher::State {
    explicit State(Digest::Algorithm algorithm) : digest(algorithm) {}
    Digest digest;
};

// Git hashes a blob as "blob ", its size in decimal, a NUL and then the content, so "abc" is
// preceded by "blob 3" and the NUL. The size goes in first and therefore has to equal the number
// of bytes added later. A format other than "sha1" is hashed as SHA-256.
BlobIdHasher::BlobIdHasher(QStringView objectFormat, qint64 size)
    : _state(std::make_unique<State>(objectFormat == u"sha1" ? Digest::Algorithm::sha1 : Digest::Algorithm::sha256))
{
    const QByteArray header = "blob " + QByteArray::number(size);
    _state->digest.add(header);
    // The length is given because a view made from the literal alone would end before the NUL.
    _state->digest.add(QByteArrayView("\0", 1));
}

BlobIdHasher::~BlobIdHasher() = default;

void BlobIdHasher::add(QByteArrayView bytes) { _state->digest.add(bytes); }

QString BlobIdHasher::finish() { return QString::fromLatin1(_state->digest.finishHex()); }

QString gitBlobId(QStringView objectFormat, QByteArrayView content)
{
    BlobIdHasher hasher(objectFormat, content.size());
    hasher.add(content);
    return hasher.finish();
}

}  // namespace backups

namespace {

[[noreturn]] void wrongType(const char *key)
{
    throw FormatError(u"Backup entry member \""_s + QString::fromLatin1(key) + u"\" has the wrong type"_s);
}

QString requiredText(const Json &map, const char *key)
{
    const Json *value = jsonMember(map, key);
    if (!value || !value->is_string())
        wrongType(key);
    return fromStd(value->get_ref<const std::string &>());
}

// A missing member and an explicit null both mean no value; a value of another type is refused,
// not ignored.
std::optional<QString> optionalText(const Json &map, const char *key)
{
    const Json *value = jsonMember(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        wrongType(key);
    return fromStd(value->get_ref<const std::string &>());
}

// Names the entry and what is wrong with it; the path has passed the path rule, other texts are
// shown escaped.
[[noreturn]] void invalidEntry(const QString &path, const QString &fault)
{
    throw FormatError(u"Invalid backup entry "_s + printablePath(path) + u": "_s + fault);
}

}  // namespace

EntryList::EntryList(QList<BackupEntry> shared, QList<qint32> items, QList<BackupEntry> own)
    : _shared(std::move(shared)), _items(std::move(items)), _own(std::move(own))
{
    // An empty _items means that _own is the whole list. Entries left in _own would therefore turn
    // a list of no items into a filled one.
    if (_items.isEmpty()) {
        _shared = QList<BackupEntry>();
        _own = QList<BackupEntry>();
    }
}

// Gives the list for editing. A list composed through _items is first written out into _own, so
// the edit applies to plain entries and the shared ones stay untouched.
QList<BackupEntry> &EntryList::own()
{
    if (!_items.isEmpty()) {
        // Has to come before the two resets, because toList reads both _items and _shared.
        _own = toList();
        _items = QList<qint32>();
        _shared = QList<BackupEntry>();
    }
    return _own;
}

// A plain list is returned as an implicitly shared copy, so no entry is copied until one side is
// changed.
QList<BackupEntry> EntryList::toList() const
{
    if (_items.isEmpty())
        return _own;
    QList<BackupEntry> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(at(i));
    return out;
}

// Compares storage, not entries, so it is quick at any length. True means equal lists; false says
// nothing, as equal entries may be stored apart.
bool EntryList::isSharedWith(const EntryList &other) const
{
    return _own.isSharedWith(other._own) && _items.isSharedWith(other._items) && _shared.isSharedWith(other._shared);
}

bool EntryList::operator==(const EntryList &other) const
{
    // Entries are compared one by one only when the storage differs, so a composed list can equal
    // a plain one.
    return isSharedWith(other) || std::equal(begin(), end(), other.begin(), other.end());
}

BackupEntry BackupEntry::fromJson(const Json &map)
{
    if (!map.is_object())
        throw FormatError(u"Backup entry is not an object"_s);
    BackupEntry entry;
    entry.path = requiredText(map, "path");
    // Replaces the printable path by the lossless one when the bytes are there. "path" must still
    // be a text, even though it is then not used.
    if (const std::optional<QString> lossless = backups::pathMember(map, "path"))
        entry.path = *lossless;
    entry.mode = requiredText(map, "mode");
    entry.digest = optionalText(map, "digest");
    // A text that is no id is held as the empty id, which check refuses in its turn.
    if (const std::optional<QString> oid = optionalText(map, "oid"))
        entry.oid = ObjectId::fromHex(*oid).value_or(ObjectId());
    const Json *stage = jsonMember(map, "stage");
    if (!stage || !stage->is_number_integer())
        wrongType("stage");
    // The range is tested at full width before narrowing to int: 4294967296 would otherwise become
    // stage 0. A number outside 0 to 3 is held as -1, which check refuses with its message about
    // the stage.
    const bool stageInRange = stage->is_number_unsigned()
                                  ? stage->get<std::uint64_t>() <= 3
                                  : (stage->get<std::int64_t>() >= 0 && stage->get<std::int64_t>() <= 3);
    entry.stage = stageInRange ? int(stage->get<std::int64_t>()) : -1;
    entry.check();
    return entry;
}

// The path is tested first because the later messages name the entry by it.
void BackupEntry::check() const
{
    backups::checkBackupPath(path);
    if (mode != u"100644" && mode != u"100755" && mode != u"120000")
        invalidEntry(path, u"the mode "_s + printablePath(mode) + u" is not 100644, 100755 or 120000."_s);
    // Either one is enough here; which of the two a section demands is decided when the whole
    // section is checked.
    if (!digest && !oid)
        invalidEntry(path, u"it has neither a digest nor a Git object id."_s);
    if (digest && !backups::isDigest(*digest))
        invalidEntry(path, u"the digest is not 64 lower-case hexadecimal digits."_s);
    if (oid && oid->isEmpty())
        invalidEntry(path, u"the Git object id is not 40 or 64 lower-case hexadecimal digits."_s);
    if (stage < 0 || stage > 3)
        invalidEntry(path, u"the stage is not 0 to 3."_s);
}

Json BackupEntry::toJson() const
{
    // Five distinct members appended in order, without a search for each.
    Json map = Json::object();
    const bool escaped = hasEscapedBytes(path);
    appendJsonMember(map, "path", toStd(escaped ? printablePath(path) : path));
    appendJsonMember(map, "mode", toStd(mode));
    // A missing digest or id is written as null, not left out, so these five members are present
    // in each entry.
    appendJsonMember(map, "digest", digest ? Json(toStd(*digest)) : Json(nullptr));
    appendJsonMember(map, "oid", oid ? Json(oid->toStdString()) : Json(nullptr));
    appendJsonMember(map, "stage", stage);
    if (escaped)
        appendJsonMember(map, "pathBytes", toStd(backups::pathBytesText(path)));
    return map;
}

// The state that copies of a backup share. Without fromText the map is complete from the start;
// with it, the map stays empty until the first call of manifest fills it under the once flag.
struct RepositoryBackup::Manifest {
    bool fromText = false;
    Json map;
    // Until the text is decoded, what the accessors read.
    Json summary;
    QByteArray text;
    // Or, when the text is read from the folder's file on first use, its SHA-256.
    std::optional<QByteArray> fileDigest;
    // Where the entry arrays and their runs lie in the text; with no sections the text is decoded
    // in one piece.
    ManifestSections sections;
    std::once_flag decoded;
};

namespace {

// The map of a manifest text decoded in parts: the text without its entry arrays, then the runs of
// entries on several threads, moved into their arrays. None when any part does not decode as it
// should; the whole text then decides.
std::optional<Json> decodeInParts(const QByteArray &text, const ManifestSections &layout)
{
    QByteArray skeleton;
    qsizetype at = 0;
    for (const ManifestSections::Section &section : layout.sections) {
        // The sections have to come in text order without overlapping, and each spans at least the
        // two brackets of its array.
        if (section.start < at || section.end > text.size() || section.end - section.start < 2)
            return std::nullopt;
        skeleton += QByteArrayView(text).sliced(at, section.start - at);
        // Each array is replaced by an empty one: {"id":"x","base":[E1,E2]} becomes
        // {"id":"x","base":[]}, which is small to parse and keeps the members in their places.
        skeleton += "[]";
        at = section.end;
    }
    skeleton += QByteArrayView(text).sliced(at);
    std::optional<Json> map = parseOrderedJson(skeleton);
    if (!map || !map->is_object())
        return std::nullopt;

    // One run of entries and the section it belongs to. Runs are listed section by section, which
    // lets the last loop walk through them once.
    struct Run {
        size_t section = 0;
        std::pair<qsizetype, qsizetype> span;
    };
    std::vector<Run> runs;
    for (size_t k = 0; k < layout.sections.size(); ++k)
        for (const auto &span : layout.sections[k].slices)
            runs.push_back(Run{k, span});
    std::vector<std::optional<Json>> parsed(runs.size());
    parallelFor(qsizetype(runs.size()), [&](qsizetype r) {
        const auto [start, end] = runs[size_t(r)].span;
        // Leaves the slot empty, which the loop below turns into no result for the whole text.
        if (start < 0 || end > text.size() || start > end)
            return;
        QByteArray chunk;
        chunk.reserve(end - start + 2);
        // A run is bare entries such as E1,E2; the brackets make it a JSON array that can be
        // parsed on its own.
        chunk += '[';
        chunk += QByteArrayView(text).sliced(start, end - start);
        chunk += ']';
        parsed[size_t(r)] = parseOrderedJson(chunk);
    });
    for (size_t k = 0, r = 0; k < layout.sections.size(); ++k) {
        auto member = map->find(layout.sections[k].key);
        // The named member has to be the array emptied above; if it is missing or filled, the
        // layout does not fit the text.
        if (member == map->end() || !member->is_array() || !member->empty())
            return std::nullopt;
        Json::array_t &elements = member->get_ref<Json::array_t &>();
        // Appended in the order of the runs, not of the threads, so the entries keep the order
        // they have in the text.
        for (; r < runs.size() && runs[r].section == k; ++r) {
            if (!parsed[r] || !parsed[r]->is_array())
                return std::nullopt;
            for (Json &element : parsed[r]->get_ref<Json::array_t &>())
                elements.push_back(std::move(element));
        }
    }
    return map;
}

}  // namespace

RepositoryBackup::RepositoryBackup(QString folder, Json manifest)
    : _folder(std::move(folder)), _manifest(std::make_shared<Manifest>())
{
    _manifest->map = std::move(manifest);
}

// Keeps the text undecoded. The summary has to carry the simple members, because id, schema, head
// and the like are read from it even after decoding.
RepositoryBackup RepositoryBackup::fromManifestText(QString folder, QByteArray text, Json summary,
                                                    ManifestSections sections)
{
    RepositoryBackup backup;
    backup._folder = std::move(folder);
    backup._manifest = std::make_shared<Manifest>();
    backup._manifest->fromText = true;
    backup._manifest->summary = std::move(summary);
    backup._manifest->text = std::move(text);
    backup._manifest->sections = std::move(sections);
    return backup;
}

// The digest is expected as 64 lower-case hexadecimal characters, not 32 raw bytes, as it is
// compared with that text when the file is read.
RepositoryBackup RepositoryBackup::fromManifestFile(QString folder, QByteArray digest, Json summary,
                                                    ManifestSections sections)
{
    RepositoryBackup backup = fromManifestText(std::move(folder), QByteArray(), std::move(summary), std::move(sections));
    backup._manifest->fileDigest = std::move(digest);
    return backup;
}

namespace {

// The manifest text of a backup folder, when its file holds the bytes whose SHA-256 is digest.
std::optional<QByteArray> manifestFileText(const QString &folder, const QByteArray &digest)
{
    try {
        std::optional<RegularFile> file = openRegularNoFollow(folder + u"/manifest.json"_s);
        if (!file || file->size() > backups::perFileLimit)
            return std::nullopt;
        QByteArray text = file->readAtMost(backups::perFileLimit);
        if (backups::sha256Hex(text).toLatin1() != digest)
            return std::nullopt;
        return text;
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}

}  // namespace

// Threads that ask at the same time wait for one decoding. If it throws, the once flag stays
// unset, so the next call tries again and may succeed, for example when the file is back.
const Json &RepositoryBackup::manifest() const
{
    Manifest &shared = *_manifest;
    if (shared.fromText)
        std::call_once(shared.decoded, [&shared, this] {
            if (shared.fileDigest) {
                std::optional<QByteArray> text = manifestFileText(_folder, *shared.fileDigest);
                if (!text)
                    throw FormatError(u"Invalid backup manifest"_s);
                shared.text = std::move(*text);
            }
            std::optional<Json> parsed;
            if (!shared.sections.sections.empty())
                parsed = decodeInParts(shared.text, shared.sections);
            // Decoding in parts is only a quicker way: when it gives nothing, the whole text is
            // parsed and decides whether the manifest is valid.
            if (!parsed)
                parsed = parseOrderedJson(shared.text);
            if (!parsed || !parsed->is_object())
                throw FormatError(u"Invalid backup manifest"_s);
            shared.map = std::move(*parsed);
            // Text and layout have served their purpose once the map is set, and dropping them
            // avoids holding the manifest twice.
            shared.text = QByteArray();
            shared.sections = ManifestSections();
        });
    return shared.map;
}

// Stays with the summary even after decoding: another thread may be filling the map, and nothing
// here waits for it.
const Json &RepositoryBackup::scalars() const { return _manifest->fromText ? _manifest->summary : _manifest->map; }

// The copy shares the manifest, decoded or not. One still to be read from its file is read from
// the folder of whichever copy asks first.
RepositoryBackup RepositoryBackup::withFolder(QString folder) const
{
    RepositoryBackup moved = *this;
    moved._folder = std::move(folder);
    return moved;
}

QString RepositoryBackup::id() const { return jsonString(scalars(), "id").value_or(QString()); }

// A missing schema counts as 0, which the header check refuses since it accepts 1 to 3.
qint64 RepositoryBackup::schema() const { return jsonInt(scalars(), "schema").value_or(0); }

std::optional<QString> RepositoryBackup::head() const { return jsonString(scalars(), "head"); }

std::optional<QString> RepositoryBackup::objectFormat() const { return jsonString(scalars(), "objectFormat"); }

QString RepositoryBackup::pin() const { return QString::fromLatin1(backups::pinPrefix) + id(); }

qint64 RepositoryBackup::bytes() const { return jsonInt(scalars(), "bytes").value_or(0); }

std::optional<Micros> RepositoryBackup::created() const
{
    const std::optional<QString> text = jsonString(scalars(), "created");
    return text ? parseIso8601(*text) : std::nullopt;
}

// Schema 1 keeps contents inside the backup folder; other schemas use one folder beside the
// backups, so several backups can name the same content.
QString RepositoryBackup::objectsDirectory() const
{
    if (schema() == 1)
        return _folder + u"/objects"_s;
    const qsizetype slash = _folder.lastIndexOf(u'/');
    // "/b/1" gives "/b", "/1" gives "/" and a bare "1" gives "."; the next line then avoids a
    // double slash for the root.
    const QString parent = slash > 0 ? _folder.left(slash) : (slash == 0 ? u"/"_s : u"."_s);
    return parent == u"/" ? u"/objects"_s : parent + u"/objects"_s;
}

QString RepositoryBackup::objectFile(const QString &digest) const { return objectsDirectory() + u'/' + digest; }

// Decodes the manifest if that is still to be done and applies the entry rule to each element, but
// not the rules between entries, such as those on duplicates and nesting.
QList<BackupEntry> RepositoryBackup::entries(const QString &section) const
{
    QList<BackupEntry> list;
    const Json *array = jsonMember(manifest(), toStd(section).c_str());
    if (!array || array->is_null())
        return list;
    if (!array->is_array())
        throw FormatError(u"Backup manifest member \""_s + section + u"\" has the wrong type"_s);
    list.reserve(qsizetype(array->size()));
    for (const Json &element : *array)
        list.append(BackupEntry::fromJson(element));
    return list;
}

// Unlike entries, a member of the wrong type gives an empty list here and not an exception;
// checkGitlinks is where such a shape is refused.
QList<Json> RepositoryBackup::gitlinks(const QString &section) const
{
    QList<Json> list;
    const Json *links = jsonMember(manifest(), "gitlinks");
    if (!links || !links->is_object())
        return list;
    const Json *array = jsonMember(*links, toStd(section).c_str());
    if (!array || !array->is_array())
        return list;
    for (const Json &element : *array)
        list.append(element);
    return list;
}

const QList<BackupEntry> &LoadedBackup::section(QStringView name) const
{
    if (name == u"base")
        return base;
    if (name == u"index")
        return index;
    if (name == u"working")
        return working;
    // Any other name gives the ignored files, so a misspelt name is not reported.
    return ignored;
}

}  // namespace quorl
