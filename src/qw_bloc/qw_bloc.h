#pragma once

// The base package of the state framework: a state holder owns one immutable current state,
// accepts events, lets each event produce its next states as a QCoro::AsyncGenerator, and
// publishes every new state to its listeners. Everything runs on the thread that owns the holder.
//
// Cancelling an event stops its publisher at once: nothing more of it is published. Its generator
// is dropped as soon as it is safe to, that is when it next yields or ends; a generator suspended
// inside an awaited task cannot be destroyed without the task later resuming a freed frame.
// Code in a generator that runs after an await and touches the holder checks guard() first.

#include "qw_bloc/qw_async.h"
#include "qw_bloc/qw_event_concurrency.h"
#include "qw_bloc/qw_state.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace quorl {

// The base of every event: given the holder that received it, the stream of its new states.
template<typename State, typename Bloc>
class QWBlocEvent {
public:
    using StateType = State;
    using BlocType = Bloc;

    virtual ~QWBlocEvent() = default;
    virtual QCoro::AsyncGenerator<State> applyAsync(Bloc &bloc) = 0;
};

// Where errors go that escape an event's handling itself (thrown before the stream exists, by
// onErrorState or by a listener). The default handler logs them with qCritical.
using QWUncaughtErrorHandler = std::function<void(std::exception_ptr)>;
// Installs a handler; returns the one before it. An empty handler restores the default.
QWUncaughtErrorHandler setQWUncaughtErrorHandler(QWUncaughtErrorHandler handler);
void reportQWUncaughtError(std::exception_ptr error);

class QWBlocBase;

// Tells whether a holder still exists and has not begun closing; safe to keep across awaits.
class QWBlocGuard {
public:
    explicit QWBlocGuard(const QWBlocBase *bloc);
    bool isOpen() const;
    explicit operator bool() const { return isOpen(); }

private:
    QPointer<const QWBlocBase> _bloc;
};

// What does not depend on the state type: closing, subscriptions, the event transformer.
class QWBlocBase : public QObject {
    Q_OBJECT

public:
    // Cancels a subscription; awaited when the holder closes.
    using Cancel = std::function<QCoro::Task<>()>;

    explicit QWBlocBase(QWEventConcurrency eventConcurrency, QObject *parent = nullptr);
    ~QWBlocBase() override;

    QWEventConcurrency eventConcurrency() const { return _eventConcurrency; }
    // False from the moment closing begins.
    bool isOpen() const { return !_closeStarted; }
    // Closing has completed: nothing is published any more and the stream of states has ended.
    bool isClosed() const { return _closed; }
    QWBlocGuard guard() const { return QWBlocGuard(this); }

    // Subscriptions kept for the holder's lifetime, cancelled first (in order) when it closes.
    void addSubscription(QMetaObject::Connection connection);
    void addSubscription(Cancel cancel);

    // Cancels the subscriptions one after another, then stops the event input, cancels every
    // event being handled and ends the stream of states. Every call awaits the same closing.
    virtual QCoro::Task<> close();

Q_SIGNALS:
    // A new state was published; state() holds it.
    void published();
    // The stream of states ended: the holder closed.
    void streamEnded();

protected:
    // The event transformer of the holder's mode; asked once, on the first event.
    virtual std::unique_ptr<QWEventTransformer> transform() const { return createTransformer(_eventConcurrency); }

    // Hands one event's handling to the transformer. body runs on a later turn of the event loop
    // (never inside the caller) with the event's publisher, unless that was cancelled first.
    // False when the input is closed.
    bool acceptEvent(std::function<void(std::shared_ptr<QWEventHandling>)> body);

private:
    void closeContainer();
    void cancelHandlings();

    QWEventConcurrency _eventConcurrency;
    std::vector<std::variant<QMetaObject::Connection, Cancel>> _subscriptions;
    std::unique_ptr<QWEventTransformer> _transformer;
    std::vector<std::shared_ptr<QWEventHandling>> _handlings;
    std::optional<Future<void>> _closing;
    bool _closeStarted = false;
    bool _inputClosed = false;
    bool _closed = false;
};

// The base state holder over events of type Event (a QWBlocEvent) and states of type State (a
// QWState). Event::BlocType must be the concrete holder class, derived from this one.
template<typename Event, typename State>
class QWBloc : public QWBlocBase {
public:
    using EventType = Event;
    using StateType = State;

    explicit QWBloc(State initialState, QWEventConcurrency eventConcurrency = QWEventConcurrency::sequential,
                    QObject *parent = nullptr)
        : QWBlocBase(eventConcurrency, parent), _state(std::move(initialState))
    {
    }

    const State &state() const { return _state; }

    // Handles the event according to the mode; false (and never handled) once closing began.
    bool add(std::shared_ptr<Event> event)
    {
        if (!event)
            return false;
        return acceptEvent([this, event = std::move(event)](std::shared_ptr<QWEventHandling> handling) {
            handle(event, std::move(handling));
        });
    }

    // Calls f(state) for every state published from now on, while context lives.
    template<typename F>
    QMetaObject::Connection listen(QObject *context, F f)
    {
        return QObject::connect(this, &QWBlocBase::published, context, [this, f = std::move(f)] { f(_state); });
    }

    // The state to publish for an error raised by an event's stream.
    virtual State onErrorState(std::exception_ptr error) = 0;

protected:
    // Called with the current and the next state just before the state is replaced.
    virtual void onChange(const State &current, const State &next) {}

    // Publishes a state: refused (false) once closed; a state equal to the current one is dropped
    // unless nothing was published yet.
    bool publish(const State &next)
    {
        if (isClosed())
            return false;
        if (_hasPublished && next == _state)
            return false;
        onChange(_state, next);
        _state = next;
        _hasPublished = true;
        Q_EMIT published();
        return true;
    }

private:
    // Follows one event's stream with its publisher. After every resumption the publisher is
    // checked before the holder is touched: a holder that closed or was destroyed cancelled it.
    QCoro::Task<> handle(std::shared_ptr<Event> event, std::shared_ptr<QWEventHandling> handling)
    {
        QCoro::AsyncGenerator<State> states;
        try {
            states = event->applyAsync(static_cast<typename Event::BlocType &>(*this));
        } catch (...) {
            reportQWUncaughtError(std::current_exception());
            handling->finish();
            co_return;
        }
        std::exception_ptr failure;
        auto it = states.end();
        try {
            it = co_await states.begin();
        } catch (...) {
            failure = std::current_exception();
        }
        while (!failure && !handling->isDone() && it != states.end()) {
            publishFor(*handling, *it);
            if (handling->isDone())
                break;
            try {
                co_await ++it;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (handling->isDone())
            co_return;
        if (failure) {
            try {
                publishFor(*handling, onErrorState(failure));
            } catch (...) {
                reportQWUncaughtError(std::current_exception());
            }
        }
        handling->finish();
    }

    void publishFor(const QWEventHandling &handling, const State &next)
    {
        if (handling.isDone())
            return;
        try {
            publish(next);
        } catch (...) {
            reportQWUncaughtError(std::current_exception());
        }
    }

    State _state;
    bool _hasPublished = false;
};

}  // namespace quorl
