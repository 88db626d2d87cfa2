#pragma once

// The records of the recovery-backup store: one file of a manifest (BackupEntry), one backup on
// disk (RepositoryBackup), the digest rule (the identifier rules are in record_ids.h), the path rule, and the one encoder of
// manifests. Manifests are nlohmann ordered JSON: members keep the order they were written in.

#include "core/git/record_ids.h"
#include "core/platform/time.h"
#include "core/storage/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <compare>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

struct BackupEntry;

namespace backups {

// Largest content file, blob or manifest stored or read back (128 MiB); only a size above fails.
inline constexpr qint64 perFileLimit = 134'217'728;
// Largest total of distinct stored content in one backup (2 GiB).
inline constexpr qint64 contentLimit = 2'147'483'648;
// Most entries of one manifest section, and most gitlink records of one section.
inline constexpr qsizetype sectionLimit = 200'000;

inline constexpr char pinPrefix[] = "refs/quorl/backups/";
inline constexpr char pendingPrefix[] = ".pending-";

// The four entry sections of a manifest, in the order they are read.
const QStringList &entrySections();

// 64 lower-case hexadecimal digits (a SHA-256 content name).
bool isDigest(QStringView text);

// Refuses, with the GitFailure "Unsupported backup path: " and the path, a path that is empty,
// begins with "/", contains "\" or NUL, or has an empty, ".", ".." or (in any letter case) ".git"
// segment.
void checkBackupPath(const QString &path);

// A new backup id: the time in microseconds, "-", a secure random number below 2^32 in lower-case
// hexadecimal without leading zeros.
QString newBackupId(Micros now);

// The "created" text of a manifest: UTC, seconds with three fractional digits, or six when the
// microseconds within the millisecond are not zero, then "Z".
QString createdText(Micros time);

// The one encoder of manifests: compact UTF-8 JSON with members in their order. Text that is not
// valid Unicode throws FormatError rather than being replaced.
QByteArray encodeManifest(const Json &manifest);
// The manifest text of a header followed by a capture: the header without its closing "}", ",",
// then the capture without its opening "{". Equal to encodeManifest of the merged object.
QByteArray joinManifest(const Json &header, const Json &capture);
// The same with the capture already encoded (captureText is encodeManifest of capture).
QByteArray joinManifestText(const Json &header, const Json &capture, QByteArrayView captureText);

// Appends the compact text of an entry: byte for byte encodeManifest(entry.toJson()), refused as
// there (the path rule of jsonText, then FormatError for text that is not valid Unicode).
void appendEntryText(QByteArray &out, const BackupEntry &entry);
// The same for a text value (encodeManifest(Json(toStd(text)))).
void appendManifestText(QByteArray &out, QStringView text);

// A text for a manifest as JSON. A text that holds bytes that are not UTF-8 (a path that the path
// codec escaped) cannot be written as valid JSON and throws FormatError instead of being altered.
Json jsonText(const QString &text);
// The check of jsonText alone.
void requireJsonText(const QString &text);

// Paths in a manifest. A path whose bytes are not all UTF-8 is written as its printable form (each
// such byte as \xNN) under key, and losslessly as the base64 of its bytes under key followed by
// "Bytes"; readers that know the second member take the path from it, older ones ignore it.
std::string pathBytesKey(const char *key);
QString pathBytesText(const QString &path);
// Sets key (and, for such a path, its bytes member after it) in map.
void setPathMember(Json &map, const char *key, const QString &path);
// The path under key: from its bytes member when there is one (FormatError "Invalid backup path
// bytes" when that is not base64 of a non-empty name), else key's text; none when neither is a text.
std::optional<QString> pathMember(const Json &map, const char *key);

// Lower-case hexadecimal SHA-256 of bytes.
QString sha256Hex(QByteArrayView bytes);

// The Git object id of a blob: SHA-1 (objectFormat "sha1") or SHA-256 (otherwise) of "blob ", the
// size in decimal, NUL and the content, in lower-case hexadecimal. Fed in pieces.
class BlobIdHasher {
public:
    BlobIdHasher(QStringView objectFormat, qint64 size);
    ~BlobIdHasher();
    BlobIdHasher(const BlobIdHasher &) = delete;
    BlobIdHasher &operator=(const BlobIdHasher &) = delete;

