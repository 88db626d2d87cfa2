#pragma once

// The two decoded versions of an image change, as ImageService::load hands them out.
//
// Every object here belongs to the UI thread, except that a PixelPlane or a QImage may be read from
// a worker while the pair is retained.

#include "core/images/image_budget.h"

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorl {

// Pixels as straight (not premultiplied) 8-bit RGBA, rows from top to bottom, width × 4 bytes a
// row without padding. Copies share the pixels.
class PixelPlane {
public:
    PixelPlane() = default;
    // image must be Format_RGBA8888 (which never pads rows); it is shared, not copied.
    explicit PixelPlane(QImage image);
    // A plane over raw RGBA bytes (width × height × 4 of them), shared, not copied.
    static PixelPlane fromRgba(int width, int height, QByteArray rgba);

    int width = 0;
    int height = 0;

    // Empty once the plane was disposed.
    QByteArrayView rgba() const;
    qsizetype byteCount() const { return rgba().size(); }
    // The same pixels as a toolkit image (Format_RGBA8888); null once disposed.
    const QImage &image() const { return _image; }
    // Lets go of the pixels; width and height stay.
    void dispose() { _image = QImage(); }

private:
    QImage _image;
};

// One decoded version: the toolkit image and its pixel plane, which share the same pixels.
struct DecodedImage {
    QImage image;
    PixelPlane plane;

    QSize size() const { return QSize(plane.width, plane.height); }
    void dispose()
    {
        image = QImage();
        plane.dispose();
    }
};

// The before and after versions of one image change. Made by ImageService::load, which hands the
// pair to its caller (the owner). The pair holds its images' share of the image budget until it
// is freed: after the owner's dispose() and once every retain() has been released. Freeing
// disposes the images; the other fields stay readable. A pair destroyed without dispose() gives
// its share back too.
//
// Keep no copies of its images beyond the pair: the budget counts them only while the pair lives.
class ImagePair : public std::enable_shared_from_this<ImagePair> {
public:
    ImagePair(const ImagePair &) = delete;
    ImagePair &operator=(const ImagePair &) = delete;

    // The before side's text, ":" and the after side's, each the lower-case hexadecimal SHA-256 of
    // that version's file bytes or "absent".
    const QString &fingerprint() const { return _fingerprint; }
    // None when that side of the change is absent.
    const std::optional<DecodedImage> &before() const { return _before; }
    const std::optional<DecodedImage> &after() const { return _after; }
    // The budget bytes the pair keeps while it lives: 4 for each pixel of each image.
    qint64 bytes() const { return _bytes; }
    // The larger of the two widths by the larger of the two heights (an absent side counts 0 × 0).
    QSize canvas() const;
    bool isDisposed() const { return _disposed; }

    // Keeps the pair alive beyond its owner's hold (a PNG copy in preparation, a comparison
    // running). Returns the release callback, which acts on its first call only. Throws StateError
    // "The image pair is disposed" once the pair was freed.
    std::function<void()> retain();
    // The owner's release. Calling it again does nothing.
    void dispose();

    // The pair over decoded images and the budget holds that pay for them; for ImageService.
    static std::shared_ptr<ImagePair> make(QString fingerprint, std::optional<DecodedImage> before,
                                           std::optional<DecodedImage> after, std::vector<ImageBudget::Hold> holds);

private:
    ImagePair() = default;
    void _disposeIfUnused();

    QString _fingerprint;
    std::optional<DecodedImage> _before;
    std::optional<DecodedImage> _after;
    qint64 _bytes = 0;
    std::vector<ImageBudget::Hold> _holds;
    bool _disposed = false;
    bool _released = false;
    int _retains = 0;
};

}  // namespace quorl
