/*
 * Runs the real saved windows dialog with made-up windows and works it through its widgets:
 * searching, forgetting, reopening and closing. OpenDialog starts the dialog in a detached
 * coroutine that stores the answer once it closes, so a test acts on the widgets and waits for the
 * effect to arrive through the event loop. Callbacks and coroutine point back to the OpenDialog,
 * so it has to stay in place until closed is true.
 */
#include "app/restoration/saved_windows_dialog.h"

#include "core/state/errors.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/elided_label.h"
#include "shared/theme/app_theme_builder.h"
#include "shared/kit/settings_rows.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Any positive number of drafts gives the same single page with one draft. The time is fixed so
// that nothing depends on the clock.
SavedWindow savedWindow(const QString &id, const QString &path, int drafts)
{
    SavedWindow window;
    window.id = id;
    window.current = WindowContext::repository(u"ws"_s, path);
    SavedPage page;
    page.context = window.current;
    page.draft = drafts > 0 ? u"draft"_s : QString();
    window.pages.append(page);
    window.updatedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7));
    return window;
}

// The dialog, open until the test ends it; its answer once it closes.
struct OpenDialog {
    OpenDialog(QList<SavedWindow> windows, QStringList open = {})
    {
        SavedWindowsInputs inputs;
        inputs.windows = std::move(windows);
        inputs.workspaceName = [](const QString &) { return u"Personal"_s; };
        inputs.isOpen = [open](const QString &id) { return open.contains(id); };
        inputs.forget = [this](QStringList ids) -> QCoro::Task<> {
            // The ids are recorded before the failure is raised, so a refused attempt shows up in
            // forgotten too.
            forgotten.append(ids);
            if (failForget)
                throw StateError(u"Close the window before forgetting it."_s);
            co_return;
        };
        // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame,
        // while captures would live in the lambda object, which is gone when the constructor
        // returns and the dialog is still open.
        auto run = [](OpenDialog *self, SavedWindowsInputs inputs) -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> showing = showSavedWindowsDialog(&self->parent, std::move(inputs));
            self->answer = co_await showing;
            self->closed = true;
        };
        parent.show();
        // QCoro tasks begin to run when called, so the dialog is expected to exist under parent by
        // the next line, although its answer is still pending.
        detach(run(this, std::move(inputs)));
        dialog = parent.findChild<QDialog *>(u"saved-windows-dialog"_s);
    }

    template<typename T = QWidget>
    T *find(const QString &name) const { return dialog->findChild<T *>(name); }
    // The label must exist, because the result of find is used without a check for null.
    QString text(const QString &name) const { return find<QLabel>(name)->text(); }
    QStringList rows() const
    {
        // The names are sorted because the search order of child widgets is not what is tested.
        // Expected lists must be sorted too, and the order on screen goes unchecked.
        QStringList ids;
        for (AppListItem *row : dialog->findChildren<AppListItem *>())
            ids.append(row->objectName());
        ids.sort();
        return ids;
    }
    // The state reaches the rows on a later turn of the event loop.
    bool rowsBecome(const QStringList &expected) const
    {
        return waitUntil([&] { return rows() == expected; }, std::chrono::seconds(3));
    }
    // Answers the confirmation that is up with its confirming button.
    static bool confirm()
    {
        // The confirmation is a window of its own, so it is looked for among the top-level widgets
        // and not below the dialog. If none becomes visible in time the result is false and the
        // caller's assertion stops the test.
        ConfirmActionDialog *asking = nullptr;
        if (!waitUntil([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<ConfirmActionDialog *>(w); d && d->isVisible())
                        asking = d;
                return asking != nullptr;
            }))
            return false;
        asking->confirmButton()->click();
        return true;
    }

    QWidget parent;
    QDialog *dialog = nullptr;
    QList<QStringList> forgotten;
    bool failForget = false;
    std::optional<QString> answer;
    // Kept apart from answer, since closing without a choice also leaves answer empty.
    bool closed = false;
};

TEST(SavedWindowsDialogTest, AnEmptyArchiveShowsOnlyTheSummaryAndClose)
{
    OpenDialog d({});
    ASSERT_TRUE(d.dialog);
    EXPECT_EQ(d.dialog->windowTitle(), u"Saved windows"_s);
    EXPECT_EQ(d.text(u"saved-windows-summary"_s), u"Windows and drafts are saved as you work."_s);
    EXPECT_FALSE(d.find(u"saved-windows-search"_s)->isVisible());
    // isHidden asks whether the button itself was hidden, whereas isVisible is also false when
    // only a parent is not shown.
    EXPECT_TRUE(d.find(u"forget-spare-windows"_s)->isHidden());
    EXPECT_TRUE(d.rowsBecome({}));
    d.find<QPushButton>(u"saved-windows-close"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return d.closed; }));
    EXPECT_EQ(d.answer, std::nullopt);
}

