#pragma once

// An SVG document parsed by the renderer (librsvg), for rendering at its intrinsic size. Give it
// only text that validateSvg passed. Each picture belongs to one thread at a time.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <memory>

namespace quorl {

class SvgPicture {
public:
    // Parses the document; the renderer's error as GitFailure. No base location is given, so the
    // renderer resolves no reference to another file.
    explicit SvgPicture(const QByteArray &utf8);
    ~SvgPicture();
    SvgPicture(const SvgPicture &) = delete;
    SvgPicture &operator=(const SvgPicture &) = delete;

    // In pixels at 96 dots per inch: the width and height attributes, else the view box's size;
    // 0 × 0 when the document gives neither.
    QSizeF intrinsicSize() const;
    // The document drawn at its intrinsic size from the top left corner into an image of exactly
    // size pixels, as straight RGBA (Format_RGBA8888).
    QImage render(QSize size) const;

private:
    struct Handle;
    std::unique_ptr<Handle> _handle;
};

}  // namespace quorl
