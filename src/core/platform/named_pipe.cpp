/*
 * Makes one non-blocking attempt to put a buffer into an existing FIFO and maps the ways it can
 * end to an outcome value. The path is checked with lstat, opened, and checked again through the
 * descriptor before the bytes go to the write helper, which reports failures through errno.
 * SIGPIPE is blocked just around the write, and for the calling thread alone.
 */
#include "core/platform/named_pipe.h"

#include "core/platform/path_codec.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorl {

ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size)
{
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // Standard signals do not queue, so a SIGPIPE pending from earlier would merge with a new one;
    // it must stay pending for its owner.
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    ssize_t written;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    const int savedErrno = errno;
    // The failed write left SIGPIPE pending on this thread. It is consumed with a zero timeout
    // before the mask is restored, since unblocking it would deliver it.
    if (written < 0 && savedErrno == EPIPE && !alreadyPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The signal calls above may have changed errno, and the caller tells EPIPE from other
    // failures by it.
    errno = savedErrno;
    return written;
}

NamedPipeWrite writeToNamedPipe(const QString &path, QByteArrayView data)
{
    const QByteArray encoded = encodePath(path);
    struct stat st {};
    if (::lstat(encoded.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? NamedPipeWrite::missing : NamedPipeWrite::failed;
    if (!S_ISFIFO(st.st_mode))
        return NamedPipeWrite::notAPipe;
    int fd;
    do {
        fd = ::open(encoded.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A non-blocking, write-only open of a FIFO fails with ENXIO when no process has it open
        // for reading.
        if (errno == ENXIO)
            return NamedPipeWrite::noReader;
        if (errno == ENOENT)
            return NamedPipeWrite::missing;
        if (errno == ELOOP)
            return NamedPipeWrite::notAPipe;
        return NamedPipeWrite::failed;
    }
    // The path may have been replaced between the check and the open.
    struct stat opened {};
    NamedPipeWrite outcome = NamedPipeWrite::written;
    if (::fstat(fd, &opened) != 0 || !S_ISFIFO(opened.st_mode)) {
        outcome = NamedPipeWrite::notAPipe;
    } else if (!data.isEmpty()) {
        const ssize_t wrote = writeWithoutSigpipe(fd, data.data(), size_t(data.size()));
        // A full pipe (EAGAIN) and a short write both end as failed; after a short write the part
        // already taken stays in the pipe.
        if (wrote < 0 && errno == EPIPE)
            outcome = NamedPipeWrite::noReader;
        else if (wrote != data.size())
            outcome = NamedPipeWrite::failed;
    }
    ::close(fd);
    return outcome;
}

}  // namespace quorl
