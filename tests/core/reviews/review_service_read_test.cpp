/*
 * Drives ReviewService's reading side against a scripted server, for GitHub and GitLab alike. A
 * ReviewStage supplies the server, the service and the paths of one sample request; a test
 * registers answers, runs a call through outcomeOf or runTask, and then checks both the result and
 * the requests the server recorded. Many cases count those requests, because input that is refused
 * must not reach the provider. The last tests cover what all calls of one service share: the rate
 * limit gate, closing and the size cap.
 */
#include "core/reviews/review_service.h"
#include "core/state/errors.h"
#include "review_stage.h"
#include "support/qt_printers.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Decodes the percent signs fully, so tests compare the plain text. A missing name gives an empty
// string, which fails against any expected value that is not empty.
QString queryValue(const RecordedRequest &request, const QString &name)
{
    return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(name, QUrl::FullyDecoded);
}

// Keeps the order in which the parameters were sent and any repeats, so comparing the list also
// catches an extra or doubled parameter.
QStringList queryNames(const RecordedRequest &request)
{
    QStringList names;
    for (const auto &[name, value] : QUrlQuery(QString::fromUtf8(request.query)).queryItems())
        names.append(name);
    return names;
}

// n copies of an entry, each with its own id under key.
Json copies(const Json &entry, qsizetype n, const char *key = "id")
{
    // Starts as an array, so n = 0 is sent as [] and not as null.
    Json list = Json::array();
    for (qsizetype i = 0; i < n; ++i) {
        Json item = entry;
        // Numbering from 1000 gives the first copy an id that later checks can name, and none has
        // the leading zero that identifiers are refused for.
        item[key] = 1000 + i;
        list.push_back(std::move(item));
    }
    return list;
}

// --- Addresses --------------------------------------------------------------------------------

TEST(ReviewServiceUri, BuildsTheApiAddressOfEachKindOfHost)
{
    struct Row {
        const char *host;
        CiProvider provider;
        QStringList route;
        ReviewQuery query;
        const char *uri;
    };
    // Letter case, a trailing slash and the default port 443 do not matter in telling github.com,
    // which maps to api.github.com. Any other host or port stays as it is and gets /api/v3, while
    // GitLab gets /api/v4. A route entry is one path segment, so the slash inside a GitLab file
    // path becomes %2F. In the query a space becomes %20 and & becomes %26, which keeps a title
    // from splitting into two parameters.
    const Row rows[] = {
        {"https://github.com", hub, {u"repos"_s, u"o"_s, u"r"_s, u"pulls"_s}, {}, "https://api.github.com/repos/o/r/pulls"},
        {"https://GitHub.com:443/", hub, {u"repos"_s, u"o"_s}, {}, "https://api.github.com/repos/o"},
        {"https://ghe.example:8443", hub, {u"repos"_s, u"o"_s}, {}, "https://ghe.example:8443/api/v3/repos/o"},
        {"https://github.com:8443", hub, {u"repos"_s}, {}, "https://github.com:8443/api/v3/repos"},
        {"https://gitlab.com", lab, {u"projects"_s, u"12"_s}, {}, "https://gitlab.com/api/v4/projects/12"},
        {"https://git.example", lab,
         {u"projects"_s, u"12"_s, u"repository"_s, u"files"_s, u"src/a b/#c%.txt"_s, u"raw"_s},
         {{u"ref"_s, u"abc"_s}},
         "https://git.example/api/v4/projects/12/repository/files/src%2Fa%20b%2F%23c%25.txt/raw?ref=abc"},
        {"https://github.com", hub, {u"search"_s, u"issues"_s},
         {{u"q"_s, u"repo:o/r is:pr in:title \"a&b\""_s}, {u"page"_s, u"2"_s}},
         "https://api.github.com/search/issues?q=repo%3Ao%2Fr%20is%3Apr%20in%3Atitle%20%22a%26b%22&page=2"},
    };
    for (const Row &row : rows) {
        ReviewService service(CiIdentity{QString::fromLatin1(row.host), u"1"_s, u"u"_s, u"12"_s, u"o/r"_s,
                                         row.provider, ciCapabilitiesOf(row.provider)},
                              u"t"_s);
        // The fully encoded form is compared, because the default output of QUrl decodes some
        // characters and could hide a missing escape.
        EXPECT_EQ(service.uri(row.route, row.query).toString(QUrl::FullyEncoded), QString::fromLatin1(row.uri))
            << row.host;
    }
}

TEST(ReviewServiceUri, RefusesSegmentsThatWouldMoveThePath)
{
    ReviewService service(CiIdentity{u"https://github.com"_s, u"1"_s, u"u"_s, u"1"_s, u"o/r"_s, hub, {}}, u"t"_s);
    // A dot segment can be resolved away on the route, turning contents/../etc into etc, and an
    // empty one leaves a double slash. Each is tried in the middle of a route, where it would
    // change which resource is meant.
    for (const QString &segment : {u".."_s, u"."_s, QString()}) {
        try {
            service.uri({u"repos"_s, u"o"_s, u"r"_s, u"contents"_s, segment, u"etc"_s});
            // ADD_FAILURE records the failure without leaving the test, so the remaining segments
            // are still tried.
            ADD_FAILURE() << "accepted " << segment.toStdString();
        } catch (const CiFailure &failure) {
            EXPECT_TRUE(failure.message.contains(u"cannot be part of a request address"_s)) << failure.message.toStdString();
        }
    }
    // Only a whole segment of one or two dots is refused; dots inside a name are ordinary
    // characters.
    EXPECT_EQ(service.uri({u"a..b"_s, u".x"_s}).path(QUrl::FullyEncoded), u"/a..b/.x"_s);
}

// --- The request list -------------------------------------------------------------------------

