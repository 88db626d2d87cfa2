/*
 * Reads GitHub Actions over the REST API and turns the JSON answers into the reader's own runs,
 * jobs, steps, logs and artifacts. The public methods hand a shared Core to coroutines in
 * namespace hub, which build a path, send it through get, decode the body strictly and convert it.
 * verify has to succeed in reading the repository first: it stores the id and owner/name that the
 * later calls check and build their paths from. Core also carries the rate-limit time, which holds
 * back API requests, and a generation counter, by which a log call notices that it was canceled or
 * closed.
 */
#include "core/ci/github_actions_reader.h"

#include "core/ci/ci_failure.h"
#include "core/ci/ci_remote.h"
#include "core/platform/text.h"
#include "core/state/errors.h"
#include "core/storage/encoding.h"

#include <QRegularExpression>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace ci_reads;

// State shared between the reader and its running coroutines. They hold it by shared_ptr, so a
// call suspended when the reader is destroyed still finds valid memory. The transports are built
// from the same caller options and differ in the download flag alone.
struct GitHubReader::Core {
    Core(QString host, QString token, CiReaderOptions options)
        : host(std::move(host)), token(std::move(token)), clock(std::move(options.clock)),
          transport(transportOptions(options.transport, false)),
          downloadTransport(transportOptions(options.transport, true))
    {
    }

    // Takes the options by value because the constructor derives two transports from one set;
    // moving the caller's set into the first would leave the second with nothing reliable.
    static HttpCiTransportOptions transportOptions(HttpCiTransportOptions options, bool download)
    {
        return readerTransportOptions(std::move(options), CiProvider::github, download);
    }

    // Without an injected clock this falls back to nowMicros. The result is compared with retryAt,
    // so an injected clock must count on the same time scale.
    Micros now() const { return clock ? clock() : nowMicros(); }

    // The normalized host with its scheme, since apiBase parses it as a URL and appends a path to
    // it.
    QString host;
    QString token;
    std::function<Micros()> clock;
    HttpCiTransport transport;
    // Sends no credentials and no provider headers: for the signed links of logs and archives.
    HttpCiTransport downloadTransport;
    // Empty until verify has read the repository; repository() refuses project calls until then.
    std::optional<QString> repositoryId;
    QStringList repositorySegments;  // owner and name
    // Taken from the latest failed API call; get refuses new requests while the clock is before
    // it.
    std::optional<Micros> retryAt;
    // Raised by cancelPending and close. A log call remembers the value it began with, and a
    // different value later means it was overtaken.
    qint64 generation = 0;
};

