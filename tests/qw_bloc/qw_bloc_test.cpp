/*
 * Drives a state holder with scripted events and checks which states it publishes, in what order
 * and with which versions. A test builds a list of steps, adds it to the holder as an event and
 * completes shared gates to decide when a suspended event goes on. The test holder records what it
 * publishes through its own listener, so the assertions compare lists of values. Flags shared
 * between an event and its coroutine frame tell whether handling began and whether the frame is
 * gone. The tests of plain states, which need no holder, come first.
 */
#include "core/platform/async.h"
#include "core/state/errors.h"
#include "qw_bloc/qw_bloc.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace quorl;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Equality is by value, so two separately allocated items with the same number compare equal. The
// text from toString is what a state's own text form embeds, for example Item(7).
struct Item {
    int value = 0;
    bool operator==(const Item &) const = default;
    QString toString() const { return u"Item("_s + QString::number(value) + u')'; }
};

class TestState : public QWState<TestState, Item> {
public:
    using QWState::QWState;
};

// Declared ahead because the event type names the holder while the holder's base class names the
// event type.
class TestBloc;
using TestEvent = QWBlocEvent<TestState, TestBloc>;

class TestBloc : public QWBloc<TestEvent, TestState> {
public:
    // The recorder is attached in the constructor, before a test can add an event, so it sees the
    // first published state too. The initial state is not recorded: a new holder has an empty
    // list.
    explicit TestBloc(QWEventConcurrency mode = QWEventConcurrency::sequential) : QWBloc(TestState(), mode)
    {
        listen(this, [this](const TestState &state) { seen.push_back(state); });
    }

    // Keeps the current data, ends loading and raises the version by one. A failure after a yield
    // of 1 is therefore recorded as a second 1, which only its error and version tell apart from
    // the first.
    TestState onErrorState(std::exception_ptr error) override
    {
        // Lets a test make the error handling itself fail, which is a different path from an event
        // that fails.
        if (failErrorState)
            throw std::runtime_error("onErrorState failed");
        return state().copy(error, false);
    }

    std::vector<int> values() const
    {
        std::vector<int> out;
        // A state without data is listed as -1, so it still takes its place in the order and
        // cannot be overlooked.
        for (const TestState &state : seen)
            out.push_back(state.data() ? state.data()->value : -1);
        return out;
    }

    std::vector<TestState> seen;
    bool failErrorState = false;
};

using Gate = std::shared_ptr<Completer<void>>;
// The test and the step share the gate. It may be completed before the event reaches it, in which
// case the wait lets the event straight through.
Gate gate() { return std::make_shared<Completer<void>>(); }

// One step of a scripted event: yield a value, wait for a gate, or throw.
struct Step {
    // The value counts only for a yield and the gate only for a wait; the helpers below fill the
    // unused members with 0 and null.
    enum class Kind { yield, wait, fail } kind;
    int value = 0;
    Gate gate;
};
Step yieldValue(int value) { return {Step::Kind::yield, value, nullptr}; }
Step waitFor(Gate g) { return {Step::Kind::wait, 0, std::move(g)}; }
Step fail() { return {Step::Kind::fail, 0, nullptr}; }

// Marks when a generator's frame is destroyed.
struct FrameProbe {
    // The flag is shared so that it can still be read after the frame is gone. A copy of the probe
    // would set it too early, when that copy is destroyed, so the probe is built in place.
    std::shared_ptr<bool> dropped;
    ~FrameProbe() { *dropped = true; }
};

class ScriptEvent : public TestEvent {
public:
    explicit ScriptEvent(std::vector<Step> steps) : _steps(std::move(steps)) {}

