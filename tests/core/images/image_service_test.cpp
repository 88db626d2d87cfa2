// Loading pairs under the shared budget, comparing them, the job queues and the Git versions.

#include "core/images/image_service.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/images/image_decoding.h"
#include "core/state/errors.h"
#include "core/storage/crypto.h"

#include "image_fixtures.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MiB = 1'048'576;

std::shared_ptr<ImagePair> loadHeld(std::optional<QByteArray> before, std::optional<QByteArray> after,
                                    std::optional<QString> known = std::nullopt, const QString &path = u"a.png"_s)
{
    // The service lives only for this call, and the pair it returns outlives it. The repository
    // can stay blank because the held reader serves the given bytes without asking Git. The result
    // is null when the known fingerprint matches.
    ImageService service;
    return runTask(service.load(ImageVersionReader::held(std::move(before), std::move(after)), GitRepository{},
                                imageChange(path), std::move(known)));
}

// The sentence a load refuses with, or "loads".
QString loadRefusal(std::optional<QByteArray> before, std::optional<QByteArray> after,
                    const QString &path = u"a.png"_s)
{
    try {
        // No known fingerprint is passed, so a load that succeeds gives a pair and never null.
        const std::shared_ptr<ImagePair> pair = loadHeld(std::move(before), std::move(after), std::nullopt, path);
        // Gives the share back at once, so that callers can check the budget straight after the
        // call.
        pair->dispose();
        return u"loads"_s;
    } catch (const Failure &failure) {
        return failure.message;
    } catch (const Error &error) {
        // The prefix keeps an unexpected kind of error from passing as one of the refusal
        // sentences.
        return u"other: "_s + error.toString();
    }
}

// Works the digest out apart from pairFingerprint(), so the fingerprint tests do not check that
// function against itself.
QString hexDigest(const QByteArray &bytes) { return QString::fromLatin1(Digest::sha256(bytes).toHex()); }

using ImageServiceTest = ImageBudgetTest;

TEST_F(ImageServiceTest, AddedAndDeletedFilesHaveOneSide)
{
    const QByteArray bytes = png(filledImage(5, 3, qRgb(1, 2, 3)));
    const std::shared_ptr<ImagePair> added = loadHeld(std::nullopt, bytes);
    EXPECT_FALSE(added->before());
    ASSERT_TRUE(added->after());
    EXPECT_EQ(added->fingerprint(), u"absent:"_s + hexDigest(bytes));
    EXPECT_EQ(added->canvas(), QSize(5, 3));
    // Just the side that exists is counted: 5 * 3 pixels of 4 bytes are 60.
    EXPECT_EQ(added->bytes(), 5 * 3 * 4);
    // Once the load is over, the budget holds the pair's pixels and nothing that was needed only
    // while decoding.
    EXPECT_EQ(ImageBudget::inUse(), added->bytes());
    added->dispose();

    const std::shared_ptr<ImagePair> deleted = loadHeld(bytes, std::nullopt);
    EXPECT_TRUE(deleted->before());
    EXPECT_FALSE(deleted->after());
    EXPECT_EQ(deleted->fingerprint(), hexDigest(bytes) + u":absent"_s);
    EXPECT_EQ(deleted->canvas(), QSize(5, 3));
    deleted->dispose();
}

TEST_F(ImageServiceTest, AKnownFingerprintGivesNoneAndTakesNothing)
{
    const QByteArray before = png(filledImage(4, 4, qRgb(1, 2, 3)));
    const QByteArray after = png(filledImage(4, 4, qRgb(3, 2, 1)));
    const std::shared_ptr<ImagePair> pair = loadHeld(before, after);
    const qint64 held = ImageBudget::inUse();
    // The same bytes on the same sides match the known fingerprint. The caller has this pair
    // already, so null tells it that nothing changed.
    EXPECT_EQ(loadHeld(before, after, pair->fingerprint()), nullptr);
    EXPECT_EQ(ImageBudget::inUse(), held);
    // Swapped sides make another fingerprint, so a real pair is loaded. The temporary pointer dies
    // at the end of the statement, and the next line checks that its share came back without a
    // call to dispose().
    EXPECT_NE(loadHeld(after, before, pair->fingerprint()), nullptr) << "another pair, disposed when dropped";
    EXPECT_EQ(ImageBudget::inUse(), held);
    pair->dispose();
}

