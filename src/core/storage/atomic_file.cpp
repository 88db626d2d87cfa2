/*
 * Reads, creates, replaces, renames and removes files through POSIX calls, and reports a failed
 * call as FileSystemError except where a step is best effort. Replacing goes through a flushed
 * temporary sibling and a rename. The readers share one opening step that admits regular files
 * only, then read until the end or a limit. New files are created exclusively through NewFile,
 * which deletes whatever was not finished. A batch can create and rename without flushing, then
 * call syncFileSystem once at the end.
 */
#include "core/storage/atomic_file.h"

#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/no_follow.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Closes its descriptor on each way out, exceptions included; -1 means none is held. Pass it by
// reference, since a copy would close the same number again.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

void writeFileAtomically(const QString &path, QByteArrayView data, mode_t mode)
{
    const QString folder = parentFolderOf(path);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    // The sibling stands in the target's own folder because rename works only within one file
    // system. For "data/a.txt" the template is "data/.a.txt.tmp-XXXXXX"; mkstemp fills in the X's
    // in place, so temp then holds the real name.
    QByteArray temp = encodePath(folder) + "/." + encodePath(name) + ".tmp-XXXXXX";
    Fd file;
    file.fd = ::mkstemp(temp.data());
    if (file.fd < 0)
        throw FileSystemError::fromErrno(u"Could not create a temporary file"_s, path, errno);
    // Failures name the file the caller asked for; the temporary sibling is ours alone.
    try {
        // mkstemp creates the file for the owner only; fchmod gives it exactly mode, which the
        // umask does not touch.
        if (::fchmod(file.fd, mode) != 0)
            throw FileSystemError::fromErrno(u"Could not set the file's permissions"_s, path, errno);
        writeAllBytes(file.fd, data, path);
        // The bytes must be on disk before the rename, or a crash could leave the target's name on
        // a file whose contents were never stored.
        if (::fsync(file.fd) != 0)
            throw FileSystemError::fromErrno(u"Could not flush the file"_s, path, errno);
        // The descriptor is given up before close, so a failing close is not followed by a second
        // one in ~Fd. The result counts because some file systems report a write error only here.
        const int fd = file.fd;
        file.fd = -1;
        if (::close(fd) != 0)
            throw FileSystemError::fromErrno(u"Could not close the file"_s, path, errno);
        if (::rename(temp.constData(), encodePath(path).constData()) != 0)
            throw FileSystemError::fromErrno(u"Could not replace the file"_s, path, errno);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    // Make the rename itself durable.
    Fd dir;
    // Best effort: the new file is already in place, so a folder that cannot be opened or flushed
    // is not reported.
    dir.fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

namespace {

// One read(2), retried when interrupted; 0 at the end of the file.
ssize_t readSome(int fd, char *buffer, size_t size, const QString &path)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            throw FileSystemError::fromErrno(u"Cannot read file"_s, path, errno);
    }
}

// Applies the limit twice. The size from fstat turns a large file away before anything is read,
// and the loop counts again because a file can grow meanwhile or report a size of 0, as many under
// /proc do.
QByteArray readOpened(const Fd &file, const QString &path, qint64 maxBytes)
{
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw FileSystemError::fromErrno(u"Cannot read file"_s, path, errno);
    if (st.st_size > maxBytes)
        throw FileSystemError(u"The file is too large"_s, path);
    QByteArray out;
    out.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = readSome(file.fd, buffer, sizeof buffer, path);
        if (n == 0)
            break;
        // Tested before the append, so out stays within the limit; a file of exactly maxBytes
        // passes.
        if (out.size() + n > maxBytes)
            throw FileSystemError(u"The file is too large"_s, path);
        out.append(buffer, n);
    }
    return out;
}

