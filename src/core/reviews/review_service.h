#pragma once

// The review side's access to one provider project through one verified identity: GitHub pull
// requests or GitLab merge requests, listed, searched and read with their files, discussions and
// file versions, and written to (inline comments, replies, thread resolution, merges, reviews).
// Every write first checks that the request still has the diff version the user reviewed, and none
// is ever repeated by the service: a write whose answer was lost fails with outcomeUnknown set.
// Failures are CiFailure; a provider value of the wrong JSON type is a FormatError.

#include "core/ci/ci_model.h"
#include "core/ci/http_ci_transport.h"
#include "core/platform/time.h"
#include "core/reviews/review_model.h"
#include "core/storage/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorl {

struct ReviewServiceOptions {
    // The transport's limits and trusted authorities; its provider is the identity's.
    HttpCiTransportOptions transport;
    // The current time of the rate gate; nowMicros when empty.
    std::function<Micros()> clock;
};

using ReviewQuery = QList<std::pair<QString, QString>>;

class ReviewService : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 readLimit = 33'554'432;
    static constexpr qint64 writeLimit = 8'388'608;
    static constexpr qint64 pageSize = 100;
    static constexpr qint64 searchPageLimit = 10;
    static constexpr qint64 gitHubFilePageLimit = 30;
    static constexpr qint64 discussionPageLimit = 50;

    ReviewService(CiIdentity identity, QString token, ReviewServiceOptions options = {}, QObject *parent = nullptr);
    // Closes the service: calls in flight fail.
    ~ReviewService() override;

    const CiIdentity &identity() const { return _identity; }
    bool isClosed() const { return _closed; }
    std::optional<Micros> rateLimitedUntil() const { return _rateLimitedUntil; }
    // Later calls fail with "Request canceled."; calls in flight are aborted.
    void close();
    // "Request canceled.", the failure of a call whose service went away.
    static std::exception_ptr closedError();

    // The provider URL of a route whose segments are each percent-encoded; no query when empty.
    // An empty, "." or ".." segment is refused.
    QUrl uri(const QStringList &route, const ReviewQuery &query = {}) const;

    // --- Reads ---
    // page from 1; state "open", "closed" or "all"; a text that is one number names that request.
    QCoro::Task<CiPage<ReviewRequest>> requests(qint64 page, QString text, QString state);
    // The request with its diff revisions (on GitHub the base is the merge base of target and head).
    QCoro::Task<ReviewRequest> detail(QString id);
    QCoro::Task<CiPage<ReviewFile>> files(ReviewRequest request, qint64 page);
    // Every comment of every source, in the providers' order.
    QCoro::Task<QList<ReviewNote>> discussions(ReviewRequest request);
    // The old (before) or new version of one changed file; none for a side that does not exist.
    QCoro::Task<std::optional<QByteArray>> fileContents(ReviewRequest request, ReviewFile file, bool before);

    // --- Writes ---
    // Reads the request again and refuses a moved version and, for a write, a request that is no
    // longer open or is a draft.
    QCoro::Task<> validate(ReviewRequest request, bool write = true);
    // Publishes one inline comment; the provider's id of the comment (GitHub) or discussion (GitLab).
    QCoro::Task<QString> postInline(ReviewRequest request, InlineReviewDraft draft);
    QCoro::Task<> reply(ReviewRequest request, ReviewNote note, QString text);
    // GitLab discussions only.
    QCoro::Task<> resolveThread(ReviewRequest request, ReviewNote note, bool resolved);
    // "merge", "squash" or (GitHub) "rebase"; done only when the provider's answer says merged.
    QCoro::Task<> merge(ReviewRequest request, QString method);
    // Publishes the review. onSummarySent is awaited right after the GitLab summary note went out
    // (given "summary"); summarySent says an earlier attempt published that note already.
    QCoro::Task<> submit(ReviewRequest request, ReviewDecision decision, QString summary,
                         QList<InlineReviewDraft> drafts, std::function<QCoro::Task<>(QString)> onSummarySent,
                         bool summarySent);

private:
    QStringList repositoryRoute() const;
    QStringList requestsRoute() const;
    void _available() const;
    QCoro::Task<CiResponse> _get(QStringList route, ReviewQuery query, CiFetch fetch = CiFetch::api);
    QCoro::Task<Json> _json(QStringList route, ReviewQuery query = {});
    QCoro::Task<std::optional<Json>> _write(QStringList route, QString method, std::optional<Json> body);
    // The fresh copy of the request, checked as validate checks it.
    QCoro::Task<ReviewRequest> _fresh(ReviewRequest request, bool write);
    QCoro::Task<> _validateComments(ReviewRequest request, QList<InlineReviewDraft> drafts);
    ReviewRequest _request(const Json &object, bool detail) const;
    Micros _now() const;

    CiIdentity _identity;
    QString _token;
    std::unique_ptr<HttpCiTransport> _transport;
    std::function<Micros()> _clock;
    bool _closed = false;
    std::optional<Micros> _rateLimitedUntil;
};

}  // namespace quorl
