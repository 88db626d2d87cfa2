#include "core/git/git_transport.h"

#include "core/git/git_failure.h"
#include "core/git/git_prompts.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"
#include "core/platform/shell_quote.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"

#include <QDir>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The process's token script; its folder goes when the process ends.
struct AskpassFolder {
    std::optional<QString> folder;

    ~AskpassFolder()
    {
        if (folder)
            QDir(*folder).removeRecursively();
    }
};

AskpassFolder &askpassFolder()
{
    static AskpassFolder state;
    return state;
}

// A folder or file of ours that nobody else can change: owned by this user, mode exactly 700,
// not a link.
bool isPrivate(const QString &path, bool folder)
{
    struct stat st {};
    if (::lstat(encodePath(path).constData(), &st) != 0)
        return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    return st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// A folder of this user, not a link, whatever its mode.
bool isOwnFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(encodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool isUsable(const QString &folder)
{
    const QString script = folder + u"/askpass.sh"_s;
    if (!isPrivate(folder, true) || !isPrivate(script, false))
        return false;
    try {
        return readWholeFile(script, 65'536) == askpassScript();
    } catch (const Error &) {
        return false;
    }
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"unknown error"_s;
}

bool isValidHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c == u'\'' || c == u'"' || c == u'/' || c == u'\\')
            return false;
    }
    return true;
}

}  // namespace

QString GitTransport::description() const
{
    QStringList parts;
    if (sshKeyPath)
        parts.append(u"SSH key "_s + *sshKeyPath);
    if (token)
        parts.append(u"HTTPS token for "_s + host.value_or(QString()));
    return parts.join(u" \u00b7 "_s);
}

const QByteArray &askpassScript()
{
    // Git's question names the address as '<scheme>://[<user>@]<host>'. The host is what follows
    // the last "@" (a user name may hold "@" and "/", a host holds neither), and it must be the
    // expected host exactly; any other form of question gets nothing.
    static const QByteArray text = "#!/bin/sh\n"
                                   "q=\"'\"\n"
                                   "address=${1#*\"$q\"}\n"
                                   "address=${address%\"$q\"*}\n"
                                   "case \"$address\" in\n"
                                   "  *://*) ;;\n"
                                   "  *) exit 1 ;;\n"
                                   "esac\n"
                                   "host=${address#*://}\n"
                                   "host=${host##*@}\n"
                                   "[ -n \"$QUORL_ASKPASS_HOST\" ] && [ \"$host\" = \"$QUORL_ASKPASS_HOST\" ] || exit 1\n"
                                   "case \"$1\" in\n"
                                   "  [Uu]sername*) printf '%s\\n' \"$QUORL_ASKPASS_USERNAME\" ;;\n"
                                   "  *) printf '%s\\n' \"$QUORL_ASKPASS_SECRET\" ;;\n"
                                   "esac\n";
    return text;
}

QCoro::Task<QString> askpassHelper()
{
    AskpassFolder &state = askpassFolder();
    if (state.folder && !isUsable(*state.folder)) {
        // Changed behind our back: never hand it to Git again.
        if (isOwnFolder(*state.folder))
            QDir(*state.folder).removeRecursively();
        state.folder.reset();
    }
    if (!state.folder) {
        std::exception_ptr error;
        try {
            state.folder = makeScriptFolder(u"quorl-askpass-"_s, u"askpass.sh"_s, askpassScript());
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            throw GitFailure(u"Could not prepare the Git credential helper: "_s + errorText(error));
    }
    co_return *state.folder + u"/askpass.sh"_s;
}

QCoro::Task<GitTransportInvocation> transportInvocation(GitService &service, std::optional<GitTransport> transport)
{
    GitTransportInvocation invocation;
    QPointer<GitPrompts> prompts = service.prompts();
    if (prompts) {
        QCoro::Task<QMap<QString, QString>> asked = prompts->environment();
        invocation.environment = co_await asked;
    }
    if (!transport)
        co_return invocation;

    if (transport->sshKeyPath) {
        const QString &path = *transport->sshKeyPath;
        struct stat st {};
        const bool found = !path.isEmpty() && !path.contains(QChar(u'\0'))
                           && ::stat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        if (!found)
            throw GitFailure(u"SSH key file not found: "_s + path);
        invocation.environment.insert(u"GIT_SSH_COMMAND"_s,
                                      u"ssh -i "_s + shellQuote(path) + u" -o IdentitiesOnly=yes"_s);
    }
    if (!transport->token)
        co_return invocation;

    const QString host = transport->host.value_or(QString());
    if (!isValidHost(host))
        throw GitFailure(u"Invalid transport host."_s);
    QCoro::Task<QString> helper = askpassHelper();
    const QString script = co_await helper;
    invocation.environment.insert(u"GIT_ASKPASS"_s, script);
    invocation.environment.insert(u"QUORL_ASKPASS_HOST"_s, host);
    invocation.environment.insert(u"QUORL_ASKPASS_USERNAME"_s, transport->username.value_or(QString()));
    invocation.environment.insert(u"QUORL_ASKPASS_SECRET"_s, *transport->token);
    // No configured helper sees the token or answers instead of it; no path in Git's question, so
    // the script can read the host from it unambiguously.
    invocation.options = QStringList{u"-c"_s, u"credential.helper="_s, u"-c"_s, u"credential.useHttpPath=false"_s};
    co_return invocation;
}

}  // namespace quorl
