/*
 * Image jobs are run one at a time from two queues, with their heavy steps on the background pool
 * and their control flow on the UI thread. A load reads both versions, hashes them, checks both
 * headers and then decodes one side after the other, reserving budget before each decode. A
 * comparison retains its pair, reserves the mask's bytes and hands both planes to a worker. A
 * difference chains the two inside a single job. Holds live in local variables until the pair or
 * the mask takes them over, so a step that throws gives them back.
 */
#include "core/images/image_service.h"

#include "core/git/git_service.h"
#include "core/images/image_decoding.h"
#include "core/platform/background.h"
#include "core/platform/scope_exit.h"
#include "core/state/errors.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <QCoroFuture>

#include <deque>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

// ---- the queues ----

struct JobQueues {
    std::deque<std::function<QCoro::Task<>()>> foreground;
    std::deque<std::function<QCoro::Task<>()>> background;
    // True from the moment a job is picked until it has ended, which includes the wait for its
    // timer.
    bool busy = false;
};

JobQueues &queues()
{
    // Nothing locks this state: it relies on every use being on the application's thread, as
    // _enqueue asserts.
    static JobQueues shared;
    return shared;
}

void startNext();

// Taking start by value keeps the callable in this coroutine's frame for as long as the job runs.
// An exception escaping the job would leave busy set and stop both queues, which is why _runQueued
// turns failures into the job's result.
QCoro::Task<> runJob(std::function<QCoro::Task<>()> start)
{
    QCoro::Task<> task = start();
    co_await task;  // a queued job passes its own outcome on and never fails here
    queues().busy = false;
    startNext();
}

void startNext()
{
    JobQueues &state = queues();
    if (state.busy)
        return;
    // Foreground wins each time a job is picked, not only when one is added. With A running, B
    // waiting in the background and C added later to the foreground, C runs before B.
    std::deque<std::function<QCoro::Task<>()>> &from = state.foreground.empty() ? state.background : state.foreground;
    if (from.empty())
        return;
    std::function<QCoro::Task<>()> start = std::move(from.front());
    from.pop_front();
    // Set before the timer fires, so that another startNext() in between cannot pick a second job.
    state.busy = true;
    // The zero timer starts the job from the event loop. The caller of serial() never runs job
    // code on its own stack, and a long queue does not nest one job inside another.
    QTimer::singleShot(0, QCoreApplication::instance(), [start = std::move(start)]() mutable {
        detach(runJob(std::move(start)));
    });
}

// ---- work on the background pool ----

// Runs function(input...) on the background pool. The result comes back through a slot that is
// emptied as soon as it is read, so no copy of it (images, budget holds) lingers in the future.
template<typename Function, typename... Input>
auto offThread(Function function, Input... input) -> QCoro::Task<std::invoke_result_t<Function, Input...>>
{
    using Result = std::invoke_result_t<Function, Input...>;
    auto slot = std::make_shared<std::optional<Result>>();
    QFuture<std::exception_ptr> future = QtConcurrent::run(
        &backgroundPool(), [slot, function = std::move(function), ... input = std::move(input)]() mutable {
            try {
                slot->emplace(function(std::move(input)...));
                return std::exception_ptr();
            } catch (...) {
                // The exception travels as an ordinary value of the future and is thrown again in
                // the awaiting coroutine, with its type intact.
                return std::current_exception();
            }
        });
    const std::exception_ptr error = co_await future;
    if (error)
        std::rethrow_exception(error);
    Result result = std::move(**slot);
    slot->reset();
    co_return result;
}

// The file bytes of both sides, where none means the side is absent, and the names that header
// errors are reported under. Copying it for a worker shares the bytes.
struct Versions {
    std::optional<QByteArray> before;
    std::optional<QByteArray> after;
    QString beforeName;
    QString afterName;
};

struct Headers {
    std::optional<ImageHeader> before;
    std::optional<ImageHeader> after;
};

