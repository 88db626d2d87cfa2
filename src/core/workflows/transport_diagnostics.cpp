// The report on how a remote would be reached: its transport and host, the account, the settings
// that change SSH or signing, what SSH makes of the host, the agent's keys and, on request, a real
// access test. The remote's URL and any credentials stay out of it.

#include "core/workflows/git_workflow.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_transport.h"
#include "core/platform/async.h"
#include "core/platform/process_spawner.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Builds a plain text report, line by line, on how Git would reach one remote.
// transportDiagnostics reads the remote's URL, readAddress cuts it down to kind, host, user and
// port, and those parts steer the SSH probes, which append to the same list of lines. SSH tools
// that cannot run and a refused access test become lines of the report, whereas a failure to read
// the remote itself passes to the caller. The access test comes last and runs only on request.
constexpr std::chrono::seconds sshToolTimeout{5};
const QString toolsUnavailable = u"SSH tools or agent unavailable in the desktop environment."_s;

// Any user information before the host of an HTTP(S) address, with or without a password.
QString redact(const QString &text)
{
    // The first group keeps the scheme. The excluded slash confines the match to the part before
    // the path, so an @ further along in a path is left as it is.
    static const QRegularExpression credentials(u"(https?://)[^\\s/@]+@"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    QString redacted = text;
    redacted.replace(credentials, u"\\1[redacted]@"_s);
    return redacted;
}

struct RemoteAddress {
    bool ssh = false;
    QString kind;  // the report's transport name
    QString host;
    QString user;
    // Stays -1 when the address names no port, the same value QUrl::port gives by default.
    int port = -1;
};

// Understands both URLs and the short SSH form: me@box:work/app gives kind SSH, user me, host box
// and port -1. A text with no scheme that is not in the short form counts as local and has no
// host.
RemoteAddress readAddress(const QString &url)
{
    static const QRegularExpression scpLike(
        QRegularExpression::anchoredPattern(u"(?:([^@/]+)@)?([^:/]+):(.+)"_s));
    const QUrl uri(url, QUrl::StrictMode);
    const bool parsed = uri.isValid();
    const QString scheme = parsed ? uri.scheme() : QString();
    const QRegularExpressionMatch scp = scpLike.match(url);
    RemoteAddress address;
    // The pattern alone also matches ordinary URLs, taking https as the host and the rest as the
    // path, so :// has to rule those out. The parsed scheme cannot decide it either: box:work/app
    // parses with the scheme box.
    address.ssh = scheme == u"ssh" || (scp.hasMatch() && !url.contains(u"://"_s));
    if (address.ssh)
        address.kind = u"SSH"_s;
    else
        address.kind = scheme.isEmpty() ? u"local"_s : scheme;
    if (scheme == u"ssh") {
        address.host = uri.host();
        // Cuts at the first colon while the text is still encoded, then decodes: a%3Ab:pw becomes
        // a%3Ab and then a:b. Decoding first would cut the name at its own colon.
        address.user = QUrl::fromPercentEncoding(uri.userInfo(QUrl::FullyEncoded).section(u':', 0, 0).toUtf8());
        address.port = uri.port();
    } else if (address.ssh) {
        address.host = scp.captured(2);
        // Empty when the address has no user part, in which case no -l is passed to ssh.
        address.user = scp.captured(1);
    } else if (parsed) {
        address.host = uri.host();
    }
    return address;
}

// One SSH tool run with the app's environment; none when it could not start or did not finish.
QCoro::Task<std::optional<SpawnResult>> runTool(ProcessSpawner *spawner, QString program, QStringList arguments)
{
    SpawnOptions options;
    options.timeout = sshToolTimeout;
    try {
        QCoro::Task<SpawnResult> running = spawner->run(program, arguments, options);
        SpawnResult result = co_await keepActionContext(std::move(running));
        // Output of a run that timed out is dropped, as it may be incomplete. The exit code is not
        // examined here, so a tool that ran and reported an error still returns its result.
        if (result.timedOut)
            co_return std::nullopt;
        co_return result;
    } catch (const ProcessStartError &) {
        // Only a failed start is turned into none; other exceptions reach the caller.
        co_return std::nullopt;
    }
}

// Appends to the caller's list across awaits, so that list must outlive the task. If ssh cannot be
// run, one line says so and the agent is not asked.
QCoro::Task<> appendSshLines(ProcessSpawner *spawner, RemoteAddress address, QStringList &lines)
{
    // With -G, ssh prints the settings it would use after applying its configuration files and
    // does not connect. User and port are passed only if the address has them; otherwise the
    // configuration's own values show.
    QStringList arguments{u"-G"_s};
    if (!address.user.isEmpty())
        arguments << u"-l"_s << address.user;
    if (address.port >= 0)
        arguments << u"-p"_s << QString::number(address.port);
    arguments << address.host;
    QCoro::Task<std::optional<SpawnResult>> configuring = runTool(spawner, u"ssh"_s, arguments);
    const std::optional<SpawnResult> config = co_await configuring;
    if (!config) {
        lines.append(toolsUnavailable);
        co_return;
    }
    // The trailing space makes the whole key match: without it, user would also pick up
    // userknownhostsfile. A key printed several times, as identityfile can be, gives several
    // lines.
    static const QStringList shown{u"hostname "_s,       u"user "_s,           u"port "_s,
                                   u"identityfile "_s,   u"identitiesonly "_s, u"identityagent "_s};
    for (const QString &line : QString::fromUtf8(config->stdout).split(u'\n')) {
        const QString entry = line.endsWith(u'\r') ? line.chopped(1) : line;
        for (const QString &key : shown)
            if (entry.startsWith(key)) {
                lines.append(entry);
                break;
            }
    }
    const QStringList list{u"-l"_s};
    QCoro::Task<std::optional<SpawnResult>> asking = runTool(spawner, u"ssh-add"_s, list);
    const std::optional<SpawnResult> agent = co_await asking;
    if (!agent) {
        lines.append(toolsUnavailable);
        co_return;
    }
    // Both streams are joined because ssh-add lists keys on standard output but reports an
    // unreachable agent on standard error.
    lines.append(u"SSH agent: "_s + redact(QString::fromUtf8(agent->stdout + agent->stderr)).trimmed());
}

// Answers with a sentence for the report in place of an exception when the account cannot be
// prepared or Git fails. A service that has gone away is still raised by requireOwner, which
// stands outside both try blocks.
QCoro::Task<QString> accessTest(QPointer<GitService> self, GitRepository repository, QString remote,
                                std::optional<GitTransport> transport)
{
    GitTransportInvocation invocation;
    try {
        QCoro::Task<GitTransportInvocation> invoking = transportInvocation(*self, transport);
        invocation = co_await keepActionContext(std::move(invoking));
    } catch (const GitFailure &failure) {
        co_return u"Transport account unavailable: "_s + failure.message;
    }
    requireOwner(self);
    // The transport's options go before the subcommand, where Git expects its global options; the
    // -- keeps a remote name with a leading dash from being read as an option.
    QStringList arguments = invocation.options;
    arguments << u"ls-remote"_s << u"--heads"_s << u"--"_s << remote;
    GitRunOptions options;
    options.environment = invocation.environment;
    options.limit = 8'388'608;
    options.timeout = std::chrono::seconds(30);
    try {
        QCoro::Task<QByteArray> listing = self->run(repository.path, arguments, options);
        // The listing is discarded, since finishing without an error is the proof. A repository
        // with no branches passes as well, because ls-remote succeeds with empty output.
        co_await keepActionContext(std::move(listing));
    } catch (const Error &) {
        co_return u"Repository access failed. Check the remote URL, repository permissions, SSH agent/key, host trust or HTTPS credential helper. Interactive prompts are disabled."_s;
    }
    co_return u"Repository access verified."_s;
}

}  // namespace

