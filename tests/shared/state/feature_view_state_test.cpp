/*
 * Exercises the view and dialog that own a feature's state holder and rebuild their widgets from
 * its states. An update goes from the holder to its mirror and then to a render; the dialog calls
 * its builder instead. States published during a render or paint pass are held back, and only the
 * latest is delivered after the pass. The tests therefore compare counters taken right after an
 * update with counters taken once the event loop has run. CounterView supplies those counters and
 * the hooks for publishing in the middle of a pass.
 */
#include "shared/state/feature_dialog.h"
#include "shared/state/feature_view_state.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

using namespace quorl;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct CounterData {
    QString title;
    int count = 0;
    bool operator==(const CounterData &) const = default;
    // Returns a new value and leaves this one alone, since published data is shared as const and
    // is replaced rather than edited.
    CounterData withCount(int value) const { return {title, value}; }
};

// A small view that counts its renders and holders, and can run a callback from inside a render or
// paint.
class CounterView : public FeatureViewState<CounterData> {
public:
    explicit CounterView(QWidget *parent = nullptr) : FeatureViewState(parent)
    {
        auto *layout = new QVBoxLayout(this);
        _title = new QLabel(this);
        _count = new QLabel(this);
        _status = new QLabel(this);
        QFont big = _count->font();
        big.setPointSize(big.pointSize() * 2);
        _count->setFont(big);
        layout->addWidget(_title);
        layout->addWidget(_count);
        layout->addWidget(_status);
    }

    QString countText() const { return _count->text(); }

    // Each runs once, inside the next render or paint.
    std::function<void(CounterView &)> duringRender;
    std::function<void(CounterView &)> duringPaint;

    int renders = 0;
    int blocsMade = 0;
    // Watches the holder without owning it, and turns null when the holder is destroyed, which
    // lets a test see that moment after the view is gone.
    QPointer<QWBlocBase> made;

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override
    {
        ++blocsMade;
        auto bloc = std::make_unique<Bloc>(CounterData{u"Staged changes"_s, 0});
        // The pointer has to be noted before ownership moves to the caller.
        made = bloc.get();
        return bloc;
    }

    void buildFeature(const State &state) override
    {
        ++renders;
        _title->setText(state.data()->title);
        _count->setText(QString::number(state.data()->count));
        _status->setText(u"version "_s + QString::number(state.version()) + u" · "_s + toString(state.status()));
        // The exchange empties the member before the callback runs, so a render that the callback
        // causes does not run it again.
        if (auto run = std::exchange(duringRender, nullptr))
            run(*this);
    }

    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        // Emptied before the call, as in buildFeature, so that a repaint cannot repeat the
        // callback.
        if (auto run = std::exchange(duringPaint, nullptr))
            run(*this);
    }

private:
    QLabel *_title;
    QLabel *_count;
    QLabel *_status;
};

// Each step reads the holder's current data, so the count goes up by three only if the holder
// itself follows every update at once, even inside a pass.
void updateThreeTimes(CounterView &view)
{
    auto &bloc = view.feature();
    for (int i = 1; i <= 3; ++i)
        bloc.update(bloc.data()->withCount(bloc.data()->count + 1));
}

// Saves a grab for a person to look at when QUORL_TEST_GRAB_DIR is set.
void keepGrab(const QPixmap &pixmap, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUORL_TEST_GRAB_DIR");
    if (!folder.isEmpty())
        pixmap.save(folder + u'/' + name);
}

}  // namespace

TEST(FeatureViewState, MakesItsHolderOnInsertionAndClosesItWhenDestroyed)
{
    QWidget window;
    auto *view = new CounterView(&window);
    EXPECT_FALSE(view->hasFeature());
    // Nobody reads feature(); the first turn of the event loop after insertion makes the holder.
    ASSERT_TRUE(test::waitUntil([&] { return view->hasFeature(); }, 5s));
    EXPECT_EQ(view->blocsMade, 1);
    ASSERT_TRUE(test::waitUntil([&] { return view->renders == 1; }, 5s));
    EXPECT_EQ(view->countText(), u"0"_s);

    // Taken before the view is deleted, because the view's own members cannot be read afterwards.
    const QPointer<QWBlocBase> bloc = view->made;
    bool ended = false;
    QObject::connect(bloc.data(), &QWBlocBase::streamEnded, [&] { ended = true; });
    delete view;
    // The stream ends during the delete itself, while the holder object may live on until the
    // event loop has run. Hence a direct check here and a wait below.
    EXPECT_TRUE(ended);
    ASSERT_TRUE(test::waitUntil([&] { return bloc.isNull(); }, 5s));
}

