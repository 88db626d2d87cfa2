#pragma once

// The prompt for the folder a backup is restored into: a typed path, returned exactly as typed.
// Whether the path is usable is the restore's decision.

#include "core/state/feature_bloc.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace quorl {

// No fields: every edit publishes a new instance, which renders the button again.
struct RecoveryDestinationData {};

using RecoveryDestinationBloc = FeatureBloc<RecoveryDestinationData>;

class RecoveryDestinationDialog : public QDialog {
    Q_OBJECT

public:
    explicit RecoveryDestinationDialog(QWidget *parent = nullptr);
    ~RecoveryDestinationDialog() override;

    QLineEdit *field() const { return _field; }
    // The path when "Restore copy" closed the dialog.
    const std::optional<QString> &chosen() const { return _chosen; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();

    std::shared_ptr<RecoveryDestinationBloc> _feature;
    QLineEdit *_field = nullptr;
    QPushButton *_restore = nullptr;
    std::optional<QString> _chosen;
};

// Shows the prompt over parent; the typed path, or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> askRecoveryDestination(QPointer<QWidget> parent);

}  // namespace quorl
