/*
 * Builds the Git service, its backup store and the saved-pull service, then ties the store back
 * into the Git service through hooks. Each hook is a lambda that starts one of the coroutines
 * below, which first resolves its weak store pointer through requireOwner and then awaits the
 * store or GitWorkflow.
 */
#include "core/composition/core_services.h"

#include "core/workflows/git_workflow.h"

#include <QPointer>

namespace quorl {

namespace {

QCoro::Task<> takeBackup(QPointer<RepositoryBackups> store, GitRepository repository, QString reason)
{
    QCoro::Task<std::optional<RepositoryBackup>> taking =
        requireOwner(store).beforeMutation(std::move(repository), std::move(reason));
    co_await taking;
}

// service: the one that runs the hook, alive when it starts.
QCoro::Task<> guardSwitch(GitService *service, QPointer<RepositoryBackups> store, GitRepository repository,
                          QString target, bool createsBranch)
{
    RepositoryBackups &backups = requireOwner(store);
    QCoro::Task<> guarding =
        GitWorkflow::beforeSwitch(*service, backups, std::move(repository), std::move(target), createsBranch);
    co_await guarding;
}

QCoro::Task<> checkIndexFlags(QPointer<RepositoryBackups> store, GitRepository repository)
{
    RepositoryBackups &backups = requireOwner(store);
    // With backups switched off the pull goes ahead without the index-flag check.
    if (!backups.backupsEnabled)
        co_return;
    QCoro::Task<> checking = backups.validateIndexFlags(std::move(repository));
    co_await checking;
}

}  // namespace

void installBackups(GitService &service, RepositoryBackups &backups)
{
    GitService *git = &service;
    const QPointer<RepositoryBackups> store(&backups);
    // The lambda is no coroutine itself: it passes its captured pointer by value, so the
    // coroutine's frame holds its own copy and does not depend on the lambda living on.
    service.setBackupHook([store](GitRepository repository, QString reason) {
        return takeBackup(store, std::move(repository), std::move(reason));
    });
    GitService::GuardHooks hooks;
    hooks.beforeSwitch = [git, store](GitRepository repository, QString target, bool createsBranch) {
        return guardSwitch(git, store, std::move(repository), std::move(target), createsBranch);
    };
    hooks.beforePull = [store](GitRepository repository) { return checkIndexFlags(store, std::move(repository)); };
    service.setGuardHooks(std::move(hooks));
}

// Members are initialized in declaration order, so _git exists before _backups takes its address,
// and both before _savedPull.
CoreServices::CoreServices(ProcessSpawner *spawner, FileWatcher *watcher)
    : _git(spawner, watcher), _backups(&_git), _savedPull(&_git, &_backups)
{
    installBackups(_git, _backups);
}

CoreServices::~CoreServices() = default;

}  // namespace quorl
