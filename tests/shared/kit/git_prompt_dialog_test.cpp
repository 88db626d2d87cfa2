// The Git prompt dialog: host keys, passphrases and PINs, answered by button, Enter or Escape, the
// secret cleared on close; and a real ssh whose questions it answers through the prompt bridge.

#include "shared/kit/git_prompt_dialog.h"

#include "core/git/git_service.h"
#include "core/git/git_transport.h"
#include "core/git/prompts_sshd.h"
#include "core/platform/shell_quote.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::runTask;
using quorl::test::waitUntil;

namespace {

// Leaves the fingerprint unset unless it is asked for, because hostKeyText drops a whole paragraph
// when there is none and both forms are tested. The subject, not the text, is what the dialog's
// first sentence quotes.
GitPrompt hostKeyPrompt(bool withFingerprint)
{
    GitPrompt prompt;
    prompt.kind = GitPromptKind::hostKey;
    prompt.text = "The authenticity of host 'git.example.test (192.0.2.7)' can't be established.";
    prompt.subject = "git.example.test (192.0.2.7)";
    if (withFingerprint)
        prompt.fingerprint = "ED25519 key fingerprint is SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
    return prompt;
}

// The subject may be nullopt, for a question that names no key file. The dialog then shows the
// question itself with its outer spaces trimmed, as the third case of the PIN test expects.
GitPrompt secretPrompt(const QString &text, std::optional<QString> subject)
{
    GitPrompt prompt;
    prompt.kind = GitPromptKind::secret;
    prompt.text = text;
    prompt.subject = subject;
    return prompt;
}

// Shows real dialogs over the themed window and answers them from inside the event loop. The
// dialogs must be descendants of the window, since visibleDialog looks for them there.
class GitPromptDialogs : public quorl::test::ThemedWindow {
protected:
    void SetUp() override
    {
        ThemedWindow::SetUp();
        // Qt gives keyboard focus only within the active window, and the tests check the focus and
        // send keys to whatever holds it.
        QApplication::setActiveWindow(&window);
    }

    // Opens the dialog for prompt, runs act on it once it is shown, and returns the answer.
    std::optional<QString> answer(GitPrompt prompt, const std::function<void(GitPromptDialog *)> &act)
    {
        // Queued before the prompt opens because runTask does not return until the dialog has been
        // answered. The callback runs from the event loop inside runTask, waits for the dialog to
        // appear and then plays the user.
        QTimer::singleShot(0, &window, [this, act] {
            waitUntil([this] { return visibleDialog() != nullptr; });
            act(visibleDialog());
        });
        // The limit keeps a dialog that nobody answers from hanging the whole test run.
        return runTask(showGitPrompt(&window, prompt), std::chrono::seconds(20));
    }

