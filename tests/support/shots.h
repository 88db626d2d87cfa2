#pragma once

// Pictures for scripts/screenshots.sh: looked at, not compared.

#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QWidget>

namespace quorl::test {

// Saves widget as <QUORL_SHOTS_DIR>/<name>.png when QUORL_SHOTS_DIR names a folder, after waitMs
// of the event loop so that it has painted.
inline void saveShot(QWidget *widget, const QString &name, int waitMs = 100)
{
    const QString folder = qEnvironmentVariable("QUORL_SHOTS_DIR");
    if (folder.isEmpty() || !widget)
        return;
    QTest::qWait(waitMs);
    // A part made again during the wait is placed before the picture is taken.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace quorl::test
