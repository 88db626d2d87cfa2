#pragma once

#include <QString>

namespace quorl::test {

// Points HOME and the XDG folders at a private temporary folder for the life of the test
// process, so no test reads or writes the user's own files or Git configuration.
// Returns the folder, which the caller removes at exit.
QString isolateTestEnvironment();

// The folder of the running test program: the tests' build folder.
QString testProgramFolder();

// The tests' fixtures in the source tree, as the build wrote it beside the test programs. Read at
// run time, so that no object holds the clone's path and ccache finds it again from another clone.
QString fixturesFolder();

}  // namespace quorl::test
