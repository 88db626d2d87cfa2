/*
 * Guards the commits that a detached HEAD alone reaches before HEAD moves elsewhere. beforeSwitch
 * first asks keepDetachedCommits, which counts such commits through unreferencedHeadCommits and
 * _headOnlyCount, then takes a backup or refuses with a GitFailure. With nothing to keep, or when
 * the switch creates a branch, beforeSwitch turns to the store's ordinary backup instead. Service
 * and store are held in QPointers and go through requireOwner after a wait, since either may be
 * destroyed while a coroutine is suspended.
 */
#include "core/workflows/git_workflow.h"

#include "core/backups/backup_support.h"
#include "core/backups/repository_backups.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/state/errors.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<QString> GitWorkflow::_headOnlyCount(QPointer<GitService> self, QString folder, QString head,
                                                 bool optional)
{
    // The order matters: --not negates the refs named after it, while the head read through
    // --stdin stays the positive side of the count.
    const QStringList count{u"rev-list"_s, u"--count"_s, u"--stdin"_s, u"--not"_s, u"--branches"_s, u"--tags"_s,
                            u"--remotes"_s};
    GitRunOptions options;
    options.input = head.toLatin1() + '\n';
    options.optional = optional;
    QCoro::Task<QByteArray> counting = requireOwner(self).run(folder, count, options);
    const QByteArray output = co_await keepActionContext(std::move(counting));
    co_return QString::fromLatin1(output.trimmed());
}

QCoro::Task<int> GitWorkflow::unreferencedHeadCommits(GitService &service, GitRepository repository)
{
    QPointer<GitService> self(&service);
    const QStringList readHead{u"rev-parse"_s, u"--verify"_s, u"--quiet"_s, u"HEAD^{commit}"_s};
    QCoro::Task<QString> headRead = service.text(repository.path, readHead, true);
    const QString head = co_await keepActionContext(std::move(headRead));
    // An unborn HEAD resolves to no commit; the optional read then gives empty text, which means
    // nothing can be lost.
    if (head.isEmpty())
        co_return 0;
    QCoro::Task<QString> counting = _headOnlyCount(self, repository.path, head, false);
    const QString text = co_await keepActionContext(std::move(counting));
    bool ok = false;
    const int value = text.toInt(&ok);
    // "3" gives 3, but empty or other text must fail here: taken as 0, it would let the switch go
    // on and leave the commits without a ref.
    if (!ok)
        throw GitFailure(u"Git printed an unreadable commit count: "_s + text);
    co_return value;
}

QCoro::Task<bool> GitWorkflow::keepDetachedCommits(GitService &service, RepositoryBackups &backups,
                                                   GitRepository repository, QString target)
{
    QPointer<GitService> self(&service);
    QPointer<RepositoryBackups> store(&backups);
    QCoro::Task<int> counting = unreferencedHeadCommits(service, repository);
    const int count = co_await keepActionContext(std::move(counting));
    if (count == 0)
        co_return false;
    requireOwner(self);
    requireOwner(store);
    if (store->backupsEnabled) {
        QCoro::Task<RepositoryBackup> taking =
            store->createLocked(repository, u"Before leaving detached HEAD for "_s + target);
        co_await keepActionContext(std::move(taking));
        co_return true;
    }
    throw GitFailure(u"The detached HEAD has "_s + QString::number(count) + u" "_s
                     + (count == 1 ? u"commit"_s : u"commits"_s)
                     + u" that no branch, tag or remote contains. Create a branch there, or enable backups, before switching to "_s
                     + target + u"."_s);
}

QCoro::Task<> GitWorkflow::beforeSwitch(GitService &service, RepositoryBackups &backups, GitRepository repository,
                                        QString target, bool createsBranch)
{
    QPointer<RepositoryBackups> store(&backups);
    // A switch that creates a branch skips the detached check, so it cannot be refused for lack of
    // backups here.
    if (!createsBranch) {
        QCoro::Task<bool> keeping = keepDetachedCommits(service, backups, repository, target);
        const bool kept = co_await keepActionContext(std::move(keeping));
        // The backup just taken covers this switch; a second one would repeat it.
        if (kept)
            co_return;
    }
    requireOwner(store);
    QCoro::Task<std::optional<RepositoryBackup>> backup =
        store->beforeMutation(repository, u"Before switching to "_s + target);
    co_await keepActionContext(std::move(backup));
}

}  // namespace quorl
