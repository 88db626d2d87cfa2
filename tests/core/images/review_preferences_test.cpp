// The shared choices of the comparison views: defaults, equal values, the near-divider saver.

#include "core/images/review_preferences.h"

#include "core/state/describe_error.h"
#include "core/state/errors.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace quorl;
using namespace quorl::test;

namespace {

// Counts the states a holder publishes.
struct Emissions {
    // Counts through a lambda that holds this, so the object has to stay at its address for as
    // long as the mirror can emit. The mirror is also the connection's context, so the connection
    // ends with the mirror and not with the counter.
    explicit Emissions(ImageReviewPreferences &prefs)
    {
        QObject::connect(&prefs.mirror(), &FeatureMirrorBase::changed, &prefs.mirror(), [this] { ++count; });
    }
    int count = 0;
};

TEST(ReviewPreferencesTest, ANewHolderStartsFromTheDefaultsAndTheNearDividerArgument)
{
    // Both values are tried because the constructor argument must reach nearDivider() alone and
    // leave the other defaults as they are.
    for (const bool near : {false, true}) {
        ImageReviewPreferences prefs(near);
        EXPECT_EQ(prefs.mode(), ReviewMode::sideBySide);
        EXPECT_FALSE(prefs.equalWidth());
        EXPECT_EQ(prefs.nearDivider(), near);
        EXPECT_FALSE(prefs.highlight());
        EXPECT_FALSE(prefs.showOptions());
        EXPECT_EQ(prefs.background(), QStringLiteral("Checkerboard"));
        EXPECT_DOUBLE_EQ(prefs.amount(), 0.5);
        EXPECT_DOUBLE_EQ(prefs.highlightIntensity(), 0.55);
        EXPECT_DOUBLE_EQ(prefs.tolerance(), 0);
        EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
        EXPECT_DOUBLE_EQ(prefs.manualZoom(), 1);
        EXPECT_FALSE(prefs.restoreCanvasFocus());
        EXPECT_FALSE(prefs.imageId().has_value());
        runTask(prefs.close());
    }
}

// Each setter: a new value emits once, the same value again emits nothing.
TEST(ReviewPreferencesTest, EverySetterEmitsOnlyForANewValue)
{
    // Each value here must differ from the default, or the first call would rightly emit nothing
    // and the test would fail. A new setter belongs in this table. setNearDivider() is tested
    // apart, as it returns a task that has to be run.
    const std::function<void(ImageReviewPreferences &)> setters[] = {
        [](ImageReviewPreferences &p) { p.setMode(ReviewMode::blink); },
        [](ImageReviewPreferences &p) { p.setEqualWidth(true); },
        [](ImageReviewPreferences &p) { p.setHighlight(true); },
        [](ImageReviewPreferences &p) { p.setShowOptions(true); },
        [](ImageReviewPreferences &p) { p.setBackground(QStringLiteral("Dark")); },
        [](ImageReviewPreferences &p) { p.setAmount(0.25); },
        [](ImageReviewPreferences &p) { p.setHighlightIntensity(0.9); },
        [](ImageReviewPreferences &p) { p.setTolerance(12); },
        [](ImageReviewPreferences &p) { p.setZoomMode(ImageZoom::manual); },
        [](ImageReviewPreferences &p) { p.setManualZoom(2); },
        [](ImageReviewPreferences &p) { p.setRestoreCanvasFocus(true); },
        [](ImageReviewPreferences &p) { p.setImageId(ImageIdentity{QStringLiteral("/w"), QStringLiteral("a.png")}); },
    };
    for (std::size_t i = 0; i < std::size(setters); ++i) {
        SCOPED_TRACE(i);
        // A fresh holder for each setter, so that each starts from the defaults and earlier
        // changes cannot affect the count.
        ImageReviewPreferences prefs;
        Emissions emissions(prefs);
        // A copy of the state, kept to compare with the state after the setter. It shows that the
        // emission came with a real change and was not just a signal.
        const ImagePreferencesData before = *prefs.data();
        setters[i](prefs);
        EXPECT_EQ(emissions.count, 1);
        EXPECT_NE(*prefs.data(), before);
        setters[i](prefs);
        EXPECT_EQ(emissions.count, 1);
        runTask(prefs.close());
    }
}

// A setter compares the new value with the current one. NaN is unequal even to itself, so setting
// it twice emits twice, while setting a default again emits nothing.
TEST(ReviewPreferencesTest, DefaultValuesEmitNothingAndANaNIsAlwaysAccepted)
{
    ImageReviewPreferences prefs;
    Emissions emissions(prefs);
    prefs.setMode(ReviewMode::sideBySide);
    prefs.setBackground(QStringLiteral("Checkerboard"));
    prefs.setAmount(0.5);
    prefs.setImageId(std::nullopt);
    runTask(prefs.setNearDivider(false));
    EXPECT_EQ(emissions.count, 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    prefs.setAmount(nan);
    prefs.setAmount(nan);
    EXPECT_EQ(emissions.count, 2);
    EXPECT_TRUE(std::isnan(prefs.amount()));
    runTask(prefs.close());
}

TEST(ReviewPreferencesTest, AnImageIdentityCanBeResetToNone)
{
    ImageReviewPreferences prefs;
    prefs.setImageId(ImageIdentity{QStringLiteral("/w"), std::nullopt});
    // Attached after the first identity is set, so the two expected emissions are the change to
    // another identity and the reset to none.
    Emissions emissions(prefs);
    prefs.setImageId(ImageIdentity{QStringLiteral("/w"), QStringLiteral("b")});
    prefs.setImageId(std::nullopt);
    EXPECT_EQ(emissions.count, 2);
    EXPECT_FALSE(prefs.imageId().has_value());
    runTask(prefs.close());
}

TEST(ReviewPreferencesTest, NearDividerIsSavedAndAFailedSaveKeepsTheNewChoice)
{
    // A stand-in for the workspace: the stored value, and a switch that makes writes fail.
    bool stored = false;
    bool readOnly = false;
    int saves = 0;
    // Each call makes a holder from whatever is stored at that moment, much as a restart of the
    // program would. The saver refers to the local variables above, so they must outlive the
    // holders.
    auto make = [&] {
        return std::make_unique<ImageReviewPreferences>(stored, [&](bool value) -> QCoro::Task<> {
            ++saves;
            // Thrown before the assignment, so a failed save leaves the stored value as it was.
            if (readOnly)
                throw StateError(QStringLiteral("Preferences are read-only."));
            stored = value;
            co_return;
        });
    };

    auto first = make();
    runTask(first->setNearDivider(true));
    EXPECT_TRUE(first->nearDivider());
    EXPECT_TRUE(stored);
    // The value is already true, so the saver must not run again and the number of saves stays at
    // 1.
    runTask(first->setNearDivider(true));
    EXPECT_EQ(saves, 1);
    auto second = make();
    EXPECT_TRUE(second->nearDivider());

    readOnly = true;
    // Kept as an exception_ptr because describeError() takes the failure in that form. It also
    // lets the test assert that something was thrown at all.
    std::exception_ptr failure;
    try {
        runTask(second->setNearDivider(false));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeError(failure), QStringLiteral("Preferences are read-only."));
    // After the failed save the two values part: this holder keeps false in memory, storage still
    // has true, and the next holder made from storage starts with true again.
    EXPECT_FALSE(second->nearDivider());
    EXPECT_TRUE(stored);
    EXPECT_TRUE(make()->nearDivider());

    // Without a saver the toggle only changes memory.
    ImageReviewPreferences plain;
    runTask(plain.setNearDivider(true));
    EXPECT_TRUE(plain.nearDivider());
    runTask(first->close());
    runTask(second->close());
    runTask(plain.close());
}

TEST(ReviewPreferencesTest, AClosedHolderIgnoresEverySetter)
{
    ImageReviewPreferences prefs;
    Emissions emissions(prefs);
    // Closing must emit nothing itself, since the counter was attached before it and is expected
    // to stay at 0. The getters can still be used afterwards and return the last state.
    runTask(prefs.close());
    prefs.setMode(ReviewMode::swipe);
    prefs.setTolerance(3);
    runTask(prefs.setNearDivider(true));
    EXPECT_EQ(emissions.count, 0);
    EXPECT_EQ(prefs.mode(), ReviewMode::sideBySide);
    EXPECT_FALSE(prefs.nearDivider());
}

TEST(ReviewPreferencesTest, NamesRoundTrip)
{
    // Goes through the full list of modes, so a mode added there without a matching name fails
    // here.
    for (const ReviewMode mode : reviewModes)
        EXPECT_EQ(reviewModeFromName(toName(mode)), mode);
    EXPECT_EQ(reviewModeLabel(ReviewMode::pixelDiff), QStringLiteral("Pixel diff"));
    EXPECT_EQ(imageZoomFromName(QStringLiteral("changes")), ImageZoom::changes);
    // Lookup by name is exact: the capitalised form gives no mode instead of a near match.
    EXPECT_FALSE(reviewModeFromName(QStringLiteral("Swipe")).has_value());
}

}  // namespace