    // Being a generator, the body does not run when it is called but when the first value is asked
    // for, so the started flag marks real handling. The loop reads the steps of the event object
    // itself, so the event must outlive the suspended frame.
    QCoro::AsyncGenerator<TestState> applyAsync(TestBloc &bloc) override
    {
        // As a local of the coroutine, the probe fires however the frame ends: after the last
        // step, on an early return, on a throw, or when the frame is destroyed while suspended.
        FrameProbe probe{dropped};
        // Taken before the first suspension, while the holder certainly exists; afterwards the
        // reference alone cannot tell whether it still does.
        const QWBlocGuard guard = bloc.guard();
        *started = true;
        for (const Step &step : _steps) {
            switch (step.kind) {
            case Step::Kind::yield:
                // The state is read at the moment of the yield, not when the event starts, so the
                // new version follows whatever other events have published in the meantime.
                co_yield bloc.state().copyWithoutError(std::make_shared<const Item>(Item{step.value}));
                break;
            case Step::Kind::wait: {
                const Future<void> future = step.gate->future();
                co_await future;
                // The holder may have been closed or destroyed during the wait. The next step
                // would read its state through the reference, so the guard has to be asked first.
                if (!guard)
                    co_return;
                break;
            }
            case Step::Kind::fail:
                throw StateError(u"boom"_s);
            }
        }
    }

    // Each flag only ever goes from false to true, so one script object can tell about one run
    // only.
    std::shared_ptr<bool> dropped = std::make_shared<bool>(false);
    std::shared_ptr<bool> started = std::make_shared<bool>(false);

private:
    std::vector<Step> _steps;
};

std::shared_ptr<ScriptEvent> script(std::vector<Step> steps) { return std::make_shared<ScriptEvent>(std::move(steps)); }

// An event that fails before it has a stream.
class BrokenEvent : public TestEvent {
public:
    // Without a co_yield or co_await this is an ordinary function, so the exception leaves the
    // call itself and no generator is returned. A failing step of a script throws from inside the
    // stream instead.
    QCoro::AsyncGenerator<TestState> applyAsync(TestBloc &) override { throw std::logic_error("no stream"); }
};

// An event that yields the state the holder already has, twice.
class RepeatEvent : public TestEvent {
public:
    QCoro::AsyncGenerator<TestState> applyAsync(TestBloc &bloc) override
    {
        // A plain copy keeps the version, unlike the copy methods of the state, so what is yielded
        // equals the current state in full.
        co_yield TestState(bloc.state());
        co_yield TestState(bloc.state());
    }
};

// Collects uncaught errors for one test.
class UncaughtErrors {
public:
    UncaughtErrors()
    {
        // The handler captures this object, so it must be taken out again before the object goes;
        // the destructor puts the previous one back.
        _previous = setQWUncaughtErrorHandler([this](std::exception_ptr e) { texts.push_back(qwErrorText(e)); });
    }
    ~UncaughtErrors() { setQWUncaughtErrorHandler(_previous); }
    std::vector<QString> texts;

private:
    QWUncaughtErrorHandler _previous;
};

// Compares the whole list, not just its end. One value too many means the lists can never match
// again, and the wait runs out after five seconds and returns false.
bool waitForValues(const TestBloc &bloc, const std::vector<int> &expected)
{
    return test::waitUntil([&] { return bloc.values() == expected; }, 5s);
}

}  // namespace

TEST(QWState, CopiesRaiseTheVersionByOne)
{
    const auto item = std::make_shared<const Item>(Item{7});
    const auto error = std::make_exception_ptr(StateError(u"boom"_s));
    const TestState start(4, true, item, error);

    // A null error clears the old one, while data and the loading flag carry over because they are
    // not given.
    const TestState cleared = start.copy(nullptr);
    EXPECT_EQ(cleared.version(), 5);
    EXPECT_TRUE(cleared.isLoading());
    EXPECT_EQ(cleared.data(), item);
    EXPECT_FALSE(cleared.error());

    const TestState loaded = start.copy(error, false);
    EXPECT_EQ(loaded.version(), 5);
    EXPECT_FALSE(loaded.isLoading());
    EXPECT_EQ(loaded.error(), error);

    const TestState kept = start.copyWithoutError();
    EXPECT_EQ(kept.version(), 5);
    EXPECT_EQ(kept.data(), item);
    EXPECT_TRUE(kept.isLoading());
    EXPECT_FALSE(kept.error());

    const auto other = std::make_shared<const Item>(Item{8});
    EXPECT_EQ(start.copyWithoutError(other).data(), other);
}