// Opens path for reading without waiting on a named pipe, and refuses anything but a regular file
// (a pipe would block the reader for as long as nothing writes to it). -1 with errno when the
// open itself fails.
int openRegularFile(const QString &path)
{
    const int fd = ::open(encodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the code of the failed fstat is kept first.
        const int code = errno;
        ::close(fd);
        throw FileSystemError::fromErrno(u"Cannot read file"_s, path, code);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileSystemError(u"Only a regular file can be read here, not a folder, named pipe or device"_s, path);
    }
    // Non-blocking mode served only the open; it is switched off again for the reads that follow.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

QByteArray readWholeFile(const QString &path, qint64 maxBytes)
{
    Fd file;
    file.fd = openRegularFile(path);
    if (file.fd < 0)
        throw FileSystemError::fromErrno(u"Cannot open file"_s, path, errno);
    return readOpened(file, path, maxBytes);
}

// The whole of maxBytes is allocated up front, so it should be a modest number. With maxBytes 512
// and a file of 100 bytes, the loop fills 100, sees the end and cuts the buffer to 100.
QByteArray readFilePrefix(const QString &path, qint64 maxBytes)
{
    Fd file;
    file.fd = openRegularFile(path);
    if (file.fd < 0)
        throw FileSystemError::fromErrno(u"Cannot open file"_s, path, errno);
    QByteArray out(qsizetype(maxBytes), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < out.size()) {
        const ssize_t n = readSome(file.fd, out.data() + filled, size_t(out.size() - filled), path);
        if (n == 0)
            break;
        filled += n;
    }
    out.truncate(filled);
    return out;
}

// Only absence gives none. A file that may not be read, is too large or is not a regular file
// still throws.
std::optional<QByteArray> readWholeFileIfExists(const QString &path, qint64 maxBytes)
{
    Fd file;
    file.fd = openRegularFile(path);
    if (file.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw FileSystemError::fromErrno(u"Cannot open file"_s, path, errno);
    }
    return readOpened(file, path, maxBytes);
}

// write may take fewer bytes than offered: if it accepts 6 of 10, the next round starts at byte 6
// with 4 left. Empty data makes no call at all.
void writeAllBytes(int fd, QByteArrayView data, const QString &path)
{
    const char *at = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(u"Could not write the file"_s, path, errno);
        }
        at += n;
        left -= n;
    }
}

namespace {

// When write or finish throws, the destructor of file removes the partial file.
void createFile(const QString &path, QByteArrayView data, mode_t mode, bool flush)
{
    NewFile file(path, mode);
    file.write(data);
    file.finish(flush);
}

void renameOver(const QString &from, const QString &to)
{
    if (::rename(encodePath(from).constData(), encodePath(to).constData()) != 0)
        throw FileSystemError::fromErrno(u"Could not replace the file"_s, to, errno);
}

}  // namespace

