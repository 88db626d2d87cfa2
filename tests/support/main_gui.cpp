/*
 * Does the same for tests that need a QApplication, by default without a display.
 */
#include "core/platform/background.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    const QString home = quorl::test::isolateTestEnvironment();
    // QApplication picks its platform on construction, so this comes first; a value already set
    // wins.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    quorl::endBackgroundWork();
    quorl::test::removeTree(home);
    return result;
}
