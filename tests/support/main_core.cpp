/*
 * Runs all tests under a QCoreApplication, ending background work before the folder from
 * isolateTestEnvironment() is removed, and returns GoogleTest's result.
 */
#include "core/platform/background.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    const QString home = quorl::test::isolateTestEnvironment();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    quorl::endBackgroundWork();
    quorl::test::removeTree(home);
    return result;
}
