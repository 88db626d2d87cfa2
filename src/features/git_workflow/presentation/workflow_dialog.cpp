/*
 * Runs the tabbed Git actions dialog: widgets are built once, and state changes go through _set(),
 * whose publication renders them again. An action passes through _run(), which marks the dialog
 * busy, turns a failure into the shown issue, reads the repository again and then clears the busy
 * state. _invoke() puts a prepare, confirm and act sequence on top of that, and _gitWork() tells
 * the window when Git work starts and ends. The coroutines hold the dialog through a QPointer and
 * check it after waiting, because it can be closed or destroyed meanwhile.
 */
#include "features/git_workflow/presentation/workflow_dialog.h"

#include "core/backups/repository_backups.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/state/failures.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The preferred size; showEvent() cuts it down to the owner window less the inset on both sides.
constexpr int dialogWidth = 1060;
constexpr int dialogHeight = 740;
constexpr int windowInset = 16;

}  // namespace

WorkflowDialog::WorkflowDialog(WorkflowDialogInputs inputs, QWidget *parent)
    : BusyDialog(parent), _inputs(std::move(inputs)), _model(_inputs.model),
      _feature(std::make_shared<WorkflowDialogBloc>(WorkflowDialogData{}))
{
    setObjectName(u"workflow-dialog"_s);
    setModal(true);
    const QString title = u"Git actions · "_s + _repository().name();
    setWindowTitle(title);
    const AppThemeRef theme = appThemeOf(parent ? parent : this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *heading = _text(title, this, u"workflow-title"_s);
    heading->setFont(appTextFont(17, QFont::DemiBold));
    header->addWidget(heading, 1);
    _close = flatIconButton(u"Close"_s, this);
    _close->setObjectName(u"workflow-close"_s);
    _close->setIcon(appIcon(AppIcon::close, toQColor(theme->tokens().secondaryTextColor())));
    connect(_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(_close);
    column->addLayout(header);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(u"workflow-tabs"_s);
    _tabs->setDrawBase(true);
    _tabs->setExpanding(false);
    for (const QString &tab : tabTitles())
        _tabs->addTab(tab);
    column->addWidget(_tabs);

    _progress = new QProgressBar(this);
    _progress->setObjectName(u"workflow-progress"_s);
    // An empty range turns the bar into a moving busy indicator, as no percentage is known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    _issue = _text(QString(), this, u"workflow-issue"_s);
    _issue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextInk(_issue, theme->color(SchemeRole::error));
    column->addWidget(_issue);
    _notice = _text(QString(), this, u"workflow-notice"_s);
    column->addWidget(_notice);

    _pages = new QStackedWidget(this);
    _pages->setObjectName(u"workflow-pages"_s);
    column->addWidget(_pages, 1);
    // The tab index is used directly as the page index, so pages must enter the stack in the order
    // of tabTitles().
    connect(_tabs, &QTabBar::currentChanged, _pages, &QStackedWidget::setCurrentIndex);

    _buildBranches();
    _buildStashes();
    _buildOperations();
    _buildConflicts();
    _buildWorktrees();
    _buildConnection();
    _buildStageParts();

    // Rendering touches widgets of the pages as well, so both connections and the first render
    // come after the pages are built.
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    if (_model)
        connect(_model, &RepositoryModel::changed, this, [this] { _render(); });
    _render();
}

WorkflowDialog::~WorkflowDialog()
{
    // Same order as needed for any bloc that outlives its widget: cut the connection, then let the
    // detached coroutine own the bloc until close() is done.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<WorkflowDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

std::exception_ptr WorkflowDialog::closedError()
{
    return std::make_exception_ptr(StateError(u"The Git actions dialog was closed."_s));
}

const QStringList &WorkflowDialog::tabTitles()
{
    static const QStringList titles{u"Branches"_s,  u"Stashes"_s,    u"Operations"_s, u"Conflicts"_s,
                                    u"Worktrees"_s, u"Connection"_s, u"Stage parts"_s};
    return titles;
}

void WorkflowDialog::showTab(int index) { _tabs->setCurrentIndex(index); }

// A dialog that was closed but not yet deleted still has a valid QPointer; visibility tells the
// two apart, so late results can be dropped.
bool WorkflowDialog::_shown() const { return isVisible(); }

bool WorkflowDialog::_backupsEnabled() const { return _inputs.backups && _inputs.backups->backupsEnabled; }

WorkflowGit WorkflowDialog::_git() const { return WorkflowGit(_model.data()); }

GitRepository WorkflowDialog::_repository() const { return _model ? _model->repository() : GitRepository(); }

// Points into the model's own storage, or is null without a model or a snapshot. Use it at once
// instead of keeping it across a co_await, since the model may replace its snapshot.
const GitSnapshot *WorkflowDialog::_snapshot() const
{
    return _model && _model->snapshot() ? &*_model->snapshot() : nullptr;
}

// An equal state publishes nothing and so renders nothing; code that needs a render regardless
// must call _render() itself.
void WorkflowDialog::_set(WorkflowDialogData next)
{
    if (next == data())
        return;
    _feature->update(std::move(next));
}

QLabel *WorkflowDialog::_text(const QString &text, QWidget *parent, const QString &key)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// Registering the button in _controls hands its enabled state to _render(), which switches it with
// the busy flag.
QPushButton *WorkflowDialog::_actionButton(const QString &label, const QString &key, QWidget *parent)
{
    QPushButton *button = dialogButton(label, key, false, parent);
    _controls.append(button);
    return button;
}

// The layout must already belong to a widget, because the edit and its label take their parent
// from it.
QLineEdit *WorkflowDialog::_field(const QString &label, const QString &key, const QString &text, QVBoxLayout *into)
{
    QWidget *parent = into->parentWidget();
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(key);
    _controls.append(edit);
    into->addWidget(new LabeledField(label, edit, false, parent));
    return edit;
}

QVBoxLayout *WorkflowDialog::_page(const QString &key)
{
    auto *scroll = new QScrollArea(_pages);
    scroll->setObjectName(key);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    body->setObjectName(key + u"-body"_s);
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 8, 12, 8);
    outer->setSpacing(0);
    auto *content = new QVBoxLayout;
    content->setSpacing(10);
    // Nesting the content layout here is what gives it a parent widget, which _field() relies on;
    // the stretch after it keeps short pages at the top.
    outer->addLayout(content);
    outer->addStretch(1);
    scroll->setWidget(body);
    _pages->addWidget(scroll);
    return content;
}

// ---- the run pattern ----

QCoro::Task<> WorkflowDialog::run(Action action) { return _run(QPointer<WorkflowDialog>(this), std::move(action)); }

// Static with a QPointer, as a member coroutine would go on using a raw this after the dialog is
// destroyed. The action is held by value in this frame, so a coroutine lambda can still read its
// captures after it suspends.
QCoro::Task<> WorkflowDialog::_run(QPointer<WorkflowDialog> self, Action action)
{
    // A second action started while one runs is dropped without a message, not queued.
    if (!self || self->data().busy)
        co_return;
    self->_set(self->data().withBusy(true).withIssue(std::nullopt).withNotice(std::nullopt));
    try {
        QCoro::Task<> acting = action(self);
        co_await acting;
    } catch (...) {
        if (self && self->_shown())
            self->_set(self->data().withIssue(describeError(std::current_exception())));
    }
    if (!self)
        co_return;
    // The read follows a failed action as well as a successful one, and the dialog stays busy
    // until it ends. If the read fails too, its message replaces the action's.
    QCoro::Task<> reading = _refresh(self);
    co_await reading;
    // Prompting is reset here too, because _confirm() leaves it set when the dialog was hidden or
    // the question threw.
    if (self)
        self->_set(self->data().withBusy(false).withPrompting(false));
}

QCoro::Task<> WorkflowDialog::gitWork(std::function<QCoro::Task<>()> work, bool changes)
{
    return _gitWork(QPointer<WorkflowDialog>(this), std::move(work), changes);
}

QCoro::Task<> WorkflowDialog::_gitWork(QPointer<WorkflowDialog> self, std::function<QCoro::Task<>()> work, bool changes)
{
    // Throws instead of returning, so that a sequence of steps stops here and does not take the
    // missing work for done.
    if (!self)
        std::rethrow_exception(WorkflowGit::closedError());
    // Both are copied out of the dialog, which may be destroyed during the work; the window must
    // still receive the busy(false) that matches busy(true).
    const std::function<void(bool)> busy = self->_inputs.busy;
    QPointer<RepositoryModel> model = self->_model;
    if (busy)
        busy(true);
    // Capturing by reference works because these locals live in this coroutine's frame, which
    // waits for the steps to end.
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        // Work that changes the repository runs inside the model's operate(); plain reads are
        // awaited directly.
        if (changes && model) {
            QCoro::Task<> operating = model->operate(work);
            co_await operating;
        } else {
            QCoro::Task<> working = work();
            co_await working;
        }
    };
    // The failure is held back as a value so that busy(false) runs first, then it is thrown on to
    // the caller.
    QCoro::Task<FirstFailure> guarded = failureOf(std::move(steps));
    const FirstFailure failure = co_await guarded;
    if (busy)
        busy(false);
    failure.rethrow();
}

// With branch main, two changes and no commits the lines are the path, "Current branch: main",
// "Local changes: 2", an empty line and the backup sentence. A planned commit puts a line such as
// "main → 1a2b" in place of the empty one.
QString WorkflowDialog::reviewMessage(const QString &path, const GitSnapshot &snapshot, const WorkflowPlan &plan,
                                      bool backupsEnabled)
{
    QStringList lines{path, u"Current branch: "_s + snapshot.branch,
                      u"Local changes: "_s + QString::number(snapshot.changes.size())};
    if (plan.commits.isEmpty())
        lines.append(QString());
    for (const auto &[reference, commit] : plan.commits)
        lines.append(reference + u" → "_s + commit);
    lines.append(backupsEnabled ? u"A recovery copy is saved before changing local work."_s
                                : u"Automatic backups are disabled."_s);
    return lines.join(u'\n');
}

QCoro::Task<> WorkflowDialog::invoke(QString title, std::function<QCoro::Task<>(WorkflowPlan)> action,
                                     QString confirmLabel, bool destructive, QStringList refs)
{
    return _invoke(QPointer<WorkflowDialog>(this), std::move(title), std::move(action), std::move(confirmLabel),
                   destructive, std::move(refs));
}

// Three phases inside one _run(): read the plan and snapshot, ask for confirmation, then act. The
// dialog therefore stays busy while the question is open, and no other action can slip in between.
QCoro::Task<> WorkflowDialog::_invoke(QPointer<WorkflowDialog> self, QString title,
                                      std::function<QCoro::Task<>(WorkflowPlan)> action, QString confirmLabel,
                                      bool destructive, QStringList refs)
{
    Action steps = [title, action, confirmLabel, destructive, refs](QPointer<WorkflowDialog> dialog) -> QCoro::Task<> {
        const WorkflowGit git = requireOwner(dialog)._git();
        const GitRepository repository = git.repository();
        if (!git.available())
            std::rethrow_exception(WorkflowGit::closedError());
        // Shared pointers, because the review function is copied into _gitWork(); results written
        // to plain captures would stay in that copy.
        auto plan = std::make_shared<WorkflowPlan>();
        auto snapshot = std::make_shared<GitSnapshot>();
        std::function<QCoro::Task<>()> review = [git, refs, plan, snapshot]() -> QCoro::Task<> {
            QCoro::Task<WorkflowPlan> preparing = git.prepare(refs);
            *plan = co_await preparing;
            QCoro::Task<GitSnapshot> reading = git.snapshot();
            *snapshot = co_await reading;
        };
        QCoro::Task<> reviewing = _gitWork(dialog, review, false);
        co_await reviewing;
        // A dialog closed during the read asks nothing and changes nothing.
        if (!dialog || !dialog->_shown())
            co_return;
        const QString message = reviewMessage(repository.path, *snapshot, *plan, dialog->_backupsEnabled());
        QCoro::Task<bool> asking = _confirm(dialog, title, message, confirmLabel, destructive);
        const bool confirmed = co_await asking;
        if (!confirmed || !dialog)
            co_return;
        // The action receives the very plan that the confirmation listed, not one prepared again
        // after the answer.
        const WorkflowPlan reviewed = *plan;
        std::function<QCoro::Task<>()> acting = [action, reviewed]() -> QCoro::Task<> {
            QCoro::Task<> running = action(reviewed);
            co_await running;
        };
        QCoro::Task<> working = _gitWork(dialog, acting, true);
        co_await working;
    };
    QCoro::Task<> running = _run(self, std::move(steps));
    co_await running;
}

QCoro::Task<bool> WorkflowDialog::confirm(QString title, QString message, QString confirmLabel, bool destructive)
{
    return _confirm(QPointer<WorkflowDialog>(this), std::move(title), std::move(message), std::move(confirmLabel),
                    destructive);
}

QCoro::Task<bool> WorkflowDialog::_confirm(QPointer<WorkflowDialog> self, QString title, QString message,
                                           QString confirmLabel, bool destructive)
{
    if (!self)
        co_return false;
    // Busy stays on while prompting hides the progress bar: nothing is progressing while the user
    // decides.
    self->_set(self->data().withPrompting(true));
    ConfirmOptions options;
    options.message = message;
    options.confirmKey = u"confirm-workflow-action"_s;
    QCoro::Task<bool> asking = confirmAction(self.data(), title, confirmLabel, destructive, options);
    const bool confirmed = co_await asking;
    if (self && self->_shown())
        self->_set(self->data().withPrompting(false));
    co_return confirmed;
}

QCoro::Task<> WorkflowDialog::refresh() { return _refresh(QPointer<WorkflowDialog>(this)); }

QCoro::Task<> WorkflowDialog::_refresh(QPointer<WorkflowDialog> self)
{
    const WorkflowGit git = self ? self->_git() : WorkflowGit();
    if (!git.available())
        co_return;
    try {
        // QCoro tasks start when they are created, so the three reads can overlap; awaiting them
        // one by one only collects the results.
        QCoro::Task<QStringList> remotes = git.remoteNames();
        QCoro::Task<QList<StashEntry>> stashes = git.stashes();
        QCoro::Task<std::optional<GitOperation>> operation = git.operation();
        QStringList remotesRead = co_await remotes;
        QList<StashEntry> stashesRead = co_await stashes;
        const std::optional<GitOperation> operationRead = co_await operation;
        if (!self || !self->_shown())
            co_return;
        self->_set(self->data().withRead(std::move(remotesRead), std::move(stashesRead), operationRead));
    } catch (...) {
        // Loaded is set on failure as well, so the first read counts as over even though it
        // brought no data.
        if (self && self->_shown())
            self->_set(self->data().withIssue(describeError(std::current_exception())).withLoaded(true));
    }
}

QCoro::Task<> WorkflowDialog::discoverMergeTools() { return _discover(QPointer<WorkflowDialog>(this)); }

// Leaves the busy flag alone, so actions stay available while the search runs.
QCoro::Task<> WorkflowDialog::_discover(QPointer<WorkflowDialog> self)
{
    const WorkflowGit git = self ? self->_git() : WorkflowGit();
    if (!git.available())
        co_return;
    try {
        QCoro::Task<MergeToolDiscovery> discovering = git.discoverMergeTools();
        MergeToolDiscovery discovery = co_await discovering;
        if (self && self->_shown()) {
            // The explicit render below is needed because _set() stays silent when the discovery
            // equals the stored one.
            self->_set(self->data().withMergeTools(std::move(discovery)));
            // The choices may have changed elsewhere meanwhile.
            self->_render();
        }
    } catch (...) {
        if (self && self->_shown())
            self->_set(self->data().withIssue(u"Could not look for merge tools: "_s
                                              + describeError(std::current_exception())));
    }
}

// ---- closing ----

bool WorkflowDialog::refusesClose() const { return data().busy; }

void WorkflowDialog::showEvent(QShowEvent *event)
{
    // An owner of 1000 × 700 gives 968 × 668. One of 500 × 400 gives 468 × 368, which the minimum
    // raises to 560 × 420, larger than the owner itself. Without an owner the preferred size
    // stands.
    QSize room(dialogWidth, dialogHeight);
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
        room = room.boundedTo(owner->size() - QSize(2 * windowInset, 2 * windowInset));
    resize(room.expandedTo(QSize(560, 420)));
    QDialog::showEvent(event);
    // The size is fitted on each show, but the initial reads start on the first one only.
    if (_started)
        return;
    _started = true;
    QPointer<WorkflowDialog> self(this);
    // Once shown, so that the reads' answers are not dropped as arriving after a close.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            // Both run detached and at the same time, and neither waits for the other or marks the
            // dialog busy.
            detach(_refresh(self));
            detach(_discover(self));
        },
        Qt::QueuedConnection);
}

