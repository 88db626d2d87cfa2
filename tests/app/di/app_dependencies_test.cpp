/*
 * Builds a whole application container in a temporary folder and checks its start, its shutdown
 * and the services it hands out. ContainerFixture supplies the settings path and an observer that
 * logs names as entries are registered and disposed, so order can be compared as plain string
 * lists. A test starts the container with runTask, works through its workspace, coordinator or
 * services, and then closes it. The last test needs no container: it looks up AppServicesScope
 * through a chain of parent widgets.
 */
#include "app/di/app_dependencies.h"
#include "app/page/app_services.h"
#include "core/state/errors.h"
#include "core/settings/git_workspace.h"
#include "core/platform/isolate_file_watcher.h"
#include "core/platform/isolate_process_spawner.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// A container over a private settings file, with what it registered and disposed.
struct ContainerFixture {
    TempDir dir;
    QStringList registered;
    QStringList disposed;
    QString failAt;  // the registration after which create fails
    int exits = 0;

    // The observer callbacks and the exit callback capture this, so the fixture must stay in place
    // for as long as the container lives. The tests declare the fixture first, which destroys the
    // container before it.
    QCoro::Task<std::unique_ptr<AppDependencies>> create(std::optional<QString> settings = std::nullopt)
    {
        AppDependencies::Observer observer;
        observer.registered = [this](const ServiceLocator::Entry &entry) {
            // The name is logged before the throw, so a failing registration is still the last one
            // in the list, where the failed-start test looks for it.
            registered << entry.name;
            if (entry.name == failAt)
                throw StateError(u"The service would not start."_s);
        };
        observer.disposing = [this](const QString &name) { disposed << name; };
        return AppDependencies::create(
            []() -> QCoro::Task<> { co_return; },
            [this]() -> QCoro::Task<> {
                ++exits;
                co_return;
            },
            settings.value_or(dir.file(u"settings.secure"_s)), std::make_shared<IsolateProcessSpawner>(),
            std::make_shared<IsolateFileWatcher>(), std::move(observer));
    }
};

// The exact start order. Disposal is checked against the reverse of it, and one test picks an
// entry by its index, so a new registration changes more than this list.
const QStringList everyRegistration{
    u"process runner"_s, u"folder watcher"_s,        u"settings store"_s, u"Git service"_s, u"CI credentials"_s,
    u"window archive"_s, u"worktree health index"_s, u"app services"_s,   u"page state"_s,  u"window coordinator"_s};

TEST(AppDependencies, RegistersInItsOrderAndDisposesInReverseOnce)
{
    ContainerFixture f;
    std::unique_ptr<AppDependencies> container = runTask(f.create());
    EXPECT_EQ(f.registered, everyRegistration);
    QList<ServiceLocator::Kind> kinds;
    for (const ServiceLocator::Entry &entry : container->locator().entries())
        kinds << entry.kind;
    // Index 8, counted from zero, is the ninth name in everyRegistration, the page state, which is
    // built from parameters.
    EXPECT_EQ(kinds[8], ServiceLocator::Kind::factoryWithParameters);
    EXPECT_EQ(container->workspace().settingsFile(), f.dir.file(u"settings.secure"_s));
    EXPECT_EQ(container->coordinator().workspace(), &container->workspace());

    runTask(container->close());
    runTask(container->close());
    // Five of the ten registrations report a disposal, in the reverse of their start order: the
    // coordinator, tenth to start, goes first and the process runner, first to start, goes last. A
    // second round of disposal would make the list longer.
    EXPECT_EQ(f.disposed, (QStringList{u"window coordinator"_s, u"worktree health index"_s, u"settings store"_s,
                                       u"folder watcher"_s, u"process runner"_s}));
    EXPECT_TRUE(container->closed());
    EXPECT_EQ(container->locator().size(), 0);
    EXPECT_EQ(f.exits, 0) << "closing the container is not the exit action";
}