    void add(QByteArrayView bytes);
    QString finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

QString gitBlobId(QStringView objectFormat, QByteArrayView content);

}  // namespace backups

// One file of one manifest section.
struct BackupEntry {
    QString path;                   // relative to the worktree, "/"-separated
    QString mode;                   // "100644", "100755" or "120000"
    std::optional<QString> digest;  // the content store name, when the content is stored
    std::optional<ObjectId> oid;    // the Git object id, when Git has the content
    int stage = 0;                  // the index stage; 0 outside "index"

    // Reads an entry: "path" and "mode" texts, "digest" and "oid" texts or null (absent reads as
    // null), "stage" an integer; the path passes checkBackupPath. Throws FormatError "Invalid backup
    // entry" for a mode, digest, oid or stage outside the rules, a FormatError naming the member
    // for a value of the wrong type, and checkBackupPath's GitFailure.
    static BackupEntry fromJson(const Json &map);
    // The rules of fromJson beyond the member types: the path rule, then "Invalid backup entry" for
    // a mode, digest, oid or stage outside them.
    void check() const;
    // Members in field order; absent values as null.
    Json toJson() const;

    bool operator==(const BackupEntry &) const = default;
};

// The entries of one section in order, as a capture holds them: in a list of their own, or some
// of them as positions in a list another section holds (a working file that Git's copy stands for
// is its index entry, which the index section holds). Copies share what they hold; a change makes
// the list one of its own first.
class EntryList {
public:
    EntryList() = default;
    EntryList(QList<BackupEntry> entries) : _own(std::move(entries)) {}
    EntryList(std::initializer_list<BackupEntry> entries) : _own(entries) {}
    // Each entry as its position in shared (at least 0), or as ~ its position in own.
    EntryList(QList<BackupEntry> shared, QList<qint32> items, QList<BackupEntry> own);

    qsizetype size() const { return _items.isEmpty() ? _own.size() : _items.size(); }
    bool isEmpty() const { return size() == 0; }
    const BackupEntry &at(qsizetype i) const
    {
        if (_items.isEmpty())
            return _own.at(i);
        const qint32 item = _items.at(i);
        return item >= 0 ? _shared.at(item) : _own.at(~item);
    }
    const BackupEntry &operator[](qsizetype i) const { return at(i); }
    const BackupEntry &first() const { return at(0); }
    const BackupEntry &last() const { return at(size() - 1); }

    // The entries as a list of their own, to be changed as a list is.
    QList<BackupEntry> &own();
    BackupEntry &operator[](qsizetype i) { return own()[i]; }
    BackupEntry &first() { return own().first(); }
    void append(BackupEntry entry) { own().append(std::move(entry)); }
    void insert(qsizetype i, BackupEntry entry) { own().insert(i, std::move(entry)); }
    void removeLast() { own().removeLast(); }
    BackupEntry takeFirst() { return own().takeFirst(); }
    void clear() { *this = EntryList(); }

    QList<BackupEntry> toList() const;
    // Whether both hold the very same lists (not copies).
    bool isSharedWith(const EntryList &other) const;
    bool operator==(const EntryList &other) const;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = BackupEntry;
        using difference_type = qsizetype;
        using pointer = const BackupEntry *;
        using reference = const BackupEntry &;

