// Status glyphs: one shared motion per window that runs only while a glyph needs it, the still
// shapes without motion, the cut-outs, the halo, and the summary's text.

#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QPainter>
#include <QTest>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::waitUntil;

namespace {

// Glyphs created under the fixture's window find the scope by themselves; nothing hands it to
// them. A glyph in another window, as in the bare one further down, gets none.
class Glyphs : public quorl::test::ThemedWindow {
protected:
    void SetUp() override
    {
        ThemedWindow::SetUp();
        scope = new AgentMotionScope(&window);
    }

    // The glyph drawn alone on a transparent image, 4x.
    QImage draw(AgentStatus status, std::optional<double> t)
    {
        // Starting from full transparency lets the tests read the alpha of a pixel as "inked" or
        // "left clear". The 48 px box leaves 8 px free on each side, which is where the halo can
        // show.
        QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintAgentGlyph(painter, QRectF(8, 8, 48, 48), status, *appThemeOf(&window), t);
        return image;
    }

    // Owned by the window as its child, so the fixture never deletes it.
    AgentMotionScope *scope = nullptr;
};

// Counts holders on the shared scope while glyphs come and go. The count changes at once, whereas
// the ticking starts and stops later from the event loop, hence the waits around isTicking().
TEST_F(Glyphs, FortyWorkingGlyphsShareOneControllerThatStopsWithTheLast)
{
    std::vector<AgentStatusGlyph *> glyphs;
    for (int i = 0; i < 40; ++i) {
        auto *glyph = new AgentStatusGlyph(AgentStatus::working, 14, {}, &window);
        glyph->show();
        glyphs.push_back(glyph);
    }
    EXPECT_EQ(scope->holders(), 40);
    ASSERT_TRUE(waitUntil([&] { return scope->isTicking(); }));
    // Guards against a glyph quietly creating a scope of its own, which would give each one a
    // separate clock.
    EXPECT_EQ(window.findChildren<AgentMotionScope *>().size(), 1);

    // Still statuses do not hold it.
    auto *still = new AgentStatusGlyph(AgentStatus::idle, 14, {}, &window);
    EXPECT_FALSE(still->holdsMotion());
    EXPECT_EQ(scope->holders(), 40);

    // Deleting a glyph that is still working must give its hold back; otherwise the count would
    // stay above 0 and the motion would run on with nothing to draw.
    for (AgentStatusGlyph *glyph : glyphs)
        delete glyph;
    EXPECT_EQ(scope->holders(), 0);
    EXPECT_TRUE(scope->isTicking());  // decided once, after the current work
    ASSERT_TRUE(waitUntil([&] { return !scope->isTicking(); }));
}

// The hold on the shared motion and the cross-fade are separate: the hold is gone as soon as the
// status changes, while the fade carries on and ends by itself.
TEST_F(Glyphs, GoingFromWorkingToReadyReleasesTheMotionAndCrossFades)
{
    auto *glyph = new AgentStatusGlyph(AgentStatus::working, 14, {}, &window);
    glyph->show();
    ASSERT_TRUE(waitUntil([&] { return scope->isTicking(); }));
    glyph->setStatus(AgentStatus::ready);
    EXPECT_FALSE(glyph->holdsMotion());
    EXPECT_EQ(scope->holders(), 0);
    EXPECT_TRUE(glyph->isSwitching());
    ASSERT_TRUE(waitUntil([&] { return !scope->isTicking(); }));
    ASSERT_TRUE(waitUntil([&] { return !glyph->isSwitching(); }));
}

// Each acquire() returns its own release function, and calling it again must do nothing. Were the
// second call counted, the holders would fall from 2 to 0 here and stop the motion under the other
// holder.
TEST_F(Glyphs, AReleaseActionCountsOnce)
{
    std::function<void()> release = scope->acquire();
    std::function<void()> other = scope->acquire();
    EXPECT_EQ(scope->holders(), 2);
    release();
    release();
    EXPECT_EQ(scope->holders(), 1);
    other();
    EXPECT_EQ(scope->holders(), 0);
}

// Disabled animations and a missing scope must look the same to a glyph: no hold, and a status
// change without a fade.
TEST_F(Glyphs, WithMotionOffOrWithoutAScopeGlyphsAreStillAndSwitchAtOnce)
{
    auto *glyph = new AgentStatusGlyph(AgentStatus::needsYou, 14, {}, &window);
    glyph->show();
    EXPECT_TRUE(glyph->holdsMotion());
    scope->setAnimationsDisabled(true);
    EXPECT_FALSE(glyph->holdsMotion());
    // A disabled scope is reported as no scope at all, although the object still exists.
    EXPECT_EQ(AgentMotionScope::maybeOf(glyph), nullptr);
    glyph->setStatus(AgentStatus::working);
    EXPECT_FALSE(glyph->isSwitching());
    EXPECT_FALSE(glyph->holdsMotion());
    // Turning animations back on has to reach glyphs that already exist. This one became working
    // in the meantime and takes a hold again without another setStatus().
    scope->setAnimationsDisabled(false);
    EXPECT_TRUE(glyph->holdsMotion());

    // This window has no AgentMotionScope child, so the glyph starts still and remains so.
    QWidget bare;
    auto *alone = new AgentStatusGlyph(AgentStatus::working, 14, {}, &bare);
    EXPECT_FALSE(alone->holdsMotion());
    alone->setStatus(AgentStatus::ready);
    EXPECT_FALSE(alone->isSwitching());
}

TEST_F(Glyphs, StillShapesAndTheirColours)
{
    const AppThemeRef theme = appThemeOf(&window);
    const StatusColors status = StatusColors::ofTheme(theme->theme);
    // Points of the 64 px picture (a 48 px glyph at 8, 8): 3 px per grid unit.
    auto at = [](double x, double y) { return QPoint(int(8 + x * 3), int(8 + y * 3)); };
    // Each case pairs one point that must carry the status colour with one that must stay empty.
    // For instance at(3, 8) is pixel (17, 32), in the left part of the disc on its middle line.
    const struct {
        const char *name;
        AgentStatus status;
        QPoint inked;
        QColor color;
        QPoint clear;  // a point that stays transparent: a cut-out or the empty middle
    } cases[] = {
        {"needs you: disc with a question cut out", AgentStatus::needsYou, at(3, 8), toQColor(status.warning), at(8, 11.4)},
        {"failed: disc with an exclamation cut out", AgentStatus::failed, at(3, 8), toQColor(status.error), at(8, 6.5)},
        {"ready: ring with a tick", AgentStatus::ready, at(2, 8), toQColor(status.success), at(8, 4)},
        {"working: quarter arc from twelve to three", AgentStatus::working, at(12, 4), theme->color(SchemeRole::primary),
         at(8, 8)},
        {"running: ring and dot", AgentStatus::running, at(8, 8), theme->color(SchemeRole::onSurfaceVariant), at(8, 4.4)},
        {"idle: small dot", AgentStatus::idle, at(8, 8), theme->color(SchemeRole::outline), at(8, 3)},
        {"ended: small ring", AgentStatus::ended, at(8, 4.8), theme->color(SchemeRole::outline), at(8, 8)},
        {"unknown: first dash just below three o'clock", AgentStatus::unknown, at(13.1, 8.5),
         theme->color(SchemeRole::outline), at(8, 8)},
    };
    for (const auto &c : cases) {
        const QImage image = draw(c.status, std::nullopt);
        const QColor inked = image.pixelColor(c.inked);
        // rgb() ignores alpha, so the colour is compared by itself and the opacity on the next
        // line. An antialiased point may be slightly transparent and still pass.
        EXPECT_EQ(inked.rgb(), c.color.rgb()) << c.name << " " << inked.name(QColor::HexArgb).toStdString();
        EXPECT_GT(inked.alpha(), 200) << c.name;
        // Exactly zero: a cut-out must leave the background untouched, not paint over it with some
        // background colour.
        EXPECT_EQ(image.pixelColor(c.clear).alpha(), 0) << c.name;
    }
    // Without motion the working arc does not reach the lower left quarter.
    EXPECT_LT(draw(AgentStatus::working, std::nullopt).pixelColor(at(4, 12)).alpha(), 80);
    // Half a turn later the arc stands between six and nine o'clock.
    EXPECT_GT(draw(AgentStatus::working, 0.5).pixelColor(at(4, 12)).alpha(), 200);
}

TEST_F(Glyphs, TheHaloReachesBeyondTheBoxAndOnlyWithMotion)
{
    // Growing with t (and fading), the halo passes the box's edge well before it vanishes.
    const QImage still = draw(AgentStatus::needsYou, std::nullopt);
    // The time runs as a fraction of a cycle, and 0.6 is late enough for the halo to have grown
    // past the box while still being visible.
    const QImage moving = draw(AgentStatus::needsYou, 0.6);
    // Just outside the box's left edge, on the middle line.
    const QPoint outside(8 - 1, 8 + 24);
    EXPECT_EQ(still.pixelColor(outside).alpha(), 0);
    EXPECT_GT(moving.pixelColor(outside).alpha(), 0);
    // The widget leaves room for it.
    auto *glyph = new AgentStatusGlyph(AgentStatus::needsYou, 16, {}, &window);
    // For a 16 px glyph the bound works out to 1.92 px, so the drawn box must start at least that
    // far inside the widget or the halo would be clipped.
    EXPECT_GE(glyph->glyphRect().left(), 16 * (9.92 - 8) / 16);
}

TEST_F(Glyphs, ALabelBecomesTheTooltipAndTheAccessibleName)
{
    auto *labelled = new AgentStatusGlyph(AgentStatus::failed, 12, "Agent failed", &window);
    ASSERT_TRUE(CustomTooltip::of(labelled));
    EXPECT_EQ(CustomTooltip::of(labelled)->message(), "Agent failed");
    EXPECT_EQ(labelled->accessibleName(), "Agent failed");
    // Reported once: the tooltip adds no description of its own.
    EXPECT_TRUE(labelled->accessibleDescription().isEmpty());
    auto *plain = new AgentStatusGlyph(AgentStatus::failed, 12, {}, &window);
    // Both are shown before the accessible state is read, since Qt reports a hidden widget as
    // invisible anyway and the comparison would prove nothing.
    labelled->show();
    plain->show();
    EXPECT_FALSE(CustomTooltip::of(plain));
    EXPECT_TRUE(plain->accessibleName().isEmpty());
    // Without a label the glyph is pure decoration, so it is on screen yet hidden from assistive
    // technology.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(plain)->state().invisible);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(labelled)->state().invisible);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(labelled)->text(QAccessible::Name), "Agent failed");
}

// Only groups with a count above zero appear, joined by commas. Idle and other are never named, so
// a summary holding nothing else gives an empty text.
TEST(AgentStatusSummaryText, NamesTheFourGroupsInOrder)
{
    using G = AgentStatusGroup;
    const struct {
        const char *name;
        AgentStatusCounts counts;
        const char *text;
    } cases[] = {
        {"three groups", AgentStatusCounts{}.with(G::needsYou, 2).with(G::errors, 1).with(G::working, 3),
         "2 needs you, 1 errors, 3 working"},
        {"zeros and idle are left out", AgentStatusCounts{}.with(G::errors, 2).with(G::idle, 5).with(G::ready, 1),
         "2 errors, 1 ready"},
        {"only idle and other", AgentStatusCounts{}.with(G::idle, 4).with(G::other, 1), ""},
        {"nothing", AgentStatusCounts{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AgentStatusSummary::describe(c.counts).toStdString(), c.text) << c.name;
}

TEST_F(Glyphs, ASummaryWithoutCountsIsAnEmptyBox)
{
    auto *empty = new AgentStatusSummary(AgentStatusCounts{}.with(AgentStatusGroup::idle, 3), 11, &window);
    // Three idle agents leave nothing to show, and the summary must then take no room in the
    // layout around it.
    EXPECT_EQ(empty->size(), QSize(0, 0));
    auto *full = new AgentStatusSummary(AgentStatusCounts{}.with(AgentStatusGroup::working, 2), 11, &window);
    EXPECT_EQ(full->findChildren<AgentStatusGlyph *>().size(), 1u);
    // The accessible name has the same wording that describe() gives for these counts.
    EXPECT_EQ(full->accessibleName(), "2 working");
}

}  // namespace