// Both headers, then the canvas they make: every limit is checked before any pixel is decoded.
Headers readHeaders(Versions versions)
{
    Headers headers;
    if (versions.before)
        headers.before = readImageHeader(*versions.before, versions.beforeName);
    if (versions.after)
        headers.after = readImageHeader(*versions.after, versions.afterName);
    const auto size = [](const std::optional<ImageHeader> &header) -> std::optional<QSize> {
        return header ? std::optional<QSize>(header->size) : std::nullopt;
    };
    // An absent side is passed as none. The canvas needs its own check because two acceptable
    // images can make a huge one: 16,000 × 10 and 10 × 16,000 give 16,000 × 16,000, which is 256
    // million pixels.
    checkCanvas(size(headers.before), size(headers.after));
    return headers;
}

QString fingerprintOf(Versions versions) { return pairFingerprint(versions.before, versions.after); }

DecodedImage decodeVersion(QByteArray bytes, ImageHeader header) { return decodeImage(std::move(bytes), header); }

// The hold is moved out of the shared pointer into the mask's buffer, so from then on the mask
// alone decides when that budget share is returned. If the size check throws, the hold stays in
// the pointer and goes with its last copy.
PixelResult comparePlanes(std::optional<PixelPlane> before, std::optional<PixelPlane> after, int tolerance,
                          std::shared_ptr<ImageBudget::Hold> hold)
{
    const int width = std::max(before ? before->width : 0, after ? after->width : 0);
    const int height = std::max(before ? before->height : 0, after ? after->height : 0);
    if (width > maximumImageSide || height > maximumImageSide || qint64(width) * height > maximumImagePixels)
        throw StateError(u"Comparison exceeds 16 million pixels or 16,384 pixels per side."_s);
    return detail::comparePixelsUnchecked(before, after, tolerance, std::move(*hold));
}

// The counts and bounds only: the mask is freed on the worker that made it, where freeing its
// pages keeps no one waiting.
PixelResult countPlanes(std::optional<PixelPlane> before, std::optional<PixelPlane> after, int tolerance,
                        std::shared_ptr<ImageBudget::Hold> hold)
{
    // The whole mask is still computed, so this needs the same reservation as a comparison that
    // keeps it.
    PixelResult result = comparePlanes(std::move(before), std::move(after), tolerance, std::move(hold));
    result.mask = PixelMask();
    return result;
}

// Decodes one side under the budget: the image's 4 bytes a pixel are kept (added to kept), what
// the reader holds besides is given back once the image is made. own: what the load holds so far.
QCoro::Task<DecodedImage> decodeHeld(QByteArray bytes, ImageHeader header, qint64 own,
                                     std::vector<ImageBudget::Hold> *kept)
{
    // Widened before multiplying. A 4,000 × 3,000 image has 12,000,000 pixels, so it keeps
    // 48,000,000 bytes; a reader needing 8 more bytes a pixel adds 96,000,000 while it decodes.
    const qint64 pixels = qint64(header.size.width()) * header.size.height();
    ImageBudget::Hold image = ImageBudget::reserve(4 * pixels, own);
    // Both reservations come before the decode, so a refusal happens before any pixel memory is
    // taken. The image's own bytes count as already held by this load.
    ImageBudget::Hold transient = ImageBudget::reserve(header.transientBytesPerPixel * pixels, own + image.bytes());
    DecodedImage decoded = co_await offThread(&decodeVersion, std::move(bytes), std::move(header));
    transient.release();
    // Handed over only after the decode succeeded; on an error the local hold gives its share
    // back. The vector lives in the caller's frame, so the caller must await this task.
    kept->push_back(std::move(image));
    co_return decoded;
}

