/*
 * Keeps a repository with its active flag and refresh count in memory and runs no Git command;
 * after disposal a change of the active flag or a refresh has no effect.
 */
#include "core/git/open_repository_model.h"

namespace quorl {

StaticRepositoryModel::StaticRepositoryModel(GitService *service, GitRepository repository, bool active, QObject *parent)
    : OpenRepositoryModel(parent), _service(service), _repository(std::move(repository)), _active(active)
{
}

void StaticRepositoryModel::setActive(bool active)
{
    if (_disposed || _active == active)
        return;
    _active = active;
    Q_EMIT changed();
}

QCoro::Task<> StaticRepositoryModel::refresh()
{
    if (!_disposed)
        ++_refreshCount;
    co_return;
}

void StaticRepositoryModel::dispose()
{
    // Set before disconnecting, and never cleared.
    _disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

}  // namespace quorl
