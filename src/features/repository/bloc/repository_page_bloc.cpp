/*
 * Carries out what the user does on a repository page and publishes the outcome as new page
 * records and as interface changes sent to the window. An action looks up the live model through
 * the window, binds a RepositoryGit value to it, and after an await reaches the page only through
 * a guarded pointer, since page and window may have gone meanwhile. Commits and remote commands go
 * through run(), which marks page and window as working and turns a failure into the page message.
 * History reads bypass run() and share _commitGeneration instead: a result is shown only if no
 * later choice has raised the counter.
 */
#include "features/repository/bloc/repository_page_bloc.h"

#include "app/page/change_filter.h"
#include "core/git/git_service.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "core/images/difference_index.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/state/failures.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The holder after an await while its page is open, else the page's closed error thrown.
RepositoryPageBloc &held(const QPointer<RepositoryPageBloc> &self)
{
    // The null test must come first: the page may be destroyed, or still exist but be closed. The
    // returned reference holds only until the next await, after which held() has to be asked
    // again.
    if (!self || !self->isOpen())
        std::rethrow_exception(RepositoryPageBloc::closedError());
    return *self;
}

}  // namespace

// The window is held in a QPointer and may be null from the start, so methods test it before use.
RepositoryPageBloc::RepositoryPageBloc(WindowBloc *window, QObject *parent)
    : FeatureBloc<RepositoryPageData>(RepositoryPageData{}, QWEventConcurrency::sequential, parent), _window(window)
{
}

std::exception_ptr RepositoryPageBloc::closedError()
{
    return std::make_exception_ptr(StateError(u"The window closed before the operation finished."_s));
}

void RepositoryPageBloc::setMessage(const std::optional<QString> &message)
{
    // _publish() copies the current record with just the named field replaced, so the other fields
    // survive each setter.
    if (message != page().message)
        _publish({.message = message});
}

void RepositoryPageBloc::setWorking(bool working)
{
    if (working != page().working)
        _publish({.working = working});
}

void RepositoryPageBloc::setJumpOpen(bool open)
{
    if (open != page().jumpOpen)
        _publish({.jumpOpen = open});
}

void RepositoryPageBloc::setHistoryChanges(const QList<GitChange> &changes)
{
    // The held list itself (or empty for empty): nothing new. An equal list made elsewhere still
    // publishes.
    if (changes.isSharedWith(page().historyChanges))
        return;
    _publish({.historyChanges = changes});
}

void RepositoryPageBloc::setCollapsedFileFolders(const QSet<QString> &folders) { _publish({.collapsedFileFolders = folders}); }

void RepositoryPageBloc::setHistoryLoading(bool loading)
{
    if (loading != page().historyLoading)
        _publish({.historyLoading = loading});
}

void RepositoryPageBloc::setLastRepositorySection(WorkbenchSection section)
{
    if (section != page().lastRepositorySection)
        _publish({.lastRepositorySection = section});
}

void RepositoryPageBloc::setLastAgentsSection(WorkbenchSection section)
{
    if (section != page().lastAgentsSection)
        _publish({.lastAgentsSection = section});
}

// The cast gives null when the window has no model or one of another kind. The caller does not own
// the result; code that awaits keeps it in a QPointer.
RepositoryModel *RepositoryPageBloc::model() const
{
    if (!_window)
        return nullptr;
    auto *live = qobject_cast<LiveRepositoryModel *>(_window->model());
    return live ? &live->model() : nullptr;
}

// Service and repository are taken as they are now. A value obtained before the window changes its
// model keeps pointing at the earlier repository.
std::optional<RepositoryGit> RepositoryPageBloc::git() const
{
    RepositoryModel *m = model();
    if (!m)
        return std::nullopt;
    return RepositoryGit(m->service(), m->repository());
}

// Interface state belongs to the window, so a change is sent as an event and not written directly.
// Without a window it is dropped.
void RepositoryPageBloc::_sendUi(WindowUi::Changes changes)
{
    if (_window)
        _window->add(std::make_shared<UpdateUi>(std::move(changes)));
}