    // Hidden dialogs are passed over, so one that was closed but is still a child of the window is
    // not taken for the current question. Returns null while none is showing, which the callers
    // poll for.
    GitPromptDialog *visibleDialog()
    {
        for (GitPromptDialog *dialog : window.findChildren<GitPromptDialog *>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
};

TEST_F(GitPromptDialogs, HostKeyTextHasTheFingerprintParagraphOnlyWhenThereIsOne)
{
    const QString advice = "Compare the fingerprint with the one your Git provider publishes. Trusting it adds the "
                           "host to ~/.ssh/known_hosts; a changed key is still refused.";
    EXPECT_EQ(GitPromptDialog::hostKeyText(hostKeyPrompt(false)),
              "SSH has not connected to git.example.test (192.0.2.7) before.\n\n" + advice);
    EXPECT_EQ(GitPromptDialog::hostKeyText(hostKeyPrompt(true)),
              "SSH has not connected to git.example.test (192.0.2.7) before.\n\n"
              "ED25519 key fingerprint is SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG\n\n" +
                  advice);
}

TEST_F(GitPromptDialogs, HostKeyAnswersYesNoOrNothing)
{
    // Rejecting and escaping are different results: the reject button answers "no", while Escape
    // gives no answer at all, so expected has to be an optional and not a plain string.
    const struct {
        const char *name;
        const char *button;  // null: Escape
        std::optional<QString> expected;
    } cases[] = {
        {"trust", "trust-host", QString("yes")},
        {"reject", "reject-host", QString("no")},
        {"escape", nullptr, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<QString> result = answer(hostKeyPrompt(true), [&](GitPromptDialog *dialog) {
            EXPECT_EQ(dialog->titleLabel()->text(), "Trust this host?") << c.name;
            EXPECT_EQ(dialog->primaryButton()->objectName(), "trust-host");
            EXPECT_EQ(dialog->primaryButton()->text(), "Trust and connect");
            EXPECT_EQ(dialog->secondaryButton()->text(), "Reject");
            // Neither button holds the focus: Enter or Space never trusts by accident.
            EXPECT_NE(dialog->focusWidget(), dialog->primaryButton()) << c.name;
            EXPECT_NE(dialog->focusWidget(), dialog->secondaryButton()) << c.name;
            // In a Qt dialog the default button is pressed by Enter even without focus, so the two
            // focus checks alone would not prove that Enter leaves the host untrusted.
            EXPECT_FALSE(dialog->primaryButton()->isDefault());
            if (c.button)
                dialog->findChild<QPushButton *>(c.button)->click();
            else
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST_F(GitPromptDialogs, SecretPromptsTellPinsFromPassphrases)
{
    // The word PIN counts only in capitals: the third text contains "pin" both as a word and
    // inside "spinning" and still gets the passphrase wording. The shown column is the subject
    // where there is one, otherwise the trimmed question.
    const struct {
        const char *name;
        GitPrompt prompt;
        const char *title;
        const char *label;
        const char *button;
        const char *shown;
    } cases[] = {
        {"security key PIN", secretPrompt("Enter PIN for ED25519-SK key /home/u/.ssh/id_ed25519_sk: ", "/home/u/.ssh/id_ed25519_sk"),
         "Security key PIN", "PIN", "Continue", "/home/u/.ssh/id_ed25519_sk"},
        {"key file passphrase", secretPrompt("Enter passphrase for key '/home/u/.ssh/id_ed25519': ", "/home/u/.ssh/id_ed25519"),
         "Unlock SSH key", "Passphrase", "Unlock", "/home/u/.ssh/id_ed25519"},
        {"pin in lower case is a passphrase", secretPrompt("  Enter the pin of spinning key:  ", std::nullopt),
         "Unlock SSH key", "Passphrase", "Unlock", "Enter the pin of spinning key:"},
    };
    for (const auto &c : cases) {
        const std::optional<QString> result = answer(c.prompt, [&](GitPromptDialog *dialog) {
            EXPECT_EQ(dialog->titleLabel()->text().toStdString(), c.title) << c.name;
            EXPECT_EQ(dialog->primaryButton()->text().toStdString(), c.button) << c.name;
            EXPECT_EQ(dialog->primaryButton()->objectName(), "submit-secret");
            EXPECT_EQ(dialog->textLabel()->text().toStdString(), c.shown) << c.name;
            auto *field = dialog->findChild<QLineEdit *>("prompt-secret");
            ASSERT_TRUE(field);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            // Password echo hides the characters on screen; this hint asks input methods not to
            // store what is typed in their dictionaries.
            EXPECT_TRUE(field->inputMethodHints() & Qt::ImhSensitiveData);
            EXPECT_EQ(dialog->focusWidget(), field) << c.name;
            // The caption is looked up by its text among all labels, as the test has no object
            // name for it.
            bool labelled = false;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                labelled = labelled || label->text() == c.label;
            EXPECT_TRUE(labelled) << c.name;
            // For a secret the secondary button cancels and yields nullopt, unlike the host-key
            // prompt, where the same button slot answers "no".
            dialog->secondaryButton()->click();
        });
        EXPECT_EQ(result, std::nullopt) << c.name;
    }
}

TEST_F(GitPromptDialogs, EnterAndTheButtonAnswerAlikeAndTheFieldIsClearedOnClose)
{
    const GitPrompt prompt = secretPrompt("Enter passphrase for key '/k': ", "/k");
    // The dialog may already be destroyed when answer returns. QPointer then turns null, and the
    // checks after closing run only if the field still exists.
    QPointer<QLineEdit> field;
    const std::optional<QString> byEnter = answer(prompt, [&](GitPromptDialog *dialog) {
        field = dialog->secretField();
        QTest::keyClicks(field, "correct horse");
        QTest::keyClick(field, Qt::Key_Return);
    });
    EXPECT_EQ(byEnter, QString("correct horse"));
    if (field) {
        EXPECT_TRUE(field->text().isEmpty());
        // An empty field is not enough: if the undo history survived, undo could bring the secret
        // back.
        EXPECT_FALSE(field->isUndoAvailable());
    }
    const std::optional<QString> byButton = answer(prompt, [&](GitPromptDialog *dialog) {
        QTest::keyClicks(dialog->secretField(), "correct horse");
        dialog->primaryButton()->click();
    });
    EXPECT_EQ(byButton, QString("correct horse"));
    // An empty secret is an answer too.
    EXPECT_EQ(answer(prompt, [](GitPromptDialog *dialog) { dialog->primaryButton()->click(); }), QString(""));
    // Escape must differ from submitting an empty field: nullopt means that no answer was given,
    // while an empty string is passed on as the secret.
    EXPECT_EQ(answer(prompt, [](GitPromptDialog *dialog) { QTest::keyClick(dialog->secretField(), Qt::Key_Escape); }),
              std::nullopt);
}

// A real ssh against an sshd of the test's own: the host-key question and the passphrase reach the
// dialog through the bridge, and the dialog's answers let ls-remote go on.
TEST_F(GitPromptDialogs, AnswersARealSshThroughThePromptBridge)
{
    quorl::test::TestSshServer server;
    if (!server.running())
        GTEST_SKIP() << server.skipReason.toStdString();
    quorl::test::TestRepo source;
    // The commit hash is kept so that the listing can be compared with a value taken from the
    // source repository and not from the server.
    const QString head = source.commitFile("a.txt", "a\n", "one");
    quorl::test::TempDir work;
    const QString bare = work.path() + "/remote.git";
    quorl::test::git(work.path(), {"clone", "-q", "--bare", source.path(), bare});

    GitService service;
    // Has to be in place before git runs, so that ssh's questions find a handler. The dialogs open
    // on the fixture's window, where visibleDialog can see them.
    service.prompts()->attach(&window, gitPromptHandler(&window));
    std::vector<GitPromptKind> asked;
    // The user: trusts the host and types the passphrase into whichever dialog is showing.
    QTimer user;
    // The timer may tick several times while one dialog is up; remembering it avoids a second
    // answer. A QPointer clears itself when the dialog is destroyed, so a later dialog at the same
    // address is not mistaken for the handled one.
    QPointer<GitPromptDialog> handled;
    QObject::connect(&user, &QTimer::timeout, &window, [&] {
        GitPromptDialog *dialog = visibleDialog();
        if (!dialog || dialog == handled)
            return;
        handled = dialog;
        asked.push_back(dialog->prompt().kind);
        if (dialog->prompt().kind == GitPromptKind::hostKey) {
            dialog->primaryButton()->click();
        } else {
            QTest::keyClicks(dialog->secretField(), server.passphrase);
            QTest::keyClick(dialog->secretField(), Qt::Key_Return);
        }
    });
    // Ticks arrive only while runTask keeps the event loop running, so the simulated user acts
    // during the git call below.
    user.start(20);

    GitTransport transport;
    transport.label = "Test";
    transport.sshKeyPath = server.userKey;
    GitTransportInvocation invocation = runTask(transportInvocation(service, transport));
    // Added after transportInvocation has filled the environment and before it is copied into the
    // options. "-F none" keeps ssh configuration files out, and the separate known-hosts file
    // leaves the user's own untouched. Git hands this variable to a shell, hence the quoting of
    // the path.
    invocation.environment["GIT_SSH_COMMAND"] += " -F none -o UserKnownHostsFile=" + shellQuote(server.knownHosts);
    GitRunOptions options;
    options.environment = invocation.environment;
    // The invocation's options come first because Git reads its global options before the
    // subcommand.
    const QStringList arguments = invocation.options + QStringList{"ls-remote", server.url(bare)};
    const QByteArray listed = runTask(service.run(work.path(), arguments, options), std::chrono::seconds(120));
    // ls-remote prints the hash, a tab and the ref name on one line, so this matches the branch
    // and its commit together.
    EXPECT_TRUE(listed.contains((head + "\trefs/heads/main").toUtf8())) << listed.toStdString();
    // The order is fixed by SSH: the server's key is verified before the user authenticates.
    // Comparing the whole list also shows that neither question was asked twice.
    EXPECT_EQ(asked, (std::vector<GitPromptKind>{GitPromptKind::hostKey, GitPromptKind::secret}));
}

}  // namespace
