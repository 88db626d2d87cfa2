/*
 * Pins how session labels and the agent-write setting turn JSON into values and back. The label
 * tests feed fromJson aliases at and past the length limit, values of the wrong type and missing
 * keys, then compare the fields or the dumped text. The last test passes pointers to JSON values
 * to parseAgentWrites, where a null pointer and unknown values end at ask.
 */
#include "core/agents/agent_writes.h"
#include "core/agents/session_catalog_label.h"
#include "core/state/errors.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// 240 code points, half of them outside the Basic Multilingual Plane (two UTF-16 units each).
QString astralAlias(int codePoints)
{
    QString text;
    // Emoji stand at the even positions, so 240 code points are 120 emoji and 120 letters: 120 * 2
    // + 120 = 360 UTF-16 units.
    for (int i = 0; i < codePoints; ++i)
        text += (i % 2 == 0) ? u"\U0001F600"_s : u"a"_s;
    return text;
}

}  // namespace

TEST(SessionCatalogLabel, AliasLimitCountsCodePoints)
{
    const QString allowed = astralAlias(240);
    // Guards the test's own premise: if the text had no more than 240 UTF-16 units, a limit that
    // counted units would pass too.
    ASSERT_GT(allowed.size(), 240);
    const SessionCatalogLabel label = SessionCatalogLabel::fromJson(Json{{"alias", toStd(allowed)}, {"pinned", true}});
    EXPECT_EQ(label.alias, allowed);
    EXPECT_TRUE(label.pinned);

    // A wrong type gives the same message as a text that is too long, so callers have one error to
    // show for a bad alias.
    const struct {
        const char *what;
        Json value;
    } refused[] = {
        {"241 code points", Json(toStd(astralAlias(241)))},
        {"a number", Json(12)},
        {"an array", Json::array()},
    };
    for (const auto &row : refused) {
        try {
            SessionCatalogLabel::fromJson(Json{{"alias", row.value}});
            ADD_FAILURE() << row.what << " was accepted";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message, u"Session aliases are limited to 240 characters."_s) << row.what;
        }
    }
}

TEST(SessionCatalogLabel, ReadsLooselyAndWritesBothKeys)
{
    const SessionCatalogLabel empty = SessionCatalogLabel::fromJson(Json::object());
    EXPECT_EQ(empty, SessionCatalogLabel{});
    // Comparing the dumped text also fixes the key order and shows that a missing alias is written
    // as null, not left out.
    EXPECT_EQ(dumpJson(empty.toJson()), QByteArray(R"({"alias":null,"pinned":false})"));

    // Only JSON true pins; an empty alias is kept as it is, not trimmed away.
    for (const Json &pinned : {Json("true"), Json(1), Json(nullptr), Json(false)})
        EXPECT_FALSE(SessionCatalogLabel::fromJson(Json{{"pinned", pinned}}).pinned) << pinned.dump();
    const SessionCatalogLabel spaced = SessionCatalogLabel::fromJson(Json{{"alias", " x "}, {"other", 1}});
    EXPECT_EQ(spaced.alias, u" x "_s);
    EXPECT_EQ(SessionCatalogLabel::fromJson(Json{{"alias", ""}}).alias, QString());
    EXPECT_EQ(dumpJson(spaced.toJson()), QByteArray(R"({"alias":" x ","pinned":false})"));
}

TEST(AgentWrites, ParsesItsNamesExactlyAndAsksOtherwise)
{
    // The names are matched with their case, so "Allow" falls back to asking instead of granting
    // writes.
    const Json off = "off", allow = "allow", ask = "ask", upper = "Allow", number = 1;
    EXPECT_EQ(parseAgentWrites(&off), AgentWrites::off);
    EXPECT_EQ(parseAgentWrites(&allow), AgentWrites::allow);
    EXPECT_EQ(parseAgentWrites(&ask), AgentWrites::ask);
    EXPECT_EQ(parseAgentWrites(&upper), AgentWrites::ask);
    EXPECT_EQ(parseAgentWrites(&number), AgentWrites::ask);
    EXPECT_EQ(parseAgentWrites(nullptr), AgentWrites::ask);
    EXPECT_EQ(toName(AgentWrites::allow), u"allow"_s);
    EXPECT_EQ(titleOf(AgentWrites::ask), u"Ask every time"_s);
}
