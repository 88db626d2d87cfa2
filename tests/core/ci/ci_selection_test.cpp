#include "core/ci/ci_selection.h"
#include "core/state/errors.h"
#include "core/storage/json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

Json jsonOf(const char *text) { return parseJson(text); }

TEST(CiSelectionJson, AbsentOrNullGivesTheDefaults)
{
    const CiSelection selection = CiSelection::fromJson(Json(nullptr));
    EXPECT_EQ(selection, CiSelection{});
    EXPECT_EQ(selection.provider, CiProvider::gitlab);
    EXPECT_EQ(CiSelection::fromJson(jsonOf("{}")), CiSelection{});
}

TEST(CiSelectionJson, WritesEveryKeyInOrder)
{
    CiSelection selection;
    selection.host = u"https://github.com"_s;
    selection.project = u"owner/repo"_s;
    selection.runId = u"77"_s;
    selection.provider = CiProvider::github;
    selection.attempt = 2;
    selection.downstream = {u"5"_s, u"6"_s};
    EXPECT_EQ(dumpJson(selection.toJson()),
              R"({"host":"https://github.com","project":"owner/repo","account":"","ref":"","sha":"","status":"",)"
              R"("actor":"","event":"","workflow":"","runId":"77","jobId":"","provider":"github","attempt":2,)"
              R"("downstream":["5","6"]})");
    EXPECT_EQ(CiSelection::fromJson(selection.toJson()), selection);
    EXPECT_EQ(selection.filters(), CiRunFilters{});
}

TEST(CiSelectionJson, TolerantFields)
{
    const std::pair<const char *, std::optional<qint64>> attempts[] = {
        {"3", 3}, {"0", std::nullopt}, {"-2", std::nullopt}, {"1.5", std::nullopt}, {"3.0", std::nullopt},
        {"\"3\"", std::nullopt}, {"null", std::nullopt}, {"18446744073709551615", std::nullopt},
    };
    for (const auto &[value, expected] : attempts) {
        const std::string text = std::string(R"({"attempt":)") + value + "}";
        EXPECT_EQ(CiSelection::fromJson(jsonOf(text.c_str())).attempt, expected) << value;
    }
    for (const char *provider : {R"("GitHub")", R"("gitlab")", "1", "null", R"("other")"})
        EXPECT_EQ(CiSelection::fromJson(jsonOf((std::string(R"({"provider":)") + provider + "}").c_str())).provider,
                  CiProvider::gitlab)
            << provider;

    std::string ids = R"({"downstream":["01","0","-3","x1",7,null,)";
    for (int i = 1; i <= 20; ++i)
        ids += "\"" + std::to_string(i) + "\"" + (i < 20 ? "," : "");
    ids += "]}";
    const CiSelection trail = CiSelection::fromJson(jsonOf(ids.c_str()));
    QStringList first12;
    for (int i = 1; i <= 12; ++i)
        first12.append(QString::number(i));
    EXPECT_EQ(trail.downstream, first12);
    EXPECT_TRUE(CiSelection::fromJson(jsonOf(R"({"downstream":"5"})")).downstream.isEmpty());
}

TEST(CiSelectionJson, ATextKeyOfAnotherTypeFailsThePage)
{
    for (const char *text : {R"({"host":5})", R"({"runId":12})", R"({"jobId":[]})", R"({"sha":true})"})
        EXPECT_THROW(CiSelection::fromJson(jsonOf(text)), FormatError) << text;
    EXPECT_THROW(CiSelection::fromJson(jsonOf("[]")), FormatError);
    EXPECT_EQ(CiSelection::fromJson(jsonOf(R"({"host":null})")).host, QString());
}

