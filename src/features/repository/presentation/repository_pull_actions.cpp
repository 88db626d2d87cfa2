/*
 * Drives a pull and the review of a saved pull as coroutines that hand over to one another. A pull
 * gathers its findings inside the page's runner and opens a dialog or a review only after that run
 * has ended. The stage is the lasting state they share: it turns away a second start, and scope
 * guards bring it back to idle when a coroutine ends, by return or by exception. Since the page
 * can go away during an await, the steps hold guarded pointers and test them again before touching
 * the page.
 */
#include "features/repository/presentation/repository_pull_actions.h"

#include "app/page/app_services.h"
#include "core/git/git_failure.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/platform/scope_exit.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/workflows/saved_pull_service.h"
#include "features/git_workflow/presentation/pull_dialogs.h"
#include "features/git_workflow/presentation/pull_recovery_dialog.h"
#include "features/repository/presentation/repository_page.h"

#include <QLineEdit>

#include <memory>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// What the first part of a pull found, handed out of the page's runner.
struct PullCheck {
    // Stays false when the run failed or the model went away midway, and pull() then stops without
    // a dialog. A clean pull sets it too but leaves record and dirty unset, so nothing more
    // follows.
    bool finished = false;
    std::optional<SavedPullRecord> record;
    bool dirty = false;
    QString branch;
    QList<GitChange> changes;
    // For a dirty checkout either this or problem is set, depending on whether prepare() returned
    // or threw.
    std::optional<SavedPullPlan> plan;
    std::optional<QString> problem;
};

}  // namespace

RepositoryPullActions::RepositoryPullActions(RepositoryPage *page) : QObject(page), _page(page) {}

SavedPullService *RepositoryPullActions::_savedPull() const
{
    return _page ? AppServicesScope::read(_page)->savedPull : nullptr;
}

void RepositoryPullActions::_setStage(Stage stage)
{
    // Setting the same stage again emits nothing. Nested guards rely on this: when a save-and-pull
    // ends in a review, the review's guard sets idle first and the guard of _choose() then changes
    // nothing.
    if (stage == _stage)
        return;
    _stage = stage;
    Q_EMIT changed();
}

void RepositoryPullActions::_refresh()
{
    if (RepositoryModel *m = _page ? _page->model() : nullptr)
        m->refresh();
}

QCoro::Task<> RepositoryPullActions::pull()
{
    RepositoryModel *m = _page ? _page->model() : nullptr;
    if (!m || _stage != Stage::idle || _page->page().page().working || m->busy())
        co_return;
    QPointer<RepositoryPullActions> self(this);
    SavedPullService *saved = _savedPull();
    if (!saved) {
        _page->page().setMessage(u"Pulling is not available in this window."_s);
        co_return;
    }
    // Set before the first await, so a second click that arrives while the journal is being read
    // fails the idle test above.
    _setStage(Stage::checking);
    // Gives back only the checking stage. Once _choose() or _review() has taken over, their own
    // guards do the reset.
    const ScopeExit settle([self] {
        if (self && self->_stage == Stage::checking)
            self->_setStage(Stage::idle);
    });

    QPointer<RepositoryModel> target(m);
    const RepositoryGit git = *_page->page().git();
    QPointer<SavedPullService> pulls(saved);
    const GitRepository repository = m->repository();
    QPointer<GitWorkspace> workspace = _page->windowBloc().workspace();
    const QString workspaceId = _page->windowBloc().context().workspaceId;
    // The runner takes a task without a result, so the findings come back through this shared
    // object.
    auto check = std::make_shared<PullCheck>();
    std::function<QCoro::Task<>()> action = [target, git, pulls, repository, workspace, workspaceId,
                                             check]() -> QCoro::Task<> {
        QCoro::Task<std::optional<SavedPullRecord>> reading = requireOwner(pulls).read(repository);
        check->record = co_await reading;
        if (check->record) {
            check->finished = true;
            co_return;
        }
        QCoro::Task<GitPullState> prechecking = git.pullPreflight();
        const GitPullState state = co_await prechecking;
        // Ending here leaves finished false, which the code after the run reads as nothing to
        // show.
        if (!target)
            co_return;
        if (state.changes.isEmpty()) {
            // Fast-forward only, refused when the branch, the head or the files moved meanwhile.
            std::function<QCoro::Task<>()> pulling = [git, repository, workspace, workspaceId,
                                                      state]() -> QCoro::Task<> {
                // Looked up inside the operation, so the wait for the transport also counts as
                // model work and its result is fresh when the command starts.
                QCoro::Task<std::optional<GitTransport>> finding =
                    WorkspaceGit::transportFor(workspace, workspaceId, repository.path);
                const std::optional<GitTransport> transport = co_await finding;
                QCoro::Task<> remote = git.remote(u"pull"_s, transport, state.branch, state.head);
                co_await remote;
            };
            QCoro::Task<> operating = target->operate(pulling);
            co_await operating;
            check->finished = true;
            co_return;
        }
        check->dirty = true;
        check->branch = state.branch;
        check->changes = state.changes;
        // A plan that cannot be made leaves only review and fetch, with the reason.
        try {
            QCoro::Task<SavedPullPlan> preparing = requireOwner(pulls).prepare(repository);
            check->plan = co_await preparing;
        } catch (...) {
            // Kept as text instead of passed on: an exception leaving the action would skip
            // finished, and the dialog with it.
            check->problem = describeError(std::current_exception());
        }
        check->finished = true;
    };
    QCoro::Task<> ran = _page->run(action);
    co_await ran;
    // The run may have outlived this object or its page, so both are tested before any member is
    // read.
    if (!self || !self->_page || !check->finished)
        co_return;
    if (check->record) {
        QCoro::Task<> reviewing = self->_review(check->record);
        co_await reviewing;
        co_return;
    }
    if (!check->dirty)
        co_return;
    // The plan was made after the pre-check, so its branch and changes are the later reading. Both
    // values come from the same source, to keep the dialog's branch and count consistent.
    const QString branch = check->plan ? check->plan->branch : check->branch;
    const int count = distinctChangedPaths(check->plan ? check->plan->changes : check->changes);
    QCoro::Task<> choosing = self->_choose(branch, count, check->plan, check->problem);
    co_await choosing;
}

