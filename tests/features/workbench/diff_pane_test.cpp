/*
 * Drives the diff pane against a Git repository set up for each test, from the change it is given
 * to the body it shows: a text diff, an image comparison or an error sentence. Git processes start
 * through a spawner that can hold and count them, so a test can act while a load is under way. The
 * pane's bloc runs the load and publishes state, and the pane renders it afterwards, which is why
 * tests wait for the bloc and often call render() before reading widgets. Images travel as an
 * ImagePair that the pane disposes when it is replaced, and the review compares its pixels in a
 * further step.
 */
#include "features/workbench/presentation/diff_pane.h"
#include "features/workbench/presentation/text_diff.h"
#include "features/images/presentation/image_review.h"

#include "core/git/git_service.h"
#include "shared/theme/app_theme_builder.h"

#include "gated_spawner.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include "features/images/review_driver.h"

#include <QBuffer>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace std::chrono_literals;

// Both files are committed and then given one more line, so every test starts with two unstaged
// changes, "+two" in a.txt and "+dos" in b.txt. The pane, the model and the service are linked by
// raw pointers, so they are built from the service up and must be taken down from the pane back.
class DiffPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        repo.commitFile(QStringLiteral("a.txt"), "one\n", QStringLiteral("first"));
        repo.commitFile(QStringLiteral("b.txt"), "uno\n", QStringLiteral("second"));
        repo.write(QStringLiteral("a.txt"), "one\ntwo\n");
        repo.write(QStringLiteral("b.txt"), "uno\ndos\n");
        service = std::make_unique<GitService>(&spawner);
        repository = runTask(service->open(repo.path()));
        model = std::make_unique<RepositoryModel>(service.get(), repository, false);
        const GitSnapshot snapshot = runTask(service->snapshot(repository));
        // Only two files differ at this point, so whatever is not a.txt is b.txt.
        for (const GitChange &change : snapshot.changes)
            (change.path == u"a.txt" ? changeA : changeB) = change;
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(700, 500);
        window.show();
    }
    void TearDown() override
    {
        // Held runs are let go first, so that nothing taken down below is left waiting for a
        // process that cannot finish.
        spawner.release();
        pane.reset();
        model.reset();
        runTask(service->dispose());
    }

    // A second call builds the new pane before the old one is destroyed, and references returned
    // earlier then dangle.
    DiffPane &open(const GitChange &change, int revision = 1)
    {
        pane = std::make_unique<DiffPane>(model.get(), change, revision, &window);
        pane->resize(700, 500);
        pane->show();
        return *pane;
    }
    // Both tests are needed: a refresh of a change already shown runs with loading still false, so
    // that flag alone would report the pane as settled too early.
    bool settled() { return !pane->bloc().isRunning() && !pane->bloc().data()->loading; }

    TestRepo repo;
    GatedSpawner spawner;
    std::unique_ptr<GitService> service;
    GitRepository repository;
    std::unique_ptr<RepositoryModel> model;
    GitChange changeA;
    GitChange changeB;
    QWidget window;
    std::unique_ptr<DiffPane> pane;
};

TEST_F(DiffPaneTest, ShowsTheDiffOfTheChange)
{
    DiffPane &shown = open(changeA);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The body is switched after the bloc has its result, so this is a second wait. Other tests
    // call render() to get there at once.
    ASSERT_TRUE(waitUntil([&] { return shown.currentBody() == shown.textDiff(); }));
    EXPECT_TRUE(shown.textDiff()->text().contains(u"+two"));
    EXPECT_EQ(shown.pathLabel()->text(), QStringLiteral("a.txt"));
    EXPECT_EQ(shown.sidesLabel()->toolTip(), repository.path);
    EXPECT_FALSE(shown.sourceButton()->isVisible());
}

// The clicks arrive while the first load is held and are merged into one follow-up load, which
// makes 1 + 1 = 2 and not 1 + 5 = 6. One follow-up is still needed, because the running load may
// have read the files before the last click.
TEST_F(DiffPaneTest, FiveRefreshesDuringOneLoadCostTwoLoads)
{
    // Set before the pane opens, since opening it already starts the first diff.
    spawner.held = QStringLiteral("diff");
    DiffPane &shown = open(changeA);
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    for (int i = 0; i < 5; ++i)
        shown.refreshButton()->click();
    EXPECT_EQ(spawner.count(QStringLiteral("diff")), 1);
    spawner.release();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // A pause after settling gives a surplus third load time to show up in the counts.
    nothingMoreWithin(50ms);
    EXPECT_EQ(spawner.count(QStringLiteral("diff")), 2);
    EXPECT_EQ(shown.bloc().loadsStarted(), 2);
}

