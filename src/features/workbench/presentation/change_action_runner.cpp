/*
 * Starts the change list's actions as detached coroutines and reports how they went through
 * signals. Each action passes either through run, which keeps the working flag and turns a failure
 * into a sentence, or, for stage, unstage and discard, through the page's runner when one is set.
 * Since the runner, the model and the dialog parent can be destroyed during a wait, coroutines
 * hold them by QPointer and look again after co_await. Discarding goes in three steps: prepare a
 * plan, ask, carry out that same plan.
 */
#include "features/workbench/presentation/change_action_runner.h"

#include "core/platform/desktop_open.h"
#include "core/state/errors.h"
#include "core/state/failures.h"
#include "features/workbench/domain/change_steps.h"
#include "shared/kit/confirm_action.h"
#include "shared/theme/app_theme_builder.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorl {

QString discardTitle(qsizetype count)
{
    // One file reads "1 file?"; other counts, 0 included, take the plural.
    return QStringLiteral("Discard changes in ") + QString::number(count)
           + (count == 1 ? QStringLiteral(" file?") : QStringLiteral(" files?"));
}

QCoro::Task<bool> confirmDiscardChanges(QWidget *parent, QList<GitChange> changes, bool backupsEnabled)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("discard-content"));
    content->setFixedWidth(420);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *intro = new QLabel(QStringLiteral("Tracked files will return to their staged version. New files will be removed."),
                             content);
    intro->setWordWrap(true);
    column->addWidget(intro);
    QStringList paths;
    for (const GitChange &change : changes)
        paths << change.displayPath();
    auto *list = new QLabel(paths.join(u'\n'));
    list->setObjectName(QStringLiteral("discard-paths"));
    // A QLabel guesses the format by default, so a path that looks like markup would be drawn as
    // rich text.
    list->setTextFormat(Qt::PlainText);
    auto *scroll = new QScrollArea(content);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The path list takes up to 30% of the window's height and scrolls beyond that: 240 px in a
    // window of 800, 180 px without a window, and at least 40 px in a very low one.
    const int windowHeight = parent && parent->window() ? parent->window()->height() : 600;
    scroll->setMaximumHeight(std::max(40, int(windowHeight * 0.3)));
    column->addWidget(scroll);
    auto *backup = new QLabel(backupsEnabled
                                  ? QStringLiteral("A recovery backup will be saved before discarding.")
                                  : QStringLiteral("Automatic backups are disabled. These changes cannot be recovered "
                                                   "through the app."),
                              content);
    backup->setObjectName(QStringLiteral("discard-backup"));
    backup->setWordWrap(true);
    column->addWidget(backup);
    ConfirmOptions options;
    options.content = content;
    options.confirmKey = QStringLiteral("discard-confirm");
    QCoro::Task<bool> asking = confirmAction(parent, discardTitle(changes.size()), QStringLiteral("Discard changes"),
                                             true, options);
    const bool confirmed = co_await asking;
    co_return confirmed;
}

ChangeActionRunner::ChangeActionRunner(RepositoryModel *model, QWidget *dialogs, std::function<bool()> backupsEnabled,
                                       QObject *parent)
    : QObject(parent), _model(model), _dialogs(dialogs), _backupsEnabled(std::move(backupsEnabled))
{
}

std::exception_ptr ChangeActionRunner::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The change actions were closed.")));
}

void ChangeActionRunner::run(std::function<QCoro::Task<>()> action)
{
    // Opening and revealing pass here too, so they are also dropped while the model is busy.
    if (_working || !_model || _model->busy())
        return;
    // Set before the signals, so a slot that asks for another action at once is turned away by the
    // check above.
    _working = true;
    Q_EMIT workingChanged(true);
    Q_EMIT reported(std::nullopt);
    // The lambda captures nothing and takes self and action as parameters: a coroutine copies its
    // parameters into its frame, while captures would stay in this local closure, which is gone
    // once run returns.
    auto running = [](QPointer<ChangeActionRunner> self, std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(action));
        const std::optional<QString> failure = co_await guarded;
        ChangeActionRunner &runner = requireOwner(self);
        // Cleared before the signal, so slots already see working() as false. The failure is
        // reported after that.
        runner._working = false;
        Q_EMIT runner.workingChanged(false);
        if (failure)
            Q_EMIT runner.reported(*failure);
    };
    detach(running(QPointer<ChangeActionRunner>(this), std::move(action)));
}

void ChangeActionRunner::runChange(std::function<QCoro::Task<>()> action)
{
    if (!_repositoryRunner) {
        run(std::move(action));
        return;
    }
    // On this path _working stays as it is and neither signal is sent; busy state and messages are
    // up to the page's runner.
    if (_working || !_model || _model->busy())
        return;
    detach(_repositoryRunner(std::move(action)));
}

void ChangeActionRunner::operateOn(QList<GitChange> changes, ChangeStep step)
{
    // The action may start later than this call, so it takes the model as a weak pointer and the
    // changes by value. These captures live in the std::function, which has to outlast the
    // coroutine made from it.
    QPointer<RepositoryModel> model = _model;
    runChange([model, changes, step]() -> QCoro::Task<> {
        QCoro::Task<> running = step(model, changes);
        co_await running;
    });
}

void ChangeActionRunner::stage(QList<GitChange> changes) { operateOn(std::move(changes), &stageInModel); }

void ChangeActionRunner::unstage(QList<GitChange> changes) { operateOn(std::move(changes), &unstageInModel); }

void ChangeActionRunner::discard(QList<GitChange> changes)
{
    QPointer<ChangeActionRunner> self(this);
    runChange([self, changes]() -> QCoro::Task<> {
        QPointer<RepositoryModel> model = requireOwner(self)._model;
        QCoro::Task<std::optional<DiscardChangesPlan>> preparing = prepareDiscardInModel(model, changes);
        const std::optional<DiscardChangesPlan> plan = co_await preparing;
        // No plan means nothing to confirm; the action then ends without a failure.
        if (!plan)
            co_return;
        ChangeActionRunner &runner = requireOwner(self);
        if (!runner._dialogs)
            co_return;
        // Asked just before the dialog opens, so its text follows the current setting. Without a
        // callback backups count as enabled.
        const bool backups = runner._backupsEnabled ? runner._backupsEnabled() : true;
        // Lists the plan's changes, not the requested ones, so what the user confirms is what
        // discardInModel gets.
        QCoro::Task<bool> asking = confirmDiscardChanges(runner._dialogs, plan->changes(), backups);
        const bool confirmed = co_await asking;
        // The dialog can stay open for long; both the runner and the model are checked again
        // before anything is discarded.
        requireOwner(self);
        if (!confirmed || !model)
            co_return;
        QCoro::Task<> discarding = discardInModel(model, *plan);
        co_await discarding;
    });
}

void ChangeActionRunner::openFile(QString path)
{
    run([path]() -> QCoro::Task<> {
        QCoro::Task<> opening = openWorkingFile(path);
        co_await opening;
    });
}

void ChangeActionRunner::reveal(QString path)
{
    run([path]() -> QCoro::Task<> {
        QCoro::Task<> revealing = revealWorkingPath(path);
        co_await revealing;
    });
}

}  // namespace quorl