TEST(SavedWindowsDialogTest, SearchForgetAndReopen)
{
    // a1 and b2 are closed and have no draft, c3 has a draft, and d4 is open. The expected counts
    // below follow from this mix.
    OpenDialog d({savedWindow(u"a1"_s, u"/src/alpha"_s, 0), savedWindow(u"b2"_s, u"/src/beta"_s, 0),
                  savedWindow(u"c3"_s, u"/src/gamma"_s, 1), savedWindow(u"d4"_s, u"/src/delta"_s, 0)},
                 {u"d4"_s});
    EXPECT_EQ(d.text(u"saved-windows-summary"_s), u"4 saved windows · 1 draft. Choose one to reopen it."_s);
    const QStringList all{u"saved-window-a1"_s, u"saved-window-b2"_s, u"saved-window-c3"_s, u"saved-window-d4"_s};
    EXPECT_TRUE(d.rowsBecome(all));

    auto *search = d.find<QLineEdit>(u"saved-windows-search"_s);
    // Spaces around the query and its case do not matter, so this finds /src/gamma.
    QTest::keyClicks(search, u"  GAMMA  "_s);
    EXPECT_TRUE(d.rowsBecome({u"saved-window-c3"_s}));
    search->clear();
    QTest::keyClicks(search, u"nothing"_s);
    EXPECT_TRUE(d.rowsBecome({}));
    EXPECT_TRUE(waitUntil([&] { return d.find(u"saved-windows-summary"_s)->isVisible(); }));
    // The summary counts the whole archive, not the matches: it still says 4 with no row left.
    EXPECT_EQ(d.text(u"saved-windows-summary"_s), u"4 saved windows · 1 draft. Choose one to reopen it."_s);
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_TRUE(d.rowsBecome(all));

    // The open window cannot be forgotten; the closed ones without drafts are the spare ones.
    auto *openForget = d.find<QToolButton>(u"forget-window-d4"_s);
    EXPECT_FALSE(openForget->isEnabled());
    EXPECT_EQ(openForget->toolTip(), u"Close this window before forgetting it"_s);
    auto *spare = d.find<QPushButton>(u"forget-spare-windows"_s);
    // Two of the four qualify: c3 is kept by its draft and d4 by being open.
    EXPECT_EQ(spare->text(), u"Forget 2 without drafts"_s);
    spare->click();
    ASSERT_TRUE(OpenDialog::confirm());
    ASSERT_TRUE(d.rowsBecome({u"saved-window-c3"_s, u"saved-window-d4"_s}));
    // Both ids arrive in a single call, not in one call per window.
    EXPECT_EQ(d.forgotten, (QList<QStringList>{{u"a1"_s, u"b2"_s}}));
    EXPECT_EQ(d.text(u"saved-windows-message"_s), u"Forgot 2 saved windows."_s);
    EXPECT_TRUE(d.find(u"forget-spare-windows"_s)->isHidden());

    // A failed forget keeps the list and says why.
    d.failForget = true;
    d.find<QToolButton>(u"forget-window-c3"_s)->click();
    ASSERT_TRUE(OpenDialog::confirm());
    // The text of the thrown StateError becomes the message. It arrives after the confirmation,
    // hence the wait.
    ASSERT_TRUE(waitUntil([&] { return d.text(u"saved-windows-message"_s) == u"Close the window before forgetting it."_s; }));
    EXPECT_TRUE(d.rowsBecome({u"saved-window-c3"_s, u"saved-window-d4"_s}));

    // Tapping a row, an open one too, closes the dialog with its id.
    QTest::mouseClick(d.find(u"saved-window-d4"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return d.closed; }));
    EXPECT_EQ(d.answer, std::optional<QString>(u"d4"_s));
}

}  // namespace

namespace {

TEST(SavedWindowsDialogTest, RowsShowBothSubtitleLinesUnclipped)
{
    // Many windows, so that the list scrolls and its rows get no more than they ask for.
    QList<SavedWindow> windows;
    // Odd numbers get a draft, so w1, the row measured below, has one.
    for (int i = 0; i < 12; ++i)
        windows.append(savedWindow(u"w%1"_s.arg(i), u"/src/project-%1"_s.arg(i), i % 2));
    OpenDialog d(windows);
    ASSERT_TRUE(waitUntil([&] { return d.rows().size() == 12; }));
    d.dialog->resize(560, 440);
    auto *row = d.find<AppListItem>(u"saved-window-w1"_s);
    ASSERT_TRUE(row);
    ASSERT_TRUE(waitUntil([&] { return row->isVisible(); }));
    // Lets the pending layout work from the resize run before any height is read.
    QApplication::processEvents();
    auto *subtitle = row->findChild<QLabel *>(u"list-item-subtitle"_s);
    auto *title = row->findChild<QLabel *>(u"list-item-title"_s);
    ASSERT_TRUE(subtitle && title);
    ASSERT_EQ(subtitle->text().count(u'\n'), 1) << "a two-line subtitle";
    // Derived from the label's own font, so the limit holds whichever font the platform picks.
    const int lines = subtitle->fontMetrics().lineSpacing() * 2;
    EXPECT_GE(subtitle->height(), lines) << "both lines have their height";
    EXPECT_GE(row->height(), title->height() + lines);
    EXPECT_GT(row->height(), 32);
    // Each line is shown, cut on its own when too long, never run into the other.
    EXPECT_EQ(static_cast<ElidedLabel *>(subtitle)->shownText().count(u'\n'), 1);
    // The titles take the ink of the theme the dialog is shown in, the dark one too.
    const AppThemeRef dark = buildAppTheme(Brightness::dark, AppThemeContrast::standard);
    // The theme is applied to the parent while the dialog is already open, so the dialog and its
    // rows have to follow the change and not just pick up colours when built.
    applyAppTheme(&d.parent, dark);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), dark->color(SchemeRole::onSurface));
    EXPECT_EQ(d.dialog->palette().color(QPalette::Window), dark->palette.color(QPalette::Window));
    // The detached coroutine still writes to d when the dialog closes, so it has to finish before
    // d goes out of scope.
    d.find<QPushButton>(u"saved-windows-close"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return d.closed; }));
}

}  // namespace