TEST(AppDependencies, AFailedStartDisposesWhatWasRegisteredAndFails)
{
    struct Case {
        QString failAt;
        QStringList disposed;
    };
    // The entry is already in place when the observer throws, so the failing service can be
    // disposed too: a failure at the settings store, third to start, disposes three names. The app
    // services report no disposal even in a full run, so their failure lists just the four others.
    const QList<Case> cases{
        {u"settings store"_s, {u"settings store"_s, u"folder watcher"_s, u"process runner"_s}},
        {u"app services"_s,
         {u"worktree health index"_s, u"settings store"_s, u"folder watcher"_s, u"process runner"_s}},
        {u"window coordinator"_s,
         {u"window coordinator"_s, u"worktree health index"_s, u"settings store"_s, u"folder watcher"_s,
          u"process runner"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failAt.toStdString());
        ContainerFixture f;
        f.failAt = c.failAt;
        EXPECT_EQ(failureOf(f.create()), u"other: Bad state: The service would not start."_s);
        EXPECT_EQ(f.registered.constLast(), c.failAt) << "nothing is registered after the failure";
        EXPECT_EQ(f.disposed, c.disposed);
    }
}

TEST(AppDependencies, AnUnreadableSettingsFileLeavesTheStoreReadOnlyAndTheContainerUp)
{
    ContainerFixture f;
    const QString settings = f.dir.write(u"settings.secure"_s, "not an encrypted file");
    std::unique_ptr<AppDependencies> container = runTask(f.create(settings));
    EXPECT_TRUE(container->workspace().readOnly());
    ASSERT_TRUE(container->workspace().notice().has_value());
    EXPECT_TRUE(container->workspace().notice()->startsWith(
        u"Could not read preferences. The existing file will be preserved: "_s));
    runTask(container->close());
    // Read after close, so a write made during shutdown would also show up as changed bytes.
    EXPECT_EQ(f.dir.read(u"settings.secure"_s), QByteArray("not an encrypted file"));
}

TEST(AppDependencies, PagesComeFromTheContainersFactoryOverItsStore)
{
    ContainerFixture f;
    std::unique_ptr<AppDependencies> container = runTask(f.create());
    AppCoordinator &coordinator = container->coordinator();
    const WindowContext home = WindowContext::home(container->workspace().lastWorkspaceId());
    WindowSession *session = runTask(coordinator.open(home));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->bloc().workspace(), &container->workspace());
    EXPECT_EQ(session->bloc().context(), home);
    runTask(container->close());
    EXPECT_EQ(f.disposed.first(), u"window coordinator"_s);
}

TEST(AppDependencies, ImagePreferencesStartFromTheStoredNearDividerAndStoreIt)
{
    ContainerFixture f;
    std::unique_ptr<AppDependencies> container = runTask(f.create());
    const std::shared_ptr<const AppServices> services = container->services();
    ASSERT_NE(services->imageService, nullptr);
    std::unique_ptr<ImageReviewPreferences> first = services->makeImagePreferences();
    EXPECT_FALSE(first->nearDivider());
    runTask(first->setNearDivider(true));
    EXPECT_TRUE(container->workspace().imageNearDivider());
    std::unique_ptr<ImageReviewPreferences> second = services->makeImagePreferences();
    EXPECT_TRUE(second->nearDivider());
    // A holder made earlier keeps its own copy.
    std::unique_ptr<ImageReviewPreferences> early = services->makeImagePreferences();
    // early was made while the stored value was true. Storing false through second leaves early at
    // true, and a holder made afterwards starts at false.
    runTask(second->setNearDivider(false));
    EXPECT_TRUE(early->nearDivider());
    EXPECT_FALSE(services->makeImagePreferences()->nearDivider());

    // Outside the app: near divider off and never stored.
    std::unique_ptr<ImageReviewPreferences> plain = AppServicesScope::defaults()->makeImagePreferences();
    // The store holds false by now, so a true that leaked from the default services would show in
    // the next holder.
    runTask(plain->setNearDivider(true));
    EXPECT_FALSE(services->makeImagePreferences()->nearDivider());
    for (auto *holder : {first.get(), second.get(), early.get(), plain.get()})
        runTask(holder->close());
    runTask(container->close());
}

TEST(AppDependencies, AReadOnlyStoreRefusesTheNearDividerButTheHolderKeepsIt)
{
    ContainerFixture f;
    const QString settings = f.dir.write(u"settings.secure"_s, "not an encrypted file");
    std::unique_ptr<AppDependencies> container = runTask(f.create(settings));
    std::unique_ptr<ImageReviewPreferences> prefs = container->services()->makeImagePreferences();
    const QString failure = failureOf(prefs->setNearDivider(true));
    // Any failure will do here; its text is left open. The two checks after it separate the
    // holder's value, now true, from the stored one, still false.
    EXPECT_NE(failure, u"succeeded"_s);
    EXPECT_TRUE(prefs->nearDivider());
    EXPECT_FALSE(container->workspace().imageNearDivider());
    runTask(prefs->close());
    runTask(container->close());
}

TEST(AppServicesScope, ReadsTheNearestScopeElseTheDefaults)
{
    auto bundle = std::make_shared<const AppServices>();
    AppServicesScope outer(bundle);
    // Each child is a stack object declared after its parent, so it is destroyed first and removes
    // itself from the parent. In the opposite order the parent would delete an object on the
    // stack.
    QWidget inside(&outer);
    QWidget deeper(&inside);
    QWidget alone;
    EXPECT_EQ(AppServicesScope::read(&deeper), bundle);
    EXPECT_EQ(AppServicesScope::read(&alone), AppServicesScope::defaults());
    EXPECT_EQ(AppServicesScope::read(nullptr), AppServicesScope::defaults());
    auto other = std::make_shared<const AppServices>();
    // inner hangs below inside and therefore also below outer, so innermost has two scopes above
    // it and must get the closer one.
    AppServicesScope inner(other, &inside);
    QWidget innermost(&inner);
    EXPECT_EQ(AppServicesScope::read(&innermost), other);
}

}  // namespace
