/*
 * Reads pull requests and merge requests over the GitHub or GitLab REST API and turns both JSON
 * shapes into the same review values. Each public read builds a route from the identity, sends it
 * through _get or _json to the one transport, and hands the answer to a converter such as
 * _request, gitHubNote or reviewFile. The closed flag and the rate limit time are shared by all
 * reads, and _available checks them before and after each transfer. A value from requests() can
 * lack revisions or branches, so detail() comes before work that needs the exact diff, such as
 * fileContents(). Failures leave as exceptions, and a list that may continue carries the next page
 * number.
 */
#include "core/reviews/review_service.h"

#include "core/ci/ci_failure.h"
#include "core/ci/ci_reader_support.h"
#include "core/ci/ci_remote.h"
#include "core/platform/async.h"
#include "core/platform/text.h"
#include "core/reviews/review_json.h"
#include "core/storage/encoding.h"
#include "core/storage/json.h"
#include "core/state/errors.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace review_json;

namespace {

// Accepts "12", "#12" and "!12" and captures the bare "12". "#0" and "012" do not match, because
// an id has no leading zero, so they are treated as title text.
const QRegularExpression singleNumber = anchoredPattern(u"[#!]?([1-9][0-9]*)"_s);

const QString searchPageSentence = u"GitHub search returns at most 1,000 results. Narrow the title search."_s;
const QString searchIncompleteSentence = u"GitHub search is incomplete or exceeds 1,000 results. Narrow the title search."_s;
const QString discussionLimitSentence =
    u"Discussion limit reached. Narrow the request or open the provider for older threads."_s;
const QString previewLimitSentence = u"File contents exceed the provider preview limit."_s;
const QString sourceRepositorySentence = u"Source repository is unavailable."_s;
const QString unsafeSegmentSentence =
    u"The provider named a file or item that cannot be part of a request address (an empty, \".\" or \"..\" part)."_s;

constexpr qint64 searchResultLimit = 1000;

QString number(qint64 value) { return QString::number(value); }

// A revision that may be missing from a list answer (a GitLab merge request without a head yet):
// empty then, so one such request does not fail the whole list.
QString listRevision(const Json *value)
{
    // detail() uses the strict revision reader instead of this one, since a diff cannot be tied to
    // an empty revision.
    QString written = valueText(value);
    return isRevision(written) ? written : QString();
}

// GitLab's "changes_count" is a text such as "12" or "1000+"; none when it holds no number.
std::optional<qint64> changesCount(const Json &object)
{
    const Json *value = jsonMember(object, "changes_count");
    if (!value || value->is_null())
        return std::nullopt;
    QString written = valueText(value);
    // "1000+" becomes 1000, so the count is then a lower bound. Text that is still not a number
    // after this gives none instead of failing the request.
    written.remove(u'+');
    bool ok = false;
    const qint64 count = written.toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

// Returns the very value it was given, so the result lives only as long as the argument. The name
// passed along tells wrongType which part of the answer was not a list.
const Json &listOf(const Json &value, const char *what)
{
    if (!value.is_array())
        wrongType(what);
    return value;
}

// The three GitHub lists that together form a discussion. Their entries are alike except for
// threading and for the state that a review carries, which is why one converter serves them all.
enum class GitHubSource { reviewComments, conversation, reviews };

ReviewNote gitHubNote(const Json &entry, GitHubSource source)
{
    object(entry, "comment");
    ReviewNote note;
    const QString id = identifier(jsonMember(entry, "id"));
    if (source == GitHubSource::reviewComments) {
        const Json *replyTo = jsonMember(entry, "in_reply_to_id");
        // A reply names the first comment of its thread and a first comment uses its own id. So
        // comment 7 and the replies with in_reply_to_id 7 all get the thread id "7". Conversation
        // comments and reviews keep an empty thread id.
        note.threadId = replyTo && !replyTo->is_null() ? valueText(replyTo) : id;
    }
    if (const Json *user = optionalObject(entry, "user"))
        note.author = optionalText(*user, "login");
    // A review's verdict has no field in ReviewNote, so it becomes the first line of the body, as
    // in "APPROVED" followed by the review text. The line is there even when the reviewer wrote
    // nothing.
    if (source == GitHubSource::reviews)
        note.body = valueText(jsonMember(entry, "state")) + u'\n' + optionalText(entry, "body");
    else
        note.body = optionalText(entry, "body");
    note.path = optionalText(entry, "path");
    note.line = optionalInteger(entry, "line");
    // GitHub sends no current line for a comment whose line has left the diff. The line it was
    // first written on is used then, so the note keeps a place, though that number may not fit the
    // present patch.
    if (!note.line)
        note.line = optionalInteger(entry, "original_line");
    return note;
}

// Flattens one discussion into notes that share its id, which is how a reader can group them
// again. A discussion without notes adds nothing.
void appendGitLabNotes(const Json &discussion, QList<ReviewNote> &notes)
{
    object(discussion, "discussion");
    const QString threadId = text(discussion, "id");
    const Json *list = jsonMember(discussion, "notes");
    if (!list || list->is_null())
        return;
    listOf(*list, "notes");
    for (const Json &entry : *list) {
        object(entry, "notes");
        // Called for its check of the id alone; the result is dropped because ReviewNote has no
        // field for a note's own id.
        identifier(jsonMember(entry, "id"));
        ReviewNote note;
        note.threadId = threadId;
        if (const Json *author = optionalObject(entry, "author"))
            note.author = optionalText(*author, "username");
        note.body = text(entry, "body");
        if (const Json *position = optionalObject(entry, "position")) {
            note.path = optionalText(*position, "new_path");
            note.line = optionalInteger(*position, "new_line");
            // A note on a removed line has no new line number, so the old one is taken. ReviewNote
            // does not record which side the number counts, so it must not be read as a new-side
            // line without further knowledge.
            if (!note.line)
                note.line = optionalInteger(*position, "old_line");
        }
        note.resolved = isTrue(entry, "resolved");
        note.resolvable = isTrue(entry, "resolvable");
        notes.append(std::move(note));
    }
}

// Maps the two providers' member names onto one value. A GitHub status other than "added" or
// "removed", such as "renamed", leaves both flags false; the rename shows in oldPath differing
// from path.
ReviewFile reviewFile(const Json &entry, CiProvider provider)
{
    object(entry, "file");
    ReviewFile file;
    const bool hub = provider == CiProvider::github;
    file.path = text(entry, hub ? "filename" : "new_path");
    file.oldPath = optionalText(entry, hub ? "previous_filename" : "old_path");
    // GitHub sends the previous name only for a renamed file. Filling it in here lets
    // fileContents() use oldPath for the old side without a special case.
    if (file.oldPath.isEmpty())
        file.oldPath = file.path;
    file.patch = optionalText(entry, hub ? "patch" : "diff");
    if (hub) {
        const Json *status = jsonMember(entry, "status");
        file.added = status && status->is_string() && status->get_ref<const std::string &>() == "added";
        file.removed = status && status->is_string() && status->get_ref<const std::string &>() == "removed";
    } else {
        file.added = isTrue(entry, "new_file");
        file.removed = isTrue(entry, "deleted_file");
    }
    // An empty patch counts as collapsed because GitHub leaves the patch out for binary and very
    // large files. GitLab says so with its own flags, which win even when some diff text came
    // along.
    file.collapsed = file.patch.isEmpty() || isTrue(entry, "too_large") || isTrue(entry, "collapsed");
    return file;
}

}  // namespace

// The caller's transport options are kept except for two: the provider follows the identity, so
// addresses and transport cannot disagree, and logDownload is switched off.
ReviewService::ReviewService(CiIdentity identity, QString token, ReviewServiceOptions options, QObject *parent)
    : QObject(parent), _identity(std::move(identity)), _token(std::move(token)), _clock(std::move(options.clock))
{
    HttpCiTransportOptions transport = std::move(options.transport);
    transport.provider = _identity.provider;
    transport.logDownload = false;
    _transport = std::make_unique<HttpCiTransport>(std::move(transport));
}

ReviewService::~ReviewService() { close(); }

void ReviewService::close()
{
    if (_closed)
        return;
    // Set before the transport closes, so a read that resumes because of the closing already finds
    // the service closed. The flag also makes a second call, such as the one from the destructor,
    // do nothing.
    _closed = true;
    _transport->close();
}

std::exception_ptr ReviewService::closedError() { return std::make_exception_ptr(failure(canceled)); }

// The injected clock decides when a rate limit ends; without one the system time does.
Micros ReviewService::_now() const { return _clock ? _clock() : nowMicros(); }

QUrl ReviewService::uri(const QStringList &route, const ReviewQuery &query) const
{
    const QString host = CiRemote::normalizeHost(_identity.host);
    QByteArray text;
    if (_identity.provider == CiProvider::github) {
        if (host == u"https://"_s + ciPublicGitHubHost.toString())
            text = "https://" + ciPublicGitHubApiHost.toUtf8();
        else
            text = host.toUtf8() + "/api/v3";
    } else {
        text = host.toUtf8() + "/api/v4";
    }
    // Path parts like "." and ".." are resolved away in URLs and could turn the request into one
    // for another resource. A GitHub file path is split at its slashes first, so "a//b" arrives as
    // "a", "" and "b" and is refused here.
    for (const QString &segment : route) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            throw failure(unsafeSegmentSentence);
    }
    return ci_reads::apiUrl(QString::fromUtf8(text), route, query);
}