TEST_F(ImageServiceTest, RefusalsLeaveNothingInTheBudget)
{
    const QByteArray good = png(filledImage(8, 8, qRgb(1, 2, 3)));
    const QByteArray pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 1\n";
    QByteArray broken = png(filledImage(64, 64, qRgb(1, 2, 3)));
    broken.truncate(broken.size() / 2);
    struct Case {
        const char *name;
        std::optional<QByteArray> before;
        std::optional<QByteArray> after;
        QString path;
        QString refusal;  // a prefix
    };
    // In the canvas case neither side has pixel data, so getting the canvas sentence rather than a
    // decoding error shows that the canvas is checked before decoding starts. In the last case one
    // side is good, and whatever it took must be returned when the other fails.
    for (const Case &c : {
             Case{"LfsPointer", good, pointer, u"a.png"_s, u"This version is a Git LFS pointer."_s},
             Case{"UnsafeSvg", std::nullopt, QByteArray("<svg><script/></svg>"), u"a.svg"_s,
                  u"SVG contains unsupported content (script)."_s},
             Case{"CombinedCanvas", pngHeaderOnly(4'001, 2'000), pngHeaderOnly(2'000, 4'000), u"a.png"_s,
                  u"Combined comparison area exceeds 16 million pixels."_s},
             Case{"AfterSideUndecodable", good, broken, u"a.png"_s, u"The image could not be decoded: "_s},
         }) {
        // The second loadRefusal() runs only when the check fails, as gtest evaluates the streamed
        // text on failure alone.
        EXPECT_TRUE(loadRefusal(c.before, c.after, c.path).startsWith(c.refusal))
            << c.name << ": " << loadRefusal(c.before, c.after, c.path).toStdString();
        EXPECT_EQ(ImageBudget::inUse(), 0) << c.name;
    }
}

