// The patch rows of the review diff, the stepping through a request's images, the row texts, and
// the review text dialog's answer.

#include "features/reviews/bloc/review_panel_data.h"
#include "features/reviews/presentation/review_text_dialog.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

std::optional<qint64> none = std::nullopt;

QString rowsOf(const QString &patch)
{
    QStringList rows;
    for (const ReviewLine &line : reviewLines(patch))
        rows << (line.oldLine ? QString::number(*line.oldLine) : u"-"_s) + u'/'
                    + (line.newLine ? QString::number(*line.newLine) : u"-"_s) + u' ' + line.text
                    + (line.commentable() ? u" *"_s : QString());
    return rows.join(u" | "_s);
}

// Old and new path are equal, so the file does not look renamed.
ReviewFile fileAt(const QString &path)
{
    ReviewFile file;
    file.path = path;
    file.oldPath = path;
    return file;
}

}  // namespace

TEST(ReviewLines, NumberRowsByTheirHunks)
{
    struct Row {
        const char *name;
        const char *patch;
        const char *rows;
    };
    // A context row shows two spaces, the separator and the text's own first character. The patch
    // that ends in a line break yields a last row with empty text.
    const Row rows[] = {
        {"counts and a section title", "@@ -4,3 +10,4 @@ int main()\n a\n-b\n+c\n+d",
         "-/- @@ -4,3 +10,4 @@ int main() | 4/10  a | 5/- -b * | -/11 +c * | -/12 +d *"},
        {"a header without counts", "@@ -1 +1 @@\n-x\n+y\n", "-/- @@ -1 +1 @@ | 1/- -x * | -/1 +y * | -/- "},
        {"the no-newline marker advances nothing", "@@ -1,1 +1,1 @@\n-x\n\\ No newline at end of file\n+y",
         "-/- @@ -1,1 +1,1 @@ | 1/- -x * | -/- \\ No newline at end of file | -/1 +y *"},
        {"another first character is left out", "@@ -1,2 +1,2 @@\n a\n?odd\n b",
         "-/- @@ -1,2 +1,2 @@ | 1/1  a | 2/2  b"},
        {"changes before any hunk take no click", "+x\n-y\n@@ -3 +3 @@\n z",
         "-/- +x | -/- -y | -/- @@ -3 +3 @@ | 3/3  z"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(rowsOf(QString::fromUtf8(row.patch)), QString::fromUtf8(row.rows)) << row.name;
}

// The results are positions in files, not among the images. The images sit at 0, 2 and 3, and the
// upper-case ending of b.JPEG counts as one.
TEST(ReviewImages, StepWrapsAroundTheImageFiles)
{
    const QList<ReviewFile> files{fileAt(u"a.png"_s), fileAt(u"notes.txt"_s), fileAt(u"b.JPEG"_s), fileAt(u"c.svg"_s)};
    struct Row {
        const char *name;
        std::optional<ReviewFile> current;
        int step;
        std::optional<qsizetype> chosen;
    };
    // The steps from the text file fit a position of -1 among the three images: one forward gives
    // 0, which is files[0], and one back gives -2, which wraps to 1, which is files[2].
    const Row rows[] = {
        {"next of the middle", files[2], 1, 3},     {"previous of the middle", files[2], -1, 0},
        {"next of the last wraps", files[3], 1, 0}, {"previous of the first wraps", files[0], -1, 3},
        {"next from a text file", files[1], 1, 0},  {"previous from a text file", files[1], -1, 2},
        {"nothing shown", std::nullopt, 1, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(steppedImage(files, row.current, row.step), row.chosen) << row.name;
    EXPECT_EQ(steppedImage({files[0], files[1]}, files[0], 1), std::nullopt) << "one image does not step";
}

TEST(ReviewTexts, RowsAndCardsReadAsTheyShould)
{
    ReviewRequest request;
    request.id = u"7"_s;
    request.title = u"Add the parser"_s;
    request.author = u"lab-user"_s;
    request.state = u"opened"_s;
    EXPECT_EQ(reviewRequestSubtitle(request), u"lab-user · Pull request"_s);
    // Until the branches are set, the subtitle shows "Pull request" in their place.
    request.sourceBranch = u"feature"_s;
    request.targetBranch = u"main"_s;
    request.draft = true;
    EXPECT_EQ(reviewRequestSubtitle(request), u"lab-user · feature → main · Draft"_s);
    EXPECT_EQ(reviewStateLine(request), u"State: opened · Draft · Merge requirements pending"_s);
    // The optional is empty here, and the header still keeps the colon after the path.
    ReviewNote note{QString(), u"octo"_s, u"Nit"_s, u"src/a.cpp"_s, std::nullopt, true, true};
    EXPECT_EQ(reviewNoteHeader(note), u"octo · src/a.cpp: · Resolved"_s);
    // The side "LEFT" is what makes the title say "Old line".
    InlineReviewDraft draft{u"src/a.cpp"_s, u"src/a.cpp"_s, u"x"_s, u"LEFT"_s, 4, 4, none, u"9"_s};
    EXPECT_EQ(reviewDraftTitle(draft), u"src/a.cpp · Old line 4 · Published"_s);
    EXPECT_EQ(mergeMethodLabel(u"rebase"_s), u"Rebase"_s);
    // An unknown method falls back to the label "Merge".
    EXPECT_EQ(mergeMethodLabel(u"other"_s), u"Merge"_s);
}

TEST(ReviewTextDialog, SavesTheTextExactlyAsTyped)
{
    struct Row {
        const char *name;
        const char *typed;
        bool save;
        std::optional<QString> result;
    };
    // A saved empty text and a cancel must stay apart: the first is an optional holding an empty
    // string, the second an optional holding nothing.
    const Row rows[] = {
        {"spaces and a line break kept", " spaced", true, u" spaced\n"_s},
        {"an empty field saves empty", "", true, QString()},
        {"cancel gives nothing", "text", false, std::nullopt},
    };
    for (const Row &row : rows) {
        auto *dialog = new ReviewTextDialog(u"Reply to octo"_s, QString());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Taken before the click, because the dialog deletes itself once closed while the future
        // is still read below.
        const Future<std::optional<QString>> result = dialog->result();
        dialog->open();
        EXPECT_EQ(dialog->field()->width(), 560) << row.name;
        QTest::keyClicks(dialog->field(), QString::fromUtf8(row.typed));
        // Only the first row has a non-empty result, so only there Return adds the line break its
        // result ends with.
        if (row.result && !row.result->isEmpty())
            QTest::keyClick(dialog->field(), Qt::Key_Return);
        dialog->findChild<QPushButton *>(row.save ? u"review-text-save"_s : u"review-text-cancel"_s)->click();
        // No event loop runs between the click and this check, so the click itself has to complete
        // the future.
        ASSERT_TRUE(result.isCompleted()) << row.name;
        // The future comes in as a parameter, so it lives in the coroutine's own frame.
        auto reading = [](Future<std::optional<QString>> f) -> QCoro::Task<std::optional<QString>> {
            co_return co_await f;
        };
        EXPECT_EQ(runTask(reading(result)), row.result) << row.name;
    }
}