// The page's working flag is the lock: it is tested and set with no await between, so a second
// call made during the first one returns at once without running its action.
QCoro::Task<> RepositoryPageBloc::run(std::function<QCoro::Task<>()> action)
{
    if (page().working)
        co_return;
    QPointer<RepositoryPageBloc> self(this);
    QPointer<WindowBloc> window = _window;
    if (window)
        window->working = true;
    setWorking(true);
    setMessage(std::nullopt);
    // failureOf() collects the failure instead of letting it escape, so the cleanup below runs
    // after a failed action too.
    QCoro::Task<FirstFailure> guarded = failureOf(std::move(action));
    const FirstFailure outcome = co_await guarded;
    const std::exception_ptr failure = outcome.first();
    // The window is released before the page is looked at, because it can outlive the page;
    // returning earlier would leave it marked as working. Its flag is a plain field, so
    // markChanged() has to announce the change.
    if (window) {
        window->working = false;
        window->markChanged();
    }
    // Returns quietly where other methods use held(), which would throw and make run() itself
    // fail.
    if (!self || !self->isOpen())
        co_return;
    // The message is set before working is lowered, so an observer that sees the page idle again
    // already finds the failure.
    if (failure)
        self->setMessage(describeError(failure));
    self->setWorking(false);
}

bool RepositoryPageBloc::canCommit() const
{
    RepositoryModel *m = model();
    return m && !page().working && !m->busy() && _window;
}

// Repository, identity and text are fixed before the action starts and captured by value, so a
// later change in the window cannot redirect the commit. Throws the closed error if the page is
// gone once run() returns.
QCoro::Task<bool> RepositoryPageBloc::commit(QString text, bool amend)
{
    RepositoryModel *m = model();
    if (!m || !_window)
        co_return false;
    QPointer<RepositoryPageBloc> self(this);
    QPointer<RepositoryModel> target(m);
    const RepositoryGit git(m->service(), m->repository());
    GitWorkspace *workspace = _window->workspace();
    // Without a workspace the commit is made with no explicit identity.
    const std::optional<AccountProfile> identity =
        workspace ? workspace->commitIdentity(_window->context().workspaceId, git.repository().path) : std::nullopt;
    auto action = [target, git, text, identity, amend]() -> QCoro::Task<> {
        if (!target)
            co_return;
        auto committing = [git, text, identity, amend]() -> QCoro::Task<> {
            QCoro::Task<> done = git.commit(text, identity, amend);
            co_await done;
        };
        // A coroutine lambda's captures live in the lambda object, not in its coroutine frame.
        // Holding it in a local keeps them alive until operate() has been awaited; a temporary
        // could die while the coroutine is suspended.
        std::function<QCoro::Task<>()> step = committing;
        QCoro::Task<> operating = target->operate(step);
        co_await operating;
    };
    std::function<QCoro::Task<>()> running = action;
    QCoro::Task<> ran = run(running);
    co_await ran;
    RepositoryPageBloc &holder = held(self);
    // run() does not pass a failure on, it only leaves it in the page message, so the result is
    // read from there.
    co_return !holder.page().message.has_value();
}

QCoro::Task<QString> RepositoryPageBloc::amendProposal()
{
    RepositoryModel *m = model();
    if (!m || !m->snapshot() || !m->snapshot()->head)
        co_return QString();
    const QString head = *m->snapshot()->head;
    // A separate flag, because an empty subject is possible and must not be taken for a head that
    // was not found.
    bool known = false;
    QString subject;
    for (const GitCommit &commit : m->snapshot()->history) {
        if (commit.oid == head) {
            known = true;
            subject = commit.subject;
            break;
        }
    }
    if (!known)
        co_return QString();
    QPointer<RepositoryPageBloc> self(this);
    const RepositoryGit git(m->service(), m->repository());
    QString proposal = subject;
    // The subject is already in place as the proposal, so a failed read simply leaves it.
    // git.commitMessage() is called inside the try because it can throw before returning a task.
    try {
        QCoro::Task<QString> reading = git.commitMessage(head);
        proposal = co_await reading;
    } catch (...) {
    }
    // Called only for its exception: a closed page gets no proposal.
    held(self);
    co_return proposal;
}

