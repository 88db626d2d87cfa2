// The comparison view driven through its widgets: fitting at layout time, binding and refitting on
// new inputs, the canvas's keys, wheel, drag, pinch and double click, blinking, the focus memory
// and the end of the view.

#include "review_fixture.h"

#include "shared/kit/agent_status_glyph.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Pins down the first fit with numbers that follow from the inputs. Both images are 100 × 50 and
// differ in a 10 × 10 corner, so 100 of 5000 pixels change and the summary reads 2.00%.
TEST_F(ImageReviewTest, FitsAtTheFirstLayoutAndSummarisesTheComparison)
{
    ImageReview &shown = open(inputs(pairOf(solid(100, 50, 0xFF336699), solid(100, 50, 0xFF336699, QRect(0, 0, 10, 10)))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Smaller than its pane: shown at 100 %, centred in the before pane.
    const QSizeF pane = shown.pane();
    // The fit shrinks a large image but does not enlarge a small one, so an image with room to
    // spare stays at a zoom of 1. The pan is then half of the space left over in each direction,
    // which is what centres it.
    EXPECT_DOUBLE_EQ(data().zoom, 1);
    EXPECT_DOUBLE_EQ(data().pan.x(), (pane.width() - 100) / 2);
    EXPECT_DOUBLE_EQ(data().pan.y(), (pane.height() - 50) / 2);
    EXPECT_EQ(data().pixels->changed, 100);
    // The label is filled by a later render, not by the comparison itself, so its text is waited
    // for. The checks after this rely on that same render having happened.
    ASSERT_TRUE(waitUntil([&] { return label(u"image-change-summary"_s)->text() == u"2.00% pixels changed"; }));
    EXPECT_EQ(label(u"image-change-summary"_s)->toolTip(), u"100 / 5000 pixels changed (2.00%)"_s);
    EXPECT_EQ(label(u"image-before-label"_s)->text(), u"HEAD · 100 × 50"_s);
    EXPECT_EQ(label(u"image-after-label"_s)->text(), u"Working tree · 100 × 50"_s);
    EXPECT_EQ(prefs.imageId(), (ImageIdentity{u"/repo"_s, u"a.png"_s}));
    EXPECT_EQ(percent()->text(), u"100"_s);
}

// Follows one pair through fit, width, original size and fit again. The images are 1600 × 800 so
// that the fitted zoom lies below 1 and the three zooms can be told apart.
TEST_F(ImageReviewTest, TheFourFitsOfALargePair)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const QSizeF pane = shown.pane();
    // The fit takes the tighter of the two directions. For a pane of 400 × 500, say, the width
    // gives 0.25 and the height 0.625, so 0.25 is used and the whole image shows.
    const double fitted = std::min(pane.width() / 1600, pane.height() / 800);
    EXPECT_NEAR(data().zoom, fitted, 1e-12);

    click(u"image-zoom-width"_s);
    // The click asks for a fit that is worked out later, at layout. Waiting for the pending flag
    // to clear as well as for the expected zoom keeps the test from reading a value halfway
    // through.
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending && std::abs(data().zoom - pane.width() / 1600) < 1e-12; }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::width);
    EXPECT_TRUE(button(u"image-zoom-width"_s)->isSelected());
    // Taller than the pane under width: its middle shows.
    EXPECT_NEAR(data().pan.y(), (pane.height() - 800 * data().zoom) / 2, 1e-9);

    click(u"image-zoom-original"_s);
    // Original size needs no layout, so zoom and mode are right as soon as the click returns. The
    // button's selected state follows with the next render and has to be waited for.
    EXPECT_DOUBLE_EQ(data().zoom, 1);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    ASSERT_TRUE(waitUntil([&] { return button(u"image-zoom-original"_s)->isSelected(); }));

    click(u"image-zoom-fit"_s);
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending && std::abs(data().zoom - fitted) < 1e-12; }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
    EXPECT_FALSE(button(u"image-zoom-original"_s)->isSelected());
}