// All parameters are taken by value because the coroutine outlives the call that starts it.
QCoro::Task<std::shared_ptr<ImagePair>> loadSteps(std::shared_ptr<ImageVersionReader> reader, GitRepository repository,
                                                  GitChange change, std::optional<QString> knownFingerprint)
{
    Versions versions;
    // A renamed file's before side is named by its old path; without one, both sides use the same
    // path.
    versions.beforeName = change.oldPath.value_or(change.path);
    versions.afterName = change.path;
    QCoro::Task<std::optional<QByteArray>> readBefore = reader->readVersion(repository, change, true);
    versions.before = co_await readBefore;
    // The size is known only once the bytes are read, so this reservation follows the read. An
    // absent side reserves 0.
    ImageBudget::Hold beforeBytes = ImageBudget::reserve(versions.before ? versions.before->size() : 0);
    QCoro::Task<std::optional<QByteArray>> readAfter = reader->readVersion(repository, change, false);
    versions.after = co_await readAfter;
    ImageBudget::Hold afterBytes =
        ImageBudget::reserve(versions.after ? versions.after->size() : 0, beforeBytes.bytes());

    const QString fingerprint = co_await offThread(&fingerprintOf, versions);
    // An unchanged fingerprint ends the load with a null pair before any header is parsed or pixel
    // decoded. The holds on the file bytes end with this frame.
    if (knownFingerprint && *knownFingerprint == fingerprint)
        co_return std::shared_ptr<ImagePair>();
    // Both headers are checked before either side is decoded, so a bad after version does not cost
    // a decode of the before version.
    Headers headers = co_await offThread(&readHeaders, versions);

    std::vector<ImageBudget::Hold> kept;
    std::optional<DecodedImage> before;
    std::optional<DecodedImage> after;
    if (versions.before) {
        QByteArray bytes = std::move(*versions.before);
        // Drops the load's own reference, so that these bytes need not stay in memory while the
        // after side is decoded. The hold that pays for them is released once the decode is done.
        versions.before.reset();
        const qint64 own = beforeBytes.bytes() + afterBytes.bytes();
        before = co_await decodeHeld(std::move(bytes), std::move(*headers.before), own, &kept);
        beforeBytes.release();
    }
    if (versions.after) {
        QByteArray bytes = std::move(*versions.after);
        versions.after.reset();
        // By now the before side's file bytes are released and its decoded image counts instead.
        // With 2,000,000 bytes of after file and a 4,000 × 3,000 before image, own is 50,000,000.
        // If there is no before side, kept is still empty and adds 0.
        const qint64 own = afterBytes.bytes() + (kept.empty() ? 0 : kept.front().bytes());
        after = co_await decodeHeld(std::move(bytes), std::move(*headers.after), own, &kept);
        afterBytes.release();
    }
    // The holds move into the pair, which returns them when it is freed. With both sides absent
    // the pair has no images and a 0 × 0 canvas.
    co_return ImagePair::make(fingerprint, std::move(before), std::move(after), std::move(kept));
}

QCoro::Task<PixelResult> compareSteps(std::shared_ptr<ImagePair> pair, int tolerance, bool withMask = true)
{
    if (!pair)
        throw StateError(u"The image pair is disposed"_s);
    // Throws if the pair was disposed while the job waited. Otherwise a dispose() during the
    // comparison is put off until the callback runs, which the scope guard ensures on success and
    // on error.
    const std::function<void()> release = pair->retain();
    const ScopeExit released([&release] { release(); });
    const QSize canvas = pair->canvas();
    // The mask covers the canvas, not either image. Sides of 100 × 50 and 80 × 60 make a 100 × 60
    // canvas, so 24,000 bytes are reserved on top of the pair's 39,200.
    auto hold = std::make_shared<ImageBudget::Hold>(
        ImageBudget::reserve(4 * qint64(canvas.width()) * canvas.height(), pair->bytes()));
    std::optional<PixelPlane> before;
    std::optional<PixelPlane> after;
    // Copying a plane shares its pixels, so this costs no extra image memory.
    if (pair->before())
        before = pair->before()->plane;
    if (pair->after())
        after = pair->after()->plane;
    PixelResult result = co_await offThread(withMask ? &comparePlanes : &countPlanes, std::move(before),
                                            std::move(after), tolerance, hold);
    co_return result;
}

