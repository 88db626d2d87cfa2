/*
 * Closing goes to QDialog only if a virtual check allows it; an allowed reject() still passes
 * through done(), so refusesDone(Rejected) must agree too.
 */
#include "shared/kit/busy_dialog.h"

#include <QCloseEvent>

namespace quorl {

void BusyDialog::reject()
{
    if (!refusesClose())
        QDialog::reject();
}

void BusyDialog::done(int code)
{
    if (!refusesDone(code))
        QDialog::done(code);
}

bool BusyDialog::refusesDone(int) const { return refusesClose(); }

void BusyDialog::closeEvent(QCloseEvent *event)
{
    if (refusesClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace quorl
