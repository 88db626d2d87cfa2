/*
 * Counts the bytes reserved for images in process-wide atomics, without a lock. reserve adds to
 * the count and hands out a Hold, whose release subtracts the same amount.
 */
#include "core/images/image_budget.h"

#include "core/git/git_failure.h"

#include <atomic>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

std::atomic<qint64> inUseBytes{0};
std::atomic<qint64> peakBytes{0};
std::atomic<qint64> limitBytes{ImageBudget::defaultLimit};

QString mebibytes(qint64 bytes)
{
    const double value = double(bytes) / 1'048'576.0;
    if (bytes % 1'048'576 == 0)
        return QString::number(bytes / 1'048'576);
    return QString::number(value, 'f', 2);
}

}  // namespace

ImageBudget::Hold &ImageBudget::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        // The old share must go back before _bytes is overwritten, or it would stay counted for
        // good.
        release();
        _bytes = other._bytes;
        other._bytes = 0;
    }
    return *this;
}

void ImageBudget::Hold::release() noexcept
{
    if (_bytes > 0)
        inUseBytes.fetch_sub(_bytes);
    _bytes = 0;
}

ImageBudget::Hold ImageBudget::reserve(qint64 size, qint64 own)
{
    if (size < 0)
        size = 0;
    const qint64 ceiling = limitBytes.load();
    qint64 current = inUseBytes.load();
    for (;;) {
        // Subtracting keeps a huge size from overflowing a sum. With a limit of 384 MiB, 300 in
        // use and 200 requested, 200 > 84 refuses: own 100 gives the in-use message (200 <= 284),
        // own 200 the too-large one (200 > 184).
        if (size > ceiling - current) {
            if (own < 0 || size > ceiling - own)
                throw GitFailure(tooLargeMessage());
            throw GitFailure(inUseMessage());
        }
        // A failed exchange reloads current, so the next round checks the room again.
        if (inUseBytes.compare_exchange_weak(current, current + size))
            break;
    }
    const qint64 now = current + size;
    qint64 highest = peakBytes.load();
    while (now > highest && !peakBytes.compare_exchange_weak(highest, now)) {
    }
    return Hold(size);
}

qint64 ImageBudget::inUse() { return inUseBytes.load(); }
qint64 ImageBudget::limit() { return limitBytes.load(); }
qint64 ImageBudget::peak() { return peakBytes.load(); }
void ImageBudget::resetPeak() { peakBytes.store(inUseBytes.load()); }
void ImageBudget::setLimit(qint64 bytes) { limitBytes.store(bytes); }

QString ImageBudget::inUseMessage() { return u"Image memory budget is in use. Close another comparison and retry."_s; }

QString ImageBudget::tooLargeMessage()
{
    return u"Comparison exceeds the shared "_s + mebibytes(limitBytes.load()) + u" MiB image budget. Use smaller images."_s;
}

}  // namespace quorl
