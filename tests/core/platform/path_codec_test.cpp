#include "core/platform/path_codec.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

TEST(PathCodec, RoundTripsEveryByteSequence)
{
    const std::vector<QByteArray> inputs = {
        "plain/ascii.txt",
        "caf\xc3\xa9/na\xc3\xafve",          // valid UTF-8
        "bad\xff\xfe/name",                 // invalid bytes
        "\xed\xb2\x80",                     // an encoded surrogate is not valid UTF-8
        "\xc3",                             // truncated sequence
        "\xe0\x80\x80",                     // overlong
        "\xf0\x90\x82\x80 pair",            // U+10080, a real surrogate pair in UTF-16
        "\xef\xbb\xbf" "bom",                 // a leading byte order mark is part of the name
        "\xff\xef\xbb\xbf" "bom",             // so is one right after an escaped byte
        QByteArray(),
    };
    for (const QByteArray &bytes : inputs)
        EXPECT_EQ(encodePath(decodePath(bytes)), bytes) << bytes.toHex().toStdString();
}

TEST(PathCodec, EscapesOnlyInvalidBytes)
{
    const QString decoded = decodePath("a\xff" "b");
    EXPECT_EQ(decoded.size(), 3);
    EXPECT_EQ(decoded[1].unicode(), 0xDCFF);
    EXPECT_TRUE(hasEscapedBytes(decoded));
    EXPECT_EQ(decodePath("caf\xc3\xa9"), u"café"_s);
    EXPECT_FALSE(hasEscapedBytes(decodePath("\xf0\x90\x82\x80")));
}

TEST(PathCodec, PrintablePathsEscapeRawBytesAndControls)
{
    const struct {
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {QByteArray("plain/caf\xc3\xa9.txt"), u"plain/café.txt"_s},
        {QByteArray("caf\xe9.txt"), u"caf\\xe9.txt"_s},
        {QByteArray("a\nb\tc\rd", 7), u"a\\nb\\tc\\rd"_s},
        {QByteArray("nul\0x\x7f", 6), u"nul\\x00x\\x7f"_s},
        {QByteArray("\xf0\x9f\x98\x80.txt"), u"😀.txt"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(printablePath(decodePath(c.bytes)), c.shown) << c.bytes.toHex().constData();
}
