#pragma once

// Save-and-pull: a branch with local changes is fetched, backed up, its changes stashed under the
// recovery identity, fast-forwarded and its changes applied again with their staging, every step
// that changes the checkout recorded beforehand in the saved-pull journal (SavedPullJournal), so
// that a failure or a crash at any point leaves a record to restore or recover from. Also the
// review of that journal: its guard, the retry of the restore and its closing.

#include "core/git/git_model.h"
#include "core/git/git_transport.h"
#include "core/git/saved_pull.h"
#include "core/workflows/saved_pull_control.h"

#include <QObject>
#include <QPointer>
#include <QStringView>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace quorl {

class GitService;
class RepositoryBackups;

// The saved stash of a journal record: found by the record's token and pinned under its ref.
// The caller holds the writer lock.
class SavedPullStash {
public:
    SavedPullStash() = delete;

    // The stash the record names, else the one stash whose reflog subject ends with ": " + token;
    // otherwise fails with "Cannot identify the saved stash. ...".
    static QCoro::Task<QString> find(GitService &service, GitRepository repository, SavedPullRecord record);
    // Sets the record's stash to find's answer, checks the stash's subject and base ("The saved
    // stash has a different base. ...") and creates the pin while it does not exist; a pin that
    // names another commit fails with "The recovery reference changed.". Writes no journal.
    static QCoro::Task<> pin(GitService &service, GitRepository repository, SavedPullRecord &record);
};

class SavedPullService : public QObject {
    Q_OBJECT

public:
    // backups: the store of the recovery backups and of the backup preferences.
    SavedPullService(GitService *service, RepositoryBackups *backups);
    ~SavedPullService() override;

    GitService *service() const { return _service; }

    // The worktree's record, or none when there is no journal; fails as SavedPullJournal::read.
    QCoro::Task<std::optional<SavedPullRecord>> read(GitRepository repository);
    // Completes when there is no journal; otherwise fails as SavedPullJournal::requireReviewed.
    QCoro::Task<> requireReviewed(GitRepository repository);

    // What the user reviews before a save-and-pull, read in the repository's order without the
    // writer lock. Refuses a journal awaiting review, a detached or unborn head, a worktree
    // without changes or with conflicts, a branch without one upstream, and submodule changes.
    QCoro::Task<SavedPullPlan> prepare(GitRepository repository);
    // The whole save-and-pull under the writer lock; control shows the step and may stop the run
    // between steps (a control that is gone counts as stopped). Refusals before the journal exists
    // fail and leave the changes in place; from the journal's first record on, every failure is
    // recorded and returned as the outcome, the repository is announced on the Git service's
    // changes(), and only a failed journal write fails ("Recovery details could not be updated:
    // ..."). transport: none for the installed credentials.
    QCoro::Task<SavedPullOutcome> execute(GitRepository repository, SavedPullPlan plan, SavedPullControl *control,
                                          std::optional<GitTransport> transport);
    // Retries the restore of the pending journal whose id is id (not in phase "done"; otherwise
    // "The saved-pull record changed. Reopen recovery."). A failure is recorded in the journal in
    // phase "attention" and passed on. Announces the repository in every case after the check.
    QCoro::Task<SavedPullRecord> restoreSaved(GitRepository repository, QString id);

    // Closes the reviewed journal whose id is id, as one write action: another id or no journal
    // fails with "The saved-pull record changed. Reopen recovery." and changes nothing. The pin
    // goes with it while the stash is still on the stash list; otherwise the pin stays, the only
    // reference left to the saved changes. Posts no change.
    QCoro::Task<> acknowledge(GitRepository repository, QString id);

    // How long the fetch may go without progress, and how long each command that rewrites the
    // checkout (stash push, fast-forward, stash apply) may take: they run inside the writer lock
    // and may move a large repository.
    std::chrono::milliseconds fetchStallLimit{120'000};
    std::chrono::milliseconds updateLimit{600'000};

    // Test seam: called just before each step of execute and restoreSaved with the step's name
    // ("fetch", "backup", "journal" before every journal write, "stash", "pin", "clean",
    // "fast-forward", "apply") and the record as it stands (none before the journal exists). What
    // it throws is that step's failure.
    std::function<void(QStringView step, const SavedPullRecord *record)> stepHook;

    // "The saved-pull service was closed before the action could run."
    static std::exception_ptr closedError();

private:
    QCoro::Task<> _acknowledgeSteps(GitRepository repository, QString id);
    QCoro::Task<SavedPullOutcome> _executeSteps(GitRepository repository, SavedPullPlan plan,
                                                QPointer<SavedPullControl> control,
                                                std::optional<GitTransport> transport);
    QCoro::Task<SavedPullPlan> _prepareSteps(GitRepository repository);
    // The steps that save, pin, check, fast-forward and restore; record follows the journal.
    QCoro::Task<> _saveAndUpdate(GitRepository repository, SavedPullRecord &record,
                                 QPointer<SavedPullControl> control);
    QCoro::Task<SavedPullRecord> _restoreSavedSteps(GitRepository repository, QString id);

    void _reach(QStringView step, const SavedPullRecord *record) const;
    // The upstream of branch: its full reference, NUL, the remote's name.
    QCoro::Task<QString> _tracking(GitRepository repository, QString branch);
    // Fails unless branch, head, upstream, backup setting and fingerprint are still the plan's.
    QCoro::Task<> _validate(GitRepository repository, SavedPullPlan plan);
    // The NUL-separated paths a command prints.
    QCoro::Task<QStringList> _paths(GitRepository repository, QStringList arguments);
    // The submodule paths of a raw NUL-separated diff, once each in order.
    QCoro::Task<QStringList> _submoduleChanges(GitRepository repository, QStringList arguments);
    // Fails unless the checkout is clean at the record's base or target and no ignored path
    // overlaps a path of the saved stash.
    QCoro::Task<> _cleanForRestore(GitRepository repository, SavedPullRecord record);
    // Whether the checkout still holds exactly the work stash saved: HEAD at its base, the index
    // and the tracked files as it has them, and each untracked file it saved with the same bytes.
    // Any failure to tell counts as no.
    QCoro::Task<bool> _workStillInCheckout(GitRepository repository, QString stash);
    // Applies the saved stash with its staging, the journal in "restoring" while it runs and
    // then in "done" with message.
    QCoro::Task<> _restore(GitRepository repository, SavedPullRecord &record, QString message);
    // Pins the record's stash, then writes the journal.
    QCoro::Task<> _pin(GitRepository repository, SavedPullRecord &record);
    void _write(GitRepository repository, SavedPullRecord &record);

    GitService *_service;
    QPointer<RepositoryBackups> _backups;
};

}  // namespace quorl