QCoro::Task<> RepositoryPageBloc::remote(QString operation, std::optional<QString> expectedBranch,
                                         std::optional<QString> expectedHead)
{
    RepositoryModel *m = model();
    if (!m || !_window)
        co_return;
    QPointer<RepositoryModel> target(m);
    const RepositoryGit git(m->service(), m->repository());
    QPointer<GitWorkspace> workspace = _window->workspace();
    const QString workspaceId = _window->context().workspaceId;
    auto action = [target, git, workspace, workspaceId, operation, expectedBranch, expectedHead]() -> QCoro::Task<> {
        if (!target)
            co_return;
        // The transport is looked up inside the step, so it is found when operate() runs the step
        // and not when the user asked. Workspace and model are guarded pointers, as either may go
        // before then.
        auto step = [git, workspace, workspaceId, operation, expectedBranch, expectedHead]() -> QCoro::Task<> {
            QCoro::Task<std::optional<GitTransport>> finding =
                WorkspaceGit::transportFor(workspace, workspaceId, git.repository().path);
            const std::optional<GitTransport> transport = co_await finding;
            QCoro::Task<> done = git.remote(operation, transport, expectedBranch, expectedHead);
            co_await done;
        };
        std::function<QCoro::Task<>()> steps = step;
        QCoro::Task<> operating = target->operate(steps);
        co_await operating;
    };
    std::function<QCoro::Task<>()> running = action;
    QCoro::Task<> ran = run(running);
    co_await ran;
}