TEST(QWState, StatusOrdersLoadingErrorEmptyData)
{
    const auto item = std::make_shared<const Item>(Item{1});
    const auto error = std::make_exception_ptr(StateError(u"x"_s));
    struct Case {
        bool loading;
        bool withData;
        bool withError;
        QWStateStatus status;
    };
    // Several rows meet two conditions at once and so fix the precedence: loading wins over an
    // error, and an error wins over data.
    const Case cases[] = {
        {true, false, true, QWStateStatus::loading}, {true, true, false, QWStateStatus::loading},
        {false, true, true, QWStateStatus::error},   {false, false, true, QWStateStatus::error},
        {false, false, false, QWStateStatus::empty}, {false, true, false, QWStateStatus::data},
    };
    for (const Case &c : cases) {
        const TestState state(0, c.loading, c.withData ? item : nullptr, c.withError ? error : nullptr);
        EXPECT_EQ(state.status(), c.status) << toString(c.status).toStdString();
    }
}

TEST(QWState, EqualsByValueAndHashesAlike)
{
    const auto a = std::make_shared<const Item>(Item{3});
    const auto b = std::make_shared<const Item>(Item{3});
    const auto error = std::make_exception_ptr(StateError(u"x"_s));
    EXPECT_EQ(TestState(1, false, a), TestState(1, false, b));
    EXPECT_EQ(qHash(TestState(1, false, a)), qHash(TestState(1, false, b)));
    // The data may be two equal objects, but an error matches only when both states hold the same
    // exception object. The last check of this test has the same type and text in two exceptions,
    // and the states differ.
    EXPECT_EQ(TestState(1, false, a, error), TestState(1, false, b, error));
    EXPECT_NE(TestState(1, false, a), TestState(2, false, a));
    EXPECT_NE(TestState(1, false, a), TestState(1, true, a));
    EXPECT_NE(TestState(1, false, a), TestState(1, false, std::make_shared<const Item>(Item{4})));
    EXPECT_NE(TestState(1, false, a), TestState(1, false, nullptr));
    EXPECT_NE(TestState(1, false, a, error), TestState(1, false, a, std::make_exception_ptr(StateError(u"x"_s))));
}

TEST(QWState, TextFormNamesEveryField)
{
    // Missing parts leave their place empty but keep the commas, so the text has the same shape
    // for every state.
    EXPECT_EQ(TestState(0, true).toString(), u"State: 0:QWStateStatus.loading|true| ,,"_s);
    EXPECT_EQ(TestState(1, false, std::make_shared<const Item>(Item{7})).toString(),
              u"State: 1:QWStateStatus.data|false| ,data: Item(7),"_s);
    EXPECT_EQ(TestState(2, false, std::make_shared<const Item>(Item{7}), std::make_exception_ptr(StateError(u"boom"_s)))
                  .toString(),
              u"State: 2:QWStateStatus.error|false| error: Bad state: boom,data: Item(7),"_s);

    class NumberState : public QWState<NumberState, int> {
    public:
        using QWState::QWState;
    };
    EXPECT_EQ(NumberState(3, false, std::make_shared<const int>(5)).toString(), u"State: 3:QWStateStatus.data|false| ,data: 5,"_s);
}

TEST(QWState, EnumerationsHaveTheirNames)
{
    EXPECT_EQ(toString(QWStateStatus::loading), u"QWStateStatus.loading"_s);
    EXPECT_EQ(toString(QWStateStatus::data), u"QWStateStatus.data"_s);
    EXPECT_EQ(qwStateStatusFromName(u"empty"), QWStateStatus::empty);
    // The lookup is case-sensitive and answers an unknown name with no value instead of a default.
    EXPECT_EQ(qwStateStatusFromName(u"Empty"), std::nullopt);
    const QWEventConcurrency modes[] = {QWEventConcurrency::sequential, QWEventConcurrency::concurrent,
                                        QWEventConcurrency::droppable, QWEventConcurrency::restartable};
    const char16_t *names[] = {u"sequential", u"concurrent", u"droppable", u"restartable"};
    // The two arrays run in parallel, so a new mode needs an entry in both and a higher bound
    // here.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(toName(modes[i]), QString::fromUtf16(names[i]));
        EXPECT_EQ(toString(modes[i]), u"QWEventConcurrency."_s + QString::fromUtf16(names[i]));
        EXPECT_EQ(qwEventConcurrencyFromName(QString::fromUtf16(names[i])), modes[i]);
    }
}

