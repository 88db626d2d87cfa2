/*
 * Carries questions from askpass scripts to attached handlers and brings the answers back.
 * environment() creates the script folder on first need, and a held lease keeps a timer running
 * _pollPass(), which collects request files, sorts each text with GitPrompt::parse() and starts
 * one _answer() per question. _answer() awaits the handler chosen by _handlerFor() and passes the
 * reply to _deliver(), which writes it into the script's pipe. The process id in the request's
 * name links the steps: it names the pipe and tells whether the script still exists.
 */
#include "core/git/git_prompts.h"

#include "core/platform/async.h"
#include "core/platform/named_pipe.h"
#include "core/platform/path_codec.h"
#include "core/platform/text.h"
#include "core/state/enum_names.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"

#include <QCoroTimer>
#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// How long an answer waits for its script to open the pipe, and how often it looks again. The
// script opens the pipe right after moving its request into place, so this is only a start-up gap;
// a script that has ended is noticed at once.
constexpr auto readerPatience = std::chrono::milliseconds(10'000);
constexpr auto readerRetry = std::chrono::milliseconds(20);

// A question is a line or a few; anything far larger is not one.
constexpr qint64 requestLimit = 65'536;

// The script's temporary "req-123.tmp" does not match, so a question still being written is left
// alone; "req-123" yields the id "123".
const QRegularExpression &requestName()
{
    static const QRegularExpression pattern = anchoredPattern(uR"(req-(\d+))"_s);
    return pattern;
}

// Whether the process of a script still exists (a zombie counts until its parent reaps it).
bool processExists(qint64 pid)
{
    // kill() treats zero and negative numbers as process groups, so they must not reach it. An id
    // too long for toLongLong() arrives here as 0 and takes this way out too.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return true;  // unknown: let the patience decide
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH && errno != EPERM;  // EPERM: the number now belongs to someone else
}

struct Request {
    QString id;
    QString text;
};

// The regular files named "req-" and digits, read and deleted. Throws on the first error, which
// ends the pass; what was read before it is still answered.
std::vector<Request> takeRequests(const QString &folder, std::exception_ptr &error)
{
    std::vector<Request> requests;
    const QByteArray encoded = encodePath(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir) {
        error = std::make_exception_ptr(FileSystemError::fromErrno(u"Cannot list the prompt folder"_s, folder, errno));
        return requests;
    }
    try {
        for (;;) {
            // readdir() returns null both at the end and on an error; only errno tells them apart,
            // so it has to be cleared before each call.
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    throw FileSystemError::fromErrno(u"Cannot list the prompt folder"_s, folder, errno);
                break;
            }
            const QString name = decodePath(entry->d_name);
            const QRegularExpressionMatch match = requestName().match(name);
            if (!match.hasMatch())
                continue;
            const QString path = folder + u'/' + name;
            struct stat st {};
            // Links are examined themselves, not followed, so a link named like a request fails
            // the regular-file test below and is skipped. So is a file that vanished since the
            // listing.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                throw FileSystemError::fromErrno(u"Cannot read a prompt request"_s, path, errno);
            }
            if (!S_ISREG(st.st_mode))
                continue;
            const QByteArray bytes = readWholeFile(path, requestLimit);
            // A request is handed on only once its file is gone. If the deletion throws, the file
            // stays for the next pass and is not answered twice.
            removeFileIfExists(path);
            requests.push_back(Request{match.captured(1), QString::fromUtf8(bytes)});
        }
    } catch (...) {
        // Kept rather than rethrown, so that closedir() still runs and the requests already taken,
        // whose files are gone, reach the caller.
        error = std::current_exception();
    }
    ::closedir(dir);
    return requests;
}

}  // namespace

// ---- GitPromptKind, GitPrompt ----

const Named<GitPromptKind> gitPromptKindNames[] = {
    {GitPromptKind::credential, u"credential"_s},
    {GitPromptKind::hostKey, u"hostKey"_s},
    {GitPromptKind::secret, u"secret"_s},
    {GitPromptKind::other, u"other"_s},
};

QString toName(GitPromptKind kind) { return nameIn(gitPromptKindNames, kind, u"other"_s); }

std::optional<GitPromptKind> gitPromptKindFromName(QStringView name) { return valueIn(gitPromptKindNames, name); }

QString toString(GitPromptKind kind) { return u"GitPromptKind."_s + toName(kind); }

