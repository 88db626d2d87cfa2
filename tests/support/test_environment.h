#pragma once

#include <QString>

namespace quorl::test {

// Points HOME and the XDG folders at a private temporary folder for the life of the test
// process, so no test reads or writes the user's own files or Git configuration.
// Returns the folder, which the caller removes at exit.
QString isolateTestEnvironment();

}  // namespace quorl::test
