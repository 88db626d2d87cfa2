/*
 * Checks the sidebar's preferences value and the state that holds it. Resizing, scrolling,
 * searching and toggling a collapsed key are free functions that take the state, and a Recorder
 * counts how often the state reports a change. The rule behind the counts is that a result equal
 * to the stored value reports nothing. The last test leaves the state out and compares, hashes and
 * converts the value itself.
 */
#include "features/navigation/domain/sidebar_state.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The callback captures this, so a Recorder has to stay at the address where it was built.
struct Recorder {
    int notices = 0;
    SidebarState state;

    explicit Recorder(SidebarPreferences initial = {})
        : state(std::move(initial), [this] { ++notices; })
    {
    }
};

TEST(SidebarState, SizesAreNormalisedAndAnEqualResultNotifiesNobody)
{
    struct Case {
        const char *name;
        double width;
        double expected;
    };
    const QList<Case> widths{
        {"narrow", 100, 160}, {"wide", 500, 320}, {"NaN", std::nan(""), 188},
        {"infinity", infinity, 188}, {"minus infinity", -infinity, 188}, {"in range", 250, 250},
    };
    for (const Case &c : widths) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(resize(r.state, c.width).width, c.expected);
        // 188 is also the starting width, so NaN falling back to it counts 0, while 100 becomes
        // 160 and counts 1.
        EXPECT_EQ(r.notices, c.expected == 188 ? 0 : 1);
    }
    const QList<Case> offsets{
        {"negative", -5, 0}, {"too far", 20'000'000, 10'000'000}, {"infinity", infinity, 0}, {"NaN", std::nan(""), 0},
        {"in range", 42.5, 42.5},
    };
    for (const Case &c : offsets) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(scrollTo(r.state, c.width).scrollOffset, c.expected);
        EXPECT_EQ(r.notices, c.expected == 0 ? 0 : 1);
    }

    Recorder atEdge({u""_s, {}, 0, 320});
    // 400 is clamped to 320, which is already stored, so the comparison has to use the clamped
    // width and not the requested one.
    EXPECT_EQ(resize(atEdge.state, 400).width, 320);
    EXPECT_EQ(resize(atEdge.state, 320).width, 320);
    EXPECT_EQ(atEdge.notices, 0);
}

TEST(SidebarState, SearchResetsTheScrollOnlyForANewQuery)
{
    Recorder r({u"api"_s, {u"worktrees:p1"_s}, 300, 200});
    search(r.state, u"api"_s);
    EXPECT_EQ(r.state.value().scrollOffset, 300);
    EXPECT_EQ(r.notices, 0);

    search(r.state, u"apis"_s);
    EXPECT_EQ(r.state.value(), (SidebarPreferences{u"apis"_s, {u"worktrees:p1"_s}, 0, 200}));
    EXPECT_EQ(r.notices, 1);
}

TEST(SidebarState, ToggleTwiceRestoresTheSetAndNotifiesTwice)
{
    Recorder r({u""_s, {u"worktrees:b"_s, u"branches:/a"_s}, 12, 188});
    toggle(r.state, u"worktrees:c"_s);
    EXPECT_EQ(r.state.value().collapsed, (QStringList{u"branches:/a"_s, u"worktrees:b"_s, u"worktrees:c"_s}));
    toggle(r.state, u"worktrees:c"_s);
    // Toggling leaves the keys sorted, so the restored list has another order than the first one;
    // sameSidebar ignores that order.
    EXPECT_TRUE(sameSidebar(r.state.value(), {u""_s, {u"worktrees:b"_s, u"branches:/a"_s}, 12, 188}));
    EXPECT_EQ(r.state.value().scrollOffset, 12);
    EXPECT_EQ(r.notices, 2);

    // A key that was read twice goes with one toggle.
    Recorder repeated({u""_s, {u"k"_s, u"k"_s}, 0, 188});
    toggle(repeated.state, u"k"_s);
    EXPECT_TRUE(repeated.state.value().collapsed.isEmpty());
}

TEST(SidebarState, CollapsedKeysAreASet)
{
    const SidebarPreferences ab{u"q"_s, {u"a"_s, u"b"_s}, 1, 200};
    const SidebarPreferences ba{u"q"_s, {u"b"_s, u"a"_s, u"b"_s}, 1, 200};
    EXPECT_TRUE(sameSidebar(ab, ba));
    // Values that compare equal must hash alike, although ba lists b twice.
    EXPECT_EQ(qHash(ab), qHash(ba));
    EXPECT_FALSE(sameSidebar(ab, {u"q"_s, {u"a"_s}, 1, 200}));
    EXPECT_FALSE(sameSidebar(ab, {u"q"_s, {u"a"_s, u"b"_s}, 1, 201}));

    // "collapsed" with a number and two texts is read as the two texts and written back sorted.
    const SidebarPreferences read =
        SidebarPreferences::fromJson(Json::parse(R"({"collapsed":["z",7,"m"],"width":"wide"})"));
    EXPECT_TRUE(sameSidebar(read, {u""_s, {u"m"_s, u"z"_s}, 0, 188}));
    EXPECT_EQ(dumpJson(read.toJson()), QByteArray(R"({"query":"","collapsed":["m","z"],"scrollOffset":0.0,"width":188.0})"));
}

}  // namespace
