/*
 * Runs a table of key, double-click and drag actions against a new divider each and checks the
 * final value, the number of reports and that every report is within range.
 */
#include "features/repository/presentation/pane_divider.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

TEST(PaneDivider, KeysDragAndResetStayInRange)
{
    struct Case {
        const char *name;
        bool reversed;
        std::function<void(PaneDivider &)> act;
        double value;
        int reports;
    };
    // Each divider starts at 300, with steps of 10, or 1 with Shift, and a reset value of 282.
    // When reversed, moving left makes the value grow.
    const Case cases[] = {
        {"RightArrow", false, [](PaneDivider &d) { QTest::keyClick(&d, Qt::Key_Right); }, 310, 1},
        {"ShiftLeftArrow", false, [](PaneDivider &d) { QTest::keyClick(&d, Qt::Key_Left, Qt::ShiftModifier); }, 299, 1},
        {"ReversedLeftWidens", true, [](PaneDivider &d) { QTest::keyClick(&d, Qt::Key_Left); }, 310, 1},
        {"HomeResets", false, [](PaneDivider &d) { QTest::keyClick(&d, Qt::Key_Home); }, 282, 1},
        {"DoubleClickResets", false, [](PaneDivider &d) { QTest::mouseDClick(&d, Qt::LeftButton); }, 282, 1},
        {"ClampedAtTheMaximum",
         false,
         [](PaneDivider &d) {
             // Ten steps take 300 to the limit of 400. The other twenty change nothing and are not
             // reported, hence 10 reports.
             for (int i = 0; i < 30; ++i)
                 QTest::keyClick(&d, Qt::Key_Right);
         },
         400, 10},
        {"DragReversed",
         true,
         [](PaneDivider &d) {
             QTest::mousePress(&d, Qt::LeftButton, {}, QPoint(4, 10));
             // The pointer moves from 4 to -36, that is 40 to the left, so the reversed divider
             // goes from 300 to 340. The release adds no second report.
             QTest::mouseMove(&d, QPoint(-36, 10));
             QTest::mouseRelease(&d, Qt::LeftButton, {}, QPoint(-36, 10));
         },
         340, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<double> reported;
        PaneDivider divider({QStringLiteral("Commit pane width"), Qt::Horizontal, 282, 10, 1, c.reversed, true},
                            [&](double value) { reported << value; });
        divider.resize(8, 100);
        divider.setRange(300, 240, 400);
        c.act(divider);
        EXPECT_DOUBLE_EQ(divider.value(), c.value);
        EXPECT_EQ(reported.size(), c.reports);
        for (double value : reported) {
            EXPECT_GE(value, 240);
            EXPECT_LE(value, 400);
        }
    }
}

}  // namespace
