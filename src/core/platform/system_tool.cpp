#include "core/platform/system_tool.h"

#include "core/platform/async.h"
#include "core/platform/child_environment.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

SystemTools &toolSettings()
{
    static SystemTools tools;
    return tools;
}

// Waits for one started opener on the main thread; deletes itself once the opener has ended and
// nobody awaits it any more.
class OpenerChild : public QObject {
public:
    OpenerChild(pid_t pid, std::chrono::milliseconds patience) : _pid(pid)
    {
        _pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (_pidfd >= 0) {
            auto *notifier = new QSocketNotifier(_pidfd, QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this]() { reap(); });
        } else {
            // Without process descriptors: look for the end now and then.
            auto *poll = new QTimer(this);
            QObject::connect(poll, &QTimer::timeout, this, [this]() { reap(); });
            poll->start(20);
        }
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, this, [this]() { finishSoon(); });
        timer->start(patience);
        QTimer::singleShot(0, this, [this]() { reap(); });
    }

    ~OpenerChild() override
    {
        if (_pidfd >= 0)
            ::close(_pidfd);
    }

    Future<std::optional<int>> done() const { return _done.future(); }

    void release()
    {
        _released = true;
        if (_exitCode)
            deleteLater();
    }

private:
    void reap()
    {
        if (_exitCode)
            return;
        int status = 0;
        const pid_t ended = ::waitpid(_pid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR))
            return;
        if (ended < 0)
            _exitCode = -1;  // collected elsewhere: how it ended is unknown
        else if (WIFSIGNALED(status))
            _exitCode = -WTERMSIG(status);
        else
            _exitCode = WEXITSTATUS(status);
        for (auto *notifier : findChildren<QSocketNotifier *>())
            notifier->setEnabled(false);
        if (_released)
            deleteLater();
        else
            finishSoon();
    }

    // The awaiting coroutine resumes from an event of its own, not from inside a notifier.
    void finishSoon()
    {
        QTimer::singleShot(0, this, [this]() { _done.complete(_exitCode); });
    }

    pid_t _pid;
    int _pidfd = -1;
    std::optional<int> _exitCode;
    bool _released = false;
    Completer<std::optional<int>> _done;
};

}  // namespace

const SystemTools &systemTools() { return toolSettings(); }

void setSystemTools(SystemTools tools) { toolSettings() = std::move(tools); }

QCoro::Task<std::optional<int>> launchOpener(QString executable, QStringList arguments,
                                             std::chrono::milliseconds patience)
{
    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(encodePath(executable));
    for (const QString &argument : arguments)
        argumentBytes.push_back(encodePath(argument));
    std::vector<char *> argv;
    for (auto &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment = inheritedEnvironment();
    std::vector<char *> envp;
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // A session of its own: what it starts outlives the app's terminal and process group.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        throw ProcessStartError(executable, arguments, QString::fromLocal8Bit(std::strerror(spawned)), spawned);

    auto *child = new OpenerChild(pid, patience);
    const Future<std::optional<int>> done = child->done();
    const std::optional<int> exitCode = co_await done;
    child->release();
    co_return exitCode;
}

}  // namespace quorl