TEST(ReviewRequests, OneNumberNamesOneRequest)
{
    struct Row {
        const char *text;
        bool single;
    };
    // One leading # or ! and the spaces around the number are dropped. What remains must be a
    // number without a leading zero: "#0", "042" and "42a" are not, so they are searched as title
    // text.
    const Row rows[] = {{"#42", true}, {"!42", true}, {"  42 ", true}, {"042", false}, {"#0", false}, {"42a", false}};
    for (const Row &row : rows) {
        // Both routes are served in every row and both lead to request 42, so only the recorded
        // path tells which way the text was read.
        ReviewStage stage(hub);
        stage.server.on("GET", stage.request(), answer(fixture("github_pull.json")));
        Json search = fixture("github_search.json");
        // With a total of one the search has no further page, which lets both kinds of row expect
        // no next page.
        search["total_count"] = 1;
        stage.server.on("GET", "/api/v3/search/issues", answer(search));
        const auto page = outcomeOf(stage.service().requests(1, QString::fromLatin1(row.text), u"open"_s));
        ASSERT_TRUE(page.value) << row.text << ": " << page.sentence().toStdString();
        ASSERT_EQ(stage.server.requests().size(), 1) << row.text;
        EXPECT_EQ(stage.server.requests()[0].path,
                  row.single ? stage.request() : QByteArray("/api/v3/search/issues"))
            << row.text;
        ASSERT_EQ(page.value->items.size(), 1) << row.text;
        EXPECT_EQ(page.value->items[0].id, u"42"_s);
        EXPECT_EQ(page.value->next, std::nullopt);
    }
}

TEST(ReviewRequests, OneNumberFollowsTheStateAndMissingRequests)
{
    struct Row {
        const char *name;
        const char *providerState;
        int status;
        const char *state;
        qint64 page;
        const char *outcome;  // "found", "empty" or the failure's sentence
    };
    // A merged request counts as closed, so it is found under "closed" and "all" but not under
    // "open". A 404 means that no such request exists and gives an empty page, while a 401 stays a
    // failure, since an empty list would hide that the user must reconnect.
    const Row rows[] = {
        {"merged asked closed", "merged", 200, "closed", 1, "found"},
        {"closed asked closed", "closed", 200, "closed", 1, "found"},
        {"merged asked open", "merged", 200, "open", 1, "empty"},
        {"opened asked open", "opened", 200, "open", 1, "found"},
        {"opened asked closed", "opened", 200, "closed", 1, "empty"},
        {"merged asked all", "merged", 200, "all", 1, "found"},
        {"missing", "opened", 404, "open", 1, "empty"},
        {"token refused", "opened", 401, "open", 1, "Authentication expired or invalid. Reconnect to GitLab."},
        {"second page", "opened", 200, "open", 2, "empty"},
    };
    for (const Row &row : rows) {
        ReviewStage stage(lab);
        Json request = fixture("gitlab_merge_request.json");
        request["state"] = row.providerState;
        // The status travels with the same body in every row, so in the 404 and 401 rows it is the
        // status that decides.
        stage.server.on("GET", stage.request(), answer(request, row.status));
        const auto page = outcomeOf(stage.service().requests(row.page, u"!7"_s, QString::fromLatin1(row.state)));
        const QString outcome = QString::fromLatin1(row.outcome);
        if (outcome == u"found" || outcome == u"empty") {
            ASSERT_TRUE(page.value) << row.name << ": " << page.sentence().toStdString();
            EXPECT_EQ(page.value->items.size(), outcome == u"found" ? 1 : 0) << row.name;
            EXPECT_EQ(page.value->next, std::nullopt) << row.name;
        } else {
            EXPECT_EQ(page.sentence(), outcome) << row.name;
        }
        // One number can fill only the first page, so page 2 is answered as empty without asking
        // the server.
        EXPECT_EQ(stage.server.requests().size(), row.page == 1 ? 1 : 0) << row.name;
    }
}

TEST(ReviewRequests, GitHubTitleSearchQuotesTheTextAndPagesTheTotal)
{
    struct Row {
        const char *name;
        const char *text;
        const char *state;
        qint64 page;
        qint64 total;
        bool incomplete;
        // An empty text differs from none: the call is made, but its query is not compared.
        const char *q;  // none: no call
        const char *outcome;
        std::optional<qint64> next;
    };
    const char *incomplete = "GitHub search is incomplete or exceeds 1,000 results. Narrow the title search.";
    // The rows fit pages of 100 measured against the total: with 250 results, pages 1 and 2 have a
    // successor and page 3 does not. A total of exactly 1,000 passes with page 10 as its last, and
    // 1,001 is refused after the answer. Page 11 lies beyond the limit whatever the total is, so
    // it is refused before any call.
    const Row rows[] = {
        {"quote, open", "say \"hi\"", "open", 1, 250, false, "repo:octo/repo is:pr in:title \"say \\\"hi\\\"\" is:open",
         "ok", 2},
        {"closed, second page", "parser", "closed", 2, 250, false, "repo:octo/repo is:pr in:title \"parser\" is:closed",
         "ok", 3},
        {"all, last page", "parser", "all", 3, 250, false, "repo:octo/repo is:pr in:title \"parser\"", "ok",
         std::nullopt},
        {"exactly the limit", "parser", "all", 10, 1000, false, "repo:octo/repo is:pr in:title \"parser\"", "ok",
         std::nullopt},
        {"over the limit", "parser", "open", 1, 1001, false, "", incomplete, std::nullopt},
        {"incomplete", "parser", "open", 1, 5, true, "", incomplete, std::nullopt},
        {"page 11", "parser", "open", 11, 5, false, nullptr,
         "GitHub search returns at most 1,000 results. Narrow the title search.", std::nullopt},
    };
    for (const Row &row : rows) {
        ReviewStage stage(hub);
        Json search = fixture("github_search.json");
        search["total_count"] = row.total;
        search["incomplete_results"] = row.incomplete;
        stage.server.on("GET", "/api/v3/search/issues", answer(search));
        const auto page = outcomeOf(stage.service().requests(row.page, QString::fromUtf8(row.text), QString::fromLatin1(row.state)));
        if (!row.q) {
            EXPECT_TRUE(stage.server.requests().isEmpty()) << row.name;
        } else {
            ASSERT_EQ(stage.server.requests().size(), 1) << row.name;
            const RecordedRequest &sent = stage.server.requests()[0];
            EXPECT_EQ(queryNames(sent), (QStringList{u"q"_s, u"sort"_s, u"order"_s, u"per_page"_s, u"page"_s})) << row.name;
            // Tests the first character of the text, not the pointer, to skip the rows with an
            // empty query.
            if (*row.q) {
                EXPECT_EQ(queryValue(sent, u"q"_s), QString::fromUtf8(row.q)) << row.name;
            }
            EXPECT_EQ(queryValue(sent, u"page"_s), QString::number(row.page)) << row.name;
        }
        if (QByteArray(row.outcome) == "ok") {
            ASSERT_TRUE(page.value) << row.name << ": " << page.sentence().toStdString();
            // The second item is an issue, not a pull request.
            ASSERT_EQ(page.value->items.size(), 1) << row.name;
            const ReviewRequest &found = page.value->items[0];
            EXPECT_EQ(found.id, u"42"_s);
            EXPECT_EQ(found.author, u"octocat"_s);
            EXPECT_EQ(found.webUrl, u"https://github.com/octo/repo/pull/42"_s);
            // A search hit carries no head, branches or file count, so these fields stay empty
            // instead of holding made-up values.
            EXPECT_TRUE(found.headSha.isEmpty() && found.sourceBranch.isEmpty() && !found.changedFiles);
            // One item came back, yet page 1 still names page 2: for a search the reported total
            // decides, not the number of items received.
            EXPECT_EQ(page.value->next, row.next) << row.name;
        } else {
            EXPECT_EQ(page.sentence(), QString::fromLatin1(row.outcome)) << row.name;
        }
    }
}