        const_iterator() = default;
        const_iterator(const EntryList *list, qsizetype at) : _list(list), _at(at) {}
        reference operator*() const { return _list->at(_at); }
        pointer operator->() const { return &_list->at(_at); }
        reference operator[](difference_type n) const { return _list->at(_at + n); }
        const_iterator &operator++() { return ++_at, *this; }
        const_iterator operator++(int) { return const_iterator(_list, _at++); }
        const_iterator &operator--() { return --_at, *this; }
        const_iterator operator--(int) { return const_iterator(_list, _at--); }
        const_iterator &operator+=(difference_type n) { return _at += n, *this; }
        const_iterator &operator-=(difference_type n) { return _at -= n, *this; }
        const_iterator operator+(difference_type n) const { return const_iterator(_list, _at + n); }
        friend const_iterator operator+(difference_type n, const const_iterator &it) { return it + n; }
        const_iterator operator-(difference_type n) const { return const_iterator(_list, _at - n); }
        difference_type operator-(const const_iterator &other) const { return _at - other._at; }
        bool operator==(const const_iterator &other) const { return _at == other._at; }
        auto operator<=>(const const_iterator &other) const { return _at <=> other._at; }

    private:
        const EntryList *_list = nullptr;
        qsizetype _at = 0;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    QList<BackupEntry> _shared;
    QList<qint32> _items;
    QList<BackupEntry> _own;
};

// Where the entry arrays of a manifest text lie ([start, end) of each array and of each run of
// its elements), so that its map can be decoded a part at a time on several threads.
struct ManifestSections {
    struct Section {
        std::string key;
        qsizetype start = 0;
        qsizetype end = 0;
        std::vector<std::pair<qsizetype, qsizetype>> slices;
    };
    std::vector<Section> sections;
};

// One backup on disk: its folder and its decoded manifest, both fixed at creation. Copies share
// the manifest.
class RepositoryBackup {
public:
    RepositoryBackup(QString folder, Json manifest);
    // A backup whose manifest map is decoded from its text on first use, once for all copies.
    // summary holds the members the accessors below read ("schema", "id", "created", "head",
    // "bytes", ...), with the values the text has.
    // sections, when given, lets the decoding run in parts; it decodes to the same map.
    static RepositoryBackup fromManifestText(QString folder, QByteArray text, Json summary,
                                             ManifestSections sections = {});
    // The same with the text read on first use from the folder's "manifest.json", which must hold
    // the bytes whose SHA-256 is digest (lower-case hexadecimal); a file that does not, or cannot
    // be read, throws FormatError "Invalid backup manifest".
    static RepositoryBackup fromManifestFile(QString folder, QByteArray digest, Json summary,
                                             ManifestSections sections = {});

    const QString &folder() const { return _folder; }
    // Thread-safe. A text that does not decode throws FormatError "Invalid backup manifest".
    const Json &manifest() const;
    // The same backup in another folder (the manifest is shared, not copied).
    RepositoryBackup withFolder(QString folder) const;

    QString id() const;
    qint64 schema() const;
    std::optional<QString> head() const;
    // The manifest's "objectFormat".
    std::optional<QString> objectFormat() const;
    // "refs/quorl/backups/" + id.
    QString pin() const;
    qint64 bytes() const;
    // The "created" instant; none when it does not parse.
    std::optional<Micros> created() const;
    // "objects" in the backup folder for schema 1, else "objects" in the backup folder's parent.
    QString objectsDirectory() const;
    QString objectFile(const QString &digest) const;
    // The manifest's array under section (absent or null reads as empty) as entries.
    QList<BackupEntry> entries(const QString &section) const;
    // The array under section of the manifest's "gitlinks" object (absent reads as empty).
    QList<Json> gitlinks(const QString &section) const;

    bool operator==(const RepositoryBackup &other) const
    {
        return _folder == other._folder && (_manifest == other._manifest || manifest() == other.manifest());
    }

private:
    struct Manifest;
    RepositoryBackup() = default;
    // The map, or for a text not yet decoded its summary.
    const Json &scalars() const;

    QString _folder;
    std::shared_ptr<Manifest> _manifest;
};

// A backup folder read and checked, with its four validated entry sections.
struct LoadedBackup {
    RepositoryBackup backup;
    QList<BackupEntry> base;
    QList<BackupEntry> index;
    QList<BackupEntry> working;
    QList<BackupEntry> ignored;

    // The entries of one of "base", "index", "working", "ignored".
    const QList<BackupEntry> &section(QStringView name) const;
};

}  // namespace quorl