// The arguments are taken by value because the coroutine is suspended while the dialog is open,
// and references to the caller's data would have to last that long.
QCoro::Task<> RepositoryPullActions::_choose(QString branch, int count, std::optional<SavedPullPlan> plan,
                                             std::optional<QString> problem)
{
    QPointer<RepositoryPullActions> self(this);
    _setStage(Stage::choosing);
    const ScopeExit settle([self] {
        if (self)
            self->_setStage(Stage::idle);
    });
    // The choice waits for the user with the page idle.
    QCoro::Task<std::optional<QString>> asking = showDirtyPullDialog(_page.data(), branch, count, plan, problem);
    const std::optional<QString> choice = co_await asking;
    // An empty choice means the dialog gave no answer; nothing is changed and the guard returns
    // the stage to idle.
    if (!self || !self->_page || !choice)
        co_return;
    if (*choice == u"review") {
        self->showLocalChanges();
        self->_refresh();
    } else if (*choice == u"fetch") {
        self->_setStage(Stage::saving);
        QCoro::Task<> fetching = self->_remote(u"fetch"_s);
        co_await fetching;
    } else if (*choice == u"save" && plan) {
        // Reached only with a plan, which is dereferenced next. Without one, an answer of save
        // falls through and does nothing.
        self->_setStage(Stage::saving);
        QCoro::Task<> saving = self->_saveAndPull(*plan);
        co_await saving;
    }
}

QCoro::Task<> RepositoryPullActions::_remote(QString operation)
{
    if (!_page || !_page->model())
        co_return;
    QCoro::Task<> ran = _page->page().remote(operation);
    co_await ran;
}

// Three layers work together here: the page's runner executes action, action shows the progress
// dialog, and the dialog calls run with its control. The work itself happens in step, inside the
// model's operate. The outcome travels back the same way, from step through result and the dialog
// into outcome.
QCoro::Task<> RepositoryPullActions::_saveAndPull(SavedPullPlan plan)
{
    RepositoryModel *m = _page ? _page->model() : nullptr;
    SavedPullService *saved = _savedPull();
    if (!m || !saved)
        co_return;
    QPointer<RepositoryPullActions> self(this);
    QPointer<RepositoryPage> page = _page;
    QPointer<RepositoryModel> target(m);
    QPointer<SavedPullService> pulls(saved);
    const GitRepository repository = m->repository();
    QPointer<GitWorkspace> workspace = _page->windowBloc().workspace();
    const QString workspaceId = _page->windowBloc().context().workspaceId;
    auto outcome = std::make_shared<std::optional<SavedPullOutcome>>();
    auto after = std::make_shared<std::optional<SavedPullRecord>>();
    // The progress dialog hands its control to the run, which holds the model busy throughout.
    SavedPullProgressDialog::Run run = [target, pulls, repository, plan, workspace,
                                        workspaceId](SavedPullControl *control) -> QCoro::Task<SavedPullOutcome> {
        // This coroutine has to deliver an outcome, so a vanished model is reported as a failure
        // rather than by a plain return.
        if (!target)
            throw GitFailure(u"The window closed before the pull could run."_s);
        // operate runs a task without a value, so step leaves its outcome here for the lines after
        // it.
        auto result = std::make_shared<SavedPullOutcome>();
        QPointer<SavedPullControl> progress(control);
        std::function<QCoro::Task<>()> step = [pulls, repository, plan, workspace, workspaceId, progress,
                                               result]() -> QCoro::Task<> {
            QCoro::Task<std::optional<GitTransport>> finding =
                WorkspaceGit::transportFor(workspace, workspaceId, repository.path);
            const std::optional<GitTransport> transport = co_await finding;
            QCoro::Task<SavedPullOutcome> executing =
                requireOwner(pulls).execute(repository, plan, progress.data(), transport);
            *result = co_await executing;
        };
        QCoro::Task<> operating = target->operate(step);
        co_await operating;
        SavedPullOutcome done = *result;
        co_return done;
    };
    std::function<QCoro::Task<>()> action = [page, run, pulls, repository, outcome, after]() -> QCoro::Task<> {
        QCoro::Task<std::optional<SavedPullOutcome>> showing = showSavedPullProgress(page.data(), run);
        *outcome = co_await showing;
        if (!*outcome || !page)
            co_return;
        // The journal is read again after the run, because what it holds now decides between
        // opening a review and showing a plain message.
        QCoro::Task<std::optional<SavedPullRecord>> reading = requireOwner(pulls).read(repository);
        *after = co_await reading;
    };
    QCoro::Task<> ran = _page->run(action);
    co_await ran;
    // A message already on the page is left standing: neither the outcome's text nor a review
    // replaces it.
    if (!self || !page || !*outcome || page->page().page().message)
        co_return;
    if (!*after) {
        page->page().setMessage((*outcome)->message);
        co_return;
    }
    // Stopped for attention, unfinished or done: its review opens at once.
    QCoro::Task<> reviewing = self->_review(*after);
    co_await reviewing;
}

