// From the workspace manager's pages to the repository window: a project linked there, given a
// commit author and an SSH transport, commits as that author and fetches through that key. A
// recording ssh stand-in first on PATH takes the place of the network.

#include "page_fixture.h"

#include "../../navigation/manager_page_host.h"
#include "features/navigation/presentation/workspace_accounts_page.h"
#include "features/navigation/presentation/workspace_projects_page.h"
#include "support/fake_executable.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// PATH with a folder in front for the life of the object.
struct PathInFront {
    explicit PathInFront(const QString &folder) : saved(qgetenv("PATH"))
    {
        qputenv("PATH", folder.toLocal8Bit() + ':' + saved);
    }
    ~PathInFront() { qputenv("PATH", saved); }
    QByteArray saved;
};

// Fills the account dialog that the page opened and saves it.
void saveProfile(ManagerPageHost &host, const std::function<void(QDialog *)> &fill)
{
    host.click(u"create-account"_s);
    QDialog *dialog = host.shownDialog(u"account-dialog"_s);
    ASSERT_TRUE(dialog);
    fill(dialog);
    dialog->findChild<QPushButton *>(u"account-save"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return host.runs > 0 && !host.busy(); }));
    host.runs = 0;
}

void type(QDialog *dialog, const QString &name, const QString &text)
{
    dialog->findChild<QLineEdit *>(name)->setText(text);
}

QString accountLabelled(const GitWorkspace &store, const QString &label)
{
    for (const auto &[id, account] : store.accounts())
        if (account.label == label)
            return id;
    return {};
}

TEST(WorkspaceAccountsFlow, AProjectsAuthorAndTransportReachItsCommitsAndFetches)
{
    PageFixture f;
    f.settle();
    GitWorkspace &store = *f.workspace;
    // A second workspace that does not list the project yet.
    const QString workspaceId = runTask(store.createWorkspace(u"Work"_s, 0xFF66BFA3)).id;
    const QString project = store.projectForPath(f.path)->id;

    TempDir tools;
    const QString key = tools.file(u"id_work"_s);
    {
        QFile file(key);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a real key\n");
    }
    const QString record = tools.file(u"ssh-arguments"_s);
    makeFakeExecutable(tools.path(), u"ssh"_s,
                       u"printf '%s\\n' \"$@\" >> "_s + record
                           + u"\necho 'stand-in: no network here' >&2\nexit 255\n"_s);
    const PathInFront path(tools.path());
    f.repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"ssh://git@example.invalid/team/repo.git"_s});

    // The user links the project and creates a Git identity and a GitHub profile with a key.
    ManagerPageHost projects(store, workspaceId);
    projects.show<WorkspaceProjectsPage>();
    projects.click(u"link-project-"_s + project);
    ASSERT_TRUE(projects.settle());
    ASSERT_TRUE(store.profile(workspaceId).lists(project));

    ManagerPageHost accounts(store, workspaceId);
    accounts.show<WorkspaceAccountsPage>();
    saveProfile(accounts, [](QDialog *dialog) {
        type(dialog, u"account-label"_s, u"Work identity"_s);
        type(dialog, u"account-author-name"_s, u"Jane Doe"_s);
        type(dialog, u"account-author-email"_s, u"jane@work.example"_s);
    });
    saveProfile(accounts, [&](QDialog *dialog) {
        ManagerPageHost::chooseRow(dialog->findChild<AppSelectBase *>(u"account-provider"_s),
                                   u"account-provider-github"_s, 0);
        ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLineEdit *>(u"account-ssh-key"_s)->isVisible(); }));
        type(dialog, u"account-label"_s, u"Work hub"_s);
        type(dialog, u"account-ssh-key"_s, key);
    });
    const QString identity = accountLabelled(store, u"Work identity"_s);
    const QString hub = accountLabelled(store, u"Work hub"_s);
    ASSERT_FALSE(identity.isEmpty());
    ASSERT_FALSE(hub.isEmpty());
    EXPECT_EQ(accounts.error, std::nullopt);

    projects.choose(u"identity-"_s + project, identity);
    ASSERT_TRUE(projects.settle());
    projects.choose(u"transport-"_s + project, hub);
    ASSERT_TRUE(projects.settle());
    EXPECT_EQ(projects.error, std::nullopt);

    // A commit from a repository window of that workspace carries that author.
    runTask(f.coordinator.open(WindowContext::repository(workspaceId, f.path)));
    ASSERT_EQ(f.windows.windows().size(), 2);
    DesktopWindow *window = f.windows.windows().last();
    window->resize(1440, 900);
    ASSERT_TRUE(waitUntil([&] { return window->app()->page() && window->app()->page()->model(); }));
    RepositoryPage *page = window->app()->page();
    ASSERT_EQ(page->windowBloc().context().workspaceId, workspaceId);
    f.stage(u"b.txt"_s, "b\n");
    page->model()->refresh();
    ASSERT_TRUE(waitUntil([&] { return page->model()->snapshot() && !page->model()->snapshot()->changes.isEmpty(); }));
    page->render();
    page->messageText()->setText(u"Work change"_s);
    runTask(page->commit());
    EXPECT_EQ(page->page().page().message, std::nullopt);
    EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%an%ae"_s}), u"Jane Doejane@work.example"_s);
    EXPECT_EQ(f.repo.gitText({u"log"_s, u"-1"_s, u"--format=%s"_s}), u"Work change"_s);

    // A fetch goes through the profile's key; with installed credentials it does not.
    const auto fetch = [&]() -> QStringList {
        QFile::remove(record);
        page->commands().trigger(WindowCommand::fetch);
        EXPECT_TRUE(waitUntil([&] { return !page->page().page().working; }));
        EXPECT_TRUE(page->page().page().message.has_value()) << "the stand-in refuses";
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    };
    const QStringList keyed = fetch();
    ASSERT_FALSE(keyed.isEmpty()) << "the stand-in was not reached";
    const qsizetype at = keyed.indexOf(u"-i"_s);
    ASSERT_GE(at, 0) << keyed.join(u' ').toStdString();
    EXPECT_EQ(keyed.value(at + 1), key);
    EXPECT_TRUE(keyed.contains(u"IdentitiesOnly=yes"_s));
    EXPECT_TRUE(keyed.contains(u"git@example.invalid"_s));

    projects.choose(u"transport-"_s + project, u"installed"_s);
    ASSERT_TRUE(projects.settle());
    const QStringList installed = fetch();
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_FALSE(installed.contains(u"-i"_s)) << installed.join(u' ').toStdString();
    EXPECT_TRUE(installed.contains(u"git@example.invalid"_s));
}

}  // namespace
