#pragma once

// The service that acts on the saved-pull journal of a worktree (see SavedPullJournal for the
// record and its strict reader).

#include "core/git/git_model.h"
#include "core/git/saved_pull.h"

#include <QObject>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace quorl {

class GitService;

class SavedPullService : public QObject {
    Q_OBJECT

public:
    explicit SavedPullService(GitService *service);
    ~SavedPullService() override;

    GitService *service() const { return _service; }

    // The worktree's record, or none when there is no journal; fails as SavedPullJournal::read.
    QCoro::Task<std::optional<SavedPullRecord>> read(GitRepository repository);
    // Completes when there is no journal; otherwise fails as SavedPullJournal::requireReviewed.
    QCoro::Task<> requireReviewed(GitRepository repository);

    // Closes the reviewed journal whose id is id, as one write action: another id or no journal
    // fails with "The saved-pull record changed. Reopen recovery." and changes nothing. The pin
    // goes with it while the stash is still on the stash list; otherwise the pin stays, the only
    // reference left to the saved changes. Posts no change.
    QCoro::Task<> acknowledge(GitRepository repository, QString id);
private:
    QCoro::Task<> _acknowledgeSteps(GitRepository repository, QString id);
public:

    // The steps below belong to save-and-pull and its retry, which hold the write lock.
    // Writes the record's object whole (key order and unknown keys kept) through the temporary
    // sibling journal + ".tmp", flushed, then renamed over the journal. A message that would make
    // the record longer than the reader accepts is cut, keeping its start and saying so; the record
    // is changed to what was written.
    QCoro::Task<> _write(GitRepository repository, SavedPullRecord &record);
    // Pins the record's stash under its ref (found by its token when the record names none) after
    // checking its subject and base, then writes the journal.
    QCoro::Task<> _pin(GitRepository repository, SavedPullRecord &record);
    // The stash the record names, else the one stash whose reflog subject ends with ": " + token.
    QCoro::Task<QString> _findStash(GitRepository repository, SavedPullRecord record);

    // "The saved-pull service was closed before the action could run."
    static std::exception_ptr closedError();

private:
    GitService *_service;
};

}  // namespace quorl