namespace {
namespace hub {

using Core = GitHubReader::Core;
using CorePtr = std::shared_ptr<Core>;

const QString canceledSentence = u"Request canceled."_s;
const QString unsupportedSentence = u"GitHub returned an unsupported response. Open GitHub for details."_s;
const QString rateLimitedSentence = u"GitHub rate limit reached. Try again later."_s;
const QString invalidIdSentence = u"Invalid GitHub identifier."_s;
// For a number that does not fit qint64. A caller's attempt below 1 gets invalidIdSentence
// instead.
const QString invalidAttemptSentence = u"Invalid GitHub attempt."_s;
const QString remoteSentence = u"Enter a GitHub host and owner/repository path."_s;
const QString otherAccountSentence = u"This token belongs to a different account. Add a new connection."_s;
const QString invalidRepositorySentence = u"GitHub returned an invalid repository."_s;
const QString unverifiedSentence = u"Verify repository access before loading Actions."_s;
const QString partialShaSentence = u"Enter the complete 40-character commit SHA, or clear the filter."_s;
const QString workflowSentence = u"Enter a workflow file name or id, or clear the workflow filter."_s;
const QString otherAttemptSentence = u"GitHub returned a different run attempt. Refresh the run list."_s;
const QString noAttemptSentence = u"Choose a run attempt before loading jobs."_s;
const QString otherJobSentence = u"GitHub returned a job from another run attempt. Refresh the run list."_s;
const QString invalidLinkSentence = u"GitHub returned an invalid log download link."_s;
const QString otherArtifactSentence = u"GitHub returned an artifact from another repository or run."_s;
const QString artifactUnavailableSentence = u"Artifact expired or unavailable."_s;
const QString artifactChangedSentence = u"Artifact scope changed or expired. Refresh the run."_s;
const QString apiHostSentence =
    u"Enter github.com as the GitHub host, not its API host api.github.com."_s;
const QString dataResidencySentence = u"GitHub Enterprise Cloud with data residency is not supported yet."_s;

// Accepts either letter case but no abbreviations: abc1234 is refused before a request is made.
const QRegularExpression fullSha = anchoredPattern(u"[a-fA-F0-9]{40}"_s);

// Any error other than a CiFailure is an answer this reader does not understand.
template<typename T>
QCoro::Task<T> parsed(QCoro::Task<T> task)
{
    return parsedAs(std::move(task), unsupportedSentence);
}

// Derives the API root from the normalized host. The public host without an explicit port maps to
// its separate API host; another server keeps its own origin and port, so one on port 8443 gets
// port 8443 with /api/v3 appended. The two refusals come first, because such names would otherwise
// fall through to the /api/v3 form.
QString apiBase(const QString &host)
{
    const QUrl url(host);
    const QString name = url.host();
    if (name == ciPublicGitHubApiHost)
        throw CiFailure(apiHostSentence);
    if (name.endsWith(u".ghe.com"))
        throw CiFailure(dataResidencySentence);
    if (name == ciPublicGitHubHost && url.port() == -1)
        return u"https://"_s + ciPublicGitHubApiHost.toString();
    return host + u"/api/v3"_s;
}

QString id(const Json &object, const char *key) { return requiredId(object, key, invalidIdSentence); }

// Reads a number by way of its identifier text, so the identifier rules apply first. Text beyond
// the qint64 range, such as 9223372036854775808, makes toLongLong report failure and throws.
// convertStep uses it for step numbers too.
qint64 attemptOf(const Json &object, const char *key)
{
    const QString text = id(object, key);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw CiFailure(invalidAttemptSentence);
    return value;
}

// A caller's identifier, before it goes into a path.
QString checked(const QString &text) { return checkedId(text, invalidIdSentence); }

// Attempts count from 1, so 0 and negative values throw here and never reach a path.
QString checkedAttempt(qint64 attempt)
{
    if (attempt < 1)
        throw CiFailure(invalidIdSentence);
    return QString::number(attempt);
}

// Decodes a body in two checks: the bytes must be strict UTF-8, then valid JSON nested no deeper
// than maxJsonDepth.
Json decoded(const QByteArray &bytes)
{
    try {
        // Called for its exception alone; the decoded text is dropped and the parser works on the
        // original bytes.
        decodeUtf8Strict(bytes);
        return parseJsonDocument(bytes, maxJsonDepth);
    } catch (const FormatError &) {
        // Replaces the decoder's or parser's message with the reader's own sentence, which also
        // serves downloadArtifact, whose task is not wrapped in parsed.
        throw FormatError(unsupportedSentence);
    }
}

// repos/{owner}/{name} of the verified repository, when projectId is its id.
QStringList repository(const Core &core, const QString &projectId)
{
    // The caller's id must equal the verified one, so an id kept from another repository cannot be
    // combined with this repository's owner and name.
    if (!core.repositoryId || *core.repositoryId != projectId || core.repositorySegments.size() != 2)
        throw CiFailure(unverifiedSentence);
    return {u"repos"_s, core.repositorySegments[0], core.repositorySegments[1]};
}

// Accepts a log link only as https with a host, no user information and no fragment. The host
// itself is left open, because the link may point to a storage host other than the API's.
bool usableLink(const QUrl &link)
{
    return link.isValid() && link.scheme() == u"https" && !link.host().isEmpty() && !link.authority().contains(u'@')
           && !link.hasFragment();
}

// The way for API requests: it applies the rate-limit gate, builds the URL and takes the size cap
// and fetch kind from read. Parameters are taken by value because a coroutine can outlive the
// caller's temporaries. Downloads through signed links bypass it, so they neither wait for retryAt
// nor change it.
QCoro::Task<CiResponse> get(CorePtr core, QStringList segments, CiQuery query = {}, Read read = Read::api)
{
    // Fails locally while the limit lasts, handing the stored time on to the caller. At exactly
    // retryAt the request goes out, as the comparison is strict.
    if (core->retryAt && core->now() < *core->retryAt)
        throw CiFailure(rateLimitedSentence, false, false, core->retryAt);
    const QUrl uri = apiUrl(apiBase(core->host), segments, query);
    const qint64 cap = capOf(read);
    const CiFetch fetch = fetchOf(read);
    const QString token = core->token;
    // Holds the answer beyond the try block, so that the return stays outside the handler.
    std::optional<CiResponse> response;
    try {
        QCoro::Task<CiResponse> call = core->transport.get(uri, token, cap, read == Read::log, fetch);
        CiResponse answer = co_await std::move(call);
        response = std::move(answer);
    } catch (const CiFailure &failure) {
        // The latest failure decides: one without a retry time clears the stored value. Success
        // leaves it alone, which is harmless once the time has passed.
        core->retryAt = failure.retryAt;
        throw;
    }
    co_return std::move(*response);
}

// For single objects. The response's link header is dropped here, so the paged lists call get
// themselves.
QCoro::Task<Json> getJson(CorePtr core, QStringList segments, CiQuery query = {})
{
    QCoro::Task<CiResponse> call = get(std::move(core), std::move(segments), std::move(query));
    const CiResponse response = co_await std::move(call);
    co_return decoded(response.bytes);
}

// The next page that the "link" header names, when it is on the API's origin and above page.
std::optional<qint64> nextPage(const std::optional<QString> &link, const QString &base, qint64 page)
{
    if (!link)
        return std::nullopt;
    const QUrl origin(base);
    // The header lists several links, separated by commas. An entry that fails a check is skipped
    // and the search goes on; if none passes, there is no next page.
    for (const QString &part : link->split(u',')) {
        if (!part.contains(u"rel=\"next\""))
            continue;
        const qsizetype open = part.indexOf(u'<');
        const qsizetype close = open < 0 ? -1 : part.indexOf(u'>', open + 1);
        if (close < 0)
            continue;
        const QUrl url(part.mid(open + 1, close - open - 1), QUrl::StrictMode);
        // A link to another origin or with user information is ignored. Only its page number is
        // used anyway; the next request is built anew from the caller's arguments.
        if (!url.isValid() || !sameOrigin(url, origin) || url.authority().contains(u'@'))
            continue;
        const QUrlQuery query(url);
        if (!query.hasQueryItem(u"page"_s))
            continue;
        const std::optional<qint64> next = decimalNumber(query.queryItemValue(u"page"_s));
        // Requiring a higher number keeps a caller that follows next from looping: on page 2,
        // page=3 is accepted, while page=2 or page=1 is not.
        if (next && *next > page)
            return next;
    }
    return std::nullopt;
}

// Gives seconds, or none when either time is absent or the end lies before the start. Equal times
// give 0.
std::optional<double> duration(const Json &object)
{
    const std::optional<Micros> start = optionalTime(object, "started_at");
    const std::optional<Micros> end = optionalTime(object, "completed_at");
    if (!start || !end || *end < *start)
        return std::nullopt;
    // Parts below a millisecond are cut off, not rounded: 1.5009 s becomes 1500 ms and then 1.5.
    const qint64 millis = std::chrono::duration_cast<std::chrono::milliseconds>(*end - *start).count();
    return double(millis) / 1000.0;
}

// Needs both fields, because GitHub's status tells how far the work has come and its conclusion
// tells how it ended.
CiStatus status(const Json &object)
{
    return ciStatusFromGitHub(optionalText(object, "status"), optionalText(object, "conclusion"));
}

// Converts one list entry or a single run's answer, as both have the same shape. Id, commit SHA
// and attempt are required; the other texts have fallbacks.
CiRun convertRun(const Json &value)
{
    const Json &object = objectValue(value, "workflow_runs");
    CiRun run;
    run.id = id(object, "id");
    run.status = status(object);
    // A run need not have a branch; the placeholder keeps ref from being blank in that case.
    run.ref = optionalText(object, "head_branch").value_or(u"Detached"_s);
    run.sha = requiredText(object, "head_sha");
    run.event = optionalText(object, "event").value_or(u"Unknown"_s);
    run.webUrl = optionalText(object, "html_url").value_or(QString());
    std::optional<QString> name = optionalText(object, "name");
    // Prefers the run's name, then its display title, then an empty string.
    if (!name)
        name = optionalText(object, "display_title");
    run.name = name.value_or(QString());
    run.attempt = attemptOf(object, "run_attempt");
    return run;
}

CiStep convertStep(const Json &value)
{
    const Json &object = objectValue(value, "steps");
    CiStep step;
    step.number = attemptOf(object, "number");
    step.name = requiredText(object, "name");
    step.status = status(object);
    step.duration = duration(object);
    return step;
}

// Converts a job after checking that it belongs to the requested run and attempt, so jobs of
// different attempts are not mixed.
CiJob convertJob(const Json &value, const QString &runId, qint64 attempt)
{
    const Json &object = objectValue(value, "jobs");
    // A job without run_attempt is accepted, as only a stated value can contradict the request.
    // With attempt 2 requested, a job stating 1 throws.
    const bool sameAttempt = !isPresent(object, "run_attempt") || attemptOf(object, "run_attempt") == attempt;
    if (id(object, "run_id") != runId || !sameAttempt)
        throw CiFailure(otherJobSentence);
    CiJob job;
    job.id = id(object, "id");
    job.name = requiredText(object, "name");
    job.status = status(object);
    job.webUrl = optionalText(object, "html_url").value_or(QString());
    job.duration = duration(object);
    // Steps are optional; a job without them keeps an empty list.
    if (const Json *steps = optionalList(object, "steps")) {
        job.steps.reserve(qsizetype(steps->size()));
        for (const Json &step : *steps)
            job.steps.append(convertStep(step));
    }
    return job;
}

// Converts an artifact. When the answer names its workflow run, both the run's id and its
// repository's id must match; an artifact without that object is accepted as it is.
CiArtifact convertArtifact(const Json &value, const QString &projectId, const QString &runId)
{
    const Json &object = objectValue(value, "artifacts");
    if (const Json *run = optionalObject(object, "workflow_run")) {
        if (id(*run, "id") != runId || id(*run, "repository_id") != projectId)
            throw CiFailure(otherArtifactSentence);
    }
    CiArtifact artifact;
    artifact.name = requiredText(object, "name");
    artifact.size = requiredCount(object, "size_in_bytes");
    artifact.id = id(object, "id");
    artifact.expiresAt = optionalTime(object, "expires_at");
    artifact.expired = isTrue(object, "expired");
    artifact.fileType = u"Run artifact"_s;
    return artifact;
}

// Loads one page of runs. Empty filters are left out of the query; an empty sha therefore means no
// filter, while a non-empty one must be complete.
QCoro::Task<CiPage<CiRun>> filteredRuns(CorePtr core, QString projectId, CiRunFilters filters, qint64 page,
                                        QString ref, QString sha, QString status)
{
    QStringList path = repository(*core, projectId);
    if (!sha.isEmpty() && !matchesWhole(fullSha, sha))
        throw CiFailure(partialShaSentence);
    // Dot segments are resolved away in URL paths: workflows/../runs would become runs and
    // silently drop the workflow filter.
    if (filters.workflow == u"." || filters.workflow == u"..")
        throw CiFailure(workflowSentence);
    path << u"actions"_s;
    if (!filters.workflow.isEmpty())
        path << u"workflows"_s << filters.workflow;
    path << u"runs"_s;
    // With 30 runs to a page, page 2 starts at the 31st match.
    CiQuery query{{u"page"_s, QString::number(page)}, {u"per_page"_s, u"30"_s}};
    // Points at this coroutine's own parameters, which live in its frame, so the pointers stay
    // valid through the loop.
    const std::pair<const char *, const QString *> optional[] = {{"branch", &ref},
                                                                 {"head_sha", &sha},
                                                                 {"status", &status},
                                                                 {"actor", &filters.actor},
                                                                 {"event", &filters.event}};
    for (const auto &[name, value] : optional) {
        if (!value->isEmpty())
            query.append({QString::fromLatin1(name), *value});
    }
    QCoro::Task<CiResponse> call = get(core, std::move(path), std::move(query));
    const CiResponse response = co_await std::move(call);
    const Json answer = decoded(response.bytes);
    // Refers into answer, which must stay alive until the entries are converted.
    const Json &list = requiredList(objectValue(answer, "runs"), "workflow_runs");
    CiPage<CiRun> result;
    result.items = convertedEach<CiRun>(list, [&](const Json &entry) { return convertRun(entry); });
    // Uses the same base as get did, so the origin check compares the link with the API just
    // asked.
    result.next = nextPage(response.link, apiBase(core->host), page);
    co_return result;
}

// Checks in order that the remote fits this reader, that the token belongs to the expected user,
// that the repository is readable, and that its runs can be listed. An account mismatch ends it
// before the repository is requested.
QCoro::Task<CiIdentity> verify(CorePtr core, CiRemote remote, std::optional<QString> expectedUserId)
{
    const QStringList segments = remote.project.split(u'/');
    if (remote.provider != CiProvider::github || remote.host != core->host || !CiRemote::validProject(remote.project)
        || segments.size() != 2) {
        throw CiFailure(remoteSentence);
    }
    QCoro::Task<Json> userCall = getJson(core, {u"user"_s});
    const Json user = co_await std::move(userCall);
    const QString userId = id(objectValue(user, "user"), "id");
    if (expectedUserId && *expectedUserId != userId)
        throw CiFailure(otherAccountSentence, true);
    QCoro::Task<Json> repositoryCall = getJson(core, {u"repos"_s, segments[0], segments[1]});
    const Json repository = co_await std::move(repositoryCall);
    const QString fullName = requiredText(objectValue(repository, "repository"), "full_name");
    // Later paths use the owner and name GitHub answered with, not the caller's spelling, so they
    // are validated again here.
    const QStringList names = fullName.split(u'/');
    if (!CiRemote::validProject(fullName) || names.size() != 2)
        throw CiFailure(invalidRepositorySentence);
    const QString repositoryId = id(repository, "id");
    // Must be set before the probe below, because filteredRuns goes through repository(), which
    // compares against these fields.
    core->repositoryId = repositoryId;
    core->repositorySegments = names;
    // The page's contents are dropped; the request matters because a token may read the repository
    // and still be denied its Actions.
    QCoro::Task<CiPage<CiRun>> firstPage = filteredRuns(core, repositoryId, {}, 1, {}, {}, {});
    co_await std::move(firstPage);
    CiIdentity identity;
    identity.host = core->host;
    identity.userId = userId;
    identity.login = requiredText(user, "login");
    identity.projectId = repositoryId;
    identity.projectPath = fullName;
    identity.provider = CiProvider::github;
    identity.capabilities = ciCapabilitiesOf(CiProvider::github);
    co_return identity;
}

// Loads one run. Without an attempt, the answer's own attempt number is accepted; with one, both
// the path and the check on the answer are bound to it.
QCoro::Task<CiRun> run(CorePtr core, QString projectId, QString runId, std::optional<qint64> attempt)
{
    QStringList path = repository(*core, projectId);
    path << u"actions"_s << u"runs"_s << checked(runId);
    if (attempt)
        path << u"attempts"_s << checkedAttempt(*attempt);
    QCoro::Task<Json> call = getJson(core, std::move(path));
    const Json answer = co_await std::move(call);
    CiRun result = convertRun(answer);
    if (result.id != runId || (attempt && result.attempt != attempt))
        throw CiFailure(otherAttemptSentence);
    co_return result;
}

// Lists jobs by attempt, never for a run as a whole, so a missing attempt throws before a request
// is made.
QCoro::Task<CiPage<CiJob>> jobs(CorePtr core, QString projectId, QString runId, std::optional<qint64> attempt,
                                qint64 page)
{
    QStringList path = repository(*core, projectId);
    if (!attempt)
        throw CiFailure(noAttemptSentence);
    path << u"actions"_s << u"runs"_s << checked(runId) << u"attempts"_s << checkedAttempt(*attempt) << u"jobs"_s;
    QCoro::Task<CiResponse> call =
        get(core, std::move(path), {{u"page"_s, QString::number(page)}, {u"per_page"_s, u"50"_s}});
    const CiResponse response = co_await std::move(call);
    const Json answer = decoded(response.bytes);
    const Json &list = requiredList(objectValue(answer, "jobs"), "jobs");
    CiPage<CiJob> result;
    result.items = convertedEach<CiJob>(list, [&](const Json &entry) { return convertJob(entry, runId, *attempt); });
    result.next = nextPage(response.link, apiBase(core->host), page);
    co_return result;
}

// A log call overtaken by cancelPending ends as canceled, whatever its transport answered.
QCoro::Task<CiResponse> logStep(CorePtr core, qint64 generation, QCoro::Task<CiResponse> call)
{
    std::optional<CiResponse> response;
    try {
        CiResponse answer = co_await std::move(call);
        response = std::move(answer);
    } catch (const CiFailure &) {
        if (core->generation != generation)
            throw CiFailure(canceledSentence);
        throw;
    }
    if (core->generation != generation)
        throw CiFailure(canceledSentence);
    co_return std::move(*response);
}

// Fetches a log in one or two steps. GitHub normally answers with a redirect to a short-lived
// link, which is then downloaded separately; an answer without a location is taken as the log
// itself.
QCoro::Task<CiLog> log(CorePtr core, QString projectId, QString jobId)
{
    QStringList path = repository(*core, projectId);
    path << u"actions"_s << u"jobs"_s << checked(jobId) << u"logs"_s;
    // Read before the first request starts, and shared by both steps, so a cancel during either
    // one is noticed.
    const qint64 generation = core->generation;
    QCoro::Task<CiResponse> call = logStep(core, generation, get(core, std::move(path), {}, Read::log));
    CiResponse response = co_await std::move(call);
    if (response.location) {
        if (!usableLink(*response.location))
            throw CiFailure(invalidLinkSentence);
        // The signed link carries its own authority: no token and no provider headers go there.
        QCoro::Task<CiResponse> download = logStep(
            core, generation, core->downloadTransport.get(*response.location, QString(), logCap, true, CiFetch::log));
        CiResponse downloaded = co_await std::move(download);
        response = std::move(downloaded);
    }
    // The token goes to logText so it can be removed from the text; the truncated flag travels on
    // to the caller.
    co_return CiLog(logText(response.bytes, core->token, response.truncated), response.truncated);
}

QCoro::Task<CiPage<CiArtifact>> artifacts(CorePtr core, QString projectId, QString runId, qint64 page)
{
    QStringList path = repository(*core, projectId);
    path << u"actions"_s << u"runs"_s << checked(runId) << u"artifacts"_s;
    QCoro::Task<CiResponse> call =
        get(core, std::move(path), {{u"page"_s, QString::number(page)}, {u"per_page"_s, u"50"_s}});
    const CiResponse response = co_await std::move(call);
    const Json answer = decoded(response.bytes);
    const Json &list = requiredList(objectValue(answer, "artifacts"), "artifacts");
    CiPage<CiArtifact> result;
    result.items = convertedEach<CiArtifact>(list, [&](const Json &entry) {
        return convertArtifact(entry, projectId, runId);
    });
    result.next = nextPage(response.link, apiBase(core->host), page);
    co_return result;
}

// Fetches an archive after reading the artifact's metadata again, since the caller's copy may be
// stale: the artifact can have expired after it was listed.
QCoro::Task<QByteArray> downloadArtifact(CorePtr core, QString projectId, QString runId, CiArtifact artifact)
{
    QStringList path = repository(*core, projectId);
    // The run id does not go into a path here, but it is held to the same rule before being
    // compared with the answer.
    checked(runId);
    if (artifact.expired || !artifact.id)
        throw CiFailure(artifactUnavailableSentence);
    path << u"actions"_s << u"artifacts"_s << checked(*artifact.id);
    // Passes a copy of path, because the same segments are extended with zip for the archive
    // request.
    QCoro::Task<Json> metadataCall = getJson(core, path);
    const Json metadata = co_await std::move(metadataCall);
    const Json *run = jsonMember(metadata, "workflow_run");
    if (writtenText(run ? jsonMember(*run, "id") : nullptr) != runId || isTrue(metadata, "expired"))
        throw CiFailure(artifactChangedSentence);
    path << u"zip"_s;
    QCoro::Task<CiResponse> archiveCall = get(core, std::move(path), {}, Read::artifact);
    const CiResponse archive = co_await std::move(archiveCall);
    // Without a redirect the answer's body already is the archive.
    if (!archive.location)
        co_return archive.bytes;
    QCoro::Task<CiResponse> download =
        core->downloadTransport.get(*archive.location, QString(), artifactCap, false, CiFetch::artifact);
    const CiResponse downloaded = co_await std::move(download);
    co_return downloaded.bytes;
}

}  // namespace hub
}  // namespace