// Runs the canvas's keys from a table, then the held key, the arrows and the keys that open the
// menu. The canvas must have the focus first, because the view ignores these keys while it is
// elsewhere.
TEST_F(ImageReviewTest, TheCanvasKeys)
{
    int previous = 0;
    int next = 0;
    ImageReviewInputs in = inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000)));
    in.onPrevious = [&] { ++previous; };
    in.onNext = [&] { ++next; };
    ImageReview &shown = open(std::move(in));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Taken before a key is pressed, since the two zero cases at the end of the table expect to
    // come back to exactly this zoom.
    const double fitted = data().zoom;
    shown.canvas()->setFocus();

    // A step multiplies or divides by 1.25: 1 becomes 1.25 and then 1.5625, and going out from 1
    // gives 0.8. The range ends at 0.01 and 16, where a further step changes nothing. Keypad and
    // Shift variants act like the plain key, while Control, Alt and Meta leave the zoom alone.
    const struct {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        double zoomBefore;
        double zoomAfter;
        ImageZoom mode;
    } cases[] = {
        {"one", Qt::Key_1, Qt::NoModifier, 0.3, 1, ImageZoom::manual},
        {"keypad one", Qt::Key_1, Qt::KeypadModifier, 0.3, 1, ImageZoom::manual},
        {"plus", Qt::Key_Plus, Qt::ShiftModifier, 1, 1.25, ImageZoom::manual},
        {"equals", Qt::Key_Equal, Qt::NoModifier, 1.25, 1.5625, ImageZoom::manual},
        {"keypad plus", Qt::Key_Plus, Qt::KeypadModifier, 1, 1.25, ImageZoom::manual},
        {"minus", Qt::Key_Minus, Qt::NoModifier, 1.25, 1, ImageZoom::manual},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, 1, 0.8, ImageZoom::manual},
        {"in at the top", Qt::Key_Plus, Qt::NoModifier, 16, 16, ImageZoom::manual},
        {"out at the bottom", Qt::Key_Minus, Qt::NoModifier, 0.01, 0.01, ImageZoom::manual},
        {"control plus is not taken", Qt::Key_Plus, Qt::ControlModifier, 2, 2, ImageZoom::manual},
        {"alt minus is not taken", Qt::Key_Minus, Qt::AltModifier, 2, 2, ImageZoom::manual},
        {"meta one is not taken", Qt::Key_1, Qt::MetaModifier, 2, 2, ImageZoom::manual},
        {"zero", Qt::Key_0, Qt::NoModifier, 2, fitted, ImageZoom::fit},
        {"keypad zero", Qt::Key_0, Qt::KeypadModifier, 2, fitted, ImageZoom::fit},
    };
    for (const auto &c : cases) {
        // Setting the zoom through scale also makes the mode manual. That is why the cases whose
        // key is not taken still expect a manual mode, and why the zero cases prove that the key
        // itself brings back fit.
        shown.scale(c.zoomBefore);
        press(c.key, c.modifiers);
        // The zero key leaves its fit to the next layout, so a render has to come between the key
        // and the checks.
        render();
        EXPECT_NEAR(data().zoom, c.zoomAfter, 1e-12) << c.name;
        EXPECT_EQ(prefs.zoomMode(), c.mode) << c.name;
    }
    // A held key repeats its step.
    shown.scale(1);
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the event as an auto-repeat, as the system sends it while a key
        // is held. Three of them from 1 give 1.25 × 1.25 × 1.25 = 1.953125.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, u"+"_s, true);
        QCoreApplication::sendEvent(shown.canvas(), &repeat);
    }
    EXPECT_NEAR(data().zoom, 1.953125, 1e-12);

    // The arrows run the previous and next actions.
    press(Qt::Key_Left);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 2);

    // F10 alone does nothing; Shift + F10 and the Menu key open the image menu.
    press(Qt::Key_F10);
    // Proving that nothing opens takes a short wait, because the menu may come up some time after
    // the key event. An immediate check would pass even if F10 alone opened it.
    nothingMoreWithin(50ms);
    EXPECT_EQ(openContextMenu(), nullptr);
    for (const Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        // The empty modifier set stands for the Menu key and Shift stands for Shift + F10, so one
        // loop body covers both ways to the menu.
        press(modifiers ? Qt::Key_F10 : Qt::Key_Menu, modifiers);
        ASSERT_TRUE(waitUntil([] { return openContextMenu() != nullptr; })) << (modifiers ? "shift F10" : "menu");
        AppMenu *menu = openContextMenu();
        EXPECT_EQ(menu->actions().first()->property("appMenuLabel").toString(), u"Copy image"_s);
        // Near the canvas's bottom-right corner.
        const QPoint corner = shown.canvas()->mapToGlobal(QPoint(shown.canvas()->width(), shown.canvas()->height()));
        // The Manhattan length adds the horizontal and vertical distances. The bound is loose on
        // purpose of placement: the menu need not start exactly at the corner, but it must not
        // open at some unrelated spot.
        EXPECT_LE((menu->geometry().topLeft() - corner).manhattanLength(), 400);
        menu->hide();
        // The menu has to be gone before the next round, or that round's wait would be met by the
        // old menu. The window must then be in front again to receive the next key.
        ASSERT_TRUE(waitUntil([] { return openContextMenu() == nullptr; }));
        ASSERT_TRUE(frontmost());
    }
}

