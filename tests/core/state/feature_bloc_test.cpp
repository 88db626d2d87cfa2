/*
 * Exercises a holder that publishes numbered states, through direct calls and through events that
 * yield states from a coroutine. Recorder listens to both the holder's stream and its mirror, so a
 * test can compare what was published with what the mirror passed on. LoadEvent stops at a gate
 * owned by the test, which lets the test act in the middle of a load and decide when it goes on.
 */
#include "core/platform/async.h"
#include "core/state/errors.h"
#include "core/state/feature_bloc.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace quorl;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct PanelData {
    QString filter;
    int count = 0;
    bool operator==(const PanelData &) const = default;
    // Builds a new value and leaves this one alone, since the held data is shared through pointers
    // to const.
    PanelData withCount(int value) const { return {filter, value}; }
};

using PanelBloc = FeatureBloc<PanelData>;
using PanelState = FeatureState<PanelData>;

// Records what the holder's stream and its mirror carried.
struct Recorder {
    explicit Recorder(PanelBloc &bloc)
    {
        // The lambda captures this, which stays valid because the QObject member makes Recorder
        // impossible to copy or move. Declare a Recorder after its bloc, so that it is destroyed
        // first and its context ends both subscriptions.
        bloc.listen(&context, [this](const PanelState &state) { published.push_back(state); });
        QObject::connect(&bloc.mirror(), &FeatureMirrorBase::changed, &context,
                         [this, &bloc] { mirrored.push_back(bloc.mirror().value()); });
    }
    QObject context;
    std::vector<PanelState> published;
    std::vector<PanelState> mirrored;
};

// Yields a loading state, waits, then yields new data or fails.
class LoadEvent : public FeatureEvent<PanelData> {
public:
    LoadEvent(std::shared_ptr<Completer<void>> gate, int count, bool fails = false)
        : _gate(std::move(gate)), _count(count), _fails(fails)
    {
    }

    QCoro::AsyncGenerator<PanelState> applyAsync(FeatureBloc<PanelData> &bloc) override
    {
        // Taken before the first suspension and tested after the wait. The holder may have been
        // closed by then, and a false guard ends the event before it reads or publishes anything.
        const QWBlocGuard guard = bloc.guard();
        // No new data is passed, so the held data stays visible while the loading flag is on.
        co_yield bloc.state().copy(nullptr, true);
        const Future<void> waiting = _gate->future();
        co_await waiting;
        if (!guard)
            co_return;
        // Leaves the generator as an exception, which the holder turns into an error state with
        // the loading flag off and the data kept.
        if (_fails)
            throw StateError(u"Could not load the panel."_s);
        // The data is read after the wait, so an update made during the load is the base and only
        // its count is replaced. This copy drops an earlier error; the next one ends the loading.
        PanelState next = bloc.state().copyWithoutError(std::make_shared<const PanelData>(bloc.data()->withCount(_count)));
        co_yield next.copy(nullptr, false);
    }

private:
    std::shared_ptr<Completer<void>> _gate;
    int _count;
    bool _fails;
};

}  // namespace

// Construction does not count as a publication: the version is 0 and the mirror already holds an
// equal state.
TEST(FeatureBloc, StartsWithTheInitialDataAndAnEqualMirror)
{
    PanelBloc bloc(PanelData{u"src"_s, 1});
    EXPECT_EQ(bloc.state().version(), 0);
    EXPECT_FALSE(bloc.state().isLoading());
    EXPECT_FALSE(bloc.state().error());
    EXPECT_EQ(*bloc.data(), (PanelData{u"src"_s, 1}));
    EXPECT_EQ(bloc.mirror().value(), bloc.state());
    EXPECT_EQ(bloc.eventConcurrency(), QWEventConcurrency::sequential);
    EXPECT_EQ(PanelBloc(PanelData{}, QWEventConcurrency::restartable).eventConcurrency(), QWEventConcurrency::restartable);
}

