// The conflict dialog on conflicts that a real merge stopped on, driven through its widgets; Git
// then shows in the index exactly the result that was chosen.

#include "conflict_repo.h"

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/workflows/git_workflow.h"
#include "features/git_workflow/bloc/conflict_dialog_data.h"
#include "features/git_workflow/presentation/conflict_dialog.h"
#include "features/images/presentation/remote_preview.h"

#include "support/fake_executable.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace conflict_dialog_tests {
namespace {

// The stopped merge, made once for the program and copied for each test.
const TestRepo &conflictSource()
{
    // A function-local static is built on the first call and lives until the program ends, so the
    // reference handed out stays valid for each fixture that copies from it. Tests work on their
    // copies; writing to this repository would leak into the tests that come after.
    static TestRepo source;
    // The comma expression runs buildConflicts for its side effect and yields true, which lets a
    // static initialiser make the conflicts exactly once. The cast below only keeps the compiler
    // from warning about an unused variable.
    static const bool built = (buildConflicts(source), true);
    (void)built;
    return source;
}

// The known Meld tool, run as a fake program with that script.
MergeToolStatus fakeMeld(const TempDir &bin, const QString &script)
{
    MergeToolStatus status;
    // The search result is dereferenced directly, so an entry with the id "meld" has to stay in
    // knownTools(). Starting from the real entry means the tests exercise the arguments and
    // messages of the known tool, with only the program itself replaced.
    status.tool = *std::find_if(MergeTools::knownTools().begin(), MergeTools::knownTools().end(),
                                [](const MergeTool &tool) { return tool.id == u"meld"_s; });
    // The script is created in the caller's folder, so the caller keeps that TempDir in scope for
    // as long as the dialog may start the tool.
    status.executable = makeFakeExecutable(bin.path(), u"meld-fake"_s, script);
    return status;
}

// A private copy of the stopped merge with real Git services on top, plus helpers that drive the
// dialog by object name and read the index back through Git. Widgets are found by key only, so
// renaming an object in the dialog breaks the tests here.
struct DialogFixture {
    // The body runs after the members declared at the bottom are initialised, so the service and
    // the copied repository are ready to be opened.
    DialogFixture() { repository = runTask(service.open(repo.path())); }

    ConflictVersions read(const QString &path)
    {
        return runTask(GitWorkflow::conflictVersions(service, repository, path));
    }
    // The versions are read here, before the dialog is built, so a test that changes the working
    // copy must do so before calling open. The dialog gets a pointer to this fixture's service and
    // must be destroyed first; tests ensure that by declaring the fixture before the dialog.
    // Without a tool, no merge tool button is offered.
    std::unique_ptr<ConflictDialog> open(const QString &path, std::optional<MergeToolStatus> tool = std::nullopt)
    {
        auto dialog = std::make_unique<ConflictDialog>(WorkflowGit(&service, repository), read(path), std::move(tool));
        dialog->show();
        return dialog;
    }
    template<typename T = QPushButton>
    static T *child(ConflictDialog &dialog, const QString &key)
    {
        T *found = dialog.findChild<T *>(key);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a pointer.
        EXPECT_TRUE(found) << key.toStdString();
        return found;
    }
    static void click(ConflictDialog &dialog, const QString &key)
    {
        // Rows and states show once the event loop has turned.
        QPushButton *button = nullptr;
        // The button is looked up anew on each pass, since choosing a block renumbers the rows and
        // an earlier pointer could belong to a row that is gone. The pointer clicked below is the
        // one from the pass that found it visible and enabled. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] {
            button = dialog.findChild<QPushButton *>(key);
            return button && button->isVisible() && button->isEnabled();
        })) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Waits for the resolution to go through and the dialog to close.
    static void waitResolved(ConflictDialog &dialog)
    {
        // Waiting for either outcome lets a refused resolution fail at once with its own message
        // on the next line, instead of running into the timeout.
        ASSERT_TRUE(waitUntil([&] { return dialog.resolved() || dialog.data().error; })) << "no answer";
        ASSERT_FALSE(dialog.data().error) << dialog.data().error->toStdString();
        EXPECT_FALSE(dialog.isVisible());
    }

    // Each line reads mode, object id, stage, tab, path. An unresolved path has entries at stages
    // 1 (base), 2 (ours) and 3 (theirs), less any side that lacks the file; a resolved one has a
    // single entry at stage 0, or no line at all when it was deleted. The checks therefore search
    // for patterns such as " 2\t".
    QString stages(const QString &path) { return repo.gitText({u"ls-files"_s, u"--stage"_s, u"--"_s, path}); }
    QString staged(const QString &path)
    {
        // The index against HEAD, so it is empty when the index holds ours. Turning off external
        // diff programs keeps a developer's own Git configuration from changing the text that is
        // compared.
        return QString::fromUtf8(repo.git({u"diff"_s, u"--cached"_s, u"--no-ext-diff"_s, u"--"_s, path}));
    }
    // What the index shows against HEAD when it holds theirs: the diff from main to topic.
    QString diffBetween(const QString &from, const QString &to, const QString &path)
    {
        return QString::fromUtf8(repo.git({u"diff"_s, u"--no-ext-diff"_s, from, to, u"--"_s, path}));
    }
    QString theirsDiff(const QString &path) { return diffBetween(u"main"_s, u"topic"_s, path); }
    // ":path" names the stage 0 entry, which exists only once the path is resolved. The blob is
    // read raw, so carriage returns and bytes that are not UTF-8 arrive unchanged. A submodule
    // entry names a commit, not a blob, and is checked through stages instead.
    QByteArray indexed(const QString &path) { return repo.git({u"cat-file"_s, u"blob"_s, u':' + path}); }

    // The declaration order matters: members are initialised from top to bottom, services takes
    // the address of spawner, and service refers into services. Destruction runs the other way
    // round, so nothing outlives what it points to.
    TestRepo repo{TestRepo::CopyOf{conflictSource()}};
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitService &service = services.git();
    GitRepository repository;
};

