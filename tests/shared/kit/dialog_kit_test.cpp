/*
 * Checks the confirmation dialog, Escape handling, settings rows and list items by driving real
 * widgets and reading back their state. For the dialog, an action is queued first and the awaited
 * confirmation then runs the event loop that carries it out, so each case has to end the dialog
 * itself. The row and item tests repeat the same input on enabled and disabled widgets and compare
 * the signals counted.
 */
#include "shared/kit/confirm_action.h"
#include "shared/kit/settings_rows.h"
#include "shared/theme/app_theme_builder.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "themed_window.h"

#include <gtest/gtest.h>

using namespace quorl;
using quorl::test::runTask;

namespace {

class DialogKit : public quorl::test::ThemedWindow {
protected:
    // Null while no confirmation is open; it looks the dialog up as a child of the window passed
    // to confirmAction.
    ConfirmActionDialog *openDialog() const { return window.findChild<ConfirmActionDialog *>(); }

    // Answers the dialog once it is open, then returns the awaited answer.
    bool answer(bool destructive, const std::function<void(ConfirmActionDialog *)> &act)
    {
        // Queued before the wait starts, because nothing after runTask runs until the dialog is
        // answered. The references stay valid since this method doesn't return before then. The
        // assertion leaves only the lambda, not the test.
        QTimer::singleShot(0, &window, [&] {
            ConfirmActionDialog *dialog = openDialog();
            ASSERT_TRUE(dialog);
            act(dialog);
        });
        return runTask(confirmAction(&window, "Delete branch?", "Delete branch", destructive,
                                     {.message = "It cannot be undone.", .confirmKey = "confirm-delete-branch"}),
                       std::chrono::seconds(10));
    }

};

}  // namespace

