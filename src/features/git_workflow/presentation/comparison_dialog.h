#pragma once

// ComparisonDialog: the files that differ between two commits, one chosen at a time in a select,
// with the diff pane of the chosen file below it.

#include "core/git/git_model.h"
#include "features/git_workflow/bloc/comparison_dialog_bloc.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class DiffPane;
class RepositoryModel;
template<typename T>
class AppSelect;

class ComparisonDialog : public QDialog {
    Q_OBJECT

public:
    ComparisonDialog(RepositoryModel *model, QList<GitChange> changes, QWidget *parent = nullptr);
    ~ComparisonDialog() override;

    ComparisonDialogBloc &bloc() { return *_bloc; }
    // "Compare · 3 changed files".
    static QString titleText(qsizetype count);
    // "old → new" for a rename or copy, else the path.
    static QString optionLabel(const GitChange &change);

    QLabel *title() const { return _title; }
    AppSelect<QString> *fileSelect() const { return _files; }
    DiffPane *diffPane() const { return _diff; }
    QToolButton *closeButton() const { return _close; }

private:
    void _render();

    QPointer<RepositoryModel> _model;
    QList<GitChange> _changes;
    std::shared_ptr<ComparisonDialogBloc> _bloc;
    int _revision = 0;
    QLabel *_title = nullptr;
    QToolButton *_close = nullptr;
    QLabel *_empty = nullptr;
    AppSelect<QString> *_files = nullptr;
    QVBoxLayout *_diffSlot = nullptr;
    DiffPane *_diff = nullptr;
    QString _diffOf;
};

// Opens the dialog window-modally; completes when it closed. The dialog is deleted afterwards.
QCoro::Task<> openComparisonDialog(QPointer<ComparisonDialog> dialog);

}  // namespace quorl
