/*
 * Gives each dialog test its own copy of a small repository, the services and model over it, and a
 * themed window. workflowSource builds the history once through fast-import, and
 * WorkflowDialogFixture copies it, opens it and reads the model. Tests may then edit the copy,
 * must call reread after edits made outside the dialog, and call open to show the dialog. The
 * helpers after that wait for widgets, click them, answer confirmations and wait for the run to
 * end, while busyReports and opened record what the dialog reported to its window.
 */
#pragma once

// The Git actions dialog over a copy of one repository made once per program: main with three
// commits on file.txt (the last two change one line), a topic branch from the first that changes
// the same line and then adds new.txt, and a file in Latin-1 for line staging.

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "features/git_workflow/presentation/workflow_dialog.h"
#include "shared/kit/confirm_action.h"
#include "shared/theme/app_theme_builder.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl::test {

inline QByteArray latinText()
{
    return QByteArray("caf\xe9 one\n") + "two\n" + "th\xe9 three\n" + "four\n" + "five\n" + "six\n" + "seven\n"
           + "eight\n" + "nine\n" + "d\xe9j\xe0 ten\n";
}

inline const TestRepo &workflowSource()
{
    static TestRepo source;
    // A static's initialiser runs once, on the first call, after source has been constructed above
    // it. Later calls return the finished repository.
    static const bool built = [] {
        auto blob = [](const QByteArray &path, const QByteArray &bytes) {
            // fast-import reads exactly as many bytes as data announces, so the size must be that
            // of the raw bytes: "base\n" gives "data 5". The newline after them is a separator,
            // not content.
            return "M 100644 inline " + path + "\ndata " + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
        };
        auto commit = [](const QByteArray &ref, int mark, int minute, const QByteArray &message) {
            // Fixed times, one minute apart per step, make the commit hashes the same on each run.
            const QByteArray time = QByteArray::number(1700000000 + minute * 60);
            return "commit " + ref + "\nmark :" + QByteArray::number(mark) + "\nauthor A <a@example.com> " + time
                   + " +0000\ncommitter A <a@example.com> " + time + " +0000\ndata "
                   + QByteArray::number(message.size()) + '\n' + message + '\n';
        };
        // No "from" line, so this commit is a root. The later ones start from their parent's tree
        // and list just the file they change.
        QByteArray stream = commit("refs/heads/main", 1, 1, "Base") + blob("file.txt", "base\n")
                            + blob("latin.txt", latinText()) + blob("other.txt", "other\n");
        stream += commit("refs/heads/main", 2, 2, "Main one") + "from :1\n" + blob("file.txt", "main\n");
        stream += commit("refs/heads/main", 3, 3, "Main two") + "from :2\n" + blob("file.txt", "main two\n");
        // Topic branches off before "Main one" and rewrites the same line of file.txt, which is
        // why joining the two branches conflicts.
        stream += commit("refs/heads/topic", 4, 4, "Topic one") + "from :1\n" + blob("file.txt", "topic\n");
        stream += commit("refs/heads/topic", 5, 5, "Topic two") + "from :4\n" + blob("new.txt", "n\n");
        source.git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, stream);
        // fast-import writes objects and refs but neither index nor working tree; the reset fills
        // both.
        source.git({QStringLiteral("reset"), QStringLiteral("--hard"), QStringLiteral("main")});
        source.git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Dialog Tester")});
        source.git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("dialog@example.com")});
        source.countCommits(5);
        return true;
    }();
    (void)built;
    return source;
}

template<typename D>
D *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<D *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

template<typename D>
D *waitDialog()
{
    D *dialog = nullptr;
    // The assignment inside the condition keeps the dialog that was found. If the wait runs out,
    // the result is null and the caller has to check it.
    waitUntil([&] { return (dialog = shownDialog<D>()) != nullptr; });
    return dialog;
}

