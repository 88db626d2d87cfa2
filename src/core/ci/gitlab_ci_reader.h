#pragma once

// GitLab CI through the GitLab REST API v4 for one host and one token: the verified project, its
// pipelines, a pipeline's jobs with the retried ones beside their retries, a job's trace (the
// token redacted), a pipeline's trigger jobs with the downstream pipelines they started, a
// downstream pipeline's project and a job's artifact archive. Any host is taken for a GitLab
// instance at its root.

#include "core/ci/ci_reader.h"
#include "core/ci/ci_reader_support.h"

#include <memory>
#include <optional>

namespace quorl {

class GitLabReader : public CiReader,
                     public CiFilteredReader,
                     public CiArtifactDownloadReader,
                     public CiDownstreamReader {
public:
    // Throws the CiFailure of CiRemote::normalizeHost for a host it refuses.
    GitLabReader(const QString &host, QString token, CiReaderOptions options = {});
    // Closes the reader.
    ~GitLabReader() override;

    GitLabReader(const GitLabReader &) = delete;
    GitLabReader &operator=(const GitLabReader &) = delete;

    QString host() const;
    // "trigger_jobs", or "bridges" once an instance without the first route answered there.
    QString triggerRoute() const;
    // No request is made before this time.
    std::optional<Micros> retryAt() const;

    QCoro::Task<CiIdentity> verify(CiRemote remote, std::optional<QString> expectedUserId) override;
    QCoro::Task<CiPage<CiRun>> runs(QString projectId, qint64 page = 1, QString ref = {}, QString sha = {},
                                    QString status = {}) override;
    QCoro::Task<CiPage<CiRun>> filteredRuns(QString projectId, CiRunFilters filters, qint64 page, QString ref,
                                            QString sha, QString status) override;
    // attempt is ignored.
    QCoro::Task<CiRun> run(QString projectId, QString runId, std::optional<qint64> attempt = std::nullopt) override;
    // attempt is ignored; retried jobs are included.
    QCoro::Task<CiPage<CiJob>> jobs(QString projectId, QString runId, std::optional<qint64> attempt,
                                    qint64 page = 1) override;
    QCoro::Task<CiLog> log(QString projectId, QString jobId) override;
    QCoro::Task<CiPage<CiTrigger>> triggers(QString projectId, QString pipelineId, qint64 page) override;
    QCoro::Task<CiProject> downstreamProject(CiDownstream downstream) override;
    // The job's artifact archive; jobId is required. A job answer of the wrong shape fails as a
    // plain error, not as CiFailure.
    QCoro::Task<QByteArray> downloadArtifact(QString projectId, QString runId, CiArtifact artifact,
                                             std::optional<QString> jobId) override;
    void cancelPending() override;
    void close() override;

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

}  // namespace quorl