class FailingReader : public ImageVersionReader {
public:
    // The before side yields 1,000 bytes that are no image, and the after side fails to read. The
    // test passes only if the read error reaches the caller and not a complaint about those bytes.
    QCoro::Task<std::optional<QByteArray>> readVersion(GitRepository, GitChange, bool before) override
    {
        // Thrown inside a coroutine, so the exception is kept in the task and surfaces where the
        // task is awaited, not at the call.
        if (!before)
            throw GitFailure(u"Working version is missing or is not a regular file: a.png"_s);
        std::optional<QByteArray> bytes = QByteArray(1'000, 'x');
        co_return bytes;
    }
};

TEST_F(ImageServiceTest, ReadErrorsPassUnchanged)
{
    ImageService service;
    const auto reader = std::make_shared<FailingReader>();
    EXPECT_EQ(failureOf(service.load(reader, GitRepository{}, imageChange(u"a.png"_s))),
              u"Working version is missing or is not a regular file: a.png"_s);
}

TEST_F(ImageServiceTest, ReservationsUpToTheLimitExactlyWordedByCause)
{
    ImageBudget::Hold others = ImageBudget::reserve(320 * MiB);
    // 320 + 64 fills the default limit of 384 MiB to the byte, and this must still be granted.
    ImageBudget::Hold share = ImageBudget::reserve(64 * MiB);
    EXPECT_EQ(ImageBudget::inUse(), 384 * MiB);
    EXPECT_EQ(ImageBudget::peak(), 384 * MiB);
    try {
        ImageBudget::reserve(1);
        ADD_FAILURE() << "one byte over the limit was reserved";
    } catch (const GitFailure &failure) {
        EXPECT_EQ(failure.message, u"Image memory budget is in use. Close another comparison and retry."_s);
    }
    // A refused request leaves the count as it was.
    EXPECT_EQ(ImageBudget::inUse(), 384 * MiB);
    share.release();
    // A second release does nothing. If it subtracted again, only 256 MiB would be counted below.
    share.release();
    EXPECT_EQ(ImageBudget::inUse(), 320 * MiB);
    // Assigning an empty hold gives back the 320 MiB. The loop needs this, because its 185 MiB
    // would not fit beside them.
    others = ImageBudget::Hold();
    // Too large on its own, counting what the requester holds already: closing others cannot help.
    for (const qint64 own : {qint64(0), 185 * MiB}) {
        const ImageBudget::Hold held = ImageBudget::reserve(own);
        try {
            // The second argument says how much the requester holds already. With 185 MiB held,
            // the request is for 199 MiB and one byte, which an empty budget could grant, but the
            // two together are one byte over the limit. The refusal must therefore advise smaller
            // images and not closing other comparisons.
            ImageBudget::reserve(384 * MiB - own + 1, own);
            ADD_FAILURE() << "reserved beyond the limit";
        } catch (const GitFailure &failure) {
            EXPECT_EQ(failure.message,
                      u"Comparison exceeds the shared 384 MiB image budget. Use smaller images."_s);
        }
    }
}

TEST_F(ImageServiceTest, ATwelveMegapixelPhotoPairLoadsAndComparesOnAnEmptyBudget)
{
    const QByteArray photo = encoded(filledImage(4'000, 3'000, qRgb(90, 120, 150)), "jpeg", 80);
    const std::shared_ptr<ImagePair> pair = loadHeld(photo, photo);
    // Two sides of 12,000,000 pixels at 4 bytes each make 96,000,000 bytes.
    EXPECT_EQ(pair->bytes(), 2 * 4 * 12'000'000);
    ImageService service;
    PixelResult result = runTask(service.compare(pair, 0));
    EXPECT_EQ(result.compared, 12'000'000);
    EXPECT_EQ(result.changed, 0);
    // The peak also covers what was held for a time during loading and comparing, not only what is
    // left at the end.
    EXPECT_LE(ImageBudget::peak(), ImageBudget::limit());

    // With most of the budget taken elsewhere, the refusal names the other holders, not the size.
    {
        // Leaves exactly 40 MiB free beside the pair and its mask. One side of the photo needs
        // 48,000,000 bytes and 40 MiB are 41,943,040, so a second pair cannot load although it
        // would fit an empty budget.
        ImageBudget::Hold others = ImageBudget::reserve(ImageBudget::limit() - ImageBudget::inUse() - 40 * MiB);
        EXPECT_EQ(loadRefusal(photo, photo), u"Image memory budget is in use. Close another comparison and retry."_s);
    }
    // Overwriting the result drops its mask, and the mask's share of the budget goes with it.
    result = PixelResult();
    pair->dispose();
}

TEST_F(ImageServiceTest, APairLoadsWheneverItFitsOnItsOwn)
{
    const QByteArray before = png(filledImage(200, 100, qRgba(10, 20, 30, 40)));
    const QByteArray after = encoded(filledImage(150, 120, qRgb(1, 2, 3)), "jpeg");
    loadHeld(before, after)->dispose();
    // The fixture resets the peak before each test, so after this one load it is the most that
    // this pair needs at any moment, temporary memory included. The limits below are set from it.
    const qint64 own = ImageBudget::peak();
    ASSERT_GT(own, 0);

    ImageBudget::setLimit(own);
    EXPECT_EQ(loadRefusal(before, after), u"loads"_s);
    {
        // A single byte held elsewhere is enough to refuse the load, and the sentence has to blame
        // the other holder because the pair fits on its own.
        ImageBudget::Hold others = ImageBudget::reserve(1);
        EXPECT_EQ(loadRefusal(before, after), u"Image memory budget is in use. Close another comparison and retry."_s);
    }
    // One byte less than the pair needs, with nothing else held: closing other comparisons cannot
    // help now, so the wording changes. Only the end of the sentence is compared, which leaves the
    // figure in MiB out.
    ImageBudget::setLimit(own - 1);
    EXPECT_TRUE(loadRefusal(before, after).endsWith(u" MiB image budget. Use smaller images."_s))
        << loadRefusal(before, after).toStdString();
}

TEST_F(ImageServiceTest, APairIsFreedOnceAfterItsOwnerAndEveryRetainerLetGo)
{
    std::shared_ptr<ImagePair> pair = loadHeld(std::nullopt, png(filledImage(4, 4, qRgb(1, 2, 3))));
    const qint64 bytes = pair->bytes();
    // Each call to retain() returns the function that lets go of that one hold.
    const std::function<void()> first = pair->retain();
    const std::function<void()> second = pair->retain();
    // The owner lets go first. The pixels must stay, since two retainers still hold them.
    pair->dispose();
    first();
    first();  // acts once: the second retainer still holds the pair
    EXPECT_FALSE(pair->isDisposed());
    EXPECT_FALSE(pair->after()->image.isNull());
    EXPECT_EQ(ImageBudget::inUse(), bytes);
    // The last holder frees the pair, inside this call.
    second();
    EXPECT_TRUE(pair->isDisposed());
    EXPECT_TRUE(pair->after()->image.isNull());
    EXPECT_TRUE(pair->after()->plane.rgba().isEmpty());
    EXPECT_EQ(pair->after()->size(), QSize(4, 4)) << "the fields stay readable";
    EXPECT_EQ(ImageBudget::inUse(), 0);
    // Letting go again after the pair is freed changes nothing, whether through dispose() or
    // through an old release function.
    pair->dispose();
    second();
    EXPECT_EQ(ImageBudget::inUse(), 0);
    try {
        // Freed pixels cannot be brought back, so retaining now is an error of the caller and
        // throws StateError rather than a Git failure.
        pair->retain();
        ADD_FAILURE() << "retained a freed pair";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message, u"The image pair is disposed"_s);
    }