// GitHub addresses a project by owner and name as separate segments, so its path is split. GitLab
// takes the project id as one segment, which stays valid when the project is renamed.
QStringList ReviewService::repositoryRoute() const
{
    if (_identity.provider == CiProvider::github) {
        QStringList route{u"repos"_s};
        route += _identity.projectPath.split(u'/');
        return route;
    }
    return {u"projects"_s, _identity.projectId};
}

QStringList ReviewService::requestsRoute() const
{
    QStringList route = repositoryRoute();
    route.append(_identity.provider == CiProvider::github ? u"pulls"_s : u"merge_requests"_s);
    return route;
}

// Closing is tested first, so a closed service reports cancellation even while a rate limit runs.
// The rate limit failure carries the time at which it ends, and calls pass again from that moment
// on.
void ReviewService::_available() const
{
    if (_closed)
        throw failure(canceled);
    if (_rateLimitedUntil && _now() < *_rateLimitedUntil)
        throw CiFailure(rateLimited, false, false, _rateLimitedUntil);
}

// The single way to the network for every read here. The arguments are taken by value because the
// coroutine can outlive the caller's variables while it is suspended.
QCoro::Task<CiResponse> ReviewService::_get(QStringList route, ReviewQuery query, CiFetch fetch)
{
    _available();
    const QUrl target = uri(route, query);
    const QString token = _token;
    // The service is a QObject that may be deleted while the transfer is pending. After the
    // co_await, members are reached only through this guarded pointer.
    QPointer<ReviewService> self(this);
    std::optional<CiResponse> response;
    try {
        QCoro::Task<CiResponse> call = _transport->get(target, token, readLimit, false, fetch);
        CiResponse answer = co_await std::move(call);
        response = std::move(answer);
    } catch (const CiFailure &failed) {
        // Remembers when the provider allows the next call, so later reads fail in _available()
        // without being sent. The failure itself still goes on to the caller unchanged.
        if (self)
            self->_rateLimitedUntil = failed.retryAt;
        throw;
    }
    // The state may have changed during the wait. If the service was closed, or a parallel read
    // ran into a rate limit that still holds, this answer is dropped and the matching failure
    // thrown.
    requireOwner(self)._available();
    co_return std::move(*response);
}