// One resolution: the path, what the user does in the dialog, and what the index holds after.
struct ResolveCase {
    const char *name;
    QString path;
    // Has to end with an action that resolves the file, because the test then waits for the dialog
    // to answer and close.
    std::function<void(ConflictDialog &)> drive;
    // Against the fixture once resolved; none: the index holds the path's theirs (a stage) or ours.
    std::function<void(DialogFixture &)> check;
};

// Proves that theirs was staged without knowing the content: HEAD is main, so the index diff must
// equal the diff from main to topic. The missing stage 1 shows that the conflict is gone, and the
// last check stops two empty diffs from passing as a match.
void expectTheirs(DialogFixture &f, const QString &path)
{
    EXPECT_FALSE(f.stages(path).contains(u" 1\t"_s));
    EXPECT_EQ(f.staged(path), f.theirsDiff(path));
    EXPECT_FALSE(f.staged(path).isEmpty());
}

// An empty diff against HEAD means the index holds ours, but an unlisted path that HEAD lacks
// would also give one, so the path must still have an entry. It does not suit a side that deleted
// the file; that case has its own checks.
void expectOurs(DialogFixture &f, const QString &path)
{
    EXPECT_FALSE(f.stages(path).isEmpty());
    EXPECT_FALSE(f.stages(path).contains(u" 2\t"_s));
    EXPECT_EQ(f.staged(path), QString());
}

