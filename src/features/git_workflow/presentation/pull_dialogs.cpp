/*
 * Builds the two dialogs of a pull over local changes and wraps each in a coroutine that opens it,
 * waits for QDialog::finished, copies the answer out and then deletes the dialog. The choice
 * dialog stores a string and accepts. The progress dialog gives its control to the run: control
 * changes redraw the window through _render(), and the end of the run stores the outcome, lifts
 * the close refusal and accepts. The wrappers hold the dialog by QPointer, since the parent window
 * can destroy it during the wait.
 */
#include "features/git_workflow/presentation/pull_dialogs.h"

#include "core/platform/async.h"
#include "core/state/describe_error.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int dirtyPullWidth = 530;

// Plain text format shows a branch name or failure message literally, even when it contains
// characters that Qt would otherwise take for markup.
QLabel *pullText(const QString &text, QWidget *parent, const QString &key = {})
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

}  // namespace

// Exactly 1 takes the singular, so a count of 0 reads "0 changed files on main."
QString dirtyPullSummary(int count, const QString &branch)
{
    return QString::number(count) + u" changed "_s + (count == 1 ? u"file"_s : u"files"_s) + u" on "_s + branch + u'.';
}

// Entries are compared by path alone: a, a, b gives 2, and an empty list gives 0.
int distinctChangedPaths(const QList<GitChange> &changes)
{
    QSet<QString> paths;
    paths.reserve(changes.size());
    for (const GitChange &change : changes)
        paths.insert(change.path);
    return int(paths.size());
}

QString savedPullStepTitle(SavedPullStep step)
{
    switch (step) {
    case SavedPullStep::fetching:
        return u"Fetching updates…"_s;
    case SavedPullStep::backingUp:
        return u"Checking and backing up local changes…"_s;
    case SavedPullStep::saving:
        return u"Saving local changes…"_s;
    case SavedPullStep::updating:
        return u"Updating the branch…"_s;
    case SavedPullStep::restoring:
        return u"Restoring changes and staging…"_s;
    }
    // Reached by a value outside the cases above. With no default label, a compiler that warns
    // about unhandled enumerators can point out a newly added step.
    return QString();
}

// ---- the choice ----

DirtyPullDialog::DirtyPullDialog(QString branch, int count, std::optional<SavedPullPlan> plan,
                                 std::optional<QString> problem, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"dirty-pull-dialog"_s);
    setModal(true);
    setWindowTitle(u"Local changes before pull"_s);
    setFixedWidth(dirtyPullWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    auto *title = pullText(u"Local changes before pull"_s, this, u"dirty-pull-title"_s);
    title->setFont(appTextFont(17, QFont::DemiBold));
    column->addWidget(title);

    // The content scrolls when the window is short.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The width is fixed and the labels wrap, so only vertical scrolling is needed.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *text = new QVBoxLayout(content);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(12);
    text->addWidget(pullText(dirtyPullSummary(count, branch), content, u"dirty-pull-summary"_s));
    text->addWidget(pullText(u"Fetch only leaves local files in place. Save and pull temporarily stores tracked and "
                             u"untracked changes, updates only by fast-forward, then restores changes and staging. "
                             u"Conflicts stop for review."_s,
                             content, u"dirty-pull-explanation"_s));
    if (plan) {
        text->addWidget(pullText(plan->backupsEnabled
                                     ? u"A verified backup will be created first. Ignored files are excluded and "
                                       u"cannot be overwritten. The stash and backup stay available after pull."_s
                                     : u"Automatic backups are OFF. Only the Git stash will hold saved changes. "
                                       u"Ignored files are excluded and cannot be overwritten."_s,
                                 content, u"dirty-pull-backup"_s));
    }
    // The failure is shown only when there is no plan; a problem passed along with a plan stays
    // hidden.
    if (!plan && problem) {
        auto *failure = pullText(u"Save and pull unavailable: "_s + *problem, content, u"dirty-pull-problem"_s);
        failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextInk(failure, appThemeOf(this)->color(SchemeRole::error));
        text->addWidget(failure);
    }
    text->addStretch(1);
    scroll->setWidget(content);
    content->adjustSize();
    // The area asks for its content's height up to 360: a hint of 250 gives a minimum of 250,
    // while 500 gives 360 and the rest scrolls.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 360));
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto *cancel = dialogButton(u"Cancel"_s, u"dirty-pull-cancel"_s, false, this);
    auto *review = dialogButton(u"Review changes"_s, u"dirty-pull-review"_s, false, this);
    auto *fetch = dialogButton(u"Fetch only"_s, u"dirty-pull-fetch"_s, false, this);
    _save = dialogButton(u"Save and pull"_s, u"dirty-pull-save"_s, true, this);
    // Without a plan only saving is blocked; cancelling, reviewing and fetching stay available.
    _save->setEnabled(plan.has_value());
    for (QPushButton *button : {cancel, review, fetch, _save})
        buttons->addWidget(button);
    column->addLayout(buttons);

    // Leaves _choice unset, which is how the caller recognises a cancelled dialog.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(review, &QPushButton::clicked, this, [this] { _choose(u"review"_s); });
    connect(fetch, &QPushButton::clicked, this, [this] { _choose(u"fetch"_s); });
    connect(_save, &QPushButton::clicked, this, [this] { _choose(u"save"_s); });
}