QCoro::Task<Json> ReviewService::_json(QStringList route, ReviewQuery query)
{
    QCoro::Task<CiResponse> call = _get(std::move(route), std::move(query));
    // Awaited outside the try block, so transport failures keep their own type and status;
    // requests() relies on this to recognise a 404. Only a decoding error is turned into the
    // unsupported failure.
    const CiResponse response = co_await std::move(call);
    try {
        co_return decode(response.bytes);
    } catch (const std::exception &) {
        throw failure(unsupported);
    }
}

// Converts a request object of either provider. With detail set, the revisions must be valid;
// without it, a missing or malformed revision becomes empty so that one entry does not spoil a
// list.
ReviewRequest ReviewService::_request(const Json &value, bool detail) const
{
    const Json &item = object(value, "request");
    const auto revisionOf = [detail](const Json *revision) { return detail ? review_json::revision(revision) : listRevision(revision); };
    ReviewRequest request;
    if (_identity.provider == CiProvider::github) {
        request.id = identifier(jsonMember(item, "number"));
        request.title = text(item, "title");
        if (const Json *user = optionalObject(item, "user"))
            request.author = optionalText(*user, "login");
        request.state = text(item, "state");
        request.changedFiles = optionalInteger(item, "changed_files");
        const Json &head = requiredObject(item, "head");
        const Json &base = requiredObject(item, "base");
        request.sourceBranch = text(head, "ref");
        request.targetBranch = text(base, "ref");
        request.headSha = revisionOf(jsonMember(head, "sha"));
        request.baseSha = revisionOf(jsonMember(base, "sha"));
        // For GitHub both values start as the base branch's revision. detail() later replaces
        // baseSha with the merge base, so version() of a listed request can differ from version()
        // of the same request in detail.
        request.startSha = request.baseSha;
        request.body = optionalText(item, "body");
        request.webUrl = optionalText(item, "html_url");
        if (const Json *repository = optionalObject(head, "repo"))
            request.sourceRepository = optionalText(*repository, "full_name");
        // GitHub sends no head repository once the fork is deleted. The target project stands in,
        // and fileContents() then asks it for the new side.
        if (request.sourceRepository.isEmpty())
            request.sourceRepository = _identity.projectPath;
        request.targetRepository = _identity.projectPath;
        // GitHub works this value out in the background and sends null until it is done. False
        // therefore means "not known to be mergeable" and not necessarily a conflict.
        request.mergeable = isTrue(item, "mergeable");
    } else {
        request.id = identifier(jsonMember(item, "iid"));
        request.title = text(item, "title");
        if (const Json *author = optionalObject(item, "author"))
            request.author = optionalText(*author, "username");
        request.state = text(item, "state");
        request.changedFiles = changesCount(item);
        request.sourceBranch = text(item, "source_branch");
        request.targetBranch = text(item, "target_branch");
        const Json *refs = optionalObject(item, "diff_refs");
        // Treats a missing diff_refs, a missing key and a null value alike, so the code below has
        // one test for "not there".
        const auto ref = [refs](const char *key) -> const Json * {
            const Json *value = refs ? jsonMember(*refs, key) : nullptr;
            return value && !value->is_null() ? value : nullptr;
        };
        const Json *head = ref("head_sha");
        // The request's own "sha" also names the head, so it serves when diff_refs is absent or
        // incomplete.
        request.headSha = revisionOf(head ? head : jsonMember(item, "sha"));
        // Base and start have no fallback outside diff_refs. In detail they go to the strict
        // reader; in a list they stay empty even if they were sent.
        if (detail) {
            request.baseSha = review_json::revision(ref("base_sha"));
            request.startSha = review_json::revision(ref("start_sha"));
        }
        request.body = optionalText(item, "description");
        request.webUrl = optionalText(item, "web_url");
        const Json *source = jsonMember(item, "source_project_id");
        if (!source || source->is_null())
            request.sourceRepository = _identity.projectId;
        else if (const std::optional<QString> id = ciIdentifierOf(*source))
            request.sourceRepository = *id;
        else
            wrongType("source_project_id");
        request.targetRepository = _identity.projectId;
        const Json *status = jsonMember(item, "detailed_merge_status");
        // Only the exact status "mergeable" counts. Any other one, including those GitLab uses
        // while it is still checking, reads as false.
        request.mergeable = status && status->is_string() && status->get_ref<const std::string &>() == "mergeable";
    }
    // GitLab's older name for the draft flag is accepted beside the present one.
    request.draft = isTrue(item, "draft") || isTrue(item, "work_in_progress");
    return request;
}

