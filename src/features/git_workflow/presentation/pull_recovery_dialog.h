#pragma once

// The review of a saved pull. PullRecoveryDialog shows one journal record (branch, the backup and
// the stash that hold the saved work, the last message), restores the saved changes into the
// checkout again and finishes the review, which removes the record. SavedPullNotice is the
// window's banner while a record exists; it reads the journal again after every refresh.

#include "core/git/git_model.h"
#include "features/git_workflow/bloc/pull_recovery_dialog_data.h"
#include "shared/kit/busy_dialog.h"

#include <QFrame>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorl {

class SavedPullService;

class PullRecoveryDialog : public BusyDialog {
    Q_OBJECT

public:
    // busy: called with true before and false after each action, so the window counts as working.
    PullRecoveryDialog(SavedPullService *service, GitRepository repository, SavedPullRecord record,
                       std::function<void(bool)> busy, QWidget *parent = nullptr);
    ~PullRecoveryDialog() override;

    PullRecoveryDialogBloc &feature() { return *_feature; }
    const PullRecoveryDialogData &data() const { return *_feature->data(); }
    // "review", "backups", or none (closed, or the review finished).
    const std::optional<QString> &answer() const { return _answer; }

    // Refused while an action runs.
    void reject() override;

Q_SIGNALS:
    // "Backups…" was chosen; the dialog closes with "backups" right after.
    void backupsRequested();

protected:
    // Closing is refused while an action runs.
    bool refusesClose() const override;
    // accept() and done() still close it.
    bool refusesDone(int) const override { return false; }

private:
    static QCoro::Task<> _restore(QPointer<PullRecoveryDialog> self);
    static QCoro::Task<> _finish(QPointer<PullRecoveryDialog> self);
    // Marks the dialog busy around action; a failure becomes its error.
    static QCoro::Task<bool> _run(QPointer<PullRecoveryDialog> self, std::function<QCoro::Task<>()> action);
    void _closeWith(std::optional<QString> answer);
    void _render();

    QPointer<SavedPullService> _service;
    GitRepository _repository;
    std::function<void(bool)> _busy;
    std::shared_ptr<PullRecoveryDialogBloc> _feature;
    std::optional<QString> _answer;

    QLabel *_title = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_message = nullptr;
    QLabel *_branch = nullptr;
    QLabel *_backup = nullptr;
    QLabel *_stash = nullptr;
    QLabel *_restoreNote = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_close = nullptr;
    QPushButton *_review = nullptr;
    QPushButton *_backups = nullptr;
    QPushButton *_copyStash = nullptr;
    QPushButton *_restoreHere = nullptr;
    QPushButton *_done = nullptr;
};

// Opens the dialog over parent's window; completes with its answer when it closed. backups, when
// given, is connected to the dialog's backupsRequested().
QCoro::Task<std::optional<QString>> showPullRecoveryDialog(QPointer<QWidget> parent, SavedPullService *service,
                                                           GitRepository repository, SavedPullRecord record,
                                                           std::function<void(bool)> busy,
                                                           std::function<void()> backups = {});

// The saved-pull banner: no room at all while no record was read, else one sentence and "Review
// saved pull".
class SavedPullNotice : public QFrame {
    Q_OBJECT

public:
    explicit SavedPullNotice(QWidget *parent = nullptr);
    ~SavedPullNotice() override;

    // A new read of the journal starts when the repository or the read count changed. review: none
    // while the window works (the button is then disabled).
    void setInputs(SavedPullService *service, std::optional<GitRepository> repository, int readCount,
                   std::function<void()> review);
    // The sentence shown; none while the banner is hidden.
    const std::optional<QString> &text() const { return _text; }
    // Reads done so far (for tests).
    int reads() const { return _generation; }

private:
    static QCoro::Task<> _read(QPointer<SavedPullNotice> self, QPointer<SavedPullService> service,
                               GitRepository repository, int generation);
    void _render();

    QPointer<SavedPullService> _service;
    std::optional<QString> _path;
    int _readCount = -1;
    int _generation = 0;
    std::function<void()> _review;
    std::optional<QString> _text;
    QLabel *_sentence = nullptr;
    QPushButton *_button = nullptr;
};

}  // namespace quorl