TEST_F(DiffPaneTest, AnotherChangeDropsTheFirstResult)
{
    spawner.held = QStringLiteral("diff");
    DiffPane &shown = open(changeA);
    QStringList published;
    // The first diff is still held when the listener is added, so no published text is missed.
    shown.bloc().listen(&window, [&](const auto &state) {
        if (state.data()->text)
            published << *state.data()->text;
    });
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    shown.setInputs(model.get(), changeB, 1);
    // A different change goes back to loading at once, because the old diff would be wrong under
    // the new path. A new revision of the same change does not.
    EXPECT_TRUE(shown.bloc().data()->loading);
    spawner.release();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // A single entry means a.txt's late result was never published, not merely overwritten by
    // b.txt's.
    ASSERT_EQ(published.size(), 1);
    EXPECT_TRUE(published[0].contains(u"+dos"));
    EXPECT_FALSE(published[0].contains(u"+two"));
}

TEST_F(DiffPaneTest, ANewRevisionKeepsTheShownDiffUntilTheNewOneArrives)
{
    DiffPane &shown = open(changeA);
    ASSERT_TRUE(waitUntil([&] { return settled() && shown.currentBody() == shown.textDiff(); }));
    repo.write(QStringLiteral("a.txt"), "one\ntwo\nthree\n");
    spawner.held = QStringLiteral("diff");
    shown.setInputs(model.get(), changeA, 2);
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    // Rendering in the middle of the load shows that the old text body stays in place and no
    // loading view takes over.
    shown.render();
    EXPECT_FALSE(shown.bloc().data()->loading);
    EXPECT_EQ(shown.currentBody(), shown.textDiff());
    spawner.release();
    // Waits on isRunning alone, as loading was false throughout this refresh.
    ASSERT_TRUE(waitUntil([&] { return !shown.bloc().isRunning(); }));
    shown.render();
    EXPECT_TRUE(shown.textDiff()->text().contains(u"+three"));
    // The same revision again loads nothing.
    const int loads = spawner.count(QStringLiteral("diff"));
    shown.setInputs(model.get(), changeA, 2);
    nothingMoreWithin(30ms);
    EXPECT_EQ(spawner.count(QStringLiteral("diff")), loads);
}

TEST_F(DiffPaneTest, AFailedLoadShowsItsSentenceAndRefreshRetries)
{
    GitChange broken = changeA;
    broken.scope = ChangeScope::commit;
    // Well-formed ids that name no object in this repository, so the load reaches git and fails
    // there.
    broken.beforeRef = QStringLiteral("0000000000000000000000000000000000000001");
    broken.afterRef = QStringLiteral("0000000000000000000000000000000000000002");
    DiffPane &shown = open(broken);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    ASSERT_TRUE(shown.bloc().data()->error);
    EXPECT_EQ(shown.currentBody(), shown.errorLabel());
    EXPECT_FALSE(shown.errorLabel()->text().isEmpty());
    // The pane is handed a readable change at the same revision: the change itself is enough to
    // start a new load, and its success clears the error.
    shown.setInputs(model.get(), changeA, 1);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    EXPECT_FALSE(shown.bloc().data()->error);
    EXPECT_EQ(shown.currentBody(), shown.textDiff());
}

TEST_F(DiffPaneTest, AnImageChangeShowsTheComparisonAndItsSourceOnRequest)
{
    repo.write(QStringLiteral("logo.svg"),
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\"><rect width=\"4\" height=\"6\"/></svg>\n");
    // Staged as a new file, so the comparison has an after side of 8 × 6, the size given in the
    // SVG.
    repo.git({QStringLiteral("add"), QStringLiteral("logo.svg")});
    const GitSnapshot snapshot = runTask(service->snapshot(repository));
    GitChange image;
    for (const GitChange &change : snapshot.changes)
        if (change.path == u"logo.svg")
            image = change;
    ASSERT_TRUE(image.isImage());
    const int before = spawner.count(QStringLiteral("diff"));
    DiffPane &shown = open(image);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    EXPECT_EQ(shown.errorLabel()->text(), QString());
    ASSERT_NE(shown.imageReview(), nullptr);
    EXPECT_EQ(shown.currentBody(), shown.imageReview());
    EXPECT_EQ(shown.bloc().data()->pair->after()->size(), QSize(8, 6));
    // Showing the image runs no git diff. The text diff is fetched when the source button asks for
    // it.
    EXPECT_EQ(spawner.count(QStringLiteral("diff")), before);
    EXPECT_TRUE(shown.sourceButton()->isVisible());
    EXPECT_EQ(shown.sourceButton()->toolTip(), QStringLiteral("Show source diff"));
    // The button switches between the two bodies, and its tooltip names the one that a click would
    // bring next.
    shown.sourceButton()->click();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    EXPECT_EQ(shown.currentBody(), shown.textDiff());
    EXPECT_TRUE(shown.textDiff()->text().contains(u"+<svg"));
    EXPECT_EQ(shown.sourceButton()->toolTip(), QStringLiteral("Show image"));
    shown.sourceButton()->click();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    EXPECT_EQ(shown.currentBody(), shown.imageReview());
}

