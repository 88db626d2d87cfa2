/*
 * Reads pipelines, jobs, traces, trigger jobs and artifact archives from one GitLab host and turns
 * the REST answers into the reader's own value types. The public read methods pass a shared Core
 * to coroutines in namespace lab, which check identifiers, send requests through get or getJson,
 * decode the body and convert its entries. Core carries what the requests share: the time before
 * which none may be sent, a generation that cancelPending and close advance, and the route for
 * trigger jobs. Errors leave as a CiFailure with a sentence for the user; downloadArtifact is the
 * exception, as it is not wrapped in parsed.
 */
#include "core/ci/gitlab_ci_reader.h"

#include "core/ci/ci_failure.h"
#include "core/ci/ci_remote.h"
#include "core/platform/scope_exit.h"
#include "core/platform/text.h"
#include "core/state/errors.h"
#include "core/storage/encoding.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace ci_reads;

// Held by shared_ptr, so a coroutine suspended in a request can still use it after the reader is
// destroyed. The reader's destructor closes it, and such a coroutine then finds closed set when it
// resumes.
struct GitLabReader::Core {
    // Members are initialised in the order of their declaration, so transportOptions must stay
    // declared before transport, whose options are copied from it.
    Core(QString host, QString token, CiReaderOptions options)
        : host(std::move(host)), token(std::move(token)), clock(std::move(options.clock)),
          transportOptions(std::move(options.transport)), transport(optionsFor(transportOptions, false))
    {
    }

    static HttpCiTransportOptions optionsFor(HttpCiTransportOptions options, bool download)
    {
        return readerTransportOptions(std::move(options), CiProvider::gitlab, download);
    }

    Micros now() const { return clock ? clock() : nowMicros(); }
    // A request compares the generation it saw at its start with the current one. This way it
    // notices a cancel that came while it was suspended.
    bool stale(qint64 since) const { return closed || generation != since; }

    QString host;
    QString token;
    // May be empty; now() then falls back to nowMicros().
    std::function<Micros()> clock;
    // Kept after construction because downloadArtifact builds further transports from the same
    // options.
    HttpCiTransportOptions transportOptions;
    HttpCiTransport transport;
    // The short-lived transports of redirected archive downloads, while they run.
    QList<HttpCiTransport *> downloads;
    // Shared by later triggers calls: once bridges has answered, they go there directly.
    QString triggerRoute = u"trigger_jobs"_s;
    // Replaced on each failed request that was not canceled, so a failure without a retry time
    // lifts an earlier wait. A success leaves it alone.
    std::optional<Micros> retryAt;
    qint64 generation = 0;
    bool closed = false;
};