NewFile::NewFile(QString path, mode_t mode) : _path(std::move(path))
{
    _fd = ::open(encodePath(_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (_fd < 0)
        throw FileSystemError::fromErrno(u"Could not create the file"_s, _path, errno);
    // The umask may have cleared bits of the mode passed to open, so it is set again exactly. A
    // constructor that throws gets no destructor call, hence the closing and unlinking by hand.
    if (::fchmod(_fd, mode) != 0) {
        const int error = errno;
        ::close(_fd);
        _fd = -1;
        ::unlink(encodePath(_path).constData());
        throw FileSystemError::fromErrno(u"Could not set the file's permissions"_s, _path, error);
    }
}

// Removes the file by its path unless finish ran to its end, so a failed flush or close discards
// it as well.
NewFile::~NewFile()
{
    if (_done)
        return;
    if (_fd >= 0)
        ::close(_fd);
    ::unlink(encodePath(_path).constData());
}

void NewFile::write(QByteArrayView data)
{
    if (_fd < 0)
        throw std::logic_error("a new file written after it ended");
    writeAllBytes(_fd, data, _path);
}

void NewFile::finish(bool flush)
{
    if (_fd < 0)
        throw std::logic_error("a new file finished twice");
    // A failed flush leaves _fd open and _done false; the destructor then closes and removes the
    // file.
    if (flush && ::fsync(_fd) != 0)
        throw FileSystemError::fromErrno(u"Could not flush the file"_s, _path, errno);
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0)
        throw FileSystemError::fromErrno(u"Could not close the file"_s, _path, errno);
    _done = true;
}

void createFileFlushed(const QString &path, QByteArrayView data, mode_t mode) { createFile(path, data, mode, true); }

void createFileUnflushed(const QString &path, QByteArrayView data, mode_t mode) { createFile(path, data, mode, false); }

void syncFileSystem(const QString &folder)
{
    const FileDescriptor dir = openFolderNoFollow(folder);
    if (::syncfs(dir.get()) != 0)
        throw FileSystemError::fromErrno(u"Could not flush the file"_s, folder, errno);
}

// unlink takes away a link itself, not what it points to. If another process puts an entry there
// before the creation, that fails with EEXIST. The old file is gone once this starts, so use
// writeFileAtomically where it must survive a failure.
void writeNewFileFlushed(const QString &path, QByteArrayView data, mode_t mode)
{
    if (::unlink(encodePath(path).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(u"Could not replace the file"_s, path, errno);
    createFileFlushed(path, data, mode);
}

void renameFileUnflushed(const QString &from, const QString &to) { renameOver(from, to); }

void renameFile(const QString &from, const QString &to)
{
    renameOver(from, to);
    Fd dir;
    dir.fd = ::open(encodePath(parentFolderOf(to)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

bool removeFileIfExists(const QString &path)
{
    if (::unlink(encodePath(path).constData()) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throw FileSystemError::fromErrno(u"Could not delete the file"_s, path, errno);
}

// Works upwards only when a parent is missing. For "/a/b/c" with only "/a" present, the first
// mkdir fails with ENOENT, the recursion makes "/a/b", and the second mkdir makes "/a/b/c".
void makePrivateFolder(const QString &path)
{
    const QByteArray bytes = encodePath(path);
    if (::mkdir(bytes.constData(), 0700) == 0)
        return;
    if (errno == EEXIST) {
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder.
        if (::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        throw FileSystemError(u"Not a folder"_s, path, OsError::fromErrno(ENOTDIR), FileSystemError::Variant::exists);
    }
    if (errno == ENOENT) {
        const QString parent = parentFolderOf(path);
        // parentFolderOf gives "/" for "/" and "." for ".", so a parent equal to path ends the
        // recursion.
        if (parent != path && !parent.isEmpty()) {
            makePrivateFolder(parent);
            // EEXIST here means that someone else made the folder in the meantime.
            if (::mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST)
                return;
        }
    }
    throw FileSystemError::fromErrno(u"Creation of directory failed"_s, path, errno);
}

void makeOwnFolderPrivate(const QString &path)
{
    makePrivateFolder(path);
    narrowToOwner(path);
}

// Checks and change go through one descriptor, so they concern the same object even if the path is
// replaced meanwhile.
void narrowToOwner(const QString &path)
{
    Fd file;
    file.fd = ::open(encodePath(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0)
        return;
    struct stat st {};
    // Mode 0755 has 055 in the lower bits and becomes 0700; 0644 becomes 0600. The mask 07700
    // keeps the set-id and sticky bits.
    if (::fstat(file.fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0)
        return;
    ::fchmod(file.fd, st.st_mode & 07700);
}

QString makeTemporaryFolder(const QString &parent, const QString &prefix)
{
    QByteArray templ = encodePath(parent) + '/' + encodePath(prefix) + "XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw FileSystemError::fromErrno(u"Could not create a temporary folder"_s, parent, errno);
    return decodePath(templ);
}

QString systemTemporaryFolder()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        throw FileSystemError(u"The temporary folder does not exist"_s, qEnvironmentVariable("TMPDIR"));
    return folder;
}

QString makeScriptFolder(const QString &prefix, const QString &scriptName, QByteArrayView script)
{
    const QString folder = makeTemporaryFolder(systemTemporaryFolder(), prefix);
    try {
        writeNewFileFlushed(folder + u'/' + scriptName, script, 0700);
    } catch (...) {
        // The partial script is already removed by then; this takes away the folder around it.
        QDir(folder).removeRecursively();
        throw;
    }
    return folder;
}

// Purely textual: "/a/b" gives "/a", and "a/" gives "a", since only the last slash matters.
QString parentFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return u"."_s;
    if (slash == 0)
        return u"/"_s;
    return path.left(slash);
}

}  // namespace quorl