TEST(ReviewRequests, ListsPagesOfRequestsWithTheProvidersParameters)
{
    struct Row {
        const char *name;
        CiProvider provider;
        const char *text;
        const char *state;
        qsizetype items;
        QStringList names;
        const char *sentState;
        std::optional<qint64> next;
    };
    const QStringList hubNames{u"per_page"_s, u"page"_s, u"state"_s, u"sort"_s, u"direction"_s};
    const QStringList labNames{u"per_page"_s, u"page"_s, u"state"_s, u"order_by"_s, u"direction"_s};
    const QStringList labSearch{u"per_page"_s, u"page"_s, u"state"_s, u"search"_s, u"in"_s, u"order_by"_s,
                                u"direction"_s};
    // Here the number of items decides about a next page, since no total is given: 100 items
    // promise page 2 and 99 do not. Blank text means no search and the text is trimmed, so "
    // parser " is sent as "parser". The state "open" becomes "opened" for GitLab.
    const Row rows[] = {
        {"GitHub full page", hub, "", "open", 100, hubNames, "open", 2},
        {"GitHub short page", hub, "  ", "closed", 99, hubNames, "closed", std::nullopt},
        {"GitLab open", lab, "", "open", 100, labNames, "opened", 2},
        {"GitLab search", lab, " parser ", "all", 3, labSearch, "all", std::nullopt},
        {"GitLab empty", lab, "", "closed", 0, labNames, "closed", std::nullopt},
    };
    for (const Row &row : rows) {
        ReviewStage stage(row.provider);
        const Json one = stage.detailJson();
        // The two providers name the request's number differently, so each copy must be numbered
        // under the key that is read for that provider.
        stage.server.on("GET", stage.requests(), answer(copies(one, row.items, row.provider == hub ? "number" : "iid")));
        const auto page = outcomeOf(stage.service().requests(1, QString::fromLatin1(row.text), QString::fromLatin1(row.state)));
        ASSERT_TRUE(page.value) << row.name << ": " << page.sentence().toStdString();
        EXPECT_EQ(page.value->items.size(), row.items) << row.name;
        EXPECT_EQ(page.value->next, row.next) << row.name;
        const RecordedRequest &sent = stage.server.requests().at(0);
        EXPECT_EQ(queryNames(sent), row.names) << row.name;
        EXPECT_EQ(queryValue(sent, u"state"_s), QString::fromLatin1(row.sentState)) << row.name;
        if (row.names.contains(u"search"_s)) {
            EXPECT_EQ(queryValue(sent, u"search"_s), u"parser"_s);
        }
        if (row.items > 0 && row.provider == lab) {
            const ReviewRequest &first = page.value->items[0];
            // The first copy has iid 1000, and base and start are empty, which leaves three colons
            // in a row before the head.
            EXPECT_EQ(first.version(), u"1000:::"_s + headSha) << "a list has no diff base";
            EXPECT_EQ(first.changedFiles, 2);
            EXPECT_EQ(first.sourceRepository, u"14"_s);
        }
    }
}

TEST(ReviewRequests, OneRequestWithoutAHeadDoesNotFailTheList)
{
    ReviewStage stage(lab);
    Json list = copies(fixture("gitlab_merge_request.json"), 2, "iid");
    // The head can come from diff_refs or from sha, so both must be taken away to leave this
    // request without one.
    list[1].erase("diff_refs");
    list[1]["sha"] = nullptr;
    // GitLab ends the count with a plus sign when there are more changes than it counts; the
    // digits in front are still read, here as 1000.
    list[1]["changes_count"] = "1000+";
    stage.server.on("GET", stage.requests(), answer(list));
    const auto page = outcomeOf(stage.service().requests(1, {}, u"open"_s));
    ASSERT_TRUE(page.value) << page.sentence().toStdString();
    ASSERT_EQ(page.value->items.size(), 2);
    EXPECT_EQ(page.value->items[0].headSha, headSha);
    // In a list a missing head stays empty and the other requests remain usable. Reading the same
    // request in detail would fail, because there the revisions are needed.
    EXPECT_EQ(page.value->items[1].headSha, QString());
    EXPECT_EQ(page.value->items[1].changedFiles, 1000);
}

