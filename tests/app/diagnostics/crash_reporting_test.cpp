/*
 * Runs the crash reporter against a small HTTP server on the loopback address and inspects what
 * was sent and what was written to the report folder. optionsFor points the reporter at that
 * server and at a temporary folder, a prepared exception goes into capture or escapes from a
 * runner, and the server's list of bodies then shows what was sent. The server works through Qt
 * signals, so it answers only while an event loop runs in its thread.
 */
#include "app/diagnostics/crash_reporting.h"
#include "core/state/errors.h"
#include "core/storage/json.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// A stand-in for the crash-report service on 127.0.0.1: keeps the body of every request and
// answers each with the status it is given.
class ReportService {
public:
    explicit ReportService(int status = 200) : _status(status)
    {
        // Port 0 lets the system pick a free port, which endpoint then reads back; a fixed number
        // could clash with another process.
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
    }

    QUrl endpoint() const { return QUrl(u"http://127.0.0.1:%1/api/7/store/"_s.arg(_server.serverPort())); }
    const QList<QByteArray> &bodies() const { return _bodies; }

private:
    // A request may arrive in pieces, so the bytes gather per socket until the whole of it is
    // there. With the blank line found at offset 100 and a Content-Length of 20, the method
    // returns until the buffer holds 124 bytes, 4 of them the separator, and then stores the 20
    // from offset 104.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(end).split('\n')) {
            // Splitting on the line feed leaves a carriage return at the end, which trimmed
            // removes; 15 is the length of the header name with its colon. Without the header the
            // length stays 0 and the stored body is empty.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return;
        _bodies.append(buffer.mid(end + 4, length));
        socket->write("HTTP/1.1 " + QByteArray::number(_status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    int _status;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<QByteArray> _bodies;
};

CrashReportOptions optionsFor(const QUrl &endpoint, const QString &folder, bool personal = false)
{
    CrashReportOptions options;
    // The reporter's own settings come first and the test's values replace them; the other way
    // round the test's values could be overwritten.
    CrashReporting::configureOptions(options);
    options.endpoint = endpoint;
    options.reportFolder = folder;
    options.sendPersonalData = personal;
    return options;
}

std::exception_ptr failureNaming(const QString &home)
{
    // Message and path both carry personal details: user, host and mail address in the text, home
    // folder and repository name in the path. The test of personal data looks for each of them in
    // the bytes sent.
    return std::make_exception_ptr(FileSystemError(u"Cannot read the settings of "_s + qgetenv("USER") + u" at "_s
                                                       + QSysInfo::machineHostName() + u", mail me@example.org"_s,
                                                   home + u"/src/secret-repo/.git/config"_s));
}

TEST(CrashReporting, TheClientsSettings)
{
    CrashReportOptions options;
    CrashReporting::configureOptions(options);
    EXPECT_EQ(options.environment, u"production"_s);
    EXPECT_EQ(options.tracesSampleRate, 1.0);
    EXPECT_FALSE(options.consoleBreadcrumbs);
    EXPECT_FALSE(options.sendPersonalData);
    EXPECT_EQ(options.endpoint, std::nullopt) << "no endpoint unless one is set";
}

TEST(CrashReporting, SendsAReportWithoutPersonalDataUnlessTurnedOn)
{
    TempDir dir;
    ReportService service;
    const QString home = QDir::homePath();
    ASSERT_TRUE(runTask(CrashReporting::capture(failureNaming(home), optionsFor(service.endpoint(), dir.path()),
                                                u"fatal"_s)));
    ASSERT_EQ(service.bodies().size(), 1);
    const QByteArray quiet = service.bodies().first();
    const Json report = parseJson(quiet);
    EXPECT_EQ(report["level"], "fatal");
    EXPECT_EQ(report["environment"], "production");
    EXPECT_EQ(report["exception"]["type"], "quorl::FileSystemError");
    const QString value = fromStd(report["exception"]["value"].get<std::string>());
    EXPECT_TRUE(value.startsWith(u"Cannot read the settings of"_s)) << value.toStdString();
    for (const QByteArray &personal : {qgetenv("USER"), QSysInfo::machineHostName().toUtf8(),
                                       QByteArray("me@example.org"), QByteArray("secret-repo"), home.toUtf8()}) {
        // An unset USER gives an empty array, which any text contains, and a single letter would
        // turn up by chance, so both are left out.
        if (personal.size() > 1) {
            EXPECT_FALSE(quiet.contains(personal)) << personal.toStdString() << " left the machine";
        }
    }
    EXPECT_FALSE(report.contains("user"));
    EXPECT_FALSE(report.contains("server_name"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "the report is also recorded";

    // The same failure with personal data allowed: the repository name now has to be present,
    // which shows that its absence from the first report depends on the option.
    ASSERT_TRUE(runTask(CrashReporting::capture(failureNaming(home), optionsFor(service.endpoint(), dir.path(), true),
                                                u"error"_s)));
    ASSERT_EQ(service.bodies().size(), 2);
    const Json open = parseJson(service.bodies()[1]);
    EXPECT_TRUE(service.bodies()[1].contains("secret-repo"));
    EXPECT_EQ(open["server_name"], toStd(QSysInfo::machineHostName()));
    EXPECT_TRUE(open.contains("user"));
}

TEST(CrashReporting, ARefusedOrMissingEndpointKeepsTheReportHere)
{
    TempDir dir;
    ReportService refusing(500);
    EXPECT_FALSE(runTask(CrashReporting::capture(std::make_exception_ptr(StateError(u"x"_s)),
                                                 optionsFor(refusing.endpoint(), dir.path()), u"error"_s)));
    CrashReportOptions none = optionsFor({}, dir.path());
    // Passing {} to optionsFor gives an empty QUrl, which still counts as a set endpoint, so the
    // optional has to be cleared for the missing case.
    none.endpoint.reset();
    EXPECT_FALSE(runTask(CrashReporting::capture(std::make_exception_ptr(StateError(u"y"_s)), none, u"error"_s)));
    // One file for each failed send: the refused one and the one with nowhere to go.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(CrashReporting, OnlyHttpsOrLoopbackEndpoints)
{
    struct Case {
        QString url;
        bool accepted;
    };
    const QList<Case> cases{
        {u"https://0123456789abcdef0123456789abcdef@reports.example.org/42"_s, true},
        {u"http://127.0.0.1:9000/api/1/store/"_s, true},
        {u"http://[::1]:9000/"_s, true},
        {u"http://localhost/"_s, true},
        {u"http://reports.example.org/42"_s, false},
        {u"ftp://reports.example.org/"_s, false},
        {u"not an address"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // refuseEndpoint returns a value when it refuses, so an empty result means the address is
        // accepted.
        EXPECT_EQ(!CrashReporting::refuseEndpoint(QUrl(c.url)).has_value(), c.accepted);
    }
}

TEST(CrashReporting, AnErrorEscapingTheRunnerIsReportedAndPassedOn)
{
    TempDir dir;
    ReportService service;
    int ran = 0;
    auto runner = [&ran]() -> QCoro::Task<> {
        ++ran;
        throw StateError(u"The container could not be built."_s);
        co_return;
    };
    EXPECT_EQ(failureOf(CrashReporting::run(runner, optionsFor(service.endpoint(), dir.path()))),
              u"other: Bad state: The container could not be built."_s);
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(service.bodies().size(), 1);
    EXPECT_TRUE(service.bodies().first().contains("The container could not be built."));

    ran = 0;
    runTask(CrashReporting::run([&ran]() -> QCoro::Task<> {
        ++ran;
        co_return;
    }, optionsFor(service.endpoint(), dir.path())));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(service.bodies().size(), 1) << "a clean run sends nothing";
}

}  // namespace