// Only strings and lambdas are built while the program loads; repositories and widgets are first
// touched when a test runs its case. An ASSERT inside a lambda leaves that lambda alone, and the
// test still goes on to wait for the resolution.
const ResolveCase resolveCases[] = {
    {"ThreeBlocksChosenOneByOne", u"text.txt"_s,
     [](ConflictDialog &d) {
         ASSERT_EQ(d.blocks().size(), 3);
         EXPECT_EQ(DialogFixture::child<QLabel>(d, u"conflict-blocks-left"_s)->text(),
                   u"3 conflict blocks left. Choose a side for each, or edit the text."_s);
         // Blocks are numbered among those still open, so each choice moves the next one to index
         // 0. Ours on the first gives a1, theirs on the second b2, and both on the third c1
         // followed by c2, which is the text checked below.
         DialogFixture::click(d, u"block-0-ours"_s);
         DialogFixture::click(d, u"block-0-theirs"_s);  // the old second block, now the first
         DialogFixture::click(d, u"block-0-both"_s);
         EXPECT_EQ(DialogFixture::child<QLabel>(d, u"conflict-blocks-done"_s)->text(),
                   u"No conflict blocks left. Review the result, then save it."_s);
         DialogFixture::click(d, u"save-conflict-result"_s);
     },
     [](DialogFixture &f) { EXPECT_EQ(f.indexed(u"text.txt"_s), threeBlocks("a1", "b2", "c1\nc2")); }},
    {"CrLfKeptAfterTypingBareLineFeeds", u"crlf.txt"_s,
     [](ConflictDialog &d) {
         ASSERT_EQ(d.blocks().size(), 1);
         DialogFixture::click(d, u"block-0-theirs"_s);
         QPlainTextEdit *editor = d.editor();
         editor->moveCursor(QTextCursor::End);
         QTest::keyClicks(editor, u"w"_s);
         // Return enters a plain line break in the editor. The file uses CRLF, so the saved result
         // must have "w\r\nv" at its end, with the typed break converted like the others.
         QTest::keyClick(editor, Qt::Key_Return);
         QTest::keyClicks(editor, u"v"_s);
         DialogFixture::click(d, u"save-conflict-result"_s);
     },
     [](DialogFixture &f) { EXPECT_EQ(f.indexed(u"crlf.txt"_s), QByteArray("x\r\nY2\r\nz\r\nw\r\nv")); }},
    {"Diff3BaseChosen", u"diff3.txt"_s,
     [](ConflictDialog &d) {
         ASSERT_EQ(d.blocks().size(), 1);
         // The base button depends on the conflict carrying a base section, which is there only
         // with diff3 style markers.
         ASSERT_TRUE(d.blocks()[0].base);
         DialogFixture::click(d, u"block-0-base"_s);
         DialogFixture::click(d, u"save-conflict-result"_s);
     },
     [](DialogFixture &f) {
         EXPECT_EQ(f.indexed(u"diff3.txt"_s), QByteArray("p\nq\nr\n"));
         // The parent of main still has the base content, so staging the base looks like the
         // change from main back to main^.
         EXPECT_EQ(f.staged(u"diff3.txt"_s), f.diffBetween(u"main"_s, u"main^"_s, u"diff3.txt"_s));
     }},
    {"NoFinalNewlineKeptByEditing", u"nofinal.txt"_s,
     [](ConflictDialog &d) {
         DialogFixture::click(d, u"block-0-theirs"_s);
         EXPECT_EQ(d.editorText(), u"m\nN2\n"_s);  // Git's markers end every line
         d.editor()->moveCursor(QTextCursor::End);
         // Removes the newline that the markers added, leaving "m\nN2". The diff compared
         // afterwards also records a missing final newline, so a stray one would show up as a
         // difference.
         QTest::keyClick(d.editor(), Qt::Key_Backspace);
         DialogFixture::click(d, u"save-conflict-result"_s);
     },
     [](DialogFixture &f) { expectTheirs(f, u"nofinal.txt"_s); }},
    {"ImageTheirs", u"image.png"_s, [](ConflictDialog &d) { DialogFixture::click(d, u"use-stage-3"_s); },
     [](DialogFixture &f) { expectTheirs(f, u"image.png"_s); }},
    {"BinaryOurs", u"data.bin"_s, [](ConflictDialog &d) { DialogFixture::click(d, u"use-stage-2"_s); },
     [](DialogFixture &f) { expectOurs(f, u"data.bin"_s); }},
    {"SubmoduleTheirsCommit", u"sub"_s,
     [](ConflictDialog &d) {
         EXPECT_EQ(DialogFixture::child(d, u"use-stage-3"_s)->text(),
                   u"Use the theirs · Incoming commit and mark resolved"_s);
         DialogFixture::click(d, u"use-stage-3"_s);
     },
     [](DialogFixture &f) {
         // Mode 160000 marks a submodule entry, whose object id is the chosen commit itself. The
         // forty c's are the id on their side.
         EXPECT_EQ(f.stages(u"sub"_s), u"160000 "_s + QString(40, u'c') + u" 0\tsub"_s);
         expectTheirs(f, u"sub"_s);
     }},
    {"DeletedByOursDeletes", u"gone.txt"_s,
     [](ConflictDialog &d) {
         EXPECT_EQ(DialogFixture::child(d, u"use-stage-2"_s)->text(),
                   u"Delete the file (ours · Current branch removed it) and mark resolved"_s);
         DialogFixture::click(d, u"use-stage-2"_s);
     },
     [](DialogFixture &f) {
         // Ours deleted the file, so HEAD lacks it too: the path leaves the index without a staged
         // change, and the working copy has to go as well.
         EXPECT_EQ(f.stages(u"gone.txt"_s), QString());
         EXPECT_EQ(f.staged(u"gone.txt"_s), QString());
         EXPECT_FALSE(QFile::exists(f.repo.path() + u"/gone.txt"_s));
     }},
    {"DeletedByOursTakesTheirs", u"gone.txt"_s, [](ConflictDialog &d) { DialogFixture::click(d, u"use-stage-3"_s); },
     [](DialogFixture &f) { expectTheirs(f, u"gone.txt"_s); }},
    {"LinkTheirs", u"link"_s, [](ConflictDialog &d) { DialogFixture::click(d, u"use-stage-3"_s); },
     [](DialogFixture &f) {
         expectTheirs(f, u"link"_s);
         // Mode 120000 shows that the entry is still a symbolic link and not a regular file
         // holding the target as text.
         EXPECT_TRUE(f.stages(u"link"_s).startsWith(u"120000 "_s));
         // Qt gives the target as an absolute path, so only its end can be compared.
         EXPECT_TRUE(QFile::symLinkTarget(f.repo.path() + u"/link"_s).endsWith(u"/v2"_s));
     }},
};