QCoro::Task<> RepositoryPullActions::reviewPull(std::optional<SavedPullRecord> record)
{
    // Only this outside entry asks for idle. pull() and _saveAndPull() call _review() directly,
    // while the stage is still checking or saving, and would be refused here.
    if (!_page || _stage != Stage::idle)
        co_return;
    QCoro::Task<> reviewing = _review(std::move(record));
    co_await reviewing;
}

QCoro::Task<> RepositoryPullActions::_review(std::optional<SavedPullRecord> record)
{
    QPointer<RepositoryPullActions> self(this);
    RepositoryModel *m = _page ? _page->model() : nullptr;
    SavedPullService *saved = _savedPull();
    // Returns before the stage is touched, so a caller's stage stays as it was and its own guard
    // clears it.
    if (!m || !saved)
        co_return;
    _setStage(Stage::reviewing);
    const ScopeExit settle([self] {
        if (self)
            self->_setStage(Stage::idle);
    });
    QPointer<SavedPullService> pulls(saved);
    const GitRepository repository = m->repository();
    // A record handed in is used as it is. Otherwise the journal is read within the page's runner,
    // so the page counts as working during the read.
    if (!record) {
        auto read = std::make_shared<std::optional<SavedPullRecord>>();
        auto finished = std::make_shared<bool>(false);
        std::function<QCoro::Task<>()> action = [pulls, repository, read, finished]() -> QCoro::Task<> {
            QCoro::Task<std::optional<SavedPullRecord>> reading = requireOwner(pulls).read(repository);
            *read = co_await reading;
            *finished = true;
        };
        QCoro::Task<> ran = _page->run(action);
        co_await ran;
        // The flag tells a failed read from an empty journal. Without it, a failure would also be
        // announced as having no saved pull to review.
        if (!self || !self->_page || !*finished)
            co_return;
        if (!*read) {
            self->_page->page().setMessage(u"No saved pull needs review."_s);
            co_return;
        }
        record = *read;
    }
    RepositoryPage *page = self->_page;
    QPointer<RepositoryPage> shown(page);
    QPointer<WindowBloc> bloc(&page->windowBloc());
    // Busy while the dialog restores or finishes, else as working as the page is.
    std::function<void(bool)> busy = [shown, bloc](bool running) {
        if (!bloc)
            return;
        bloc->working = running || (shown && shown->page().page().working);
        bloc->markChanged();
    };
    std::function<void()> backups = [shown] {
        if (shown)
            shown->showBackupsDialog();
    };
    QCoro::Task<std::optional<QString>> showing =
        showPullRecoveryDialog(page, saved, repository, *record, std::move(busy), std::move(backups));
    const std::optional<QString> answer = co_await showing;
    if (!self || !self->_page)
        co_return;
    // An empty answer compares unequal to the text, so closing the dialog only skips this step.
    // The refresh below still runs, since the dialog can have restored or finished something.
    if (answer == u"review")
        self->showLocalChanges();
    self->_refresh();
}

void RepositoryPullActions::showLocalChanges()
{
    if (!_page)
        return;
    WindowUi::Changes changes;
    changes.history = false;
    changes.sessions = false;
    changes.pipelines = false;
    changes.activity = false;
    changes.filter = QString();
    changes.imagesOnly = false;
    changes.changeKinds = ChangeKinds{};
    _page->windowBloc().add(std::make_shared<UpdateUi>(std::move(changes)));
    // The line edit holds its own text, so it is emptied apart from the filter in the window's
    // state.
    if (QLineEdit *field = _page->filterText())
        field->clear();
}

}  // namespace quorl