    // Dropped without dispose: the share comes back all the same.
    pair = loadHeld(std::nullopt, png(filledImage(4, 4, qRgb(1, 2, 3))));
    EXPECT_GT(ImageBudget::inUse(), 0);
    // The check is in the fixture: TearDown() expects an empty budget.
    pair.reset();
}

TEST_F(ImageServiceTest, AComparisonMaskHoldsItsShareUntilItsLastHolderGoes)
{
    const std::shared_ptr<ImagePair> pair =
        loadHeld(png(filledImage(10, 10, qRgb(1, 2, 3))), png(filledImage(20, 5, qRgb(1, 2, 3))));
    ImageService service;
    std::optional<PixelResult> result = runTask(service.compare(pair, 0));
    // The images overlap in 10 x 5 = 50 equal pixels. The taller one has 50 more below and the
    // wider one 50 more to the right, and a pixel that only one side covers counts as changed.
    // Compared is the area covered by at least one side, 100 + 100 - 50 = 150.
    EXPECT_EQ(result->changed, 100);
    EXPECT_EQ(result->compared, 150);
    // The mask spans the whole canvas of 20 x 10 at 4 bytes a pixel, including the 50 pixels that
    // neither image covers.
    const qint64 mask = 20 * 10 * 4;
    EXPECT_EQ(ImageBudget::inUse(), pair->bytes() + mask);
    // The image shares the mask's bytes and becomes a holder of its own. After the result is gone
    // the share must stay counted, or the budget would report memory as free that is still in use.
    QImage image = maskImage(*result);
    result.reset();
    EXPECT_EQ(ImageBudget::inUse(), pair->bytes() + mask);
    image = QImage();
    EXPECT_EQ(ImageBudget::inUse(), pair->bytes());

    pair->dispose();
    try {
        // Comparing needs the pixels, so a disposed pair is refused with the same error as
        // retaining one.
        runTask(service.compare(pair, 0));
        ADD_FAILURE() << "compared a disposed pair";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message, u"The image pair is disposed"_s);
    }
}

TEST_F(ImageServiceTest, DifferenceComparesAndDisposesThePair)
{
    ImageService service;
    const auto versions = ImageVersionReader::held(png(filledImage(6, 6, qRgb(1, 2, 3))), png(filledImage(6, 3, qRgb(1, 2, 3))));
    std::optional<PixelResult> result = runTask(service.difference(versions, GitRepository{}, imageChange(u"a.png"_s)));
    // The lower 18 pixels exist on one side only and count as changed. The upper 18 are equal, and
    // all 36 are compared.
    EXPECT_EQ(result->changed, 18);
    EXPECT_EQ(result->compared, 36);
    // The result carries only the counts, so a caller can keep it without holding any of the
    // budget.
    EXPECT_TRUE(result->mask.isEmpty());
    EXPECT_EQ(ImageBudget::inUse(), 0) << "the mask is freed where it was made";
    result.reset();

    const auto pointer = ImageVersionReader::held(std::nullopt, QByteArray("version https://git-lfs.github.com/spec/v1\n"));
    EXPECT_TRUE(failureOf(service.difference(pointer, GitRepository{}, imageChange(u"a.png"_s)))
                    .startsWith(u"This version is a Git LFS pointer."_s));
}

// ---- the job queues ----

struct QueueLog {
    QStringList started;
    int running = 0;
    // The highest number of jobs ever running together. It stays at 1 only if no two jobs overlap.
    int mostAtOnce = 0;
};

