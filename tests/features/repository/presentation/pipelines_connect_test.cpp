/*
 * Tests connecting a repository page to GitLab at two levels: through the window, by filling in
 * the set-up card and the dialog it opens, and directly, by running saveCiConnection on a
 * workspace. The first test ends in a refusal, so no account may be stored; the second uses a
 * reader that accepts the token, so both the account and its token must be. Interface steps are
 * followed by waitUntil, because their effects arrive after the click returns.
 */
#include "page_fixture.h"
#include "core/ci/ci_failure.h"
#include "core/settings/git_workspace.h"
#include "features/pipelines/presentation/connect_dialog.h"
#include "shared/kit/elided_label.h"
#include "support/qt_printers.h"
#include "support/verify_only_reader.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Verifies one token as one GitLab user.
class OneUserReader : public VerifyOnlyReader {
public:
    QCoro::Task<CiIdentity> verify(CiRemote remote, std::optional<QString>) override
    {
        // Host and project echo the remote asked about, so the identity fits it; the second
        // argument is ignored, so whatever token is given passes.
        const CiIdentity identity{remote.host, u"7"_s, u"alice"_s, u"42"_s, remote.project, CiProvider::gitlab,
                                  ciCapabilitiesOf(CiProvider::gitlab)};
        co_return identity;
    }
    void close() override {}
};

// findChildren also returns dialogs that exist but are hidden, hence the visibility check. Null
// means none is shown, which lets a test wait for opening and for closing.
ConnectDialog *shownConnectDialog(DesktopWindow *window)
{
    for (ConnectDialog *dialog : window->findChildren<ConnectDialog *>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

}  // namespace

TEST(PipelinesConnect, TheWindowOpensTheConnectDialogForTheRemote)
{
    PageFixture f;
    f.settle();
    auto *button = f.page()->findChild<QPushButton *>(u"ci-connect"_s);
    ASSERT_TRUE(button);
    auto *card = f.page()->findChild<QWidget *>(u"ci-connect-card"_s);
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));

    // Without a remote the form holds no project, so there is nothing to connect.
    button->click();
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel *label : card->findChildren<QLabel *>()) {
            if (label->text() == u"Enter a project path, for example group/project.")
                return true;
        }
        return false;
    }));
    EXPECT_FALSE(shownConnectDialog(f.window));

    // A loopback port nobody listens on: the window's own reader tries it and cannot reach it.
    QTcpServer probe;
    // Without a port argument the system picks a free one; closing the probe leaves a number that
    // was free a moment ago.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString host = u"127.0.0.1:"_s + QString::number(probe.serverPort());
    probe.close();
    for (const auto &[key, text] : {std::pair{u"ci-host"_s, host}, std::pair{u"ci-project"_s, u"group/app"_s}}) {
        auto *field = card->findChild<QLineEdit *>(key);
        field->setText(text);
        // setText does not emit textEdited, so the signal is sent by hand to make the form take
        // the text as typed.
        emit field->textEdited(text);
    }
    button->click();
    ConnectDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownConnectDialog(f.window)) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel *>(u"ci-connect-title"_s)->text(), u"Connect GitLab"_s);
    // The port typed into the host field is left out of this line.
    EXPECT_EQ(dialog->findChild<ElidedLabel *>(u"ci-connect-place"_s)->text(), u"127.0.0.1 · group/app"_s);

    // The token cannot be verified, so it is refused and nothing is stored.
    dialog->findChild<QAbstractButton *>(u"ci-connect-mode-token"_s)->click();
    dialog->findChild<QLineEdit *>(u"ci-connect-token"_s)->setText(u"glpat-token"_s);
    dialog->findChild<QPushButton *>(u"ci-connect-primary"_s)->click();
    // Not being busy could also describe a dialog that has not started yet; the error shows that
    // the attempt ended.
    ASSERT_TRUE(waitUntil([&] { return !dialog->data().busy && dialog->data().error; }));
    EXPECT_EQ(dialog->data().error, u"Cannot reach GitLab. Check your connection and HTTPS host, then refresh."_s);
    EXPECT_TRUE(f.workspace->accounts().isEmpty());
    dialog->findChild<QPushButton *>(u"ci-connect-cancel"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !shownConnectDialog(f.window); }));
}

TEST(PipelinesConnect, AConnectionLandsInTheWorkspaceAndItsVault)
{
    PageFixture f;
    GitWorkspace &workspace = *f.workspace;
    const CiRemote remote{u"https://gitlab.example"_s, u"group/app"_s, CiProvider::gitlab};
    CiConnectionInputs inputs = workspaceConnectionInputs(workspace, f.home(), remote, std::nullopt,
                                                          [](CiProvider, QString, QString) {
                                                              return std::make_unique<OneUserReader>();
                                                          });
    const std::optional<AccountProfile> profile =
        runTask(saveCiConnection(inputs, u"glpat-token"_s, std::nullopt), std::chrono::seconds(20));
    ASSERT_TRUE(profile);
    // Looked up again by id, to prove that the returned profile was also stored. Its label comes
    // from the login alice, and its host has lost the https scheme.
    const AccountProfile *saved = workspace.accounts().find(profile->id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->label, u"GitLab @alice"_s);
    EXPECT_EQ(saved->host, u"gitlab.example"_s);
    EXPECT_EQ(runTask(workspace.ciCredentials().accessToken(profile->id)), u"glpat-token"_s);
}
