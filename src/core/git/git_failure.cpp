/*
 * Builds a GitFailure by passing its message to Failure and storing the exit status.
 */
#include "core/git/git_failure.h"

namespace quorl {

GitFailure::GitFailure(QString message, std::optional<int> code) : Failure(std::move(message)), exitCode(code) {}

}  // namespace quorl
