#pragma once

#include "core/state/errors.h"

#include <optional>

namespace quorl {

// The failure of a Git operation: the user's sentence (sometimes followed by a line feed and Git's
// own error text) and, when Git ran and exited with a failing status, that status.
class GitFailure : public Failure {
public:
    explicit GitFailure(QString message, std::optional<int> exitCode = std::nullopt);
    std::optional<int> exitCode;
    // The end of what a failing Git command wrote on standard output, trimmed (some commands say
    // why they stopped there rather than on their error output); empty for other failures.
    QString output;
    // Whether message is the generic sentence of a command that wrote no error text.
    bool silent = false;
};

// A read needed a file version that a partial clone has not downloaded.
class GitContentMissing : public GitFailure {
public:
    using GitFailure::GitFailure;
};

}  // namespace quorl