// Calls the view's key handler directly, because its return value tells whether the event was
// taken. Returning false lets a key go on to whoever else wants it.
TEST_F(ImageReviewTest, ArrowsWithoutTheirActionsPassOn)
{
    ImageReview &shown = open(inputs(pairOf(solid(40, 40, 0xFF000000), solid(40, 40, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.canvas()->setFocus();
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    // These inputs carry no previous action, so the left arrow has nothing to run and is passed
    // on, although the canvas has the focus.
    EXPECT_FALSE(shown.key(&left));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier);
    // Key 1 does zoom when pressed, so this shows that the handler acts on presses and lets the
    // matching release through.
    EXPECT_FALSE(shown.key(&release));
    // Keys reach the canvas only while it has the focus.
    percent()->setFocus();
    QKeyEvent one(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier);
    EXPECT_FALSE(shown.key(&one));
}

// Checks both meanings of the wheel: with Control it zooms around the pointer, without it pans. It
// also covers how each of them changes the zoom mode.
TEST_F(ImageReviewTest, TheWheelZoomsAtThePointerOrPans)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    QWidget *canvas = shown.canvas();
    const auto wheel = [&](QPointF at, QPoint angle, Qt::KeyboardModifiers modifiers) {
        // The pixel delta is empty and there is no scroll phase, as with a plain mouse wheel, so
        // the distance must come from the angle delta. The view counts 120 angle units as 40
        // pixels.
        QWheelEvent event(at, canvas->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &event);
    };
    // Control + wheel up zooms in around the image point under the pointer.
    const QPointF at(200, 120);
    const double zoom = data().zoom;
    // Turns a canvas position into an image position by taking off the pan and dividing by the
    // zoom. Repeating this after the zoom must give the same point, which is what staying under
    // the pointer means.
    const QPointF point = (at - data().pan) / zoom;
    wheel(at, QPoint(0, 120), Qt::ControlModifier);
    // The zoom grows exponentially with the distance: 40 pixels give a factor of exp(40 / 300),
    // about 1.143. Equal turns of the wheel therefore scale by equal factors, whatever the zoom
    // was.
    EXPECT_NEAR(data().zoom, zoom * std::exp(40.0 / 300), 1e-12);
    const QPointF again = (at - data().pan) / data().zoom;
    EXPECT_NEAR(again.x(), point.x(), 1e-9);
    EXPECT_NEAR(again.y(), point.y(), 1e-9);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);

    // A plain wheel pans both ways and keeps the zoom, as a manual one.
    click(u"image-zoom-fit"_s);
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending; }));
    const QPointF pan = data().pan;
    wheel(at, QPoint(-60, 120), Qt::NoModifier);
    // A third of the angle delta in both directions: -60 becomes -20 and 120 becomes 40.
    EXPECT_EQ(data().pan, pan + QPointF(-20, 40));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    // Leaving fit by panning must store the zoom in use as the manual one. Otherwise the image
    // would jump to an older manual zoom as soon as the mode changed.
    EXPECT_DOUBLE_EQ(prefs.manualZoom(), data().zoom);

    // Under the changes zoom a plain scroll keeps that mode.
    prefs.setZoomMode(ImageZoom::changes);
    wheel(at, QPoint(0, -120), Qt::NoModifier);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::changes);
}

// Drags from the after pane across the gap into the before pane. The pan must follow the pointer's
// plain movement, even though the pane under the pointer changes on the way.
TEST_F(ImageReviewTest, ADragStartedInTheAfterPaneFollowsTheAfterImage)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    press(Qt::Key_1);
    const double pane = shown.pane().width();
    // The after pane begins one pane width plus a 24 px gap from the left, so this point lies 60
    // px inside it.
    const QPoint start(int(pane + 24 + 60), 100);
    const QPoint end(40, 140);  // over the before pane
    const QPointF pan = data().pan;
    QTest::mousePress(shown.canvas(), Qt::LeftButton, {}, start);
    // A move names no button as changed, but it lists the left one as held, which is what marks it
    // as part of a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), shown.canvas()->mapToGlobal(QPointF(end)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.canvas(), &move);
    QTest::mouseRelease(shown.canvas(), Qt::LeftButton, {}, end);
    // The pan shifts by the whole distance between the two points. Were the end measured from the
    // left edge of the pane it lies in, the image would jump by a pane width and the gap.
    EXPECT_EQ(data().pan, pan + QPointF(end - start));
    EXPECT_DOUBLE_EQ(data().zoom, 1);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);

    // Under the changes zoom a drag keeps the mode.
    prefs.setZoomMode(ImageZoom::changes);
    QTest::mousePress(shown.canvas(), Qt::LeftButton, {}, start);
    QCoreApplication::sendEvent(shown.canvas(), &move);
    QTest::mouseRelease(shown.canvas(), Qt::LeftButton, {}, end);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::changes);
}