// What counts is whether the pointer is the held one, not operator==. Passing the held pointer
// leaves version 0, an equal copy gives version 1, and the same copy again changes nothing.
TEST(FeatureBloc, UpdateComparesByIdentity)
{
    PanelBloc bloc(PanelData{u"src"_s, 1});
    Recorder recorder(bloc);
    bloc.update(bloc.data());
    EXPECT_TRUE(recorder.published.empty());
    EXPECT_EQ(bloc.state().version(), 0);

    const auto equal = std::make_shared<const PanelData>(*bloc.data());
    bloc.update(equal);
    ASSERT_EQ(recorder.published.size(), 1u);
    EXPECT_EQ(bloc.state().version(), 1);
    EXPECT_EQ(bloc.data(), equal);
    bloc.update(equal);
    EXPECT_EQ(recorder.published.size(), 1u);

    bloc.update(bloc.data()->withCount(2));
    EXPECT_EQ(bloc.state().version(), 2);
    EXPECT_EQ(bloc.data()->count, 2);

    // Numbers and flags are compared by value instead: 5 over 5 stays at version 0, and 6 gives
    // version 1.
    FeatureBloc<int> number(5);
    number.update(5);
    EXPECT_EQ(number.state().version(), 0);
    number.update(6);
    EXPECT_EQ(number.state().version(), 1);
    FeatureBloc<bool> flag(true);
    flag.update(true);
    EXPECT_EQ(flag.state().version(), 0);
    FeatureBloc<QString> text(u"a"_s);
    text.update(u"a"_s);  // a new object: texts are not numbers
    EXPECT_EQ(text.state().version(), 1);
}

TEST(FeatureBloc, UpdateAndRefreshKeepTheLoadingFlagAndClearTheError)
{
    PanelBloc bloc(PanelData{u"src"_s, 1});
    const auto gate = std::make_shared<Completer<void>>();
    bloc.add(std::make_shared<LoadEvent>(gate, 0, true));
    // Once the flag is seen, the load has published its first state and its gate is still closed,
    // so the update below falls in the middle of the load.
    ASSERT_TRUE(test::waitUntil([&] { return bloc.state().isLoading(); }, 5s));
    // Direct publishing neither waits for nor cancels the running event.
    bloc.update(bloc.data()->withCount(7));
    EXPECT_TRUE(bloc.state().isLoading());
    EXPECT_EQ(bloc.data()->count, 7);
    gate->complete();
    ASSERT_TRUE(test::waitUntil([&] { return bool(bloc.state().error()); }, 5s));
    // A copy, so that the state after refresh can be compared with the failed one.
    const PanelState failed = bloc.state();
    EXPECT_EQ(failed.status(), QWStateStatus::error);
    EXPECT_FALSE(failed.isLoading());
    EXPECT_EQ(failed.data()->count, 7);
    // qwErrorText puts a prefix before the message, unlike describeError, which gives the message
    // of a StateError alone.
    EXPECT_EQ(qwErrorText(failed.error()), u"Bad state: Could not load the panel."_s);

    // Publishes the same data pointer again under the next version, without the error.
    bloc.refresh();
    EXPECT_EQ(bloc.state().version(), failed.version() + 1);
    EXPECT_EQ(bloc.data(), failed.data());
    EXPECT_FALSE(bloc.state().error());

    const auto never = std::make_shared<Completer<void>>();
    bloc.add(std::make_shared<LoadEvent>(never, 0));
    ASSERT_TRUE(test::waitUntil([&] { return bloc.state().isLoading(); }, 5s));
    const auto held = bloc.data();
    bloc.update(nullptr);  // none keeps the data
    EXPECT_EQ(bloc.data(), held);
    EXPECT_TRUE(bloc.state().isLoading());
    bloc.refresh();
    EXPECT_TRUE(bloc.state().isLoading());
    // Closing has to finish although the load still waits at its gate. Completing the gate first
    // would let the load publish its data instead.
    test::runTask(bloc.close());
    never->complete();  // lets the suspended generator end
}

// With a null pointer there is no data to keep, so update has nothing to publish. refresh
// publishes regardless and raises the version to 1.
TEST(FeatureBloc, UpdateWithoutDataOnAnEmptyHolderPublishesNothing)
{
    PanelBloc bloc(PanelBloc::DataPtr{});
    EXPECT_EQ(bloc.state().status(), QWStateStatus::empty);
    bloc.update(nullptr);
    EXPECT_EQ(bloc.state().version(), 0);
    bloc.refresh();
    EXPECT_EQ(bloc.state().version(), 1);
}

TEST(FeatureBloc, OutsideAFramePassTheMirrorFollowsAtOnce)
{
    PanelBloc bloc(PanelData{u"src"_s, 1});
    Recorder recorder(bloc);
    bloc.update(bloc.data()->withCount(2));
    ASSERT_EQ(recorder.mirrored.size(), 1u);
    EXPECT_EQ(recorder.mirrored[0].version(), 1);
    bloc.update(bloc.data()->withCount(3));
    EXPECT_EQ(recorder.mirrored.size(), 2u);
    EXPECT_EQ(bloc.mirror().value(), bloc.state());
}