// The kinds are tried in a fixed order, credentials first, and the first match decides. Text that
// fits none becomes other, which _handlerFor() refuses.
GitPrompt GitPrompt::parse(const QString &text)
{
    static const QRegularExpression credential(uR"(\A(?:Username|Password) for )"_s);
    static const QRegularExpression unknownHost(uR"(The authenticity of host '([^']+)' can't be established)"_s);
    static const QRegularExpression fingerprintLine = anchoredPattern(uR"(\S+ key fingerprint is \S+?\.?)"_s);
    // Traced: "Enter passphrase for key '/k/id_a': " loses its last space by trimming, then the
    // word key, the quotes and the colon fall outside the group, leaving /k/id_a as the subject.
    static const QRegularExpression secret =
        anchoredPattern(uR"(Enter (?:passphrase|PIN) for (?:key )?'?([^':]+?)'?\s*:\s*)"_s);

    GitPrompt prompt;
    prompt.text = text;
    const QString trimmed = text.trimmed();
    if (credential.match(trimmed).hasMatch()) {
        prompt.kind = GitPromptKind::credential;
        return prompt;
    }
    const QRegularExpressionMatch host = unknownHost.match(text);
    if (host.hasMatch() && text.contains(u"Are you sure you want to continue connecting"_s)) {
        prompt.kind = GitPromptKind::hostKey;
        prompt.subject = host.captured(1);
        const QStringList lines = text.split(u'\n');
        for (const QString &line : lines) {
            if (matchesWhole(fingerprintLine, line)) {
                QString fingerprint = line;
                // For "ED25519 key fingerprint is SHA256:abc." the full stop is cut off. Only the
                // first such line is used, and without one the fingerprint stays unset.
                if (fingerprint.endsWith(u'.'))
                    fingerprint.chop(1);
                prompt.fingerprint = fingerprint;
                break;
            }
        }
        return prompt;
    }
    const QRegularExpressionMatch key = secret.match(trimmed);
    if (key.hasMatch()) {
        prompt.kind = GitPromptKind::secret;
        prompt.subject = key.captured(1);
        return prompt;
    }
    prompt.kind = GitPromptKind::other;
    return prompt;
}

// ---- GitPrompts ----

const QByteArray &GitPrompts::script()
{
    // The order matters. The pipe is made before the request appears, so a reply has somewhere to
    // go, and the request is written under a .tmp name and then renamed, so a poll cannot read
    // half a question. cat blocks until a writer opens the pipe. The "ok:" prefix keeps an empty
    // answer apart from a refusal: "ok:" prints an empty line and exits 0, "cancel" exits 1.
    static const QByteArray text = "#!/bin/sh\n"
                                   "dir=\"$QUORL_PROMPT_DIR\"\n"
                                   "id=\"$$\"\n"
                                   "[ -d \"$dir\" ] || exit 1\n"
                                   "mkfifo -m 600 \"$dir/resp-$id\" || exit 1\n"
                                   "printf '%s' \"$1\" > \"$dir/req-$id.tmp\" && mv \"$dir/req-$id.tmp\" "
                                   "\"$dir/req-$id\" || exit 1\n"
                                   "answer=$(cat \"$dir/resp-$id\")\n"
                                   "rm -f \"$dir/resp-$id\"\n"
                                   "case \"$answer\" in\n"
                                   "  ok:*) printf '%s\\n' \"${answer#ok:}\"; exit 0 ;;\n"
                                   "  *) exit 1 ;;\n"
                                   "esac\n";
    return text;
}

GitPrompts::GitPrompts(QObject *parent) : QObject(parent) {}

GitPrompts::~GitPrompts()
{
    try {
        dispose();
    } catch (...) {
    }
}

GitPrompts::Handler GitPrompts::attach(QObject *owner, Handler handler)
{
    for (Attached &attached : _handlers) {
        if (attached.key == owner) {
            attached.handler = handler;
            return handler;
        }
    }
    // A new owner goes to the end, which makes its handler the fallback of _handlerFor(). The raw
    // key stays comparable after the QPointer has become null.
    _handlers.push_back(Attached{QPointer<QObject>(owner), owner, handler});
    if (owner) {
        connect(owner, &QObject::destroyed, this, [this, owner]() { detach(owner); });
    }
    return handler;
}

void GitPrompts::touch(QObject *owner)
{
    for (const Attached &attached : _handlers) {
        if (attached.key == owner) {
            _active = owner;
            return;
        }
    }
}

void GitPrompts::detach(QObject *owner)
{
    for (auto it = _handlers.begin(); it != _handlers.end(); ++it) {
        if (it->key == owner) {
            // A destroyed owner has already cleared the QPointer. For a living one the connection
            // must go, or attaching it again would leave two.
            if (it->owner)
                disconnect(it->owner.data(), &QObject::destroyed, this, nullptr);
            _handlers.erase(it);
            break;
        }
    }
    if (_active == owner)
        _active = nullptr;
}

bool GitPrompts::interactive() const { return !_handlers.empty(); }

QCoro::Task<QMap<QString, QString>> GitPrompts::environment()
{
    QMap<QString, QString> variables;
    if (!interactive() || _disposed)
        co_return variables;
    if (!_folder)
        _folder = _createFolder();
    const QString display = qEnvironmentVariable("DISPLAY");
    variables.insert(u"SSH_ASKPASS"_s, *_folder + u"/askpass.sh"_s);
    variables.insert(u"SSH_ASKPASS_REQUIRE"_s, u"force"_s);
    variables.insert(u"DISPLAY"_s, display.isEmpty() ? u":0"_s : display);
    // This entry has a second use: GitService::_run() takes a prompt lease for a command whose
    // environment contains it.
    variables.insert(u"QUORL_PROMPT_DIR"_s, *_folder);
    co_return variables;
}