TEST_F(DialogKit, ConfirmActionAnswersTrueOnlyForTheConfirmingButton)
{
    // The two key rows send Return and Space to whichever widget has the focus. In a destructive
    // dialog that is Cancel, so pressing a key out of habit answers false.
    const struct {
        const char *name;
        bool destructive;
        std::function<void(ConfirmActionDialog *)> act;
        bool expected;
    } cases[] = {
        {"confirm", true, [](ConfirmActionDialog *d) { d->findChild<QPushButton *>("confirm-delete-branch")->click(); }, true},
        {"cancel", true, [](ConfirmActionDialog *d) { d->cancelButton()->click(); }, false},
        {"escape", false, [](ConfirmActionDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"closed", false, [](ConfirmActionDialog *d) { d->close(); }, false},
        {"enter on destructive", true, [](ConfirmActionDialog *d) { QTest::keyClick(d->focusWidget(), Qt::Key_Return); }, false},
        {"space on destructive", true, [](ConfirmActionDialog *d) { QTest::keyClick(d->focusWidget(), Qt::Key_Space); }, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(answer(c.destructive, c.act), c.expected) << c.name;
}

TEST_F(DialogKit, DestructiveConfirmationFocusesCancel)
{
    for (bool destructive : {true, false}) {
        // The answer is ignored here; the callback is only a way to inspect the dialog while it is
        // open.
        answer(destructive, [destructive](ConfirmActionDialog *d) {
            EXPECT_TRUE(d->isModal());
            EXPECT_EQ(d->windowTitle(), "Delete branch?");
            EXPECT_EQ(d->findChild<QLabel *>("confirm-message")->text(), "It cannot be undone.");
            if (destructive) {
                EXPECT_EQ(d->focusWidget(), d->cancelButton());
                EXPECT_TRUE(d->confirmButton()->property("destructive").toBool());
                EXPECT_EQ(d->confirmButton()->palette().color(QPalette::Button),
                          appThemeOf(d)->color(SchemeRole::error));
            } else {
                // Without the destructive flag the focus is on neither button.
                EXPECT_NE(d->focusWidget(), d->cancelButton());
                EXPECT_NE(d->focusWidget(), d->confirmButton());
            }
            // Ends the dialog, without which the awaited answer would never arrive.
            d->reject();
        });
    }
}

TEST_F(DialogKit, EscapeClosesTheDialogButNotTheFirstWindow)
{
    auto *dialog = new QDialog(&window);
    auto *field = new QLineEdit;
    // Wraps the field, so Escape typed into it reaches the dialog around it.
    auto *escape = new EscapeCloses(field, dialog);
    (new QVBoxLayout(dialog))->addWidget(escape);
    int rejected = 0;
    QObject::connect(dialog, &QDialog::rejected, [&] { ++rejected; });
    dialog->open();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(rejected, 1);
    EXPECT_FALSE(dialog->isVisible());

    // The same wrapper placed directly in the main window: Escape must not close that one.
    auto *field2 = new QLineEdit;
    auto *inWindow = new EscapeCloses(field2, &window);
    inWindow->show();
    field2->setFocus();
    QTest::keyClick(field2, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(DialogKit, SettingsGroupDrawsOneSeparatorBetweenNeighbours)
{
    for (int count : {1, 2, 3}) {
        QList<QWidget *> rows;
        for (int i = 0; i < count; ++i)
            rows.append(new SettingsRow({.title = QString("Row %1").arg(i)}));
        SettingsGroup group("Live status", "", nullptr, rows, &window);
        group.resize(400, group.sizeHint().height());
        group.show();
        // Renders the group, so its separators have been laid out and painted before their
        // positions are read.
        group.grab();
        EXPECT_EQ(group.separatorPositions().size(), count - 1) << count;
        // Separator i - 1 belongs between rows i - 1 and i and lies on the pixel just above row i.
        // Nothing is drawn above the first row or below the last, so one row has none and three
        // have two.
        for (int i = 1; i < count; ++i)
            EXPECT_EQ(group.separatorPositions()[i - 1], rows[i]->geometry().top() - 1);
    }
}

TEST_F(DialogKit, DisabledSettingsRowIgnoresTapsAndGreysItsTexts)
{
    for (bool enabled : {true, false}) {
        int taps = 0;
        SettingsRow row({.title = "Refresh",
                         .description = "Every minute",
                         .icon = AppIcon::refresh,
                         .enabled = enabled,
                         .tappable = true},
                        &window);
        QObject::connect(&row, &SettingsRow::tapped, [&] { ++taps; });
        row.resize(300, 52);
        row.show();
        QTest::mouseClick(&row, Qt::LeftButton);
        EXPECT_EQ(taps, enabled ? 1 : 0);
        // Holds for the enabled row as well: being tappable doesn't make a row focusable.
        EXPECT_EQ(row.focusPolicy(), Qt::NoFocus);
        const AppThemeRef theme = appThemeOf(&row);
        // Disabled, the title and the description share one colour, onSurface at 38 % opacity.
        // Enabled, they differ, because the description uses the secondary text colour.
        QColor off = theme->color(SchemeRole::onSurface);
        off.setAlphaF(0.38);
        const QColor title = row.titleLabel()->palette().color(QPalette::WindowText);
        const QColor description = row.descriptionLabel()->palette().color(QPalette::WindowText);
        EXPECT_EQ(title, enabled ? theme->color(SchemeRole::onSurface) : off);
        EXPECT_EQ(description, enabled ? theme->look.secondaryText : off);
    }
}

TEST_F(DialogKit, ListItemTapsDoubleTapsAndAccessibility)
{
    for (bool enabled : {true, false}) {
        int taps = 0;
        int doubleTaps = 0;
        AppListItem item(
            {.title = "main", .enabled = enabled, .tappable = true, .doubleTappable = true, .focusable = true},
            &window);
        QObject::connect(&item, &AppListItem::tapped, [&] { ++taps; });
        QObject::connect(&item, &AppListItem::doubleTapped, [&] { ++doubleTaps; });
        item.resize(300, 32);
        item.show();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&item);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->state().disabled, !enabled);

        // A double click as the window system delivers it.
        QTest::mouseClick(&item, Qt::LeftButton);
        QTest::mouseDClick(&item, Qt::LeftButton);
        QTest::mouseRelease(&item, Qt::LeftButton);
        // Waits 50 ms beyond the system's double-click interval, so a single tap held back by the
        // first click would have been reported by now.
        QTest::qWait(QApplication::styleHints()->mouseDoubleClickInterval() + 50);
        EXPECT_EQ(doubleTaps, enabled ? 1 : 0);
        EXPECT_EQ(taps, 0) << "a double tap runs the double-tap action alone";

        // A lone click can't be told from the first half of a double one until the interval has
        // passed, so the tap is expected only after the wait below.
        QTest::mouseClick(&item, Qt::LeftButton);
        EXPECT_EQ(taps, 0) << "the single tap waits for the double-tap interval";
        QTest::qWait(QApplication::styleHints()->mouseDoubleClickInterval() + 50);
        EXPECT_EQ(taps, enabled ? 1 : 0);
    }
    // Not tappable, so it must not be announced as a button, while its selection is still exposed.
    AppListItem selected({.title = "dev", .selected = true}, &window);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&selected)->state().selected);
    EXPECT_NE(QAccessible::queryAccessibleInterface(&selected)->role(), QAccessible::Button);
}
