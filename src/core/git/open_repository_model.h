#pragma once

// What the settings store needs of the model of each open worktree: a view of it that can be
// switched on and off, refreshed, asked whether an operation runs, and disposed. The store owns
// one per worktree path and makes them through a factory, so the live, self-refreshing model
// plugs in without the store changing. StaticRepositoryModel is the stand-in that reads nothing.

#include "core/git/git_model.h"

#include <QObject>

#include <QCoroTask>

#include <functional>

namespace quorl {

class GitService;

class OpenRepositoryModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const GitRepository &repository() const = 0;
    // An operation handed to the model runs.
    virtual bool busy() const = 0;
    virtual bool active() const = 0;
    // Turns live updates on or off.
    virtual void setActive(bool active) = 0;
    // Completes after a read that started after the call.
    virtual QCoro::Task<> refresh() = 0;
    // Final: no more reads, no more notifications.
    virtual void dispose() = 0;

Q_SIGNALS:
    void changed();
};

// Makes the model of a newly opened worktree (owned by the caller).
using OpenRepositoryModelFactory =
    std::function<OpenRepositoryModel *(GitService *service, const GitRepository &repository, bool active)>;

// Holds the repository and its flags and reads nothing.
class StaticRepositoryModel : public OpenRepositoryModel {
    Q_OBJECT

public:
    StaticRepositoryModel(GitService *service, GitRepository repository, bool active, QObject *parent = nullptr);

    GitService *service() const { return _service; }
    const GitRepository &repository() const override { return _repository; }
    bool busy() const override { return _busy; }
    bool active() const override { return _active; }
    void setActive(bool active) override;
    QCoro::Task<> refresh() override;
    void dispose() override;

    bool disposed() const { return _disposed; }
    int refreshCount() const { return _refreshCount; }
    void setBusy(bool busy) { _busy = busy; }

private:
    GitService *_service;
    GitRepository _repository;
    bool _active;
    bool _busy = false;
    bool _disposed = false;
    int _refreshCount = 0;
};

}  // namespace quorl
