#include "core/workflows/saved_pull_service.h"

namespace quorl {

SavedPullService::SavedPullService(GitService *service) : _service(service) {}

SavedPullService::~SavedPullService() = default;

QCoro::Task<std::optional<SavedPullRecord>> SavedPullService::read(GitRepository repository)
{
    co_return SavedPullJournal::read(repository);
}

QCoro::Task<> SavedPullService::requireReviewed(GitRepository repository)
{
    SavedPullJournal::requireReviewed(repository);
    co_return;
}

}  // namespace quorl