// Lists requests in one of three ways: a lone number is looked up directly, other text on GitHub
// goes to the search API, and everything else uses the provider's normal list. State must be
// "open", "closed" or "all", and pages count from 1.
QCoro::Task<CiPage<ReviewRequest>> ReviewService::requests(qint64 page, QString text, QString state)
{
    if (page < 1 || !(state == u"open" || state == u"closed" || state == u"all"))
        throw failure(invalidFilter);
    const QString trimmed = text.trimmed();
    const bool hub = _identity.provider == CiProvider::github;
    CiPage<ReviewRequest> result;

    if (const QRegularExpressionMatch one = singleNumber.match(trimmed); one.hasMatch()) {
        // A number names at most one request, so every later page is empty and needs no call.
        if (page != 1)
            co_return result;
        QStringList route = requestsRoute();
        route.append(one.captured(1));
        std::optional<Json> found;
        bool missing = false;
        try {
            QCoro::Task<Json> call = _json(std::move(route));
            Json answer = co_await std::move(call);
            found = std::move(answer);
        } catch (const CiFailure &failed) {
            // A number that does not exist is an empty result and not an error. Other failures,
            // such as a refused token, still reach the caller.
            if (failed.status != 404)
                throw;
            missing = true;
        }
        if (missing)
            co_return result;
        ReviewRequest request = _request(*found, false);
        // A direct lookup ignores the state filter, so it is applied here. GitLab reports "merged"
        // as a state of its own, and it counts as closed for this lookup.
        const bool wanted = state == u"all" || (state == u"open" && request.open())
                            || (state == u"closed" && (request.state == u"closed" || request.state == u"merged"));
        if (wanted)
            result.items.append(std::move(request));
        co_return result;
    }

    // GitHub's pull request list has no title filter, hence the separate search. Quoting the text
    // keeps a quote mark or a word like "is:closed" inside the phrase instead of letting it act as
    // a search qualifier.
    if (hub && !trimmed.isEmpty()) {
        if (page > searchPageLimit)
            throw failure(searchPageSentence);
        // The search takes a quoted phrase as a JSON string literal.
        QString q = u"repo:"_s + _identity.projectPath + u" is:pr in:title "_s + jsonQuoted(trimmed);
        if (state != u"all")
            q += u" is:"_s + state;
        const ReviewQuery query{{u"q"_s, q}, {u"sort"_s, u"updated"_s}, {u"order"_s, u"desc"_s},
                                {u"per_page"_s, number(pageSize)}, {u"page"_s, number(page)}};
        QCoro::Task<Json> call = _json({u"search"_s, u"issues"_s}, query);
        const Json answer = co_await std::move(call);
        object(answer, "search");
        // Fails instead of showing a partial list as if it were whole. The same goes for a total
        // above 1,000, whose last results could not be reached through later pages.
        if (isTrue(answer, "incomplete_results"))
            throw failure(searchIncompleteSentence);
        const std::optional<qint64> total = optionalInteger(answer, "total_count");
        if (total && *total > searchResultLimit)
            throw failure(searchIncompleteSentence);
        const Json *items = jsonMember(answer, "items");
        if (!items)
            wrongType("items");
        listOf(*items, "items");
        for (const Json &entry : *items) {
            object(entry, "items");
            const Json *pull = jsonMember(entry, "pull_request");
            if (!pull || !pull->is_object())
                continue;
            // Search entries are issue objects without branches, revisions or repositories, so
            // those fields stay empty here and detail() has to supply them.
            ReviewRequest request;
            request.id = identifier(jsonMember(entry, "number"));
            request.title = review_json::text(entry, "title");
            if (const Json *user = optionalObject(entry, "user"))
                request.author = optionalText(*user, "login");
            request.state = review_json::text(entry, "state");
            request.body = optionalText(entry, "body");
            request.webUrl = optionalText(entry, "html_url");
            result.items.append(std::move(request));
        }
        // Were pageSize 50 and the total 120, page 2 would give 100 < 120 and offer page 3, while
        // page 3 would give 150 and end the list. Without a total no next page is offered.
        if (total && page * pageSize < *total)
            result.next = page + 1;
        co_return result;
    }

    ReviewQuery query{{u"per_page"_s, number(pageSize)}, {u"page"_s, number(page)}};
    if (hub) {
        query.append({u"state"_s, state});
        query.append({u"sort"_s, u"updated"_s});
    } else {
        // GitLab calls the open state "opened"; the other two filter names are the same for both
        // providers.
        query.append({u"state"_s, state == u"open" ? u"opened"_s : state});
        if (!trimmed.isEmpty()) {
            query.append({u"search"_s, trimmed});
            query.append({u"in"_s, u"title"_s});
        }
        query.append({u"order_by"_s, u"updated_at"_s});
    }
    query.append({u"direction"_s, u"desc"_s});
    QCoro::Task<CiResponse> call = _get(requestsRoute(), query);
    const CiResponse response = co_await std::move(call);
    const Json list = decode(response.bytes);
    listOf(list, "requests");
    result.items.reserve(qsizetype(list.size()));
    for (const Json &entry : list)
        result.items.append(_request(entry, false));
    // No total is read here, so a full page is taken to mean that more may follow. When the count
    // is an exact multiple of the page size, the last page offered is empty.
    if (qint64(list.size()) == pageSize)
        result.next = page + 1;
    co_return result;
}