// Normalizing first lets verify compare remote.host with the stored host as plain text.
GitHubReader::GitHubReader(const QString &host, QString token, CiReaderOptions options)
    : _core(std::make_shared<Core>(CiRemote::normalizeHost(host), std::move(token), std::move(options)))
{
}

// Closing stops the transports; coroutines still suspended keep Core alive through their own
// pointers.
GitHubReader::~GitHubReader() { close(); }

QString GitHubReader::host() const { return _core->host; }
std::optional<QString> GitHubReader::repositoryId() const { return _core->repositoryId; }
std::optional<Micros> GitHubReader::retryAt() const { return _core->retryAt; }

QCoro::Task<CiIdentity> GitHubReader::verify(CiRemote remote, std::optional<QString> expectedUserId)
{
    return hub::parsed(hub::verify(_core, std::move(remote), std::move(expectedUserId)));
}

// The same request as filteredRuns with empty workflow, actor and event filters.
QCoro::Task<CiPage<CiRun>> GitHubReader::runs(QString projectId, qint64 page, QString ref, QString sha, QString status)
{
    return filteredRuns(std::move(projectId), {}, page, std::move(ref), std::move(sha), std::move(status));
}

QCoro::Task<CiPage<CiRun>> GitHubReader::filteredRuns(QString projectId, CiRunFilters filters, qint64 page,
                                                      QString ref, QString sha, QString status)
{
    return hub::parsed(hub::filteredRuns(_core, std::move(projectId), std::move(filters), page, std::move(ref),
                                         std::move(sha), std::move(status)));
}

