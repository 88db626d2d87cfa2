#pragma once

// A window on a real temporary repository: the store, the coordinator, the desktop windows and the
// repository page of the one window.

#include "../../../app/windows/windows_fixture.h"
#include "core/git/live_repository_model.h"
#include "core/git/repository_model.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

namespace quorl::test {

// The repository outlives the windows on it.
struct PageRepository {
    TestRepo repo;
};

struct PageFixture : PageRepository, DesktopFixture {
    PageFixture()
    {
        repo.commitFile(QStringLiteral("a.txt"), "a\n", QStringLiteral("First"));
        // The app's own commits run Git with the repository's identity.
        repo.git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Page Tester")});
        repo.git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("page@example.com")});
        OpenRepositoryModel *opened = runTask(workspace->open(repo.path(), home()));
        path = opened->repository().path;
        session = runTask(coordinator.open(WindowContext::repository(home(), path)));
        window = windows.windows().first();
        window->resize(1440, 900);
    }

    RepositoryPage *page() const { return window->app()->page(); }
    RepositoryModel &model() const { return qobject_cast<LiveRepositoryModel *>(session->bloc().model())->model(); }
    // Waits for the first read and a build of the page after it.
    void settle()
    {
        ASSERT_TRUE(waitUntil([&] { return page() && model().snapshot().has_value(); }));
        page()->render();
    }
    // Writes and stages one file, then reads the repository again.
    void stage(const QString &relative, const QByteArray &bytes)
    {
        repo.write(relative, bytes);
        repo.git({QStringLiteral("add"), relative});
        reread();
    }
    // Reads the repository again and builds the page from it.
    void reread()
    {
        auto reading = [](Future<void> done) -> QCoro::Task<> { co_await done; };
        runTask(reading(model().refresh()));
        page()->render();
    }

    QString path;
    WindowSession *session = nullptr;
    DesktopWindow *window = nullptr;
};

}  // namespace quorl::test