// Gives a request with checked revisions. GitLab sends all three in one answer; GitHub needs a
// second call to find the merge base.
QCoro::Task<ReviewRequest> ReviewService::detail(QString id)
{
    if (!isCiIdentifier(id))
        throw failure(invalidIdentifier);
    QStringList route = requestsRoute();
    route.append(id);
    QCoro::Task<Json> call = _json(std::move(route));
    const Json answer = co_await std::move(call);
    ReviewRequest request = _request(answer, true);
    if (_identity.provider == CiProvider::gitlab)
        co_return request;
    QStringList compare = repositoryRoute();
    compare.append(u"compare"_s);
    // The three-dot form compares the head with the point where it left the base branch. The pull
    // request's diff starts at that same point.
    compare.append(request.startSha + u"..."_s + request.headSha);
    QCoro::Task<Json> comparing = _json(std::move(compare));
    const Json comparison = co_await std::move(comparing);
    object(comparison, "compare");
    const Json &mergeBase = requiredObject(comparison, "merge_base_commit");
    // The old side of the diff is the merge base, not the tip of the base branch. Keeping the tip
    // would make fileContents() show changes made on the base branch since as if they belonged to
    // the request. startSha keeps the tip.
    request.baseSha = review_json::revision(jsonMember(mergeBase, "sha"));
    co_return request;
}

