/*
 * Takes an advisory flock on a file or folder and gives it up when the object dies. open() and
 * openFolder() return an object that owns a descriptor but holds no lock yet; tryLock() then asks
 * for the exclusive lock without waiting. release(), which the destructor also calls, closes the
 * descriptor for good, so a later tryLock() answers unusable.
 */
#include "core/git/writer_lock.h"

#include "core/platform/path_codec.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorl {

int (*WriterLockFile::lockCall)(int fd, int operation) = ::flock;

std::unique_ptr<WriterLockFile> WriterLockFile::open(const QString &path)
{
    const QByteArray encoded = encodePath(path);
    int fd;
    do {
        fd = ::open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<WriterLockFile>(new WriterLockFile(fd));
}

std::unique_ptr<WriterLockFile> WriterLockFile::openFolder(const QString &path)
{
    const QByteArray encoded = encodePath(path);
    int fd;
    do {
        fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<WriterLockFile>(new WriterLockFile(fd));
}

WriterLockFile::~WriterLockFile() { release(); }

WriterLockFile::Attempt WriterLockFile::tryLock()
{
    if (_fd < 0)
        return Attempt::unusable;
    int result;
    do {
        result = lockCall(_fd, LOCK_EX | LOCK_NB);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        _locked = true;
        return Attempt::taken;
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES)
        return Attempt::held;
    return Attempt::unusable;
}

void WriterLockFile::release()
{
    // Makes a second call harmless: the system may have given the same descriptor number to
    // another file by then, and closing it again would hit that file.
    if (_fd < 0)
        return;
    ::flock(_fd, LOCK_UN);
    ::close(_fd);
    _fd = -1;
    _locked = false;
}

}  // namespace quorl
