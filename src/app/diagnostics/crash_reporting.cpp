/*
 * Turns exceptions into JSON reports, records them as files and posts them when an endpoint is
 * set. run puts the options into one process-wide slot, installs the terminate and uncaught-error
 * handlers, then awaits the app's coroutine. A failure that escapes the runner and an error handed
 * to the uncaught-error handler both go through capture, which records first and sends second;
 * onTerminate only records. The slot must be filled before the handlers are installed, because
 * both read it.
 */
#include "app/diagnostics/crash_reporting.h"

#include "core/platform/app_data_folder.h"
#include "core/state/describe_error.h"
#include "core/storage/crypto.h"
#include "core/storage/atomic_file.h"
#include "core/platform/text.h"
#include "core/platform/time.h"
#include "core/state/failures.h"
#include "qw_bloc/qw_bloc.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>

#include <QCoroNetworkReply>

#include <cstdlib>
#include <cxxabi.h>

#ifndef QUORL_CRASH_ENDPOINT
#define QUORL_CRASH_ENDPOINT ""
#endif

namespace quorl {

namespace {

constexpr auto sendTimeout = std::chrono::seconds(10);

// The slot is empty until run fills it. While it is empty, the one-argument capture returns false
// and onTerminate goes straight to abort.
std::optional<CrashReportOptions> &runningOptions()
{
    static std::optional<CrashReportOptions> options;
    return options;
}


// An exception_ptr does not reveal its type, so the error is thrown again and caught here. It must
// not be null, as std::rethrow_exception requires.
QString errorType(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // typeid on a reference gives the type actually thrown, so a std::runtime_error is named
        // as such and not as std::exception.
        return qw_detail::demangledTypeName(typeid(e));
    } catch (...) {
        // A thrown int or other type outside std::exception has no object to ask here; the C++ ABI
        // names the exception being handled, which works only inside the handler.
        const std::type_info *type = abi::__cxa_current_exception_type();
        return type ? qw_detail::demangledTypeName(*type) : QStringLiteral("unknown");
    }
}

QString userName()
{
    const QByteArray user = qgetenv("USER");
    return user.isEmpty() ? QString::fromLocal8Bit(qgetenv("LOGNAME")) : QString::fromLocal8Bit(user);
}

// Records the report in the folder; a failure to record is only logged.
void record(const Json &report, const QString &folder)
{
    // An empty folder turns recording off without a warning.
    if (folder.isEmpty())
        return;
    try {
        makePrivateFolder(folder);
        // The random event id is the file name, so a new report does not overwrite an earlier one.
        const QString id = fromStd(report.value("event_id", std::string("report")));
        writeFileAtomically(folder + u'/' + id + QStringLiteral(".json"), dumpJson(report, 2));
    } catch (...) {
        // The failure stops here so that it does not replace the error being reported, and capture
        // can still go on to send.
        qWarning("Could not record a crash report: %s", qPrintable(describeError(std::current_exception())));
    }
}

// The last chance: the process is ending with an exception nobody caught. Only recorded.
void onTerminate()
{
    static bool once = false;
    if (!once && runningOptions()) {
        // Set before the report is built, so a second entry while that work runs skips to abort.
        once = true;
        // Null when the process terminates without an exception, as when a joinable std::thread is
        // destroyed; nothing is recorded then.
        std::exception_ptr error = std::current_exception();
        if (error)
            record(CrashReporting::report(error, *runningOptions(), QStringLiteral("fatal")), runningOptions()->reportFolder);
    }
    // A terminate handler must not return to its caller.
    std::abort();
}

}  // namespace

void CrashReporting::configureOptions(CrashReportOptions &options)
{
    options.environment = QStringLiteral("production");
    options.release = QStringLiteral("quorl@") + QCoreApplication::applicationVersion();
    options.tracesSampleRate = 1.0;
    options.consoleBreadcrumbs = false;
    // Exactly "1" turns this on; "true" or "yes" leaves it off.
    options.sendPersonalData = qgetenv("QUORL_CRASH_PERSONAL_DATA") == "1";
    QString endpoint = QString::fromUtf8(QUORL_CRASH_ENDPOINT);
    // A variable that is set wins over the build's value even when it is blank, so a blank one
    // turns sending off.
    if (qEnvironmentVariableIsSet("QUORL_CRASH_ENDPOINT"))
        endpoint = qEnvironmentVariable("QUORL_CRASH_ENDPOINT").trimmed();
    // Cleared first, so a blank or refused address leaves no endpoint, even if the caller's
    // options came with one.
    options.endpoint.reset();
    if (!endpoint.isEmpty()) {
        const QUrl url(endpoint, QUrl::StrictMode);
        if (const std::optional<QString> refusal = refuseEndpoint(url))
            qWarning("%s", qPrintable(*refusal));
        else
            options.endpoint = url;
    }
    // Unlike the settings above, a folder the caller already chose is kept.
    if (options.reportFolder.isEmpty())
        options.reportFolder = appDataFolder() + QStringLiteral("/crash-reports");
}

std::optional<QString> CrashReporting::refuseEndpoint(const QUrl &endpoint)
{
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return QStringLiteral("Crash reports are not sent: the endpoint is not a valid address.");
    if (endpoint.scheme() == u"https")
        return std::nullopt;
    // QHostAddress parses IP literals and looks no names up, so "localhost" needs its own
    // comparison below.
    const QHostAddress host(endpoint.host());
    if (endpoint.scheme() == u"http" && (host.isLoopback() || endpoint.host() == u"localhost"))
        return std::nullopt;
    return QStringLiteral("Crash reports are not sent: the endpoint must be an https address.");
}

