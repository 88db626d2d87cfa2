#pragma once

// The crash-report client: everything the app does runs inside it. An error that escapes start-up,
// an event's handling or the whole process is recorded as a report in the app data folder and, when
// an endpoint is set, sent there. Reports leave out the user's name, e-mail, host name and paths
// unless the user turned personal data on.

#include "core/storage/json.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace quorl {

struct CrashReportOptions {
    // Where reports are sent; none: they are only recorded.
    std::optional<QUrl> endpoint;
    QString environment;
    QString release;
    // The user's name, e-mail, host name and paths go into reports only when this is on.
    bool sendPersonalData = false;
    // The share of performance traces kept.
    double tracesSampleRate = 0;
    // Whether console output is kept as breadcrumbs.
    bool consoleBreadcrumbs = true;
    // Where reports are recorded; empty: nowhere.
    QString reportFolder;
};

class CrashReporting {
public:
    // Writes the app's settings into options: environment "production", every trace kept, no
    // console breadcrumbs, the endpoint from QUORL_CRASH_ENDPOINT (else the build's, none by
    // default) and personal data only when QUORL_CRASH_PERSONAL_DATA is "1".
    static void configureOptions(CrashReportOptions &options);

    // An endpoint that reports may be sent to: https, or http to this machine's loopback. Else
    // the one sentence that says why not.
    static std::optional<QString> refuseEndpoint(const QUrl &endpoint);

    // Starts the client with the options of configureOptions, then awaits runner inside it: an
    // error escaping it is captured and passed on.
    static QCoro::Task<> run(std::function<QCoro::Task<>()> runner);
    static QCoro::Task<> run(std::function<QCoro::Task<>()> runner, CrashReportOptions options);

    // The report of an error, without personal data unless the options allow it.
    static Json report(std::exception_ptr error, const CrashReportOptions &options, const QString &level);
    // Replaces user names, e-mail addresses, the host name and absolute paths in text.
    static QString scrub(const QString &text);

    // Records the error's report and sends it when an endpoint is set; true when the endpoint took
    // it. Never throws.
    static QCoro::Task<bool> capture(std::exception_ptr error, CrashReportOptions options, QString level);
    // capture with the running client's options; false when no client runs.
    static QCoro::Task<bool> capture(std::exception_ptr error);
};

}  // namespace quorl