TEST(QWBloc, SequentialHandlesEventsOneAfterAnother)
{
    TestBloc bloc(QWEventConcurrency::sequential);
    const Gate g1 = gate(), g2 = gate(), g3 = gate();
    const auto first = script({yieldValue(1), waitFor(g1), yieldValue(2)});
    const auto second = script({yieldValue(3), waitFor(g2), yieldValue(4)});
    const auto third = script({yieldValue(5), waitFor(g3), yieldValue(6)});
    EXPECT_TRUE(bloc.add(first));
    EXPECT_TRUE(bloc.add(second));
    EXPECT_TRUE(bloc.add(third));
    EXPECT_TRUE(bloc.values().empty());  // handling starts on a later turn of the event loop
    ASSERT_TRUE(waitForValues(bloc, {1}));
    // The later gates open first. If events overlapped, 3 or 5 would show up now; instead the
    // second event has not even started while the first one waits.
    g3->complete();
    g2->complete();
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(bloc.values(), (std::vector<int>{1}));
    EXPECT_FALSE(*second->started);
    g1->complete();
    ASSERT_TRUE(waitForValues(bloc, {1, 2, 3, 4, 5, 6}));
    // The versions run from 1 to 6 without a gap, since each yield builds on the state the
    // previous one left.
    for (size_t i = 0; i < bloc.seen.size(); ++i)
        EXPECT_EQ(bloc.seen[i].version(), qint64(i + 1));
    EXPECT_TRUE(*first->dropped && *second->dropped && *third->dropped);
}

TEST(QWBloc, ConcurrentInterleavesStates)
{
    TestBloc bloc(QWEventConcurrency::concurrent);
    const Gate g1 = gate(), g2 = gate(), g3 = gate();
    bloc.add(script({yieldValue(1), waitFor(g1), yieldValue(2)}));
    bloc.add(script({yieldValue(3), waitFor(g2), yieldValue(4)}));
    bloc.add(script({yieldValue(5), waitFor(g3), yieldValue(6)}));
    ASSERT_TRUE(waitForValues(bloc, {1, 3, 5}));
    // The gates open in the order 2, 1, 3, so the second halves arrive as 4, 2, 6. The list is
    // checked without waiting, which means that completing a gate publishes the state before the
    // call returns.
    g2->complete();
    g1->complete();
    g3->complete();
    EXPECT_EQ(bloc.values(), (std::vector<int>{1, 3, 5, 4, 2, 6}));
}

TEST(QWBloc, DroppableDiscardsEventsThatArriveWhileOneRuns)
{
    TestBloc bloc(QWEventConcurrency::droppable);
    const Gate g1 = gate();
    bloc.add(script({yieldValue(1), waitFor(g1), yieldValue(2)}));
    ASSERT_TRUE(waitForValues(bloc, {1}));
    const auto dropped = script({yieldValue(10)});
    // The answer is true although the event will be discarded, so it does not promise that the
    // event is handled.
    EXPECT_TRUE(bloc.add(dropped));
    g1->complete();
    ASSERT_TRUE(waitForValues(bloc, {1, 2}));
    EXPECT_FALSE(*dropped->started);
    // Once the running event has ended, the holder takes new ones again; the discarded one is not
    // made up for.
    bloc.add(script({yieldValue(3)}));
    ASSERT_TRUE(waitForValues(bloc, {1, 2, 3}));
    EXPECT_FALSE(*dropped->started);
}

