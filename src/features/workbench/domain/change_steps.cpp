/*
 * Runs stage, unstage and discard steps through the model's operate, and reads discard plans
 * straight from its service. Staging and unstaging share operateOn and differ only in the function
 * they pass. Discarding takes two calls: the plan from prepareDiscardInModel is what
 * discardInModel later carries out.
 */
#include "features/workbench/domain/change_steps.h"

#include "core/git/git_service.h"

#include <functional>

namespace quorl {

namespace {

using ChangeStep = QCoro::Task<> (*)(GitService &, GitRepository, QList<GitChange>);

// The action captures the service pointer and copies of the repository and changes, so it does not
// reach back through the model when it runs.
QCoro::Task<> operateOn(QPointer<RepositoryModel> model, QList<GitChange> changes, ChangeStep step)
{
    if (!model)
        co_return;
    GitService *service = model->service();
    const GitRepository repository = model->repository();
    // A coroutine lambda reads its captures from the closure, not from its own frame. Keeping the
    // closure in a named local holds them alive while operate is awaited.
    std::function<QCoro::Task<>()> action = [service, repository, changes, step]() -> QCoro::Task<> {
        QCoro::Task<> running = step(*service, repository, changes);
        co_await running;
    };
    QCoro::Task<> operating = model->operate(action);
    co_await operating;
}

}  // namespace

QCoro::Task<> stageInModel(QPointer<RepositoryModel> model, QList<GitChange> changes)
{
    QCoro::Task<> staging = operateOn(model, std::move(changes), &ChangeActions::stageChanges);
    co_await staging;
}

QCoro::Task<> unstageInModel(QPointer<RepositoryModel> model, QList<GitChange> changes)
{
    QCoro::Task<> unstaging = operateOn(model, std::move(changes), &ChangeActions::unstageChanges);
    co_await unstaging;
}

QCoro::Task<std::optional<DiscardChangesPlan>> prepareDiscardInModel(QPointer<RepositoryModel> model,
                                                                     QList<GitChange> changes)
{
    if (!model)
        co_return std::nullopt;
    GitService *service = model->service();
    const GitRepository repository = model->repository();
    QCoro::Task<DiscardChangesPlan> preparing = ChangeActions::prepareDiscardChanges(*service, repository, changes);
    DiscardChangesPlan plan = co_await preparing;
    co_return plan;
}

QCoro::Task<> discardInModel(QPointer<RepositoryModel> model, DiscardChangesPlan plan)
{
    if (!model)
        co_return;
    GitService *service = model->service();
    const GitRepository repository = model->repository();
    // The plan is captured by value, so the discard follows exactly what was prepared earlier.
    std::function<QCoro::Task<>()> action = [service, repository, plan]() -> QCoro::Task<> {
        QCoro::Task<> discarding = ChangeActions::discardChanges(*service, repository, plan);
        co_await discarding;
    };
    QCoro::Task<> operating = model->operate(action);
    co_await operating;
}

}  // namespace quorl