// The parameters are taken by value because the coroutine lives on after the call returns, when
// references to the caller's variables could dangle.
QCoro::Task<int> loggedJob(std::shared_ptr<QueueLog> log, QString name, Future<void> gate, bool fails)
{
    log->started << name;
    log->mostAtOnce = std::max(log->mostAtOnce, ++log->running);
    // Keeps the job running until the test completes the gate, which gives the test time to queue
    // others behind it.
    co_await gate;
    // Counted down before the throw, so a failing job does not stay in the count.
    --log->running;
    if (fails)
        throw GitFailure(name + u" failed."_s);
    // The number of jobs started so far. As jobs run one at a time, this is the job's own place in
    // the order.
    co_return int(log->started.size());
}

struct Outcome {
    bool done = false;
    QString text;
};

// Turns a task into an outcome that the test can poll. The outcome is shared, so it stays valid
// for as long as the coroutine needs it.
QCoro::Task<> collect(QCoro::Task<int> task, std::shared_ptr<Outcome> outcome)
{
    try {
        const int value = co_await task;
        outcome->text = QString::number(value);
    } catch (const GitFailure &failure) {
        outcome->text = failure.message;
    }
    // Set last, so whoever sees done can rely on the text being there.
    outcome->done = true;
}

TEST(ImageJobQueues, ForegroundBeforeWaitingBackgroundOneAtATimeFailuresDoNotStopThem)
{
    const auto log = std::make_shared<QueueLog>();
    Completer<void> gate;
    Completer<void> open;
    // Completed up front, so jobs that wait on it run straight through and only the first job is
    // held back.
    open.complete();
    std::vector<std::shared_ptr<Outcome>> outcomes;
    const auto queue = [&](const QString &name, Future<void> wait, bool fails, bool background) {
        std::function<QCoro::Task<int>()> job = [log, name, wait, fails] { return loggedJob(log, name, wait, fails); };
        outcomes.push_back(std::make_shared<Outcome>());
        // The returned task is dropped. QCoro starts a task at once and lets it run on without its
        // handle, and the result arrives through the outcome.
        collect(ImageService::serial(std::move(job), background), outcomes.back());
    };
    queue(u"first"_s, gate.future(), false, true);
    EXPECT_TRUE(log->started.isEmpty()) << "a job never starts inside the call that queued it";
    // The first job must be running before the others are queued. Otherwise the foreground jobs
    // would overtake it, as it is a background job too.
    ASSERT_TRUE(waitUntil([&] { return !log->started.isEmpty(); }));
    queue(u"background"_s, open.future(), false, true);
    queue(u"failing"_s, open.future(), true, false);
    queue(u"foreground"_s, open.future(), false, false);
    // Lets events run for a while, so a job that wrongly started beside the first one would show
    // up in the log.
    nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(log->started, QStringList{u"first"_s}) << "a running job is never interrupted";
    gate.complete();
    ASSERT_TRUE(waitUntil([&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto &o) { return o->done; }); }));
    // Both foreground jobs overtake the background job that was queued before them and keep their
    // own order. The failure of the first one does not hold up the second.
    EXPECT_EQ(log->started, (QStringList{u"first"_s, u"failing"_s, u"foreground"_s, u"background"_s}));
    EXPECT_EQ(log->mostAtOnce, 1);
    EXPECT_EQ(outcomes[2]->text, u"failing failed."_s);
    // This job was the third to start, after the first and the failing one.
    EXPECT_EQ(outcomes[3]->text, u"3"_s);
}

// ---- many comparisons at once ----

struct Comparison {
    bool done = false;
    // Stays set when the load worked but the comparison was refused. The end of the test depends
    // on telling that state from a refused load.
    std::shared_ptr<ImagePair> pair;
    std::optional<PixelResult> result;
    QString refusal;
};

QCoro::Task<> loadAndCompare(std::shared_ptr<ImageVersionReader> versions, std::shared_ptr<Comparison> into)
{
    // Lives in the coroutine's frame, so it is there across both waits.
    ImageService service;
    try {
        QCoro::Task<std::shared_ptr<ImagePair>> loading = service.load(versions, GitRepository{}, imageChange(u"a.png"_s));
        // Stored before the comparison starts, so a refusal further down does not lose the loaded
        // pair.
        into->pair = co_await loading;
        QCoro::Task<PixelResult> comparing = service.compare(into->pair, 0);
        into->result = co_await comparing;
    } catch (const GitFailure &failure) {
        into->refusal = failure.message;
    }
    into->done = true;
}

