/*
 * Keeps the registrations in one vector in the order made, with types erased so that unlike
 * services fit in it. The templates in the header add through addErased() and look up through
 * find(), casting back by the type they were asked for. reset() empties the registry first and
 * then works through the old list backwards.
 */
#include "app/di/service_locator.h"

#include "core/state/errors.h"
#include "core/state/failures.h"

namespace quorl {

// Elements are popped one by one because std::vector does not promise an order for destroying
// them. No disposers run here; that takes reset().
ServiceLocator::~ServiceLocator()
{
    // Objects go in the reverse order of their registration, like their disposal.
    while (!_registrations.empty())
        _registrations.pop_back();
}

QList<ServiceLocator::Entry> ServiceLocator::entries() const
{
    QList<Entry> list;
    list.reserve(qsizetype(_registrations.size()));
    // A factory never stores an object and is always listed as not made; a lazy singleton changes
    // to made after its first get().
    for (const Registration &entry : _registrations)
        list.append({entry.number, entry.name, entry.kind, entry.object != nullptr, bool(entry.dispose)});
    return list;
}

ServiceLocator::Registration &ServiceLocator::addErased(QString name, Kind kind, std::type_index type,
                                                         std::shared_ptr<void> object,
                                                         std::function<std::shared_ptr<void>()> make,
                                                         std::function<QCoro::Task<>(void *)> dispose)
{
    // The type is the key, whatever the kind: one type cannot be both a singleton and a factory.
    // Names are not compared.
    if (indexOf(type) >= 0)
        throw StateError(QStringLiteral("The service %1 is registered already.").arg(name));
    Registration entry;
    // The count goes on after reset(): if three services were registered before it, the next one
    // gets 4.
    entry.number = _next++;
    entry.name = std::move(name);
    entry.kind = kind;
    entry.type = type;
    entry.object = std::move(object);
    entry.make = std::move(make);
    entry.dispose = std::move(dispose);
    _registrations.push_back(std::move(entry));
    // The reference points into the vector, and a later registration may move the elements, so it
    // is for immediate use only.
    return _registrations.back();
}

qsizetype ServiceLocator::indexOf(std::type_index type) const
{
    for (std::size_t i = 0; i < _registrations.size(); ++i) {
        if (_registrations[i].type == type)
            return qsizetype(i);
    }
    return -1;
}

ServiceLocator::Registration &ServiceLocator::find(std::type_index type, Kind kind)
{
    const qsizetype index = indexOf(type);
    if (index < 0)
        throw StateError(QStringLiteral("The service %1 is not registered.").arg(QString::fromUtf8(type.name())));
    Registration &entry = _registrations[std::size_t(index)];
    const bool single = entry.kind == Kind::singleton || entry.kind == Kind::lazySingleton;
    // Callers ask for either kind of singleton with Kind::singleton, so get() on a lazy one
    // passes. Factories must match exactly: get() on a factory, or make() without parameters on
    // one that takes two, throws.
    if (single != (kind == Kind::singleton) || (!single && entry.kind != kind))
        throw StateError(QStringLiteral("The service %1 is not registered that way.").arg(entry.name));
    return entry;
}

QCoro::Task<> ServiceLocator::reset()
{
    // Lookups made while disposers run find an empty registry and throw, rather than hand out a
    // service that is being ended.
    std::vector<Registration> registrations = std::move(_registrations);
    _registrations.clear();
    FirstFailure failures;
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
        if (it->object && it->dispose) {
            if (_observer)
                _observer(it->name);
            try {
                QCoro::Task<> disposing = it->dispose(it->object.get());
                // Awaited one at a time, so a service has finished ending before the ones
                // registered earlier start to.
                co_await disposing;
            } catch (...) {
                failures.keep();
            }
        }
    }
    // Objects are released only after the last disposer is done, so a disposer may still reach
    // other services it points to.
    while (!registrations.empty())
        registrations.pop_back();
    failures.rethrow();
}

}  // namespace quorl
