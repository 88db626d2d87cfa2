#pragma once

// The environment every child process starts from: the app's own, without the variables that
// carry a secret of the app.

#include <QByteArray>

#include <vector>

namespace quorl {

// The key label of the encrypted files (see core/storage/secure_file.h); never passed to a child.
inline constexpr const char *keyLabelVariable = "QUORL_KEY_LABEL";

// "NAME=value" entries of the process environment, the withheld variables left out.
std::vector<QByteArray> inheritedEnvironment();

}  // namespace quorl
