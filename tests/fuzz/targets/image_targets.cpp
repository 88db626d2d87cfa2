// Targets of image review's readers: the SVG check alone, and every decoder. Each input is read both
// as "fuzz.png" (the raster readers, which judge the format by content) and as "fuzz.svg" (the SVG
// check, then the renderer).

#include "targets/fuzz_targets.h"

#include "core/git/git_failure.h"
#include "core/images/image_decoding.h"
#include "core/images/svg_check.h"
#include "core/state/errors.h"
#include "core/storage/encoding.h"

#include <QXmlStreamReader>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

// Images up to this many pixels are decoded too; larger ones only have their headers read, which
// keeps each run short.
constexpr qint64 decodedPixels = 4'000'000;

void checkRefusal(const Failure &failure, QByteArrayView input)
{
    QUORL_FUZZ_CHECK(!failure.message.trimmed().isEmpty(), "a refusal without a sentence for " + quoted(input.first(
                                                                std::min<qsizetype>(input.size(), 64))));
}

}  // namespace

// What passes is the input's own text, within the size limit, free of document types, and an XML
// document whose root is an svg element.
void fuzzSvgCheck(QByteArrayView input)
{
    QString text;
    try {
        text = validateSvg(input);
    } catch (const GitFailure &failure) {
        checkRefusal(failure, input);
        return;
    } catch (const FormatError &error) {
        QUORL_FUZZ_CHECK(!error.message.isEmpty(), "a format error without a sentence");
        return;
    }
    QUORL_FUZZ_CHECK(input.size() <= 2'097'152, "passed " + std::to_string(input.size()) + " bytes");
    QUORL_FUZZ_CHECK(text == decodeUtf8Strict(input), "passed another text");
    QUORL_FUZZ_CHECK(!text.contains(u"<!doctype"_s, Qt::CaseInsensitive) && !text.contains(u"<!entity"_s, Qt::CaseInsensitive),
                     "passed a document type");
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    QString root;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && root.isEmpty())
            root = reader.qualifiedName().toString();
    }
    QUORL_FUZZ_CHECK(!reader.hasError(), "passed text that is not well-formed");
    QUORL_FUZZ_CHECK(root == u"svg"_s || root.endsWith(u":svg"_s), "passed a root " + root.toStdString());
}

// A header within the limits, and a decoded image of exactly the header's size as straight RGBA;
// every refusal a sentence.
void fuzzImageDecoding(QByteArrayView input)
{
    const QByteArray bytes = input.toByteArray();
    for (const QString &name : {u"fuzz.png"_s, u"fuzz.svg"_s}) {
        try {
            const ImageHeader header = readImageHeader(bytes, name);
            const qint64 pixels = qint64(header.size.width()) * header.size.height();
            QUORL_FUZZ_CHECK(header.size.width() > 0 && header.size.height() > 0 && header.size.width() <= 16'384
                                 && header.size.height() <= 16'384 && pixels <= 16'000'000,
                             "a header beyond the limits passed");
            QUORL_FUZZ_CHECK(header.svg == (name == u"fuzz.svg"_s), "the name did not decide the reader");
            if (pixels > decodedPixels)
                continue;
            const DecodedImage image = decodeImage(bytes, header);
            QUORL_FUZZ_CHECK(image.size() == header.size, "decoded another size than the header's");
            QUORL_FUZZ_CHECK(image.image.format() == QImage::Format_RGBA8888, "not straight RGBA");
            QUORL_FUZZ_CHECK(image.plane.byteCount() == pixels * 4, "a plane of another length");
        } catch (const Failure &failure) {
            checkRefusal(failure, input);
        } catch (const FormatError &error) {
            QUORL_FUZZ_CHECK(!error.message.isEmpty(), "a format error without a sentence");
        }
    }
}

}  // namespace quorl::fuzz
