#pragma once

// PartialStageDialog: stages (or, for a staged change, unstages) single lines of one modified
// file. It lists the rows of the change's diff, lets the user tick added and removed lines one by
// one or a hunk at a time, and applies the ticked lines through the line-staging service, which
// refuses when anything moved since the dialog opened.

#include "core/git/git_model.h"
#include "core/workflows/workflow_plan.h"
#include "features/git_workflow/bloc/workflow_dialog_data.h"
#include "features/git_workflow/bloc/workflow_git.h"
#include "features/workbench/domain/text_diff_lines.h"
#include "shared/kit/busy_dialog.h"

#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

class QAbstractListModel;
class QLabel;
class QListView;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quorl {

// Runs one piece of Git work; the Git actions dialog counts as busy while it runs.
using GitWorkRunner = std::function<QCoro::Task<>(std::function<QCoro::Task<>()> work)>;

class PartialStageDialog : public BusyDialog {
    Q_OBJECT

public:
    // work: how the apply runs (none: directly).
    PartialStageDialog(WorkflowGit git, GitChange change, QString diff, WorkflowPlan plan, GitWorkRunner work = {},
                       QWidget *parent = nullptr);
    ~PartialStageDialog() override;

    PartialStageDialogBloc &feature() { return *_feature; }
    const PartialStageDialogData &data() const { return *_feature->data(); }
    const QList<DiffLine> &lines() const { return _lines; }
    // "Stage parts · path", or "Unstage parts · path" for a staged change.
    static QString titleText(const GitChange &change);
    // "Before 3 · After –" for an added or removed row.
    static QString lineDescription(const DiffLine &line);

    QListView *lineList() const { return _list; }
    QPushButton *applyButton() const { return _apply; }
    QLabel *errorLabel() const { return _error; }
    // The list's row of the line at index.
    QModelIndex lineIndex(int index) const;

    // Ticks or unticks an added or removed line; ignored for other rows and while busy.
    void setLineSelected(int index, bool selected);
    // Ticks every added and removed line after the hunk row at index up to the next hunk.
    void selectHunk(int index);
    void apply();

protected:
    // Closing is refused while busy.
    bool refusesClose() const override;

private:
    static QCoro::Task<> _applying(QPointer<PartialStageDialog> self);
    void _set(PartialStageDialogData next);
    void _render();
    bool _toggleable(int index) const;
    friend class PartialStageRows;

    WorkflowGit _git;
    GitChange _change;
    QString _diff;
    WorkflowPlan _plan;
    GitWorkRunner _work;
    QList<DiffLine> _lines;
    std::shared_ptr<PartialStageDialogBloc> _feature;
    // What the rows showed last: the ticks and whether they could be toggled.
    std::optional<std::pair<QSet<int>, bool>> _rowsShown;

    QToolButton *_close = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_error = nullptr;
    QAbstractListModel *_rows = nullptr;
    QListView *_list = nullptr;
    QList<QPushButton *> _hunkButtons;
    QPushButton *_apply = nullptr;
};

// Opens the dialog window-modally over its parent; completes when it closed, true when the lines
// were applied. The dialog is deleted afterwards.
QCoro::Task<bool> openPartialStageDialog(QPointer<PartialStageDialog> dialog);

}  // namespace quorl
