#include "core/storage/json.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

std::string libraryText(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

std::string everyByteBelow(int end)
{
    std::string text;
    for (int c = 1; c < end; ++c)
        text += char(c);
    return text;
}

}  // namespace

// The direct writer and the library agree byte for byte on every kind of value.
TEST(StrictCompactJson, WritesWhatTheLibraryWrites)
{
    Json nested = Json::object();
    nested["a"] = Json::array({1, -2, Json(nullptr), true, false, Json::object(), Json::array()});
    nested["quote\"and\\slash/"] = "tab\there\nline\r\x0c\x08";
    appendJsonMember(nested, "deep", Json::array({Json::object({{"x", Json::array({Json::array({"y"})})}})}));
    const std::vector<Json> cases{
        Json(nullptr),
        Json(true),
        Json(0),
        Json(std::int64_t(-9'223'372'036'854'775'807) - 1),
        Json(std::uint64_t(18'446'744'073'709'551'615u)),
        Json(1.5),
        Json(12.0),
        Json(""),
        Json(everyByteBelow(0x80)),
        Json("\x7f del and \xc3\xa9, \xe2\x82\xac, \xf0\x9f\x98\x80 and U+10FFFF \xf4\x8f\xbf\xbf"),
        Json::object(),
        Json::array(),
        nested,
    };
    for (const Json &value : cases) {
        const std::optional<QByteArray> written = strictCompactJson(value);
        ASSERT_TRUE(written) << libraryText(value);
        EXPECT_EQ(written->toStdString(), libraryText(value));
    }
}

// What the library refuses as not UTF-8, in a string or a key, is refused here too.
TEST(StrictCompactJson, RefusesTextThatIsNotUtf8)
{
    const std::vector<std::string> broken{
        "\x80",              // a lone continuation byte
        "\xc0\xaf",          // an overlong slash
        "\xe0\x80\xaf",      // an overlong three-byte form
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xf5\x80\x80\x80",  // a lead byte that no sequence has
        "ab\xe2\x82",        // cut short at the end
        "\xc3(",             // a continuation byte missing
    };
    for (const std::string &text : broken) {
        EXPECT_THROW(libraryText(Json(text)), Json::exception) << text;
        EXPECT_FALSE(strictCompactJson(Json(text))) << text;
        Json keyed = Json::object();
        keyed[text] = 1;
        EXPECT_FALSE(strictCompactJson(Json::array({keyed}))) << text;
    }
}

// A text quoted as a JSON string literal: the library's escapes, and lone surrogates kept apart.
TEST(JsonQuoted, EscapesAsTheLibraryAndKeepsLoneSurrogates)
{
    struct Case {
        QString text;
        QString quoted;
    };
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    const std::vector<Case> cases{
        {u""_s, u"\"\""_s},
        {u"src/a b.txt"_s, u"\"src/a b.txt\""_s},
        {u"say \"hi\" \\ there"_s, u"\"say \\\"hi\\\" \\\\ there\""_s},
        {u"\b\f\n\r\t"_s, u"\"\\b\\f\\n\\r\\t\""_s},
        {QString(QChar(char16_t(0x01))) + QChar(char16_t(0x1F)), u"\"\\u0001\\u001f\""_s},
        {u"\x7f é €"_s, u"\"\x7f é €\""_s},
        {QString(high) + low, u'"' + QString(high) + low + u'"'},
        {QString(high) + u'x', u"\"\\ud83dx\""_s},
        {QString(low) + high, u"\"\\ude00\\ud83d\""_s},
        {u"end"_s + high, u"\"end\\ud83d\""_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonQuoted(c.text), c.quoted) << c.text.toStdString();

    // Every character below 0x80 the way the library writes it.
    const QString ascii = QString::fromStdString(everyByteBelow(0x80));
    EXPECT_EQ(jsonQuoted(ascii).toStdString(), libraryText(Json(everyByteBelow(0x80))));
}