TEST(ReviewRequests, RefusesBadFiltersAndBadAnswers)
{
    ReviewStage stage(lab);
    // Pages start at 1, and the filter takes the app's own words. GitLab's "opened" is refused
    // although it is sent to GitLab later, and so is a capital letter.
    for (const auto &[page, state] : {std::pair<qint64, QString>{0, u"open"_s}, {1, u"opened"_s}, {1, u"Open"_s}}) {
        EXPECT_EQ(outcomeOf(stage.service().requests(page, {}, state)).sentence(), u"Invalid review filter."_s);
    }
    EXPECT_TRUE(stage.server.requests().isEmpty());

    stage.server.on("GET", stage.requests(), ScriptedAnswer::text(200, "<html>"));
    EXPECT_THROW(runTask(stage.service().requests(1, {}, u"open"_s)), FormatError);
    // Valid JSON of the wrong shape: a list call needs an array, and an object must not pass for
    // an empty list.
    stage.server.on("GET", stage.requests(), ScriptedAnswer::json(200, "{}"));
    EXPECT_THROW(runTask(stage.service().requests(1, {}, u"open"_s)), FormatError);
    Json wrong = copies(fixture("gitlab_merge_request.json"), 1, "iid");
    wrong[0]["title"] = 5;
    stage.server.on("GET", stage.requests(), answer(wrong));
    EXPECT_THROW(runTask(stage.service().requests(1, {}, u"open"_s)), FormatError);
    wrong[0]["title"] = "fine";
    // The type is acceptable but the leading zero is not, so the failure changes from FormatError
    // to the identifier sentence. The title is repaired first, or it would be reported instead.
    wrong[0]["iid"] = "07";
    stage.server.on("GET", stage.requests(), answer(wrong));
    EXPECT_EQ(outcomeOf(stage.service().requests(1, {}, u"open"_s)).sentence(), u"Invalid review identifier."_s);
}

// --- Detail -----------------------------------------------------------------------------------

TEST(ReviewDetail, ReadsTheRevisionsOfTheDiff)
{
    ReviewStage github(hub);
    const ReviewRequest pull = github.reviewed();
    // The base part is the merge base and not the tip of the target branch, which is the start.
    // For GitHub it comes from a second call that compares start and head.
    EXPECT_EQ(pull.version(), u"42:"_s + mergeBaseSha + u':' + startSha + u':' + headSha);
    EXPECT_EQ(pull.title, u"Add the parser"_s);
    EXPECT_EQ(pull.author, u"octocat"_s);
    EXPECT_EQ(pull.sourceBranch, u"feature"_s);
    EXPECT_EQ(pull.targetBranch, u"main"_s);
    EXPECT_EQ(pull.sourceRepository, u"fork/repo"_s);
    EXPECT_EQ(pull.targetRepository, u"octo/repo"_s);
    EXPECT_TRUE(pull.mergeable);
    EXPECT_FALSE(pull.draft);
    EXPECT_EQ(pull.changedFiles, 2);
    EXPECT_EQ(github.server.requests().size(), 2);
    // The compare address can only be built from the revisions in the first answer, so the order
    // of these two calls is fixed.
    EXPECT_EQ(github.server.requests()[1].path, github.project() + "/compare/" + startSha.toUtf8() + "..." + headSha.toUtf8());
    EXPECT_EQ(github.server.requests()[0].header("authorization"), QByteArray("Bearer secret-token"));

    ReviewStage gitlab(lab);
    const ReviewRequest merge = gitlab.reviewed();
    EXPECT_EQ(merge.version(), u"7:"_s + mergeBaseSha + u':' + startSha + u':' + headSha);
    EXPECT_EQ(merge.author, u"lab-user"_s);
    EXPECT_EQ(merge.sourceRepository, u"14"_s);
    // GitLab repositories are named by project number, so source 14 and target 12 differ for a
    // fork just as the two GitHub names do.
    EXPECT_EQ(merge.targetRepository, u"12"_s);
    EXPECT_EQ(merge.body, u"Parses the input."_s);
    EXPECT_TRUE(merge.open());
    EXPECT_TRUE(merge.mergeable);
    // GitLab's diff_refs already holds all three revisions, so a second call would be wasted.
    EXPECT_EQ(gitlab.server.requests().size(), 1);
}

TEST(ReviewDetail, MapsTheProvidersVariants)
{
    struct Row {
        const char *name;
        CiProvider provider;
        // Edits the sample answer before it is served. In the rows that expect a failure check is
        // left empty, and calling an empty std::function throws, so the loop looks at failure
        // first.
        std::function<void(Json &)> change;
        std::function<void(const ReviewRequest &)> check;
        const char *failure;  // nullptr: reads
    };
    const char *revisions = "Diff revisions are not available yet. Refresh the request.";
    // Each row changes one part of a good answer. A missing fork or source project falls back to
    // the request's own repository, and a missing person, text or count stays empty. A mergeable
    // value of null reads as false, as does a GitLab status that says CI is still running.
    // Revisions have no such fallback beyond GitLab's sha for the head: an upper-case hash or
    // missing diff_refs makes the whole read fail.
    const Row rows[] = {
        {"GitHub fork gone", hub, [](Json &j) { j["head"]["repo"] = nullptr; },
         [](const ReviewRequest &r) { EXPECT_EQ(r.sourceRepository, u"octo/repo"_s); }, nullptr},
        {"GitHub without user and body", hub, [](Json &j) { j["user"] = nullptr; j["body"] = nullptr; j["changed_files"] = nullptr; },
         [](const ReviewRequest &r) { EXPECT_TRUE(r.author.isEmpty() && r.body.isEmpty() && !r.changedFiles); }, nullptr},
        {"GitHub work in progress", hub, [](Json &j) { j["work_in_progress"] = true; j["mergeable"] = nullptr; },
         [](const ReviewRequest &r) { EXPECT_TRUE(r.draft && !r.mergeable); }, nullptr},
        {"GitHub upper-case head", hub, [](Json &j) { j["head"]["sha"] = toStd(headSha.toUpper()); }, {}, revisions},
        {"GitLab without diff refs", lab, [](Json &j) { j["diff_refs"] = nullptr; }, {}, revisions},
        {"GitLab head from sha", lab, [](Json &j) { j["diff_refs"].erase("head_sha"); },
         [](const ReviewRequest &r) { EXPECT_EQ(r.headSha, headSha); }, nullptr},
        {"GitLab draft, not mergeable", lab,
         [](Json &j) { j["draft"] = true; j["detailed_merge_status"] = "ci_still_running"; j["changes_count"] = nullptr; },
         [](const ReviewRequest &r) { EXPECT_TRUE(r.draft && !r.mergeable && !r.changedFiles); }, nullptr},
        {"GitLab source project missing", lab, [](Json &j) { j.erase("source_project_id"); j["author"] = nullptr; },
         [](const ReviewRequest &r) { EXPECT_EQ(r.sourceRepository, u"12"_s); EXPECT_TRUE(r.author.isEmpty()); },
         nullptr},
        {"GitLab iid zero", lab, [](Json &j) { j["iid"] = 0; }, {}, "Invalid review identifier."},
    };
    for (const Row &row : rows) {
        ReviewStage stage(row.provider);
        Json pull = stage.detailJson();
        row.change(pull);
        stage.serveDetail(pull);
        const auto read = outcomeOf(stage.service().detail(row.provider == hub ? u"42"_s : u"7"_s));
        if (row.failure) {
            EXPECT_EQ(read.sentence(), QString::fromLatin1(row.failure)) << row.name;
        } else {
            ASSERT_TRUE(read.value) << row.name << ": " << read.sentence().toStdString();
            row.check(*read.value);
        }
    }
}