class ConflictDialogResolves : public ::testing::TestWithParam<ResolveCase> {};

// Runs one row on its own copy of the merge: open, drive, wait for the dialog to close, then ask
// Git. The index is read only after the wait, since the resolution finishes asynchronously.
TEST_P(ConflictDialogResolves, TheIndexHoldsTheChosenResult)
{
    const ResolveCase &c = GetParam();
    DialogFixture f;
    std::unique_ptr<ConflictDialog> dialog = f.open(c.path);
    c.drive(*dialog);
    DialogFixture::waitResolved(*dialog);
    c.check(f);
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Kinds, ConflictDialogResolves, ::testing::ValuesIn(resolveCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConflictDialogViews, EachKindShowsItsBody)
{
    // One copy serves all four dialogs because none of them resolves anything. Each block destroys
    // its dialog before the next opens.
    DialogFixture f;
    {
        std::unique_ptr<ConflictDialog> text = f.open(u"text.txt"_s);
        EXPECT_EQ(text->findChild<QLabel *>(u"conflict-title"_s)->text(), u"Resolve · text.txt"_s);
        EXPECT_EQ(text->findChild<QLabel *>(u"conflict-summary"_s)->text(),
                  u"Merge: ours is the current branch; theirs is the incoming."_s);
        auto *tabs = text->findChild<QTabWidget *>(u"conflict-tabs"_s);
        ASSERT_TRUE(tabs);
        // Tabs count from 0, so the dialog opens on the fourth, just past ours at 1 and theirs at
        // 2.
        EXPECT_EQ(tabs->currentIndex(), 3);
        EXPECT_EQ(tabs->tabText(1), u"Ours · Current branch"_s);
        EXPECT_EQ(tabs->tabText(2), u"Theirs · Incoming"_s);
        EXPECT_TRUE(text->findChild<QPushButton *>(u"save-conflict-result"_s));
        EXPECT_FALSE(text->findChild<QPushButton *>(u"open-merge-tool"_s));
    }
    {
        std::unique_ptr<ConflictDialog> sub = f.open(u"sub"_s);
        EXPECT_TRUE(sub->findChild<QWidget *>(u"submodule-conflict"_s));
        EXPECT_FALSE(sub->findChild<QPushButton *>(u"save-conflict-result"_s));
        // A submodule conflict is a choice between two commits, so there is no text to edit or
        // save and editor() is null.
        EXPECT_FALSE(sub->editor());
        EXPECT_EQ(sub->findChild<QLabel *>(u"submodule-stage-2"_s)->text(), QString(40, u'b'));
    }
    {
        std::unique_ptr<ConflictDialog> binary = f.open(u"data.bin"_s);
        EXPECT_EQ(binary->findChild<QLabel *>(u"binary-conflict-note"_s)->text(),
                  u"Binary conflict. Choose the exact ours or theirs version below, or use a merge tool. A missing "
                  "side resolves by deleting the file."_s);
        EXPECT_FALSE(binary->findChild<QPushButton *>(u"save-conflict-result"_s));
    }
    {
        std::unique_ptr<ConflictDialog> image = f.open(u"image.png"_s);
        auto *preview = image->findChild<RemotePreview *>(u"binary-ours-theirs"_s);
        ASSERT_TRUE(preview);
        // The comparison is made by the build that follows the loaded pair.
        ASSERT_TRUE(waitUntil([&] { return preview->imageReview() || preview->error(); }));
        EXPECT_TRUE(preview->imageReview()) << preview->error().value_or(QString()).toStdString();
    }
}

TEST(ConflictDialogViews, AFailedResolutionIsShownAndTheDialogStays)
{
    DialogFixture f;
    std::unique_ptr<ConflictDialog> dialog = f.open(u"text.txt"_s);
    DialogFixture::click(*dialog, u"save-conflict-result"_s);  // markers left
    ASSERT_TRUE(waitUntil([&] { return dialog->data().error.has_value(); }));
    EXPECT_EQ(*dialog->data().error, u"Remove conflict markers before marking this file resolved."_s);
    // The error is in the data before the label shows it, so visibility needs its own wait.
    EXPECT_TRUE(waitUntil([&] { return dialog->findChild<QLabel *>(u"conflict-error"_s)->isVisible(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->data().busy);
    // Stage 2 is still listed, so the refused save left the conflict in the index untouched.
    EXPECT_TRUE(f.stages(u"text.txt"_s).contains(u" 2\t"_s));
}

// The working copy alone never makes a file binary: missing or not UTF-8, the editor starts from ours.
TEST(ConflictDialogViews, AWorkingCopyThatIsNotTextStartsTheEditorFromOurs)
{
    DialogFixture f;
    // 0xff and 0xfe never occur in valid UTF-8. The file is written before open because the dialog
    // works on the versions read at that moment.
    f.repo.write(u"diff3.txt"_s, "p\n\xff\xfe\n");
    std::unique_ptr<ConflictDialog> dialog = f.open(u"diff3.txt"_s);
    EXPECT_FALSE(dialog->binary());
    ASSERT_TRUE(dialog->editor());
    // Plain ours, with no markers, since the damaged working copy that held them cannot be used.
    EXPECT_EQ(dialog->editorText(), u"p\nQ1\nr\n"_s);
    QFile::remove(f.repo.path() + u"/diff3.txt"_s);
    std::unique_ptr<ConflictDialog> missing = f.open(u"diff3.txt"_s);
    EXPECT_EQ(missing->editorText(), u"p\nQ1\nr\n"_s);
}

// A tool whose MERGED copy is not UTF-8 is offered as bytes, and those bytes are what gets staged.
TEST(ConflictDialogTools, AResultThatIsNotUtf8IsKeptAsBytes)
{
    DialogFixture f;
    TempDir bin;
    // The fake tool writes its result to the path passed as second argument, which is where the
    // dialog then finds the merged copy. Octal 377 is the byte 0xff, which makes the result
    // invalid as UTF-8.
    MergeToolStatus status = fakeMeld(bin, u"printf 'p\\n\\377Q\\n' > \"$2\""_s);
    status.source = u"PATH"_s;
    std::unique_ptr<ConflictDialog> dialog = f.open(u"diff3.txt"_s, status);
    const QString before = dialog->editorText();
    DialogFixture::click(*dialog, u"open-merge-tool"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog->data().toolRunning; }));
    EXPECT_EQ(dialog->data().toolMessage, u"The Meld result is ready. Use it to mark this file resolved."_s);
    EXPECT_EQ(dialog->data().toolResult, QByteArray("p\n\377Q\n"));
    // Bytes that cannot be decoded stay out of the editor, so the user's text there is kept and
    // the result waits behind its own button.
    EXPECT_EQ(dialog->editorText(), before);
    DialogFixture::click(*dialog, u"use-merge-tool-result"_s);
    DialogFixture::waitResolved(*dialog);
    EXPECT_EQ(f.indexed(u"diff3.txt"_s), QByteArray("p\n\377Q\n"));
}

TEST(ConflictDialogTools, ATextResultGoesIntoTheEditor)
{
    DialogFixture f;
    TempDir bin;
    MergeToolStatus status = fakeMeld(bin, u"printf 'p\\nmerged\\nr\\n' > \"$2\""_s);
    status.source = u"PATH"_s;
    std::unique_ptr<ConflictDialog> dialog = f.open(u"diff3.txt"_s, status);
    DialogFixture::click(*dialog, u"open-merge-tool"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog->data().toolRunning; }));
    EXPECT_EQ(dialog->data().toolMessage, u"The Meld result is in Result. Review it, then save and mark resolved."_s);
    // A result is either put in the editor as text or held as bytes, not both. Here it is text, so
    // nothing is staged until the user saves.
    EXPECT_FALSE(dialog->data().toolResult);
    EXPECT_EQ(dialog->editorText(), u"p\nmerged\nr\n"_s);
    DialogFixture::click(*dialog, u"save-conflict-result"_s);
    DialogFixture::waitResolved(*dialog);
    EXPECT_EQ(f.indexed(u"diff3.txt"_s), QByteArray("p\nmerged\nr\n"));
}