QCoro::Task<CiPage<ReviewFile>> ReviewService::files(ReviewRequest request, qint64 page)
{
    if (!isCiIdentifier(request.id))
        throw failure(invalidIdentifier);
    const bool hub = _identity.provider == CiProvider::github;
    QStringList route = requestsRoute();
    route.append(request.id);
    route.append(hub ? u"files"_s : u"diffs"_s);
    const ReviewQuery query{{u"per_page"_s, number(pageSize)}, {u"page"_s, number(page)}};
    QCoro::Task<Json> call = _json(std::move(route), query);
    const Json list = co_await std::move(call);
    listOf(list, "files");
    CiPage<ReviewFile> result;
    result.items.reserve(qsizetype(list.size()));
    for (const Json &entry : list)
        result.items.append(reviewFile(entry, _identity.provider));
    // A full page suggests another one, except at GitHub's page limit, where the list ends even if
    // the page is full.
    if (qint64(list.size()) == pageSize && !(hub && page >= gitHubFilePageLimit))
        result.next = page + 1;
    co_return result;
}

// Gathers all notes before returning, so a failure on any page yields no partial list. GitHub
// notes come grouped by source (line comments, conversation, reviews) and are not merged by time.
QCoro::Task<QList<ReviewNote>> ReviewService::discussions(ReviewRequest request)
{
    if (!isCiIdentifier(request.id))
        throw failure(invalidIdentifier);
    struct Source {
        QStringList route;
        GitHubSource kind;
    };
    QList<Source> sources;
    if (_identity.provider == CiProvider::gitlab) {
        // The kind is only a filler for GitLab, whose entries go to appendGitLabNotes(), which
        // does not take one.
        sources.append({requestsRoute() << request.id << u"discussions"_s, GitHubSource::reviewComments});
    } else {
        sources.append({requestsRoute() << request.id << u"comments"_s, GitHubSource::reviewComments});
        sources.append({repositoryRoute() << u"issues"_s << request.id << u"comments"_s, GitHubSource::conversation});
        sources.append({requestsRoute() << request.id << u"reviews"_s, GitHubSource::reviews});
    }
    const bool hub = _identity.provider == CiProvider::github;
    QList<ReviewNote> notes;
    for (const Source &source : sources) {
        for (qint64 page = 1;; ++page) {
            const ReviewQuery query{{u"per_page"_s, number(pageSize)}, {u"page"_s, number(page)}};
            QCoro::Task<Json> call = _json(source.route, query);
            const Json list = co_await std::move(call);
            listOf(list, "discussions");
            for (const Json &entry : list) {
                if (hub)
                    notes.append(gitHubNote(entry, source.kind));
                else
                    appendGitLabNotes(entry, notes);
            }
            // A short page is the last one. It is tested before the limit, so a discussion that
            // ends with a short page at the limit still succeeds, while a full page there fails
            // the whole read.
            if (qint64(list.size()) < pageSize)
                break;
            if (page == discussionPageLimit)
                throw failure(discussionLimitSentence);
        }
    }
    co_return notes;
}

