#include "core/backups/backup_index.h"

#include "core/platform/path_codec.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorl::backups {

namespace {

constexpr quint32 gitlinkMode = 0160000;
constexpr quint16 assumeValidFlag = 0x8000;
constexpr quint16 extendedFlag = 0x4000;
constexpr quint16 stageMask = 0x3000;
constexpr quint16 skipWorktreeFlag = 0x4000;  // of the extended flags
constexpr quint16 intentToAddFlag = 0x2000;

quint32 be32(const uchar *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
quint16 be16(const uchar *p) { return quint16(p[0] << 8 | p[1]); }

// The file read from its start a piece at a time; what a caller asks for stays in memory until it
// asks for more.
class IndexFile {
public:
    explicit IndexFile(int fd) : _fd(fd) {}

    // The next count bytes, without taking them; null when the file ends first.
    const uchar *peek(qsizetype count)
    {
        if (_end - _at < count && !fill(count))
            return nullptr;
        return reinterpret_cast<const uchar *>(_buffer.constData()) + _at;
    }
    void take(qsizetype count) { _at += count; }
    // The bytes from the current position up to and without the next NUL, taken with it; the
    // view is valid until the next call.
    std::optional<QByteArrayView> takeName()
    {
        for (qsizetype searched = 0;;) {
            const char *start = _buffer.constData() + _at;
            const void *nul = std::memchr(start + searched, 0, size_t(_end - _at - searched));
            if (nul) {
                const qsizetype length = static_cast<const char *>(nul) - start;
                _at += length + 1;
                return QByteArrayView(start, length);
            }
            searched = _end - _at;
            if (!fill(searched + 1))
                return std::nullopt;
        }
    }
    // Whether exactly count bytes are left.
    bool leftExactly(qsizetype count)
    {
        if (!peek(count))
            return false;
        return !peek(count + 1);
    }

private:
    bool fill(qsizetype count)
    {
        constexpr qsizetype piece = 1 << 20;
        if (_at > 0) {
            std::memmove(_buffer.data(), _buffer.constData() + _at, size_t(_end - _at));
            _end -= _at;
            _at = 0;
        }
        while (_end < count) {
            if (_buffer.size() < std::max(count, _end + piece))
                _buffer.resize(std::max(count, _end + piece));
            const ssize_t n = ::read(_fd, _buffer.data() + _end, size_t(_buffer.size() - _end));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            _end += n;
        }
        return true;
    }

    int _fd;
    QByteArray _buffer;
    qsizetype _at = 0;
    qsizetype _end = 0;
};

// Git's variable-length integer of the path compression of version 4.
std::optional<quint64> takeVarint(IndexFile &file)
{
    const uchar *p = file.peek(1);
    if (!p)
        return std::nullopt;
    quint64 value = *p & 127;
    file.take(1);
    while (*p & 128) {
        p = file.peek(1);
        if (!p || value > (quint64(1) << 56))
            return std::nullopt;
        value = ((value + 1) << 7) + (*p & 127);
        file.take(1);
    }
    return value;
}

// The text of one entry as "ls-files --stage -z" writes it: mode in octal, id, stage, tab, path.
void appendListingText(QByteArray &out, quint32 mode, const uchar *id, int hashBytes, int stage, QByteArrayView path)
{
    char head[12 + 1 + 64 + 4];
    char *at = head;
    char octal[12];
    int digits = 0;
    for (quint32 rest = mode; rest != 0 || digits < 6; rest >>= 3)
        octal[digits++] = char('0' + (rest & 7));
    while (digits > 0)
        *at++ = octal[--digits];
    *at++ = ' ';
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < hashBytes; ++i) {
        *at++ = hex[id[i] >> 4];
        *at++ = hex[id[i] & 15];
    }
    *at++ = ' ';
    *at++ = char('0' + stage);
    *at++ = '\t';
    out.append(head, at - head);
    out.append(path);
    out.append('\0');
}

}  // namespace