namespace {
namespace lab {

using Core = GitLabReader::Core;
using CorePtr = std::shared_ptr<Core>;

const QString canceledSentence = u"Request canceled."_s;
const QString rateLimitedSentence = u"GitLab rate limit reached. Try again later."_s;
const QString invalidIdSentence = u"Invalid GitLab identifier."_s;
const QString undecodableSentence = u"GitLab returned an unsupported response. Check the host or open GitLab."_s;
const QString unsupportedSentence = u"GitLab returned an unsupported response. Open GitLab for details."_s;
const QString remoteSentence = u"Check the GitLab host and project path."_s;
const QString otherAccountSentence = u"This token belongs to a different account. Add it as a new connection."_s;
const QString partialShaSentence = u"Enter the complete commit SHA, or clear the SHA filter."_s;
const QString otherPipelineSentence = u"GitLab returned a pipeline from another project or run."_s;
const QString otherTriggerSentence = u"GitLab returned a trigger from another pipeline."_s;
const QString unknownProjectSentence = u"Select a linked project reported by GitLab."_s;
const QString otherProjectSentence = u"GitLab returned a different linked project."_s;
const QString artifactUnavailableSentence = u"Artifact unavailable. Select its job."_s;
const QString artifactChangedSentence = u"Artifact scope changed, expired or erased. Refresh the job."_s;

const QString firstTriggerRoute = u"trigger_jobs"_s;
const QString bridgesRoute = u"bridges"_s;

// Either 40 digits for SHA-1 or 64 for SHA-256; a length between them, such as 41, does not match.
const QRegularExpression fullSha = anchoredPattern(u"[a-fA-F0-9]{40}|[a-fA-F0-9]{64}"_s);

// Any error other than a CiFailure is an answer this reader does not understand.
template<typename T>
QCoro::Task<T> parsed(QCoro::Task<T> task)
{
    return parsedAs(std::move(task), unsupportedSentence);
}

QString id(const Json &object, const char *key) { return requiredId(object, key, invalidIdSentence); }

// A caller's identifier, before it goes into a path.
QString checked(const QString &text) { return checkedId(text, invalidIdSentence); }

Json decoded(const QByteArray &bytes)
{
    try {
        // Called for its check alone; the parser below works on the raw bytes. A FormatError from
        // either step becomes the same sentence.
        decodeUtf8Strict(bytes);
        return parseJsonDocument(bytes, maxJsonDepth);
    } catch (const FormatError &) {
        throw CiFailure(undecodableSentence);
    }
}

// Takes the server's next page only if it lies beyond the page just read, so a caller that follows
// the pages moves forward. On page 3 an announced 4 is kept, while 3 or 1 ends the list.
std::optional<qint64> nextPage(const CiResponse &response, qint64 page)
{
    return response.nextPage && *response.nextPage > page ? response.nextPage : std::nullopt;
}

// The way to the API for the coroutines below. The guards run before anything is sent, and the
// generation is compared again after the await, because cancelPending or close may have run in
// between.
QCoro::Task<CiResponse> get(CorePtr core, QStringList segments, CiQuery query = {}, Read read = Read::api)
{
    const qint64 generation = core->generation;
    if (core->closed)
        throw CiFailure(canceledSentence);
    // While the announced wait lasts, a request fails here without reaching the network, and the
    // failure carries the stored time so the caller learns when to try again.
    if (core->retryAt && core->now() < *core->retryAt)
        throw CiFailure(rateLimitedSentence, false, false, core->retryAt);
    const QUrl uri = apiUrl(core->host + u"/api/v4"_s, segments, query);
    const qint64 cap = capOf(read);
    const CiFetch fetch = fetchOf(read);
    const QString token = core->token;
    std::optional<CiResponse> response;
    try {
        // Only a log may be cut at its cap; for the other reads the transport fails a body that
        // exceeds it.
        QCoro::Task<CiResponse> call = core->transport.get(uri, token, cap, read == Read::log, fetch);
        CiResponse answer = co_await std::move(call);
        response = std::move(answer);
    } catch (const CiFailure &failure) {
        // A cancel outranks the failure it caused: the transport may report an abandoned request
        // as unreachable, and that failure must not touch the stored retry time.
        if (core->stale(generation))
            throw CiFailure(canceledSentence);
        core->retryAt = failure.retryAt;
        throw;
    }
    // The transport hands results on from the event loop, so an answer that was complete just
    // before a cancel still arrives here. It is dropped.
    if (core->stale(generation))
        throw CiFailure(canceledSentence);
    co_return std::move(*response);
}

// For answers that hold a single object: only the body is kept, and the next page is lost.
QCoro::Task<Json> getJson(CorePtr core, QStringList segments, CiQuery query = {})
{
    QCoro::Task<CiResponse> call = get(std::move(core), std::move(segments), std::move(query));
    const CiResponse response = co_await std::move(call);
    co_return decoded(response.bytes);
}

// Needs id, ref and sha; the other fields have a fallback, such as "Unknown" for an absent source.
// It also converts the downstream pipeline of a trigger, whose object has the same shape.
CiRun convertRun(const Json &value)
{
    const Json &object = objectValue(value, "pipeline");
    CiRun run;
    run.id = id(object, "id");
    run.status = ciStatusFromGitLab(optionalText(object, "status"));
    run.ref = requiredText(object, "ref");
    run.sha = requiredText(object, "sha");
    run.event = optionalText(object, "source").value_or(u"Unknown"_s);
    run.webUrl = optionalText(object, "web_url").value_or(QString());
    run.name = optionalText(object, "name").value_or(QString());
    run.duration = optionalNumber(object, "duration");
    run.queuedDuration = optionalNumber(object, "queued_duration");
    return run;
}

CiJob convertJob(const Json &value)
{
    const Json &object = objectValue(value, "jobs");
    CiJob job;
    job.id = id(object, "id");
    job.name = requiredText(object, "name");
    job.stage = optionalText(object, "stage").value_or(QString());
    // The failure reason is looked at before the status, because GitLab reports a timeout as a
    // failed job: status "failed" with job_execution_timeout becomes timedOut.
    job.status = jsonString(object, "failure_reason") == u"job_execution_timeout"
                     ? CiStatus::timedOut
                     : ciStatusFromGitLab(optionalText(object, "status"));
    job.webUrl = optionalText(object, "web_url").value_or(QString());
    job.duration = optionalNumber(object, "duration");
    // The time of the erasure is not kept; that there is one is enough.
    job.erased = isPresent(object, "erased_at");
    job.allowFailure = isTrue(object, "allow_failure");
    job.artifactsExpireAt = optionalTime(object, "artifacts_expire_at");
    // Without this list the job is still valid and job.artifacts stays empty.
    if (const Json *artifacts = optionalList(object, "artifacts")) {
        for (const Json &entry : *artifacts) {
            const Json &file = objectValue(entry, "artifacts");
            const QString fileType = requiredText(file, "file_type");
            // The job log is read as its trace, not as an artifact.
            if (fileType == u"trace")
                continue;
            CiArtifact artifact;
            artifact.name = requiredText(file, "filename");
            artifact.size = requiredCount(file, "size");
            artifact.fileType = fileType;
            job.artifacts.append(std::move(artifact));
        }
    }
    return job;
}

// The project path of a pipeline page on this host: https, same origin, no user information,
// query or fragment, and a path ".../<project>[/-]/pipelines/<id>".
std::optional<QString> pipelineProjectPath(const QString &webUrl, const QString &runId, const QString &host)
{
    // In strict mode a malformed link makes the URL invalid instead of being repaired.
    const QUrl url(webUrl, QUrl::StrictMode);
    // The link comes out of an answer, so it counts only on the origin of the configured host. A
    // path from elsewhere would otherwise be looked up here as if it were a project of this
    // instance.
    if (!url.isValid() || url.scheme() != u"https" || !sameOrigin(url, QUrl(host)) || url.authority().contains(u'@')
        || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    // Splitting the encoded form keeps an escaped slash inside its segment instead of letting it
    // add one.
    QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    // A path starts with a slash, so the first segment is empty: "/group/app/-/pipelines/42"
    // leaves group, app, -, pipelines and 42.
    if (!segments.isEmpty() && segments.front().isEmpty())
        segments.removeFirst();
    // Four segments are the least that can hold a group, a project, "pipelines" and the id.
    if (segments.size() < 4 || segments.back() != runId || segments[segments.size() - 2] != u"pipelines")
        return std::nullopt;
    // Drops "pipelines" and the id, and after that the dash: group/app/-/pipelines/42 becomes
    // group/app, and so does group/app/pipelines/42.
    segments.resize(segments.size() - 2);
    if (!segments.isEmpty() && segments.back() == u"-")
        segments.removeLast();
    QString path = segments.join(u'/');
    if (!CiRemote::validProject(path))
        return std::nullopt;
    return path;
}

// Throws when the downstream pipeline cannot be used; the caller shows it as unavailable.
CiDownstream convertDownstream(const Json &value, const QString &host)
{
    CiDownstream downstream;
    downstream.run = convertRun(value);
    if (isPresent(value, "project_id"))
        downstream.projectId = id(value, "project_id");
    // A link that does not lead to a pipeline page of this host fails the conversion, even if
    // project_id is present.
    if (!downstream.run.webUrl.isEmpty()) {
        downstream.projectPath = pipelineProjectPath(downstream.run.webUrl, downstream.run.id, host);
        if (!downstream.projectPath)
            throw FormatError(CiTrigger::unsupportedLink);
    }
    // Without a link the project_id has to name the project. With neither, downstreamProject would
    // have nothing to look up.
    if (!downstream.projectId && !downstream.projectPath)
        throw FormatError(CiTrigger::unsupportedLink);
    return downstream;
}

// A downstream pipeline that cannot be read does not fail the trigger, which is then returned
// without a run and with the reason. A trigger that names another parent pipeline or project does
// fail.
CiTrigger convertTrigger(const Json &value, const QString &projectId, const QString &pipelineId, const QString &host)
{
    const Json &object = objectValue(value, "bridges");
    if (const Json *pipeline = optionalObject(object, "pipeline")) {
        if (id(*pipeline, "id") != pipelineId || id(*pipeline, "project_id") != projectId)
            throw CiFailure(otherTriggerSentence);
    }
    std::optional<CiDownstream> downstream;
    // The reason changes as soon as a downstream pipeline is present, before its conversion
    // starts, so it is already right when the conversion throws.
    QString unavailable = CiTrigger::noLinkedRun;
    if (isPresent(object, "downstream_pipeline")) {
        unavailable = CiTrigger::unsupportedLink;
        try {
            downstream = convertDownstream(*jsonMember(object, "downstream_pipeline"), host);
        } catch (...) {
            downstream.reset();
        }
    }
    const QString triggerId = id(object, "id");
    const QString name = requiredText(object, "name");
    const QString stage = optionalText(object, "stage").value_or(QString());
    const CiStatus status = ciStatusFromGitLab(optionalText(object, "status"));
    if (downstream)
        return CiTrigger::linked(triggerId, name, stage, status, std::move(*downstream));
    return CiTrigger::withoutRun(triggerId, name, stage, status, unavailable);
}

// Serves the plain runs call too, with empty filters, and is the last step of verify.
QCoro::Task<CiPage<CiRun>> filteredRuns(CorePtr core, QString projectId, CiRunFilters filters, qint64 page,
                                        QString ref, QString sha, QString status)
{
    // Called for its check alone, so that a malformed id fails before a request is built.
    checked(projectId);
    // An abbreviated SHA such as 1a2b3c4 is refused before any request; an empty one means no
    // filter.
    if (!sha.isEmpty() && !matchesWhole(fullSha, sha))
        throw CiFailure(partialShaSentence);
    // Descending ids put the newest pipelines on page 1.
    CiQuery query{{u"page"_s, QString::number(page)},
                  {u"per_page"_s, u"30"_s},
                  {u"order_by"_s, u"id"_s},
                  {u"sort"_s, u"desc"_s}};
    // Maps the reader's filter names to GitLab's: an actor is a username, an event a source and a
    // workflow a pipeline name. Empty values are left out of the query.
    const std::pair<const char *, const QString *> optional[] = {
        {"ref", &ref},       {"sha", &sha},         {"status", &status},
        {"username", &filters.actor}, {"source", &filters.event}, {"name", &filters.workflow}};
    for (const auto &[name, value] : optional) {
        if (!value->isEmpty())
            query.append({QString::fromLatin1(name), *value});
    }
    QCoro::Task<CiResponse> call = get(core, {u"projects"_s, projectId, u"pipelines"_s}, std::move(query));
    const CiResponse response = co_await std::move(call);
    const Json list = decoded(response.bytes);
    CiPage<CiRun> result;
    result.items = convertedEach<CiRun>(listValue(list, "pipelines"), [&](const Json &entry) {
        return convertRun(entry);
    });
    result.next = nextPage(response, page);
    co_return result;
}

// Asks for the user, the project and the first page of pipelines, in this order, so a token of
// another account is noticed before the project is requested.
QCoro::Task<CiIdentity> verify(CorePtr core, CiRemote remote, std::optional<QString> expectedUserId)
{
    // The constructor normalised core->host, so remote.host has to be in the same form to compare
    // equal.
    if (remote.provider != CiProvider::gitlab || remote.host != core->host || !CiRemote::validProject(remote.project))
        throw CiFailure(remoteSentence);
    QCoro::Task<Json> userCall = getJson(core, {u"user"_s});
    const Json user = co_await std::move(userCall);
    const QString userId = id(objectValue(user, "user"), "id");
    if (expectedUserId && *expectedUserId != userId)
        throw CiFailure(otherAccountSentence, true);
    // The path only serves to find the project; the id from this answer is what the pipeline
    // request below uses.
    QCoro::Task<Json> projectCall = getJson(core, {u"projects"_s, remote.project});
    const Json project = co_await std::move(projectCall);
    CiIdentity identity;
    identity.host = core->host;
    identity.userId = userId;
    identity.login = requiredText(user, "username");
    identity.projectId = id(objectValue(project, "project"), "id");
    identity.projectPath = requiredText(project, "path_with_namespace");
    identity.provider = CiProvider::gitlab;
    identity.capabilities = ciCapabilitiesOf(CiProvider::gitlab);
    // The page itself is discarded. Reading it shows that the token may list pipelines, which the
    // user and project answers do not tell; a failure here fails verify.
    QCoro::Task<CiPage<CiRun>> firstPage = filteredRuns(core, identity.projectId, {}, 1, {}, {}, {});
    co_await std::move(firstPage);
    co_return identity;
}

QCoro::Task<CiRun> run(CorePtr core, QString projectId, QString pipelineId)
{
    QCoro::Task<Json> call =
        getJson(core, {u"projects"_s, checked(projectId), u"pipelines"_s, checked(pipelineId)});
    const Json answer = co_await std::move(call);
    const Json &object = objectValue(answer, "pipeline");
    // Compared with the request before conversion, so that another project's pipeline is not shown
    // under this one. The project is compared only if the answer names it.
    if (id(object, "id") != pipelineId || (isPresent(object, "project_id") && id(object, "project_id") != projectId))
        throw CiFailure(otherPipelineSentence);
    co_return convertRun(object);
}

QCoro::Task<CiPage<CiJob>> jobs(CorePtr core, QString projectId, QString pipelineId, qint64 page)
{
    QStringList path{u"projects"_s, checked(projectId), u"pipelines"_s, checked(pipelineId), u"jobs"_s};
    // With retried jobs included, one job name can occur several times in the result.
    CiQuery query{{u"page"_s, QString::number(page)}, {u"per_page"_s, u"50"_s}, {u"include_retried"_s, u"true"_s}};
    QCoro::Task<CiResponse> call = get(core, std::move(path), std::move(query));
    const CiResponse response = co_await std::move(call);
    const Json list = decoded(response.bytes);
    CiPage<CiJob> result;
    result.items = convertedEach<CiJob>(listValue(list, "jobs"), [&](const Json &entry) { return convertJob(entry); });
    result.next = nextPage(response, page);
    co_return result;
}

QCoro::Task<CiLog> log(CorePtr core, QString projectId, QString jobId)
{
    QStringList path{u"projects"_s, checked(projectId), u"jobs"_s, checked(jobId), u"trace"_s};
    QCoro::Task<CiResponse> call = get(core, std::move(path), {}, Read::log);
    const CiResponse response = co_await std::move(call);
    // A trace longer than its cap arrives cut instead of failing, and the flag in the result tells
    // the caller so.
    co_return CiLog(logText(response.bytes, core->token, response.truncated), response.truncated);
}

// Starts with the route remembered in Core. A 404 on trigger_jobs leads to a second request on
// bridges, and if that succeeds, later calls skip the first attempt.
QCoro::Task<CiPage<CiTrigger>> triggers(CorePtr core, QString projectId, QString pipelineId, qint64 page)
{
    const QStringList pipeline{u"projects"_s, checked(projectId), u"pipelines"_s, checked(pipelineId)};
    const CiQuery query{{u"page"_s, QString::number(page)}, {u"per_page"_s, u"50"_s}};
    // A copy, because another triggers call may change core->triggerRoute while this one is
    // suspended, and the 404 test needs the route that this call used.
    const QString route = core->triggerRoute;
    std::optional<CiResponse> response;
    try {
        QCoro::Task<CiResponse> call = get(core, pipeline + QStringList{route}, query);
        CiResponse answer = co_await std::move(call);
        response = std::move(answer);
    } catch (const CiFailure &failure) {
        // An instance without the trigger_jobs route answers 404 there: ask its bridges instead.
        if (failure.status != 404 || route != firstTriggerRoute)
            throw;
    }
    // The second request is made out here because C++ does not allow co_await inside a catch
    // handler.
    if (!response) {
        core->triggerRoute = bridgesRoute;
        try {
            QCoro::Task<CiResponse> call = get(core, pipeline + QStringList{bridgesRoute}, query);
            CiResponse answer = co_await std::move(call);
            response = std::move(answer);
        } catch (...) {
            // A failure of bridges as well does not show that trigger_jobs is missing: a pipeline
            // that does not exist answers 404 on both. The next call therefore starts with
            // trigger_jobs again.
            core->triggerRoute = firstTriggerRoute;
            throw;
        }
    }
    const Json list = decoded(response->bytes);
    CiPage<CiTrigger> result;
    result.items = convertedEach<CiTrigger>(listValue(list, "bridges"), [&](const Json &entry) {
        return convertTrigger(entry, projectId, pipelineId, core->host);
    });
    result.next = nextPage(*response, page);
    co_return result;
}

QCoro::Task<CiProject> downstreamProject(CorePtr core, CiDownstream downstream)
{
    // The path is examined only when it has to serve as the key; with an id it is not looked at.
    if (!downstream.projectId && (!downstream.projectPath || !CiRemote::validProject(*downstream.projectPath)))
        throw CiFailure(unknownProjectSentence);
    // GitLab accepts a project's id or its full path in the same place of the URL. The id is
    // preferred, since it survives a rename.
    const QString key = downstream.projectId ? checked(*downstream.projectId) : *downstream.projectPath;
    QCoro::Task<Json> call = getJson(core, {u"projects"_s, key});
    const Json answer = co_await std::move(call);
    const Json &object = objectValue(answer, "project");
    CiProject project{id(object, "id"), requiredText(object, "path_with_namespace")};
    // After a lookup by id the answer must carry that id. After a lookup by path the answer's own
    // path is taken as it is.
    if (!CiRemote::validProject(project.path) || (downstream.projectId && project.id != *downstream.projectId))
        throw CiFailure(otherProjectSentence);
    co_return project;
}

// Reads the job again before the archive, as its artifacts may have expired or been erased since
// the caller listed them. The archive then comes directly or through one redirect.
QCoro::Task<QByteArray> downloadArtifact(CorePtr core, QString projectId, QString pipelineId, CiArtifact artifact,
                                         std::optional<QString> jobId)
{
    if (!jobId || artifact.expired)
        throw CiFailure(artifactUnavailableSentence);
    QStringList path{u"projects"_s, checked(projectId), u"jobs"_s, checked(*jobId)};
    // The pipeline id goes into no path here; this refuses a malformed one before a request is
    // spent.
    checked(pipelineId);
    // The path is copied, not moved, because it is extended below for the archive.
    QCoro::Task<Json> jobCall = getJson(core, path);
    const Json job = co_await std::move(jobCall);
    const Json *pipeline = jsonMember(job, "pipeline");
    const std::optional<Micros> expiry = optionalTime(job, "artifacts_expire_at");
    // An absent expiry time passes, as does one equal to the current time; an earlier one does
    // not.
    if (writtenText(pipeline ? jsonMember(*pipeline, "id") : nullptr) != pipelineId || isPresent(job, "erased_at")
        || (expiry && *expiry < core->now())) {
        throw CiFailure(artifactChangedSentence);
    }
    // Turns projects/7/jobs/15 into projects/7/jobs/15/artifacts. The transport recognises this
    // ending in acceptedRedirect and then returns a 302 as a location instead of failing.
    path << u"artifacts"_s;
    QCoro::Task<CiResponse> archiveCall = get(core, std::move(path), {}, Read::artifact);
    const CiResponse archive = co_await std::move(archiveCall);
    if (!archive.location)
        co_return archive.bytes;
    // A transport of its own, without credentials, for this one download; the reader's cancel and
    // close reach it while it runs.
    const auto download = std::make_shared<HttpCiTransport>(Core::optionsFor(core->transportOptions, true));
    // The list holds a plain pointer, so the entry has to be gone before the transport is
    // destroyed.
    core->downloads.append(download.get());
    // Runs on success, on failure and when the coroutine is destroyed. The lambda shares ownership
    // of the transport, which keeps it alive until it is off the list and closed.
    const ScopeExit done([core, download] {
        core->downloads.removeOne(download.get());
        download->close();
    });
    // The empty token keeps the GitLab token away from the server behind the redirect. Truncation
    // is off, so an archive above artifactCap fails instead of arriving cut.
    QCoro::Task<CiResponse> fetch = download->get(*archive.location, QString(), artifactCap, false, CiFetch::artifact);
    const CiResponse downloaded = co_await std::move(fetch);
    co_return downloaded.bytes;
}

}  // namespace lab
}  // namespace

// The host is normalised once here; verify and the link check in pipelineProjectPath compare
// against this form.
GitLabReader::GitLabReader(const QString &host, QString token, CiReaderOptions options)
    : _core(std::make_shared<Core>(CiRemote::normalizeHost(host), std::move(token), std::move(options)))
{
}

GitLabReader::~GitLabReader() { close(); }

QString GitLabReader::host() const { return _core->host; }
QString GitLabReader::triggerRoute() const { return _core->triggerRoute; }
std::optional<Micros> GitLabReader::retryAt() const { return _core->retryAt; }

QCoro::Task<CiIdentity> GitLabReader::verify(CiRemote remote, std::optional<QString> expectedUserId)
{
    return lab::parsed(lab::verify(_core, std::move(remote), std::move(expectedUserId)));
}

QCoro::Task<CiPage<CiRun>> GitLabReader::runs(QString projectId, qint64 page, QString ref, QString sha, QString status)
{
    return filteredRuns(std::move(projectId), {}, page, std::move(ref), std::move(sha), std::move(status));
}

QCoro::Task<CiPage<CiRun>> GitLabReader::filteredRuns(QString projectId, CiRunFilters filters, qint64 page,
                                                      QString ref, QString sha, QString status)
{
    return lab::parsed(lab::filteredRuns(_core, std::move(projectId), std::move(filters), page, std::move(ref),
                                         std::move(sha), std::move(status)));
}

QCoro::Task<CiRun> GitLabReader::run(QString projectId, QString runId, std::optional<qint64>)
{
    return lab::parsed(lab::run(_core, std::move(projectId), std::move(runId)));
}

QCoro::Task<CiPage<CiJob>> GitLabReader::jobs(QString projectId, QString runId, std::optional<qint64>, qint64 page)
{
    return lab::parsed(lab::jobs(_core, std::move(projectId), std::move(runId), page));
}

QCoro::Task<CiLog> GitLabReader::log(QString projectId, QString jobId)
{
    return lab::parsed(lab::log(_core, std::move(projectId), std::move(jobId)));
}

QCoro::Task<CiPage<CiTrigger>> GitLabReader::triggers(QString projectId, QString pipelineId, qint64 page)
{
    return lab::parsed(lab::triggers(_core, std::move(projectId), std::move(pipelineId), page));
}

QCoro::Task<CiProject> GitLabReader::downstreamProject(CiDownstream downstream)
{
    return lab::parsed(lab::downstreamProject(_core, std::move(downstream)));
}

QCoro::Task<QByteArray> GitLabReader::downloadArtifact(QString projectId, QString runId, CiArtifact artifact,
                                                       std::optional<QString> jobId)
{
    return lab::downloadArtifact(_core, std::move(projectId), std::move(runId), std::move(artifact),
                                 std::move(jobId));
}

// The generation advances first, so a coroutine woken by the canceled transport already counts as
// stale. Unlike after close, new requests are still accepted.
void GitLabReader::cancelPending()
{
    ++_core->generation;
    _core->transport.cancelPending();
    // Walks a copy, because a download that ends removes itself from the list.
    for (HttpCiTransport *download : QList<HttpCiTransport *>(_core->downloads))
        download->cancelPending();
}

// May run twice, as the destructor calls it even after an explicit close. From then on get refuses
// at its first check.
void GitLabReader::close()
{
    ++_core->generation;
    _core->closed = true;
    _core->transport.close();
    for (HttpCiTransport *download : QList<HttpCiTransport *>(_core->downloads))
        download->close();
}

}  // namespace quorl