// ---- rendering ----

void WorkflowDialog::_render()
{
    const WorkflowDialogData &d = data();
    _close->setEnabled(!d.busy);
    _progress->setVisible(d.busy && !d.prompting);
    _issue->setVisible(d.issue.has_value());
    _issue->setText(d.issue.value_or(QString()));
    _notice->setVisible(d.notice.has_value());
    _notice->setText(d.notice.value_or(QString()));
    _renderRemotes();
    _renderStashes();
    _renderOperation();
    _renderMergeTools();
    _renderConflicts();
    _renderWorktrees();
    _renderStageParts();
    _diagnostic->setVisible(d.diagnostic.has_value());
    _diagnostic->setText(d.diagnostic.value_or(QString()));
    // Widgets deleted since the last render leave null pointers here, which the loop would
    // dereference. The loop comes after the page renderers, so controls they add get the current
    // busy state, and an enabled state they set on a registered control is overwritten.
    _controls.removeAll(QPointer<QWidget>());
    for (const QPointer<QWidget> &control : std::as_const(_controls))
        control->setEnabled(!d.busy);
}

// Completes once the dialog has finished and schedules its deletion, so the caller must not keep
// using the dialog afterwards. The second check covers an owner that destroyed it during the wait.
QCoro::Task<> openWorkflowDialog(QPointer<WorkflowDialog> dialog)
{
    if (!dialog)
        co_return;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    if (dialog)
        dialog->deleteLater();
}

}  // namespace quorl
