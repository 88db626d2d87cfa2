#pragma once

// A registry of services by type: singletons (made before registering), lazy singletons (made on
// first request), factories (a new object per request) and factories of two parameters. Every
// registration is numbered in the order made; reset() awaits the disposers from the last
// registration to the first, then forgets everything and releases the objects it owns.

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace quorl {

class ServiceLocator {
public:
    enum class Kind { singleton, lazySingleton, factory, factoryWithParameters };

    // One registration as it is listed.
    struct Entry {
        int number = 0;
        QString name;
        Kind kind = Kind::singleton;
        bool made = false;        // a singleton, or a lazy singleton that was requested
        bool hasDisposer = false;

        bool operator==(const Entry &) const = default;
    };

    template<typename T>
    using Disposer = std::function<QCoro::Task<>(T &)>;

    ServiceLocator() = default;
    ServiceLocator(const ServiceLocator &) = delete;
    ServiceLocator &operator=(const ServiceLocator &) = delete;
    ~ServiceLocator();

    // The locator owns the object from now on.
    template<typename T>
    T &singleton(QString name, std::shared_ptr<T> object, Disposer<T> disposer = {})
    {
        T &ref = *object;
        add<T>(std::move(name), Kind::singleton, std::static_pointer_cast<void>(std::move(object)), {},
               std::move(disposer));
        return ref;
    }

    template<typename T>
    void lazySingleton(QString name, std::function<std::shared_ptr<T>()> make, Disposer<T> disposer = {})
    {
        add<T>(std::move(name), Kind::lazySingleton, nullptr,
               [make = std::move(make)]() -> std::shared_ptr<void> { return make(); }, std::move(disposer));
    }

    template<typename T>
    void factory(QString name, std::function<std::shared_ptr<T>()> make)
    {
        add<T>(std::move(name), Kind::factory, nullptr,
               [make = std::move(make)]() -> std::shared_ptr<void> { return make(); }, {});
    }

    template<typename T, typename P1, typename P2>
    void factory(QString name, std::function<std::shared_ptr<T>(P1, P2)> make)
    {
        Registration &entry = add<T>(std::move(name), Kind::factoryWithParameters, nullptr, {}, {});
        entry.parameters = {std::type_index(typeid(P1)), std::type_index(typeid(P2))};
        entry.makeWith = std::make_shared<std::function<std::shared_ptr<T>(P1, P2)>>(std::move(make));
    }

    // The singleton's object, or a lazy singleton's (made now on the first request).
    template<typename T>
    T &get()
    {
        Registration &entry = find(typeid(T), Kind::singleton);
        if (!entry.object)
            entry.object = entry.make();
        return *static_cast<T *>(entry.object.get());
    }

    // A new object of a factory.
    template<typename T>
    std::shared_ptr<T> make()
    {
        Registration &entry = find(typeid(T), Kind::factory);
        return std::static_pointer_cast<T>(entry.make());
    }

    template<typename T, typename P1, typename P2>
    std::shared_ptr<T> make(P1 first, P2 second)
    {
        Registration &entry = find(typeid(T), Kind::factoryWithParameters);
        auto &made = *std::static_pointer_cast<std::function<std::shared_ptr<T>(P1, P2)>>(entry.makeWith);
        return made(std::move(first), std::move(second));
    }

    template<typename T>
    bool contains() const
    {
        return indexOf(typeid(T)) >= 0;
    }

    QList<Entry> entries() const;
    qsizetype size() const { return qsizetype(_registrations.size()); }

    // Runs once per disposer called, with the registration's name, before it is awaited.
    void setDisposalObserver(std::function<void(const QString &name)> observer) { _observer = std::move(observer); }

    // Awaits every disposer from the highest number to the lowest (a lazy singleton never made has
    // nothing to dispose), then forgets every registration. A failing disposer does not stop the
    // others; the first failure is rethrown at the end.
    QCoro::Task<> reset();

private:
    struct Registration {
        int number = 0;
        QString name;
        Kind kind = Kind::singleton;
        std::type_index type = typeid(void);
        std::vector<std::type_index> parameters;
        std::shared_ptr<void> object;
        std::function<std::shared_ptr<void>()> make;
        std::shared_ptr<void> makeWith;
        std::function<QCoro::Task<>(void *)> dispose;
    };

    template<typename T>
    Registration &add(QString name, Kind kind, std::shared_ptr<void> object, std::function<std::shared_ptr<void>()> make,
                      Disposer<T> disposer)
    {
        std::function<QCoro::Task<>(void *)> dispose;
        if (disposer)
            dispose = [disposer = std::move(disposer)](void *object) { return disposer(*static_cast<T *>(object)); };
        return addErased(std::move(name), kind, typeid(T), std::move(object), std::move(make), std::move(dispose));
    }

    Registration &addErased(QString name, Kind kind, std::type_index type, std::shared_ptr<void> object,
                            std::function<std::shared_ptr<void>()> make, std::function<QCoro::Task<>(void *)> dispose);
    qsizetype indexOf(std::type_index type) const;
    // The registration of the type; StateError when it is missing or of another kind.
    Registration &find(std::type_index type, Kind kind);

    std::vector<Registration> _registrations;
    std::function<void(const QString &)> _observer;
    int _next = 1;
};

}  // namespace quorl
