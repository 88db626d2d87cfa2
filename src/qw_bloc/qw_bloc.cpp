/*
 * Runs the part of a state holder's life that does not depend on its state type: starting events,
 * keeping subscriptions and closing. acceptEvent() gives the transformer a function that creates a
 * handling and starts its body from a zero timer. close() first cancels the subscriptions in
 * order, then closeContainer() shuts the input and cancels the handlings. _closeStarted,
 * _inputClosed and _closed are set in that order and never reset. Status names, error texts and
 * the shared handler for uncaught errors live here too.
 */
#include "qw_bloc/qw_bloc.h"

#include <QDebug>

#include <cxxabi.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Read in both directions, by toName() and qwStateStatusFromName(). A status without an entry here
// gets an empty name and cannot be parsed.
constexpr std::pair<QWStateStatus, const char16_t *> statusNames[] = {
    {QWStateStatus::loading, u"loading"},
    {QWStateStatus::error, u"error"},
    {QWStateStatus::empty, u"empty"},
    {QWStateStatus::data, u"data"},
};

QWUncaughtErrorHandler &uncaughtErrorHandler()
{
    static QWUncaughtErrorHandler handler;
    return handler;
}

}  // namespace

QString toName(QWStateStatus status)
{
    for (const auto &[value, name] : statusNames) {
        if (value == status)
            return QString::fromUtf16(name);
    }
    return {};
}

std::optional<QWStateStatus> qwStateStatusFromName(QStringView name)
{
    // The match is exact and case-sensitive: "error" is found, "Error" gives none.
    for (const auto &[value, text] : statusNames) {
        if (name == QStringView(text))
            return value;
    }
    return std::nullopt;
}

QString toString(QWStateStatus status) { return u"QWStateStatus."_s + toName(status); }

QString qwErrorText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    // An exception_ptr cannot be inspected directly; rethrowing it is the way to reach its
    // message.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

namespace qw_detail {

QString demangledTypeName(const std::type_info &type)
{
    int status = 0;
    // The demangler allocates the result with malloc, so it is copied into the QString and then
    // freed here. On failure the raw name is used: "i" normally becomes "int", but would stay "i".
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString text = QString::fromUtf8(status == 0 && name ? name : type.name());
    std::free(name);
    return text;
}

}  // namespace qw_detail

QWUncaughtErrorHandler setQWUncaughtErrorHandler(QWUncaughtErrorHandler handler)
{
    return std::exchange(uncaughtErrorHandler(), std::move(handler));
}

void reportQWUncaughtError(std::exception_ptr error)
{
    if (const QWUncaughtErrorHandler &handler = uncaughtErrorHandler()) {
        handler(error);
        return;
    }
    qCritical().noquote() << u"Uncaught error in a state holder's event handling:"_s << qwErrorText(error);
}

QWBlocGuard::QWBlocGuard(const QWBlocBase *bloc) : _bloc(bloc) {}

bool QWBlocGuard::isOpen() const { return _bloc && _bloc->isOpen(); }

QWBlocBase::QWBlocBase(QWEventConcurrency eventConcurrency, QObject *parent)
    : QObject(parent), _eventConcurrency(eventConcurrency)
{
}

QWBlocBase::~QWBlocBase()
{
    // Whatever still runs must not reach this holder again.
    _closeStarted = true;
    _inputClosed = true;
    _closed = true;
    // Only Qt connections are undone here. A Cancel has to be awaited, which a destructor cannot
    // do, so those left are discarded without being called.
    for (auto &subscription : _subscriptions) {
        if (auto *connection = std::get_if<QMetaObject::Connection>(&subscription))
            QObject::disconnect(*connection);
    }
    _subscriptions.clear();
    if (_transformer)
        _transformer->close();
    cancelHandlings();
}

void QWBlocBase::addSubscription(QMetaObject::Connection connection) { _subscriptions.emplace_back(std::move(connection)); }

void QWBlocBase::addSubscription(Cancel cancel)
{
    if (cancel)
        _subscriptions.emplace_back(std::move(cancel));
}

bool QWBlocBase::acceptEvent(std::function<void(std::shared_ptr<QWEventHandling>)> body)
{
    if (_inputClosed)
        return false;
    // transform() is virtual, so the constructor could not reach an override; the first event can.
    if (!_transformer)
        _transformer = transform();
    _transformer->add([this, body = std::move(body)]() {
        auto handling = std::make_shared<QWEventHandling>();
        _handlings.push_back(handling);
        // The callback is kept by the handling itself, so it holds only a weak pointer; a shared
        // one would keep the handling alive through itself.
        handling->whenDone([this, weak = std::weak_ptr<QWEventHandling>(handling)] {
            // Runs while this holder exists: its destructor cancels the handlings first and
            // clears the list only afterwards.
            const auto done = weak.lock();
            std::erase_if(_handlings, [&](const auto &h) { return !h || h == done; });
        });
        // The zero timer lets the caller return before the body runs. With this as its context, it
        // is dropped if the holder is destroyed first.
        QTimer::singleShot(0, this, [this, body, handling] {
            // Once closing began no handling starts; closing cancels those still waiting.
            if (!handling->isDone() && isOpen())
                body(handling);
        });
        return handling;
    });
    return true;
}

void QWBlocBase::cancelHandlings()
{
    // Moved out first, because a handling's done callback erases from _handlings and would upset a
    // loop over the member.
    auto handlings = std::move(_handlings);
    _handlings.clear();
    for (auto &handling : handlings)
        handling->cancel();
}

void QWBlocBase::closeContainer()
{
    if (_closed)
        return;
    _inputClosed = true;
    if (_transformer)
        _transformer->close();
    // A cancelled handling has ended as far as the holder is concerned; its generator is dropped
    // when it next yields.
    cancelHandlings();
    _transformer.reset();
    // Set before the signal, so listeners of streamEnded() already see isClosed() as true.
    _closed = true;
    Q_EMIT streamEnded();
}

QCoro::Task<> QWBlocBase::close()
{
    if (_closing) {
        // Copied, because the member disappears if the holder is destroyed while this call waits.
        const Future<void> closing = *_closing;
        co_await closing;
        co_return;
    }
    Completer<void> completer;
    _closing = completer.future();
    _closeStarted = true;
    QPointer<QWBlocBase> self(this);
    // The list moves into the coroutine's frame, so the loop and the Cancel functions in it
    // survive if the holder is destroyed during an await.
    auto subscriptions = std::move(_subscriptions);
    _subscriptions.clear();
    for (auto &subscription : subscriptions) {
        if (auto *connection = std::get_if<QMetaObject::Connection>(&subscription)) {
            QObject::disconnect(*connection);
            continue;
        }
        try {
            auto cancelling = std::get<Cancel>(subscription)();
            co_await cancelling;
        } catch (...) {
            // A Cancel that throws is reported and the loop goes on, so one failure does not stop
            // the closing.
            reportQWUncaughtError(std::current_exception());
        }
        if (!self) {
            // Destroyed meanwhile; its destructor closed what was left.
            completer.complete();
            co_return;
        }
    }
    closeContainer();
    // The completer is a local, so waiting callers are resumed without touching the holder again.
    completer.complete();
}

}  // namespace quorl
