#pragma once

// ImagePngCopy: what the comparison view shows when its image menu opens, turned into PNG bytes
// once the user picks "Copy image": the comparison drawn at original pixels, or one side exactly as
// decoded. It keeps the pair alive (retained) and its own handle to the highlight mask until it is
// disposed, whatever the view does meanwhile.
//
// A composite holds its raster image's share of the image budget (4 bytes a canvas pixel) while it
// is drawn and encoded; drawing and encoding run on the background pool.

#include "core/images/image_pair.h"
#include "core/images/review_preferences.h"

#include <QByteArray>
#include <QImage>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class ImagePngCopy {
public:
    struct Options {
        // Draw the highlight mask over the after image.
        bool highlight = false;
        // The view's highlight mask, or none.
        std::optional<QImage> mask;
        // The layer to draw, or the side to copy (before; any other mode copies the after side).
        ReviewMode mode = ReviewMode::after;
        // Draw the comparison (true) or copy one side's decoded image (false).
        bool composite = false;
        double amount = 0.5;
        double intensity = 0.55;
        // The swipe divider's width in image pixels.
        double dividerWidth = 2;
    };

    // Retains pair: StateError "The image pair is disposed" once it was freed.
    ImagePngCopy(std::shared_ptr<ImagePair> pair, Options options);
    ~ImagePngCopy();
    ImagePngCopy(const ImagePngCopy &) = delete;
    ImagePngCopy &operator=(const ImagePngCopy &) = delete;

    // The PNG bytes. StateErrors: "The image capture is disposed", "Comparison exceeds the image
    // export limits", "Image is no longer available", "Unable to encode PNG"; a budget refusal as
    // its GitFailure.
    QCoro::Task<QByteArray> encode();
    // Releases the pair and the mask; later calls do nothing.
    void dispose();
    bool isDisposed() const { return _disposed; }

    const Options &options() const { return _options; }

    // The composite of pair at its canvas size, drawn as the copy draws it; for the tests and the
    // worker.
    static QImage renderComposite(const ImagePair &pair, const Options &options);

private:
    std::shared_ptr<ImagePair> _pair;
    std::function<void()> _release;
    Options _options;
    bool _disposed = false;
};

}  // namespace quorl
