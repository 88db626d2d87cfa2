#pragma once

// The two dialogs of a pull over local changes: DirtyPullDialog explains the safe ways on and
// returns the user's choice; SavedPullProgressDialog runs the whole save-and-pull with a stop
// control of its own, shows the current step and closes itself with the outcome. Neither touches
// the repository itself.

#include "core/workflows/saved_pull_control.h"
#include "shared/kit/busy_dialog.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorl {

// The sentence of the count: "1 changed file on main.", "3 changed files on main.".
QString dirtyPullSummary(int count, const QString &branch);
// The number of distinct paths among changes (a path staged and changed again counts once).
int distinctChangedPaths(const QList<GitChange> &changes);
// The dialog's title for a step ("Fetching updates…", …).
QString savedPullStepTitle(SavedPullStep step);

class DirtyPullDialog : public QDialog {
    Q_OBJECT

public:
    // plan: none when preparing failed, and problem then holds the failure's sentence.
    DirtyPullDialog(QString branch, int count, std::optional<SavedPullPlan> plan, std::optional<QString> problem,
                    QWidget *parent = nullptr);

    // "save", "fetch", "review", or none after Cancel or any other close.
    const std::optional<QString> &choice() const { return _choice; }
    QPushButton *saveButton() const { return _save; }

private:
    void _choose(const QString &choice);

    std::optional<QString> _choice;
    QPushButton *_save = nullptr;
};

class SavedPullProgressDialog : public BusyDialog {
    Q_OBJECT

public:
    using Run = std::function<QCoro::Task<SavedPullOutcome>(SavedPullControl *control)>;

    explicit SavedPullProgressDialog(Run run, QWidget *parent = nullptr);
    ~SavedPullProgressDialog() override;

    SavedPullControl *control() const { return _control; }
    QPushButton *stopButton() const { return _stop; }
    // The outcome the run closed the dialog with; none until then.
    const std::optional<SavedPullOutcome> &outcome() const { return _outcome; }

protected:
    // Every dismissal is refused; the dialog closes only when its run ends.
    bool refusesClose() const override { return !_finishing; }
    // accept() and done() still close it.
    bool refusesDone(int) const override { return false; }
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<> _start(QPointer<SavedPullProgressDialog> self, Run run);
    void _render();

    Run _run;
    bool _started = false;
    bool _finishing = false;
    SavedPullControl *_control = nullptr;
    // The dialog's own listener on the control (the progress holder): every step change and every
    // stop request renders it again.
    QMetaObject::Connection _progress;
    std::optional<SavedPullOutcome> _outcome;
    QLabel *_title = nullptr;
    QLabel *_explanation = nullptr;
    QPushButton *_stop = nullptr;
};

// Opens the choice over parent's window and completes with it when the dialog closed.
QCoro::Task<std::optional<QString>> showDirtyPullDialog(QPointer<QWidget> parent, QString branch, int count,
                                                        std::optional<SavedPullPlan> plan,
                                                        std::optional<QString> problem);

// Opens the progress dialog over parent's window, which starts run at once, and completes with the
// run's outcome (a failure becomes an outcome with its sentence and no record). When the window
// goes first, the outcome is dropped: none.
QCoro::Task<std::optional<SavedPullOutcome>> showSavedPullProgress(QPointer<QWidget> parent,
                                                                   SavedPullProgressDialog::Run run);

}  // namespace quorl
