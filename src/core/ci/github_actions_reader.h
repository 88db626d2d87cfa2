#pragma once

// GitHub Actions through GitHub's REST API for one host and one token: the verified repository,
// its workflow runs and their attempts, an attempt's jobs with their steps, a job's log through
// GitHub's short-lived download link (fetched without credentials, the token redacted from the
// text), a run's artifacts and their archives. Works against github.com and GitHub Enterprise
// Server.

#include "core/ci/ci_reader.h"
#include "core/ci/ci_reader_support.h"

#include <memory>
#include <optional>

namespace quorl {

class GitHubReader : public CiReader,
                     public CiFilteredReader,
                     public CiRunArtifactReader,
                     public CiArtifactDownloadReader {
public:
    // Throws the CiFailure of CiRemote::normalizeHost for a host it refuses.
    GitHubReader(const QString &host, QString token, CiReaderOptions options = {});
    // Closes the reader.
    ~GitHubReader() override;

    GitHubReader(const GitHubReader &) = delete;
    GitHubReader &operator=(const GitHubReader &) = delete;

    QString host() const;
    // The verified repository's id, once verify has read it.
    std::optional<QString> repositoryId() const;
    // No request is made before this time.
    std::optional<Micros> retryAt() const;

    QCoro::Task<CiIdentity> verify(CiRemote remote, std::optional<QString> expectedUserId) override;
    QCoro::Task<CiPage<CiRun>> runs(QString projectId, qint64 page = 1, QString ref = {}, QString sha = {},
                                    QString status = {}) override;
    QCoro::Task<CiPage<CiRun>> filteredRuns(QString projectId, CiRunFilters filters, qint64 page, QString ref,
                                            QString sha, QString status) override;
    QCoro::Task<CiRun> run(QString projectId, QString runId, std::optional<qint64> attempt = std::nullopt) override;
    QCoro::Task<CiPage<CiJob>> jobs(QString projectId, QString runId, std::optional<qint64> attempt,
                                    qint64 page = 1) override;
    QCoro::Task<CiLog> log(QString projectId, QString jobId) override;
    QCoro::Task<CiPage<CiArtifact>> artifacts(QString projectId, QString runId, qint64 page) override;
    // The artifact's ZIP archive; jobId is not used. A metadata answer of the wrong shape fails as
    // a plain error, not as CiFailure.
    QCoro::Task<QByteArray> downloadArtifact(QString projectId, QString runId, CiArtifact artifact,
                                             std::optional<QString> jobId) override;
    void cancelPending() override;
    void close() override;

    struct Core;

private:
    std::shared_ptr<Core> _core;
};

}  // namespace quorl
