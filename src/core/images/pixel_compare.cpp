/*
 * Two pixel planes are compared over a canvas that covers both, giving the counts, the bounds of
 * the change and a mask with one 4-byte word a pixel. The canvas is cut into bands of rows that
 * run in parallel; each band writes its own mask rows and its own tally, and the tallies are
 * merged once all bands are done. The mask's buffer also carries the budget hold, so memory and
 * budget are given back together when the last mask or mask image lets go.
 */
#include "core/images/pixel_compare.h"

#include "core/images/image_decoding.h"
#include "core/platform/allocator.h"
#include "core/platform/background.h"
#include "core/state/errors.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorl {

using namespace Qt::StringLiterals;

// The mask's bytes. A large mask gets pages of its own, huge ones where the system offers them,
// mapped in by one call: every byte is written anyway, and a fault per page costs far more.
struct PixelMask::Buffer {
    uchar *data = nullptr;
    qsizetype size = 0;
    // Tells the destructor which call matches the allocation, munmap or free.
    bool mapped = false;
    // Members are destroyed after the destructor's body, so the budget share returns only once the
    // bytes are freed.
    ImageBudget::Hold hold;

    Buffer(qsizetype bytes, ImageBudget::Hold budget) : size(bytes), hold(std::move(budget))
    {
        // An empty canvas has a buffer with null data, which the destructor can pass to free.
        if (size <= 0)
            return;
#ifdef MADV_POPULATE_WRITE
        if (size >= ownPagesFrom) {
            void *pages = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                 -1, 0);
            // A failed mapping falls through to malloc. The results of madvise are ignored because
            // both calls only speed things up: pages not filled in advance are mapped at their
            // first write.
            if (pages != MAP_FAILED) {
                ::madvise(pages, size_t(size), MADV_HUGEPAGE);
                ::madvise(pages, size_t(size), MADV_POPULATE_WRITE);
                data = static_cast<uchar *>(pages);
                mapped = true;
                return;
            }
        }
#endif
        data = static_cast<uchar *>(std::malloc(size_t(size)));
        if (!data)
            throw std::bad_alloc();
    }
    ~Buffer()
    {
        if (mapped)
            ::munmap(data, size_t(size));
        else
            std::free(data);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
};

class PixelMaskAccess {
public:
    // The buffer becomes const here, so all writing must be finished before the mask is made.
    static PixelMask make(std::shared_ptr<const PixelMask::Buffer> buffer)
    {
        PixelMask mask;
        mask._buffer = std::move(buffer);
        return mask;
    }
    static const std::shared_ptr<const PixelMask::Buffer> &buffer(const PixelMask &mask) { return mask._buffer; }
};

QByteArrayView PixelMask::bytes() const
{
    if (!_buffer)
        return {};
    return QByteArrayView(reinterpret_cast<const char *>(_buffer->data), _buffer->size);
}

