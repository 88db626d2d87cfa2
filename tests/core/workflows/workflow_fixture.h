#pragma once

// A repository on main with one commit, its services on a recording spawner, and an optional
// local bare remote "origin" reached over file://.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/storage/json.h"
#include "core/workflows/git_workflow.h"

#include "support/git_repo.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QUrl>

#include <memory>

namespace quorl::test {

// The reasons of the backups the store holds for repository, sorted.
inline QStringList storedBackupReasons(RepositoryBackups &backups, const GitRepository &repository)
{
    QStringList reasons;
    for (const RepositoryBackup &backup : runTask(backups.list(repository)).backups)
        reasons.append(jsonString(backup.manifest(), "reason").value_or(QString()));
    reasons.sort();
    return reasons;
}

// The repository every WorkflowFixture starts from, made once per test program and copied.
struct WorkflowSource {
    WorkflowSource()
    {
        using namespace Qt::StringLiterals;
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        repo.write(u"a.txt"_s, "base\n");
        base = repo.commitAll(u"base"_s);
    }
    static const WorkflowSource &standard()
    {
        static const WorkflowSource source;
        return source;
    }

    TestRepo repo;
    QString base;
};

struct WorkflowFixture {
    WorkflowFixture() : repo(TestRepo::CopyOf{WorkflowSource::standard().repo}), base(WorkflowSource::standard().base)
    {
        repository = runTask(service.open(repo.path()));
    }

    // A bare repository as "origin" holding main, fetched.
    void addOrigin()
    {
        using namespace Qt::StringLiterals;
        bare = std::make_unique<TempDir>();
        git(bare->path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
        originUrl = QUrl::fromLocalFile(bare->path()).toString();
        repo.git({u"remote"_s, u"add"_s, u"origin"_s, originUrl});
        repo.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s});
        repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
    }
    QString originText(const QStringList &arguments)
    {
        return QString::fromUtf8(git(bare->path(), arguments)).trimmed();
    }

    WorkflowPlan plan(const QStringList &refs = {})
    {
        return runTask(GitWorkflow::prepareWorkflow(service, repository, refs));
    }
    QStringList storedReasons() { return storedBackupReasons(services.backups(), repository); }

    TestRepo repo;
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitService &service = services.git();
    GitRepository repository;
    QString base;
    std::unique_ptr<TempDir> bare;
    QString originUrl;
};

}  // namespace quorl::test