TEST_F(DiffPaneTest, ClosingWhileALoadRunsDropsTheLateResult)
{
    spawner.held = QStringLiteral("diff");
    open(changeA);
    ASSERT_TRUE(waitUntil([&] { return spawner.waiting.size() == 1; }));
    // QPointer turns null when the bloc is deleted, so the final check accepts a bloc that is gone
    // as well as one still closing.
    QPointer<DiffPaneBloc> bloc(&pane->bloc());
    // The pane goes while its git run is held, so the result arrives when there is no pane left to
    // show it.
    pane.reset();
    spawner.release();
    nothingMoreWithin(50ms);
    EXPECT_TRUE(!bloc || bloc->isClosing());
}

TEST_F(DiffPaneTest, AModeOnlyChangeShowsOnlyMetadataRows)
{
    // Restoring a.txt removes its content change, and setting the executable bit in the index then
    // leaves a staged change of mode only.
    repo.git({QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral("a.txt")});
    repo.git({QStringLiteral("update-index"), QStringLiteral("--chmod=+x"), QStringLiteral("a.txt")});
    const GitSnapshot snapshot = runTask(service->snapshot(repository));
    GitChange mode;
    // The scope is checked as well as the path, because the working file did not get the new mode
    // and the same path can be listed as unstaged too.
    for (const GitChange &change : snapshot.changes)
        if (change.path == u"a.txt" && change.scope == ChangeScope::staged)
            mode = change;
    ASSERT_EQ(mode.path, QStringLiteral("a.txt"));
    DiffPane &shown = open(mode);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    EXPECT_TRUE(shown.textDiff()->text().contains(u"new mode 100755"));
    for (const DiffLine &line : shown.textDiff()->parsed().lines)
        EXPECT_EQ(int(line.kind), int(DiffLineKind::metadata)) << line.text.toStdString();
}

