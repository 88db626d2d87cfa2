#include "core/git/partial_content.h"

using namespace Qt::StringLiterals;

namespace quorl {

QCoro::Task<std::optional<QString>> FullCloneContent::promisorRemote(GitRepository)
{
    co_return std::nullopt;
}

QCoro::Task<QStringList> FullCloneContent::pathVersions(GitRepository, QString, QString, QStringList)
{
    co_return QStringList();
}

QCoro::Task<> FullCloneContent::ensureObjects(GitRepository, QStringList)
{
    co_return;
}

QCoro::Task<QByteArray> FullCloneContent::runWithRenames(GitRepository repository, ArgumentBuilder build, QString,
                                                         QString, GitRunOptions options)
{
    const QStringList arguments = build(u"-M"_s);
    QByteArray output = co_await _service.run(repository.path, arguments, options);
    co_return output;
}

}  // namespace quorl
