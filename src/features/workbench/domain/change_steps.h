#pragma once

// The change list's repository steps on the model's worktree. Stage, unstage and discard run inside
// the model's operate (busy meanwhile, a fresh read afterwards); each does nothing once the model is
// gone.

#include "core/git/git_model.h"
#include "core/git/repository_model.h"
#include "core/workflows/change_actions.h"

#include <QList>
#include <QPointer>

#include <QCoroTask>

#include <optional>

namespace quorl {

QCoro::Task<> stageInModel(QPointer<RepositoryModel> model, QList<GitChange> changes);
QCoro::Task<> unstageInModel(QPointer<RepositoryModel> model, QList<GitChange> changes);
// What a discard of the changes would do, read outside operate; none once the model is gone.
QCoro::Task<std::optional<DiscardChangesPlan>> prepareDiscardInModel(QPointer<RepositoryModel> model,
                                                                     QList<GitChange> changes);
QCoro::Task<> discardInModel(QPointer<RepositoryModel> model, DiscardChangesPlan plan);

}  // namespace quorl