// Sends a two-finger pinch as native gesture events and checks that the image point between the
// fingers stays where it was.
TEST_F(ImageReviewTest, APinchZoomsAroundItsFocalPoint)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    QWidget *canvas = shown.canvas();
    const QPointF at(120, 90);
    const double zoom = data().zoom;
    const QPointF point = (at - data().pan) / zoom;
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, canvas->mapToGlobal(at),
                                  value, QPointF());
        QCoreApplication::sendEvent(canvas, &event);
    };
    gesture(Qt::BeginNativeGesture, 0);
    // A zoom value is the change since the previous event, so the factors multiply: 1 + 1/2 and
    // then 1 + 1/3 give 1.5 × 4/3 = 2. Adding the values up instead would give about 1.83.
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::ZoomNativeGesture, 1.0 / 3);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_NEAR(data().zoom, zoom * 2, 1e-12);
    const QPointF again = (at - data().pan) / data().zoom;
    EXPECT_NEAR(again.x(), point.x(), 1e-9);
    EXPECT_NEAR(again.y(), point.y(), 1e-9);
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    // The result of the pinch must reach the shared preferences too, not just the canvas, because
    // a view built later takes its manual zoom from there.
    EXPECT_NEAR(prefs.manualZoom(), zoom * 2, 1e-12);
}

// The same gesture goes both ways: from a fitted zoom to original pixels, and from original pixels
// back to the fit. The image must be larger than its pane, or both states would have a zoom of 1.
TEST_F(ImageReviewTest, ADoubleClickShowsOriginalPixelsAtThePointOrFits)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const double fitted = data().zoom;
    const QPoint at(150, 80);
    const QPointF point = (QPointF(at) - data().pan) / data().zoom;
    QTest::mouseDClick(shown.canvas(), Qt::LeftButton, {}, at);
    EXPECT_DOUBLE_EQ(data().zoom, 1);
    EXPECT_EQ(data().doubleTapPoint, QPointF(at));
    // The zoom is 1 here, so taking off the pan already gives the image position and no division
    // is needed.
    const QPointF again = QPointF(at) - data().pan;
    EXPECT_NEAR(again.x(), point.x(), 1e-9);
    EXPECT_NEAR(again.y(), point.y(), 1e-9);
    QTest::mouseDClick(shown.canvas(), Qt::LeftButton, {}, at);
    // Going to original pixels happened at once, but the way back is a fit and has to wait for the
    // layout.
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending && std::abs(data().zoom - fitted) < 1e-12; }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
}