TEST(FeatureViewState, AShownViewRendersBeforeItsFirstPaint)
{
    CounterView view;
    view.show();
    // No event loop turn is run between show() and these checks, so the holder and the first
    // render must come from show() itself.
    EXPECT_TRUE(view.hasFeature());
    EXPECT_EQ(view.renders, 1);
    EXPECT_EQ(view.countText(), u"0"_s);
    // Gives queued work from the insertion a chance to run; it must not make a second holder or
    // render again.
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(view.blocsMade, 1);
    EXPECT_EQ(view.renders, 1);
}

TEST(FeatureViewState, RendersFromTheMirrorOncePerTurn)
{
    CounterView view;
    view.show();
    auto &bloc = view.feature();
    int mirrorChanges = 0;
    QObject::connect(&bloc.mirror(), &FeatureMirrorBase::changed, [&] { ++mirrorChanges; });

    bloc.update(bloc.data()->withCount(1));
    bloc.update(bloc.data()->withCount(2));
    EXPECT_EQ(mirrorChanges, 2);  // outside a pass the mirror follows at once
    // Two mirror changes have happened, but rendering waits for the event loop, so the count still
    // stands at the render from show().
    EXPECT_EQ(view.renders, 1);
    ASSERT_TRUE(test::waitUntil([&] { return view.renders == 2; }, 5s));
    EXPECT_EQ(view.countText(), u"2"_s);

    // The object already held: nothing is published, nothing renders.
    bloc.update(bloc.data());
    // An absence can only be checked by letting some time pass. The version stays at 2, one for
    // each of the two real updates.
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(mirrorChanges, 2);
    EXPECT_EQ(view.renders, 2);
    EXPECT_EQ(bloc.state().version(), 2);

    // An explicit request renders even though the state has not changed.
    view.requestRender();
    ASSERT_TRUE(test::waitUntil([&] { return view.renders == 3; }, 5s));
}