// Checks that the remote exists before anything else, then adds lines in a fixed order: remote,
// account, settings, SSH, access test.
QCoro::Task<QString> GitWorkflow::transportDiagnostics(GitService &service, GitRepository repository, QString remote,
                                                       std::optional<GitTransport> transport, bool testAccess)
{
    QPointer<GitService> self(&service);
    QCoro::Task<> checking = _remoteExists(service, repository, remote);
    co_await keepActionContext(std::move(checking));
    requireOwner(self);
    const QStringList urlRead{u"remote"_s, u"get-url"_s, u"--"_s, remote};
    QCoro::Task<QString> reading = self->text(repository.path, urlRead);
    const QString url = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    const RemoteAddress address = readAddress(url);

    QStringList lines{u"Remote: "_s + remote, u"Transport: "_s + address.kind};
    if (!address.host.isEmpty())
        lines.append(u"Host or alias: "_s + address.host);
    if (transport)
        lines.append(u"Transport account: "_s + transport->label + u" · "_s + transport->description());
    else
        lines.append(u"Transport account: installed Git credentials and SSH agent"_s);

    static const QStringList settings{u"core.sshCommand"_s, u"commit.gpgsign"_s, u"gpg.format"_s, u"gpg.program"_s,
                                      u"user.signingkey"_s};
    for (const QString &setting : settings) {
        const QStringList configRead{u"config"_s, u"--get"_s, setting};
        QCoro::Task<QString> getting = self->text(repository.path, configRead, true);
        const QString value = co_await keepActionContext(std::move(getting));
        requireOwner(self);
        // A setting that is not configured yields no line.
        if (value.isEmpty())
            continue;
        // The override may carry key paths or secrets: only its presence is reported.
        if (setting == u"core.sshCommand")
            lines.append(setting + u": Configured override; inspect repository Git settings."_s);
        else
            lines.append(setting + u": "_s + redact(value));
    }

    // Local and HTTP remotes skip the SSH probe. A host starting with a dash is skipped too, as
    // ssh would take it for an option.
    if (address.ssh && !address.host.isEmpty() && !address.host.startsWith(u'-')) {
        QCoro::Task<> probing = appendSshLines(self->spawner(), address, lines);
        // Awaited to its end before lines is touched again, as the probe writes into that list.
        co_await keepActionContext(std::move(probing));
        requireOwner(self);
    }

    if (testAccess) {
        QCoro::Task<QString> testing = accessTest(self, repository, remote, transport);
        const QString outcome = co_await keepActionContext(std::move(testing));
        lines.append(outcome);
    }
    co_return lines.join(u'\n');
}

}  // namespace quorl
