/*
 * Answers backup calls without touching a repository: beforeMutation gives no backup when
 * backupsEnabled is off, and otherwise throws UnsupportedError, as create, createLocked and verify
 * do. These are coroutines, so the error reaches the caller when it awaits the task.
 */
#include "core/git/backups/repository_backups.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<std::optional<RepositoryBackup>> RepositoryBackups::beforeMutation(GitRepository, QString)
{
    if (!backupsEnabled)
        co_return std::nullopt;
    throw UnsupportedError(u"Taking backups is not available yet."_s);
    co_return std::nullopt;
}

QCoro::Task<RepositoryBackup> RepositoryBackups::create(GitRepository)
{
    std::optional<RepositoryBackup> none;
    if (!none)
        throw UnsupportedError(u"Taking backups is not available yet."_s);
    co_return *none;
}

QCoro::Task<RepositoryBackup> RepositoryBackups::createLocked(GitRepository, QString, bool)
{
    std::optional<RepositoryBackup> none;
    if (!none)
        throw UnsupportedError(u"Taking backups is not available yet."_s);
    co_return *none;
}

QCoro::Task<> RepositoryBackups::verify(RepositoryBackup)
{
    throw UnsupportedError(u"Verifying backups is not available yet."_s);
    // Never reached, but it makes the function a coroutine.
    co_return;
}

}  // namespace quorl