TEST(ReviewDetail, RefusesBadIdentifiersAndAnswers)
{
    ReviewStage stage(hub);
    // The identifier becomes part of the address, so anything but a plain positive number is
    // refused before a call is made.
    for (const QString &id : {u"042"_s, u"0"_s, u"4 2"_s, u"../1"_s, QString()})
        EXPECT_EQ(outcomeOf(stage.service().detail(id)).sentence(), u"Invalid review identifier."_s) << id.toStdString();
    EXPECT_TRUE(stage.server.requests().isEmpty());

    // Cut off in the middle of the object. Text that cannot be parsed at all gives one sentence
    // for the user, as do the bytes that are not UTF-8 below.
    stage.server.on("GET", stage.request(), ScriptedAnswer::json(200, "{\"number\": 42,"));
    EXPECT_EQ(outcomeOf(stage.service().detail(u"42"_s)).sentence(), u"Provider returned an unsupported review response."_s);
    stage.server.on("GET", stage.request(), ScriptedAnswer::json(200, "{\"title\": \"\xff\"}"));
    EXPECT_EQ(outcomeOf(stage.service().detail(u"42"_s)).sentence(), u"Provider returned an unsupported review response."_s);
    Json compare = fixture("github_compare.json");
    // Text where an object is expected. The compare answer parses, so unlike the two cases before
    // it this surfaces as a FormatError.
    compare["merge_base_commit"] = "b0b0";
    stage.serveDetail();
    // Registered after serveDetail, so that this answer is the one in force for the compare route.
    stage.server.on("GET", stage.project() + "/compare/" + startSha.toUtf8() + "..." + headSha.toUtf8(), answer(compare));
    EXPECT_THROW(runTask(stage.service().detail(u"42"_s)), FormatError);
}

// --- Files ------------------------------------------------------------------------------------

TEST(ReviewFiles, MapsEachProvidersFiles)
{
    ReviewStage github(hub);
    github.server.on("GET", github.request() + "/files", answer(fixture("github_files.json")));
    const auto hubFiles = outcomeOf(github.service().files(ReviewRequest{.id = u"42"_s}, 1));
    ASSERT_TRUE(hubFiles.value) << hubFiles.sentence().toStdString();
    // The last three flags are added, removed and collapsed. Two of the files have an empty patch
    // and are therefore collapsed, including the renamed one, which keeps its old name in oldPath.
    // A file that was not renamed repeats its path there.
    const QList<ReviewFile> expectedHub{
        {u"src/parse.cpp"_s, u"src/parse.cpp"_s, u"@@ -1,3 +1,4 @@\n int a;\n-int b;\n+int c;\n+int d;\n int e;"_s, false,
         false, false},
        {u"docs/new name.md"_s, u"docs/old.md"_s, {}, false, false, true},
        {u"art/logo.png"_s, u"art/logo.png"_s, {}, true, false, true},
    };
    EXPECT_EQ(hubFiles.value->items, expectedHub);
    EXPECT_EQ(queryValue(github.server.requests()[0], u"per_page"_s), u"100"_s);

    ReviewStage gitlab(lab);
    gitlab.server.on("GET", gitlab.request() + "/diffs", answer(fixture("gitlab_diffs.json")));
    const auto labFiles = outcomeOf(gitlab.service().files(ReviewRequest{.id = u"7"_s}, 1));
    ASSERT_TRUE(labFiles.value) << labFiles.sentence().toStdString();
    ASSERT_EQ(labFiles.value->items.size(), 3);
    EXPECT_FALSE(labFiles.value->items[0].collapsed);
    EXPECT_TRUE(labFiles.value->items[1].collapsed) << "too large";
    // Collapsed does not mean that the patch is gone: this file is marked as too large and still
    // keeps its text, so callers must look at the flag and not at an empty patch.
    EXPECT_FALSE(labFiles.value->items[1].patch.isEmpty());
    EXPECT_TRUE(labFiles.value->items[2].collapsed && labFiles.value->items[2].removed) << "empty diff";
    EXPECT_EQ(labFiles.value->next, std::nullopt);
}

TEST(ReviewFiles, StopsGitHubAtItsFileLimit)
{
    struct Row {
        CiProvider provider;
        qint64 page;
        qsizetype items;
        std::optional<qint64> next;
    };
    // Thirty pages of 100 are GitHub's 3,000 files, so a full page 30 has no successor there,
    // while GitLab goes on to 31. Below that limit a full page leads to the next one and 99 items
    // end the list.
    const Row rows[] = {{hub, 29, 100, 30}, {hub, 30, 100, std::nullopt}, {lab, 30, 100, 31}, {lab, 2, 99, std::nullopt}};
    for (const Row &row : rows) {
        ReviewStage stage(row.provider);
        const bool isHub = row.provider == hub;
        // The smallest entry that reads, built under each provider's own key names. All copies
        // share one path, as only their number matters here.
        Json file = Json::object();
        file[isHub ? "filename" : "new_path"] = "a.txt";
        file[isHub ? "patch" : "diff"] = "@@ -1 +1 @@\n-a\n+b";
        stage.server.on("GET", stage.request() + (isHub ? "/files" : "/diffs"), answer(copies(file, row.items)));
        const auto page = outcomeOf(stage.service().files(ReviewRequest{.id = isHub ? u"42"_s : u"7"_s}, row.page));
        ASSERT_TRUE(page.value) << page.sentence().toStdString();
        EXPECT_EQ(page.value->next, row.next) << int(row.provider) << " page " << row.page;
    }
}