// A press from a touch device that is held without a release must bring up the menu by itself.
TEST_F(ImageReviewTest, ALongTouchPressOpensTheImageMenu)
{
    ImageReview &shown = open(inputs(pairOf(solid(40, 40, 0xFF000000), solid(40, 40, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    QPointingDevice *touch = QTest::createTouchDevice();
    const QPointF at(shown.canvas()->width() - 30, 60);
    // The event is a mouse press whose device is the touch screen, and that device is what sets it
    // apart from an ordinary left press. No release follows, so the press counts as held until the
    // menu appears.
    QMouseEvent down(QEvent::MouseButtonPress, at, shown.canvas()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier, touch);
    QCoreApplication::sendEvent(shown.canvas(), &down);
    ASSERT_TRUE(waitUntil([] { return openContextMenu() != nullptr; }, 2s));
    openContextMenu()->hide();
    ASSERT_TRUE(waitUntil([] { return openContextMenu() == nullptr; }));
}

// Enters percents as a user would and checks the zoom, the text the field settles on and where the
// focus goes. The cases run in order on one view and build on each other.
TEST_F(ImageReviewTest, TypedPercents)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Numbers outside the range are pulled to its ends, so 2000 becomes 1600 and both 0 and 0.5
    // become 1. Text that is not a plain number, such as 50 with a percent sign, leaves the zoom
    // of 0.375 set by the case before it and puts 37.5 back into the field.
    const struct {
        const char *typed;
        double zoom;
        const char *shown;
    } cases[] = {
        {"2000", 16, "1600"}, {"0", 0.01, "1"}, {"0.5", 0.01, "1"}, {"37.5", 0.375, "37.5"},
        {"letters", 0.375, "37.5"}, {"50%", 0.375, "37.5"}, {"", 0.375, "37.5"}, {"250", 2.5, "250"},
    };
    for (const auto &c : cases) {
        percent()->setFocus();
        percent()->selectAll();
        QTest::keyClicks(percent(), QString::fromUtf8(c.typed));
        QTest::keyClick(percent(), Qt::Key_Return);
        EXPECT_NEAR(data().zoom, c.zoom, 1e-12) << c.typed;
        EXPECT_EQ(percent()->text(), QString::fromUtf8(c.shown)) << c.typed;
        // Return hands the focus back to the canvas, so its keys work again without a click.
        EXPECT_TRUE(shown.canvas()->hasFocus()) << c.typed;
    }
    // "+" typed in the field goes into the field.
    percent()->setFocus();
    percent()->selectAll();
    QTest::keyClick(percent(), Qt::Key_Plus, Qt::ShiftModifier);
    // The same key zooms when the canvas has the focus. An unchanged 2.5 shows that the field kept
    // it to itself.
    EXPECT_DOUBLE_EQ(data().zoom, 2.5);
    EXPECT_EQ(percent()->text(), u"+"_s);
    // A press outside the field applies what it holds.
    QTest::keyClicks(percent(), u"80"_s);
    // The field now holds the plus sign followed by 80, which reads as 80 percent. Applying it
    // also tidies the text to a bare 80.
    QTest::mouseClick(shown.metadata(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_DOUBLE_EQ(data().zoom, 0.8);
    EXPECT_EQ(percent()->text(), u"80"_s);
}

// Swaps inputs in one living view and checks which swaps keep the user's position and which start
// over with a fit.
TEST_F(ImageReviewTest, NewInputsRefitOnlyForAnotherImageOrSize)
{
    ImageReview &shown = open(inputs(pairOf(solid(1600, 800, 0xFF000000), solid(1600, 800, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    click(u"image-zoom-width"_s);
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending; }));
    // A pan that no fit would produce, used as a marker: if it survives a change of inputs, no
    // refit took place.
    shown.bloc().setPan(QPointF(-50, -70));

    // A reloaded pair of the same size keeps zoom and pan.
    shown.setInputs(inputs(pairOf(solid(1600, 800, 0xFF111111), solid(1600, 800, 0xFF000000), u"c:a"_s)));
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    // A refit would happen at layout, so the view is rendered before the pan is compared. Without
    // that, an unwanted refit could still be on its way.
    render();
    EXPECT_EQ(data().pan, QPointF(-50, -70));

    // Another size refits.
    shown.setInputs(inputs(pairOf(solid(100, 100, 0xFF111111), solid(100, 100, 0xFF000000), u"d:a"_s)));
    ASSERT_TRUE(waitUntil([&] { return compared() && !data().fitPending; }));
    EXPECT_NE(data().pan, QPointF(-50, -70));

    // An added file with presence shown leaves a manual zoom for fit; a deleted one keeps it.
    shown.scale(3);
    shown.setInputs(inputs(pairOf(solid(100, 100, 0xFF000000), std::nullopt), u"deleted.png"_s));
    // The mode is checked right after the new inputs, before a layout, because the choice between
    // keeping manual and returning to fit belongs to taking the inputs. The refit that follows
    // then has to respect the manual zoom of 3.
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending; }));
    EXPECT_DOUBLE_EQ(data().zoom, 3);
    shown.setInputs(inputs(pairOf(std::nullopt, solid(100, 100, 0xFF000000)), u"added.png"_s));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::fit);
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending; }));
    // A 100 × 100 image fits without shrinking, so the zoom drops from 3 to 1.
    EXPECT_DOUBLE_EQ(data().zoom, 1);
    // Under changes an added file keeps changes.
    prefs.setZoomMode(ImageZoom::changes);
    shown.setInputs(inputs(pairOf(std::nullopt, solid(100, 100, 0xFF000000)), u"added-too.png"_s));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::changes);
}

// The zoom choice lives in the preferences, which outlast the view. A second view for the same
// pair must pick it up instead of treating its first layout as a reason to go back to fit.
TEST_F(ImageReviewTest, AViewRebuiltForTheSameImageKeepsTheSharedZoomChoice)
{
    auto pair = pairOf(solid(50, 50, 0xFF000000), solid(50, 50, 0xFF000000));
    open(inputs(pair));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    view->scale(2.5);
    // The first view is destroyed before the next one opens, so nothing but the preferences can
    // carry the zoom of 2.5 across.
    view.reset();
    ImageReview &again = open(inputs(pair));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::manual);
    EXPECT_DOUBLE_EQ(again.bloc().data()->zoom, 2.5);
}

