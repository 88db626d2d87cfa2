#pragma once

// The one yes-or-no confirmation of a risky action, and the Escape-to-close wrapper of dialogs
// and sheets.

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>

class QHBoxLayout;
class QPushButton;

namespace quorl {

// A filled button in the scheme's error colour with on-error text.
void applyDestructiveButtonStyle(QPushButton *button);

class ConfirmActionDialog : public QDialog {
    Q_OBJECT

public:
    // content, when given, is shown instead of message; confirmKey names the confirming button.
    ConfirmActionDialog(const QString &title, const QString &confirmLabel, const QString &message, QWidget *content,
                        bool destructive, const QString &confirmKey, QWidget *parent);

    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *confirmButton() const { return _confirm; }
    // A button at the start of the button row, away from Cancel and the confirming one; the
    // dialog takes ownership.
    void addLeadingButton(QPushButton *button);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPushButton *_cancel = nullptr;
    QPushButton *_confirm = nullptr;
    QHBoxLayout *_buttons = nullptr;
    bool _destructive = false;
};

struct ConfirmOptions {
    QString message;
    QWidget *content = nullptr;
    QString confirmKey;
    // Shown at the start of the button row (see ConfirmActionDialog::addLeadingButton).
    QPushButton *leadingButton = nullptr;
};

// Opens the confirmation as a window-modal dialog over parent's window and completes with true
// only when the confirming button was pressed; Cancel, Escape or any other close gives false.
QCoro::Task<bool> confirmAction(QWidget *parent, QString title, QString confirmLabel, bool destructive,
                                ConfirmOptions options = {});

// Escape inside child closes the dialog or sheet that holds it; the child takes the focus when
// first shown. A top-level window that is not a dialog stays open.
class EscapeCloses : public QWidget {
    Q_OBJECT

public:
    explicit EscapeCloses(QWidget *child, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void closeRoute();

    QPointer<QWidget> _child;
    bool _shown = false;
};

}  // namespace quorl
