#pragma once

// A stand-in for the workspace manager around one of its pages: it runs each action at once,
// keeps the busy flag and the last error, and refreshes the page when the store notifies or busy
// changes. Its window is the parent of the page and of the page's dialogs.

#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "features/navigation/presentation/workspace_manager_page.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test {

class ManagerPageHost : public WorkspaceManagerPageHost {
public:
    ManagerPageHost(GitWorkspace &store, QString workspaceId) : _store(store), _workspaceId(std::move(workspaceId))
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(780, 900);
        new QVBoxLayout(&window);
        QObject::connect(&store, &GitWorkspace::changed, &window, [this] { refreshPage(); });
    }

    template<typename Page>
    Page *show(bool wide = true)
    {
        auto *made = new Page(*this, &window);
        made->setWide(wide);
        window.layout()->addWidget(made);
        page = made;
        window.show();
        return made;
    }

    GitWorkspace &store() const override { return _store; }
    QString workspaceId() const override { return _workspaceId; }
    bool busy() const override { return _busy; }
    void run(Action action) override
    {
        if (_busy)
            return;
        ++runs;
        lastAction = action;
        _busy = true;
        error.reset();
        refreshPage();
        detach(_running(this, std::move(action), _alive));
    }
    void openRepository() override { ++openRequests; }
    QWidget *dialogParent() const override { return const_cast<QWidget *>(&window); }

    void refreshPage()
    {
        if (page)
            page->refresh();
    }
    // Waits for the running action and the store's notification after it.
    bool settle()
    {
        return waitUntil([this] { return !_busy; });
    }

    // The page's child of that name.
    template<typename W = QWidget>
    W *find(const QString &name) const
    {
        for (W *found : window.findChildren<W *>(name))
            if (found->isVisibleTo(&window) || !found->parentWidget())
                return found;
        return nullptr;
    }
    // Chooses the row of that key in a select whose chosen row is current, as the list's keys do.
    static void chooseRow(AppSelectBase *field, const QString &key, qsizetype current)
    {
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->isEnabled()) << field->objectName().toStdString();
        const QStringList keys = field->rowKeys();
        const qsizetype target = keys.indexOf(key);
        ASSERT_GE(target, 0) << key.toStdString();
        field->openPopup();
        QWidget *popup = field->popup();
        ASSERT_TRUE(popup);
        for (qsizetype i = 0; i < (target - std::max<qsizetype>(0, current) + keys.size()) % keys.size(); ++i)
            QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    }
    // Chooses the option of that value in one of the pages' selects, whose keys are the values.
    void choose(const QString &select, const QString &value)
    {
        auto *field = find<AppSelect<QString>>(select);
        ASSERT_TRUE(field) << select.toStdString();
        chooseRow(field, value, field->value() ? field->rowKeys().indexOf(*field->value()) : 0);
    }
    void click(const QString &name)
    {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }

    // The confirmation or dialog shown over the window.
    template<typename D = QDialog>
    D *shownDialog(const QString &name) const
    {
        D *found = nullptr;
        waitUntil([&] {
            for (D *dialog : window.findChildren<D *>(name))
                if (dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    QWidget window;
    QPointer<WorkspaceManagerPage> page;
    int runs = 0;
    int openRequests = 0;
    std::optional<QString> error;
    Action lastAction;

private:
    static QCoro::Task<> _running(ManagerPageHost *host, Action action, std::shared_ptr<bool> alive)
    {
        std::exception_ptr failure;
        try {
            QCoro::Task<> running = action();
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
        if (failure)
            host->error = describeError(failure);
        host->_busy = false;
        host->refreshPage();
    }

    GitWorkspace &_store;
    QString _workspaceId;
    bool _busy = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

public:
    ~ManagerPageHost() override { *_alive = false; }
};

}  // namespace quorl::test