// --- Discussions ------------------------------------------------------------------------------

TEST(ReviewDiscussions, ReadsEverySourceInOrder)
{
    ReviewStage github(hub);
    github.server.on("GET", github.request() + "/comments", answer(fixture("github_review_comments.json")));
    github.server.on("GET", github.project() + "/issues/42/comments", answer(fixture("github_issue_comments.json")));
    github.server.on("GET", github.request() + "/reviews", answer(fixture("github_reviews.json")));
    const auto hubNotes = outcomeOf(github.service().discussions(ReviewRequest{.id = u"42"_s}));
    ASSERT_TRUE(hubNotes.value) << hubNotes.sentence().toStdString();
    // The order is review comments, then comments on the issue, then reviews. The first two notes
    // share thread id 10, so the second is a reply; notes from the other sources have no thread to
    // answer. A review's body is its state, a newline and its text, so an approval without words
    // reads "APPROVED" and a newline. An entry without author and text is kept as an empty note.
    const QList<ReviewNote> expectedHub{
        {u"10"_s, u"octocat"_s, u"Why c?"_s, u"src/parse.cpp"_s, 3, false, false},
        {u"10"_s, u"hubber"_s, u"It reads better."_s, u"src/parse.cpp"_s, 3, false, false},
        {{}, u"octocat"_s, u"Thanks for this."_s, {}, std::nullopt, false, false},
        {{}, {}, {}, {}, std::nullopt, false, false},
        {{}, u"hubber"_s, u"APPROVED\n"_s, {}, std::nullopt, false, false},
        {{}, u"octocat"_s, u"COMMENTED\nOne question."_s, {}, std::nullopt, false, false},
    };
    EXPECT_EQ(*hubNotes.value, expectedHub);
    // One short page from each of the three sources is enough; nothing asks for a second page.
    EXPECT_EQ(github.server.requests().size(), 3);

    ReviewStage gitlab(lab);
    gitlab.server.on("GET", gitlab.request() + "/discussions", answer(fixture("gitlab_discussions.json")));
    const auto labNotes = outcomeOf(gitlab.service().discussions(ReviewRequest{.id = u"7"_s}));
    ASSERT_TRUE(labNotes.value) << labNotes.sentence().toStdString();
    const QString thread = u"6a9c1750b37d513a43987b574953fceb50b03ce7"_s;
    // GitLab groups notes into discussions, so each note takes the id of its discussion, not its
    // own. The first two therefore share a thread although they stand on different lines.
    const QList<ReviewNote> expectedLab{
        {thread, u"lab-user"_s, u"Why drop b?"_s, u"src/parse.cpp"_s, 2, false, true},
        {thread, u"other"_s, u"Not needed."_s, u"src/parse.cpp"_s, 3, true, true},
        {u"87805b7c09016a7058e91bdbe7b29d1f284a39e6"_s, {}, u"Looks good."_s, {}, std::nullopt, false, false},
    };
    EXPECT_EQ(*labNotes.value, expectedLab);
}

TEST(ReviewDiscussions, EachSourceStopsAtFiftyPages)
{
    struct Row {
        const char *name;
        CiProvider provider;
        int fullPages;     // full pages of the first source before a short one
        bool lastIsEmpty;  // the page after them is empty (else: none, the limit is hit)
        const char *outcome;
        qsizetype firstSourceCalls;
    };
    const char *limit = "Discussion limit reached. Narrow the request or open the provider for older threads.";
    // A source ends at the first page that is not full. With 49 full pages the empty 50th shows
    // the end, so the read succeeds after 50 calls. When the 50th is full too, more may follow,
    // and the read fails instead of returning a cut list. GitHub counts this for each source
    // apart.
    const Row rows[] = {
        {"GitLab 49 full and an empty 50th", lab, 49, true, "succeeded", 50},
        {"GitLab 50 full", lab, 50, false, limit, 50},
        {"GitHub 50 full review comments", hub, 50, false, limit, 50},
        {"GitHub 49 full in each source", hub, 49, true, "succeeded", 50},
    };
    for (const Row &row : rows) {
        ReviewStage stage(row.provider);
        const bool isHub = row.provider == hub;
        Json entry = isHub ? Json::parse(R"({"id": 1, "body": "x"})")
                           : Json::parse(R"({"id": "d", "notes": [{"id": 1, "body": "x"}]})");
        // GitLab copies are numbered under a key of their own, which leaves the discussion id as
        // the text it was.
        const QByteArray full = bodyOf(copies(entry, 100, isHub ? "id" : "index"));
        // Answers are queued in the order of the calls: each source's pages, then the next source.
        const int sources = isHub && row.lastIsEmpty ? 3 : 1;
        for (int source = 0; source < sources; ++source) {
            for (int page = 0; page < row.fullPages; ++page)
                stage.server.enqueue(ScriptedAnswer::json(200, full));
            if (row.lastIsEmpty)
                stage.server.enqueue(ScriptedAnswer::json(200, "[]"));
        }
        const auto notes = outcomeOf(stage.service().discussions(ReviewRequest{.id = isHub ? u"42"_s : u"7"_s}));
        EXPECT_EQ(notes.sentence(), QString::fromLatin1(row.outcome)) << row.name;
        // For GitHub this counts the review comments alone, since the issue comments lie under
        // another path.
        EXPECT_EQ(stage.count("GET", stage.request() + (isHub ? "/comments" : "/discussions")), row.firstSourceCalls)
            << row.name;
        if (notes.value) {
            // Nothing may be lost between pages or sources: 49 pages of 100 make 4,900 notes for
            // GitLab, and three sources make 14,700 for GitHub.
            EXPECT_EQ(notes.value->size(), qsizetype(sources) * row.fullPages * 100) << row.name;
        }
        const RecordedRequest &last = stage.server.requests().last();
        // The last page is number 50 in every row, as 49 + 1 or 50 + 0. For GitHub's third source
        // this also shows that each source starts again at page 1.
        EXPECT_EQ(queryValue(last, u"page"_s), QString::number(row.fullPages + (row.lastIsEmpty ? 1 : 0))) << row.name;
    }
}

