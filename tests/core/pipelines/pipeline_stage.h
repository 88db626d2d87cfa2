#pragma once

// A pipeline controller bound to loopback stand-ins of GitLab (and GitHub for run artifacts),
// with tokens in memory. Answers are built from small JSON shapes of the providers' REST API.

#include "core/ci/ci_credentials.h"
#include "core/ci/ci_reader_factory.h"
#include "core/pipelines/pipeline_controller.h"
#include "support/loopback_https.h"
#include "support/run_task.h"

#include <QProcessEnvironment>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quorl::test {

inline const QString stageAccount = QStringLiteral("lab-account");
inline const QString stageToken = QStringLiteral("glpat-St4geT0kenValue");
inline const Micros stageNow = fromEpochMicros(1'700'000'000'000'000);

// Tokens in memory.
class StageVault : public CiTokenVault {
public:
    QHash<QString, QString> values;

    QCoro::Task<std::optional<QString>> read(QString accountId) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (auto it = values.constFind(accountId); it != values.constEnd())
            co_return *it;
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString accountId, QString value) override
    {
        values.insert(accountId, value);
        co_return;
    }
    QCoro::Task<> remove(QString accountId) override
    {
        values.remove(accountId);
        co_return;
    }
};

inline QByteArray number(qint64 value) { return QByteArray::number(value); }

// A GitLab pipeline of a project.
inline QByteArray labPipeline(qint64 projectId, qint64 id, const char *status)
{
    return "{\"id\":" + number(id) + ",\"project_id\":" + number(projectId) + ",\"status\":\"" + status
        + "\",\"ref\":\"main\",\"sha\":\"a91957a858320c0e17f3a0eca7cfacbff50ea29a\",\"source\":\"push\"}";
}

inline QByteArray labJob(qint64 id, const char *status, bool erased = false)
{
    QByteArray job = "{\"id\":" + number(id) + ",\"name\":\"job-" + number(id) + "\",\"stage\":\"test\",\"status\":\""
        + status + "\"";
    if (erased)
        job += ",\"erased_at\":\"2016-01-11T10:15:00.000Z\"";
    return job + ",\"artifacts\":[{\"file_type\":\"archive\",\"size\":4,\"filename\":\"artifacts.zip\"}]}";
}

// A trigger job whose downstream pipeline is run in project.
inline QByteArray labTrigger(qint64 id, qint64 projectId, qint64 run)
{
    return "{\"id\":" + number(id) + ",\"name\":\"bridge-" + number(id)
        + "\",\"stage\":\"deploy\",\"status\":\"success\",\"downstream_pipeline\":{\"id\":" + number(run)
        + ",\"project_id\":" + number(projectId)
        + ",\"ref\":\"main\",\"sha\":\"f62a4b2fb89754372a346f24659212eb8da13601\",\"status\":\"running\"}}";
}

inline QByteArray list(const QList<QByteArray> &items) { return '[' + items.join(',') + ']'; }

class PipelineStage {
public:
    // routeRuns false: the runs list answers from the queue, in order.
    explicit PipelineStage(std::chrono::milliseconds interval = std::chrono::seconds(20), bool routeRuns = true)
    {
        vault->values.insert(stageAccount, stageToken);
        PipelineControllerOptions options;
        options.interval = interval;
        options.readerFactory = [this](CiProvider provider, QString host, QString token) {
            CiReaderOptions readerOptions;
            readerOptions.transport.extraCaCertificates = api.caCertificates();
            readerOptions.transport.environment = QProcessEnvironment();
            ++readersMade;
            return makeCiReader(provider, host, std::move(token), readerOptions);
        };
        options.clock = [] { return stageNow; };
        controller = std::make_unique<PipelineController>(&credentials, options);
        QObject::connect(controller.get(), &PipelineController::changed, [this] { ++notifications; });

        api.on("GET", "/api/v4/user", ScriptedAnswer::json(200, R"({"id":5,"username":"lab-user"})"));
        api.on("GET", "/api/v4/projects/group%2Fsub%2Frepo",
               ScriptedAnswer::json(200, R"({"id":12,"path_with_namespace":"group/sub/repo"})"));
        api.on("GET", "/api/v4/projects/13", ScriptedAnswer::json(200, R"({"id":13,"path_with_namespace":"group/deploy"})"));
        if (routeRuns)
            runsList({labPipeline(12, 48, "running"), labPipeline(12, 47, "success")});
        pipeline(12, 48, "running", {labJob(7, "running"), labJob(6, "success", true)});
        pipeline(12, 47, "success", {labJob(3, "success")});
    }

    ~PipelineStage() { controller.reset(); }

    void runsList(const QList<QByteArray> &runs) { api.on("GET", "/api/v4/projects/12/pipelines", ScriptedAnswer::json(200, list(runs))); }

    // The detail, jobs, trigger jobs and job traces of one pipeline.
    void pipeline(qint64 projectId, qint64 id, const char *status, const QList<QByteArray> &jobs,
                  const QList<QByteArray> &triggers = {})
    {
        const QByteArray base = "/api/v4/projects/" + number(projectId) + "/pipelines/" + number(id);
        api.on("GET", base, ScriptedAnswer::json(200, labPipeline(projectId, id, status)));
        api.on("GET", base + "/jobs", ScriptedAnswer::json(200, list(jobs)));
        api.on("GET", base + "/trigger_jobs", ScriptedAnswer::json(200, list(triggers)));
        for (const QByteArray &job : jobs) {
            const QByteArray jobId = job.mid(6, job.indexOf(',') - 6);
            api.on("GET", "/api/v4/projects/" + number(projectId) + "/jobs/" + jobId + "/trace",
                   ScriptedAnswer::text(200, "log of job " + jobId + "\n"));
        }
    }

    AccountProfile profile() const
    {
        AccountProfile account;
        account.id = stageAccount;
        account.login = QStringLiteral("lab-user");
        account.host = api.origin();
        account.provider = AccountProvider::gitlab;
        account.verifiedUserId = QStringLiteral("5");
        return account;
    }

    CiRemote remote() const { return CiRemote{api.origin(), QStringLiteral("group/sub/repo"), CiProvider::gitlab}; }

    void bind(CiSelection selection = {}) { runTask(controller->bind(remote(), profile(), std::move(selection)), std::chrono::seconds(15)); }

    template<typename T>
    static T run(QCoro::Task<T> task)
    {
        return runTask(std::move(task), std::chrono::seconds(15));
    }

    const CiRun &listed(const QString &id) const
    {
        for (const CiRun &run : controller->runs) {
            if (run.id == id)
                return run;
        }
        ADD_FAILURE() << "no listed run " << id.toStdString();
        static const CiRun none;
        return none;
    }

    const CiJob &loadedJob(const QString &id) const
    {
        for (const CiJob &job : controller->jobs) {
            if (job.id == id)
                return job;
        }
        ADD_FAILURE() << "no loaded job " << id.toStdString();
        static const CiJob none;
        return none;
    }

    // How many requests asked for this path.
    qsizetype requestsFor(const QByteArray &path) const
    {
        qsizetype count = 0;
        for (const RecordedRequest &request : api.requests())
            count += request.path == path;
        return count;
    }

    LoopbackHttps api;
    std::shared_ptr<StageVault> vault = std::make_shared<StageVault>();
    CiCredentials credentials{vault};
    std::unique_ptr<PipelineController> controller;
    int notifications = 0;
    int readersMade = 0;
};

}  // namespace quorl::test