QCoro::Task<> RepositoryPageBloc::selectCommit(GitCommit commit, bool openFile, bool restore)
{
    RepositoryModel *m = model();
    if (!m || !_window)
        co_return;
    // Marks this choice as the newest. If choosing A gives 1 and choosing B then gives 2, A's read
    // finds 1 != 2 when it finishes and its files are dropped.
    const int generation = ++_commitGeneration;
    QPointer<RepositoryPageBloc> self(this);
    std::optional<GitChange> remembered;
    if (!restore) {
        // Read before the change below clears it, so the same file can be selected again in the
        // new commit.
        remembered = _window->ui().historySelected;
        _sendUi({.commit = commit, .clearChangeSelection = true});
    }
    // The old list is emptied at once, so the previous commit's files do not stand under the new
    // one while reading.
    setHistoryLoading(true);
    setHistoryChanges({});
    const RepositoryGit git(m->service(), m->repository());
    std::exception_ptr failure;
    QList<GitChange> files;
    try {
        QCoro::Task<QList<GitChange>> reading = git.commitChanges(commit);
        files = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    RepositoryPageBloc &holder = held(self);
    if (failure) {
        holder.setMessage(describeError(failure));
    } else if (holder._commitGeneration == generation) {
        holder.setHistoryChanges(files);
        // Picks among the files the filter lets through: the remembered path if present, else the
        // first. With a.cpp and b.cpp and b.cpp remembered, a.cpp is taken first and then replaced
        // by b.cpp. With nothing remembered and openFile false, as in a plain restore, the
        // selection is left alone.
        if ((remembered || openFile) && holder._window) {
            const ChangeFilter filter = holder._window->ui().changeFilter();
            std::optional<GitChange> chosen;
            for (const GitChange &file : files) {
                if (!filter.includes(file))
                    continue;
                if (!chosen)
                    chosen = file;
                if (remembered && file.path == remembered->path) {
                    chosen = file;
                    break;
                }
            }
            if (chosen)
                holder._sendUi({.selected = chosen});
        }
    }
    // An outdated read must not end the loading state, which by now belongs to a later choice.
    if (holder._commitGeneration == generation)
        holder.setHistoryLoading(false);
}

// Looks in the loaded history, then in the snapshot, and asks Git only when both lack the commit.
// The first two need the full id; the Git search also accepts the start of one. An id that matches
// nothing ends without a message.
QCoro::Task<> RepositoryPageBloc::selectCommitById(QString id)
{
    RepositoryModel *m = model();
    if (!m)
        co_return;
    QPointer<RepositoryPageBloc> self(this);
    std::optional<GitCommit> found;
    for (const GitCommit &commit : _historyCommits) {
        if (commit.oid == id) {
            found = commit;
            break;
        }
    }
    if (!found && m->snapshot()) {
        for (const GitCommit &commit : m->snapshot()->history) {
            if (commit.oid == id) {
                found = commit;
                break;
            }
        }
    }
    if (!found) {
        const RepositoryGit git(m->service(), m->repository());
        std::exception_ptr failure;
        QList<GitCommit> matches;
        try {
            QCoro::Task<QList<GitCommit>> searching = git.findCommit(id);
            matches = co_await searching;
        } catch (...) {
            failure = std::current_exception();
        }
        RepositoryPageBloc &holder = held(self);
        if (failure) {
            holder.setMessage(describeError(failure));
            co_return;
        }
        if (!matches.isEmpty())
            found = matches.first();
    }
    if (!found)
        co_return;
    // Asked again because this point is also reached without the search above, and the page is
    // needed from here on.
    RepositoryPageBloc &holder = held(self);
    const GitCommit chosen = *found;
    QCoro::Task<> selecting = holder.selectCommit(chosen);
    co_await selecting;
}

QCoro::Task<> RepositoryPageBloc::openCommitFile(GitCommit commit)
{
    if (!_window)
        co_return;
    const WindowUi &ui = _window->ui();
    // The held list can be used only when it belongs to this commit and is complete; while loading
    // it is empty, so the commit is read anew below.
    if (ui.commit && ui.commit->oid == commit.oid && !page().historyLoading) {
        // A file already selected stays selected.
        if (ui.historySelected)
            co_return;
        const ChangeFilter filter = ui.changeFilter();
        for (const GitChange &file : page().historyChanges) {
            if (filter.includes(file)) {
                _sendUi({.selected = file});
                co_return;
            }
        }
        co_return;
    }
    QCoro::Task<> selecting = selectCommit(commit, true);
    co_await selecting;
}

// Knows only the loaded commits, so children outside them are absent. The list is walked
// backwards: with C, B, A loaded and both C and B having parent A, the result for A is B, C.
QStringList RepositoryPageBloc::commitChildren(const QString &id) const
{
    QStringList children;
    for (auto it = _historyCommits.crbegin(); it != _historyCommits.crend(); ++it) {
        if (it->parents.contains(id))
            children.append(it->oid);
    }
    return children;
}

QCoro::Task<> RepositoryPageBloc::selectHistoryRef(std::optional<QString> ref)
{
    if (!_window)
        co_return;
    QPointer<RepositoryPageBloc> self(this);
    const std::optional<GitCommit> selected = _window->ui().commit;
    // A chosen commit is kept unless a test says otherwise. With no reference, or no model, there
    // is no test and it stays; with no commit chosen, keep is false.
    bool keep = selected.has_value();
    RepositoryModel *m = model();
    if (selected && ref && m) {
        const RepositoryGit git(m->service(), m->repository());
        try {
            QCoro::Task<bool> testing = git.reaches(*ref, selected->oid);
            keep = co_await testing;
        } catch (...) {
            // If reachability cannot be determined, the commit is let go as though the reference
            // did not reach it.
            keep = false;
        }
        held(self);
    }
    RepositoryPageBloc &holder = held(self);
    // Raising the counter makes a pending file read stale, and since a stale read leaves the
    // loading flag alone, it is lowered here. When the commit is kept the counter stays, so its
    // pending read still arrives.
    if (!keep) {
        ++holder._commitGeneration;
        holder.setHistoryChanges({});
        holder.setHistoryLoading(false);
    }
    // The window may have gone during the await even though the page is still open.
    if (!holder._window)
        co_return;
    holder._window->setHistoryRef(ref);
    holder._sendUi(
        {.history = true, .sessions = false, .pipelines = false, .clearSelection = !keep, .clearCommit = !keep});
}

// The counter goes up first, so a read still under way can neither fill the list again nor touch
// the loading flag.
void RepositoryPageBloc::leaveCommit()
{
    ++_commitGeneration;
    setHistoryChanges({});
    setHistoryLoading(false);
    _sendUi({.clearSelection = true, .clearCommit = true});
}

void RepositoryPageBloc::scheduleImageDifferences(ImageDifferenceIndex &index, const QList<GitChange> &images,
                                                  bool enabled, const QString &text) const
{
    RepositoryModel *m = model();
    // The service is dereferenced below, so a model without one schedules nothing.
    if (!m || !m->service())
        return;
    index.schedule(*m->service(), m->repository(), images, enabled, text, m->readCount());
}

}  // namespace quorl
