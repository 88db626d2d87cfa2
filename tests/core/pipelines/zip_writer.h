#pragma once

// Writes small ZIPs for the archive reader's tests, with every field that a test may want wrong.

#include "support/test_environment.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorl::testing {

// A ZIP of tests/fixtures/zip, made with the zip tool or Python's zipfile.
inline QByteArray zipFixture(const char *name)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/zip/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return file.readAll();
}

inline void putU16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

inline void putU32(QByteArray &out, quint32 value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

inline void setU16(QByteArray &out, qsizetype at, quint32 value)
{
    out[at] = char(value & 0xFF);
    out[at + 1] = char((value >> 8) & 0xFF);
}

inline void setU32(QByteArray &out, qsizetype at, quint32 value)
{
    setU16(out, at, value & 0xFFFF);
    setU16(out, at + 2, value >> 16);
}

inline quint32 getU32(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

inline quint32 crcOf(QByteArrayView bytes)
{
    return quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.data()), std::size_t(bytes.size())));
}

// Raw DEFLATE, without a zlib or gzip wrapper.
inline QByteArray rawDeflate(QByteArrayView bytes, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.truncate(written);
    return out;
}

struct ZipEntry {
    explicit ZipEntry(QByteArray name = {}, QByteArray data = {}, quint32 method = 8)
        : name(std::move(name)), data(std::move(data)), method(method)
    {
    }

    QByteArray name;
    QByteArray data;  // the file's contents
    quint32 method = 8;
    quint32 flags = 0;
    quint32 attributes = 0100644u << 16;
    // A descriptor after the data (flag bit 3 and zero local values), with or without its signature.
    bool descriptor = false;
    bool descriptorSignature = true;
    // What is written in place of the compressed form of data.
    std::optional<QByteArray> stored;
    // Values of the central header (and of the local header or descriptor) in place of the true ones.
    std::optional<quint32> crc;
    std::optional<quint32> compressedSize;
    std::optional<quint32> uncompressedSize;
    // The local header's own values where they differ from the central ones.
    std::optional<QByteArray> localName;
    std::optional<quint32> localFlags;
    std::optional<quint32> localMethod;
    std::optional<quint32> localCrc;
    QByteArray localExtra;
    QByteArray centralExtra;
    // No local record of its own: the central header points this far into the data of entry `inside`.
    std::optional<std::pair<std::size_t, quint32>> inside;
    std::optional<quint32> localOffset;
};

struct ZipArchive {
    std::vector<ZipEntry> entries;
    QByteArray comment;
    std::optional<quint32> thisDisk, directoryDisk, entriesOnDisk, totalEntries, directorySize, directoryOffset;
    std::optional<quint32> commentLength;
    // Applied to the finished bytes.
    std::function<void(QByteArray &)> patch;

    QByteArray build() const;
};

inline QByteArray compressedForm(const ZipEntry &entry)
{
    if (entry.stored)
        return *entry.stored;
    return entry.method == 8 ? rawDeflate(entry.data) : entry.data;
}

// A local record: header, name, extra field, the data as written, and the descriptor if any.
inline QByteArray localRecord(const ZipEntry &entry)
{
    const QByteArray written = compressedForm(entry);
    const quint32 crc = entry.crc.value_or(crcOf(entry.data));
    const quint32 compressed = entry.compressedSize.value_or(quint32(written.size()));
    const quint32 uncompressed = entry.uncompressedSize.value_or(quint32(entry.data.size()));
    const QByteArray name = entry.localName.value_or(entry.name);
    const quint32 flags = entry.localFlags.value_or(entry.flags | (entry.descriptor ? 8u : 0u));
    QByteArray out;
    putU32(out, 0x04034b50);
    putU16(out, 20);
    putU16(out, flags);
    putU16(out, entry.localMethod.value_or(entry.method));
    putU16(out, 0);
    putU16(out, 0x5C21);
    putU32(out, entry.descriptor ? 0 : entry.localCrc.value_or(crc));
    putU32(out, entry.descriptor ? 0 : compressed);
    putU32(out, entry.descriptor ? 0 : uncompressed);
    putU16(out, quint32(name.size()));
    putU16(out, quint32(entry.localExtra.size()));
    out += name;
    out += entry.localExtra;
    out += written;
    if (entry.descriptor) {
        if (entry.descriptorSignature)
            putU32(out, 0x08074b50);
        putU32(out, entry.localCrc.value_or(crc));
        putU32(out, compressed);
        putU32(out, uncompressed);
    }
    return out;
}

inline QByteArray ZipArchive::build() const
{
    QByteArray out;
    std::vector<quint32> offsets;
    std::vector<quint32> dataStarts;
    for (const ZipEntry &entry : entries) {
        if (entry.inside) {
            offsets.push_back(dataStarts.at(entry.inside->first) + entry.inside->second);
            dataStarts.push_back(offsets.back());
            continue;
        }
        offsets.push_back(quint32(out.size()));
        dataStarts.push_back(quint32(out.size() + 30 + entry.localName.value_or(entry.name).size() +
                                     entry.localExtra.size()));
        out += localRecord(entry);
    }
    const auto directory = quint32(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry &entry = entries[i];
        const QByteArray written = compressedForm(entry);
        putU32(out, 0x02014b50);
        putU16(out, 0x031e);
        putU16(out, 20);
        putU16(out, entry.flags | (entry.descriptor ? 8u : 0u));
        putU16(out, entry.method);
        putU16(out, 0);
        putU16(out, 0x5C21);
        putU32(out, entry.crc.value_or(crcOf(entry.data)));
        putU32(out, entry.compressedSize.value_or(quint32(written.size())));
        putU32(out, entry.uncompressedSize.value_or(quint32(entry.data.size())));
        putU16(out, quint32(entry.name.size()));
        putU16(out, quint32(entry.centralExtra.size()));
        putU16(out, 0);
        putU16(out, 0);
        putU16(out, 0);
        putU32(out, entry.attributes);
        putU32(out, entry.localOffset.value_or(offsets[i]));
        out += entry.name;
        out += entry.centralExtra;
    }
    const auto size = quint32(out.size()) - directory;
    putU32(out, 0x06054b50);
    putU16(out, thisDisk.value_or(0));
    putU16(out, directoryDisk.value_or(0));
    putU16(out, entriesOnDisk.value_or(quint32(entries.size())));
    putU16(out, totalEntries.value_or(quint32(entries.size())));
    putU32(out, directorySize.value_or(size));
    putU32(out, directoryOffset.value_or(directory));
    putU16(out, commentLength.value_or(quint32(comment.size())));
    out += comment;
    if (patch)
        patch(out);
    return out;
}

}  // namespace quorl::testing
