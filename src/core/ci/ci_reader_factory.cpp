#include "core/ci/ci_reader_factory.h"

#include "core/ci/github_actions_reader.h"
#include "core/ci/gitlab_ci_reader.h"

namespace quorl {

std::unique_ptr<CiReader> makeCiReader(CiProvider provider, const QString &host, QString token,
                                       CiReaderOptions options)
{
    if (provider == CiProvider::github)
        return std::make_unique<GitHubReader>(host, std::move(token), std::move(options));
    return std::make_unique<GitLabReader>(host, std::move(token), std::move(options));
}

CiReaderFactory ciReaderFactory(CiReaderOptions options)
{
    return [options](CiProvider provider, QString host, QString token) {
        return makeCiReader(provider, host, std::move(token), options);
    };
}

}  // namespace quorl