QString GitPrompts::_createFolder()
{
    // mkdtemp makes the folder with mode 700 under a name nobody can guess.
    return makeScriptFolder(u"quorl-prompts-"_s, u"askpass.sh"_s, script());
}

void GitPrompts::_acquireLease()
{
    ++_leases;
    if (!_timer && !_disposed) {
        _timer = new QTimer(this);
        _timer->setInterval(pollInterval);
        connect(_timer, &QTimer::timeout, this, &GitPrompts::_pollPass);
        _timer->start();
    }
}

void GitPrompts::_releaseLease()
{
    // Only the last release stops the timer. deleteLater() leaves it alive until control returns
    // to the event loop, since a release may come from inside its own timeout.
    if (--_leases == 0 && _timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
}

std::function<void()> GitPrompts::lease()
{
    _acquireLease();
    // Copies of the returned function share this flag, so calling two copies still releases once.
    // The QPointer lets the function outlive the object.
    auto released = std::make_shared<bool>(false);
    QPointer<GitPrompts> self(this);
    return [self, released]() {
        if (*released)
            return;
        *released = true;
        if (self)
            self->_releaseLease();
    };
}

void GitPrompts::takeLease()
{
    ++_takenLeases;
    _acquireLease();
}

void GitPrompts::releaseLease()
{
    // Counted apart from lease(), so a surplus call cannot use up somebody else's lease. With one
    // lease() and one takeLease(), two releaseLease() calls bring _leases from 2 to 1 and polling
    // goes on.
    if (_takenLeases == 0)
        return;
    --_takenLeases;
    _releaseLease();
}

void GitPrompts::dispose()
{
    // Set first, because _answer() and _deliver() look at it after their waits, and a later lease
    // must not start a new timer.
    _disposed = true;
    if (_timer) {
        _timer->stop();
        delete _timer;
        _timer = nullptr;
    }
    if (_folder) {
        QDir folder(*_folder);
        if (folder.exists())
            folder.removeRecursively();
    }
}

void GitPrompts::_pollPass()
{
    if (_scanning || !_folder || _disposed)
        return;
    _scanning = true;
    const QString folder = *_folder;
    std::exception_ptr error;  // ends the pass; the next tick tries again
    std::vector<Request> requests = takeRequests(folder, error);
    _scanning = false;
    for (Request &request : requests) {
        const GitPrompt prompt = GitPrompt::parse(request.text);
        // Answered on its own: several questions may be open at once.
        quorl::detach(_answer(QPointer<GitPrompts>(this), folder, request.id, prompt, _handlerFor(prompt.kind)));
    }
}

GitPrompts::Handler GitPrompts::_handlerFor(GitPromptKind kind) const
{
    // An empty handler is a refusal: _answer() then skips asking and sends "cancel".
    if (kind != GitPromptKind::secret && kind != GitPromptKind::hostKey)
        return {};
    if (_active) {
        for (const Attached &attached : _handlers) {
            if (attached.key == _active)
                return attached.handler;
        }
    }
    if (!_handlers.empty())
        return _handlers.back().handler;
    return {};
}

// Static and given a QPointer, because the object may be destroyed while the handler waits for the
// user. The parameters are values, so the coroutine keeps its own copies.
QCoro::Task<> GitPrompts::_answer(QPointer<GitPrompts> self, QString folder, QString id, GitPrompt prompt,
                                  Handler handler)
{
    std::optional<QString> answer;
    if (handler) {
        try {
            // The handler's own copy stays alive while its coroutine runs.
            QCoro::Task<std::optional<QString>> asked = handler(prompt);
            answer = co_await asked;
        } catch (...) {
            answer.reset();
        }
    }
    if (!self || self->_disposed)
        co_return;
    // An empty text is still an answer and is sent as "ok:"; only none becomes "cancel".
    const QByteArray reply = answer ? "ok:" + answer->toUtf8() : QByteArray("cancel");
    QCoro::Task<> delivery = _deliver(self, folder + u"/resp-"_s + id, id.toLongLong(), reply);
    co_await delivery;
}

QCoro::Task<> GitPrompts::_deliver(QPointer<GitPrompts> self, QString pipe, qint64 pid, QByteArray answer)
{
    const auto deadline = std::chrono::steady_clock::now() + readerPatience;
    for (;;) {
        if (!self || self->_disposed)
            co_return;
        switch (writeToNamedPipe(pipe, answer)) {
        case NamedPipeWrite::written:
        case NamedPipeWrite::missing:
        case NamedPipeWrite::notAPipe:
        case NamedPipeWrite::failed:
            co_return;
        case NamedPipeWrite::noReader:
            break;
        }
        // Nobody reads yet: either the script is still on its way to the pipe, or it is gone.
        if (!processExists(pid) || std::chrono::steady_clock::now() >= deadline) {
            try {
                // The delivery is given up and its pipe removed, a job the script does itself when
                // it gets an answer.
                removeFileIfExists(pipe);
            } catch (...) {
            }
            co_return;
        }
        co_await QCoro::sleepFor(readerRetry);
    }
}

}  // namespace quorl
