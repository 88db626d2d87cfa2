#pragma once

// How a state holder handles events that arrive while others are being handled.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorl {

enum class QWEventConcurrency { sequential, concurrent, droppable, restartable };

QString toName(QWEventConcurrency mode);
std::optional<QWEventConcurrency> qwEventConcurrencyFromName(QStringView name);
// "QWEventConcurrency." followed by the name.
QString toString(QWEventConcurrency mode);

// The publisher of one event's handling. Once done (finished or cancelled) it publishes nothing.
class QWEventHandling {
public:
    bool isDone() const { return _done; }
    bool isCancelled() const { return _cancelled; }
    // Runs once when the handling is done; at once when it already is.
    void whenDone(std::function<void()> callback);

    // The event's stream ended.
    void finish() { end(false); }
    // The event is cancelled: nothing more of it is published.
    void cancel() { end(true); }

private:
    void end(bool cancelled);

    bool _done = false;
    bool _cancelled = false;
    std::vector<std::function<void()>> _callbacks;
};

// Realises a mode over the incoming events: decides when each event's handling starts and which
// running handling an arriving event cancels.
class QWEventTransformer {
public:
    // Starts the handling of one event and gives its publisher.
    using Start = std::function<std::shared_ptr<QWEventHandling>()>;

    virtual ~QWEventTransformer() = default;
    // An event arrived.
    virtual void add(Start start) = 0;
    // No further events; those waiting are dropped.
    virtual void close() = 0;
};

std::unique_ptr<QWEventTransformer> createTransformer(QWEventConcurrency mode);

}  // namespace quorl
