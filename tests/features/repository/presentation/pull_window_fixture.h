#pragma once

// A repository window on a clone whose file:// origin has one commit the clone has not fetched:
// the store, the coordinator and the desktop windows with the saved-pull service in the page
// services, and the window on the clone. Helpers find the pull dialogs and press their buttons.

#include "../../../app/windows/store_fixture.h"
#include "../../../core/workflows/save_and_pull_fixture.h"
#include "app/page/app_services.h"
#include "app/restoration/window_archive.h"
#include "app/windows/app_coordinator.h"
#include "app/windows/desktop_windows.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "features/git_workflow/presentation/pull_dialogs.h"
#include "features/git_workflow/presentation/pull_recovery_dialog.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/repository/presentation/repository_pull_actions.h"
#include "shared/chrome/workbench_chrome.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace quorl::test {

// The clone and its origin outlive the windows on them.
struct PullCheckout {
    // folder: an existing clone to open instead of a copy of the standard one.
    explicit PullCheckout(std::optional<QString> folder)
    {
        if (folder) {
            path = *folder;
            return;
        }
        folders = std::make_unique<PullFolders>(PullFolders::standard());
        path = folders->repo.path();
        base = folders->base;
        target = folders->target;
    }

    std::unique_ptr<PullFolders> folders;
    QString path;
    QString base;
    QString target;
};

struct PullWindow : PullCheckout, StoreFixture {
    explicit PullWindow(std::optional<QString> folder = std::nullopt, bool backups = false) : PullCheckout(folder)
    {
        core.backups().backupsEnabled = backups;
        if (const QString theme = qEnvironmentVariable("QUORL_SHOTS_THEME"); !theme.isEmpty())
            runTask(workspace->setTheme(darkShots() ? ThemePreference::dark : ThemePreference::light));
        runTask(archive.load());
        coordinator.setArchive(&archive);
        OpenRepositoryModel *opened = runTask(workspace->open(path, home()));
        repository = opened->repository();
        session = runTask(coordinator.open(WindowContext::repository(home(), repository.path)));
        window = windows.windows().first();
        window->resize(1440, 900);
        window->show();
        settle();
    }
    ~PullWindow() { runTask(coordinator.dispose()); }

    static std::shared_ptr<const AppServices> pageServices(CoreServices &core)
    {
        auto services = std::make_shared<AppServices>();
        services->savedPull = &core.savedPull();
        return services;
    }

    RepositoryPage *page() const { return window->app()->page(); }
    RepositoryModel &model() const { return qobject_cast<LiveRepositoryModel *>(session->bloc().model())->model(); }
    SavedPullService &savedPull() { return core.savedPull(); }
    bool working() const { return page()->page().page().working || session->bloc().working || model().busy(); }
    std::optional<QString> message() const { return page()->page().page().message; }

    void settle()
    {
        ASSERT_TRUE(waitUntil([&] { return page() && model().snapshot().has_value(); }));
        page()->render();
    }
    void reread()
    {
        auto reading = [](Future<void> done) -> QCoro::Task<> { co_await done; };
        runTask(reading(model().refresh()));
        page()->render();
    }

    void pressPull()
    {
        auto *badge = page()->findChild<SyncBadgeAction *>(QStringLiteral("sync-pull"));
        ASSERT_TRUE(badge);
        ASSERT_TRUE(badge->isEnabled());
        badge->click();
    }

    // The shown dialog of that type, now; none without one.
    template<typename Dialog>
    Dialog *visible() const
    {
        for (Dialog *dialog : page()->findChildren<Dialog *>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // The shown dialog of that type, waited for; none when it does not come.
    template<typename Dialog>
    Dialog *shown(std::chrono::milliseconds bound = std::chrono::seconds(15)) const
    {
        Dialog *found = nullptr;
        waitUntil([&] { return (found = visible<Dialog>()) != nullptr; }, bound);
        return found;
    }
    // Whether no dialog of that type is shown once the page is idle.
    template<typename Dialog>
    bool noneShown() const
    {
        for (Dialog *dialog : page()->findChildren<Dialog *>())
            if (dialog->isVisible())
                return false;
        return true;
    }

    // QUORL_SHOTS_THEME=light or dark (scripts/screenshots.sh): the windows' theme; dark pictures
    // are named with "-dark".
    static bool darkShots() { return qEnvironmentVariable("QUORL_SHOTS_THEME") == QStringLiteral("dark"); }

    // Saves a picture of widget when QUORL_SHOTS_DIR names a folder (scripts/screenshots.sh); settle
    // lets it paint first, which a step of save-and-pull cannot wait for.
    static void shot(QWidget *widget, const QString &name, bool settle = true)
    {
        const QString folder = qEnvironmentVariable("QUORL_SHOTS_DIR");
        if (folder.isEmpty() || !widget)
            return;
        if (settle)
            nothingMoreWithin(std::chrono::milliseconds(80));
        const QString shown = darkShots() ? name + QStringLiteral("-dark") : name;
        widget->grab().save(folder + u'/' + shown + QStringLiteral(".png"));
    }

    static QString textOf(QWidget *dialog, const QString &key)
    {
        auto *label = dialog->findChild<QLabel *>(key);
        return label && !label->isHidden() ? label->text() : QString();
    }
    static QPushButton *button(QWidget *dialog, const QString &key) { return dialog->findChild<QPushButton *>(key); }
    // Presses the button and waits until the page and the model are idle again.
    void press(QWidget *dialog, const QString &key)
    {
        QPushButton *target = button(dialog, key);
        ASSERT_TRUE(target) << key.toStdString();
        ASSERT_TRUE(target->isEnabled()) << key.toStdString();
        target->click();
    }
    // Until the pull has ended and nothing works.
    void waitIdle()
    {
        ASSERT_TRUE(waitUntil(
            [&] { return !working() && page()->pullActions()->stage() == RepositoryPullActions::Stage::idle; },
            std::chrono::seconds(15)));
    }

    std::optional<SavedPullRecord> journal() const { return SavedPullJournal::read(repository); }
    QString git(const QStringList &arguments) const
    {
        return QString::fromUtf8(quorl::test::git(path, arguments)).trimmed();
    }

    WindowArchive archive{workspace->settingsFile()};
    AppCoordinator coordinator{
        []() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, workspace.get(),
        [this](const WindowContext &context, WindowBlocOptions options) {
            return std::make_shared<WindowBloc>(workspace.get(), context, std::move(options.onChanged),
                                                std::move(options.flush));
        }};
    DesktopWindows windows{coordinator, pageServices(core)};
    GitRepository repository;
    WindowSession *session = nullptr;
    DesktopWindow *window = nullptr;
};

}  // namespace quorl::test
