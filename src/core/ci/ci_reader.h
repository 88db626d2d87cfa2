#pragma once

// The interfaces through which the pipelines and review code reach a provider: a transport that
// performs one bounded HTTPS call, and readers that turn a provider's answers into the CI model.
// Every operation fails with CiFailure.

#include "core/ci/ci_log.h"
#include "core/ci/ci_model.h"
#include "core/ci/ci_remote.h"
#include "core/storage/json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

// What a call fetches, for its time limits and the wording of its failures. An API read is bounded
// as a whole; a download (a job log, an artifact archive, a large review read) is bounded until its
// response head and then only by the longest silence while its body streams.
enum class CiFetch { api, log, artifact, review };

class CiTransport {
public:
    virtual ~CiTransport() = default;

    // One authenticated GET; maxBytes caps the body, and truncate cuts the body there instead of
    // failing.
    virtual QCoro::Task<CiResponse> get(QUrl uri, QString token, qint64 maxBytes, bool truncate = false,
                                        CiFetch fetch = CiFetch::api) = 0;
    // Abandons every call in flight; later calls work.
    virtual void cancelPending() = 0;
    // Ends the transport; later calls fail.
    virtual void close() = 0;
};

class CiWriteTransport {
public:
    virtual ~CiWriteTransport() = default;

    // One request with the method "GET", "POST", "PUT" or "DELETE" and an optional JSON body.
    virtual QCoro::Task<CiResponse> write(QUrl uri, QString token, qint64 maxBytes, QString method,
                                          std::optional<Json> body) = 0;
};

class CiReader {
public:
    virtual ~CiReader() = default;

    // expectedUserId is the account's verified user id, when it has one.
    virtual QCoro::Task<CiIdentity> verify(CiRemote remote, std::optional<QString> expectedUserId) = 0;
    virtual QCoro::Task<CiPage<CiRun>> runs(QString projectId, qint64 page = 1, QString ref = {}, QString sha = {},
                                            QString status = {}) = 0;
    // attempt: GitHub only.
    virtual QCoro::Task<CiRun> run(QString projectId, QString runId, std::optional<qint64> attempt = std::nullopt) = 0;
    // attempt: required by GitHub, ignored by GitLab.
    virtual QCoro::Task<CiPage<CiJob>> jobs(QString projectId, QString runId, std::optional<qint64> attempt,
                                            qint64 page = 1) = 0;
    virtual QCoro::Task<CiLog> log(QString projectId, QString jobId) = 0;
    // Results of calls in flight are abandoned.
    virtual void cancelPending() = 0;
    // The reader and its transports are finished.
    virtual void close() = 0;
};

class CiFilteredReader {
public:
    virtual ~CiFilteredReader() = default;

    virtual QCoro::Task<CiPage<CiRun>> filteredRuns(QString projectId, CiRunFilters filters, qint64 page, QString ref,
                                                    QString sha, QString status) = 0;
};

// GitHub: runs list artifacts.
class CiRunArtifactReader {
public:
    virtual ~CiRunArtifactReader() = default;

    virtual QCoro::Task<CiPage<CiArtifact>> artifacts(QString projectId, QString runId, qint64 page) = 0;
};

class CiArtifactDownloadReader {
public:
    virtual ~CiArtifactDownloadReader() = default;

    // The artifact's ZIP archive; jobId is required by GitLab.
    virtual QCoro::Task<QByteArray> downloadArtifact(QString projectId, QString runId, CiArtifact artifact,
                                                     std::optional<QString> jobId) = 0;
};

// GitLab: runs can have linked (trigger) pipelines.
class CiDownstreamReader {
public:
    virtual ~CiDownstreamReader() = default;

    virtual QCoro::Task<CiPage<CiTrigger>> triggers(QString projectId, QString pipelineId, qint64 page) = 0;
    virtual QCoro::Task<CiProject> downstreamProject(CiDownstream downstream) = 0;
};

// Makes the reader of a provider for a host and token.
using CiReaderFactory = std::function<std::unique_ptr<CiReader>(CiProvider provider, QString host, QString token)>;

}  // namespace quorl