TEST_F(ImageServiceTest, EightComparisonsAtOnceNeverExceedTheBudget)
{
    // Each pair keeps 512 KiB and its mask 256 KiB: about four fit.
    ImageBudget::setLimit(3 * MiB);
    std::vector<std::shared_ptr<Comparison>> comparisons;
    for (int i = 0; i < 8; ++i) {
        QImage after = filledImage(256, 256, qRgb(10, 20, 30));
        // One pixel differs by 1 in its red channel, so each comparison must report exactly one
        // change. The place moves with i, which makes every pair different.
        after.setPixel(i, i, qRgb(11, 20, 30));
        comparisons.push_back(std::make_shared<Comparison>());
        // Only starts the work. All eight are under way together before the test waits for any of
        // them.
        loadAndCompare(ImageVersionReader::held(png(filledImage(256, 256, qRgb(10, 20, 30))), png(after)),
                       comparisons.back());
    }
    ASSERT_TRUE(waitUntil([&] {
        // A refused comparison counts as done as well, so the wait ends however the budget was
        // shared out.
        return std::all_of(comparisons.begin(), comparisons.end(), [](auto &c) { return c->done; });
    }, std::chrono::seconds(15)));
    int compared = 0;
    int refused = 0;
    for (const auto &c : comparisons) {
        if (c->result) {
            ++compared;
            EXPECT_EQ(c->result->changed, 1);
        } else {
            ++refused;
            EXPECT_EQ(c->refusal, u"Image memory budget is in use. Close another comparison and retry."_s);
        }
    }
    // How many get through depends on timing, so the test asks only for one of each kind and for a
    // peak within the limit.
    EXPECT_GE(compared, 1);
    EXPECT_GE(refused, 1);
    EXPECT_LE(ImageBudget::peak(), 3 * MiB);

    // As the refusal says: closing the other comparisons lets a refused one through.
    std::shared_ptr<ImagePair> waiting;
    for (const auto &c : comparisons) {
        // Keeps the first pair that was loaded but not compared. Everything else gives back its
        // mask and its pair, and the pair is null where the load itself was refused.
        if (c->pair && !c->result && !waiting) {
            waiting = c->pair;
            continue;
        }
        c->result.reset();
        if (c->pair)
            c->pair->dispose();
    }
    ASSERT_NE(waiting, nullptr) << "every loaded pair was compared";
    ImageService service;
    // With the others closed, the kept pair's 512 KiB and its mask of 256 KiB fit easily into 3
    // MiB.
    EXPECT_EQ(runTask(service.compare(waiting, 0)).changed, 1);
    waiting->dispose();
    EXPECT_LE(ImageBudget::peak(), 3 * MiB);
}

// ---- versions read through Git ----

TEST_F(ImageServiceTest, BothVersionsOfAWorkingChangeThroughGit)
{
    TestRepo repo;
    repo.commitFile(u"art/logo.png"_s, png(filledImage(3, 3, qRgb(255, 0, 0))), u"logo"_s);
    // The file is overwritten but not staged, so the change has the committed red image before and
    // the blue one from the working folder after.
    repo.write(u"art/logo.png"_s, png(filledImage(4, 2, qRgb(0, 0, 255))));
    GitService git;
    const GitRepository repository = runTask(git.open(repo.path()));
    const GitSnapshot snapshot = runTask(git.snapshot(repository));
    // Must stop the test when there is no change, because front() on an empty list is undefined.
    ASSERT_EQ(snapshot.changes.size(), 1);
    ImageService service;
    const std::shared_ptr<ImagePair> pair =
        runTask(service.load(ImageVersionReader::ofGit(git), repository, snapshot.changes.front()));
    EXPECT_EQ(pair->before()->size(), QSize(3, 3));
    EXPECT_EQ(pair->after()->size(), QSize(4, 2));
    // Different colours and sizes on the two sides make sure that a swap of before and after would
    // be noticed.
    EXPECT_EQ(pair->before()->image.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(pair->after()->image.pixelColor(0, 0), QColor(0, 0, 255));
    // The width of 4 comes from the new image and the height of 3 from the old one.
    EXPECT_EQ(pair->canvas(), QSize(4, 3));
    pair->dispose();
}

}  // namespace