TEST(FeatureViewState, StatesPublishedWhileTheViewRendersOrPaintsReachTheMirrorOnceAfterwards)
{
    struct Case {
        const char *name;
        std::function<void(CounterView &)> pass;
        // For the render case, render() counts once and the deferred mirror change once more,
        // giving 2. grab() paints without rendering, so only the later render counts, giving 1.
        int renders;  // the pass itself, if a render, and the one after the mirror changed
    };
    const Case cases[] = {
        {"render",
         [](CounterView &view) {
             view.duringRender = updateThreeTimes;
             view.render();
         },
         2},
        {"paint",
         [](CounterView &view) {
             view.duringPaint = updateThreeTimes;
             (void)view.grab();
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CounterView view;
        view.resize(240, 120);
        view.show();
        auto &bloc = view.feature();
        // Declared after the view and so destroyed before it, which drops the mirror connection
        // before the view closes its holder.
        QObject context;
        int published = 0;
        bloc.listen(&context, [&](const FeatureState<CounterData> &) { ++published; });
        std::vector<FeatureState<CounterData>> mirrored;
        QObject::connect(&bloc.mirror(), &FeatureMirrorBase::changed, &context,
                         [&] { mirrored.push_back(bloc.mirror().value()); });
        // show() has already rendered, so the case is measured from here.
        const int rendersBefore = view.renders;

        c.pass(view);
        EXPECT_EQ(published, 3);  // the holder's own stream carries all three
        // The mirror must not have moved yet, although the pass is over: delivery waits for the
        // event loop.
        EXPECT_TRUE(mirrored.empty());

        ASSERT_TRUE(test::waitUntil([&] { return !mirrored.empty(); }, 5s));
        // Waiting on after the first delivery would reveal a second one.
        test::nothingMoreWithin(20ms);
        ASSERT_EQ(mirrored.size(), 1u);
        // Versions 1 and 2 were overtaken during the pass, so the single delivery carries version
        // 3 with count 3.
        EXPECT_EQ(mirrored[0].version(), 3);
        EXPECT_EQ(mirrored[0].data()->count, 3);
        ASSERT_TRUE(test::waitUntil([&] { return view.countText() == u"3"_s; }, 5s));
        test::nothingMoreWithin(20ms);
        EXPECT_EQ(view.renders, rendersBefore + c.renders);
    }
}

TEST(FeatureViewState, LooksRightWhenGrabbed)
{
    CounterView view;
    view.resize(260, 140);
    view.show();
    view.feature().update(view.feature().data()->withCount(42));
    ASSERT_TRUE(test::waitUntil([&] { return view.countText() == u"42"_s; }, 5s));
    const QPixmap pixmap = view.grab();
    // A grab is measured in device pixels: at a ratio of 2 the 260 x 140 view gives 520 x 280.
    EXPECT_EQ(pixmap.size(), QSize(260, 140) * pixmap.devicePixelRatio());
    const QImage image = pixmap.toImage();
    // Text was drawn: the picture is not one flat colour.
    bool varied = false;
    // Compares every second pixel with the top left one and stops at the first difference.
    for (int y = 0; y < image.height() && !varied; y += 2) {
        for (int x = 0; x < image.width() && !varied; x += 2)
            varied = image.pixel(x, y) != image.pixel(0, 0);
    }
    EXPECT_TRUE(varied);
    keepGrab(pixmap, u"counter-view.png"_s);
}

TEST(FeatureDialog, BuildsForEveryPublishedState)
{
    int builds = 0;
    std::vector<QString> seen;
    FeatureDialog<QString> dialog(u"initial"_s, [&](FeatureDialog<QString> &self, FeatureBloc<QString> &bloc,
                                                    const std::shared_ptr<const QString> &data) -> QWidget * {
        // This also holds for the build made by the constructor, so the holder must be reachable
        // before the first build.
        EXPECT_EQ(&bloc, &self.feature());
        ++builds;
        seen.push_back(*data);
        // There is no content on the first build, so the cast gives null and the field is made;
        // later builds find it again.
        auto *edit = qobject_cast<QLineEdit *>(self.content());
        if (!edit) {
            edit = new QLineEdit;
            // Connected only when the field is made, so there is one connection however many
            // builds follow. textEdited reports typing but not setText(), so the builder's own
            // writes do not come back as updates.
            QObject::connect(edit, &QLineEdit::textEdited, &self, [&bloc](const QString &text) { bloc.update(text); });
        }
        // Setting equal text would still move the cursor to the end, which would disturb somebody
        // typing in the middle.
        if (edit->text() != *data)
            edit->setText(*data);
        return edit;
    });
    // The constructor builds once, before the dialog is shown.
    EXPECT_EQ(builds, 1);
    auto *edit = qobject_cast<QLineEdit *>(dialog.content());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), u"initial"_s);

    // Outside a pass every update builds at once, so both states are seen. The view, in contrast,
    // would join them into one render.
    dialog.feature().update(u"a"_s);
    dialog.feature().update(u"b"_s);
    EXPECT_EQ(seen, (std::vector<QString>{u"initial"_s, u"a"_s, u"b"_s}));
    EXPECT_EQ(dialog.content(), edit);  // the same content, updated in place

    dialog.show();
    edit->setFocus();
    // The field holds "b" with the cursor at its end, so typing x makes "bx", which travels
    // through textEdited to the holder and back to the builder.
    QTest::keyClicks(edit, u"x"_s);
    EXPECT_EQ(*dialog.feature().data(), u"bx"_s);
    EXPECT_EQ(seen.back(), u"bx"_s);

    // States published while painting or laying out reach the builder after the event, as the
    // latest one.
    const int before = builds;
    {
        // Stands in for a paint or layout pass for as long as it lives.
        FramePhaseScope pass;
        dialog.feature().update(u"c"_s);
        dialog.feature().update(u"d"_s);
    }
    // The scope has ended, yet nothing is built: the delivery is queued and not made by the
    // scope's end.
    EXPECT_EQ(builds, before);
    ASSERT_TRUE(test::waitUntil([&] { return builds == before + 1; }, 5s));
    EXPECT_EQ(seen.back(), u"d"_s);
    EXPECT_EQ(edit->text(), u"d"_s);
    keepGrab(dialog.grab(), u"feature-dialog.png"_s);
}

TEST(FeatureDialog, ReplacesContentAndClosesItsHolderWhenDestroyed)
{
    // Unlike the line edit above, this builder returns a new label each time, so the dialog has to
    // swap its content.
    auto *dialog = new FeatureDialog<int>(1, [](FeatureDialog<int> &, FeatureBloc<int> &, const std::shared_ptr<const int> &data) {
        return static_cast<QWidget *>(new QLabel(QString::number(*data)));
    });
    const QPointer<QWidget> first = dialog->content();
    ASSERT_FALSE(first.isNull());
    dialog->feature().update(2);
    const QPointer<QWidget> second = dialog->content();
    EXPECT_NE(second.data(), first.data());
    EXPECT_EQ(qobject_cast<QLabel *>(second.data())->text(), u"2"_s);
    // Removed content is deleted later: its own signal may be what led to the new state.
    EXPECT_FALSE(first.isNull());
    // No event loop is running here, so deferred deletions have to be carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    const QPointer<QWBlocBase> bloc = &dialog->feature();
    bool ended = false;
    QObject::connect(bloc.data(), &QWBlocBase::streamEnded, [&] { ended = true; });
    delete dialog;
    EXPECT_TRUE(ended);
    ASSERT_TRUE(test::waitUntil([&] { return bloc.isNull(); }, 5s));
}
