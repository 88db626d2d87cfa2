// SVG path data: commands in both cases, implicit repeats, smooth curves, arcs and the exact errors;
// and the provider marks drawn from it.

#include "shared/kit/custom_tooltip.h"
#include "shared/kit/provider_mark.h"
#include "shared/kit/svg_path.h"

#include <QPainter>

#include "themed_window.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorl;

namespace {

// A copy of one path element with its point as a QPointF, which makes two paths easy to compare
// step by step.
struct Element {
    QPainterPath::ElementType type;
    QPointF at;
};

// QPainterPath stores a curve as three elements, its two control points and its end. Listing them
// all makes a wrong control point show up even when the end point is right.
std::vector<Element> elementsOf(const QPainterPath &path)
{
    std::vector<Element> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.push_back({path.elementAt(i).type, QPointF(path.elementAt(i))});
    return out;
}

// Parses both writings and compares them element by element. The sizes are asserted first because
// the loop indexes both lists; a mismatch leaves this helper alone, so the caller's remaining
// cases still run.
void expectSamePath(const QString &a, const QString &b, const char *name)
{
    const auto left = elementsOf(parseSvgPath(a));
    const auto right = elementsOf(parseSvgPath(b));
    ASSERT_EQ(left.size(), right.size()) << name;
    for (std::size_t i = 0; i < left.size(); ++i) {
        EXPECT_EQ(left[i].type, right[i].type) << name << " element " << i;
        // Relative offsets and reflected control points are sums of floating-point numbers, so a
        // tiny tolerance replaces exact equality.
        EXPECT_NEAR(left[i].at.x(), right[i].at.x(), 1e-9) << name << " element " << i;
        EXPECT_NEAR(left[i].at.y(), right[i].at.y(), 1e-9) << name << " element " << i;
    }
}

TEST(SvgPath, EquivalentWritingsGiveTheSamePath)
{
    const struct {
        const char *name;
        const char *a;
        const char *b;
    } cases[] = {
        {"absolute and relative from the origin", "M 2 3 L 10 3 L 10 8", "m 2 3 l 8 0 l 0 5"},
        {"pairs after a move are lines", "M0 0 5 0 5 5", "M0 0 L5 0 L5 5"},
        {"relative pairs after a relative move", "m1 1 2 0 0 2", "M1 1 L3 1 L3 3"},
        {"horizontal and vertical", "M1 1 H6 V4 h-2 v-1", "M1 1 L6 1 L6 4 L4 4 L4 3"},
        {"separators of every kind", "M1,1\tL2\n2\r\nL3 3", "M1 1 L2 2 L3 3"},
        {"numbers run together", "M1-2.5.5.5L-1e1-3", "M1 -2.5 L0.5 0.5 L-10 -3"},
        {"a second point starts a number", "M0 0L1.5.5", "M0 0L1.5 0.5"},
        {"exponents and explicit plus signs", "M1E+2 +3 L2e-1 .5e1", "M100 3 L0.2 5"},
        {"after a close a relative move starts at the subpath start", "M10 10 L20 10 L20 20 Z m 1 1 l 2 0",
         "M10 10 L20 10 L20 20 Z M 11 11 L 13 11"},
        {"S after L reflects nothing", "M0 0 L4 0 S 8 4 8 8", "M0 0 L4 0 C 4 0 8 4 8 8"},
        {"S after C reflects its second control point", "M0 0 C 1 2 3 4 5 5 S 9 9 10 10",
         "M0 0 C 1 2 3 4 5 5 C 7 6 9 9 10 10"},
        {"T after Q reflects its control point", "M0 0 Q 2 4 4 0 T 8 0", "M0 0 Q 2 4 4 0 Q 6 -4 8 0"},
        {"T after T reflects the reflected point", "M0 0 Q 2 4 4 0 T 8 0 T 12 0",
         "M0 0 Q 2 4 4 0 Q 6 -4 8 0 Q 10 4 12 0"},
        {"relative curve offsets start at the command's point", "M5 5 c 1 1 2 2 3 0", "M5 5 C 6 6 7 7 8 5"},
        {"flags written together", "M0 0 A5 5 0 1110 0", "M0 0 A 5 5 0 1 1 10 0"},
        {"negative radii count as positive", "M0 0 A-5 -5 0 0 1 10 0", "M0 0 A5 5 0 0 1 10 0"},
    };
    for (const auto &c : cases)
        expectSamePath(QString::fromLatin1(c.a), QString::fromLatin1(c.b), c.name);
}

TEST(SvgPath, ArcsFollowTheEndpointRules)
{
    // Each arc is identified by one point on it, as its end points are the same for either sweep.
    // The quarter circle's middle lies at 45 degrees on a radius of 10 about (0,10), which is
    // roughly (7.07, 2.93).
    const struct {
        const char *name;
        const char *data;
        QPointF mid;  // a point the arc passes through
    } cases[] = {
        // From (0,0) to (10,0), radius 5: sweep 1 (clockwise on a y-down canvas) passes above.
        {"clockwise half circle", "M0 0 A5 5 0 0 1 10 0", {5, -5}},
        {"counter-clockwise half circle", "M0 0 A5 5 0 0 0 10 0", {5, 5}},
        // Radii too small are scaled up to the half circle.
        {"radius too small grows", "M0 0 A1 1 0 0 1 10 0", {5, -5}},
        // Centre (0, 10): from its top, clockwise, to its right.
        {"quarter of a larger circle, the small arc", "M0 0 A10 10 0 0 1 10 10",
         {10 * std::sqrt(0.5), 10 - 10 * std::sqrt(0.5)}},
    };
    for (const auto &c : cases) {
        const QPainterPath path = parseSvgPath(QString::fromLatin1(c.data));
        double nearest = 1e9;
        // Walks the path in a thousand steps and keeps the smallest distance to the expected
        // point. A half circle of radius 5 is about 15.7 long, so samples lie some 0.016 apart,
        // well inside the 0.05 limit, while the opposite half stays far outside it.
        for (double t = 0; t <= 1.0; t += 0.001) {
            const QPointF p = path.pointAtPercent(t);
            nearest = std::min(nearest, std::hypot(p.x() - c.mid.x(), p.y() - c.mid.y()));
        }
        EXPECT_LT(nearest, 0.05) << c.name;
    }
    // The large-arc flag takes the long way round: the path grows.
    const double small = parseSvgPath("M0 0 A10 10 0 0 1 10 10").length();
    const double large = parseSvgPath("M0 0 A10 10 0 1 1 10 10").length();
    // A quarter of the circumference is about 15.7 and three quarters about 47.1. The tolerance
    // leaves room for the curves being an approximation of a true circle.
    EXPECT_NEAR(small, 2 * M_PI * 10 / 4, 0.15);
    EXPECT_NEAR(large, 2 * M_PI * 10 * 3 / 4, 0.15);
    // A rotated ellipse's half turn ends where it was asked to.
    const QPainterPath rotated = parseSvgPath("M0 0 A8 4 30 0 1 10 2");
    // The end point is given in the data, so it has to be met almost exactly, however the curve
    // before it is approximated.
    EXPECT_NEAR(rotated.currentPosition().x(), 10, 1e-9);
    EXPECT_NEAR(rotated.currentPosition().y(), 2, 1e-9);
}

TEST(SvgPath, MalformedDataFailsWithOneClearSentence)
{
    // The position is a zero-based index into the data: in the first flag case the bad "2" is
    // character 12. Where the data ends too early it equals the length, as with 6 for "M0 0 L". In
    // "M1e 2" the "e" has no digits after it, so 1 is the number and the error is at 2. Command
    // errors carry no position.
    const struct {
        const char *data;
        const char *message;
        std::optional<qsizetype> position;
    } cases[] = {
        {"10 10 L 5 5", "Path data must start with a command", std::nullopt},
        {"M0 0 L1 1 Z 4 4", "Path data must start with a command", std::nullopt},
        {"M0 0 X 1 1", "Unsupported path command X", std::nullopt},
        {"M0 0 L1 1 R", "Unsupported path command R", std::nullopt},
        {"M0 0 A5 5 0 2 1 10 0", "Expected an arc flag", 12},
        {"M0 0 A5 5 0 1", "Expected an arc flag", 13},
        {"M0 0 L", "Expected a number", 6},
        {"M0 0 L 1 x", "Expected a number", 9},
        {"M", "Expected a number", 1},
        {"M1e 2", "Expected a number", 2},
        {"M0 0 L - 1", "Expected a number", 7},
    };
    for (const auto &c : cases) {
        // The failure line is reached only if nothing was thrown, so data that parses by mistake
        // does not pass silently.
        try {
            parseSvgPath(QString::fromLatin1(c.data));
            ADD_FAILURE() << c.data << " parsed";
        } catch (const SvgPathError &error) {
            EXPECT_EQ(error.message.toStdString(), c.message) << c.data;
            EXPECT_EQ(error.source.toStdString(), c.data);
            EXPECT_EQ(error.position, c.position) << c.data;
        }
    }
    // An empty path is no error.
    EXPECT_TRUE(parseSvgPath(" ,\n").isEmpty());
}

class ProviderMarks : public quorl::test::ThemedWindow {};

TEST_F(ProviderMarks, EachProviderHasItsOwnMarkAndTheDesktopBadgeOverhangs)
{
    // The two built-in marks parse and differ.
    EXPECT_FALSE(ProviderMark::path(AgentProvider::claudeCode).isEmpty());
    EXPECT_FALSE(ProviderMark::path(AgentProvider::codex).isEmpty());
    EXPECT_NE(ProviderMark::path(AgentProvider::claudeCode), ProviderMark::path(AgentProvider::codex));
    // Compares addresses, not contents: path returns a reference, and both of these providers must
    // share one stored path. The desktop one differs by its badge.
    EXPECT_EQ(&ProviderMark::path(AgentProvider::claudeCode), &ProviderMark::path(AgentProvider::claudeDesktop));

    const AppThemeRef theme = appThemeOf(&window);
    // Two of the marks keep a fixed brand colour under any theme; the other takes the theme's text
    // colour on surfaces, so its expected value has to be read from the window's theme.
    const struct {
        AgentProvider provider;
        QColor color;
        bool badge;
    } cases[] = {
        {AgentProvider::claudeCode, QColor(0xD9, 0x77, 0x57), false},
        {AgentProvider::codex, theme->color(SchemeRole::onSurface), false},
        {AgentProvider::claudeDesktop, QColor(0xD9, 0x77, 0x57), true},
    };
    for (const auto &c : cases) {
        auto *mark = new ProviderMark(c.provider, 16, &window);
        mark->show();
        EXPECT_EQ(mark->color(), c.color) << labelOf(c.provider).toStdString();
        EXPECT_EQ(mark->hasBadge(), c.badge);
        EXPECT_EQ(mark->accessibleName(), labelOf(c.provider));
        ASSERT_TRUE(CustomTooltip::of(mark));
        EXPECT_EQ(CustomTooltip::of(mark)->message(), labelOf(c.provider));
        if (c.badge) {
            // The badge reaches 0.3 x size right of the square and 0.25 x size below it, and the
            // widget is large enough that none of it is cut.
            EXPECT_NEAR(mark->badgeRect().right(), 16 * 1.3, 1e-9);
            EXPECT_NEAR(mark->badgeRect().bottom(), 16 * 1.25, 1e-9);
            // At size 16 the badge ends at 20.8 across and 20 down, so the widget needs at least
            // 21 by 20 pixels. Rounding up matters, as a width of 20 would cut the badge's edge.
            EXPECT_GE(mark->width(), std::ceil(mark->badgeRect().right()));
            EXPECT_GE(mark->height(), std::ceil(mark->badgeRect().bottom()));
            const QImage image = mark->grab().toImage();
            // The sample is 4 pixels right of the badge's centre and about 2 above its lower edge,
            // near y = 18. That is below the 16-pixel mark, so the colour comes from the
            // overhanging part.
            EXPECT_EQ(image.pixelColor(int(mark->badgeRect().center().x()) + 4, int(mark->badgeRect().bottom()) - 2),
                      theme->color(SchemeRole::surface));
        } else {
            // Without a badge nothing overhangs, and the widget stays exactly the requested
            // square.
            EXPECT_EQ(mark->size(), QSize(16, 16));
        }
    }
}

}  // namespace
