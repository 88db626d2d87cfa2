#pragma once

// Makes the reader of a provider: GitHubReader for github, GitLabReader for gitlab.

#include "core/ci/ci_reader.h"
#include "core/ci/ci_reader_support.h"

#include <memory>

namespace quorl {

// Throws the CiFailure of CiRemote::normalizeHost for a host it refuses.
std::unique_ptr<CiReader> makeCiReader(CiProvider provider, const QString &host, QString token,
                                       CiReaderOptions options = {});
// A factory that makes readers with these options.
CiReaderFactory ciReaderFactory(CiReaderOptions options = {});

}  // namespace quorl