void DirtyPullDialog::_choose(const QString &choice)
{
    // Stored before accept(), because accept() emits finished and the waiting
    // showDirtyPullDialog() then reads the choice.
    _choice = choice;
    accept();
}

QCoro::Task<std::optional<QString>> showDirtyPullDialog(QPointer<QWidget> parent, QString branch, int count,
                                                        std::optional<SavedPullPlan> plan,
                                                        std::optional<QString> problem)
{
    if (!parent)
        co_return std::nullopt;
    QPointer<DirtyPullDialog> dialog =
        new DirtyPullDialog(std::move(branch), count, std::move(plan), std::move(problem), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> choice;
    if (dialog) {
        choice = dialog->choice();
        // The coroutine can resume from inside the dialog's own finished signal, so deletion is
        // left to the event loop instead of happening here.
        dialog->deleteLater();
    }
    co_return choice;
}

// ---- the progress ----

SavedPullProgressDialog::SavedPullProgressDialog(Run run, QWidget *parent)
    : BusyDialog(parent), _run(std::move(run)), _control(new SavedPullControl(this))
{
    setObjectName(u"saved-pull-progress"_s);
    setModal(true);
    setFixedWidth(460);
    // No close button in the frame: the run closes the dialog.
    setWindowFlag(Qt::WindowCloseButtonHint, false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    _title = pullText(QString(), this, u"saved-pull-step"_s);
    _title->setFont(appTextFont(17, QFont::DemiBold));
    column->addWidget(_title);
    auto *bar = new QProgressBar(this);
    bar->setObjectName(u"saved-pull-progress-bar"_s);
    // An equal minimum and maximum of 0 makes Qt draw an endless busy bar, as the steps report no
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    column->addWidget(bar);
    _explanation = pullText(QString(), this, u"saved-pull-explanation"_s);
    column->addWidget(_explanation);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _stop = dialogButton(u"Stop after current step"_s, u"saved-pull-stop"_s, false, this);
    buttons->addWidget(_stop);
    column->addLayout(buttons);

    connect(_stop, &QPushButton::clicked, this, [this] {
        if (_control)
            _control->cancel();
    });
    // Registered after the labels and the stop button exist, since _render() writes to them. The
    // direct call below draws the first step without waiting for a change.
    _progress = _control->addListener([this] { _render(); });
    _render();
}

SavedPullProgressDialog::~SavedPullProgressDialog()
{
    if (_control) {
        // The listener goes first, so that nothing dispose() sets off can call _render() on a
        // dialog that is being destroyed.
        _control->removeListener(_progress);
        _control->dispose();
    }
}

void SavedPullProgressDialog::_render()
{
    const SavedPullStep step = _control->value();
    const bool cancelling = _control->cancelled();
    setWindowTitle(savedPullStepTitle(step));
    _title->setText(savedPullStepTitle(step));
    _explanation->setText(cancelling ? u"Stopping after the current step. Saved changes will be restored when safe."_s
                                     : u"Cancellation waits for the current Git command. Updates already applied are "
                                       u"kept; saved changes are restored when safe."_s);
    // A stop can be requested once, and not during restoring, the step that puts the saved changes
    // back.
    _stop->setEnabled(!cancelling && step != SavedPullStep::restoring);
}

void SavedPullProgressDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown again after being hidden. The flag limits it to one run, and it is set
    // before _start() because a QCoro task executes at once up to its first suspension.
    if (_started)
        return;
    _started = true;
    detach(_start(QPointer<SavedPullProgressDialog>(this), _run));
}

// Static, with the callable taken by value: the coroutine frame then keeps its own copy of run,
// and self tells after the wait whether the dialog still exists.
QCoro::Task<> SavedPullProgressDialog::_start(QPointer<SavedPullProgressDialog> self, Run run)
{
    SavedPullControl *control = self->_control;
    SavedPullOutcome outcome;
    // The try covers both the call that creates the task and the wait for it, so an exception from
    // either ends in the same kind of outcome.
    try {
        QCoro::Task<SavedPullOutcome> running = run(control);
        outcome = co_await running;
    } catch (...) {
        outcome = SavedPullOutcome{describeError(std::current_exception()), std::nullopt};
    }
    if (!self)
        co_return;
    self->_outcome = std::move(outcome);
    // Set before accept() so that refusesClose() no longer refuses. The outcome is already in
    // place by then, because finished wakes showSavedPullProgress(), which reads it.
    self->_finishing = true;
    self->accept();
}

QCoro::Task<std::optional<SavedPullOutcome>> showSavedPullProgress(QPointer<QWidget> parent,
                                                                   SavedPullProgressDialog::Run run)
{
    if (!parent)
        co_return std::nullopt;
    QPointer<SavedPullProgressDialog> dialog = new SavedPullProgressDialog(std::move(run), parent);
    dialog->setWindowModality(Qt::WindowModal);
    // Showing the dialog triggers showEvent(), which is what starts the run.
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<SavedPullOutcome> outcome;
    if (dialog) {
        outcome = dialog->outcome();
        dialog->deleteLater();
    }
    co_return outcome;
}

}  // namespace quorl