// A view replaced while its canvas had the focus should hand that focus on, even to a different
// image. Otherwise keyboard users would lose their place when stepping through images.
TEST_F(ImageReviewTest, TheCanvasFocusCarriesOverToTheNextView)
{
    auto pair = pairOf(solid(50, 50, 0xFF000000), solid(50, 50, 0xFF000000));
    ImageReview &first = open(inputs(pair));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Opening a view does not take the focus by itself. This makes the later automatic focus
    // clearly the work of the remembered flag.
    EXPECT_FALSE(first.canvas()->hasFocus());
    QTest::mouseClick(first.canvas(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(first.canvas()->hasFocus());
    EXPECT_TRUE(prefs.restoreCanvasFocus());
    view.reset();
    ImageReview &next = open(inputs(pair, u"b.png"_s));
    ASSERT_TRUE(waitUntil([&] { return next.hasFeature() && next.canvas()->hasFocus(); }));
    percent()->setFocus();
    // Moving the focus to another control is the user's choice and clears the flag, unlike the
    // loss of focus when a view is destroyed.
    EXPECT_FALSE(prefs.restoreCanvasFocus());
}

// Destroys a view in the middle of a comparison. The focus loss that comes with it must not be
// mistaken for the user leaving the canvas.
TEST_F(ImageReviewTest, ADisposedViewDropsItsComparisonAndRemembersTheFocus)
{
    // Nine million pixels per image keep the comparison busy long enough for the view to be
    // destroyed before the result is in.
    ImageReview &shown = open(inputs(pairOf(solid(3000, 3000, 0xFF000000), solid(3000, 3000, 0xFF000001))));
    // Asking for the feature first matters: the state is read only once it exists, because the
    // second half is skipped until then.
    ASSERT_TRUE(waitUntil([&] { return shown.hasFeature() && data().computing; }));
    shown.canvas()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return prefs.restoreCanvasFocus(); }));
    view.reset();
    EXPECT_TRUE(prefs.restoreCanvasFocus());
    // Gives the abandoned comparison time to end. A result delivered to the destroyed view would
    // show up during this wait.
    nothingMoreWithin(300ms);
}

// Checks the derived values directly, without going through the controls: the zoom text, the
// common size of the two images and the width of a pane.
TEST_F(ImageReviewTest, DerivedSizesAndZoomTexts)
{
    EXPECT_EQ(ImageReview::zoomText(1), u"100"_s);
    EXPECT_EQ(ImageReview::zoomText(16), u"1600"_s);
    EXPECT_EQ(ImageReview::zoomText(0.01), u"1"_s);
    EXPECT_EQ(ImageReview::zoomText(0.375), u"37.5"_s);

    ImageReview &shown = open(inputs(pairOf(solid(200, 100, 0xFF000000), solid(100, 80, 0xFF000000))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The unit covers both images, with the larger width and the larger height: 200 over 100 and
    // 100 over 80.
    EXPECT_EQ(shown.unit(), QSizeF(200, 100));
    prefs.setEqualWidth(true);
    // At an equal width of 100 the before image is 50 high and the after image 80, so the unit
    // becomes 100 × 80.
    EXPECT_EQ(shown.unit(), QSizeF(100, 80));
    EXPECT_TRUE(shown.logical());
    prefs.setHighlight(true);
    // The preference stays on, but the painter is told not to highlight, because the highlight is
    // not available under equal width.
    EXPECT_FALSE(shown.painter().highlight);

    shown.bloc().setViewport(QSizeF(30, 100));
    // Two panes share what the 24 px gap leaves: (30 - 24) / 2 = 3. At 25 this would give half a
    // pixel, so the pane is held at 1 and sizes divided by it stay usable.
    EXPECT_EQ(shown.pane(), QSizeF(3, 100));
    shown.bloc().setViewport(QSizeF(25, 100));
    EXPECT_EQ(shown.pane(), QSizeF(1, 100));
}

// Changing between two panes and one changes the pane's width. Under fit that calls for a new fit,
// while a manual zoom keeps the image point in the middle of the pane.
TEST_F(ImageReviewTest, SwitchingModesRefitsOrKeepsTheMiddleUnderAManualZoom)
{
    // Wide enough that the toolbar keeps one row in both modes.
    ImageReview &shown = open(inputs(pairOf(solid(100, 50, 0xFF000000), solid(100, 50, 0xFF000001))), QSize(1200, 560));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const double sidePan = data().pan.x();
    ASSERT_TRUE(pickMode(shown, ReviewMode::overlay));
    EXPECT_EQ(prefs.mode(), ReviewMode::overlay);
    // The new pan must differ from the old one, since the pending flag alone could be read as
    // clear before the refit was even asked for. With a canvas 1200 px wide, the pan goes from
    // (588 - 100) / 2 = 244 to 550.
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending && data().pan.x() != sidePan; }));
    // Centred in the whole canvas now.
    EXPECT_DOUBLE_EQ(data().pan.x(), (shown.canvas()->width() - 100) / 2.0);

    shown.scale(2);
    // Half the pane less the pan is the middle in canvas pixels, and the last division by the zoom
    // of 2 turns it into image pixels.
    const QPointF middle = (QPointF(shown.pane().width(), shown.pane().height()) / 2 - data().pan) / 2;
    ASSERT_TRUE(pickMode(shown, ReviewMode::sideBySide));
    render();
    const QPointF now = (QPointF(shown.pane().width(), shown.pane().height()) / 2 - data().pan) / 2;
    EXPECT_NEAR(now.x(), middle.x(), 1e-9);
    EXPECT_NEAR(now.y(), middle.y(), 1e-9);
    EXPECT_DOUBLE_EQ(data().zoom, 2);
}