QCoro::Task<CiRun> GitHubReader::run(QString projectId, QString runId, std::optional<qint64> attempt)
{
    return hub::parsed(hub::run(_core, std::move(projectId), std::move(runId), attempt));
}

QCoro::Task<CiPage<CiJob>> GitHubReader::jobs(QString projectId, QString runId, std::optional<qint64> attempt,
                                              qint64 page)
{
    return hub::parsed(hub::jobs(_core, std::move(projectId), std::move(runId), attempt, page));
}

QCoro::Task<CiLog> GitHubReader::log(QString projectId, QString jobId)
{
    return hub::parsed(hub::log(_core, std::move(projectId), std::move(jobId)));
}

QCoro::Task<CiPage<CiArtifact>> GitHubReader::artifacts(QString projectId, QString runId, qint64 page)
{
    return hub::parsed(hub::artifacts(_core, std::move(projectId), std::move(runId), page));
}

QCoro::Task<QByteArray> GitHubReader::downloadArtifact(QString projectId, QString runId, CiArtifact artifact,
                                                       std::optional<QString>)
{
    return hub::downloadArtifact(_core, std::move(projectId), std::move(runId), std::move(artifact));
}

void GitHubReader::cancelPending()
{
    // Raised before the transports are canceled, so a log call that resumes because of the cancel
    // already sees the new value and reports a cancellation.
    ++_core->generation;
    _core->transport.cancelPending();
    _core->downloadTransport.cancelPending();
}

void GitHubReader::close()
{
    // Counts as a cancel for log calls under way, in the same order as cancelPending. The
    // destructor calls it too, so it may run a second time after an explicit close.
    ++_core->generation;
    _core->transport.close();
    _core->downloadTransport.close();
}

}  // namespace quorl