QCoro::Task<PixelResult> differenceSteps(std::shared_ptr<ImageVersionReader> reader, GitRepository repository,
                                         GitChange change)
{
    // Without a known fingerprint the load cannot return the null pair that means unchanged.
    QCoro::Task<std::shared_ptr<ImagePair>> loading = loadSteps(std::move(reader), std::move(repository),
                                                                std::move(change), std::nullopt);
    const std::shared_ptr<ImagePair> pair = co_await loading;
    // compareSteps has let go of its retain by the time it returns, so this dispose() frees the
    // images and their budget at once, before the next job starts.
    const ScopeExit disposed([&pair] { pair->dispose(); });
    // Called directly, not through compare(): a job queued from here would wait for this one to
    // end while this one waits for it.
    QCoro::Task<PixelResult> comparing = compareSteps(pair, 0, false);
    PixelResult result = co_await comparing;
    co_return result;
}

// ---- version readers ----

class GitVersions : public ImageVersionReader {
public:
    explicit GitVersions(GitService &git) : _git(&git) {}

    QCoro::Task<std::optional<QByteArray>> readVersion(GitRepository repository, GitChange change, bool before) override
    {
        // The pointer turns null when the service is destroyed, so the owner is checked at each
        // read, which may come long after the reader was made.
        return requireOwner(_git).readVersion(std::move(repository), std::move(change), before);
    }

private:
    QPointer<GitService> _git;
};

class HeldVersions : public ImageVersionReader {
public:
    HeldVersions(std::optional<QByteArray> before, std::optional<QByteArray> after)
        : _before(std::move(before)), _after(std::move(after))
    {
    }

    QCoro::Task<std::optional<QByteArray>> readVersion(GitRepository, GitChange, bool before) override
    {
        // Returns a copy that shares the bytes, so the same reader can serve several loads. The
        // repository and the change are ignored.
        std::optional<QByteArray> bytes = before ? _before : _after;
        co_return bytes;
    }

private:
    std::optional<QByteArray> _before;
    std::optional<QByteArray> _after;
};

}  // namespace

std::shared_ptr<ImageVersionReader> ImageVersionReader::ofGit(GitService &git)
{
    return std::make_shared<GitVersions>(git);
}

std::shared_ptr<ImageVersionReader> ImageVersionReader::held(std::optional<QByteArray> before,
                                                             std::optional<QByteArray> after)
{
    return std::make_shared<HeldVersions>(std::move(before), std::move(after));
}

void ImageService::_enqueue(std::function<QCoro::Task<>()> start, bool background)
{
    // The queues have no lock, so a call from another thread would race with the running job.
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    JobQueues &state = queues();
    (background ? state.background : state.foreground).push_back(std::move(start));
    startNext();
}

QCoro::Task<std::shared_ptr<ImagePair>> ImageService::load(std::shared_ptr<ImageVersionReader> versions,
                                                           GitRepository repository, GitChange change,
                                                           std::optional<QString> knownFingerprint)
{
    std::function<QCoro::Task<std::shared_ptr<ImagePair>>()> job =
        [versions = std::move(versions), repository = std::move(repository), change = std::move(change),
         knownFingerprint = std::move(knownFingerprint)] {
            // The captures are copied into the coroutine's own parameters, so the steps do not
            // depend on this lambda staying alive.
            return loadSteps(versions, repository, change, knownFingerprint);
        };
    return serial(std::move(job));
}

QCoro::Task<PixelResult> ImageService::compare(std::shared_ptr<ImagePair> pair, int tolerance)
{
    std::function<QCoro::Task<PixelResult>()> job = [pair = std::move(pair), tolerance] {
        // The pair is retained when the job starts, not when it is queued. Until then only its
        // memory is kept alive, and a pair disposed while waiting makes the comparison fail.
        return compareSteps(pair, tolerance);
    };
    return serial(std::move(job));
}

QCoro::Task<PixelResult> ImageService::difference(std::shared_ptr<ImageVersionReader> versions,
                                                  GitRepository repository, GitChange change)
{
    std::function<QCoro::Task<PixelResult>()> job = [versions = std::move(versions),
                                                     repository = std::move(repository),
                                                     change = std::move(change)] {
        return differenceSteps(versions, repository, change);
    };
    // The flag selects the background queue, so foreground jobs added later still go first.
    return serial(std::move(job), true);
}

}  // namespace quorl
