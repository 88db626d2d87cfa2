/*
 * Checks how a saved page is written to JSON and read back, including what the reader forgives and
 * what it rejects. pageWith starts from a default page object and changes one member, so a result
 * can be tied to that member. Missing sizes and unknown names fall back to defaults and sizes out
 * of range are clamped, whereas other malformed members make fromJson throw a FormatError, which
 * failureOf turns into its message.
 */
#include "app/page/saved_page.h"
#include "core/state/errors.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

const std::string oid40(40, 'a');

// The page object a page writes, with one member replaced (or removed when value is absent).
Json pageWith(const char *key, std::optional<Json> value)
{
    SavedPage page;
    page.context = WindowContext::repository(u"ws"_s, u"/r"_s);
    Json object = page.toJson();
    if (value)
        object[key] = *value;
    else
        object.erase(key);
    return object;
}

Json commitChangeObject()
{
    return Json{{"path", "a.txt"}, {"oldPath", nullptr}, {"scope", "commit"}, {"status", "M"},
                {"beforeRef", nullptr}, {"afterRef", oid40}, {"beforeAbsent", false}, {"afterAbsent", false}};
}

// Gives the message of the FormatError, or a null string when the page is read without one. Other
// exceptions pass through and fail the test.
QString failureOf(const Json &object)
{
    try {
        SavedPage::fromJson(object);
    } catch (const FormatError &e) {
        return e.message;
    }
    return {};
}

}  // namespace

TEST(SavedPage, ReadsBackWhatItWrites)
{
    SavedPage page;
    page.context = {u"ws"_s, u"/r"_s, std::nullopt};
    page.projectId = u"p1"_s;
    page.commonDir = u"/r/.git"_s;
    page.draft = u"Fix it"_s;
    page.historyRef = u"main"_s;
    page.ui.filter = u"src"_s;
    page.ui.changeKinds = {ChangeKind::deleted, ChangeKind::added};
    page.ui.changeGroup = ChangeGroup::staged;
    page.ui.history = true;
    // The commit's own id has 40 digits and the parent's 64, so both lengths have to survive the
    // reading.
    page.ui.commit = GitCommit{QString::fromStdString(oid40), {QString::fromStdString(std::string(64, 'b'))},
                               u"A"_s, u"2025-01-01"_s, u"subject"_s};
    page.reviewDrafts = Json{{"k", Json{{"text", "x"}}}};
    page.sizes.fileWidth = 400;
    EXPECT_EQ(SavedPage::fromJson(page.toJson()), page);
}

TEST(SavedPage, SizesFallBackAndClamp)
{
    struct Case {
        const char *key;
        std::optional<Json> value;
        double PageSizes::*field;
        double expected;
    };
    // The sidebar shows every outcome: 1000 comes down to 320, 10 goes up to 160, and a missing or
    // null value gives the default 188. The bounds themselves are allowed, as fileWidth 720 stays
    // 720, and a fraction just below the minimum, 219.5, becomes 220.
    const Case cases[] = {
        {"sidebarWidth", Json(1000), &PageSizes::sidebarWidth, 320},
        {"sidebarWidth", Json(10), &PageSizes::sidebarWidth, 160},
        {"sidebarWidth", std::nullopt, &PageSizes::sidebarWidth, 188},
        {"sidebarWidth", Json(nullptr), &PageSizes::sidebarWidth, 188},
        {"fileWidth", Json(219.5), &PageSizes::fileWidth, 220},
        {"fileWidth", Json(720), &PageSizes::fileWidth, 720},
        {"composerWidth", Json(1), &PageSizes::composerWidth, 240},
        {"historyHeight", Json(9999), &PageSizes::historyHeight, 720},
        {"ciRunsWidth", Json(361), &PageSizes::ciRunsWidth, 360},
        {"ciJobsWidth", Json(0), &PageSizes::ciJobsWidth, 220},
        {"ciJobsHeight", Json(500), &PageSizes::ciJobsHeight, 480},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SavedPage::fromJson(pageWith(c.key, c.value)).sizes.*c.field, c.expected) << c.key;
}

