#pragma once

// All image work of the process: loading the two versions of an image change into an ImagePair,
// comparing a pair's pixels and the background difference of a change. Every job runs through two
// process-wide first-in-first-out queues, at most one job at a time, foreground jobs before waiting
// background ones; a running job is never interrupted. Hashing, SVG checks, decoding and the pixel
// loop run on the background pool; the queues and the pairs belong to the UI thread, which never
// blocks on them.
//
// Every decoded image and comparison mask holds its share of the one ImageBudget while it lives:
//   a load        the file bytes of both versions, from when each is read to the end of the load;
//   an image      4 bytes a pixel while its pair lives, and while it decodes what the reader holds
//                 besides (up to 8 bytes a pixel);
//   a comparison  4 bytes a canvas pixel, held by its mask until the last copy of it is gone.
// A refusal says whether the request is too large on its own or other comparisons hold the rest.
//
// ImageService objects hold no state: make one wherever it is needed; they all share the queues
// and the budget.

#include "core/git/git_model.h"
#include "core/images/image_pair.h"
#include "core/images/pixel_compare.h"
#include "core/platform/async.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorl {

class GitService;

// Where a load reads the two versions of a change.
class ImageVersionReader {
public:
    virtual ~ImageVersionReader() = default;
    // The bytes of one side of the change, none when that side is absent.
    virtual QCoro::Task<std::optional<QByteArray>> readVersion(GitRepository repository, GitChange change,
                                                               bool before) = 0;

    // GitService::readVersion with its default limit (the before side at the old path, a missing
    // version of a partial clone downloaded first); fails with the service's closed error once the
    // service is gone.
    static std::shared_ptr<ImageVersionReader> ofGit(GitService &git);
    // Two versions the caller already holds (a remote preview, a golden-test failure).
    static std::shared_ptr<ImageVersionReader> held(std::optional<QByteArray> before, std::optional<QByteArray> after);
};

class ImageService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Loads the change's pair as one foreground job: reads the before and then the after version,
    // fingerprints them, and, unless the fingerprint equals knownFingerprint (then the result is
    // none and the caller keeps the pair it shows), decodes both: the before version under the
    // change's old path (else its path), the after version under its path. The pair belongs to the
    // caller, who disposes it when done, also when it arrives too late to be shown. Refusals are
    // GitFailures: a Git LFS pointer, an SVG the checks refuse, an unsupported format, an image
    // beyond 16,384 pixels a side or 16 million pixels, a canvas beyond 16 million pixels, the
    // budget; read errors pass on unchanged. A failed load leaves nothing in the budget.
    QCoro::Task<std::shared_ptr<ImagePair>> load(std::shared_ptr<ImageVersionReader> versions, GitRepository repository,
                                                 GitChange change,
                                                 std::optional<QString> knownFingerprint = std::nullopt);

    // Compares a live pair's pixels as one foreground job. The pair is retained while the worker
    // reads it; a disposed pair fails with StateError "The image pair is disposed".
    QCoro::Task<PixelResult> compare(std::shared_ptr<ImagePair> pair, int tolerance);

    // Loads the change's pair and compares it with tolerance 0 as one background job, then
    // disposes the pair, whether the comparison succeeded or failed. The result has the counts and
    // the bounds but no mask: the mask is freed on the worker, and its share of the budget with it.
    QCoro::Task<PixelResult> difference(std::shared_ptr<ImageVersionReader> versions, GitRepository repository,
                                        GitChange change);

    // Runs job after every job queued before it in its queue, and after every waiting foreground
    // job when background is set; never inside this call. The job's result or error is the
    // result's; the queue goes on either way.
    template<typename T>
    static QCoro::Task<T> serial(std::function<QCoro::Task<T>()> job, bool background = false);

private:
    static void _enqueue(std::function<QCoro::Task<>()> start, bool background);

    template<typename T>
    static QCoro::Task<> _runQueued(std::function<QCoro::Task<T>()> job, Completer<T> done);
};

// ---- templates ----

template<typename T>
QCoro::Task<T> ImageService::serial(std::function<QCoro::Task<T>()> job, bool background)
{
    Completer<T> done;
    Future<T> result = done.future();
    std::function<QCoro::Task<>()> start = [job = std::move(job), done]() mutable {
        return _runQueued<T>(std::move(job), std::move(done));
    };
    _enqueue(std::move(start), background);
    if constexpr (std::is_void_v<T>)
        co_await result;
    else
        co_return co_await result;
}

template<typename T>
QCoro::Task<> ImageService::_runQueued(std::function<QCoro::Task<T>()> job, Completer<T> done)
{
    try {
        QCoro::Task<T> task = job();
        if constexpr (std::is_void_v<T>) {
            co_await task;
            done.complete();
        } else {
            T value = co_await task;
            done.complete(std::move(value));
        }
    } catch (...) {
        done.completeError(std::current_exception());
    }
}

}  // namespace quorl
