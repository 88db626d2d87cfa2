/*
 * Spawns a child process and gathers its exit code, standard output and standard error from
 * event-loop callbacks. start() throws if the child cannot be started; otherwise it sets up
 * notifiers and timers, and readStdout, readStderr, writeInput and reap then run in whatever order
 * events arrive. The size limit and the time limit both go through terminate(), which only signals
 * the child. finishIfDone() delivers the outcome once the child is reaped and both output pipes
 * are closed.
 */
#include "core/platform/child_collector.h"

#include "core/platform/async.h"
#include "core/platform/child_environment.h"
#include "core/platform/named_pipe.h"
#include "core/platform/path_codec.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

SpawnRequest SpawnRequest::of(qint64 id, QString executable, QStringList arguments, SpawnOptions options)
{
    SpawnRequest request;
    request.id = id;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    request.workingDirectory = std::move(options.workingDirectory);
    request.environment = std::move(options.environment);
    request.input = std::move(options.input);
    request.outputReader = std::move(options.outputReader);
    request.limit = options.limit;
    request.timeout = options.timeout;
    request.killGrace = options.killGrace;
    request.reportsProgress = options.reportsProgress;
    return request;
}

namespace {

// Standard error kept per child, in bytes; readStderr goes on reading past it so that the child
// does not block on a full pipe.
constexpr qsizetype stderrCap = 65'536;
// Largest single read; also what one wake-up reads at most before returning to the event loop.
constexpr qsizetype readChunk = 1 << 20;
constexpr qsizetype firstCapacity = 64 * 1024;

// Left uninitialised: a pipe hands over far less than a chunk at a time, so only the pages reads
// reach are ever touched (and become resident).
char *scratchBuffer()
{
    // One buffer per thread, shared by the collections running there. Its content lasts until the
    // next read, so an output reader must copy what it wants to keep.
    thread_local const std::unique_ptr<char[]> buffer(new char[readChunk]);
    return buffer.get();
}

[[noreturn]] void throwStartError(const SpawnRequest &request, int code)
{
    throw ProcessStartError(request.executable, request.arguments, QString::fromLocal8Bit(std::strerror(code)), code);
}

// Owns one descriptor and closes it once: moving leaves -1 behind, and reset() stores -1 before
// closing. -1 means none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : _fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }
    void reset()
    {
        if (_fd >= 0)
            ::close(std::exchange(_fd, -1));
    }

private:
    int _fd = -1;
};

