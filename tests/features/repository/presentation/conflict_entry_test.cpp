// A conflicted file of the change list opens the conflict dialog from the diff pane, and a side
// chosen there resolves it in the real repository; the window's model reads it again.

#include "page_fixture.h"

#include "features/git_workflow/presentation/conflict_dialog.h"
#include "features/workbench/presentation/diff_pane.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace conflict_entry_tests {
namespace {

// A dialog that still exists but is hidden counts as absent, so the test can poll this for both
// opening and closing.
ConflictDialog *shownConflictDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<ConflictDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(ConflictEntry, TheDiffPaneOfAConflictOpensTheDialogThatResolvesIt)
{
    PageFixture f;
    // Both branches change a.txt from the same starting commit, to "theirs" on topic and "ours" on
    // main, so the merge below cannot combine them.
    f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
    f.repo.commitFile(u"a.txt"_s, "theirs\n", u"Theirs"_s);
    f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    f.repo.commitFile(u"a.txt"_s, "ours\n", u"Ours"_s);
    ASSERT_NE(f.repo.tryGit({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"topic"_s}).exitCode, 0);
    f.settle();
    f.reread();
    // Holds a copy of the change, so it stays valid if the model replaces its snapshot.
    std::optional<GitChange> conflict;
    for (const GitChange &change : f.model().snapshot()->changes)
        if (change.scope == ChangeScope::conflict)
            conflict = change;
    ASSERT_TRUE(conflict);

    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.selected = *conflict}));
    QPushButton *resolve = nullptr;
    // Each poll renders the page and then the pane, and looks the button up afresh because the
    // pane can be null.
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        DiffPane *pane = f.page()->diffPane();
        if (pane)
            pane->render();
        resolve = pane ? pane->resolveConflictButton() : nullptr;
        return resolve && resolve->isVisibleTo(pane);
    }));
    QTest::mouseClick(resolve, Qt::LeftButton);
    ConflictDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = shownConflictDialog()) != nullptr; }));
    EXPECT_TRUE(f.session->bloc().working);
    // In a merge, git's index stage 3 is the incoming side, here topic; stage 2 would be main's
    // "ours".
    QPushButton *theirs = dialog->findChild<QPushButton *>(u"use-stage-3"_s);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->text(), u"Use theirs · Incoming and mark resolved"_s);
    QTest::mouseClick(theirs, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shownConflictDialog() == nullptr; }));
    // A closed dialog is not enough: the model must also have dropped the conflict and the page
    // must be idle before the repository is checked.
    ASSERT_TRUE(waitUntil([&] {
        for (const GitChange &change : f.model().snapshot()->changes)
            if (change.scope == ChangeScope::conflict)
                return false;
        return !f.page()->page().page().working;
    }));
    // An empty diff means the staged a.txt equals topic's; the working copy is not covered, so it
    // is read separately.
    EXPECT_EQ(f.repo.gitText({u"diff"_s, u"--cached"_s, u"--no-ext-diff"_s, u"topic"_s, u"--"_s, u"a.txt"_s}),
              QString());
    EXPECT_EQ(f.repo.read(u"a.txt"_s), QByteArray("theirs\n"));
}

}  // namespace
}  // namespace conflict_entry_tests