TEST(QWBloc, RestartablePublishesNothingMoreOfAReplacedEvent)
{
    TestBloc bloc(QWEventConcurrency::restartable);
    const Gate g1 = gate(), g2 = gate();
    // The value 22 would show a replaced event that loses one yield but then carries on.
    const auto replaced = script({yieldValue(1), waitFor(g1), yieldValue(2), yieldValue(22)});
    bloc.add(replaced);
    ASSERT_TRUE(waitForValues(bloc, {1}));
    bloc.add(script({yieldValue(3), waitFor(g2), yieldValue(4)}));
    ASSERT_TRUE(waitForValues(bloc, {1, 3}));
    EXPECT_FALSE(*replaced->dropped);  // still suspended in its await
    g1->complete();
    // It ran on to its next yield, where it was dropped without publishing.
    EXPECT_TRUE(*replaced->dropped);
    EXPECT_EQ(bloc.values(), (std::vector<int>{1, 3}));
    g2->complete();
    EXPECT_EQ(bloc.values(), (std::vector<int>{1, 3, 4}));

    // An event replaced before its handling began never starts.
    const auto never = script({yieldValue(5)});
    bloc.add(never);
    bloc.add(script({yieldValue(6)}));
    ASSERT_TRUE(waitForValues(bloc, {1, 3, 4, 6}));
    EXPECT_FALSE(*never->started);
}

TEST(QWBloc, AnErrorBecomesTheStateOfOnErrorState)
{
    TestBloc bloc;
    bloc.add(script({yieldValue(1), fail()}));
    bloc.add(script({yieldValue(2)}));
    // The second 1 is the error state, which keeps the data of the first. The script after it
    // still runs and adds 2.
    ASSERT_TRUE(waitForValues(bloc, {1, 1, 2}));
    const TestState &failed = bloc.seen[1];
    EXPECT_EQ(failed.status(), QWStateStatus::error);
    EXPECT_EQ(failed.version(), 2);
    EXPECT_EQ(failed.data(), bloc.seen[0].data());
    EXPECT_EQ(qwErrorText(failed.error()), u"Bad state: boom"_s);
    // The next event starts from the error state; copyWithoutError clears it.
    EXPECT_FALSE(bloc.seen[2].error());
}

TEST(QWBloc, ErrorsOutsideTheStreamAreReportedAndDoNotStopTheHolder)
{
    // Declared before the holder and so destroyed after it, which keeps the handler in place for
    // the holder's whole life.
    UncaughtErrors uncaught;
    TestBloc bloc;
    bloc.add(std::make_shared<BrokenEvent>());
    bloc.add(script({yieldValue(1)}));
    ASSERT_TRUE(waitForValues(bloc, {1}));
    // With no stream there is nothing to turn into an error state: the failure goes to the
    // uncaught handler, and the recorded values hold only the 1 of the next event.
    ASSERT_EQ(uncaught.texts.size(), 1u);
    EXPECT_EQ(uncaught.texts[0], u"no stream"_s);

    // The script's own error now meets a failing onErrorState. What gets reported is the second
    // exception, no state is published for the first, and the following event still gives 2.
    bloc.failErrorState = true;
    bloc.add(script({fail()}));
    bloc.add(script({yieldValue(2)}));
    ASSERT_TRUE(waitForValues(bloc, {1, 2}));
    ASSERT_EQ(uncaught.texts.size(), 2u);
    EXPECT_EQ(uncaught.texts[1], u"onErrorState failed"_s);
}

TEST(QWBloc, AStateEqualToTheCurrentOneIsPublishedOnlyFirst)
{
    TestBloc bloc;
    bloc.add(std::make_shared<RepeatEvent>());
    ASSERT_TRUE(test::waitUntil([&] { return bloc.seen.size() == 1; }, 5s));
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(bloc.seen.size(), 1u);
    // The published state is the initial one, still at version 0. The first state goes out even
    // though it equals the current one; the equal ones after it do not.
    EXPECT_EQ(bloc.seen[0].version(), 0);
    bloc.add(std::make_shared<RepeatEvent>());
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(bloc.seen.size(), 1u);
}

