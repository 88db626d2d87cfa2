/*
 * Provides two interchangeable answers to what history reads ask about missing content.
 * PartialCloneContent forwards each call to the PartialClone that belongs to its service, looked
 * up anew every time, so the cached remote names are shared with that object's other users.
 * FullCloneContent reports no promisor remote, downloads nothing and goes to Git only to run the
 * rename command.
 */
#include "core/git/partial_content.h"

#include "core/git/partial_clone.h"

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<std::optional<QString>> PartialCloneContent::promisorRemote(GitRepository repository)
{
    QCoro::Task<std::optional<QString>> task = PartialClone::of(_service).promisorRemote(std::move(repository));
    std::optional<QString> remote = co_await task;
    co_return remote;
}

QCoro::Task<QStringList> PartialCloneContent::pathVersions(GitRepository repository, QString from, QString to,
                                                           QStringList paths)
{
    QCoro::Task<QStringList> task =
        PartialClone::of(_service).pathVersions(std::move(repository), std::move(from), std::move(to), std::move(paths));
    QStringList ids = co_await task;
    co_return ids;
}

QCoro::Task<> PartialCloneContent::ensureObjects(GitRepository repository, QStringList ids)
{
    QCoro::Task<> task = PartialClone::of(_service).ensureObjects(std::move(repository), std::move(ids));
    co_await task;
}

QCoro::Task<QByteArray> PartialCloneContent::runWithRenames(GitRepository repository, ArgumentBuilder build,
                                                            QString from, QString to, GitRunOptions options)
{
    // The arguments are moved on, as nothing here uses them after the call.
    QCoro::Task<QByteArray> task = PartialClone::of(_service).runWithRenames(
        std::move(repository), std::move(build), std::move(from), std::move(to), std::move(options));
    QByteArray output = co_await task;
    co_return output;
}

QCoro::Task<std::optional<QString>> FullCloneContent::promisorRemote(GitRepository)
{
    co_return std::nullopt;
}

QCoro::Task<QStringList> FullCloneContent::pathVersions(GitRepository, QString, QString, QStringList)
{
    // Empty without running a diff, so the list does not mean that the commits are equal.
    co_return QStringList();
}

QCoro::Task<> FullCloneContent::ensureObjects(GitRepository, QStringList)
{
    co_return;
}

QCoro::Task<QByteArray> FullCloneContent::runWithRenames(GitRepository repository, ArgumentBuilder build, QString,
                                                         QString, GitRunOptions options)
{
    // Runs once with full rename detection. There is no retry and no exact-only fallback, so a
    // failure reaches the caller.
    const QStringList arguments = build(u"-M"_s);
    QByteArray output = co_await _service.run(repository.path, arguments, options);
    co_return output;
}

}  // namespace quorl