struct WorkflowDialogFixture {
    WorkflowDialogFixture()
    {
        // Must be set before a review is shown, as its last line tells whether backups are on.
        services.backups().backupsEnabled = false;
        repository = runTask(service.open(repo.path()));
        model = std::make_unique<RepositoryModel>(&service, repository, false);
        reread();
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(1200, 860);
        window.show();
    }
    ~WorkflowDialogFixture()
    {
        // A dialog takes the ones opened over it along.
        QList<QPointer<QDialog>> dialogs;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *shown = qobject_cast<QDialog *>(widget))
                dialogs.append(shown);
        // The QPointers turn null for dialogs deleted along with their parent, and deleting null
        // does nothing.
        for (const QPointer<QDialog> &shown : std::as_const(dialogs))
            delete shown.data();
        // The model holds a pointer to the service, so it goes before the service is disposed of,
        // and after the dialogs that use it.
        model.reset();
        runTask(service.dispose());
    }

    void reread()
    {
        // Wraps the Future in a coroutine, the form runTask is given elsewhere. It is taken by
        // value, so it lives in the coroutine's frame across the wait.
        auto reading = [](Future<void> done) -> QCoro::Task<> { co_await done; };
        runTask(reading(model->refresh()));
    }

    // Opens the dialog over the window and waits for its first read.
    WorkflowDialog *open()
    {
        WorkflowDialogInputs inputs;
        inputs.model = model.get();
        inputs.backups = &services.backups();
        inputs.busy = [this](bool busy) {
            busyReports.append(busy);
            windowBusy = busy;
        };
        // Pages are recorded in opened, so no browser starts during a test.
        inputs.openWebPage = [this](QUrl address) -> QCoro::Task<> {
            opened.append(address);
            co_return;
        };
        dialog = new WorkflowDialog(std::move(inputs), &window);
        detach(openWorkflowDialog(dialog));
        EXPECT_TRUE(waitUntil([&] { return dialog->data().loaded && dialog->data().mergeTools.has_value(); }));
        return dialog;
    }

    template<typename T = QPushButton>
    T *child(const QString &key)
    {
        T *found = nullptr;
        waitUntil([&] {
            // Widgets on a tab that is not showing are not visible, so the test must switch to the
            // right tab first.
            for (T *candidate : dialog->findChildren<T *>(key))
                if (candidate->isVisible())
                    found = candidate;
            return found != nullptr;
        });
        EXPECT_TRUE(found) << key.toStdString();
        return found;
    }
    void tab(int index)
    {
        dialog->showTab(index);
        QCoreApplication::processEvents();
    }
    void click(const QString &key)
    {
        QPushButton *button = child(key);
        ASSERT_TRUE(button);
        // A click on a disabled button is ignored, so wait until it is enabled.
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); })) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void type(const QString &key, const QString &text)
    {
        QLineEdit *field = child<QLineEdit>(key);
        ASSERT_TRUE(field);
        // keyClicks types into what is already there, so the old text has to go first.
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Answers the confirmation that the click opened; returns its title and text.
    std::pair<QString, QString> answer(bool confirm)
    {
        ConfirmActionDialog *asked = waitDialog<ConfirmActionDialog>();
        EXPECT_TRUE(asked);
        if (!asked)
            return {};
        auto *message = asked->findChild<QLabel *>(QStringLiteral("confirm-message"));
        const QString text = message ? message->text() : QString();
        // Title and text are read before the click, since the dialog may not outlive its answer.
        const QString title = asked->windowTitle();
        QTest::mouseClick(confirm ? asked->confirmButton() : asked->cancelButton(), Qt::LeftButton);
        return {title, text};
    }
    // Waits for the run to end; the issue, if any. A loaded two-core machine can take seconds over
    // one Git step of a run, so the wait is wide; a run that ends returns at once.
    std::optional<QString> settled()
    {
        // The dialog and the model each have a busy state, and a run has ended when both are idle.
        EXPECT_TRUE(waitUntil([&] { return !dialog->data().busy && !model->busy(); }, std::chrono::seconds(30)));
        return dialog->data().issue;
    }
    void expectIdle()
    {
        const std::optional<QString> issue = settled();
        // The streamed text is evaluated just when the expectation fails, which is when issue
        // holds a value.
        EXPECT_FALSE(issue) << issue->toStdString();
    }

    // Order matters here: service is a reference into services, so services must be constructed
    // first. Members are destroyed in reverse, so the repository's folder outlasts the objects
    // working on it.
    TestRepo repo{TestRepo::CopyOf{workflowSource()}};
    CoreServices services;
    GitService &service = services.git();
    GitRepository repository;
    std::unique_ptr<RepositoryModel> model;
    QWidget window;
    QPointer<WorkflowDialog> dialog;
    QList<bool> busyReports;
    bool windowBusy = false;
    QList<QUrl> opened;
};

}  // namespace quorl::test
