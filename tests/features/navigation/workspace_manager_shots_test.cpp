// Pictures of the manager's projects and accounts pages and of the account dialog, light and dark,
// wide and narrow, for scripts/screenshots.sh (saved only when QUORL_SHOTS_DIR is set).

#include "features/navigation/presentation/account_dialog.h"
#include "features/navigation/presentation/workspace_accounts_page.h"
#include "features/navigation/presentation/workspace_projects_page.h"

#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"

#include "manager_page_host.h"
#include "support/run_task.h"
#include "support/shots.h"
#include "support/temp_dir.h"

#include <QLineEdit>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

TEST(WorkspaceManagerShots, PagesAndTheAccountDialog)
{
    // Decided before anything is built, so an ordinary test run creates no store and no windows
    // here.
    if (qEnvironmentVariableIsEmpty("QUORL_SHOTS_DIR"))
        GTEST_SKIP() << "pictures only for scripts/screenshots.sh";
    TempDir dir;
    CoreServices core;
    GitWorkspace store(&core.git(), &core.backups(), dir.file(u"settings.secure"_s));
    runTask(store.load());
    const QString work = runTask(store.createWorkspace(u"Work"_s, 0xFF66BFA3)).id;
    const QString home = runTask(store.createWorkspace(u"Home"_s, 0xFFD9A45C)).id;
    // Registers path in that workspace with its .git folder given twice; the folders themselves
    // are not created.
    const auto attach = [&](const QString &path, const QString &workspace) {
        return store.attachRepository({path, path + u"/.git"_s, path + u"/.git"_s}, workspace);
    };
    const ProjectProfile app = attach(u"/home/jane/src/payments-service"_s, work);
    attach(u"/home/jane/src/design-system"_s, work);
    attach(u"/home/jane/src/dotfiles"_s, home);
    runTask(store.save());
    AccountProfile jane;
    jane.id = u"account-jane"_s;
    jane.label = u"Work · Jane"_s;
    jane.authorName = u"Jane Doe"_s;
    jane.authorEmail = u"jane@work.example"_s;
    jane.signing = u"ssh"_s;
    jane.signingKey = u"~/.ssh/id_ed25519.pub"_s;
    runTask(store.putAccount(jane, work));
    AccountProfile hub;
    hub.id = u"account-hub"_s;
    hub.label = u"GitHub work"_s;
    hub.provider = AccountProvider::github;
    hub.login = u"jane-doe"_s;
    hub.sshKeyPath = u"~/.ssh/id_ed25519_work"_s;
    hub.verifiedUserId = u"1234"_s;
    runTask(store.putAccount(hub, work));
    AccountProfile codex;
    codex.id = u"account-codex"_s;
    codex.label = u"Codex"_s;
    codex.provider = AccountProvider::codex;
    // Linked to "Home" only, so the accounts page of "Work" also shows a profile whose switch is
    // off.
    runTask(store.putAccount(codex, home));
    // The author is set for one project and the transport below for the whole workspace, so the
    // projects page shows a chosen value next to inherited ones.
    runTask(store.setCommitIdentity(work, jane.id, app.id));
    runTask(store.setTransportAccount(work, hub.id));

    for (const bool dark : {false, true}) {
        for (const bool wide : {true, false}) {
            const QString suffix = (dark ? u"-dark"_s : u"-light"_s) + (wide ? u"-wide"_s : u"-narrow"_s);
            for (const int kind : {0, 1}) {
                // Built anew for each picture and destroyed at the end of the pass, so no layout
                // or theme carries over to the next one.
                ManagerPageHost host(store, work);
                applyAppTheme(&host.window,
                              buildAppTheme(dark ? Brightness::dark : Brightness::light, AppThemeContrast::standard));
                host.window.layout()->setContentsMargins(20, 16, 20, 16);
                if (kind == 0)
                    host.show<WorkspaceProjectsPage>(wide);
                else
                    host.show<WorkspaceAccountsPage>(wide);
                // Sized after the page is shown, as the hint depends on the page's contents; 40 px
                // are added to its height.
                host.window.resize(wide ? 780 : 520, host.window.sizeHint().height() + 40);
                saveShot(&host.window,
                         (kind == 0 ? u"workspace-projects-page"_s : u"workspace-accounts-page"_s) + suffix);
            }
        }
        for (const bool editing : {false, true}) {
            QWidget window;
            applyAppTheme(&window,
                          buildAppTheme(dark ? Brightness::dark : Brightness::light, AppThemeContrast::standard));
            window.resize(900, 900);
            window.show();
            // Left empty it opens the dialog for a new profile; with hub in it the dialog edits
            // that one.
            std::optional<AccountProfile> edited;
            if (editing)
                edited = hub;
            // Detached because the task ends only when the dialog is closed, which happens further
            // down in this same pass. Waiting for it here would never get to the picture.
            detach(showAccountDialog(&window, &store, edited));
            QDialog *dialog = nullptr;
            // The lambda stores what it finds in dialog, so the pointer is set once the wait has
            // succeeded. It starts again from the lookup on each attempt.
            ASSERT_TRUE(waitUntil([&] {
                dialog = window.findChild<QDialog *>(u"account-dialog"_s);
                return dialog && dialog->isVisible();
            }));
            if (!editing) {
                dialog->findChild<QLineEdit *>(u"account-label"_s)->setText(u"Personal"_s);
                dialog->findChild<QLineEdit *>(u"account-author-name"_s)->setText(u"Jane Doe"_s);
            }
            saveShot(dialog, (editing ? u"account-dialog-github"_s : u"account-dialog-git"_s)
                                 + (dark ? u"-dark"_s : u"-light"_s));
            dialog->reject();
            // Runs the event loop briefly after the reject, so the detached task can finish while
            // its parent window still exists.
            QTest::qWait(20);
        }
    }
    // By now every host and window of the loops has been destroyed, so nothing shows the store
    // while it shuts down.
    runTask(store.shutdown());
}

}  // namespace
