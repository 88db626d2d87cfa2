#pragma once

// Writing to pipes without ever blocking the caller or raising SIGPIPE in this process.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace quorl {

// write(2) on a pipe with SIGPIPE held back: a pipe whose reader has gone fails with EPIPE instead
// of ending the process. Retries EINTR; errno is kept for the caller.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size);

enum class NamedPipeWrite {
    written,   // all of data is in the pipe
    missing,   // nothing stands at the path
    notAPipe,  // something else stands there (a file, a folder, a link: links are never followed)
    noReader,  // the pipe exists but nobody has it open for reading (or the reader left meanwhile)
    failed,    // the pipe could not take all of data at once, or another error
};

// Opens the named pipe at path for writing without blocking (O_NONBLOCK, links not followed) and
// writes data in one go. A fresh pipe holds at least 64 KiB on Linux, so short answers always fit.
NamedPipeWrite writeToNamedPipe(const QString &path, QByteArrayView data);

}  // namespace quorl
