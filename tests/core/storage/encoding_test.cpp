/*
 * Checks two strict decoders, for Base64 and for UTF-8, which either return the whole decoded
 * value or throw a FormatError. Valid inputs are compared with their exact result. Invalid ones
 * sit in tables, and their loops report a failure when a decoder returns instead of throwing.
 */
#include "core/state/errors.h"
#include "core/storage/encoding.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

TEST(Base64Strict, DecodesStandardPaddedText)
{
    EXPECT_EQ(decodeBase64Strict(""), QByteArray());
    EXPECT_EQ(decodeBase64Strict("TWFu"), QByteArray("Man"));
    EXPECT_EQ(decodeBase64Strict("TWE="), QByteArray("Ma"));
    EXPECT_EQ(decodeBase64Strict("TQ=="), QByteArray("M"));
    // The two letters stand for 62 and 63, so the bits 111110 111111 111110 111111 regroup into
    // fb, ff and bf.
    EXPECT_EQ(decodeBase64Strict("+/+/"), QByteArray::fromHex("fbffbf"));
    const QByteArray all = [] {
        QByteArray bytes;
        for (int i = 0; i < 256; ++i)
            bytes.append(char(i));
        return bytes;
    }();
    // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they run
    // through all three endings: no padding, two signs and one sign.
    for (qsizetype n = 0; n <= all.size(); n += 37)
        EXPECT_EQ(decodeBase64Strict(all.left(n).toBase64()), all.left(n)) << n;
}

TEST(Base64Strict, RejectsEverythingElseWithASentence)
{
    struct Case {
        const char *text;
        const char *because;
    };
    // "TWF=" fails where "TWE=" passes because F is 000101 and its two lowest bits belong to no
    // byte, while in E, 000100, they are zero. "TR==" has such a bit among the lowest four of R,
    // 010001.
    const Case cases[] = {
        {"TWFu\n", "its length is not a multiple of 4"},
        {"TWF", "its length is not a multiple of 4"},
        {"TWE", "missing padding"},
        {"TW u", "unexpected character at offset 2"},
        {"TW-_", "URL-safe letters"},
        {"TW\xC3\xA9", "unexpected character at offset 2"},
        {"T=Fu", "unexpected padding at offset 1"},
        {"TQ==TWFu", "unexpected padding at offset 2"},
        {"====", "unexpected padding at offset 0"},
        {"T===", "unexpected padding at offset 1"},
        {"TWF=", "bits are set after the last byte"},
        {"TR==", "bits are set after the last byte"},
    };
    for (const Case &c : cases) {
        try {
            decodeBase64Strict(c.text);
            // Reached only when the decoder returned. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const FormatError &e) {
            EXPECT_TRUE(e.message.startsWith(u"The data is not valid Base64: "_s)) << e.message.toStdString();
            EXPECT_TRUE(e.message.endsWith(u'.')) << e.message.toStdString();
        }
    }
    try {
        decodeBase64Strict("TW u");
    } catch (const FormatError &e) {
        EXPECT_EQ(e.message, u"The data is not valid Base64: unexpected character at offset 2."_s);
    }
}

TEST(Utf8Strict, DecodesValidTextAndKeepsAByteOrderMark)
{
    EXPECT_EQ(decodeUtf8Strict(""), QString());
    EXPECT_EQ(decodeUtf8Strict("plain"), u"plain"_s);
    EXPECT_EQ(decodeUtf8Strict("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), u"café € 😀"_s);
    EXPECT_EQ(decodeUtf8Strict("\xEF\xBB\xBFx"), u"\uFEFFx"_s);
    // The length is given because a QByteArray built from a plain literal would stop at the zero
    // byte.
    EXPECT_EQ(decodeUtf8Strict(QByteArray("a\0b", 3)), QString(u"a\0b"_s));
    // The highest code point takes two UTF-16 units, so it is compared after conversion to UCS-4.
    EXPECT_EQ(decodeUtf8Strict("\xF4\x8F\xBF\xBF").toUcs4().value(0), 0x10FFFFu);
}

TEST(Utf8Strict, RejectsMalformedSequencesWithTheirOffset)
{
    struct Case {
        QByteArray bytes;
        qsizetype offset;
    };
    // A sequence that is cut off or broken is reported where it stops fitting: at 4, the end of
    // the input, for "ab" and two bytes of three, and at 1 for the parenthesis after E2. Overlong
    // forms, surrogates and values that are too high are reported at their first byte.
    const Case cases[] = {
        {"ok\x80", 2},              // stray continuation byte
        {"\xC0\x80", 0},            // overlong NUL
        {"\xE0\x80\xAF", 0},        // overlong slash
        {"\xED\xA0\x80", 0},        // surrogate
        {"\xF4\x90\x80\x80", 0},    // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0}, // five-byte form
        {"ab\xE2\x82", 4},          // cut off at the end
        {"\xE2(\xA1", 1},           // broken in the middle
        {"\xFF", 0},
    };
    for (const Case &c : cases) {
        try {
            decodeUtf8Strict(c.bytes);
            ADD_FAILURE() << "accepted " << c.bytes.toHex().toStdString();
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message, u"The data is not valid UTF-8 (at byte "_s + QString::number(c.offset) + u")."_s)
                << c.bytes.toHex().toStdString();
        }
    }
}