TEST(QWBloc, AfterClosingNothingIsPublished)
{
    TestBloc bloc;
    int ended = 0;
    QObject::connect(&bloc, &QWBlocBase::streamEnded, [&] { ++ended; });
    const Gate g = gate();
    const auto running = script({yieldValue(1), waitFor(g), yieldValue(2)});
    bloc.add(running);
    ASSERT_TRUE(waitForValues(bloc, {1}));
    const auto queued = script({yieldValue(5)});
    bloc.add(queued);
    test::runTask(bloc.close(), 5s);
    EXPECT_TRUE(bloc.isClosed());
    EXPECT_FALSE(bloc.isOpen());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(bloc.add(script({yieldValue(9)})));
    // Opening the gate after the close wakes the suspended event, whose guard check ends it before
    // it can yield 2.
    g->complete();
    test::nothingMoreWithin(20ms);
    EXPECT_EQ(bloc.values(), (std::vector<int>{1}));
    EXPECT_TRUE(*running->dropped);
    EXPECT_FALSE(*queued->started);
    EXPECT_FALSE(bloc.guard().isOpen());
}

TEST(QWBloc, ClosingCancelsSubscriptionsFirstInOrderAndEveryCallAwaitsTheSameEnd)
{
    TestBloc bloc;
    std::vector<QString> order;
    QObject sender;
    bool connected = true;
    // A connection counts as a subscription as well. It is cut without waiting, while the
    // callbacks added below run one after another.
    bloc.addSubscription(QObject::connect(&sender, &QObject::objectNameChanged, [&] { connected = true; }));
    const Gate slow = gate();
    // Stays suspended until the gate opens, which holds up the second callback and the end of the
    // stream.
    bloc.addSubscription([&]() -> QCoro::Task<> {
        order.push_back(u"first"_s);
        const Future<void> future = slow->future();
        co_await future;
        order.push_back(u"first done"_s);
    });
    bloc.addSubscription([&]() -> QCoro::Task<> {
        order.push_back(u"second"_s);
        co_return;
    });
    QObject::connect(&bloc, &QWBlocBase::streamEnded, [&] { order.push_back(u"ended"_s); });

    bool firstDone = false, secondDone = false;
    // Named, so that the captures outlive the suspended coroutines.
    auto closeAndMark = [&](bool &done) -> QCoro::Task<> {
        co_await bloc.close();
        done = true;
    };
    // Both tasks run at once up to their first real suspension, so the holder is now in between:
    // no longer open, not yet closed.
    auto first = closeAndMark(firstDone);
    auto second = closeAndMark(secondDone);
    EXPECT_FALSE(bloc.isOpen());
    EXPECT_FALSE(bloc.isClosed());
    // An event added while subscriptions are being cancelled is never handled.
    const auto late = script({yieldValue(1)});
    bloc.add(late);
    test::nothingMoreWithin(20ms);
    EXPECT_FALSE(*late->started);
    EXPECT_FALSE(firstDone || secondDone);
    // Cleared here so that only a slot that is still connected could set it again.
    connected = false;
    sender.setObjectName(u"changed"_s);
    EXPECT_FALSE(connected);  // the connection went at once
    slow->complete();
    EXPECT_TRUE(firstDone && secondDone);
    EXPECT_EQ(order, (std::vector<QString>{u"first"_s, u"first done"_s, u"second"_s, u"ended"_s}));
    EXPECT_TRUE(bloc.values().empty());
}

TEST(QWBloc, ADestroyedHolderIsNotReachedByItsEvents)
{
    auto bloc = std::make_unique<TestBloc>();
    const Gate g = gate();
    // The test keeps its own pointer to the event, because the generator still walks the event's
    // steps after the holder is gone.
    const auto event = script({yieldValue(1), waitFor(g), yieldValue(2)});
    bloc->add(event);
    ASSERT_TRUE(waitForValues(*bloc, {1}));
    // A guard may outlive its holder and then reports it as not open.
    const QWBlocGuard guard = bloc->guard();
    EXPECT_TRUE(guard.isOpen());
    bloc.reset();
    EXPECT_FALSE(guard.isOpen());
    g->complete();  // the generator resumes, sees its holder gone and ends
    EXPECT_TRUE(*event->dropped);
}