// The side texts come from the refs, the scope and the absent flags. ":" reads as Index, a missing
// after ref as Working tree, and a commit id is cut to its first ten characters.
TEST(DiffPaneHeaderText, NamesThePathAndTheSides)
{
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString parent = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
    struct Case {
        GitChange change;
        QString path;
        QString sides;
    };
    GitChange renamed{QStringLiteral("new/name.txt"), QStringLiteral("old/name.txt"), ChangeScope::staged,
                      QStringLiteral("R100"), QStringLiteral("HEAD"), QStringLiteral(":")};
    GitChange added{QStringLiteral("x.txt"), std::nullopt, ChangeScope::commit, QStringLiteral("A"), parent, id};
    // The flag wins over the parent ref that is also set. An absent before side reads "Empty tree"
    // in a commit but "Not present" for an untracked file.
    added.beforeAbsent = true;
    GitChange modified{QStringLiteral("x.txt"), std::nullopt, ChangeScope::commit, QStringLiteral("M"), parent, id};
    GitChange deleted{QStringLiteral("x.txt"), std::nullopt, ChangeScope::unstaged, QStringLiteral("D"),
                      QStringLiteral(":"), std::nullopt};
    // Without this flag the missing after ref would stand for the working tree, as it does for the
    // untracked file below.
    deleted.afterAbsent = true;
    GitChange untracked{QStringLiteral("n.txt"), std::nullopt, ChangeScope::untracked, QStringLiteral("?"),
                        std::nullopt, std::nullopt};
    untracked.beforeAbsent = true;
    const Case cases[] = {
        {renamed, QStringLiteral("old/name.txt to new/name.txt"), QStringLiteral("HEAD to Index · Staged")},
        {added, QStringLiteral("x.txt"), QStringLiteral("Empty tree to Commit 0123456789 · Commit")},
        {modified, QStringLiteral("x.txt"), QStringLiteral("Parent fedcba9876 to Commit 0123456789 · Commit")},
        {deleted, QStringLiteral("x.txt"), QStringLiteral("Index to Not present · Unstaged")},
        {untracked, QStringLiteral("n.txt"), QStringLiteral("Not present to Working tree · Untracked")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DiffPane::pathText(c.change), c.path);
        EXPECT_EQ(DiffPane::sidesText(c.change), c.sides);
    }
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

QByteArray pngOf(int width, int height, QColor colour, std::optional<QRect> patch = std::nullopt)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    // QRect(0, 0, 4, 5) paints 4 × 5 = 20 pixels.
    if (patch)
        for (int y = patch->top(); y <= patch->bottom(); ++y)
            for (int x = patch->left(); x <= patch->right(); ++x)
                image.setPixelColor(x, y, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A changed PNG, from the change list and from a commit of the history.
TEST_F(DiffPaneTest, AChangedPngIsComparedFromTheChangeListAndFromACommit)
{
    repo.commitFile(QStringLiteral("art/logo.png"), pngOf(40, 20, QColor(30, 60, 90)), QStringLiteral("logo"));
    repo.commitFile(QStringLiteral("art/logo.png"), pngOf(40, 20, QColor(30, 60, 90), QRect(0, 0, 4, 5)),
                    QStringLiteral("brighter logo"));
    // The working version drops the white patch and adds ten rows of 40 pixels to the committed
    // one.
    repo.write(QStringLiteral("art/logo.png"), pngOf(40, 30, QColor(30, 60, 90)));
    const GitSnapshot snapshot = runTask(service->snapshot(repository));
    GitChange working;
    for (const GitChange &change : snapshot.changes)
        if (change.path == u"art/logo.png")
            working = change;
    ASSERT_TRUE(working.isImage());

    DiffPane &shown = open(working);
    // Pixels are counted by the review's own bloc after the pane has loaded the pair, so settled()
    // would be too early here.
    ASSERT_TRUE(waitUntil([&] { return shown.imageReview() && shown.imageReview()->bloc().data()->pixels; }));
    ImageReview *review = shown.imageReview();
    EXPECT_EQ(shown.currentBody(), review);
    // 40 × 30 against 40 × 20: the 20 patch pixels and the 400 new rows' pixels changed.
    EXPECT_EQ(review->bloc().data()->pixels->changed, 20 + 400);
    EXPECT_EQ(review->findChild<QLabel *>(QStringLiteral("image-after-label"))->text(),
              QStringLiteral("Working tree · 40 × 30"));
    // Holding the pointer keeps the pair object alive after the pane lets go of it, so
    // isDisposed() can still be asked. It also lets the next check compare identity and not just
    // content.
    const std::shared_ptr<ImagePair> first = shown.bloc().data()->pair;
    const QString fingerprint = first->fingerprint();

    // A refresh of the same versions keeps the pair; a new version replaces and disposes it.
    shown.setInputs(model.get(), working, 2);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(shown.bloc().data()->pair, first);
    // One step in the red channel, with the size unchanged, must be enough to give a new
    // fingerprint.
    repo.write(QStringLiteral("art/logo.png"), pngOf(40, 30, QColor(31, 60, 90)));
    shown.setInputs(model.get(), working, 3);
    ASSERT_TRUE(waitUntil([&] { return settled() && shown.bloc().data()->pair != first; }));
    EXPECT_TRUE(first->isDisposed());
    EXPECT_NE(shown.bloc().data()->pair->fingerprint(), fingerprint);
    // Pixels from the old pair may still be there, so the wait also requires the review to have
    // received the new pair. The same review widget serves every pair in this test.
    ASSERT_TRUE(waitUntil([&] { return review->bloc().data()->pixels && review->inputs().pair == shown.bloc().data()->pair; }));
    EXPECT_EQ(review->bloc().data()->pixels->compared, 40 * 30);

    // Every mode is painted.
    for (const ReviewMode mode : reviewModes) {
        ASSERT_TRUE(test::pickMode(*review, mode));
        EXPECT_EQ(review->painter().mode, mode);
        // repaint() paints immediately, so the frame count must have grown by the next line
        // without waiting for the event loop.
        const int frames = review->canvas()->frames();
        review->canvas()->repaint();
        EXPECT_GT(review->canvas()->frames(), frames);
    }

    // The last commit's change of the same file.
    const QList<GitCommit> history = runTask(service->log(repository, 1));
    ASSERT_EQ(history.size(), 1);
    const QList<GitChange> files = runTask(service->commitChanges(repository, history.first()));
    ASSERT_EQ(files.size(), 1);
    ASSERT_EQ(files.first().scope, ChangeScope::commit);
    const std::shared_ptr<ImagePair> shownBefore = shown.bloc().data()->pair;
    // The revision stays at 3: the different change alone has to start the load.
    shown.setInputs(model.get(), files.first(), 3);
    ASSERT_TRUE(waitUntil([&] {
        return shown.bloc().data()->pair && shown.bloc().data()->pair != shownBefore && review->bloc().data()->pixels &&
               review->inputs().pair == shown.bloc().data()->pair;
    }));
    EXPECT_TRUE(shownBefore->isDisposed());
    // The parent has the plain image and the commit added the 4 × 5 patch, so 20 pixels differ,
    // whatever the working file holds.
    EXPECT_EQ(review->bloc().data()->pixels->changed, 20);
    EXPECT_TRUE(review->findChild<QLabel *>(QStringLiteral("image-before-label"))->text().startsWith(u"Parent "));

    // The pane's end disposes the pair it holds.
    const std::shared_ptr<ImagePair> last = shown.bloc().data()->pair;
    pane.reset();
    // Disposal need not be finished when the pane is gone, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return last->isDisposed(); }));
}

TEST_F(DiffPaneTest, AnImageThatCannotBeReadShowsOneSentence)
{
    repo.write(QStringLiteral("broken.png"), "not a png at all");
    const GitSnapshot snapshot = runTask(service->snapshot(repository));
    GitChange broken;
    for (const GitChange &change : snapshot.changes)
        if (change.path == u"broken.png")
            broken = change;
    // The change counts as an image although its bytes are not one, so the failure comes later,
    // when they are decoded.
    ASSERT_TRUE(broken.isImage());
    DiffPane &shown = open(broken);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    shown.render();
    EXPECT_EQ(shown.currentBody(), shown.errorLabel());
    EXPECT_FALSE(shown.errorLabel()->text().isEmpty());
    EXPECT_EQ(shown.bloc().data()->pair, nullptr);
}

}  // namespace
}  // namespace quorl

