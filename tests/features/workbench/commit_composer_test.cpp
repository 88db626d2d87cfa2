/*
 * Checks how a commit message is split into summary and description and joined again, then drives
 * the form that edits it. The forms work on one CommitMessageText owned by the fixture: an edit in
 * a field rewrites that text, and a change to the text from elsewhere refills the fields. The
 * button, the amend entry and the file rows follow from a CommitComposerInputs value, passed at
 * construction or later through setInputs. The tests build such values with a helper and read the
 * widgets back.
 */
#include "features/workbench/presentation/commit_composer.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>

#include "shared/theme/app_theme_builder.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace {

// The first newline ends the summary and one blank line after it is dropped as the separator;
// further newlines belong to the description. In "Head\n\n\nBody" two newlines go and "\nBody"
// stays. Joining puts a blank line between the parts, so "One\nTwo" comes back as "One\n\nTwo",
// while an empty description adds nothing after the summary.
TEST(CommitMessageParts, SplitsAndJoins)
{
    const struct {
        const char *message;
        const char *summary;
        const char *description;
        const char *rewritten;  // the message the parts write back
    } cases[] = {
        {"Fix crash\n\nDetails", "Fix crash", "Details", "Fix crash\n\nDetails"},
        {"One\nTwo", "One", "Two", "One\n\nTwo"},
        {"Head\n\n\nBody", "Head", "\nBody", "Head\n\n\nBody"},
        {"Only", "Only", "", "Only"},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        const CommitMessageParts parts = CommitMessageParts::of(QString::fromUtf8(c.message));
        EXPECT_EQ(parts.summary, QString::fromUtf8(c.summary)) << c.message;
        EXPECT_EQ(parts.description, QString::fromUtf8(c.description)) << c.message;
        EXPECT_EQ(parts.message(), QString::fromUtf8(c.rewritten)) << c.message;
    }
}

class CommitComposerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(400, 500);
        window.show();
    }
    CommitComposerInputs inputs(int staged, bool busy = false, bool hasHead = true, bool inspector = false)
    {
        CommitComposerInputs in;
        in.branch = QStringLiteral("main");
        in.author = QStringLiteral("Author: repository Git settings");
        for (int i = 0; i < staged; ++i) {
            GitChange change;
            change.path = QStringLiteral("f%1.txt").arg(i);
            change.scope = ChangeScope::staged;
            change.status = QStringLiteral("M");
            in.staged.push_back(change);
        }
        in.busy = busy;
        in.hasHead = hasHead;
        in.inspector = inspector;
        return in;
    }
    // Parent of the composers, which the tests create on the stack. They go out of scope before
    // the fixture's members, so each leaves its parent first and is not deleted twice.
    QWidget window;
    CommitMessageText message;
    int commits = 0;
    int amends = 0;
};

TEST_F(CommitComposerTest, FieldsAndMessageStayInStepWithoutEchoes)
{
    message.setText(QStringLiteral("Fix crash\n\nDetails"));
    int changes = 0;
    // Connected after the first setText, so the count starts at zero and would catch a write made
    // while the composer fills its own fields.
    QObject::connect(&message, &CommitMessageText::changed, [&] { ++changes; });
    CommitComposer composer(&message, inputs(1), &window);
    EXPECT_EQ(composer.summaryText(), QStringLiteral("Fix crash"));
    EXPECT_EQ(composer.descriptionText(), QStringLiteral("Details"));
    EXPECT_EQ(changes, 0);
    composer.setSummaryText(QStringLiteral("Fix the crash"));
    EXPECT_EQ(message.text(), QStringLiteral("Fix the crash\n\nDetails"));
    // One edit gives one signal. If refilling the fields wrote to the message again, the count
    // would be higher.
    EXPECT_EQ(changes, 1);
    composer.setDescriptionText(QString());
    EXPECT_EQ(message.text(), QStringLiteral("Fix the crash"));
    // A change from elsewhere (a commit cleared it) empties both fields.
    message.setText(QString());
    EXPECT_TRUE(composer.summaryText().isEmpty());
    EXPECT_TRUE(composer.descriptionText().isEmpty());
    // The inspector form reads the same message again.
    message.setText(QStringLiteral("One\nTwo"));
    CommitComposer inspector(&message, inputs(1, false, true, true), &window);
    EXPECT_EQ(inspector.summaryText(), QStringLiteral("One"));
    EXPECT_EQ(inspector.descriptionText(), QStringLiteral("Two"));
    // Reading the message left its single newline alone. This edit rewrites it from the parts,
    // which is when the blank line appears.
    inspector.setDescriptionText(QStringLiteral("Two!"));
    EXPECT_EQ(message.text(), QStringLiteral("One\n\nTwo!"));
}

