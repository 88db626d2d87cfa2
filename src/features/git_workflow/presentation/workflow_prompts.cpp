/*
 * Builds the modal questions asked before Git work and turns each into an awaited result. A prompt
 * stores the number of the pressed button, closes, and openPrompt resumes the waiting coroutine
 * with that number; the text questions then read their field before the dialog is deleted. The
 * reviewed confirmation gathers a plan and a snapshot first, shows both as text, and hands the
 * same plan to the action. Widgets and models are held through QPointer and checked again after a
 * wait, because the user can close a window or repository while a coroutine is suspended.
 */
#include "features/git_workflow/presentation/workflow_prompts.h"

#include "core/git/repository_model.h"
#include "core/state/errors.h"
#include "features/git_workflow/bloc/workflow_git.h"
#include "features/git_workflow/presentation/comparison_dialog.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroSignal>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

// Lays out the heading, an empty body and the button row. The leading stretch pushes Cancel and
// later buttons to the right, and addButton appends after Cancel, so call order is display order.
WorkflowPromptDialog::WorkflowPromptDialog(QWidget *parent, const QString &title, int width)
    : QDialog(parent), _width(width)
{
    setObjectName(u"workflow-prompt"_s);
    setWindowTitle(title);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    _heading = new QLabel(title, this);
    _heading->setObjectName(u"prompt-title"_s);
    _heading->setFont(appThemeOf(parent)->text.titleLarge);
    _heading->setWordWrap(true);
    _heading->setFixedWidth(width);
    layout->addWidget(_heading);
    _body = new QWidget(this);
    _body->setFixedWidth(width);
    _content = new QVBoxLayout(_body);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(0);
    layout->addWidget(_body);
    _buttons = new QHBoxLayout;
    _buttons->setSpacing(8);
    _buttons->addStretch();
    _cancel = new QPushButton(u"Cancel"_s, this);
    _cancel->setObjectName(u"prompt-cancel"_s);
    _cancel->setFlat(true);
    // Without this, Enter could press Cancel, since QDialog lets an auto-default button act as its
    // default.
    _cancel->setAutoDefault(false);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _buttons->addWidget(_cancel);
    layout->addLayout(_buttons);
}

QPushButton *WorkflowPromptDialog::addButton(const QString &label, const QString &key, int answer, bool filled,
                                             bool destructive)
{
    QPushButton *button = dialogButton(label, key, filled, this);
    if (destructive) {
        applyDestructiveButtonStyle(button);
        button->setDefault(false);
    }
    // The parameter hides the method of the same name, hence the explicit this->. The number is
    // captured by value, so each button keeps its own answer.
    connect(button, &QPushButton::clicked, this, [this, answer] { this->answer(answer); });
    _buttons->addWidget(button);
    return button;
}

void WorkflowPromptDialog::fitButtons()
{
    // Polishing applies style and fonts first, so the size hint reflects the final buttons. With a
    // width of 420, a row needing 500 widens title and body to 500, while a row needing 300 leaves
    // them at 420. Call it after the last addButton; openPrompt does so.
    ensurePolished();
    const int wanted = std::max(_width, _buttons->sizeHint().width());
    _heading->setFixedWidth(wanted);
    _body->setFixedWidth(wanted);
}

void WorkflowPromptDialog::answer(int value)
{
    // Must be stored before accept(), which emits finished and lets openPrompt read the result.
    // Cancel goes through reject() instead and leaves the value empty.
    _answer = value;
    accept();
}

QCoro::Task<std::optional<int>> openPrompt(QPointer<WorkflowPromptDialog> dialog)
{
    if (!dialog)
        co_return std::nullopt;
    // Replaces the application-wide modality set in the constructor, so only the parent's window
    // is blocked.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->fitButtons();
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    // The parent may have destroyed the dialog during the wait.
    if (!dialog)
        co_return std::nullopt;
    const std::optional<int> answer = dialog->result();
    // The dialog is the timer's receiver, so an earlier destruction cancels the deletion instead
    // of running it on a dead object.
    QTimer::singleShot(400, dialog.data(), &QObject::deleteLater);
    co_return answer;
}

// isVisible() is also false when an ancestor is hidden, so a widget on a hidden page counts as not
// shown.
bool stillShown(const QPointer<QWidget> &context) { return context && context->isVisible(); }

QString workflowReviewText(const QString &path, const GitSnapshot &snapshot, const WorkflowPlan &plan,
                           bool backupsEnabled, const QString &detail)
{
    // A plan with two references gives seven lines: three here, two for the references, the backup
    // line and the detail. An empty detail still adds its line, so the text then ends in a line
    // feed.
    QStringList lines{path, u"Current branch: "_s + snapshot.branch,
                      u"Local changes: "_s + QString::number(snapshot.changes.size())};
    for (const auto &[reference, commit] : plan.commits)
        lines.append(reference + u" → "_s + commit);
    lines.append(backupsEnabled ? u"A recovery copy is saved before changing local work."_s
                                : u"Automatic backups are disabled."_s);
    lines.append(detail);
    return lines.join(u'\n');
}