namespace quorl {
namespace {

// SVG is built as text, since QImage cannot write it. The other formats are encoded from a
// one-colour image at quality 100, which keeps lossy encoding from blurring the difference between
// the two versions.
QByteArray encodedAs(const char *format, QColor colour)
{
    if (qstrcmp(format, "SVG") == 0)
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"24\"><rect width=\"32\" "
               "height=\"24\" fill=\""
               + colour.name().toLatin1() + "\"/></svg>";
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes;
}

// A changed JPEG, WebP and SVG are compared too, in every mode.
TEST_F(DiffPaneTest, ChangedJpegWebpAndSvgImagesAreComparedInEveryMode)
{
    for (const auto &[path, format] :
         {std::pair{"photo.jpg", "JPEG"}, std::pair{"art.webp", "WEBP"}, std::pair{"icon.svg", "SVG"}}) {
        const QString name = QString::fromLatin1(path);
        repo.commitFile(name, encodedAs(format, QColor(20, 40, 200)), QStringLiteral("add ") + name);
        repo.write(name, encodedAs(format, QColor(220, 40, 20)));
        const GitSnapshot snapshot = runTask(service->snapshot(repository));
        GitChange changed;
        // Files from earlier passes are still modified, so the change has to be picked by name.
        for (const GitChange &change : snapshot.changes)
            if (change.path == name)
                changed = change;
        ASSERT_TRUE(changed.isImage()) << path;
        // Each pass replaces the pane, so the review must be fetched again and not kept from the
        // pass before.
        DiffPane &shown = open(changed);
        ASSERT_TRUE(waitUntil([&] { return shown.imageReview() && shown.imageReview()->bloc().data()->pixels; })) << path;
        ImageReview *review = shown.imageReview();
        // Blue turned to red over the whole image, so all 32 × 24 = 768 pixels must count as
        // changed, even after lossy encoding.
        EXPECT_EQ(review->bloc().data()->pixels->changed, 32 * 24) << path;
        for (const ReviewMode mode : reviewModes) {
            ASSERT_TRUE(test::pickMode(*review, mode)) << path;
            const int frames = review->canvas()->frames();
            review->canvas()->repaint();
            EXPECT_GT(review->canvas()->frames(), frames) << path;
        }
    }
}

}  // namespace
}  // namespace quorl