namespace {

quint32 colourWord()
{
    quint32 word;
    // Copying the bytes keeps the colour's channel order in memory, whatever the machine's byte
    // order.
    std::memcpy(&word, pixelMaskColour, 4);
    return word;
}

// What one band of rows found.
struct Band {
    // The starting values are neutral for min and max, so a band without changes does not affect
    // the merged bounds.
    qint64 changed = 0;
    qint64 compared = 0;
    int minX = INT_MAX;
    int maxX = -1;
    int minY = INT_MAX;
    int maxY = -1;
};

// A borrowed view of one version. The defaults stand for an absent side, which has no pixels in
// any row.
struct Side {
    const uchar *pixels = nullptr;
    int width = 0;
    int height = 0;
};

bool pixelDiffers(const uchar *b, const uchar *a, int tolerance)
{
    for (int c = 0; c < 4; ++c) {
        // Alpha counts like the colours, and one channel is enough. With tolerance 5, 100 against
        // 105 is the same and 100 against 106 differs.
        if (std::abs(int(b[c]) - int(a[c])) > tolerance)
            return true;
    }
    return false;
}

// Pixels [0, count) inside both versions: writes their mask words and returns how many changed,
// with the first and last changed column.
qint64 compareOverlap(const uchar *b, const uchar *a, quint32 *mask, int count, int tolerance, int &first, int &last)
{
    const quint32 colour = colourWord();
    qint64 changed = 0;
    int x = 0;
    // Even a difference of 0 is greater than a negative tolerance, so every pixel counts as
    // changed. The byte arithmetic below could not express such a limit.
    if (tolerance < 0) {
        std::fill(mask, mask + count, colour);
        if (count > 0) {
            first = 0;
            last = count - 1;
        }
        return count;
    }
    // No channel can differ by more than 255, and the limit must fit one unsigned byte: 256 would
    // wrap to 0 and mark every difference.
    tolerance = std::min(tolerance, 255);
#ifdef __SSE2__
    const __m128i limit = _mm_set1_epi8(char(tolerance));
    const __m128i zero = _mm_setzero_si128();
    const __m128i paint = _mm_set1_epi32(int(colour));
    for (; x + 4 <= count; x += 4) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * x));
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * x));
        // Unsigned subtraction that stops at 0 leaves the difference in one direction and 0 in the
        // other, so OR gives the absolute value. For 10 and 14 that is 0 | 4 = 4.
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(vb, va), _mm_subs_epu8(va, vb));
        // What is left above the limit: a difference of 4 with tolerance 3 leaves 1, while 3
        // leaves 0.
        const __m128i over = _mm_subs_epu8(difference, limit);
        // Compared as 32-bit lanes, so a pixel is the same only if all four channels came out 0.
        const __m128i same = _mm_cmpeq_epi32(over, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mask + x), _mm_andnot_si128(same, paint));
        // One bit a pixel, set where it changed, with bit 0 for column x. The mask with 0xF drops
        // the upper bits that the inversion set.
        const unsigned bits = ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(same))) & 0xFu;
        if (bits) {
            changed += std::popcount(bits);
            if (first < 0)
                first = x + std::countr_zero(bits);
            // The highest set bit is the last changed column. At x = 8 with bits 0110, first
            // becomes 8 + 1 = 9 and last becomes 8 + 31 - 29 = 10.
            last = x + 31 - std::countl_zero(bits);
        }
    }
#endif
    // Takes the up to three pixels left over, or the whole row without SSE2, by the same rule as
    // above.
    for (; x < count; ++x) {
        const bool differs = pixelDiffers(b + 4 * x, a + 4 * x, tolerance);
        mask[x] = differs ? colour : 0;
        if (differs) {
            ++changed;
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return changed;
}

// Handles the rows [fromRow, toRow). Calls with separate row ranges touch separate parts of the
// mask, so bands need no lock as long as each has its own Band.
void compareRows(const Side &before, const Side &after, int width, int fromRow, int toRow, int tolerance,
                 uchar *maskBytes, Band &band)
{
    const quint32 colour = colourWord();
    for (int y = fromRow; y < toRow; ++y) {
        auto *mask = reinterpret_cast<quint32 *>(maskBytes + qsizetype(y) * width * 4);
        // Below a version's last row its width counts as 0. With 4 × 2 before and 6 × 3 after, row
        // 0 overlaps in 4 columns and has 2 more in one version only; row 2 has no overlap and 6
        // such columns.
        const int beforeWidth = y < before.height ? before.width : 0;
        const int afterWidth = y < after.height ? after.width : 0;
        const int overlap = std::min(beforeWidth, afterWidth);
        const int inside = std::max(beforeWidth, afterWidth);
        int first = -1;
        int last = -1;
        qint64 changed = 0;
        if (overlap > 0) {
            const uchar *b = before.pixels + qsizetype(y) * before.width * 4;
            const uchar *a = after.pixels + qsizetype(y) * after.width * 4;
            changed = compareOverlap(b, a, mask, overlap, tolerance, first, last);
        }
        // Pixels that exist in one version only are changed at any tolerance. They lie to the
        // right of the overlap, so they always set last but set first only if the overlap had no
        // change.
        if (inside > overlap) {
            std::fill(mask + overlap, mask + inside, colour);
            changed += inside - overlap;
            if (first < 0)
                first = overlap;
            last = inside - 1;
        }
        // Canvas pixels outside both versions are neither changed nor compared. They must still be
        // written, since memory from malloc starts with arbitrary contents.
        std::fill(mask + inside, mask + width, quint32(0));
        band.compared += inside;
        if (changed > 0) {
            band.changed += changed;
            band.minX = std::min(band.minX, first);
            band.maxX = std::max(band.maxX, last);
            band.minY = std::min(band.minY, y);
            // Rows are visited from top to bottom, so the latest changed row is the lowest.
            band.maxY = y;
        }
    }
}

Side sideOf(const std::optional<PixelPlane> &plane)
{
    if (!plane)
        return {};
    // A disposed plane keeps its width and height but has no bytes, and this mismatch exposes it
    // before any row is read.
    if (plane->width > 0 && plane->height > 0 && plane->byteCount() != qsizetype(plane->width) * plane->height * 4)
        throw StateError(u"The image pair is disposed"_s);
    return Side{reinterpret_cast<const uchar *>(plane->rgba().data()), plane->width, plane->height};
}

}  // namespace

