/*
 * Checks how the saved sidebar and activity settings are read from JSON, and how the observable
 * values built on them report changes. Reading is lenient: a missing or wrongly typed entry falls
 * back to its default and an out-of-range number is brought into range, so a damaged archive still
 * gives usable settings. The case tables pin those defaults and limits, and writing a value and
 * reading it back closes the loop.
 */
#include "app/page/trail_preferences.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

TEST(SidebarPreferences, ReadsWhatItCanAndNormalisesTheSizes)
{
    struct Case {
        const char *name;
        Json stored;
        SidebarPreferences read;
    };
    // Collapsed keys come back sorted and single: b, a, b gives a, b. Width stays within 160 to
    // 320, so 20 becomes 160 and 900 becomes 320, while a missing or non-numeric width gives 188.
    const QList<Case> cases{
        {"everything", Json::parse(R"({"query":"api","collapsed":["b","a"],"scrollOffset":40.5,"width":200})"),
         {u"api"_s, {u"a"_s, u"b"_s}, 40.5, 200}},
        {"a key twice", Json::parse(R"({"collapsed":["b","a","b"]})"), {u""_s, {u"a"_s, u"b"_s}, 0, 188}},
        {"nothing", Json::object(), {u""_s, {}, 0, 188}},
        {"other types", Json::parse(R"({"query":3,"collapsed":"a","scrollOffset":"9","width":null})"), {u""_s, {}, 0, 188}},
        {"only the texts of the list", Json::parse(R"({"collapsed":["a",1,null,"c"]})"), {u""_s, {u"a"_s, u"c"_s}, 0, 188}},
        {"too narrow and negative", Json::parse(R"({"scrollOffset":-5,"width":20})"), {u""_s, {}, 0, 160}},
        {"too wide and too far", Json::parse(R"({"scrollOffset":1e12,"width":900})"), {u""_s, {}, 10'000'000, 320}},
        {"an integer width", Json::parse(R"({"width":250})"), {u""_s, {}, 0, 250}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SidebarPreferences::fromJson(c.stored), c.read);
    }
    // Infinity is not treated as a very large width: it gives the default 188, not the upper limit
    // 320. NaN gives offset 0.
    EXPECT_EQ(SidebarPreferences::make(u"q"_s, {}, std::nan(""), std::numeric_limits<double>::infinity()),
              (SidebarPreferences{u"q"_s, {}, 0, 188}));
    const SidebarPreferences written{u"x"_s, {u"zeta"_s, u"alpha"_s, u"zeta"_s}, 12, 300};
    // The comparison is byte for byte, so the order of the keys and the spelling 12.0 are part of
    // the stored form.
    EXPECT_EQ(dumpJson(written.toJson()),
              QByteArray(R"({"query":"x","collapsed":["alpha","zeta"],"scrollOffset":12.0,"width":300.0})"));
    EXPECT_EQ(SidebarPreferences::fromJson(written.toJson()).collapsed, (QStringList{u"alpha"_s, u"zeta"_s}));
}

TEST(ActivityPreferences, ReadsWhatItCan)
{
    struct Case {
        const char *name;
        Json stored;
        ActivityPreferences read;
    };
    // Flags need a real JSON true; "yes" and 1 both read as false. A scroll of -1 becomes 0, and
    // 2e7 is cut to 10'000'000.
    const QList<Case> cases{
        {"everything", Json::parse(R"({"view":"needsYou","query":"fix","workspaceOnly":true,"unreadOnly":true,"scroll":7})"),
         {ActivityView::needsYou, u"fix"_s, true, true, 7}},
        {"nothing", Json::object(), {}},
        {"an unknown view", Json::parse(R"({"view":"later"})"), {}},
        {"flags only when true", Json::parse(R"({"workspaceOnly":"yes","unreadOnly":1})"), {}},
        {"scroll out of range", Json::parse(R"({"scroll":-1})"), {}},
        {"scroll too far", Json::parse(R"({"scroll":2e7})"), {ActivityView::all, u""_s, false, false, 10'000'000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActivityPreferences::fromJson(c.stored), c.read);
    }
    const ActivityPreferences errors{ActivityView::errors, u"q"_s, true, false, 3};
    EXPECT_EQ(ActivityPreferences::fromJson(errors.toJson()), errors);
    EXPECT_EQ(errors.toJson()["view"], "errors");
}

TEST(ValueNotifier, TellsItsListenerOnlyAboutChanges)
{
    int changes = 0;
    SidebarState state(std::nullopt, [&changes] { ++changes; });
    EXPECT_EQ(state.value(), SidebarPreferences{});
    // Setting an equal value must stay silent, otherwise an update that changes nothing would
    // reach the listener.
    state.setValue(SidebarPreferences{});
    EXPECT_EQ(changes, 0);
    state.setValue(SidebarPreferences::make(u"q"_s, {}, 0, 200));
    EXPECT_EQ(changes, 1);
    ActivityNavigation restored(ActivityPreferences{ActivityView::ready, u""_s, false, false, 0});
    EXPECT_EQ(restored.value().view, ActivityView::ready);
}

}  // namespace
