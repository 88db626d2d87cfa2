#pragma once

// The name and colour of a workspace, asked for a new workspace or to rename and recolour one. The
// dialog stores nothing: it answers the trimmed name and the colour, and the caller stores them.

#include "core/state/feature_bloc.h"
#include "features/navigation/domain/workspace_manager_data.h"

#include <QCoroTask>
#include <QDialog>

#include <array>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace quorl {

using WorkspaceNameDialogBloc = FeatureBloc<WorkspaceNameDialogData>;

class WorkspaceNameDialog : public QDialog {
    Q_OBJECT

public:
    // create: the dialog of a new workspace ("New workspace", "Create workspace").
    WorkspaceNameDialog(QString name, quint32 color, bool create, QWidget *parent = nullptr);
    ~WorkspaceNameDialog() override;

    WorkspaceNameDialogBloc &feature() { return *_feature; }
    const WorkspaceNameDialogData &data() const { return *_feature->data(); }
    // The answer once the confirming button closed the dialog.
    const std::optional<WorkspaceNameChoice> &choice() const { return _choice; }

    QLineEdit *nameField() const { return _name; }
    QPushButton *confirmButton() const { return _confirm; }
    // The palette's buttons, in palette order.
    QToolButton *colorButton(std::size_t index) const { return _colors.at(index); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _setColor(quint32 color);
    void _answer();
    void _render();

    std::shared_ptr<WorkspaceNameDialogBloc> _feature;
    std::optional<WorkspaceNameChoice> _choice;
    QLineEdit *_name = nullptr;
    QPushButton *_confirm = nullptr;
    std::array<QToolButton *, workspaceColors.size()> _colors{};
    std::optional<quint32> _shownColor;
};

// Opens the dialog over parent's window; the trimmed name and the colour, or none when cancelled.
QCoro::Task<std::optional<WorkspaceNameChoice>> askWorkspaceName(QWidget *parent, QString name, quint32 color,
                                                                 bool create);

}  // namespace quorl
