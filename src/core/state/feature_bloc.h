#pragma once

// The state holder of every screen and dialog, over the screen's immutable data record. Data is
// held as std::shared_ptr<const T>, so that update() can tell the object it already holds (identity)
// from an equal copy.

#include "core/state/frame_phase.h"
#include "qw_bloc/qw_bloc.h"

#include <QObject>
#include <QTimer>

#include <concepts>
#include <memory>
#include <type_traits>

namespace quorl {

template<typename T>
class FeatureBloc;

// A state of a screen holder; nothing added to the base state.
template<typename T>
class FeatureState : public QWState<FeatureState<T>, T> {
public:
    using QWState<FeatureState<T>, T>::QWState;
};

// The base of every screen event. An event normally makes each new state with
// bloc.state().copyWithoutError(newData) and, after awaiting work, checks bloc.guard() before it
// touches the holder or yields.
template<typename T>
class FeatureEvent : public QWBlocEvent<FeatureState<T>, FeatureBloc<T>> {};

// The change-notifying part of a state mirror.
class FeatureMirrorBase : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    bool isDisposed() const { return _disposed; }
    // Drops every listener; nothing sets the value afterwards.
    void dispose();

Q_SIGNALS:
    void changed();

protected:
    bool _disposed = false;
};

// The value views render from: one state, notifying when it changes.
template<typename State>
class FeatureStateMirror : public FeatureMirrorBase {
public:
    explicit FeatureStateMirror(State value) : _value(std::move(value)) {}

    const State &value() const { return _value; }

    void set(const State &value)
    {
        if (_disposed || value == _value)
            return;
        _value = value;
        Q_EMIT changed();
    }

private:
    State _value;
};

template<typename T>
class FeatureBloc : public QWBloc<FeatureEvent<T>, FeatureState<T>> {
    using Base = QWBloc<FeatureEvent<T>, FeatureState<T>>;

    // A plain value to wrap, as opposed to a data pointer.
    template<typename U>
    static constexpr bool isValue = std::constructible_from<T, U &&> && !std::is_convertible_v<U &&, std::shared_ptr<const T>>;

public:
    using Data = T;
    using DataPtr = std::shared_ptr<const T>;
    using State = FeatureState<T>;

    explicit FeatureBloc(DataPtr initialData, QWEventConcurrency eventConcurrency = QWEventConcurrency::sequential,
                         QObject *parent = nullptr)
        : Base(State(0, false, initialData), eventConcurrency, parent), _mirror(State(0, false, initialData))
    {
    }

    template<typename U>
        requires isValue<U>
    explicit FeatureBloc(U &&initialData, QWEventConcurrency eventConcurrency = QWEventConcurrency::sequential,
                         QObject *parent = nullptr)
        : FeatureBloc(std::make_shared<const T>(std::forward<U>(initialData)), eventConcurrency, parent)
    {
    }

    // The current state's data (null when absent).
    const DataPtr &data() const { return this->state().data(); }
    // What views render from; it lags the current state only across a render or paint pass.
    const FeatureStateMirror<State> &mirror() const { return _mirror; }
    // Closing has started.
    bool isClosing() const { return _closed || !this->isOpen() || this->isClosed(); }

    // Publishes copyWithoutError(data): version + 1, error cleared, loading flag kept; null keeps
    // the current data. Ignored after closing began and when handed the object already held
    // (numbers by value).
    void update(DataPtr data)
    {
        if (isClosing() || qw_detail::dataIdentical<T>(data, this->state().data()))
            return;
        this->publish(this->state().copyWithoutError(std::move(data)));
    }

    // A new object holding value: always a new state.
    template<typename U>
        requires isValue<U>
    void update(U &&value)
    {
        update(std::make_shared<const T>(std::forward<U>(value)));
    }

    // The same data again with version + 1 and the error cleared, so every view renders again.
    void refresh()
    {
        if (isClosing())
            return;
        this->publish(this->state().copyWithoutError());
    }

    // The current data with the error set and the loading flag cleared.
    State onErrorState(std::exception_ptr error) override { return this->state().copy(std::move(error), false); }

    // Idempotent: the first call disposes the mirror and starts the base closing; every call
    // awaits that same closing.
    QCoro::Task<> close() override
    {
        if (!_closed) {
            _closed = true;
            _mirror.dispose();
        }
        co_await Base::close();
    }

protected:
    void onChange(const State &current, const State &next) override
    {
        if (_closed)
            return;
        if (inFramePhase()) {
            // Published mid-pass: the views get the latest state once, after the current event.
            if (!_publishPending) {
                _publishPending = true;
                QTimer::singleShot(0, this, [this] {
                    _publishPending = false;
                    if (!_closed)
                        _mirror.set(this->state());
                });
            }
            return;
        }
        _mirror.set(next);
    }

private:
    FeatureStateMirror<State> _mirror;
    bool _publishPending = false;
    bool _closed = false;
};

}  // namespace quorl
