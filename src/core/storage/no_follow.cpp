/*
 * Wraps POSIX file calls so that listing, measuring, reading, creating and removing entries act on
 * the entry itself and not on the target of a link in its place. Tree walks start from one opened
 * folder and go down through descriptors, passing the path text along mainly for error messages.
 * Regular files pass through openRegularAt, which hands back a RegularFile owning its descriptor,
 * and their content is then read by readPieces. FileDescriptor closes what it owns, so a throw
 * halfway through a walk leaks nothing it holds. Failures carry errno, which is saved first
 * wherever a later call could overwrite it.
 */
#include "core/storage/no_follow.h"

#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Can report a link only when the mode came from lstat or from fstatat with AT_SYMLINK_NOFOLLOW,
// because stat already describes the target. FIFOs, sockets and devices all end up as other.
EntryKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::file;
    if (S_ISDIR(mode))
        return EntryKind::folder;
    if (S_ISLNK(mode))
        return EntryKind::link;
    return EntryKind::other;
}

// Avoids a doubled slash under the root: "/" and "etc" give "/etc", while "/a" and "b" give
// "/a/b".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The entry names of an open folder; the descriptor stays open and is not moved.
QList<QByteArray> readNames(int folder, const QString &path)
{
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // the caller keeps its own. The duplicate shares its read position with the original, hence
    // the rewind below: without it, a second listing of the same folder would start where the
    // first one ended.
    const int copy = ::dup(folder);
    if (copy < 0)
        throw FileSystemError::fromErrno(u"Directory listing failed"_s, path, errno);
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        // Until fdopendir succeeds the duplicate still belongs to this function. errno is saved
        // because close may change it.
        const int code = errno;
        ::close(copy);
        throw FileSystemError::fromErrno(u"Directory listing failed"_s, path, code);
    }
    ::rewinddir(dir);
    QList<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0)
                throw FileSystemError::fromErrno(u"Directory listing failed"_s, path, code);
            return names;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(name);
    }
}

// Recurses with one open descriptor per level of depth. Links and special files add nothing. An
// entry that disappears between the listing and its status check makes the whole count throw,
// unlike in removeFolderContents.
qint64 folderBytes(int folder, const QString &path)
{
    qint64 total = 0;
    for (const QByteArray &name : readNames(folder, path)) {
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw FileSystemError::fromErrno(u"Cannot read file status"_s, joined(path, decodePath(name)), errno);
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            const QString child = joined(path, decodePath(name));
            const FileDescriptor inner = openFolderAt(folder, decodePath(name), child);
            total += folderBytes(inner.get(), child);
        }
    }
    return total;
}

// Empties the folder but leaves the folder itself to the caller. All names are read before the
// first deletion, so removing entries can't disturb the listing. Entries already gone (ENOENT)
// count as removed, but any other failure throws and leaves the tree partly deleted.
void removeFolderContents(int folder, const QString &path)
{
    for (const QByteArray &name : readNames(folder, path)) {
        const QString child = joined(path, decodePath(name));
        struct stat st {};
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw FileSystemError::fromErrno(u"Cannot read file status"_s, child, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            {
                // Opened with O_NOFOLLOW, so if a link has replaced the folder since fstatat, this
                // throws and the walk doesn't enter the target. The inner block closes the
                // descriptor before the folder is removed.
                const FileDescriptor inner = openFolderAt(folder, decodePath(name), child);
                removeFolderContents(inner.get(), child);
            }
            if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throw FileSystemError::fromErrno(u"Deletion failed"_s, child, errno);
        } else if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT) {
            throw FileSystemError::fromErrno(u"Deletion failed"_s, child, errno);
        }
    }
}

}  // namespace

EntryStatus statNoFollow(const QString &path)
{
    struct stat st {};
    if (::lstat(encodePath(path).constData(), &st) != 0) {
        // The empty result relies on EntryStatus starting out as absent.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw FileSystemError::fromErrno(u"Cannot read file status"_s, path, errno);
    }
    EntryStatus status;
    status.kind = kindOfMode(st.st_mode);
    status.size = qint64(st.st_size);
    status.mode = st.st_mode;
    return status;
}