FileStamp fileStampOf(const struct stat &st)
{
    const auto nanoseconds = [](const timespec &time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileStamp{nanoseconds(st.st_ctim), nanoseconds(st.st_mtim), quint64(st.st_dev),
                     quint64(st.st_ino),      qint64(st.st_size),      quint32(st.st_mode)};
}

WorktreeVerdict IndexStats::verdict(const IndexStat &entry, const struct stat &st) const
{
    if (entry.role == IndexStat::Role::other)
        return WorktreeVerdict::none;
    // No longer a regular file: deleted or of another type, as Git reports it.
    if (!S_ISREG(st.st_mode))
        return WorktreeVerdict::changed;
    if (entry.role == IndexStat::Role::flaggedFile)
        return WorktreeVerdict::doubtful;
    const bool sameStat =
        entry.ctimeSeconds == quint32(st.st_ctim.tv_sec) && entry.ctimeNanoseconds == quint32(st.st_ctim.tv_nsec)
        && entry.mtimeSeconds == quint32(st.st_mtim.tv_sec) && entry.mtimeNanoseconds == quint32(st.st_mtim.tv_nsec)
        && entry.dev == quint32(st.st_dev) && entry.ino == quint32(st.st_ino) && entry.uid == quint32(st.st_uid)
        && entry.gid == quint32(st.st_gid) && entry.size == quint32(st.st_size)
        && ((entry.mode ^ quint32(st.st_mode)) & S_IXUSR) == 0;
    // Racily clean (Git's rule at whole seconds): a file written in the second the index was, or
    // later, may have changed since without its stat data showing it.
    if (sameStat && qint64(entry.mtimeSeconds) < seconds)
        return WorktreeVerdict::unchanged;
    // Git takes a size other than the recorded one as a change without reading the file, unless
    // the recorded size is 0 (an entry never refreshed, or one it smudged as racy).
    if (entry.size != 0 && entry.size != quint32(st.st_size))
        return WorktreeVerdict::changed;
    return WorktreeVerdict::doubtful;
}

std::optional<IndexStats> readIndexStats(const QString &indexFile, int hashBytes)
{
    if (hashBytes != 20 && hashBytes != 32)
        return std::nullopt;
    const FileDescriptor fd(::open(encodePath(indexFile).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    IndexFile file(fd.get());
    const uchar *header = file.peek(12);
    if (!header || std::memcmp(header, "DIRC", 4) != 0)
        return std::nullopt;
    const quint32 version = be32(header + 4);
    const quint32 count = be32(header + 8);
    if (version < 2 || version > 4 || qsizetype(count) > qsizetype(1) << 24)
        return std::nullopt;
    file.take(12);

    IndexStats out;
    out.seconds = st.st_mtim.tv_sec;
    out.nanoseconds = st.st_mtim.tv_nsec;
    out.file = fileStampOf(st);
    out.entries.reserve(count);
    Digest listing(Digest::Algorithm::sha256);
    QByteArray text;
    text.reserve(1 << 17);
    QByteArray previous;  // the path before, for version 4
    const qsizetype fixed = 40 + hashBytes + 2;
    for (quint32 k = 0; k < count; ++k) {
        const uchar *p = file.peek(fixed + 2);
        if (!p && !(p = file.peek(fixed)))
            return std::nullopt;
        IndexStat entry;
        entry.ctimeSeconds = be32(p);
        entry.ctimeNanoseconds = be32(p + 4);
        entry.mtimeSeconds = be32(p + 8);
        entry.mtimeNanoseconds = be32(p + 12);
        entry.dev = be32(p + 16);
        entry.ino = be32(p + 20);
        entry.mode = be32(p + 24);
        entry.uid = be32(p + 28);
        entry.gid = be32(p + 32);
        entry.size = be32(p + 36);
        uchar id[32];
        std::memcpy(id, p + 40, size_t(hashBytes));
        const quint16 flags = be16(p + 40 + hashBytes);
        quint16 extended = 0;
        qsizetype head = fixed;
        if (flags & extendedFlag) {
            if (version < 3 || !file.peek(fixed + 2))
                return std::nullopt;
            extended = be16(p + fixed);
            head += 2;
        }
        const int stage = (flags & stageMask) >> 12;
        if (stage == 0 && (entry.mode & S_IFMT) == S_IFREG)
            entry.role = (flags & assumeValidFlag) || (extended & (skipWorktreeFlag | intentToAddFlag))
                             ? IndexStat::Role::flaggedFile
                             : IndexStat::Role::plainFile;
        file.take(head);
        if (version == 4) {
            const std::optional<quint64> strip = takeVarint(file);
            const std::optional<QByteArrayView> suffix = strip ? file.takeName() : std::nullopt;
            if (!suffix || *strip > quint64(previous.size()))
                return std::nullopt;
            previous.truncate(previous.size() - qsizetype(*strip));
            previous += *suffix;
        } else {
            const std::optional<QByteArrayView> name = file.takeName();
            if (!name)
                return std::nullopt;
            previous.resize(0);
            previous.append(*name);
            // Entries are padded with NULs to a multiple of eight bytes; the name's NUL is one.
            const qsizetype size = (head + previous.size() + 8) & ~qsizetype(7);
            const qsizetype padding = size - head - previous.size() - 1;
            if (padding > 0 && !file.peek(padding))
                return std::nullopt;
            file.take(padding);
        }
        if (previous.isEmpty())
            return std::nullopt;
        appendListingText(text, entry.mode, id, hashBytes, stage, previous);
        if (text.size() >= (1 << 16)) {
            listing.add(text);
            text.resize(0);
        }
        if (entry.mode != gitlinkMode)
            out.entries.push_back(entry);
    }
    listing.add(text);
    out.listingDigest = listing.finish();
    // Extensions up to the checksum: those Git may ignore begin with a capital letter; any other
    // (a split or sparse index, say) changes what the entries mean.
    while (!file.leftExactly(hashBytes)) {
        const uchar *extension = file.peek(8);
        if (!extension || extension[0] < 'A' || extension[0] > 'Z')
            return std::nullopt;
        const qsizetype size = qsizetype(be32(extension + 4));
        file.take(8);
        for (qsizetype left = size; left > 0;) {
            const qsizetype step = std::min<qsizetype>(left, 1 << 20);
            if (!file.peek(step))
                return std::nullopt;
            file.take(step);
            left -= step;
        }
    }
    return out;
}

std::optional<FileStamp> indexFileStamp(const QString &indexFile)
{
    struct stat st {};
    if (::lstat(encodePath(indexFile).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return fileStampOf(st);
}

bool indexFileUnchanged(const FileStamp &stamp, const FileStamp &now, qint64 before)
{
    return stamp == now && stamp.ctime < before && stamp.mtime < before;
}

}  // namespace quorl::backups