TEST(ConflictDialogTools, TheDialogCannotCloseWhileTheToolRunsAndCancellingReportsIt)
{
    DialogFixture f;
    TempDir bin;
    // With exec the sleep replaces the shell, so cancelling ends the sleeping process itself
    // rather than a shell that leaves it behind. Thirty seconds keeps the tool running until the
    // test cancels it.
    MergeToolStatus status = fakeMeld(bin, u"exec sleep 30"_s);
    std::unique_ptr<ConflictDialog> dialog = f.open(u"diff3.txt"_s, status);
    DialogFixture::click(*dialog, u"open-merge-tool"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog->data().toolRunning; }));
    // Rejecting is also what Escape does in a Qt dialog; while the tool runs it must be refused.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    // The side buttons are locked while the tool runs, so a second resolution cannot start beside
    // it. After cancelling they must come back, as the last check shows.
    EXPECT_TRUE(waitUntil([&] { return !dialog->findChild<QPushButton *>(u"use-stage-2"_s)->isEnabled(); }));
    DialogFixture::click(*dialog, u"cancel-merge-tool"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog->data().toolRunning; }));
    EXPECT_TRUE(dialog->data().toolMessage->startsWith(u"The merge in Meld was cancelled; nothing was applied."_s));
    EXPECT_TRUE(waitUntil([&] { return dialog->findChild<QPushButton *>(u"use-stage-2"_s)->isEnabled(); }));
}

