#include "core/platform/system_tool.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/platform/path_codec.h"

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

SystemTools &toolSettings()
{
    static SystemTools tools;
    return tools;
}

// One started tool: watches its output and its end on the main thread.
class ToolChild : public QObject {
public:
    ToolChild(pid_t pid, int output, const ToolOptions &options) : _pid(pid), _output(output), _limit(options.outputLimit)
    {
        _pidfd = ::pidfd_open(pid, 0);
        if (_output >= 0) {
            _outputNotifier = new QSocketNotifier(_output, QSocketNotifier::Read, this);
            QObject::connect(_outputNotifier, &QSocketNotifier::activated, this, [this]() { readOutput(); });
        }
        if (_pidfd >= 0) {
            _exitNotifier = new QSocketNotifier(_pidfd, QSocketNotifier::Read, this);
            QObject::connect(_exitNotifier, &QSocketNotifier::activated, this, [this]() { checkExit(); });
        } else {
            // Without process descriptors: poll for the end.
            auto *poll = new QTimer(this);
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, this, [this]() { checkExit(); });
            poll->start();
        }
        if (options.timeout) {
            auto *timer = new QTimer(this);
            timer->setSingleShot(true);
            const bool kill = options.killOnTimeout;
            QObject::connect(timer, &QTimer::timeout, this, [this, kill]() { timeOut(kill); });
            timer->start(*options.timeout);
        }
        // The tool may have ended already.
        QTimer::singleShot(0, this, [this]() { checkExit(); });
    }

    ~ToolChild() override
    {
        if (_output >= 0)
            ::close(_output);
        if (_pidfd >= 0)
            ::close(_pidfd);
    }

    Future<void> done() const { return _done.future(); }
    ToolRun result() const { return _run; }

    // The awaiting side is finished with this object.
    void release()
    {
        _released = true;
        if (_exited)
            deleteLater();
    }

private:
    void readOutput()
    {
        if (_output < 0)
            return;
        char buffer[65536];
        for (;;) {
            const ssize_t count = ::read(_output, buffer, sizeof buffer);
            if (count > 0) {
                if (!_run.tooLarge) {
                    if (_run.output.size() + count > _limit) {
                        _run.tooLarge = true;
                        sendSignal(SIGKILL);
                    } else {
                        _run.output.append(buffer, count);
                    }
                }
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                // End of output (or an error reading it).
                delete _outputNotifier;
                _outputNotifier = nullptr;
                ::close(_output);
                _output = -1;
            }
            return;
        }
    }

    void checkExit()
    {
        if (_exited)
            return;
        int status = 0;
        const pid_t ended = ::waitpid(_pid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR))
            return;
        _exited = true;
        if (ended < 0)
            _run.exitCode = -1;  // reaped elsewhere: the outcome is unknown
        else if (WIFEXITED(status))
            _run.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            _run.exitCode = -WTERMSIG(status);
        // What the tool wrote before it ended is in the pipe; a descendant that keeps the pipe open
        // does not hold the result back.
        readOutput();
        delete _exitNotifier;
        _exitNotifier = nullptr;
        if (_released) {
            deleteLater();
            return;
        }
        finishSoon();
    }

    void timeOut(bool kill)
    {
        if (_exited)
            return;
        _run.timedOut = true;
        if (kill) {
            sendSignal(SIGKILL);
            return;
        }
        finishSoon();
    }

    void sendSignal(int number)
    {
        if (_pidfd >= 0)
            ::pidfd_send_signal(_pidfd, number, nullptr, 0);
        else if (!_exited)
            ::kill(_pid, number);
    }

    // Resumes the awaiting coroutine from a fresh event, not from inside a notifier.
    void finishSoon()
    {
        QTimer::singleShot(0, this, [this]() { _done.complete(); });
    }

    pid_t _pid;
    int _output;
    int _pidfd = -1;
    qint64 _limit;
    QSocketNotifier *_outputNotifier = nullptr;
    QSocketNotifier *_exitNotifier = nullptr;
    ToolRun _run;
    bool _exited = false;
    bool _released = false;
    Completer<void> _done;
};

std::vector<QByteArray> environmentWith(const QMap<QString, QString> &overrides)
{
    std::vector<QByteArray> result;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray line(*entry);
        const qsizetype equals = line.indexOf('=');
        const QString name = QString::fromLocal8Bit(equals < 0 ? line : line.left(equals));
        if (!overrides.contains(name))
            result.push_back(line);
    }
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        result.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
    return result;
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

const SystemTools &systemTools() { return toolSettings(); }

void setSystemTools(SystemTools tools) { toolSettings() = std::move(tools); }

QCoro::Task<ToolRun> runSystemTool(QString executable, QList<QByteArray> arguments, ToolOptions options)
{
    const QByteArray program = encodePath(executable);
    QStringList argumentTexts;
    for (const auto &argument : arguments)
        argumentTexts << decodePath(argument);
    const auto startError = [&](int code) {
        return ProcessStartError(executable, argumentTexts,
                                 u"Could not run "_s + executable + u": "_s + QString::fromLocal8Bit(std::strerror(code)),
                                 code);
    };

    int pipeEnds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw startError(errno);

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput)
        ::posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], 1);
    else
        ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(program);
    for (const auto &argument : arguments)
        argumentBytes.push_back(argument);
    std::vector<char *> argv;
    for (auto &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment = environmentWith(options.environment);
    std::vector<char *> envp;
    for (auto &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (options.captureOutput)
        ::close(pipeEnds[1]);
    if (spawned != 0) {
        if (options.captureOutput)
            ::close(pipeEnds[0]);
        throw startError(spawned);
    }
    if (options.captureOutput)
        ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);

    auto *child = new ToolChild(pid, options.captureOutput ? pipeEnds[0] : -1, options);
    co_await child->done();
    ToolRun run = child->result();
    child->release();
    co_return run;
}

}  // namespace quorl