// Reads one side of a changed file. No value means the file does not exist on that side: an added
// file has no old side and a removed file no new one.
QCoro::Task<std::optional<QByteArray>> ReviewService::fileContents(ReviewRequest request, ReviewFile file, bool before)
{
    if ((before && file.added) || (!before && file.removed))
        co_return std::nullopt;
    // A renamed file is found under its old name in the base revision and under its new name in
    // the head revision.
    const QString path = before ? file.oldPath : file.path;
    const QString revision = before ? request.baseSha : request.headSha;
    // Stops a request without usable revisions, such as one taken straight from a GitHub search,
    // before anything is sent.
    if (!isRevision(revision))
        throw failure(revisionsMissing);
    const ReviewQuery query{{u"ref"_s, revision}};
    if (_identity.provider == CiProvider::gitlab) {
        // The old side lives in the target project, but the new side is read from the source
        // project, which may be a fork.
        const QString project = before ? _identity.projectId : request.sourceRepository;
        // GitLab expects the whole file path as one segment, slashes included, and answers with
        // the raw bytes. GitHub below takes the path split into segments and answers with JSON.
        QStringList route{u"projects"_s, project, u"repository"_s, u"files"_s, path, u"raw"_s};
        QCoro::Task<CiResponse> call = _get(std::move(route), query, CiFetch::review);
        CiResponse response = co_await std::move(call);
        co_return std::move(response.bytes);
    }
    const QString repository = before ? _identity.projectPath : request.sourceRepository;
    const QStringList owner = repository.split(u'/');
    // The name comes from the provider's answer or may be empty, so it must be a valid
    // "owner/repo" pair before it becomes part of an address.
    if (owner.size() != 2 || !CiRemote::validProject(repository))
        throw failure(sourceRepositorySentence);
    QStringList route{u"repos"_s, owner[0], owner[1], u"contents"_s};
    route += path.split(u'/');
    QCoro::Task<Json> call = _json(std::move(route), query);
    const Json answer = co_await std::move(call);
    // GitHub answers with another encoding and no content when a file is too large for this call,
    // so only base64 is accepted. A list, which it sends for a directory, ends here too.
    if (!answer.is_object() || jsonString(answer, "encoding") != u"base64"_s)
        throw failure(previewLimitSentence);
    QByteArray content = review_json::text(answer, "content").toUtf8();
    // GitHub breaks the base64 text into lines. The breaks are removed first because they are not
    // part of the encoded data and the decoder is a strict one.
    content.replace('\n', QByteArray());
    try {
        co_return decodeBase64Strict(content);
    } catch (const FormatError &) {
        throw failure(unsupported);
    }
}

}  // namespace quorl
