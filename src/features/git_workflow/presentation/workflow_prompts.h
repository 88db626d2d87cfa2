#pragma once

// The review and input prompts that the window's actions and the history share: the reviewed
// workflow confirmation, the branch-name and worktree-folder questions and the comparison of two
// commits; with the small dialog they are made of and the sentence on commits that only a
// detached HEAD reaches.

#include "core/git/git_model.h"
#include "core/workflows/workflow_plan.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class RepositoryModel;

// A modal dialog of a title, content of a fixed width and a row of buttons after "Cancel"; each
// button closes it with its own answer, Cancel and Escape with none.
class WorkflowPromptDialog : public QDialog {
    Q_OBJECT

public:
    WorkflowPromptDialog(QWidget *parent, const QString &title, int width);

    QVBoxLayout *content() const { return _content; }
    QPushButton *cancelButton() const { return _cancel; }
    // Adds a button after the ones before it; filled marks the main one.
    QPushButton *addButton(const QString &label, const QString &key, int answer, bool filled = false,
                           bool destructive = false);
    // Closes the dialog with answer.
    void answer(int value);
    std::optional<int> result() const { return _answer; }
    // Widens the title and content to the row of buttons when the buttons need more than the
    // dialog's width, so wrapped lines are measured at the width they are shown at.
    void fitButtons();

private:
    int _width = 0;
    QLabel *_heading = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_content = nullptr;
    QHBoxLayout *_buttons = nullptr;
    QPushButton *_cancel = nullptr;
    std::optional<int> _answer;
};

// Opens the dialog window-modally and completes with its answer (none for Cancel, Escape or a
// dialog that went away). The dialog, with the text fields it holds, is deleted 400 ms after it
// closed, so a closing animation never shows a deleted field; read them before that.
QCoro::Task<std::optional<int>> openPrompt(QPointer<WorkflowPromptDialog> dialog);

// Whether the widget that asked is still part of a shown window.
bool stillShown(const QPointer<QWidget> &context);

// Prepares the plan of refs and reads a snapshot, shows what the action will change and, only when
// confirmed, runs action with that plan inside the model's operate. True when the action ran.
// Failures of preparing, reading and the action reach the caller.
QCoro::Task<bool> confirmWorkflow(QPointer<QWidget> context, QPointer<RepositoryModel> model, QString title,
                                  std::function<QCoro::Task<>(WorkflowPlan)> action, QString detail, QStringList refs,
                                  bool backupsEnabled);

// The lines of the review, joined by line feeds: the worktree, its branch and changes, each
// reviewed reference with its commit, the backup line and the detail last.
QString workflowReviewText(const QString &path, const GitSnapshot &snapshot, const WorkflowPlan &plan,
                           bool backupsEnabled, const QString &detail);

// The branch name typed, trimmed; none for a blank answer or Cancel.
QCoro::Task<std::optional<QString>> askBranchName(QPointer<QWidget> context, QString confirmLabel, QString title,
                                                  QString initial = {});
// The folder typed, trimmed; none for a blank answer or Cancel. The folder is not checked.
QCoro::Task<std::optional<QString>> askWorktreeFolder(QPointer<QWidget> context, QString initial, QString note,
                                                      QString title);

// Compares the two commits and shows the changed files; completes when that dialog closed.
QCoro::Task<> showCommitComparison(QPointer<QWidget> context, QPointer<RepositoryModel> model, QString from,
                                   QString to);

// The sentence on the commits only a detached HEAD reaches, for a confirmation that would leave
// them; none when count is 0 or less.
std::optional<QString> detachedCommitsNotice(int count, bool backupsEnabled);

}  // namespace quorl