// Every stat failure gives false, so a dangling link or a folder that may not be searched looks
// the same as nothing there.
bool existsFollowingLinks(const QString &path)
{
    struct stat st {};
    return ::stat(encodePath(path).constData(), &st) == 0;
}

bool isFolderFollowingLinks(const QString &path)
{
    struct stat st {};
    return ::stat(encodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString resolvedPath(const QString &path)
{
    // realpath needs at least PATH_MAX bytes when the caller supplies the buffer.
    char buffer[PATH_MAX];
    if (!::realpath(encodePath(path).constData(), buffer))
        throw FileSystemError::fromErrno(u"Cannot resolve symbolic links"_s, path, errno);
    return decodePath(buffer);
}

FileDescriptor::~FileDescriptor()
{
    if (_fd >= 0)
        ::close(_fd);
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    // Without this check, moving an object onto itself would close the descriptor and then lose
    // it.
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

// Gives up ownership: the caller must close the result, and the destructor then does nothing.
int FileDescriptor::release()
{
    const int fd = _fd;
    _fd = -1;
    return fd;
}

FileDescriptor openFolderNoFollow(const QString &path)
{
    const int fd = ::open(encodePath(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(u"Cannot open directory"_s, path, errno);
    return FileDescriptor(fd);
}

FileDescriptor openFolderAt(int folder, const QString &name, const QString &pathForErrors)
{
    const int fd = ::openat(folder, encodePath(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(u"Cannot open directory"_s, pathForErrors, errno);
    return FileDescriptor(fd);
}

// Takes over the descriptor. Size and mode are a snapshot from opening, and the path is only used
// in error messages.
RegularFile::RegularFile(FileDescriptor fd, qint64 size, mode_t mode, QString path)
    : _fd(std::move(fd)), _size(size), _mode(mode), _path(std::move(path))
{
}

namespace {

// Reads the file from its start in pieces handed to sink, until the end or once more than maxBytes
// were read.
template<typename Sink>
void readPieces(int fd, const QString &path, qint64 maxBytes, Sink sink)
{
    char buffer[65536];
    off_t offset = 0;
    while (offset <= maxBytes) {
        // Asks for one byte beyond the limit so that callers can tell a file that fits from a
        // larger one. With maxBytes 10, a 20-byte file yields 11 bytes and the loop stops at
        // offset 11, while a 10-byte file yields 10 and ends on the empty read.
        const qint64 wanted = std::min<qint64>(qint64(sizeof buffer), maxBytes + 1 - offset);
        // pread leaves the descriptor's own position alone, so the same RegularFile can be read
        // repeatedly, each time from the start.
        const ssize_t n = ::pread(fd, buffer, size_t(wanted), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(u"Cannot read file"_s, path, errno);
        }
        if (n == 0)
            break;
        sink(QByteArrayView(buffer, n));
        offset += n;
    }
}

}  // namespace

QByteArray RegularFile::readAtMost(qint64 maxBytes) const
{
    QByteArray out;
    readAtMostInto(out, maxBytes);
    return out;
}

void RegularFile::readAtMostInto(QByteArray &out, qint64 maxBytes) const
{
    out.resize(0);
    // Only a starting capacity: a file that has grown since it was opened still gets appended, up
    // to the limit.
    out.reserve(qsizetype(std::min(_size, maxBytes)));
    readPieces(_fd.get(), _path, maxBytes, [&out](QByteArrayView piece) { out.append(piece); });
}

QByteArray RegularFile::sha256() const
{
    Digest digest(Digest::Algorithm::sha256);
    // One below the largest qint64, because readPieces computes maxBytes + 1, which would overflow
    // at the maximum itself.
    readPieces(_fd.get(), _path, std::numeric_limits<qint64>::max() - 1,
               [&digest](QByteArrayView piece) { digest.add(piece); });
    return digest.finish();
}

QByteArray readLinkTarget(const QString &path)
{
    const QByteArray name = encodePath(path);
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            throw FileSystemError::fromErrno(u"Cannot read the symbolic link"_s, path, errno);
        // readlink cuts off silently and adds no terminating zero, so a completely filled buffer
        // may hold only part of the target. A 256-byte target fills the first buffer and is read
        // again with 512.
        if (n < target.size()) {
            target.truncate(n);
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::optional<RegularFile> openRegularAt(int folder, const QString &name, const QString &pathForErrors)
{
    const QByteArray bytes = encodePath(name);
    struct stat before {};
    if (::fstatat(folder, bytes.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileSystemError::fromErrno(u"Cannot read file status"_s, pathForErrors, errno);
    }
    if (!S_ISREG(before.st_mode))
        return std::nullopt;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name since the
    // check above, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::openat(folder, bytes.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return std::nullopt;
        throw FileSystemError::fromErrno(u"Cannot open file"_s, pathForErrors, errno);
    }
    FileDescriptor owned(fd);
    struct stat after {};
    if (::fstat(fd, &after) != 0)
        throw FileSystemError::fromErrno(u"Cannot read file status"_s, pathForErrors, errno);
    // Same device and inode means that the opened file is the one checked first. If another file
    // took the name in between, the result is none, even when that file is regular.
    if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino)
        return std::nullopt;
    return RegularFile(std::move(owned), qint64(after.st_size), after.st_mode, pathForErrors);
}

std::optional<RegularFile> openRegularNoFollow(const QString &path)
{
    const QString parent = parentFolderOf(path);
    const int fd = ::open(encodePath(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileSystemError::fromErrno(u"Cannot open directory"_s, parent, errno);
    }
    const FileDescriptor folder(fd);
    // The last segment is what follows the final slash: "/a/b.txt" gives "b.txt". Without a slash,
    // lastIndexOf gives -1 and the whole text is the name.
    return openRegularAt(folder.get(), path.mid(path.lastIndexOf(u'/') + 1), path);
}

QStringList listFolderAt(int folder, const QString &pathForErrors)
{
    QStringList names;
    for (const QByteArray &name : readNames(folder, pathForErrors))
        names.append(decodePath(name));
    return names;
}

QStringList listFolderNoFollow(const QString &path)
{
    const FileDescriptor folder = openFolderNoFollow(path);
    return listFolderAt(folder.get(), path);
}

qint64 treeBytes(const QString &path)
{
    const EntryStatus status = statNoFollow(path);
    if (status.kind == EntryKind::file)
        return status.size;
    if (status.kind != EntryKind::folder)
        return 0;
    const FileDescriptor folder = openFolderNoFollow(path);
    return folderBytes(folder.get(), path);
}

bool removeTreeNoFollow(const QString &path)
{
    const EntryStatus status = statNoFollow(path);
    if (status.kind == EntryKind::absent)
        return false;
    const QByteArray bytes = encodePath(path);
    if (status.kind == EntryKind::folder) {
        {
            const FileDescriptor folder = openFolderNoFollow(path);
            removeFolderContents(folder.get(), path);
        }
        if (::rmdir(bytes.constData()) != 0)
            throw FileSystemError::fromErrno(u"Deletion failed"_s, path, errno);
        return true;
    }
    if (::unlink(bytes.constData()) != 0) {
        if (errno == ENOENT)
            return false;
        throw FileSystemError::fromErrno(u"Deletion failed"_s, path, errno);
    }
    return true;
}

bool makeFolderNoFollow(const QString &path, mode_t mode)
{
    if (::mkdir(encodePath(path).constData(), mode) == 0)
        return true;
    // Saved because kindOf makes a system call of its own that can change errno. An existing link
    // to a folder is not accepted as a folder and throws EEXIST.
    const int code = errno;
    if (code == EEXIST && kindOf(path) == EntryKind::folder)
        return false;
    throw FileSystemError::fromErrno(u"Creation of directory failed"_s, path, code);
}

void removeEmptyFolder(const QString &path)
{
    if (::rmdir(encodePath(path).constData()) != 0)
        throw FileSystemError::fromErrno(u"Deletion failed"_s, path, errno);
}

namespace {

// Makes a new name in the folder durable, as flushing a file does not cover its directory entry.
// Failures here are not reported to the caller.
void flushFolderOf(const QString &path)
{
    const int fd = ::open(encodePath(parentFolderOf(path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

FileDescriptor openFolderBelow(int folder, const QString &relative, bool create, const QString &pathForErrors,
                               mode_t mode)
{
    // Works on a duplicate, so the caller's descriptor stays open and an empty relative path still
    // returns one that the caller owns.
    FileDescriptor current(::dup(folder));
    if (!current.isOpen())
        throw FileSystemError::fromErrno(u"Cannot open directory"_s, pathForErrors, errno);
    QString reached;
    // Empty parts are dropped, so "a//b/" and "/a/b" both walk a, then b, below the given folder.
    for (const QString &segment : relative.split(u'/', Qt::SkipEmptyParts)) {
        reached = reached.isEmpty() ? segment : reached + u'/' + segment;
        const QByteArray name = encodePath(segment);
        // ".." is a real folder to openat and would lead out of the starting folder, which
        // O_NOFOLLOW does not prevent.
        if (segment == u"." || segment == u"..")
            throw FileSystemError::fromErrno(u"Cannot open directory"_s, pathForErrors, EINVAL);
        // EEXIST is accepted whatever the entry is; the openat below then throws if it is not a
        // real folder.
        if (create && ::mkdirat(current.get(), name.constData(), mode) != 0 && errno != EEXIST)
            throw FileSystemError::fromErrno(u"Creation of directory failed"_s, joined(pathForErrors, reached), errno);
        const int next = ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            throw FileSystemError::fromErrno(u"Cannot open directory"_s, joined(pathForErrors, reached), errno);
        // The move assignment closes the level above, so the walk holds only one descriptor of its
        // own between steps.
        current = FileDescriptor(next);
    }
    return current;
}

FileDescriptor createFileAt(int folder, const QString &name, QByteArrayView data, mode_t mode,
                            const QString &pathForErrors)
{
    const QByteArray bytes = encodePath(name);
    const int fd = ::openat(folder, bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        throw FileSystemError::fromErrno(u"Could not create the file"_s, pathForErrors, errno);
    FileDescriptor file(fd);
    // The open stays outside the try block: when it fails with EEXIST the entry belongs to someone
    // else and must not be unlinked. From here on the file is the one created above.
    try {
        writeAllBytes(fd, data, pathForErrors);
        if (::fsync(fd) != 0)
            throw FileSystemError::fromErrno(u"Could not flush the file"_s, pathForErrors, errno);
    } catch (...) {
        ::unlinkat(folder, bytes.constData(), 0);
        throw;
    }
    return file;
}

void createLinkAt(int folder, const QString &name, const QString &target, const QString &pathForErrors)
{
    if (::symlinkat(encodePath(target).constData(), folder, encodePath(name).constData()) != 0)
        throw FileSystemError::fromErrno(u"Could not create the link"_s, pathForErrors, errno);
}

void renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = encodePath(from);
    const QByteArray target = encodePath(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        const int code = errno;
        // Only these two codes lead to the fallback. Others, such as EEXIST or EXDEV, are final
        // answers and are thrown.
        if (code != EINVAL && code != ENOSYS)
            throw FileSystemError::fromErrno(u"Could not rename"_s, to, code);
        // A file system without the flag: check, then rename (a folder is never replaced by a
        // folder that is not empty, and nothing is there a moment before).
        if (statNoFollow(to).kind != EntryKind::absent)
            throw FileSystemError::fromErrno(u"Could not rename"_s, to, EEXIST);
        if (::rename(source.constData(), target.constData()) != 0)
            throw FileSystemError::fromErrno(u"Could not rename"_s, to, errno);
    }
    flushFolderOf(to);
}

bool copyRegularFile(const QString &source, const QString &target, qint64 maxBytes)
{
    const std::optional<RegularFile> file = openRegularNoFollow(source);
    if (!file)
        return false;
    const QByteArray bytes = file->readAtMost(maxBytes);
    // Relies on the extra byte from readAtMost, and is checked before the target is created, so a
    // source that is too large leaves no file behind. The content is held in memory whole, up to
    // maxBytes + 1 bytes.
    if (qint64(bytes.size()) > maxBytes)
        throw FileSystemError::fromErrno(u"Could not copy the file"_s, source, EFBIG);
    createFileFlushed(target, bytes, 0600);
    return true;
}

}  // namespace quorl
