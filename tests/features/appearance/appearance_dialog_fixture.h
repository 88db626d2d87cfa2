/*
 * Puts the appearance dialog over a light themed window and a store, and shows it from a detached
 * coroutine. open() passes in two pickers that answer from members instead of asking a user, so a
 * test sets openAnswer, saveAnswer or holdPanel and then clicks. The lookups go by object name and
 * are of use only after open(). TearDown() rejects open dialogs and waits for closed, which the
 * coroutine sets as its last step.
 */
#pragma once

// A loaded settings store, a themed window and the appearance dialog or the palette editor over it,
// with file panels the test answers.

#include "app/windows/store_fixture.h"
#include "palette_samples.h"
#include "features/appearance/presentation/appearance_dialog.h"
#include "features/appearance/presentation/palette_editor_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace quorl::test {

class AppearanceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(900, 700);
        window.show();
    }

    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                d->reject();
        // The coroutine writes through a pointer to this fixture, so it gets up to two seconds to
        // end before the members are destroyed.
        waitUntil([&] { return closed; }, std::chrono::seconds(2));
    }

    GitWorkspace &store() { return *fixture.workspace; }

    void open()
    {
        PaletteOpenPicker pickOpen = [this]() -> QCoro::Task<std::optional<QString>> {
            // The captured this sits in the closure, not in the coroutine frame, and the closure
            // may be gone after a suspension, so the pointer is copied to a local first.
            AppearanceFixture *self = this;
            ++self->openAsked;
            while (self->holdPanel)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            const std::optional<QString> path = self->openAnswer;
            co_return path;
        };
        PaletteSavePicker pickSave = [this](QString suggested) -> QCoro::Task<std::optional<QString>> {
            AppearanceFixture *self = this;
            self->suggestedNames.append(suggested);
            const std::optional<QString> path = self->saveAnswer;
            co_return path;
        };
        auto run = [](AppearanceFixture *self, PaletteOpenPicker open, PaletteSavePicker save) -> QCoro::Task<> {
            QCoro::Task<> showing = showAppearanceDialog(&self->window, self->store(), std::move(open), std::move(save));
            co_await showing;
            self->closed = true;
        };
        detach(run(this, std::move(pickOpen), std::move(pickSave)));
        // A QCoro task runs at once up to its first suspension, so the dialog must already be a
        // child of window here; only its becoming visible is waited for.
        dialog = window.findChild<QDialog *>(QStringLiteral("appearance-dialog"));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return dialog ? dialog->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        QWidget *w = find(name);
        return w && w->isVisibleTo(dialog);
    }
    QString text(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        // Empty for a hidden or absent label too, so a match on a sentence also proves that the
        // label is shown.
        return label && label->isVisibleTo(dialog) ? label->text() : QString();
    }
    // The shown picker of a side ("both", "light", "dark").
    AppSelectBase *picker(const QString &side) const
    {
        // The picker's object name ends in the chosen palette's id, as in
        // "appearance-palette-both-quorl", so the side is matched by prefix and pickerKey() tells
        // the choice.
        const QString prefix = QStringLiteral("appearance-palette-") + side + QStringLiteral("-");
        for (AppSelectBase *select : dialog->findChildren<AppSelectBase *>())
            if (select->objectName().startsWith(prefix) && select->isVisibleTo(dialog))
                return select;
        return nullptr;
    }
    QString pickerKey(const QString &side) const
    {
        AppSelectBase *select = picker(side);
        return select ? select->objectName() : QString();
    }
    // Picks the option of that palette id from the side's list.
    void choose(const QString &side, const QString &id)
    {
        AppSelectBase *select = picker(side);
        ASSERT_TRUE(select);
        const qsizetype row = select->rowKeys().indexOf(QStringLiteral("palette-") + side + QStringLiteral("-") + id);
        ASSERT_GE(row, 0) << id.toStdString();
        select->openPopup();
        ASSERT_TRUE(select->isPopupOpen());
        QWidget *list = select->popup()->findChild<QScrollArea *>()->widget();
        // Row 2 gives y = 4 + 64 + 16 = 84, measured in the scrolled content, so the list has to
        // keep this spacing.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 4 + 32 * int(row) + 16));
    }
    void click(const QString &name)
    {
        auto *button = find<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        // click() does nothing on a disabled button, so that is caught here. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
    // The dialog of that name once it is shown on top.
    static QDialog *shownDialog(const QString &name)
    {
        QDialog *found = nullptr;
        waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }

    // Declared before window, so the window and the dialog below it are destroyed first, while the
    // store still exists.
    StoreFixture fixture;
    QWidget window;
    QPointer<QDialog> dialog;
    bool closed = false;
    int openAsked = 0;
    bool holdPanel = false;
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    QStringList suggestedNames;
};

}  // namespace quorl::test
