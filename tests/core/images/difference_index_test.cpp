#include "core/images/difference_index.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/process_spawner.h"
#include "core/state/errors.h"
#include "support/git_repo.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quorl {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorl::test;

// ---- values ----

TEST(ImageDifferenceValue, LabelsAndDescriptions)
{
    struct Case {
        ImageDifference value;
        QString label;
        QString description;
    };
    const Case cases[] = {
        {ImageDifference::pending(), u"…"_s, u"Calculating original-pixel difference…"_s},
        {ImageDifference::unavailable(std::nullopt), u"—"_s, u"Pixel difference unavailable."_s},
        {ImageDifference::unavailable(u"Unsupported image format."_s), u"—"_s, u"Unsupported image format."_s},
        {ImageDifference::ready(0, 0), u"0%"_s, u"0 / 0 pixels changed (0%). Original RGBA, threshold 0."_s},
        {ImageDifference::ready(0, 50), u"0%"_s, u"0 / 50 pixels changed (0%). Original RGBA, threshold 0."_s},
        {ImageDifference::ready(7, 7), u"100%"_s, u"7 / 7 pixels changed (100%). Original RGBA, threshold 0."_s},
        {ImageDifference::ready(1, 20'000), u"<0.01%"_s,
         u"1 / 20000 pixels changed (<0.01%). Original RGBA, threshold 0."_s},
        {ImageDifference::ready(1, 10'000), u"0.01%"_s, {}},
        {ImageDifference::ready(123'456, 1'000'000), u"12.35%"_s, {}},
        {ImageDifference::ready(100, 1'000), u"10.00%"_s, {}},
        // 0.125 and 12.5 are exact binary values: the tie goes up.
        {ImageDifference::ready(1, 800), u"0.13%"_s, {}},
        {ImageDifference::ready(1, 8), u"12.50%"_s, {}},
        // 2/3 of a percent: 0.6666… rounds up, 99.996… to 100.00 (not exactly 100).
        {ImageDifference::ready(2, 300), u"0.67%"_s, {}},
        {ImageDifference::ready(24'999, 25'000), u"100.00%"_s, {}},
        {ImageDifference::ready(3, 30'000), u"0.01%"_s, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value.label(), c.label) << c.value.changed << " of " << c.value.total;
        if (!c.description.isEmpty()) {
            EXPECT_EQ(c.value.description(), c.description);
        }
    }
    EXPECT_EQ(ImageDifference::ready(1, 2), ImageDifference::ready(1, 2));
    EXPECT_NE(ImageDifference::unavailable(u"a"_s), ImageDifference::unavailable(u"b"_s));
    EXPECT_NE(qHash(ImageDifference::ready(1, 2)), qHash(ImageDifference::ready(2, 1)));
}

TEST(ImageDifferenceValue, Keys)
{
    GitChange change = imageChange(u"art/logo.png"_s);
    EXPECT_EQ(ImageDifferenceIndex::fileKey(change), u"file:"_s + change.id());
    EXPECT_EQ(ImageDifferenceIndex::folderKey(ChangeScope::staged, QString()), u"folder:staged:"_s);
    EXPECT_EQ(ImageDifferenceIndex::folderKey(ChangeScope::commit, u"src/img"_s), u"folder:commit:src/img"_s);
}

TEST(ImageDifferenceValue, WhichFailuresAreDefinite)
{
    struct Case {
        std::exception_ptr error;
        bool definite;
        const char *what;
    };
    const Case cases[] = {
        {std::make_exception_ptr(GitFailure(u"Unsupported image format. Image review shows PNG."_s)), true, "format"},
        {std::make_exception_ptr(GitFailure(u"Git version exceeds the 32 MiB preview limit."_s)), true, "limit"},
        {std::make_exception_ptr(FormatError(u"SVG is not well-formed XML"_s)), true, "svg"},
        {std::make_exception_ptr(StateError(u"Comparison exceeds 16 million pixels or 16,384 pixels per side."_s)),
         true, "canvas"},
        {std::make_exception_ptr(GitFailure(
             u"Git timed out. Check credentials, signing prompts, hooks, or the remote connection."_s)),
         false, "time-out"},
        {std::make_exception_ptr(GitFailure(u"quorl lost track of a Git command before it finished, so it may have "
                                            u"run. Refresh before trying again."_s)),
         false, "lost worker"},
        {std::make_exception_ptr(GitFailure(u"Cannot start Git. Install Git and make it available on PATH. x"_s)),
         false, "no git"},
        {std::make_exception_ptr(GitFailure(u"fatal: Unable to create index.lock"_s, 128)), false, "git exit"},
        {std::make_exception_ptr(GitContentMissing(u"This file version is not downloaded yet."_s, 1)), false,
         "missing"},
        {std::make_exception_ptr(GitFailure(u"File grew beyond the preview limit."_s)), false, "growing"},
        {std::make_exception_ptr(FileSystemError(u"Cannot read"_s, u"/x"_s)), false, "file system"},
        {std::make_exception_ptr(ProcessSpawnerLost(ProcessSpawnerLost::stoppedMessage())), false, "spawner"},
        {std::make_exception_ptr(StateError(u"The image pair is disposed"_s)), false, "disposed pair"},
        {std::make_exception_ptr(std::bad_alloc()), false, "memory"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImageDifferenceIndex::isDefiniteFailure(c.error), c.definite) << c.what;
}

// ---- the index over a real repository ----

// An image of width × height white pixels with the first `changed` of them (row by row) black.
QByteArray picture(int width, int height, int changed)
{
    QImage image = filledImage(width, height, qRgb(255, 255, 255));
    for (int i = 0; i < changed; ++i)
        image.setPixel(i % width, i / width, qRgb(0, 0, 0));
    return png(image);
}

class DifferenceIndexTest : public ImageBudgetTest {
protected:
    void SetUp() override
    {
        ImageBudgetTest::SetUp();
        // Three files under a/b: 10 of 100, 0 of 300 and 90 of 600 pixels will change.
        repo.write(u"a/b/one.png"_s, picture(10, 10, 0));
        repo.write(u"a/b/two.png"_s, picture(10, 30, 0));
        repo.write(u"a/b/three.png"_s, picture(20, 30, 0));
        repo.write(u"notes.txt"_s, "text\n");
        repo.commitAll(u"images"_s);
        repo.write(u"a/b/one.png"_s, picture(10, 10, 10));
        repo.write(u"a/b/three.png"_s, picture(20, 30, 90));
        repo.write(u"notes.txt"_s, "more text\n");
        // two.png: the same pixels in another encoding, so Git lists it as changed.
        repo.write(u"a/b/two.png"_s, encoded(QImage::fromData(picture(10, 30, 0)).convertToFormat(QImage::Format_RGB32),
                                             "png", 0));
        repository = runTask(git.open(repo.path()));
        index.setRetryDelay(30ms);
    }
    void TearDown() override
    {
        index.dispose();
        waitUntil([] { return ImageBudget::inUse() == 0; });
        ImageBudgetTest::TearDown();
    }

    QList<GitChange> changes() { return runTask(git.snapshot(repository)).changes; }

    void schedule(const QList<GitChange> &list, const QString &filter = {}, bool enabled = true)
    {
        index.schedule(git, repository, list, enabled, filter, ++readCounter);
    }

    std::optional<ImageDifference> valueOf(const QString &key) { return index.value(key)->value(); }
    std::optional<ImageDifference> fileValue(const QList<GitChange> &list, const QString &path)
    {
        for (const GitChange &change : list)
            if (change.path == path)
                return valueOf(ImageDifferenceIndex::fileKey(change));
        ADD_FAILURE() << "no change of " << path.toStdString();
        return std::nullopt;
    }
    QString folder(const QString &path) { return ImageDifferenceIndex::folderKey(ChangeScope::unstaged, path); }

    bool settled() { return waitUntil([&] { return !index.isRunning(); }); }

    TestRepo repo;
    RecordingSpawner spawner;
    GitService git{&spawner};
    GitRepository repository;
    ImageDifferenceIndex index;
    qint64 readCounter = 0;
};

TEST_F(DifferenceIndexTest, FolderTotalsAreWeightedByPixelsAndPendWhileAFileDoes)
{
    const QList<GitChange> list = changes();
    ASSERT_EQ(list.size(), 4);
    schedule(list);
    EXPECT_EQ(valueOf(folder(u"a"_s)), ImageDifference::pending());
    EXPECT_EQ(valueOf(folder(u"a"_s))->label(), u"…"_s);
    EXPECT_EQ(fileValue(list, u"a/b/one.png"_s), ImageDifference::pending());
    EXPECT_FALSE(valueOf(ImageDifferenceIndex::fileKey(list.back())) && list.back().path == u"notes.txt"_s);

    ASSERT_TRUE(settled());
    EXPECT_EQ(fileValue(list, u"a/b/one.png"_s), ImageDifference::ready(10, 100));
    EXPECT_EQ(fileValue(list, u"a/b/two.png"_s), ImageDifference::ready(0, 300));
    EXPECT_EQ(fileValue(list, u"a/b/three.png"_s), ImageDifference::ready(90, 600));
    for (const QString &path : {u""_s, u"a"_s, u"a/b"_s}) {
        EXPECT_EQ(valueOf(folder(path)), ImageDifference::ready(100, 1'000)) << path.toStdString();
        EXPECT_EQ(valueOf(folder(path))->label(), u"10.00%"_s);
    }
    EXPECT_EQ(index.calculations(), 3);
    EXPECT_EQ(index.cachedResults(), 3);
}

TEST_F(DifferenceIndexTest, NotifiersTellOnlyRealChanges)
{
    const QList<GitChange> list = changes();
    ImageDifferenceNotifier *root = index.value(folder(QString()));
    EXPECT_FALSE(root->value());
    int told = 0;
    QObject::connect(root, &ImageDifferenceNotifier::changed, [&] { ++told; });
    EXPECT_TRUE(root->hasListeners());
    schedule(list);
    EXPECT_EQ(told, 1);  // pending
    ASSERT_TRUE(settled());
    EXPECT_EQ(told, 2);  // ready once every file was in
    EXPECT_EQ(index.value(folder(QString())), root);
    schedule(list);  // a new read, the same values
    ASSERT_TRUE(settled());
    EXPECT_EQ(told, 2);
}

TEST_F(DifferenceIndexTest, ResultsAreFoundAgainByVersionStampAfterLeavingTheList)
{
    const QList<GitChange> list = changes();
    schedule(list);
    ASSERT_TRUE(settled());
    ASSERT_EQ(index.calculations(), 3);

    schedule(list);  // a new status read: stamps again, no comparison
    ASSERT_TRUE(settled());
    schedule({});  // another change group shown
    ASSERT_TRUE(settled());
    EXPECT_FALSE(fileValue(list, u"a/b/one.png"_s));
    EXPECT_FALSE(valueOf(folder(u"a"_s)));
    schedule(list);
    ASSERT_TRUE(settled());
    EXPECT_EQ(fileValue(list, u"a/b/one.png"_s), ImageDifference::ready(10, 100));
    EXPECT_EQ(index.calculations(), 3);

    // A version that moves is compared again.
    repo.write(u"a/b/one.png"_s, picture(10, 10, 25));
    const QList<GitChange> moved = changes();
    schedule(moved);
    ASSERT_TRUE(settled());
    EXPECT_EQ(fileValue(moved, u"a/b/one.png"_s), ImageDifference::ready(25, 100));
    EXPECT_EQ(valueOf(folder(u"a/b"_s)), ImageDifference::ready(115, 1'000));
    EXPECT_EQ(index.calculations(), 4);
}

// Results no key refers to are kept up to the bound, the oldest going first; results that a
// listed change refers to are never evicted.
TEST_F(DifferenceIndexTest, AtMostTheBoundOfUnreferencedResultsIsKept)
{
    // The default bound's worth of images takes seconds to compare; the rule is the same with 12.
    constexpr int bound = 12;
    index.setEvictableBound(bound);
    constexpr int extra = bound - 1;  // with the fixture's three: bound + 2
    for (int i = 0; i < extra; ++i)
        repo.write(u"many/"_s + QString::number(i) + u".png"_s, picture(2, 1, 0));
    repo.git({u"add"_s, u"many"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"many"_s});
    for (int i = 0; i < extra; ++i)
        repo.write(u"many/"_s + QString::number(i) + u".png"_s, picture(2, 1, 1));
    const QList<GitChange> list = changes();
    const int images = bound + 2;
    schedule(list);
    ASSERT_TRUE(waitUntil([&] { return !index.isRunning(); }, 10s));
    EXPECT_EQ(index.calculations(), images);
    EXPECT_EQ(index.cachedResults(), images);
    EXPECT_EQ(valueOf(folder(u"many"_s)), ImageDifference::ready(extra, 2 * extra));

    schedule({});
    EXPECT_EQ(index.cachedResults(), bound);
    schedule(list);
    ASSERT_TRUE(waitUntil([&] { return !index.isRunning(); }, 10s));
    EXPECT_EQ(index.calculations(), images + 2);
    EXPECT_EQ(valueOf(folder(QString())), ImageDifference::ready(100 + extra, 1'000 + 2 * extra));
}

TEST_F(DifferenceIndexTest, AFilterLeavesUnmatchedFoldersWithoutATotal)
{
    const QList<GitChange> list = changes();
    schedule(list, u"ONE"_s);
    ASSERT_TRUE(settled());
    EXPECT_EQ(valueOf(folder(u"a/b"_s)), ImageDifference::ready(10, 100));
    EXPECT_EQ(fileValue(list, u"a/b/three.png"_s), ImageDifference::ready(90, 600));

    schedule(list, u"nothing-matches"_s);
    ASSERT_TRUE(settled());
    for (const QString &path : {u""_s, u"a"_s, u"a/b"_s})
        EXPECT_FALSE(valueOf(folder(path))) << path.toStdString();
    EXPECT_EQ(fileValue(list, u"a/b/one.png"_s), ImageDifference::ready(10, 100));
    EXPECT_EQ(index.calculations(), 3);
}

TEST_F(DifferenceIndexTest, AnUndecodableImageIsCachedAndItsFolderShowsItsMessage)
{
    repo.write(u"a/b/one.png"_s, "not a picture at all");
    const QList<GitChange> list = changes();
    schedule(list);
    ASSERT_TRUE(settled());
    const std::optional<ImageDifference> broken = fileValue(list, u"a/b/one.png"_s);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, ImageDifferenceStatus::unavailable);
    ASSERT_TRUE(broken->message);
    EXPECT_EQ(valueOf(folder(u"a"_s)), ImageDifference::unavailable(broken->message));
    EXPECT_EQ(valueOf(folder(u"a"_s))->label(), u"—"_s);
    EXPECT_EQ(valueOf(folder(u"a"_s))->description(), *broken->message);

    // A definite answer: neither a retry nor a new read decodes it again.
    nothingMoreWithin(200ms);
    schedule(list);
    ASSERT_TRUE(settled());
    EXPECT_EQ(index.calculations(), 3);

    repo.write(u"a/b/one.png"_s, picture(10, 10, 10));
    const QList<GitChange> fixed = changes();
    schedule(fixed);
    ASSERT_TRUE(settled());
    EXPECT_EQ(valueOf(folder(u"a"_s)), ImageDifference::ready(100, 1'000));
    EXPECT_EQ(index.calculations(), 4);
}

// A Git command that never answers, or a process worker that goes away, gives "—" for a while,
// then the change is tried again on its own and computed; nothing of the failure is cached.
TEST_F(DifferenceIndexTest, TransientFailuresAreRetriedLaterAndNeverCached)
{
    struct Case {
        const char *what;
        std::function<std::optional<SpawnResult>()> fail;
        QString sentence;
    };
    const Case cases[] = {
        {"time-out",
         [] {
             SpawnResult result;
             result.timedOut = true;
             return std::optional<SpawnResult>(result);
         },
         u"Git timed out."_s},
        {"lost worker",
         []() -> std::optional<SpawnResult> { throw ProcessSpawnerLost(ProcessSpawnerLost::stoppedMessage()); },
         u"quorl lost track of a Git command"_s},
    };
    repo.git({u"add"_s, u"a/b/one.png"_s});  // a staged change reads its after side with cat-file
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImageDifferenceIndex fresh;
        fresh.setRetryDelay(40ms);
        int failuresLeft = 3;
        spawner.standIn = [&](const QString &, const QStringList &arguments) -> std::optional<SpawnResult> {
            if (failuresLeft > 0 && arguments.contains(u"cat-file"_s) && arguments.contains(u"blob"_s)) {
                --failuresLeft;
                return c.fail();
            }
            return std::nullopt;
        };
        QList<GitChange> staged;
        for (const GitChange &change : changes())
            if (change.scope == ChangeScope::staged)
                staged.append(change);
        ASSERT_EQ(staged.size(), 1);
        const QString key = ImageDifferenceIndex::fileKey(staged.front());
        ImageDifferenceNotifier *notifier = fresh.value(key);
        QStringList seen;
        QStringList sentences;
        QObject::connect(notifier, &ImageDifferenceNotifier::changed, [&] {
            if (!notifier->value())
                return;
            seen.append(notifier->value()->label());
            sentences.append(notifier->value()->description());
        });
        fresh.schedule(git, repository, staged, true, {}, ++readCounter);
        ASSERT_TRUE(waitUntil([&] { return notifier->value() == ImageDifference::ready(10, 100); }, 5s))
            << (notifier->value() ? notifier->value()->description().toStdString() : "none");
        EXPECT_EQ(failuresLeft, 0);
        EXPECT_EQ(fresh.calculations(), 4);
        EXPECT_EQ(fresh.cachedResults(), 1);
        ASSERT_GE(seen.size(), 3);
        EXPECT_EQ(seen.front(), u"…"_s);
        EXPECT_EQ(seen[1], u"—"_s);
        EXPECT_TRUE(sentences[1].startsWith(c.sentence)) << sentences[1].toStdString();
        EXPECT_EQ(seen.back(), u"10.00%"_s);
        spawner.standIn = nullptr;
        ASSERT_TRUE(waitUntil([&] { return !fresh.isRunning(); }));
        fresh.dispose();
    }
}

// The budget held by an open comparison: "—" with the budget's sentence, never cached, and the
// badge computed once the budget is free again, by a retry or by the next status read.
TEST_F(DifferenceIndexTest, ABudgetRefusalIsShownAndComputedOnceTheBudgetIsFree)
{
    const QList<GitChange> list = changes();
    ImageBudget::Hold open = ImageBudget::reserve(ImageBudget::defaultLimit - 16);
    index.setRetryDelay(10min);
    schedule(list);
    ASSERT_TRUE(settled());
    const std::optional<ImageDifference> refused = fileValue(list, u"a/b/three.png"_s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, ImageDifference::unavailable(ImageBudget::inUseMessage()));
    EXPECT_EQ(valueOf(folder(u"a/b"_s))->description(), ImageBudget::inUseMessage());
    EXPECT_EQ(index.cachedResults(), 0);

    open.release();
    schedule(list);  // the change list refreshes
    ASSERT_TRUE(settled());
    EXPECT_EQ(valueOf(folder(u"a/b"_s)), ImageDifference::ready(100, 1'000));
    EXPECT_EQ(index.calculations(), 6);

    // With no refresh at all, the retry computes it.
    ImageDifferenceIndex retrying;
    retrying.setRetryDelay(20ms);
    ImageBudget::Hold again = ImageBudget::reserve(ImageBudget::defaultLimit - 16);
    retrying.schedule(git, repository, list, true, {}, ++readCounter);
    const QString key = folder(u"a"_s);
    ASSERT_TRUE(waitUntil([&] { return retrying.value(key)->value()->status == ImageDifferenceStatus::unavailable; }));
    again.release();
    EXPECT_TRUE(waitUntil([&] { return retrying.value(key)->value() == ImageDifference::ready(100, 1'000); }));
    retrying.dispose();
}

TEST_F(DifferenceIndexTest, DisposingWhileACalculationRunsStoresNothingAndTellsNobody)
{
    const QList<GitChange> list = changes();
    ImageDifferenceNotifier *notifier = index.value(folder(u"a"_s));
    int told = 0;
    QObject::connect(notifier, &ImageDifferenceNotifier::changed, [&] { ++told; });
    schedule(list);
    ASSERT_EQ(told, 1);
    ASSERT_TRUE(waitUntil([&] { return index.calculations() == 1; }));
    index.dispose();
    EXPECT_TRUE(index.isDisposed());
    nothingMoreWithin(300ms);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(index.calculations(), 1);
    EXPECT_EQ(index.cachedResults(), 0);
    // The calculation that was running may still be finishing on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return !index.isRunning(); }));
    schedule(list);  // final: nothing starts again
    EXPECT_FALSE(index.isRunning());
    EXPECT_EQ(index.calculations(), 1);
}

TEST_F(DifferenceIndexTest, DisabledDropsTheListButKeepsResultsForLater)
{
    const QList<GitChange> list = changes();
    schedule(list);
    ASSERT_TRUE(settled());
    schedule(list, {}, false);
    EXPECT_FALSE(fileValue(list, u"a/b/one.png"_s));
    EXPECT_FALSE(valueOf(folder(QString())));
    EXPECT_EQ(index.cachedResults(), 3);
    schedule(list);
    EXPECT_EQ(fileValue(list, u"a/b/one.png"_s), ImageDifference::pending());
    ASSERT_TRUE(settled());
    EXPECT_EQ(valueOf(folder(QString())), ImageDifference::ready(100, 1'000));
    EXPECT_EQ(index.calculations(), 3);
}

TEST_F(DifferenceIndexTest, TheFilesOfACommitAreComparedFromGitObjects)
{
    repo.commitAll(u"changed"_s);
    const QList<GitCommit> history = runTask(git.log(repository, 1));
    ASSERT_EQ(history.size(), 1);
    const QList<GitChange> files = runTask(git.commitChanges(repository, history.front()));
    ASSERT_EQ(files.size(), 4);
    schedule(files);
    ASSERT_TRUE(settled());
    EXPECT_EQ(valueOf(ImageDifferenceIndex::folderKey(ChangeScope::commit, u"a/b"_s)),
              ImageDifference::ready(100, 1'000));
    EXPECT_EQ(fileValue(files, u"a/b/three.png"_s), ImageDifference::ready(90, 600));
    EXPECT_FALSE(valueOf(folder(QString())));
    EXPECT_EQ(index.calculations(), 3);
}

TEST_F(DifferenceIndexTest, AConflictIsNeitherComparedNorCached)
{
    GitChange conflict = changes().front();
    conflict.scope = ChangeScope::conflict;
    conflict.status = u"UU"_s;
    schedule({conflict});
    ASSERT_TRUE(settled());
    EXPECT_EQ(valueOf(ImageDifferenceIndex::fileKey(conflict)),
              ImageDifference::unavailable(u"Resolve the conflict to calculate a two-version pixel difference."_s));
    EXPECT_EQ(valueOf(ImageDifferenceIndex::folderKey(ChangeScope::conflict, QString()))->label(), u"—"_s);
    EXPECT_EQ(index.calculations(), 0);
    EXPECT_EQ(index.cachedResults(), 0);
}

}  // namespace
}  // namespace quorl