// Follows the changes zoom from a real change, through a canvas that gets shorter, to a tolerance
// that leaves nothing to frame.
TEST_F(ImageReviewTest, FitChangesFramesTheChangedAreaAndAToleranceChangeComparesAgain)
{
    // One changed pixel at (30, 20) of a 200 × 100 pair.
    ImageReview &shown = open(inputs(pairOf(solid(200, 100, 0xFF000000), solid(200, 100, 0xFF000000, QRect(30, 20, 1, 1)))));
    // The comparison has to be finished and the button enabled, because the changed area is not
    // known before that.
    ASSERT_TRUE(waitUntil([&] { return settled() && button(u"image-zoom-changes"_s)->isEnabled(); }));
    ASSERT_TRUE(pickMode(shown, ReviewMode::after));
    click(u"image-zoom-changes"_s);
    ASSERT_TRUE(waitUntil([&] { return prefs.zoomMode() == ImageZoom::changes && !data().fitPending; }));
    EXPECT_TRUE(button(u"image-zoom-changes"_s)->isSelected());
    const QSizeF pane = shown.pane();
    // The frame is the single pixel with 24 more on both sides, 1 + 2 × 24 = 49, and the zoom
    // stops at 16 however large the pane is. The middle of the pixel, at (30.5, 20.5), must then
    // land in the middle of the pane.
    const double zoom = std::min({pane.width() / 49, pane.height() / 49, 16.0});
    EXPECT_DOUBLE_EQ(data().zoom, zoom);
    const QPointF middle = data().pan + QPointF(30.5, 20.5) * zoom;
    EXPECT_NEAR(middle.x(), pane.width() / 2, 1e-9);
    EXPECT_NEAR(middle.y(), pane.height() / 2, 1e-9);

    // A canvas that only loses height (the toolbar wrapping, say) keeps zoom and pan.
    const QPointF pan = data().pan;
    // A copy, not a reference, since the stored geometry is about to be replaced. It must change
    // with the new height although neither a refit nor a pan follows.
    const ChangesGeometry before = *data().fitGeometry;
    shown.bloc().setViewport(data().viewport - QSizeF(0, 30));
    shown.updateChangesFrame();
    EXPECT_FALSE(data().fitPending);
    EXPECT_EQ(data().pan, pan);
    EXPECT_NE(*data().fitGeometry, before);

    // A tolerance above the change: nothing changed, and the changes zoom falls back to the fit.
    const int generation = shown.compareGeneration();
    // No difference in an 8-bit channel exceeds 255, so no pixel counts as changed. The old result
    // is dropped at once, which keeps outdated numbers off the screen while the new comparison
    // runs.
    shown.setTolerance(255);
    EXPECT_TRUE(data().computing);
    EXPECT_EQ(data().pixels, nullptr);
    ASSERT_TRUE(waitUntil([&] { return compared(); }));
    EXPECT_EQ(shown.compareGeneration(), generation + 2);
    EXPECT_EQ(data().pixels->changed, 0);
    ASSERT_TRUE(waitUntil([&] { return !data().fitPending && data().zoom == 1; }));
    // The mode stays on changes although the picture is shown as a plain fit, so a later
    // comparison with changes can be framed again without another click.
    EXPECT_EQ(prefs.zoomMode(), ImageZoom::changes);
    EXPECT_FALSE(button(u"image-zoom-changes"_s)->isEnabled());
}

