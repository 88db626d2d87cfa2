#pragma once

// The cross-process writer lock file of a repository: an advisory whole-file lock that binds every
// process of the product taking it. flock locks belong to the open file description, so a second
// descriptor (another service, another process) never drops them.

#include <QString>

#include <memory>

namespace quorl {

class WriterLockFile {
public:
    enum class Attempt {
        taken,     // the lock is held by this file now
        held,      // someone else holds it (EWOULDBLOCK, EACCES)
        unusable,  // locking failed otherwise: go on without the lock
    };

    // Opens (creating when missing) the file for appending; none when the file system refuses.
    static std::unique_ptr<WriterLockFile> open(const QString &path);
    // Opens a real folder (not a link) to lock it the same way; none when that fails.
    static std::unique_ptr<WriterLockFile> openFolder(const QString &path);

    ~WriterLockFile();
    WriterLockFile(const WriterLockFile &) = delete;
    WriterLockFile &operator=(const WriterLockFile &) = delete;

    // Never waits.
    Attempt tryLock();
    // Whether the lock is held by this file.
    bool locked() const { return _locked; }
    // Unlocks and closes; errors are ignored.
    void release();

    // Test seam: the call that locks (flock).
    static int (*lockCall)(int fd, int operation);

private:
    explicit WriterLockFile(int fd) : _fd(fd) {}
    int _fd = -1;
    bool _locked = false;
};

}  // namespace quorl