// The derived values, on versions made by hand.
struct KindCase {
    const char *name;
    QString path;
    // nullopt means that this version does not exist, which differs from a file that is there but
    // empty.
    std::optional<QByteArray> base, ours, theirs, working;
    bool binary;
    QString reference;
};

// A file is binary by its name, ignoring case (a.GIF holds plain letters), or when a side has a
// zero byte or is not UTF-8. The working copy does not count: "\xff" there leaves the file text.
// The reference is the working copy if it decodes, else ours, else empty; theirs is not used, so
// "t" alone gives "". The zero byte row passes a length of 2 because a plain literal would end at
// the zero. A byte order mark stays as U+FEFF, so saving does not drop it.
const KindCase kindCases[] = {
    {"Text", u"a.txt"_s, "b\n", "o\n", "t\n", "w\n", false, u"w\n"_s},
    {"SvgIsText", u"a.svg"_s, "<svg/>", "<svg/>", "<svg/>", "<svg/>", false, u"<svg/>"_s},
    {"GifIsBinary", u"a.GIF"_s, "GIF", "GIF", "GIF", "GIF", true, u"GIF"_s},
    {"ZeroByte", u"a.txt"_s, "b", QByteArray("o\0", 2), "t", "w", true, u"w"_s},
    {"NotUtf8Side", u"a.txt"_s, "b", "o", "\xff", "w", true, u"w"_s},
    {"WorkingNotUtf8", u"a.txt"_s, "b", "o", "t", "\xff", false, u"o"_s},
    {"WorkingMissing", u"a.txt"_s, "b", "o", "t", std::nullopt, false, u"o"_s},
    {"NothingText", u"a.txt"_s, std::nullopt, std::nullopt, "t", std::nullopt, false, u""_s},
    {"ByteOrderMarkKept", u"a.txt"_s, "b", "o", "t", "\xef\xbb\xbfw", false, u"\uFEFFw"_s},
};

