/*
 * Decides when the handling of overlapping events starts, under four policies behind one
 * interface. A caller passes add() a function that starts the handling, and the transformer
 * chooses whether and when to call it. The handling reports its end through finish() or cancel(),
 * which both lead to end(), and a whenDone() callback lets the sequential policy move on. After
 * close(), add() starts nothing.
 */
#include "qw_bloc/qw_event_concurrency.h"

#include <deque>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Read in both directions, by toName() and by qwEventConcurrencyFromName(), so each name must stay
// unique.
constexpr std::pair<QWEventConcurrency, const char16_t *> modeNames[] = {
    {QWEventConcurrency::sequential, u"sequential"},
    {QWEventConcurrency::concurrent, u"concurrent"},
    {QWEventConcurrency::droppable, u"droppable"},
    {QWEventConcurrency::restartable, u"restartable"},
};

// One at a time, in arrival order; waiting events queue.
class Sequential final : public QWEventTransformer {
public:
    void add(Start start) override
    {
        if (_closed)
            return;
        _waiting.push_back(std::move(start));
        next();
    }

    void close() override
    {
        _closed = true;
        _waiting.clear();
    }

private:
    void next()
    {
        if (_running || _waiting.empty() || _closed)
            return;
        Start start = std::move(_waiting.front());
        _waiting.pop_front();
        _running = start();
        // The handling can outlive this object, so the callback checks _alive through a weak
        // pointer first. If the handling is already done, the callback runs at once and starts the
        // next event from here.
        _running->whenDone([this, alive = std::weak_ptr<bool>(_alive)] {
            if (alive.expired())
                return;
            _running.reset();
            next();
        });
    }

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::deque<Start> _waiting;
    std::shared_ptr<QWEventHandling> _running;
    bool _closed = false;
};

// Every event at once.
class Concurrent final : public QWEventTransformer {
public:
    void add(Start start) override
    {
        if (!_closed)
            start();
    }
    void close() override { _closed = true; }

private:
    bool _closed = false;
};

// Events that arrive while one runs are dropped.
class Droppable final : public QWEventTransformer {
public:
    void add(Start start) override
    {
        // A finished handling stays in _running and is asked when the next event arrives, so no
        // callback is needed.
        if (_closed || (_running && !_running->isDone()))
            return;
        _running = start();
    }
    void close() override { _closed = true; }

private:
    std::shared_ptr<QWEventHandling> _running;
    bool _closed = false;
};

// An arriving event cancels the running one.
class Restartable final : public QWEventTransformer {
public:
    void add(Start start) override
    {
        if (_closed)
            return;
        // Cancelled before the new start, so the two never publish side by side; a finished
        // handling ignores it.
        if (_running)
            _running->cancel();
        _running = start();
    }
    void close() override { _closed = true; }

private:
    std::shared_ptr<QWEventHandling> _running;
    bool _closed = false;
};

}  // namespace

QString toName(QWEventConcurrency mode)
{
    for (const auto &[value, name] : modeNames) {
        if (value == mode)
            return QString::fromUtf16(name);
    }
    return {};
}

std::optional<QWEventConcurrency> qwEventConcurrencyFromName(QStringView name)
{
    for (const auto &[value, text] : modeNames) {
        if (name == QStringView(text))
            return value;
    }
    return std::nullopt;
}

QString toString(QWEventConcurrency mode) { return u"QWEventConcurrency."_s + toName(mode); }

void QWEventHandling::whenDone(std::function<void()> callback)
{
    if (_done) {
        callback();
        return;
    }
    _callbacks.push_back(std::move(callback));
}

void QWEventHandling::end(bool cancelled)
{
    if (_done)
        return;
    // Set before the callbacks run, so a finish() or cancel() made by one of them returns early.
    _done = true;
    _cancelled = cancelled;
    // The loop uses a local list because a callback may release the last reference to this object,
    // as Sequential's can.
    auto callbacks = std::move(_callbacks);
    _callbacks.clear();
    for (auto &callback : callbacks)
        callback();
}

std::unique_ptr<QWEventTransformer> createTransformer(QWEventConcurrency mode)
{
    switch (mode) {
    case QWEventConcurrency::sequential:
        return std::make_unique<Sequential>();
    case QWEventConcurrency::concurrent:
        return std::make_unique<Concurrent>();
    case QWEventConcurrency::droppable:
        return std::make_unique<Droppable>();
    case QWEventConcurrency::restartable:
        return std::make_unique<Restartable>();
    }
    return std::make_unique<Sequential>();
}

}  // namespace quorl
