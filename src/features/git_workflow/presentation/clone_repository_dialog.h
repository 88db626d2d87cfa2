#pragma once

// CloneRepositoryDialog: where to clone from, where to put the clone and whether to make it a
// partial clone. It runs nothing: the window's clone action takes the answer.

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

class AppCheckbox;

struct CloneAnswer {
    QString destination;
    bool partial = false;
    QString url;

    bool operator==(const CloneAnswer &) const = default;
};

// The partial-clone choice.
using CloneDialogBloc = FeatureBloc<bool>;

class CloneRepositoryDialog : public QDialog {
    Q_OBJECT

public:
    explicit CloneRepositoryDialog(QWidget *parent = nullptr);
    ~CloneRepositoryDialog() override;

    CloneDialogBloc &feature() { return *_feature; }
    bool partial() const { return *_feature->data(); }
    // Both texts exactly as typed; none unless "Clone" closed the dialog.
    const std::optional<CloneAnswer> &answer() const { return _answer; }

    QLineEdit *urlField() const { return _url; }
    QLineEdit *destinationField() const { return _destination; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::shared_ptr<CloneDialogBloc> _feature;
    std::optional<CloneAnswer> _answer;
    QLineEdit *_url = nullptr;
    QLineEdit *_destination = nullptr;
    AppCheckbox *_partial = nullptr;
};

// Shows the dialog over parent's window; the answer, or none when it closed without "Clone".
QCoro::Task<std::optional<CloneAnswer>> askCloneRepository(QPointer<QWidget> parent);

}  // namespace quorl