// Each blocked case has one obstacle and is otherwise ready to commit, so the expected reason can
// come from nothing else. The third summary is three spaces, which counts as empty.
TEST_F(CommitComposerTest, TheButtonSaysWhyItIsDisabled)
{
    const struct {
        int staged;
        bool busy;
        const char *summary;
        const char *text;
        const char *reason;  // empty: enabled
    } cases[] = {
        {2, true, "Fix", "Commit 2 files", "Repository operation in progress"},
        {0, false, "Fix", "Commit 0 files", "Stage files to commit"},
        {1, false, "   ", "Commit 1 file", "Enter a commit summary"},
        {3, false, "Fix", "Commit 3 files", ""},
    };
    for (const auto &c : cases) {
        message.setText(QString::fromUtf8(c.summary));
        CommitComposer composer(&message, inputs(c.staged, c.busy), &window);
        EXPECT_EQ(composer.commitButton()->text(), QString::fromUtf8(c.text));
        const QString reason = QString::fromUtf8(c.reason);
        EXPECT_EQ(composer.commitButton()->isEnabled(), reason.isEmpty()) << c.text;
        EXPECT_EQ(composer.commitButton()->toolTip(), reason.isEmpty() ? QStringLiteral("Commit staged content only") : reason);
    }
    message.setText(QStringLiteral("Fix"));
    CommitComposer composer(&message, inputs(1), &window);
    QObject::connect(&composer, &CommitComposer::commitRequested, [&] { ++commits; });
    // A disabled button ignores click(), so the staged file and the summary set above are what let
    // the signal through.
    composer.commitButton()->click();
    EXPECT_EQ(commits, 1);
}

// The message stays empty here, so the first case also shows that the amend entry is enabled
// without a summary.
TEST_F(CommitComposerTest, AmendNeedsAHeadAndAnIdleModel)
{
    const struct {
        bool hasHead;
        bool busy;
        bool enabled;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto &c : cases) {
        CommitComposer composer(&message, inputs(1, c.busy, c.hasHead), &window);
        const auto entries = composer.actionEntries();
        ASSERT_EQ(entries.size(), 1u);
        const auto &item = std::get<AppMenuItem<QString>>(entries.front());
        EXPECT_EQ(item.label, QStringLiteral("Amend latest commit…"));
        EXPECT_EQ(item.enabled, c.enabled);
    }
}

TEST_F(CommitComposerTest, TheInspectorsFileRowsComeFromAModelMadeOnlyWhenTheListsChange)
{
    CommitComposerInputs in = inputs(3, false, true, true);
    GitChange unstaged;
    unstaged.path = QStringLiteral("new/name.txt");
    unstaged.oldPath = QStringLiteral("old/name.txt");
    unstaged.scope = ChangeScope::unstaged;
    unstaged.status = QStringLiteral("R");
    in.unstaged = {unstaged};
    CommitComposer composer(&message, in, &window);
    composer.resize(320, 600);
    composer.show();
    QListView *list = composer.fileList();
    ASSERT_TRUE(list);
    // This pointer is read again after later setInputs calls, so the composer must refill this
    // model and not put another in its place.
    QAbstractItemModel *rows = list->model();
    QStringList texts;
    for (int row = 0; row < rows->rowCount(); ++row)
        texts << rows->index(row, 0).data().toString();
    EXPECT_EQ(texts, (QStringList{u"Staged files (3)"_qs, u"f0.txt"_qs, u"f1.txt"_qs, u"f2.txt"_qs,
                                  u"Unstaged files (1)"_qs, unstaged.displayPath(), u"main"_qs}));
    EXPECT_EQ(rows->index(1, 0).data(Qt::ToolTipRole).toString(), u"f0.txt"_qs);
    // Row 5 is the rename: a heading, three staged files and the second heading come before it.
    EXPECT_GT(list->visualRect(rows->index(5, 0)).height(), list->visualRect(rows->index(1, 0)).height())
        << "a rename takes two lines";
    EXPECT_TRUE(list->findChildren<QLabel *>().isEmpty()) << "painted rows, no widget per file";
    const int builds = composer.fileBuilds();

    // Typing and an unchanged refresh leave the rows as they are.
    composer.setSummaryText(u"Typing"_qs);
    composer.setInputs(in);
    composer.setInputs(in);
    EXPECT_EQ(composer.fileBuilds(), builds);
    // Another staged file makes them again.
    CommitComposerInputs more = inputs(4, false, true, true);
    more.unstaged = in.unstaged;
    composer.setInputs(more);
    EXPECT_EQ(composer.fileBuilds(), builds + 1);
    EXPECT_EQ(rows->index(0, 0).data().toString(), u"Staged files (4)"_qs);
    composer.grab();

    // Thousands of files are rows of the one list, which scrolls.
    CommitComposerInputs many = inputs(4000, false, true, true);
    composer.setInputs(many);
    // 4000 files and three more rows, as many as the two headings and the branch row of the first
    // list, although nothing is unstaged here.
    EXPECT_EQ(rows->rowCount(), 4003);
    EXPECT_LE(composer.height(), 600);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace quorl
