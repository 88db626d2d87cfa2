#pragma once

// The live RepositoryModel behind the view of an open worktree that the settings store keeps:
// the store switches it on and off, refreshes and disposes it, and views reach the model itself
// through model().

#include "core/git/open_repository_model.h"
#include "core/git/repository_model.h"

namespace quorl {

class LiveRepositoryModel : public OpenRepositoryModel {
    Q_OBJECT

public:
    LiveRepositoryModel(GitService *service, GitRepository repository, bool active, QObject *parent = nullptr);

    RepositoryModel &model() { return *_model; }
    const RepositoryModel &model() const { return *_model; }

    const GitRepository &repository() const override { return _model->repository(); }
    bool busy() const override { return _model->busy(); }
    bool active() const override { return _model->active(); }
    void setActive(bool active) override { _model->setActive(active); }
    QCoro::Task<> refresh() override;
    void dispose() override;

    // What the store's factory makes: a live model per open worktree.
    static OpenRepositoryModelFactory factory();

private:
    RepositoryModel *_model;  // a child of this object
};

}  // namespace quorl
