#pragma once

#include <QString>

namespace quorl::test {

// Writes an executable /bin/sh script named name into folder and returns its path.
QString makeFakeExecutable(const QString &folder, const QString &name, const QString &body);

}  // namespace quorl::test
