/*
 * Registers small local types in a ServiceLocator and checks how it creates, hands out, lists and
 * disposes of them. The disposers append a name to a string list that lives outside the locator,
 * which turns the order of disposal into something a test can compare. The tests drive disposal
 * through reset, and that call is also where a disposer's error comes out.
 */
#include "app/di/service_locator.h"
#include "core/state/errors.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct Counter {
    int value = 0;
};
struct Clock {
    int ticks = 0;
};
struct Page {
    QString name;
    int size = 0;
};
struct Log {
    QStringList lines;
};

// Builds a disposer that logs its name before it may throw, so a failing one would still show in
// the log. The log is captured by reference and must outlive the disposer; name and fail are
// copied because the disposer runs later, at reset.
ServiceLocator::Disposer<Counter> recording(QStringList &log, QString name, bool fail = false)
{
    return [&log, name, fail](Counter &) -> QCoro::Task<> {
        log << name;
        if (fail)
            throw StateError(name + u" would not stop."_s);
        co_return;
    };
}

TEST(ServiceLocator, EachKindHandsOutWhatItPromises)
{
    ServiceLocator locator;
    int lazyMade = 0;
    auto single = std::make_shared<Counter>();
    locator.singleton<Counter>(u"counter"_s, single);
    locator.lazySingleton<Clock>(u"clock"_s, [&lazyMade] {
        ++lazyMade;
        return std::make_shared<Clock>();
    });
    locator.factory<Log>(u"log"_s, [] { return std::make_shared<Log>(); });
    locator.factory<Page, QString, int>(u"page"_s, [](QString name, int size) {
        return std::make_shared<Page>(Page{std::move(name), size});
    });

    EXPECT_EQ(&locator.get<Counter>(), single.get());
    EXPECT_EQ(lazyMade, 0) << "a lazy singleton is made on its first request only";
    Clock &clock = locator.get<Clock>();
    EXPECT_EQ(&locator.get<Clock>(), &clock);
    EXPECT_EQ(lazyMade, 1);
    // Both pointers live to the end of the statement, so the two objects exist at once and cannot
    // share an address by reuse.
    EXPECT_NE(locator.make<Log>(), locator.make<Log>());
    const std::shared_ptr<Page> page = locator.make<Page, QString, int>(u"home"_s, 3);
    EXPECT_EQ(page->name, u"home"_s);
    EXPECT_EQ(page->size, 3);

    const QList<ServiceLocator::Entry> entries = locator.entries();
    ASSERT_EQ(entries.size(), 4);
    // The first field numbers the entries from 1 in registration order. The clock shows true in
    // the fourth field because get has already made it; the factories stay false although make has
    // run.
    const QList<ServiceLocator::Entry> expected{
        {1, u"counter"_s, ServiceLocator::Kind::singleton, true, false},
        {2, u"clock"_s, ServiceLocator::Kind::lazySingleton, true, false},
        {3, u"log"_s, ServiceLocator::Kind::factory, false, false},
        {4, u"page"_s, ServiceLocator::Kind::factoryWithParameters, false, false},
    };
    EXPECT_EQ(entries, expected);
}

TEST(ServiceLocator, RefusesMissingTypesWrongKindsAndSecondRegistrations)
{
    ServiceLocator locator;
    locator.factory<Log>(u"log"_s, [] { return std::make_shared<Log>(); });
    EXPECT_THROW(locator.get<Counter>(), StateError);
    EXPECT_THROW(locator.get<Log>(), StateError) << "a factory is not a singleton";
    EXPECT_THROW(locator.singleton<Log>(u"log again"_s, std::make_shared<Log>()), StateError);
    // The refused registration leaves the first entry in place, so the count is still one.
    EXPECT_EQ(locator.size(), 1);
}

TEST(ServiceLocator, ResetDisposesLastRegisteredFirstAndSkipsLazyOnesNeverMade)
{
    QStringList log;
    QStringList observed;
    ServiceLocator locator;
    locator.setDisposalObserver([&observed](const QString &name) { observed << name; });
    locator.singleton<Counter>(u"first"_s, std::make_shared<Counter>(), recording(log, u"first"_s));
    locator.lazySingleton<Clock>(u"never made"_s, [] { return std::make_shared<Clock>(); },
                                 [&log](Clock &) -> QCoro::Task<> {
                                     log << u"never made"_s;
                                     co_return;
                                 });
    locator.lazySingleton<Log>(u"made"_s, [] { return std::make_shared<Log>(); }, [&log](Log &) -> QCoro::Task<> {
        log << u"made"_s;
        co_return;
    });
    locator.get<Log>();
    locator.singleton<Page>(u"no disposer"_s, std::make_shared<Page>());

    runTask(locator.reset());
    EXPECT_EQ(log, (QStringList{u"made"_s, u"first"_s}));
    // The observer hears of two of the four entries: it skips the lazy one that was never
    // requested and the one registered without a disposer.
    EXPECT_EQ(observed, log);
    EXPECT_EQ(locator.size(), 0);
}

TEST(ServiceLocator, AFailingDisposerDoesNotStopTheOthers)
{
    QStringList log;
    ServiceLocator locator;
    locator.singleton<Counter>(u"workers"_s, std::make_shared<Counter>(), recording(log, u"workers"_s));
    locator.singleton<Clock>(u"store"_s, std::make_shared<Clock>(), [&log](Clock &) -> QCoro::Task<> {
        log << u"store"_s;
        throw StateError(u"The store would not stop."_s);
        // Never reached, but a co_return in the body is what makes this lambda a coroutine, so the
        // throw ends up in the task instead of leaving the call.
        co_return;
    });
    locator.singleton<Log>(u"windows"_s, std::make_shared<Log>(), [&log](Log &) -> QCoro::Task<> {
        log << u"windows"_s;
        co_return;
    });
    // The failing disposer sits in the middle: windows runs before it and workers after it, and
    // the error still comes out of reset.
    EXPECT_EQ(failureOf(locator.reset()), u"other: Bad state: The store would not stop."_s);
    EXPECT_EQ(log, (QStringList{u"windows"_s, u"store"_s, u"workers"_s}));
}

}  // namespace
