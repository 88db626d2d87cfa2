/*
 * Builds RepositoryApp under two sets of host-owned shortcuts and compares the keys its actions
 * bind, written in Qt's portable text form so that the names do not depend on the platform.
 */
#include "features/repository/presentation/repository_app.h"

#include "core/platform/platform_services.h"

#include <QAction>

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

QStringList boundKeys(const QWidget &app)
{
    QStringList keys;
    for (const QAction *action : app.actions()) {
        for (const QKeySequence &shortcut : action->shortcuts())
            keys.append(shortcut.toString(QKeySequence::PortableText));
    }
    return keys;
}

// Qt fires neither of two equal shortcuts: a key the host's menu owns is left to the menu.
TEST(RepositoryAppTest, KeysOfTheHostsMenuAreNotBoundTwice)
{
    setHostOwnedShortcuts({});
    const QStringList alone = boundKeys(RepositoryApp(nullptr, 1));
    for (const QString &key : {u"Ctrl+R"_s, u"Meta+R"_s, u"Ctrl+Shift+J"_s, u"Ctrl+Return"_s, u"F5"_s})
        EXPECT_TRUE(alone.contains(key)) << key.toStdString();

    setHostOwnedShortcuts({u"Ctrl+R"_s, u"Ctrl+Shift+J"_s, u"Ctrl+Return"_s});
    const QStringList beside = boundKeys(RepositoryApp(nullptr, 2));
    // The set is held outside the app, so it is emptied again here and later tests do not inherit
    // it.
    setHostOwnedShortcuts({});
    for (const QString &key : {u"Ctrl+R"_s, u"Ctrl+Shift+J"_s, u"Ctrl+Return"_s})
        EXPECT_FALSE(beside.contains(key)) << key.toStdString();
    // Only the exact key is given up: Ctrl+Return goes, while Ctrl+Enter and Meta+R stay.
    for (const QString &key : {u"Meta+R"_s, u"Ctrl+Enter"_s, u"Ctrl+O"_s, u"F5"_s})
        EXPECT_TRUE(beside.contains(key)) << key.toStdString();
}

}  // namespace
