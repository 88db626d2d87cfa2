#include "features/workbench/presentation/commit_composer.h"

#include "shared/theme/app_theme_builder.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl {
namespace {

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
    QWidget window;
    CommitMessageText message;
    int commits = 0;
    int amends = 0;
};

TEST_F(CommitComposerTest, FieldsAndMessageStayInStepWithoutEchoes)
{
    message.setText(QStringLiteral("Fix crash\n\nDetails"));
    int changes = 0;
    QObject::connect(&message, &CommitMessageText::changed, [&] { ++changes; });
    CommitComposer composer(&message, inputs(1), [&] { ++commits; }, [&] { ++amends; }, &window);
    EXPECT_EQ(composer.summaryText(), QStringLiteral("Fix crash"));
    EXPECT_EQ(composer.descriptionText(), QStringLiteral("Details"));
    EXPECT_EQ(changes, 0);
    composer.setSummaryText(QStringLiteral("Fix the crash"));
    EXPECT_EQ(message.text(), QStringLiteral("Fix the crash\n\nDetails"));
    EXPECT_EQ(changes, 1);
    composer.setDescriptionText(QString());
    EXPECT_EQ(message.text(), QStringLiteral("Fix the crash"));
    // A change from elsewhere (a commit cleared it) empties both fields.
    message.setText(QString());
    EXPECT_TRUE(composer.summaryText().isEmpty());
    EXPECT_TRUE(composer.descriptionText().isEmpty());
    // The inspector form reads the same message again.
    message.setText(QStringLiteral("One\nTwo"));
    CommitComposer inspector(&message, inputs(1, false, true, true), {}, {}, &window);
    EXPECT_EQ(inspector.summaryText(), QStringLiteral("One"));
    EXPECT_EQ(inspector.descriptionText(), QStringLiteral("Two"));
    inspector.setDescriptionText(QStringLiteral("Two!"));
    EXPECT_EQ(message.text(), QStringLiteral("One\n\nTwo!"));
}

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
        CommitComposer composer(&message, inputs(c.staged, c.busy), [&] { ++commits; }, {}, &window);
        EXPECT_EQ(composer.commitButton()->text(), QString::fromUtf8(c.text));
        const QString reason = QString::fromUtf8(c.reason);
        EXPECT_EQ(composer.commitButton()->isEnabled(), reason.isEmpty()) << c.text;
        EXPECT_EQ(composer.commitButton()->toolTip(), reason.isEmpty() ? QStringLiteral("Commit staged content only") : reason);
    }
    message.setText(QStringLiteral("Fix"));
    CommitComposer composer(&message, inputs(1), [&] { ++commits; }, {}, &window);
    composer.commitButton()->click();
    EXPECT_EQ(commits, 1);
}

TEST_F(CommitComposerTest, AmendNeedsAHeadAndAnIdleModel)
{
    const struct {
        bool hasHead;
        bool busy;
        bool enabled;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto &c : cases) {
        CommitComposer composer(&message, inputs(1, c.busy, c.hasHead), {}, [&] { ++amends; }, &window);
        const auto entries = composer.actionEntries();
        ASSERT_EQ(entries.size(), 1u);
        const auto &item = std::get<AppMenuItem<QString>>(entries.front());
        EXPECT_EQ(item.label, QStringLiteral("Amend latest commit…"));
        EXPECT_EQ(item.enabled, c.enabled);
    }
}

}  // namespace
}  // namespace quorl