QString CrashReporting::scrub(const QString &text)
{
    QString clean = text;
    static const QRegularExpression email(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"));
    // E-mail goes before the user name: a "<user>" marker put in front of the "@" would end in
    // ">", which the pattern does not accept, and the rest of the address would stay.
    clean.replace(email, QStringLiteral("<e-mail>"));
    // An absolute path runs from a "/" at the start of a word to the next blank or quote.
    static const QRegularExpression path(QStringLiteral(R"((?<![\w.~])(?:~|/)[^\s'"`]*)"));
    // "open /tmp/a.txt failed" becomes "open <path> failed", while "src/a.txt" stays because its
    // slash follows a word character.
    clean.replace(path, QStringLiteral("<path>"));
    const QString host = QSysInfo::machineHostName();
    if (host.size() > 1)
        clean.replace(host, QStringLiteral("<host>"), Qt::CaseInsensitive);
    const QString user = userName();
    // A one-letter name would match unrelated text. The word bounds keep the name "dev" from
    // changing "device", and escaping makes a dot in a name match only a dot.
    if (user.size() > 1)
        clean.replace(QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(user) + QStringLiteral("\\b")),
                      QStringLiteral("<user>"));
    return clean;
}

Json CrashReporting::report(std::exception_ptr error, const CrashReportOptions &options, const QString &level)
{
    const QString message = describeError(error);
    Json report = Json::object();
    // 16 random bytes give an id of 32 hex digits.
    report["event_id"] = toStd(hexLower(secureRandomBytes(16)));
    report["timestamp"] = toStd(toIso8601(nowMicros()));
    report["level"] = toStd(level);
    report["platform"] = "native";
    report["environment"] = toStd(options.environment);
    report["release"] = toStd(options.release);
    report["sample_rate"] = options.tracesSampleRate;
    report["exception"] = Json{{"type", toStd(errorType(error))},
                               {"value", toStd(options.sendPersonalData ? message : scrub(message))}};
    report["contexts"] = Json{{"os", {{"name", toStd(QSysInfo::productType())}, {"version", toStd(QSysInfo::productVersion())}}},
                              {"runtime", {{"name", "Qt"}, {"version", qVersion()}}}};
    // Without consent these two members are left out altogether, not written empty.
    if (options.sendPersonalData) {
        report["user"] = Json{{"username", toStd(userName())}};
        report["server_name"] = toStd(QSysInfo::machineHostName());
    }
    return report;
}

// The parameters are values because the coroutine suspends during the request: its frame then owns
// them, and the caller's objects may be gone.
QCoro::Task<bool> CrashReporting::capture(std::exception_ptr error, CrashReportOptions options, QString level)
{
    Json body;
    try {
        body = report(error, options, level);
    } catch (...) {
        co_return false;
    }
    // Recorded before the network is touched, so the copy on disk does not depend on the request's
    // outcome.
    record(body, options.reportFolder);
    if (!options.endpoint)
        co_return false;
    // Owns the reply, so it has to live in the coroutine frame until the wait below is over.
    QNetworkAccessManager network;
    QNetworkRequest request(*options.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A followed redirect could carry the report to an address that refuseEndpoint has not
    // checked. A 3xx answer therefore counts as not sent.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(std::chrono::milliseconds(sendTimeout).count()));
    const QByteArray payload = dumpJson(body);
    QNetworkReply *reply = network.post(request, payload);
    QCoro::Task<bool> finishing = qCoro(reply).waitForFinished();
    co_await finishing;
    // Without an HTTP answer the attribute is invalid and toInt gives 0, which fails the range
    // test below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool sent = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    reply->deleteLater();
    co_return sent;
}

QCoro::Task<bool> CrashReporting::capture(std::exception_ptr error)
{
    if (!runningOptions())
        co_return false;
    CrashReportOptions options = *runningOptions();
    QCoro::Task<bool> capturing = capture(std::move(error), std::move(options), QStringLiteral("error"));
    const bool sent = co_await capturing;
    co_return sent;
}

QCoro::Task<> CrashReporting::run(std::function<QCoro::Task<>()> runner)
{
    CrashReportOptions options;
    configureOptions(options);
    QCoro::Task<> running = run(std::move(runner), std::move(options));
    co_await running;
}

QCoro::Task<> CrashReporting::run(std::function<QCoro::Task<>()> runner, CrashReportOptions options)
{
    // Copied, not moved, because the same options are needed again for a failure of the runner.
    runningOptions() = options;
    std::set_terminate(onTerminate);
    // Errors arriving here do not end run, so capture is detached and nobody waits for its result.
    setQWUncaughtErrorHandler([](std::exception_ptr error) {
        qCritical("%s", qPrintable(describeError(error)));
        detach(capture(error));
    });
    // The failure comes back as a value, since C++ does not allow co_await inside a catch block
    // and capture has to be awaited.
    QCoro::Task<FirstFailure> guarded = failureOf(std::move(runner));
    const FirstFailure outcome = co_await guarded;
    const std::exception_ptr failure = outcome.first();
    if (failure) {
        QCoro::Task<bool> capturing = capture(failure, options, QStringLiteral("fatal"));
        // Awaited, not detached: rethrowing may end the process, and the report should be recorded
        // and the send finished by then.
        co_await capturing;
        std::rethrow_exception(failure);
    }
}

}  // namespace quorl