TEST(CiLogPositionJson, KeyDecidesWhetherThereIsAPosition)
{
    EXPECT_EQ(CiLogPosition::fromJson(Json(nullptr)), std::nullopt);
    for (const char *key : {R"("")", "12", "null"})
        EXPECT_EQ(CiLogPosition::fromJson(jsonOf((std::string(R"({"key":)") + key + "}").c_str())), std::nullopt)
            << key;
    const std::string longKey = std::string(R"({"key":")") + std::string(401, 'k') + "\"}";
    EXPECT_EQ(CiLogPosition::fromJson(jsonOf(longKey.c_str())), std::nullopt);
    const std::string limitKey = std::string(R"({"key":")") + std::string(400, 'k') + "\"}";
    ASSERT_TRUE(CiLogPosition::fromJson(jsonOf(limitKey.c_str())));
}

TEST(CiLogPositionJson, ValuesAreClampedOrDefaulted)
{
    const std::string text = std::string(R"({"key":"job","query":")") + std::string(201, 'q')
                             + R"(","match":5000000,"line":-1,"atEnd":"true"})";
    const std::optional<CiLogPosition> position = CiLogPosition::fromJson(jsonOf(text.c_str()));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->query, QString());
    EXPECT_EQ(position->match, CiLogPosition::matchLimit);
    EXPECT_EQ(position->line, 0);
    EXPECT_FALSE(position->atEnd);

    const std::optional<CiLogPosition> other =
        CiLogPosition::fromJson(jsonOf(R"({"key":"job","query":"err","match":-7,"line":20000000,"atEnd":true})"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->query, u"err"_s);
    EXPECT_EQ(other->match, -1);
    EXPECT_EQ(other->line, CiLogPosition::lineLimit);
    EXPECT_TRUE(other->atEnd);

    const std::optional<CiLogPosition> reals =
        CiLogPosition::fromJson(jsonOf(R"({"key":"job","match":2.0,"line":3.5,"overrides":[]})"));
    ASSERT_TRUE(reals);
    EXPECT_EQ(reals->match, -1);
    EXPECT_EQ(reals->line, 0);
    EXPECT_TRUE(reals->overrides.isEmpty());

    const std::optional<CiLogPosition> huge =
        CiLogPosition::fromJson(jsonOf(R"({"key":"job","match":18446744073709551615,"line":18446744073709551615})"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->match, CiLogPosition::matchLimit);
    EXPECT_EQ(huge->line, CiLogPosition::lineLimit);
}

TEST(CiLogPositionJson, OverridesKeepTheFirstTwoThousandBooleans)
{
    std::string text = R"({"key":"job","overrides":{"0:skip":"yes","1:skip":1,)";
    for (int i = 0; i < 2500; ++i)
        text += "\"" + std::to_string(i + 2) + ":s\":" + (i % 2 ? "true" : "false") + (i < 2499 ? "," : "");
    text += "}}";
    const std::optional<CiLogPosition> position = CiLogPosition::fromJson(jsonOf(text.c_str()));
    ASSERT_TRUE(position);
    // The first 2000 entries hold two that are not booleans.
    EXPECT_EQ(position->overrides.size(), 1998);
    EXPECT_FALSE(position->overrides.contains(u"0:skip"_s));
    EXPECT_TRUE(position->overrides.contains(u"1999:s"_s));
    EXPECT_FALSE(position->overrides.contains(u"2000:s"_s));
    EXPECT_EQ(position->overrides.value(u"3:s"_s), true);
}

TEST(CiLogPositionJson, RoundTripsWithinTheLimits)
{
    CiLogPosition position;
    position.key = u"gitlab|https://gitlab.com|1|2|run 9|job 4"_s;
    position.query = u"error"_s;
    position.match = 3;
    position.line = 1200;
    position.atEnd = true;
    position.overrides = {{u"0:build"_s, false}, {u"4:test"_s, true}};
    EXPECT_EQ(CiLogPosition::fromJson(position.toJson()), position);
    EXPECT_EQ(dumpJson(position.toJson()),
              R"({"key":"gitlab|https://gitlab.com|1|2|run 9|job 4","query":"error","match":3,"line":1200,)"
              R"("atEnd":true,"overrides":{"0:build":false,"4:test":true}})");
}

}  // namespace
