/*
 * Opens a BusyDialog subclass, asks it to close in five different ways, and checks whether it
 * hides and how many times QDialog::finished fires. The subclass answers the two refusal hooks
 * from plain fields, so a test sets up the busy state by assigning to them. The table test builds
 * a new dialog for each row, while the second test keeps one dialog and changes its flag between
 * two presses of Escape.
 */
#include "shared/kit/busy_dialog.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quorl;

namespace {

// The hooks read these fields on each call, so changing one takes effect even while the dialog is
// open.
class WorkingDialog : public BusyDialog {
public:
    bool busy = false;
    // A result that done() still takes while busy.
    std::optional<int> letThrough;

protected:
    bool refusesClose() const override { return busy; }
    // While busy, the result in letThrough passes and other codes are refused; while idle nothing
    // is refused here. With Accepted let through, done(Accepted) gives false and done(Rejected)
    // gives true. Without a result to let through, the base class decides.
    bool refusesDone(int code) const override
    {
        // This tests whether a value is present, not what it is: QDialog::Rejected is 0 and would
        // still count as set.
        if (letThrough)
            return busy && code != *letThrough;
        return BusyDialog::refusesDone(code);
    }
};

enum class Ask { escape, reject, accept, doneRejected, closeButton };

const char *name(Ask ask)
{
    switch (ask) {
    case Ask::escape:
        return "Escape";
    case Ask::reject:
        return "reject()";
    case Ask::accept:
        return "accept()";
    case Ask::doneRejected:
        return "done(Rejected)";
    case Ask::closeButton:
        return "close()";
    }
    return "";
}

void ask(WorkingDialog &dialog, Ask how)
{
    switch (how) {
    case Ask::escape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    case Ask::reject:
        dialog.reject();
        break;
    case Ask::accept:
        dialog.accept();
        break;
    case Ask::doneRejected:
        dialog.done(QDialog::Rejected);
        break;
    case Ask::closeButton:
        dialog.close();
        break;
    }
}

}  // namespace

// Each way of closing, while idle and while busy, with and without a result let through.
TEST(BusyDialog, RefusesEveryWayOfClosingWhileBusy)
{
    struct Case {
        bool busy;
        std::optional<int> letThrough;
        Ask ask;
        bool closes;
    };
    // The last four rows let only Accepted through, so accept() closes the busy dialog while
    // done(Rejected), Escape and close() are still refused.
    const std::vector<Case> cases{
        {false, std::nullopt, Ask::escape, true},       {false, std::nullopt, Ask::reject, true},
        {false, std::nullopt, Ask::accept, true},       {false, std::nullopt, Ask::doneRejected, true},
        {false, std::nullopt, Ask::closeButton, true},  {true, std::nullopt, Ask::escape, false},
        {true, std::nullopt, Ask::reject, false},       {true, std::nullopt, Ask::accept, false},
        {true, std::nullopt, Ask::doneRejected, false}, {true, std::nullopt, Ask::closeButton, false},
        {true, QDialog::Accepted, Ask::accept, true},   {true, QDialog::Accepted, Ask::doneRejected, false},
        {true, QDialog::Accepted, Ask::escape, false},  {true, QDialog::Accepted, Ask::closeButton, false},
    };
    for (const Case &c : cases) {
        const std::string label =
            std::string(name(c.ask)) + (c.busy ? " while busy" : " while idle") + (c.letThrough ? ", accepting" : "");
        WorkingDialog dialog;
        dialog.busy = c.busy;
        dialog.letThrough = c.letThrough;
        int finished = 0;
        // Counted besides visibility, because a close that goes through must be reported exactly
        // once and a refused one not at all.
        QObject::connect(&dialog, &QDialog::finished, &dialog, [&finished] { ++finished; });
        // open() returns at once, where exec() would block here until the dialog closed.
        dialog.open();
        ASSERT_TRUE(dialog.isVisible()) << label;
        ask(dialog, c.ask);
        EXPECT_EQ(dialog.isVisible(), !c.closes) << label;
        EXPECT_EQ(finished, c.closes ? 1 : 0) << label;
    }
}

// Once the work ends, the same request closes the dialog.
TEST(BusyDialog, ClosesOnceTheWorkEnds)
{
    WorkingDialog dialog;
    dialog.busy = true;
    dialog.open();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    ASSERT_TRUE(dialog.isVisible());
    dialog.busy = false;
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
