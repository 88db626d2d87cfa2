#pragma once

// The service that acts on the saved-pull journal of a worktree (see SavedPullJournal for the
// record and its strict reader).

#include "core/git/git_model.h"
#include "core/git/saved_pull.h"

#include <QObject>

#include <QCoroTask>

#include <optional>

namespace quorl {

class GitService;

class SavedPullService : public QObject {
    Q_OBJECT

public:
    explicit SavedPullService(GitService *service);
    ~SavedPullService() override;

    GitService *service() const { return _service; }

    // The worktree's record, or none when there is no journal; fails as SavedPullJournal::read.
    QCoro::Task<std::optional<SavedPullRecord>> read(GitRepository repository);
    // Completes when there is no journal; otherwise fails as SavedPullJournal::requireReviewed.
    QCoro::Task<> requireReviewed(GitRepository repository);

private:
    GitService *_service;
};

}  // namespace quorl