// A pipe whose ends are close-on-exec and never 0, 1 or 2 (so the child's dup2 of them cannot clash).
bool makePipe(Fd &readEnd, Fd &writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    for (int &fd : fds) {
        if (fd < 3) {
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
    return readEnd.get() >= 0 && writeEnd.get() >= 0;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The child's environment: the app's own (secrets withheld), with the request's entries added or
// replacing.
std::vector<QByteArray> childEnvironment(const QMap<QString, QString> &overrides)
{
    // Inherited entries that share a name with an override are left out before the overrides are
    // appended. With HOME=/h and PATH=/usr/bin inherited and PATH=/x requested, the result is
    // HOME=/h, PATH=/x.
    std::vector<QByteArray> entries;
    QList<QByteArray> names;
    names.reserve(overrides.size());
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        names.append(encodePath(it.key()));
    for (const QByteArray &entry : inheritedEnvironment()) {
        const QByteArrayView text(entry);
        const qsizetype equals = text.indexOf('=');
        const QByteArrayView name = equals < 0 ? text : text.first(equals);
        bool replaced = false;
        for (const QByteArray &override : names) {
            if (override == name) {
                replaced = true;
                break;
            }
        }
        if (!replaced)
            entries.push_back(entry);
    }
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        entries.push_back(encodePath(it.key()) + '=' + encodePath(it.value()));
    return entries;
}

QByteArray environmentValue(const std::vector<QByteArray> &environment, QByteArrayView name)
{
    for (const QByteArray &entry : environment) {
        if (entry.size() > name.size() && entry.startsWith(name) && entry[name.size()] == '=')
            return entry.mid(name.size() + 1);
    }
    return {};
}

bool isExecutableFile(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.constData(), X_OK) == 0;
}

// The program to execute: a path as given (relative ones against the working folder, as exec sees
// them), or a bare name looked up on the child's PATH.
QByteArray resolveExecutable(const SpawnRequest &request, const std::vector<QByteArray> &environment)
{
    const QByteArray name = encodePath(request.executable);
    if (name.isEmpty())
        throwStartError(request, ENOENT);
    if (name.contains('/'))
        return name;
    QByteArray searchPath = environmentValue(environment, "PATH");
    // A PATH that is missing and one that is empty look the same here, and both get this default.
    if (searchPath.isEmpty())
        searchPath = "/usr/local/bin:/usr/bin:/bin";
    const QByteArray base = request.workingDirectory ? encodePath(*request.workingDirectory) : QByteArray();
    int failure = ENOENT;
    for (const QByteArray &folder : searchPath.split(':')) {
        // The child changes folder before it executes the program, while the checks here run in
        // the app's folder. So with working folder /work and PATH entry bin, /work/bin/tool is
        // checked but bin/tool is returned. An empty PATH entry stands for the working folder.
        QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + name;
        const QByteArray checked = candidate.startsWith('/') || base.isEmpty() ? candidate : base + '/' + candidate;
        if (isExecutableFile(checked))
            return candidate;
        // The search goes on, as a later folder may hold a runnable file; EACCES is reported only
        // if none does.
        if (errno == EACCES && ::access(checked.constData(), F_OK) == 0)
            failure = EACCES;
    }
    throwStartError(request, failure);
}

// An exit with 3 gives 3, a death by SIGKILL (9) gives -9. Negative therefore means no regular
// exit.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1;
}

// One run, from start() to the call of _done, on the event loop of the thread that created it.
// Once _reaped is set the process id is no longer used, as the system may give it to another
// process.
class ChildCollection final : public QObject {
public:
    ChildCollection(SpawnRequest request, std::function<void(ChildOutcome)> done, QObject *parent)
        : QObject(parent), _request(std::move(request)), _done(std::move(done))
    {
        for (QTimer *timer : {&_timeout, &_kill, &_pipeGrace, &_exitPoll})
            timer->setSingleShot(timer != &_exitPoll);
        connect(&_timeout, &QTimer::timeout, this, [this] {
            _timedOut = true;
            terminate();
        });
        connect(&_kill, &QTimer::timeout, this, [this] { signalGroup(SIGKILL); });
        connect(&_pipeGrace, &QTimer::timeout, this, [this] { stopWaitingForPipes(); });
        connect(&_exitPoll, &QTimer::timeout, this, [this] { reap(); });
    }

    ~ChildCollection() override
    {
        if (_pid > 0 && !_reaped) {
            // Nobody wants the result any more: let the child run on and reap it when it ends.
            const pid_t pid = _pid;
            // The thread holds only the id, since this object is about to go. Without the wait,
            // the ended child would stay a zombie as long as the app runs.
            std::thread([pid] {
                int status;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }

    void start();
    pid_t pid() const { return _reaped ? -1 : _pid; }

private:
    void readStdout();
    void readStderr();
    void writeInput();
    void closeInput();
    void terminate();
    void madeProgress();
    void signalGroup(int signal);
    void reap();
    void stopWaitingForPipes();
    void closeStream(Fd &fd, std::unique_ptr<QSocketNotifier> &notifier);
    void streamFailed(int code, const char *which);
    void finishIfDone();

    SpawnRequest _request;
    std::function<void(ChildOutcome)> _done;
    pid_t _pid = -1;
    bool _reaped = false;
    // Declared before the notifiers and thus destroyed after them, so that no notifier outlives
    // the descriptor it watches.
    Fd _pidfd, _out, _err, _in;
    std::unique_ptr<QSocketNotifier> _outNotifier, _errNotifier, _inNotifier, _exitNotifier;
    QTimer _timeout, _kill, _pipeGrace, _exitPoll;
    QByteArray _stdout, _stderr;
    qsizetype _inputWritten = 0;
    qint64 _outputRead = 0;  // by the output reader
    bool _tooLarge = false;
    bool _timedOut = false;
    bool _terminated = false;
    bool _finished = false;
    int _exitCode = 0;
    std::exception_ptr _streamError;
};

void ChildCollection::start()
{
    const std::vector<QByteArray> environment = childEnvironment(_request.environment);
    const QByteArray program = resolveExecutable(_request, environment);

    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
        throwStartError(_request, errno);

    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(_request.arguments.size() + 1);
    // argv[0] is the name as requested, not the path that was found for it.
    argumentBytes.push_back(encodePath(_request.executable));
    for (const QString &argument : _request.arguments)
        argumentBytes.push_back(encodePath(argument));
    std::vector<char *> argv;
    // The pointers lead into argumentBytes, which must stay unchanged until posix_spawn has
    // returned.
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes = environment;
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they are added: the copies to 0, 1 and 2 must
    // exist before everything from 3 up is closed. dup2 leaves close-on-exec off on the copies, so
    // they survive the exec.
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    // Nothing else of the app's reaches the child (lock files, sockets, watch descriptors).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    QByteArray folder;
    if (_request.workingDirectory) {
        folder = encodePath(*_request.workingDirectory);
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: its own process group, which the runner signals as a whole, and no
    // controlling terminal to stop on.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask are inherited through exec. Without the reset, a child
    // of an app that ignores SIGPIPE would ignore it too; the empty mask likewise unblocks what
    // this thread has blocked.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno.
    if (failure != 0)
        throwStartError(_request, failure);
    _pid = pid;

    // The child has its own copies now. Kept open here, the write ends would prevent the reads
    // from ever seeing end of file, and the input's read end would hide that the child stopped
    // reading.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();
    _out = std::move(outRead);
    _err = std::move(errRead);
    _in = std::move(inWrite);
    // Only the app's ends change; the child's are separate open files and go on blocking as
    // programs expect.
    for (const Fd *fd : {&_out, &_err, &_in})
        setNonBlocking(fd->get());

    // Standard output first, then standard error, then the input, then the timer.
    _outNotifier = std::make_unique<QSocketNotifier>(_out.get(), QSocketNotifier::Read);
    connect(_outNotifier.get(), &QSocketNotifier::activated, this, [this] { readStdout(); });
    _errNotifier = std::make_unique<QSocketNotifier>(_err.get(), QSocketNotifier::Read);
    connect(_errNotifier.get(), &QSocketNotifier::activated, this, [this] { readStderr(); });

    if (_request.input && !_request.input->isEmpty()) {
        _inNotifier = std::make_unique<QSocketNotifier>(_in.get(), QSocketNotifier::Write);
        connect(_inNotifier.get(), &QSocketNotifier::activated, this, [this] { writeInput(); });
    } else {
        // Without input the pipe is closed at once: a child that reads it gets end of file instead
        // of waiting for ever.
        closeInput();
    }

    if (_request.timeout)
        _timeout.start(*_request.timeout);

    // The pidfd becomes readable when the child ends. The child is not reaped yet, so the id is
    // still its own even if it has already exited.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, _pid, 0));
    if (pidfd >= 0) {
        _pidfd = Fd(pidfd);
        _exitNotifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
        connect(_exitNotifier.get(), &QSocketNotifier::activated, this, [this] { reap(); });
    } else {
        // A kernel without pidfds: look for the exit now and then.
        _exitPoll.start(10);
    }
}

void ChildCollection::readStdout()
{
    // Counts this wake-up's bytes. Leaving the loop at the 1 MiB mark loses nothing: the notifier
    // fires again while data is left, and other events get their turn.
    qsizetype taken = 0;
    while (_out.get() >= 0 && taken < readChunk) {
        ssize_t got;
        // Unwanted output is still read: a full pipe would block the child, and the end of file is
        // needed to finish.
        if (_tooLarge || _request.discardOutput) {
            got = ::read(_out.get(), scratchBuffer(), readChunk);
        } else if (_request.outputReader) {
            got = ::read(_out.get(), scratchBuffer(), readChunk);
            // The chunk that crosses the limit does not reach the reader. With a limit of 100 and
            // 90 bytes passed on, a chunk of 10 still goes through, one of 11 does not.
            if (got > 0 && _outputRead + got > _request.limit) {
                _tooLarge = true;
                terminate();
            } else if (got > 0) {
                _outputRead += got;
                _request.outputReader(QByteArrayView(scratchBuffer(), got));
            }
        } else {
            const qsizetype size = _stdout.size();
            // Reads go straight into the result. With under 4096 bytes spare the buffer grows, to
            // 65,536 at first and later to twice its capacity; the resize after the read cuts it
            // back to what came.
            if (_stdout.capacity() - size < 4096)
                _stdout.reserve(std::max<qsizetype>(firstCapacity, _stdout.capacity() * 2));
            const qsizetype room = std::min<qsizetype>(_stdout.capacity() - size, readChunk);
            _stdout.resize(size + room);
            got = ::read(_out.get(), _stdout.data() + size, room);
            if (got > 0 && size + got > _request.limit) {
                // The chunk that crosses the limit is dropped, and so is everything after it.
                _stdout.resize(size);
                _tooLarge = true;
                terminate();
            } else {
                _stdout.resize(size + std::max<ssize_t>(got, 0));
            }
        }
        if (got > 0) {
            taken += got;
            madeProgress();
            continue;
        }
        if (got == 0) {
            closeStream(_out, _outNotifier);
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN) {
            streamFailed(errno, "standard output");
        }
        break;
    }
    finishIfDone();
}

void ChildCollection::readStderr()
{
    qsizetype taken = 0;
    while (_err.get() >= 0 && taken < readChunk) {
        const ssize_t got = ::read(_err.get(), scratchBuffer(), readChunk);
        if (got > 0) {
            // With 65,000 bytes kept and 1,000 read, the plain case appends the first 536 and
            // ignores the rest; the progress case appends all and drops the oldest 464.
            const qsizetype room = stderrCap - _stderr.size();
            if (_request.reportsProgress) {
                // Progress fills the head; what matters is how the transfer ended.
                _stderr.append(scratchBuffer(), got);
                if (_stderr.size() > stderrCap)
                    _stderr.remove(0, _stderr.size() - stderrCap);
            } else if (room > 0) {
                _stderr.append(scratchBuffer(), std::min<qsizetype>(room, got));
            }
            taken += got;
            madeProgress();
            continue;
        }
        if (got == 0) {
            closeStream(_err, _errNotifier);
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN) {
            streamFailed(errno, "standard error");
        }
        break;
    }
    finishIfDone();
}

void ChildCollection::writeInput()
{
    const QByteArray &input = *_request.input;
    // Writes until the input is used up or the pipe is full; on EAGAIN the notifier calls again
    // and _inputWritten says where to go on.
    while (_in.get() >= 0 && _inputWritten < input.size()) {
        const ssize_t wrote = writeWithoutSigpipe(_in.get(), input.constData() + _inputWritten,
                                                  std::min<qsizetype>(input.size() - _inputWritten, readChunk));
        if (wrote > 0) {
            _inputWritten += wrote;
            continue;
        }
        if (wrote < 0 && errno == EAGAIN)
            return;
        break;  // The child stopped reading: what it did not take is dropped.
    }
    // Gives the child its end of file and frees the input, so the reference above must not be used
    // after this.
    closeInput();
}

void ChildCollection::closeInput()
{
    _inNotifier.reset();
    _in.reset();
    // What the child took is not needed again: a large input is freed while the child still runs.
    _request.input.reset();
}

void ChildCollection::terminate()
{
    // The size limit and the time limit can both end up here; only the first call sends SIGTERM
    // and starts the wait for SIGKILL.
    if (_terminated || _reaped)
        return;
    _terminated = true;
    signalGroup(SIGTERM);
    _kill.start(_request.killGrace);
}

void ChildCollection::madeProgress()
{
    // With progress reporting, the time limit counts from the last output, not from the start: at
    // 30 s, a child that prints every 10 s runs on. Output after terminate() does not extend it.
    if (_request.reportsProgress && _request.timeout && !_terminated && !_reaped)
        _timeout.start(*_request.timeout);
}

void ChildCollection::signalGroup(int signal)
{
    // The child is not reaped yet, so its id still names its own process group.
    if (_pid > 0 && !_reaped)
        ::kill(-_pid, signal);
}

void ChildCollection::reap()
{
    if (_reaped)
        return;
    if (_terminated) {
        // Members of the group that outlive the child it ended go with it.
        _kill.stop();
        signalGroup(SIGKILL);
    }
    // The group must be signalled before this: once waitpid has collected the child, its id can be
    // reused.
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(_pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return;  // Not yet (a polling tick, or a spurious wake-up).
    _reaped = true;
    _exitCode = got < 0 ? -1 : exitCodeOf(status);
    _exitNotifier.reset();
    _pidfd.reset();
    _exitPoll.stop();
    _timeout.stop();
    _kill.stop();
    // A pipe still open here may have unread output, or a grandchild may hold it; the grace timer
    // bounds the wait.
    if (_out.get() >= 0 || _err.get() >= 0)
        _pipeGrace.start(_request.pipeGrace);
    finishIfDone();
}

void ChildCollection::stopWaitingForPipes()
{
    // Take what is already there, then stop listening: whoever still holds the pipes is not the child.
    if (_out.get() >= 0)
        readStdout();
    if (_err.get() >= 0)
        readStderr();
    // Closing without end of file is what lets finishIfDone() pass while a grandchild keeps a
    // write end open.
    closeStream(_out, _outNotifier);
    closeStream(_err, _errNotifier);
    finishIfDone();
}

void ChildCollection::closeStream(Fd &fd, std::unique_ptr<QSocketNotifier> &notifier)
{
    notifier.reset();
    fd.reset();
}

void ChildCollection::streamFailed(int code, const char *which)
{
    // The first error is the one delivered. The failed stream is closed like one that ended, so
    // the run can still finish.
    if (!_streamError) {
        _streamError = std::make_exception_ptr(FileSystemError::fromErrno(
            u"Could not read the "_s + QLatin1StringView(which) + u" of "_s + _request.executable, QString(), code));
    }
    if (std::strcmp(which, "standard output") == 0)
        closeStream(_out, _outNotifier);
    else
        closeStream(_err, _errNotifier);
}

void ChildCollection::finishIfDone()
{
    // The exit and the two ends of file can come in any order; whichever is last passes this test.
    // _finished prevents a second delivery, as stopWaitingForPipes() can get here three times.
    if (_finished || !_reaped || _out.get() >= 0 || _err.get() >= 0)
        return;
    _finished = true;
    _pipeGrace.stop();
    closeInput();
    // Growing by doubling can leave much unused room. With 100,000 bytes in a capacity of 131,072,
    // the spare 31,072 exceeds 100,000 / 8 = 12,500, so it is given back.
    if (_stdout.capacity() - _stdout.size() > std::max<qsizetype>(4096, _stdout.size() / 8))
        _stdout.squeeze();
    // Moved out first and called last, with the deletion already scheduled. deleteLater() waits
    // for the event loop, so methods further up the stack can still return through this object.
    auto done = std::move(_done);
    ChildOutcome outcome = _streamError
        ? ChildOutcome(_streamError)
        : ChildOutcome(SpawnResult{_exitCode, std::move(_stdout), std::move(_stderr), _tooLarge, _timedOut});
    deleteLater();
    if (done)
        done(std::move(outcome));
}

}  // namespace

QObject *startChildCollection(const SpawnRequest &request, std::function<void(ChildOutcome)> done, QObject *parent)
{
    // Owned here until start() succeeds: if it throws, the object is destroyed and done is never
    // called.
    auto collection = std::make_unique<ChildCollection>(request, std::move(done), parent);
    collection->start();
    return collection.release();
}

qint64 runningChildId(const QObject *collection)
{
    // Null, or an object of another type, gives -1. The pointer must not be used once the
    // collection has deleted itself.
    const auto *child = dynamic_cast<const ChildCollection *>(collection);
    return child ? child->pid() : -1;
}

QCoro::Task<SpawnResult> collectChild(SpawnRequest request)
{
    Completer<SpawnResult> completer;
    // No parent is passed, so none can delete the collection before done is called. A
    // ProcessStartError thrown here reaches whoever awaits the task.
    startChildCollection(request, [completer](ChildOutcome outcome) mutable {
        if (auto *result = std::get_if<SpawnResult>(&outcome))
            completer.complete(std::move(*result));
        else
            completer.completeError(std::get<std::exception_ptr>(outcome));
    });
    co_return co_await completer.future();
}

}  // namespace quorl