// Times a full turn of the blink and then goes through the events that end it. Choosing the blink
// mode shows the button but does not start anything.
TEST_F(ImageReviewTest, BlinkStartsOnTheBeforeImageAndStops)
{
    ImageReview &shown = open(inputs(pairOf(solid(10, 10, 0xFFFF0000), solid(10, 10, 0xFF0000FF))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(button(u"image-blink"_s)->isVisible(), false);
    ASSERT_TRUE(pickMode(shown, ReviewMode::blink));
    ASSERT_TRUE(waitUntil([&] { return button(u"image-blink"_s)->isVisible(); }));
    EXPECT_FALSE(shown.isBlinking());
    EXPECT_EQ(button(u"image-blink"_s)->text(), u"Start blink"_s);

    ASSERT_TRUE(frontmost());
    QElapsedTimer clock;
    // The clock starts before the click, so the measured times can be longer than the blink's own
    // but not shorter. That makes the lower limits below dependable on a slow machine.
    clock.start();
    click(u"image-blink"_s);
    EXPECT_TRUE(shown.isBlinking());
    EXPECT_FALSE(shown.painter().blinkAfter);
    ASSERT_TRUE(waitUntil([&] { return button(u"image-blink"_s)->text() == u"Stop blink"; }));
    ASSERT_TRUE(waitUntil([&] { return shown.painter().blinkAfter; }, 2s));
    EXPECT_GE(clock.elapsed(), 600);
    ASSERT_TRUE(waitUntil([&] { return !shown.painter().blinkAfter; }, 2s));
    EXPECT_GE(clock.elapsed(), 1250);

    // The button stops it.
    click(u"image-blink"_s);
    EXPECT_FALSE(shown.isBlinking());
    EXPECT_FALSE(shown.painter().blinkAfter);
    ASSERT_TRUE(waitUntil([&] { return button(u"image-blink"_s)->text() == u"Start blink"; }));

    // A mode change, a new pair and the application leaving the front stop it.
    click(u"image-blink"_s);
    ASSERT_TRUE(shown.isBlinking());
    ASSERT_TRUE(pickMode(shown, ReviewMode::swipe));
    EXPECT_FALSE(shown.isBlinking());
    ASSERT_TRUE(pickMode(shown, ReviewMode::blink));
    // Blinking needs the application in front, and picking a mode goes through a popup, so this is
    // made sure of before starting again.
    ASSERT_TRUE(frontmost());
    click(u"image-blink"_s);
    ASSERT_TRUE(shown.isBlinking());
    shown.setInputs(inputs(pairOf(solid(10, 10, 0xFFFF0000), solid(10, 10, 0xFF00FF00))));
    EXPECT_FALSE(shown.isBlinking());
    render();
    click(u"image-blink"_s);
    ASSERT_TRUE(shown.isBlinking());
    // Sends the application's signal by hand, which tests the reaction without depending on
    // another window really coming to the front.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(shown.isBlinking());
}

// Reduced motion must both end a running blink and keep a new one from starting, and lifting it
// must make the button usable again.
TEST_F(ImageReviewTest, ReducedMotionStopsAndDisablesTheBlink)
{
    auto *motion = new AgentMotionScope(&window);
    ImageReview &shown = open(inputs(pairOf(solid(10, 10, 0xFFFF0000), solid(10, 10, 0xFF0000FF))));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_TRUE(pickMode(shown, ReviewMode::blink));
    ASSERT_TRUE(frontmost());
    click(u"image-blink"_s);
    ASSERT_TRUE(shown.isBlinking());
    motion->setAnimationsDisabled(true);
    EXPECT_FALSE(shown.isBlinking());
    ASSERT_TRUE(waitUntil([&] { return !button(u"image-blink"_s)->isEnabled(); }));
    EXPECT_EQ(button(u"image-blink"_s)->text(), u"Start blink"_s);
    // Calls the action directly, past the disabled button, to show that the action itself refuses
    // to start under reduced motion.
    shown.toggleBlink();
    EXPECT_FALSE(shown.isBlinking());
    motion->setAnimationsDisabled(false);
    ASSERT_TRUE(waitUntil([&] { return button(u"image-blink"_s)->isEnabled(); }));
    // A hidden view does not blink.
    click(u"image-blink"_s);
    // This also shows that lifting reduced motion did not resume the old blink: the click would
    // then have stopped it.
    ASSERT_TRUE(shown.isBlinking());
    shown.hide();
    EXPECT_FALSE(shown.isBlinking());
}

}  // namespace
}  // namespace quorl