TEST(SavedPage, NamesFallBackToDefaults)
{
    // Of the five elements two remain: nope is no known name, 3 is no string, and the second
    // deleted adds nothing.
    SavedPage kinds = SavedPage::fromJson(pageWith("changeKinds", Json::array({"deleted", "nope", "added", "deleted", 3})));
    EXPECT_EQ(kinds.ui.changeKinds, (ChangeKinds{ChangeKind::deleted, ChangeKind::added}));
    EXPECT_TRUE(SavedPage::fromJson(pageWith("changeKinds", Json(nullptr))).ui.changeKinds.isEmpty());
    for (const Json &group : {Json("Staged"), Json(3), Json(nullptr)})
        EXPECT_EQ(SavedPage::fromJson(pageWith("changeGroup", group)).ui.changeGroup, ChangeGroup::all) << group.dump();
    EXPECT_EQ(SavedPage::fromJson(pageWith("changeGroup", Json("unstaged"))).ui.changeGroup, ChangeGroup::unstaged);
    const std::pair<const char *, bool WindowUi::*> flags[] = {
        {"filesTree", &WindowUi::filesTree}, {"pipelines", &WindowUi::pipelines}, {"activity", &WindowUi::activity}};
    for (const auto &[key, flag] : flags)
        EXPECT_FALSE(SavedPage::fromJson(pageWith(key, std::nullopt)).ui.*flag) << key;
}

TEST(SavedPage, ACommitChangeSelectedIsTheHistorysSelection)
{
    // The commit-scoped change is stored as the ordinary selection while the history's is null;
    // reading moves it over, so ui.selected ends empty.
    Json object = pageWith("selected", commitChangeObject());
    object["historySelected"] = nullptr;
    SavedPage page = SavedPage::fromJson(object);
    EXPECT_FALSE(page.ui.selected);
    ASSERT_TRUE(page.ui.historySelected);
    EXPECT_EQ(page.ui.historySelected->scope, ChangeScope::commit);
}

TEST(SavedPage, MalformedMembersFailThePage)
{
    // upper has the right length and is wrong only in its capital letters. numberParent takes a
    // valid oid, so the number among its parents is all that is left to reject.
    Json upper = Json{{"oid", std::string(40, 'A')}, {"parents", Json::array()}, {"author", ""}, {"date", ""}, {"subject", ""}};
    Json numberParent = upper;
    numberParent["oid"] = oid40;
    numberParent["parents"] = Json::array({3});
    struct Case {
        const char *key;
        std::optional<Json> value;
        const char *sentence;
    };
    // A commit object with bad contents gets its own sentence; the other rows get the general one,
    // even a commit that is no object. Tolerance has limits: sidebarWidth may be missing or null
    // but not text, and reviewDrafts may be null but not an array.
    const Case cases[] = {
        {"commit", upper, "Invalid saved commit"},
        {"commit", numberParent, "Invalid saved commit"},
        {"commit", Json("x"), "Invalid saved page"},
        {"draft", std::nullopt, "Invalid saved page"},
        {"history", Json(nullptr), "Invalid saved page"},
        {"ciSelection", Json(3), "Invalid saved page"},
        {"ciLog", Json("x"), "Invalid saved page"},
        {"reviewDrafts", Json::array(), "Invalid saved page"},
        {"sidebarWidth", Json("wide"), "Invalid saved page"},
        {"context", std::nullopt, "Invalid saved page"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(pageWith(c.key, c.value)), QString::fromUtf8(c.sentence)) << c.key;
}

TEST(SavedPage, SavedTextIsADraftOrReviewDrafts)
{
    SavedPage empty = SavedPage::fromJson(pageWith("reviewDrafts", Json(nullptr)));
    EXPECT_EQ(empty.reviewDrafts, Json::object());
    EXPECT_FALSE(empty.hasSavedText());
    EXPECT_TRUE(SavedPage::fromJson(pageWith("draft", Json("x"))).hasSavedText());
    // The value is a plain number, so having an entry is enough to count as saved text.
    EXPECT_TRUE(SavedPage::fromJson(pageWith("reviewDrafts", Json{{"a", 1}})).hasSavedText());
}
