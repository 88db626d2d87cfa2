#pragma once

// The one HTTPS client of the CI and review code: one request per call, bounded in time and size,
// redirects refused except the provider's download links, the provider's authentication and
// version headers added, and every failure turned into one CiFailure sentence naming the provider.

#include "core/ci/ci_reader.h"
#include "core/platform/time.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quorl {

struct HttpCiTransportOptions {
    CiProvider provider = CiProvider::gitlab;
    // A download transport sends no credentials and no provider headers, and accepts no redirect.
    bool logDownload = false;
    // Until the connection is open.
    std::chrono::milliseconds connectLimit{15'000};
    // The whole exchange of an API call, and a download until its response head.
    std::chrono::milliseconds exchangeLimit{30'000};
    // The longest silence while a download's body streams.
    std::chrono::milliseconds inactivityLimit{30'000};
    // Authorities trusted beside the system's.
    QList<QSslCertificate> extraCaCertificates;
    // Whose proxy variables apply; none: the process's own.
    std::optional<QProcessEnvironment> environment;
};

class HttpCiTransport : public CiTransport, public CiWriteTransport {
public:
    explicit HttpCiTransport(HttpCiTransportOptions options = {});
    // Closes the transport: calls in flight fail.
    ~HttpCiTransport() override;

    HttpCiTransport(const HttpCiTransport &) = delete;
    HttpCiTransport &operator=(const HttpCiTransport &) = delete;

    CiProvider provider() const { return _options.provider; }
    bool logDownload() const { return _options.logDownload; }
    // "GitHub" or "GitLab".
    QString label() const;
    qint64 generation() const;
    bool isClosed() const;
    // Calls in flight.
    qsizetype pendingCount() const;

    QCoro::Task<CiResponse> get(QUrl uri, QString token, qint64 maxBytes, bool truncate = false,
                                CiFetch fetch = CiFetch::api) override;
    QCoro::Task<CiResponse> write(QUrl uri, QString token, qint64 maxBytes, QString method,
                                  std::optional<Json> body) override;
    // Raises the generation and aborts every call in flight: one still opening its connection
    // fails with "Request canceled.", one already waiting for its answer as unreachable.
    void cancelPending() override;
    // Later calls fail with "Request canceled."; open connections are dropped.
    void close() override;

    struct State;

private:
    QCoro::Task<CiResponse> _request(QUrl uri, QString token, qint64 maxBytes, QString method,
                                     std::optional<Json> body, bool truncate, CiFetch fetch);

    HttpCiTransportOptions _options;
    std::shared_ptr<State> _state;
    std::unique_ptr<QNetworkAccessManager> _client;
};

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime); none when unreadable.
std::optional<Micros> parseHttpDate(QByteArrayView text);

// When a rate-limited caller may call again: "retry-after" as seconds (clamped to one day) or as an
// HTTP date, else "x-ratelimit-reset" as epoch seconds; a minute from now when neither gives a
// time later than now.
Micros ciRetryTime(const std::optional<QByteArray> &retryAfter, const std::optional<QByteArray> &rateLimitReset,
                   Micros now);

}  // namespace quorl
