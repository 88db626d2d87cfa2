#pragma once

// A dialog that stays open while its work runs: reject() (Escape, a Cancel button), done() and the
// window's close button do nothing while refusesClose() holds. done(code) asks refusesDone(code),
// which is refusesClose() unless a dialog lets a result through.

#include <QDialog>

class QCloseEvent;

namespace quorl {

class BusyDialog : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;

    void reject() override;
    void done(int code) override;

protected:
    // While true, the dialog refuses to close.
    virtual bool refusesClose() const { return false; }
    virtual bool refusesDone(int code) const;
    void closeEvent(QCloseEvent *event) override;
};

}  // namespace quorl