QCoro::Task<bool> confirmWorkflow(QPointer<QWidget> context, QPointer<RepositoryModel> model, QString title,
                                  std::function<QCoro::Task<>(WorkflowPlan)> action, QString detail, QStringList refs,
                                  bool backupsEnabled)
{
    const WorkflowGit git(model.data());
    if (!git.available())
        co_return false;
    // Copied before the first wait, so the path in the review is that of the repository the
    // request began with.
    const GitRepository repository = git.repository();
    QCoro::Task<WorkflowPlan> preparing = git.prepare(refs);
    const WorkflowPlan plan = co_await preparing;
    // Asked again because the repository may have become unavailable while the plan was being
    // prepared.
    if (!git.available())
        co_return false;
    QCoro::Task<GitSnapshot> reading = git.snapshot();
    const GitSnapshot snapshot = co_await reading;
    if (!stillShown(context) || !model)
        co_return false;
    auto *text = new QLabel(workflowReviewText(repository.path, snapshot, plan, backupsEnabled, detail));
    text->setObjectName(u"workflow-review"_s);
    text->setWordWrap(true);
    // Paths, branch names and the detail appear literally, even when they contain characters that
    // look like markup.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ConfirmOptions options;
    options.content = text;
    options.confirmKey = u"confirm-workflow"_s;
    QCoro::Task<bool> asking = confirmAction(context, title, u"Confirm"_s, false, options);
    const bool confirmed = co_await asking;
    // Only the model is needed from here on, so the asking widget may disappear after the
    // confirmation without stopping the action.
    if (!confirmed || !model)
        co_return false;
    // The action receives the plan that was reviewed, not a newly prepared one. This lambda is a
    // coroutine whose captures live in the closure rather than in its own frame, so step stays a
    // named local until the operation has finished.
    std::function<QCoro::Task<>()> step = [action, plan]() -> QCoro::Task<> {
        QCoro::Task<> running = action(plan);
        co_await running;
    };
    QCoro::Task<> operating = model->operate(step);
    co_await operating;
    co_return true;
}

namespace {

// One single-line field under its label, answered by the filled button or Enter in the field.
QCoro::Task<std::optional<QString>> askLine(QPointer<QWidget> context, QString title, QString label, QString fieldKey,
                                            QString initial, std::optional<QString> note, int width,
                                            QString confirmLabel, QString confirmKey)
{
    if (!context)
        co_return std::nullopt;
    QPointer<WorkflowPromptDialog> dialog = new WorkflowPromptDialog(context, title, width);
    auto *field = new QLineEdit(initial);
    field->setObjectName(fieldKey);
    dialog->content()->addWidget(new LabeledField(label, field));
    if (note) {
        dialog->content()->addSpacing(12);
        auto *text = new QLabel(*note);
        text->setObjectName(fieldKey + u"-note"_s);
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        dialog->content()->addWidget(text);
    }
    constexpr int confirmed = 1;
    dialog->addButton(confirmLabel, confirmKey, confirmed, true);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog] {
        if (dialog)
            dialog->answer(confirmed);
    });
    field->setFocus(Qt::OtherFocusReason);
    QPointer<QLineEdit> edit(field);
    QCoro::Task<std::optional<int>> asking = openPrompt(dialog);
    const std::optional<int> answer = co_await asking;
    // An empty optional also differs from confirmed, so this one test covers Cancel, Escape and a
    // vanished dialog.
    if (answer != confirmed || !edit)
        co_return std::nullopt;
    // Read right after the answer, within the delay before openPrompt's deletion. "  topic "
    // yields "topic", while three spaces yield no answer.
    const QString typed = edit->text().trimmed();
    if (typed.isEmpty())
        co_return std::nullopt;
    co_return typed;
}

}  // namespace

QCoro::Task<std::optional<QString>> askBranchName(QPointer<QWidget> context, QString confirmLabel, QString title,
                                                  QString initial)
{
    // Not a coroutine itself: it passes on askLine's task, whose by-value parameters keep the
    // moved strings alive while the prompt is open.
    return askLine(std::move(context), std::move(title), u"Branch name"_s, u"branch-name"_s, std::move(initial),
                   std::nullopt, 420, std::move(confirmLabel), u"confirm-branch-name"_s);
}

QCoro::Task<std::optional<QString>> askWorktreeFolder(QPointer<QWidget> context, QString initial, QString note,
                                                      QString title)
{
    return askLine(std::move(context), std::move(title), u"New worktree folder (absolute path)"_s, u"worktree-folder"_s,
                   std::move(initial), std::move(note), 480, u"Create and open"_s, u"confirm-worktree-folder"_s);
}

QCoro::Task<> showCommitComparison(QPointer<QWidget> context, QPointer<RepositoryModel> model, QString from, QString to)
{
    const WorkflowGit git(model.data());
    if (!git.available())
        co_return;
    QCoro::Task<QList<GitChange>> comparing = git.compareChanges(from, to);
    const QList<GitChange> changes = co_await comparing;
    // Comparing can outlast the window that asked; the result is then dropped without opening a
    // dialog.
    if (!stillShown(context) || !model)
        co_return;
    QPointer<ComparisonDialog> dialog = new ComparisonDialog(model, changes, context);
    QCoro::Task<> showing = openComparisonDialog(dialog);
    co_await showing;
}

std::optional<QString> detachedCommitsNotice(int count, bool backupsEnabled)
{
    if (count <= 0)
        return std::nullopt;
    // The count opens the sentence, so 1 reads "1 commit only this detached HEAD reaches" and 3
    // reads "3 commits only this detached HEAD reaches". Both endings therefore have to fit
    // singular and plural.
    const QString commits = count == 1 ? u"1 commit"_s : QString::number(count) + u" commits"_s;
    if (backupsEnabled)
        return commits
               + u" only this detached HEAD reaches will be kept by a recovery copy in Backups. Create a "
                 u"branch first to keep them in your history."_s;
    return commits
           + u" only this detached HEAD reaches would be left behind, and automatic backups are off. "
             u"Create a branch for them first."_s;
}

}  // namespace quorl