TEST(ReviewDiscussions, RefusesBadNoteIdentifiers)
{
    ReviewStage stage(lab);
    Json discussions = fixture("gitlab_discussions.json");
    // The discussion around it has a valid id, so this shows that the note's own identifier is
    // checked too.
    discussions[1]["notes"][0]["id"] = "x1";
    stage.server.on("GET", stage.request() + "/discussions", answer(discussions));
    EXPECT_EQ(outcomeOf(stage.service().discussions(ReviewRequest{.id = u"7"_s})).sentence(),
              u"Invalid review identifier."_s);
    // The id is put right first, so that the missing body is the only thing left to refuse.
    discussions[1]["notes"][0]["id"] = 5;
    discussions[1]["notes"][0]["body"] = nullptr;
    stage.server.on("GET", stage.request() + "/discussions", answer(discussions));
    EXPECT_THROW(runTask(stage.service().discussions(ReviewRequest{.id = u"7"_s})), FormatError);
}

// --- File contents ----------------------------------------------------------------------------

TEST(ReviewFileContents, ReadsEachSideFromItsRepository)
{
    ReviewStage github(hub);
    const ReviewRequest pull = github.reviewed();
    const ReviewFile changed{u"src/parse.cpp"_s, u"src/parse.cpp"_s, {}, false, false, false};
    // The new side is read from the fork at the head revision. Asking the target repository could
    // miss it, as the branch lives in the fork.
    github.server.on("GET", "/api/v3/repos/fork/repo/contents/src/parse.cpp", answer(fixture("github_contents.json")));
    const auto after = outcomeOf(github.service().fileContents(pull, changed, false));
    ASSERT_TRUE(after.value) << after.sentence().toStdString();
    // The outer level says that the call succeeded, the inner one that this side of the file
    // exists, hence two dereferences. The bytes are already decoded from the base64 text of the
    // answer.
    EXPECT_EQ(**after.value, QByteArray("int a;\nint c;\nint d;\nint e;\n"));
    EXPECT_EQ(queryValue(github.server.requests().last(), u"ref"_s), headSha);

    const ReviewFile renamed{u"src/new name.cpp"_s, u"src/old.cpp"_s, {}, false, false, false};
    Json notBase64 = fixture("github_contents.json");
    // GitHub answers this way, with empty content, for a file too large for this call. Taken
    // literally it would show an empty file, so it has to become a failure.
    notBase64["encoding"] = "none";
    notBase64["content"] = "";
    github.server.on("GET", "/api/v3/repos/octo/repo/contents/src/old.cpp", answer(notBase64));
    // The old side of a rename uses the old path, the target repository and the merge base; mixing
    // in one value of the new side would ask for a file that may not exist.
    EXPECT_EQ(outcomeOf(github.service().fileContents(pull, renamed, true)).sentence(),
              u"File contents exceed the provider preview limit."_s);
    EXPECT_EQ(queryValue(github.server.requests().last(), u"ref"_s), mergeBaseSha);
    const qsizetype calls = github.server.requests().size();

    // Sides that do not exist are not read.
    const ReviewFile added{u"n.txt"_s, u"n.txt"_s, {}, true, false, false};
    const ReviewFile removed{u"o.txt"_s, u"o.txt"_s, {}, false, true, false};
    // An added file has no old side and a removed one no new side. Both give an empty optional,
    // which differs from an empty file, and the call count stays the same.
    EXPECT_EQ(runTask(github.service().fileContents(pull, added, true)), std::nullopt);
    EXPECT_EQ(runTask(github.service().fileContents(pull, removed, false)), std::nullopt);
    EXPECT_EQ(github.server.requests().size(), calls);

    ReviewStage gitlab(lab);
    const ReviewRequest merge = gitlab.reviewed();
    // Project 14 is the source and 12 the target. The two answers have different text, so a
    // swapped side would show at once.
    gitlab.server.on("GET", "/api/v4/projects/14/repository/files/src%2Fparse.cpp/raw",
                     ScriptedAnswer::text(200, "new side\n"));
    gitlab.server.on("GET", "/api/v4/projects/12/repository/files/src%2Fparse.cpp/raw",
                     ScriptedAnswer::text(200, "old side\n"));
    EXPECT_EQ(runTask(gitlab.service().fileContents(merge, changed, false)), QByteArray("new side\n"));
    EXPECT_EQ(runTask(gitlab.service().fileContents(merge, changed, true)), QByteArray("old side\n"));
    EXPECT_EQ(queryValue(gitlab.server.requests().last(), u"ref"_s), mergeBaseSha);
}

