#include "core/platform/text.h"
#include "core/platform/time.h"
#include "core/state/errors.h"
#include "core/storage/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace quorl;
using namespace Qt::StringLiterals;

TEST(Time, Iso8601RoundTrip)
{
    const Micros t = fromEpochMicros(1'781'510'400'123'456);  // 2026-06-15T08:00:00.123456Z
    EXPECT_EQ(toIso8601(t), u"2026-06-15T08:00:00.123456Z"_s);
    EXPECT_EQ(parseIso8601(toIso8601(t)), t);
    EXPECT_EQ(toIso8601(fromEpochMicros(-1)), u"1969-12-31T23:59:59.999999Z"_s);
}

TEST(Time, Iso8601Reading)
{
    struct Case {
        QString text;
        std::optional<qint64> micros;
    };
    const std::vector<Case> cases = {
        {u"1970-01-01T00:00:00Z"_s, 0},
        {u"1970-01-01T00:00:00.5Z"_s, 500'000},
        {u"1970-01-01T01:00:00+01:00"_s, 0},
        {u"1970-01-01T00:00:00-0030"_s, 1'800'000'000},
        {u"1970-01-01 00:00:01"_s, 1'000'000},
        {u"1970-01-01T00:00:00.123456789Z"_s, 123'456},
        {u"1970-02-30T00:00:00Z"_s, std::nullopt},
        {u"1970-01-01T00:00:00Zjunk"_s, std::nullopt},
        {u"1970-01-01"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto parsed = parseIso8601(c.text);
        if (c.micros)
            EXPECT_EQ(parsed.has_value() ? toEpochMicros(*parsed) : -999, *c.micros) << c.text.toStdString();
        else
            EXPECT_FALSE(parsed.has_value()) << c.text.toStdString();
    }
}

TEST(Json, KeepsOrderAndTellsIntegersFromReals)
{
    const Json doc = parseJson(R"({"b":12,"a":12.0,"s":"x"})");
    EXPECT_EQ(dumpJson(doc), QByteArray(R"({"b":12,"a":12.0,"s":"x"})"));
    EXPECT_EQ(jsonInt(doc, "b"), 12);
    EXPECT_EQ(jsonInt(doc, "a"), std::nullopt);
    EXPECT_EQ(jsonNumber(doc, "a"), 12.0);
    EXPECT_EQ(jsonString(doc, "s"), u"x"_s);
    EXPECT_EQ(jsonString(doc, "b"), std::nullopt);
    EXPECT_FALSE(tryParseJson("{").has_value());
    EXPECT_THROW(parseJson("[1,", u"The file is damaged."_s), FormatError);
}

// Every reader agrees with the library's own parse: the same values in the same order (a repeated
// member keeps its first place and its last value), the same refusals, the same complaint.
TEST(Json, ReadsLikeTheLibraryParser)
{
    auto complaintOf = [](const std::function<void()> &parse) {
        try {
            parse();
        } catch (const FormatError &e) {
            return e.message;
        }
        return u"(read)"_s;
    };
    std::string manyKeys = "{";
    for (int i = 0; i < 1000; ++i)
        manyKeys += (i ? ",\"k" : "\"k") + std::to_string(i * 7919 % 1000) + "\":" + std::to_string(i);
    manyKeys += ",\"k3\":[{\"x\":1,\"x\":{\"y\":null}}]}";
    const char *const documents[] = {
        R"({"b":1,"a":{"x":[1,2,{"y":null}]},"b":2,"c":"\u00e9"})",
        "\xEF\xBB\xBF[true,false,-0,1e400,18446744073709551615,-9223372036854775808]",
        "  \"text\"  ",
        "", "{", "[1,", "{\"a\":1,}", "{} x", "nul", "\"\xFF\"", "[1]]", "{\"a\" 1}",
    };
    std::vector<std::string> inputs(std::begin(documents), std::end(documents));
    inputs.push_back(manyKeys);
    for (const std::string &input : inputs) {
        std::optional<Json> expected;
        QString complaint;
        try {
            expected = Json::parse(input);
        } catch (const Json::exception &e) {
            complaint = u"The data is not valid JSON ("_s + QString::fromUtf8(e.what()) + u")."_s;
        }
        const QByteArrayView bytes(input.data(), qsizetype(input.size()));
        const std::optional<Json> tried = tryParseJson(bytes);
        ASSERT_EQ(tried.has_value(), expected.has_value()) << input.substr(0, 60);
        if (expected) {
            EXPECT_EQ(dumpJson(*tried), dumpJson(*expected)) << input.substr(0, 60);
            EXPECT_EQ(dumpJson(parseJson(bytes)), dumpJson(*expected));
        } else {
            EXPECT_EQ(complaintOf([&] { parseJson(bytes); }), complaint) << input;
            EXPECT_EQ(complaintOf([&] { parseJson(bytes, u"The file is damaged."_s); }),
                      u"The file is damaged."_s);
        }
    }
    // Only the depth-limited form refuses deep nesting.
    const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
    EXPECT_TRUE(tryParseJson(deep).has_value());
    EXPECT_EQ(complaintOf([&] { parseJsonDocument(deep, 512); }),
              u"The data is not valid JSON (nested deeper than 512 levels)."_s);
}

TEST(Text, AnchoredPatternsAndCodePoints)
{
    const auto hex = anchoredPattern(u"[0-9a-f]+"_s);
    EXPECT_TRUE(matchesWhole(hex, u"abc123"));
    EXPECT_FALSE(matchesWhole(hex, u"abc\n"));
    EXPECT_FALSE(matchesWhole(hex, u"xabc"));
    EXPECT_EQ(codePointCount(u"a\U0001F600b"), 3);
    EXPECT_EQ(hexLower(QByteArray("\x01\xab", 2)), u"01ab"_s);
}

TEST(UrlUserInfo, TakenOutOfEverySentence)
{
    struct Case {
        QString text;
        QString shown;
        bool has;
    };
    const Case cases[] = {
        {u"https://user:ghp_secret@github.com/a/b.git"_s, u"https://github.com/a/b.git"_s, true},
        {u"Could not clone https://token@host/x and ssh://git@host/y."_s, u"Could not clone https://host/x and ssh://host/y."_s,
         true},
        {u"https://host/path@v1"_s, u"https://host/path@v1"_s, false},
        {u"git@github.com:a/b.git"_s, u"git@github.com:a/b.git"_s, false},
        {u"mail me at a@b.c"_s, u"mail me at a@b.c"_s, false},
        {u"https://host/x"_s, u"https://host/x"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(withoutUrlUserInfo(c.text), c.shown);
        EXPECT_EQ(hasUrlUserInfo(c.text), c.has);
    }
}
