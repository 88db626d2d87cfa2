/*
 * Adapts a RepositoryModel, owned as a child object, to the open-repository interface by
 * forwarding calls to it and passing its change signal on.
 */
#include "core/git/live_repository_model.h"

#include "core/git/git_service.h"

namespace quorl {

LiveRepositoryModel::LiveRepositoryModel(GitService *service, GitRepository repository, bool active, QObject *parent)
    : OpenRepositoryModel(parent), _model(new RepositoryModel(service, std::move(repository), active, this))
{
    connect(_model, &RepositoryModel::changed, this, &OpenRepositoryModel::changed);
}

QCoro::Task<> LiveRepositoryModel::refresh()
{
    const Future<void> read = _model->refresh();
    co_await read;
}

void LiveRepositoryModel::dispose()
{
    // The inner model is disposed first; then every receiver of this object's changed signal is
    // cut off, so later changes reach nobody.
    _model->dispose();
    disconnect(this, &OpenRepositoryModel::changed, nullptr, nullptr);
}

OpenRepositoryModelFactory LiveRepositoryModel::factory()
{
    return [](GitService *service, const GitRepository &repository, bool active) -> OpenRepositoryModel * {
        return new LiveRepositoryModel(service, repository, active);
    };
}

}  // namespace quorl