TEST(ReviewFileContents, RefusesPathsAndRepositoriesThatCannotBeRead)
{
    struct Row {
        const char *name;
        CiProvider provider;
        const char *path;
        const char *sourceRepository;
        const char *sentence;
    };
    const char *unsafe = "The provider named a file or item that cannot be part of a request address (an empty, \".\" "
                         "or \"..\" part).";
    const char *noSource = "Source repository is unavailable.";
    // A GitHub path is split at its slashes and every part is checked, so a leading or doubled
    // slash fails for its empty part. A GitLab path is one segment, so only ".." as a whole is
    // refused. A GitHub repository must be exactly an owner and a name: three parts, a dot part or
    // an empty text count as unavailable.
    const Row rows[] = {
        {"GitHub parent segment", hub, "../../../user", "fork/repo", unsafe},
        {"GitHub dot segment", hub, "src/./a", "fork/repo", unsafe},
        {"GitHub empty segment", hub, "src//a", "fork/repo", unsafe},
        {"GitHub leading slash", hub, "/etc/passwd", "fork/repo", unsafe},
        {"GitLab parent path", lab, "..", "14", unsafe},
        {"GitHub repository of three parts", hub, "a.txt", "a/b/c", noSource},
        {"GitHub repository with a dot part", hub, "a.txt", "../repo", noSource},
        {"GitHub empty repository", hub, "a.txt", "", noSource},
    };
    for (const Row &row : rows) {
        ReviewStage stage(row.provider);
        ReviewRequest request;
        request.id = u"7"_s;
        request.headSha = headSha;
        request.baseSha = mergeBaseSha;
        request.sourceRepository = QString::fromLatin1(row.sourceRepository);
        const ReviewFile file{QString::fromLatin1(row.path), QString::fromLatin1(row.path), {}, false, false, false};
        // The new side is asked for, as only that one uses the source repository the last rows
        // vary.
        EXPECT_EQ(outcomeOf(stage.service().fileContents(request, file, false)).sentence(),
                  QString::fromLatin1(row.sentence))
            << row.name;
        EXPECT_TRUE(stage.server.requests().isEmpty()) << row.name;
    }
    // A GitLab path with ".." inside stays one encoded segment.
    ReviewStage gitlab(lab);
    ReviewRequest request;
    request.headSha = headSha;
    request.sourceRepository = u"14"_s;
    // The slashes are encoded, so ".." does not stand alone between two real slashes and cannot
    // move the address.
    gitlab.server.on("GET", "/api/v4/projects/14/repository/files/a%2F..%2Fb/raw", ScriptedAnswer::text(200, "x"));
    EXPECT_EQ(runTask(gitlab.service().fileContents(request, ReviewFile{u"a/../b"_s, u"a/../b"_s, {}, false, false, false},
                                                    false)),
              QByteArray("x"));
    // A list request has no revisions yet.
    request.headSha.clear();
    EXPECT_EQ(outcomeOf(gitlab.service().fileContents(request, ReviewFile{u"a"_s, u"a"_s, {}, false, false, false}, false))
                  .sentence(),
              u"Diff revisions are not available yet. Refresh the request."_s);
}

// --- Rate gate, close, caps -------------------------------------------------------------------

TEST(ReviewServiceGate, HoldsCallsUntilTheRetryTime)
{
    ReviewStage stage(lab);
    // The stage's clock is set by hand, which lets the test step past the waiting time without
    // sleeping.
    stage.now = nowMicros();
    stage.server.enqueue(ScriptedAnswer::json(429, "{}").withHeader("retry-after", "30"));
    const auto limited = outcomeOf(stage.service().detail(u"7"_s));
    // The failure and its retry time are asserted before they are read, because the lines below
    // dereference both.
    ASSERT_TRUE(limited.failure);
    ASSERT_TRUE(limited.failure->retryAt);
    EXPECT_EQ(stage.service().rateLimitedUntil(), limited.failure->retryAt);

    // A list call, where the limit came from a detail call: the gate belongs to the service and
    // holds every kind of read. The request count stays at one, so the answer was given without
    // asking the provider.
    const auto held = outcomeOf(stage.service().requests(1, {}, u"open"_s));
    EXPECT_EQ(held.sentence(), u"Provider rate limit reached. Wait before refreshing."_s);
    EXPECT_EQ(held.failure->retryAt, limited.failure->retryAt);
    EXPECT_EQ(stage.server.requests().size(), 1);

    // Past the time the next call goes out; a failure without a retry time clears the gate.
    stage.now = *limited.failure->retryAt + std::chrono::seconds(1);
    // The only queued answer has been used up and no route is registered, so the server's 404
    // shows that the call really went out.
    EXPECT_EQ(outcomeOf(stage.service().detail(u"7"_s)).failure->status, 404);
    // Left standing, the old time would still be reported as a limit that no longer holds.
    EXPECT_EQ(stage.service().rateLimitedUntil(), std::nullopt);
    EXPECT_EQ(stage.server.requests().size(), 2);
}

TEST(ReviewServiceGate, ClosingCancelsEveryCall)
{
    ReviewStage stage(hub);
    stage.server.on("GET", stage.request(), ScriptedAnswer::never());
    auto inFlight = stage.service().detail(u"42"_s);
    // Waits until the request has reached the server. Closing earlier would only test a call that
    // was never sent, which is the case two lines further down.
    ASSERT_TRUE(stage.server.waitForRequests(1));
    stage.service().close();
    EXPECT_TRUE(outcomeOf(std::move(inFlight)).failure);
    // Closing lasts: a call started afterwards fails at once, and the server still has seen just
    // one request.
    EXPECT_EQ(outcomeOf(stage.service().detail(u"42"_s)).sentence(), u"Request canceled."_s);
    EXPECT_EQ(stage.server.requests().size(), 1);

    // A service that goes away while its call waits fails that call without touching it.
    ReviewStage dropped(lab);
    dropped.server.on("GET", dropped.request(), ScriptedAnswer::never());
    auto orphan = dropped.service().detail(u"7"_s);
    // Again the call must be waiting on the network when its service goes, since the test is about
    // an answer path that outlives the object that started it.
    ASSERT_TRUE(dropped.server.waitForRequests(1));
    dropped.dropService();
    EXPECT_TRUE(outcomeOf(std::move(orphan)).failure);
}

TEST(ReviewServiceGate, ReadsAreCappedAtThirtyTwoMebibytes)
{
    ReviewStage stage(lab);
    // One byte over the limit, and only spaces. Were the size not checked, the blank text would
    // fail as unreadable JSON with another sentence, so the expected sentence proves that the cap
    // did it.
    stage.server.on("GET", stage.request() + "/diffs",
                    ScriptedAnswer::json(200, QByteArray(ReviewService::readLimit + 1, ' ')));
    const auto files = outcomeOf(stage.service().files(ReviewRequest{.id = u"7"_s}, 1));
    EXPECT_EQ(files.sentence(), u"Response exceeds the preview limit. Narrow the filter or open GitLab."_s);
    // The same service reads again, which shows that an oversized answer ends only its own call.
    // An empty array is a success with no files.
    stage.server.on("GET", stage.request() + "/diffs", ScriptedAnswer::json(200, "[]"));
    const auto empty = outcomeOf(stage.service().files(ReviewRequest{.id = u"7"_s}, 1));
    ASSERT_TRUE(empty.value) << empty.sentence().toStdString();
    EXPECT_TRUE(empty.value->items.isEmpty());
}

}  // namespace