TEST(FeatureBloc, StatesPublishedDuringAFramePassReachTheMirrorOnceAfterIt)
{
    PanelBloc bloc(PanelData{u"src"_s, 1});
    Recorder recorder(bloc);
    {
        // While this scope lives, states still reach the stream at once but the mirror is held
        // back.
        FramePhaseScope pass;
        bloc.update(bloc.data()->withCount(2));
        bloc.update(bloc.data()->withCount(3));
        bloc.update(bloc.data()->withCount(4));
    }
    EXPECT_EQ(recorder.published.size(), 3u);
    EXPECT_TRUE(recorder.mirrored.empty());
    EXPECT_EQ(bloc.mirror().value().version(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !recorder.mirrored.empty(); }, 5s));
    // waitUntil returns at the first notification, so this leaves time for a wrong second one to
    // show up before the count is checked.
    test::nothingMoreWithin(20ms);
    ASSERT_EQ(recorder.mirrored.size(), 1u);
    // The three updates gave versions 1, 2 and 3; the mirror skips the first two and carries the
    // newest.
    EXPECT_EQ(recorder.mirrored[0].version(), 3);
    EXPECT_EQ(recorder.mirrored[0].data()->count, 4);
}

TEST(FeatureBloc, AfterClosingNothingIsPublishedOrMirrored)
{
    PanelBloc bloc(PanelData{u"src"_s, 1});
    Recorder recorder(bloc);
    int ended = 0;
    QObject::connect(&bloc, &QWBlocBase::streamEnded, [&] { ++ended; });
    {
        FramePhaseScope pass;
        // Leaves one mirror publication pending when the holder closes, the case checked at the
        // end.
        bloc.update(bloc.data()->withCount(2));
    }
    bool firstDone = false;
    bool secondDone = false;
    // Named, so that the captures outlive the suspended coroutines.
    auto closeAndMark = [&](bool &done) -> QCoro::Task<> {
        co_await bloc.close();
        done = true;
    };
    // A QCoro task starts running when it is called, and both flags are checked without turning
    // the event loop. With no event running, close therefore finishes at once, also when called
    // again, and the stream ends a single time.
    auto first = closeAndMark(firstDone);
    auto second = closeAndMark(secondDone);
    EXPECT_TRUE(firstDone && secondDone);
    EXPECT_TRUE(bloc.isClosing());
    EXPECT_TRUE(bloc.mirror().isDisposed());
    EXPECT_EQ(ended, 1);

    // After closing, update and refresh do nothing and add returns false, so the version stays at
    // 1 from the update before the close.
    bloc.update(bloc.data()->withCount(9));
    bloc.refresh();
    EXPECT_FALSE(bloc.add(std::make_shared<LoadEvent>(std::make_shared<Completer<void>>(), 1)));
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(recorder.published.size(), 1u);
    EXPECT_TRUE(recorder.mirrored.empty());  // the scheduled publication found the mirror disposed
    EXPECT_EQ(bloc.mirror().value().version(), 0);
    EXPECT_EQ(bloc.state().version(), 1);
}

TEST(FeatureBloc, ARestartableHolderShowsOnlyTheNewestLoad)
{
    PanelBloc bloc(PanelData{u"src"_s, 1}, QWEventConcurrency::restartable);
    Recorder recorder(bloc);
    const auto older = std::make_shared<Completer<void>>();
    const auto newer = std::make_shared<Completer<void>>();
    bloc.add(std::make_shared<LoadEvent>(older, 10));
    ASSERT_TRUE(test::waitUntil([&] { return recorder.published.size() == 1; }, 5s));
    bloc.add(std::make_shared<LoadEvent>(newer, 20));
    ASSERT_TRUE(test::waitUntil([&] { return recorder.published.size() == 2; }, 5s));
    // The older gate opens first, so a load that had not been dropped would publish 10 and make a
    // fourth state. The three expected are the two loading states and the data of the newer load.
    older->complete();
    newer->complete();
    ASSERT_EQ(recorder.published.size(), 3u);
    EXPECT_EQ(bloc.data()->count, 20);
    EXPECT_FALSE(bloc.state().isLoading());
}