class ConflictKinds : public ::testing::TestWithParam<KindCase> {};

// Needs neither a repository nor a dialog: both functions derive their answer from the versions
// alone.
TEST_P(ConflictKinds, AreJudgedFromTheVersions)
{
    const KindCase &c = GetParam();
    ConflictVersions versions;
    versions.path = c.path;
    versions.base = c.base;
    versions.ours = c.ours;
    versions.theirs = c.theirs;
    versions.working = c.working;
    EXPECT_EQ(conflictBinary(versions), c.binary);
    EXPECT_EQ(conflictReference(versions), c.reference);
}

INSTANTIATE_TEST_SUITE_P(Versions, ConflictKinds, ::testing::ValuesIn(kindCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ConflictSummaries, NameTheSidesByOperation)
{
    // Git replays commits on top of the target branch during a rebase, so ours is the target and
    // theirs the user's own commit. Texts that kept the merge wording would lead users to pick the
    // wrong side.
    EXPECT_EQ(conflictSummary(GitOperation::rebase),
              u"Rebase: ours is the branch you are rebasing onto; theirs is your commit being replayed."_s);
    EXPECT_EQ(conflictSides(GitOperation::rebase).ours, u"Rebasing onto"_s);
    EXPECT_EQ(conflictSides(GitOperation::rebase).theirs, u"Your commit"_s);
    EXPECT_EQ(conflictSummary(GitOperation::cherryPick),
              u"Cherry-pick: ours is the current branch; theirs is the picked commit."_s);
    EXPECT_EQ(conflictSummary(GitOperation::revert),
              u"Revert: ours is the current branch; theirs is the reverted change."_s);
    // Without a known operation the summary falls back to a neutral "Conflict", while theirs keeps
    // the label it has in a merge.
    EXPECT_EQ(conflictSummary(std::nullopt), u"Conflict: ours is the current branch; theirs is the incoming."_s);
    EXPECT_EQ(conflictSides(std::nullopt).theirs, u"Incoming"_s);
}

// What the editor shows and gives back: carriage returns survive every way through it.
TEST(ConflictEditorTexts, KeepEveryCarriageReturn)
{
    ConflictVersions versions;
    // The reference is the text the editor started from, and text is what it should give back. The
    // rows cover CRLF throughout, CRLF mixed with bare line feeds, and lone carriage returns, the
    // last with an added "c\r" that the reference does not have.
    const struct {
        QString reference;
        QString text;
    } rows[] = {{u"a\r\nb\r\n"_s, u"a\r\nb\r\n"_s}, {u"a\r\nb\n"_s, u"a\r\nb\n"_s}, {u"a\rb\n"_s, u"a\rb\nc\r"_s}};
    for (const auto &row : rows) {
        const ConflictEditorText editor = ConflictEditorText::forReference(row.reference, versions);
        QPlainTextEdit edit;
        // A text document turns carriage returns into line breaks of its own, so shown() has to
        // prepare the text before the editor gets it.
        edit.setPlainText(editor.shown(row.text));
        // The raw text keeps Qt's own paragraph separators and special characters, which
        // toPlainText would replace; read() turns it back into file text.
        const QString back = editor.read(edit.document()->toRawText());
        // The round trip is complete only with keepLineEndings, which saves the endings the
        // reference had. For the mixed row, "a\r\nb\n" must return with its first break as CRLF
        // and its second as a bare line feed.
        EXPECT_EQ(keepLineEndings(back, row.reference), row.text) << row.reference.toStdString();
    }
}

}  // namespace
}  // namespace conflict_dialog_tests
