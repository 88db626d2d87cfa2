#pragma once

// The strict reader of CI artifact ZIPs: one disk, no encryption, no ZIP64, no symbolic links,
// entries stored or deflated, every size and CRC-32 checked, paths that cannot leave a folder, and
// fixed limits on the input, the entry count and the expanded size.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace quorl {

// The files of an archive by path, in the order of its central directory.
class ArtifactFiles {
public:
    using Entry = std::pair<QString, QByteArray>;

    qsizetype size() const { return qsizetype(_entries.size()); }
    bool isEmpty() const { return _entries.empty(); }
    bool contains(const QString &path) const { return _index.contains(path); }
    // The bytes of a file, or null when the archive has no such file.
    const QByteArray *find(const QString &path) const;
    QStringList paths() const;

    std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return _entries.end(); }
    const Entry &at(qsizetype index) const { return _entries[std::size_t(index)]; }

    // Adds a file at the end; the path must be new.
    void append(QString path, QByteArray bytes);

    bool operator==(const ArtifactFiles &other) const { return _entries == other._entries; }

private:
    std::vector<Entry> _entries;
    QHash<QString, qsizetype> _index;
};

// The fixed limits of the reader.
struct ArtifactArchiveLimits {
    static constexpr qint64 inputBytes = 64LL << 20;
    static constexpr qint64 commentBytes = 65535;
    static constexpr qint64 entries = 2000;
    static constexpr qint64 entryBytes = 32LL << 20;
    static constexpr qint64 compressedEntryBytes = 64LL << 20;
    static constexpr qint64 totalBytes = 128LL << 20;
    static constexpr qint64 inflateSlice = 1024;
};

// The one sentence of every refusal.
QString artifactArchiveRefusal();

// Reads every file of an artifact ZIP. Pure and self-contained, so that it can run in a background
// worker on a copy of its input. Any refusal or damage throws a CiFailure with
// artifactArchiveRefusal(); nothing of a partly read archive is returned.
ArtifactFiles readArtifactArchive(QByteArrayView bytes);

}  // namespace quorl