PixelResult comparePixels(const std::optional<PixelPlane> &before, const std::optional<PixelPlane> &after,
                          int tolerance)
{
    const int width = std::max(before ? before->width : 0, after ? after->width : 0);
    const int height = std::max(before ? before->height : 0, after ? after->height : 0);
    if (width > maximumImageSide || height > maximumImageSide || qint64(width) * height > maximumImagePixels)
        throw StateError(u"Comparison exceeds 16 million pixels or 16,384 pixels per side."_s);
    // No hold is passed on, so this entry point reserves no budget for the mask.
    return detail::comparePixelsUnchecked(before, after, tolerance);
}

PixelResult detail::comparePixelsUnchecked(const std::optional<PixelPlane> &before,
                                           const std::optional<PixelPlane> &after, int tolerance,
                                           ImageBudget::Hold hold)
{
    const Side b = sideOf(before);
    const Side a = sideOf(after);
    PixelResult result;
    result.width = std::max(b.width, a.width);
    result.height = std::max(b.height, a.height);
    const qsizetype bytes = qsizetype(result.width) * result.height * 4;
    auto buffer = std::make_shared<PixelMask::Buffer>(bytes, std::move(hold));
    if (bytes > 0) {
        // Bands of about 128 Ki pixels, each on whichever thread of the pool is free.
        const int rowsPerBand = std::max(1, 131'072 / result.width);
        const int bandCount = (result.height + rowsPerBand - 1) / rowsPerBand;
        std::vector<Band> bands(static_cast<size_t>(bandCount));
        uchar *mask = buffer->data;
        const int width = result.width;
        const int height = result.height;
        // The lambda refers to local variables and the tallies are read right after it, so the
        // call has to return only when every band is done.
        parallelFor(bandCount, [&](qsizetype index) {
            const int from = int(index) * rowsPerBand;
            compareRows(b, a, width, from, std::min(height, from + rowsPerBand), tolerance, mask, bands[size_t(index)]);
        });
        Band total;
        for (const Band &band : bands) {
            total.changed += band.changed;
            total.compared += band.compared;
            total.minX = std::min(total.minX, band.minX);
            total.maxX = std::max(total.maxX, band.maxX);
            total.minY = std::min(total.minY, band.minY);
            total.maxY = std::max(total.maxY, band.maxY);
        }
        result.changed = total.changed;
        result.compared = total.compared;
        // The edges are inclusive, hence the + 1: columns 9 to 10 are 2 wide. Without a change the
        // minimums are still INT_MAX, so the bounds keep their default.
        if (total.changed > 0)
            result.bounds = QRect(total.minX, total.minY, total.maxX - total.minX + 1, total.maxY - total.minY + 1);
    }
    result.mask = PixelMaskAccess::make(std::move(buffer));
    return result;
}

QImage maskImage(const PixelResult &result)
{
    const std::shared_ptr<const PixelMask::Buffer> &buffer = PixelMaskAccess::buffer(result.mask);
    // A mask that was dropped, an empty canvas or a size that does not fit the buffer gives a null
    // image.
    if (!buffer || !buffer->data || result.width <= 0 || result.height <= 0
        || buffer->size != qsizetype(result.width) * result.height * 4)
        return QImage();
    // The image borrows the buffer's bytes, and this extra reference keeps them and their budget
    // hold until its last copy is gone, even if the result goes first. As the data is passed as
    // const, writing to the image makes a copy.
    auto *kept = new std::shared_ptr<const PixelMask::Buffer>(buffer);
    return QImage(static_cast<const uchar *>(buffer->data), result.width, result.height, qsizetype(result.width) * 4, QImage::Format_RGBA8888,
                  [](void *info) { delete static_cast<std::shared_ptr<const PixelMask::Buffer> *>(info); }, kept);
}

}  // namespace quorl
