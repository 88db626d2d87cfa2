// Plans taken at review and the guarded runner of reviewed actions.

#include "core/workflows/git_workflow.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/platform/async.h"
#include "core/platform/scope_exit.h"
#include "core/workflows/workflow_state.h"

#include <QPointer>


using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The caller has just checked self, so it is used here at once. The reads run one after another,
// and an empty refs gives a plan that holds only the path and the fingerprint.
QCoro::Task<WorkflowPlan> prepareSteps(QPointer<GitService> self, GitRepository repository, QStringList refs)
{
    SavedPullJournal::requireReviewed(repository);
    WorkflowPlan plan;
    plan.path = repository.path;
    QCoro::Task<QString> fingerprinting = WorkflowState::workflowFingerprint(*self, repository);
    plan.fingerprint = co_await keepActionContext(std::move(fingerprinting));
    for (const QString &ref : refs) {
        // The service may be destroyed while an await is suspended, which turns the QPointer null,
        // so it is checked again before each use.
        requireOwner(self);
        QCoro::Task<QString> resolving = self->resolveCommit(repository, ref);
        QString commit = co_await keepActionContext(std::move(resolving));
        plan.commits.append({ref, std::move(commit)});
    }
    co_return plan;
}

}  // namespace

QCoro::Task<> GitWorkflow::_guardedSteps(QPointer<GitService> self, GitRepository repository, WorkflowPlan plan,
                                         QString reason, std::function<QCoro::Task<>()> action, bool backUp)
{
    SavedPullJournal::requireReviewed(repository);
    // The first check comes before the backup, so a plan that is already out of date is refused
    // without backing anything up.
    QCoro::Task<> checked = _validatePlan(*self, repository, plan);
    co_await keepActionContext(std::move(checked));
    requireOwner(self);
    if (backUp) {
        QCoro::Task<> backing = self->backUpBeforeChange(repository, reason);
        co_await keepActionContext(std::move(backing));
        requireOwner(self);
    }
    // Nothing may have changed while the backup was taken.
    QCoro::Task<> rechecked = _validatePlan(*self, repository, plan);
    co_await keepActionContext(std::move(rechecked));
    requireOwner(self);

    // From here on the repository is announced, whatever happens.
    const ScopeExit announce(GitService::Announcement{self, repository.commonDir});
    // A failed check or backup leaves the function before the announcement is set up, while a
    // throw from the action still passes through it.
    QCoro::Task<> acting = action();
    co_await keepActionContext(std::move(acting));
}

QCoro::Task<WorkflowPlan> GitWorkflow::prepareWorkflow(GitService &service, GitRepository repository, QStringList refs)
{
    QPointer<GitService> self(&service);
    // The lambda is not a coroutine itself: it hands its captures on as by-value parameters, so
    // the steps own copies in their own frame and can outlive the closure.
    auto steps = [self, repository, refs]() -> QCoro::Task<WorkflowPlan> {
        requireOwner(self);
        return prepareSteps(self, repository, refs);
    };
    QCoro::Task<WorkflowPlan> reading = service.exclusive(repository, std::move(steps), false);
    co_return co_await reading;
}

QCoro::Task<> GitWorkflow::_workflow(GitService &service, GitRepository repository, WorkflowPlan plan, QString reason,
                                     std::function<QCoro::Task<>()> action, bool backUp)
{
    QPointer<GitService> self(&service);
    // The owner check sits inside the steps so that it is made when they start, whenever exclusive
    // calls them.
    auto steps = [self, repository, plan, reason, action, backUp]() -> QCoro::Task<> {
        requireOwner(self);
        return _guardedSteps(self, repository, plan, reason, action, backUp);
    };
    QCoro::Task<> running = service.exclusive(repository, std::move(steps), true);
    co_await running;
}

// Compares the cheapest part first: the path without running Git, then the whole fingerprint, then
// each reference. It returns normally only when all of them match; a mismatch throws GitFailure.
QCoro::Task<> GitWorkflow::_validatePlan(GitService &service, GitRepository repository, WorkflowPlan plan)
{
    const QString changed = u"The checkout changed while reviewing this action. Review it again."_s;
    if (plan.path != repository.path)
        throw GitFailure(changed);
    QPointer<GitService> self(&service);
    QCoro::Task<QString> fingerprinting = WorkflowState::workflowFingerprint(service, repository);
    const QString fingerprint = co_await keepActionContext(std::move(fingerprinting));
    if (fingerprint != plan.fingerprint)
        throw GitFailure(changed);
    // The fingerprint describes the checkout, so another reference can move without altering it:
    // with "topic" reviewed at commit A and now at B, the fingerprint may still match but this
    // loop throws.
    for (const auto &[ref, commit] : plan.commits) {
        requireOwner(self);
        QCoro::Task<QString> resolving = self->resolveCommit(repository, ref);
        const QString now = co_await keepActionContext(std::move(resolving));
        if (now != commit)
            throw GitFailure(u"The target reference changed. Review it again."_s);
    }
}

}  // namespace quorl
