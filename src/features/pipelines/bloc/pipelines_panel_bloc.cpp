/*
 * Keeps the state behind a CI panel: the chosen host, project, account and filters, and which run
 * and job are open. After construction a state change copies value(), edits the copy and hands it
 * to _set, while loaded runs and jobs stay in a PipelineController whose changed signal leads to
 * regrouped stages and a refresh. _save stores the selection as JSON on the page, and _saved reads
 * it back for restoring and filtering. resolve takes an address from the Git remotes and goes on
 * to bindChosen, where choosing or connecting an account also ends. Methods that touch members
 * after an await take a guard first and test it before _alive(), since the object may be gone by
 * then.
 */
#include "features/pipelines/bloc/pipelines_panel_bloc.h"

#include "app/page/window_bloc.h"
#include "core/ci/ci_failure.h"
#include "core/ci/ci_reader_factory.h"
#include "core/git/git_service.h"
#include "core/git/open_repository_model.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "features/pipelines/bloc/ci_connection.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

QString httpsOf(QStringView host) { return u"https://"_s + host.toString(); }

// The empty value counts as listed for both providers, because both lists begin with an "All
// statuses" entry that has it.
bool listsStatus(CiProvider provider, const QString &value)
{
    for (const CiStatusOption &option : ciStatusOptions(provider))
        if (option.value == value)
            return true;
    return false;
}

}  // namespace

// The values differ by provider ("failure" and "cancelled" for GitHub, "failed" and "canceled" for
// GitLab), so a status cannot be carried from one to the other. The lists are static, so the
// returned reference stays valid after the call.
const QList<CiStatusOption> &ciStatusOptions(CiProvider provider)
{
    static const QList<CiStatusOption> github = {
        {u""_s, u"All statuses"_s},         {u"success"_s, u"Passed"_s},
        {u"failure"_s, u"Failed"_s},        {u"in_progress"_s, u"Running"_s},
        {u"queued"_s, u"Queued"_s},         {u"waiting"_s, u"Waiting approval"_s},
        {u"action_required"_s, u"Action required"_s}, {u"cancelled"_s, u"Canceled"_s},
        {u"skipped"_s, u"Skipped"_s},       {u"neutral"_s, u"Neutral"_s},
        {u"timed_out"_s, u"Timed out"_s},
    };
    static const QList<CiStatusOption> gitlab = {
        {u""_s, u"All statuses"_s}, {u"success"_s, u"Passed"_s},  {u"failed"_s, u"Failed"_s},
        {u"running"_s, u"Running"_s}, {u"pending"_s, u"Pending"_s}, {u"manual"_s, u"Manual"_s},
        {u"canceled"_s, u"Canceled"_s}, {u"skipped"_s, u"Skipped"_s},
    };
    return provider == CiProvider::github ? github : gitlab;
}

// Stages come out in the order their names first appear, and jobs keep their order within a stage.
// Jobs of stages build, test, build give build with two jobs, then test with one.
QList<CiStage> ciGroupStages(const QList<CiJob> &jobs)
{
    QList<CiStage> stages;
    // Maps a stage name to its index in stages. An index stays right when append reallocates the
    // list, where a pointer to an element would not.
    QHash<QString, qsizetype> at;
    for (const CiJob &job : jobs) {
        auto it = at.constFind(job.stage);
        if (it == at.constEnd()) {
            it = at.insert(job.stage, stages.size());
            stages.append(CiStage{job.stage, {}});
        }
        stages[*it].jobs.append(job);
    }
    return stages;
}

// Text of up to 10 characters comes back whole and longer text is cut to its first 10, so a
// 40-character commit hash shows as 10 characters.
QString ciShort(const QString &text) { return text.size() < 11 ? text : text.left(10); }

// True when url is an https link to the same host and port as host. An empty or malformed value on
// either side gives false, so nothing matches while no host is connected.
bool ciLinkOnHost(const QString &url, const QString &host)
{
    if (url.isEmpty())
        return false;
    const QUrl link(url, QUrl::StrictMode);
    const QUrl connected(host, QUrl::StrictMode);
    if (!link.isValid() || !connected.isValid() || link.host().isEmpty())
        return false;
    // A missing port counts as 443, so a link with ":443" matches a host written without a port.
    // Host names compare without regard to case, and a link carrying a user name or password is
    // refused.
    return link.scheme() == u"https"_s && link.host().compare(connected.host(), Qt::CaseInsensitive) == 0
           && link.port(443) == connected.port(443) && link.userInfo().isEmpty();
}

// Reads an attempt number from 1 to latest. With latest 5, " 3 " gives 3, while "0", "6" and "+3"
// give none.
std::optional<qint64> ciParseAttempt(const QString &text, qint64 latest)
{
    const QString trimmed = text.trimmed();
    // toLongLong would accept a sign, so the characters are checked first. Empty text passes this
    // loop and is refused by ok below, as is a number too large for 64 bits.
    for (const QChar c : trimmed)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 n = trimmed.toLongLong(&ok);
    if (!ok || n < 1 || n > latest)
        return std::nullopt;
    return n;
}

// A value the provider's list does not have is shown as it stands.
QString ciStatusOptionLabel(CiProvider provider, const QString &value)
{
    for (const CiStatusOption &option : ciStatusOptions(provider))
        if (option.value == value)
            return option.label;
    return value;
}

// Restores the fields from the saved selection and starts watching, but loads nothing: resolve and
// bindChosen do that later.
PipelinesPanelBloc::PipelinesPanelBloc(WindowBloc *page, PipelinesPanelHooks hooks)
    : FeatureBloc<PipelinesPanelData>(PipelinesPanelData{}), _page(page),
      _workspace(page ? page->workspace() : nullptr), _hooks(std::move(hooks))
{
    if (!_hooks.readerFactory)
        _hooks.readerFactory = ciReaderFactory();
    PipelineControllerOptions options;
    options.readerFactory = _hooks.readerFactory;
    if (_hooks.interval)
        options.interval = *_hooks.interval;
    _ci = std::make_unique<PipelineController>(_workspace ? &_workspace->ciCredentials() : nullptr, options);
    // Stages are regrouped before the refresh, so listeners never see the new jobs beside the old
    // grouping.
    QObject::connect(_ci.get(), &PipelineController::changed, this, [this] {
        if (!_alive())
            return;
        _prepareStages();
        refresh();
    });
    if (_workspace)
        _membershipWatch = QObject::connect(_workspace.data(), &GitWorkspace::changed, this, [this] { _membershipChanged(); });

    const CiSelection saved = _saved();
    PipelinesPanelData start;
    start.fields = {saved.host, saved.project, saved.ref, saved.sha, saved.actor, saved.event, saved.workflow};
    start.accountId = saved.account;
    // Without a saved account, the one recorded for this project in the workspace is used.
    if (start.accountId.isEmpty())
        if (const WorkspaceProject *membership = _membership(); membership && membership->ciAccountId)
            start.accountId = *membership->ciAccountId;
    start.provider = saved.provider;
    // With no saved host the saved provider says nothing about an address, so the provider of the
    // account found above takes its place.
    if (saved.host.isEmpty() && _workspace)
        if (const AccountProfile *account = _workspace->accounts().find(start.accountId))
            if (const auto provider = ciProviderOf(*account))
                start.provider = *provider;
    // A saved status that the provider's list lacks falls back to the empty one, which means all
    // statuses.
    start.status = listsStatus(start.provider, saved.status) ? saved.status : QString();
    update(std::move(start));
    // Runs after update() because it builds on value() and would otherwise start from the empty
    // state.
    _prepareStages();
    // The controller refreshes live only while the page's repository is active.
    if (OpenRepositoryModel *model = _page ? _page->model() : nullptr) {
        _activityWatch = QObject::connect(model, &OpenRepositoryModel::changed, this, [this] { _activity(); });
        _model = model;
    }
    _activity();
}

void PipelinesPanelBloc::_activity()
{
    // Without a repository model the panel counts as visible.
    if (_alive())
        _ci->setVisible(!_model || _model->active());
}

PipelinesPanelBloc::~PipelinesPanelBloc() { shutDown(); }

// May be called before destruction; the destructor calls it again and _shut makes the second call
// do nothing.
void PipelinesPanelBloc::shutDown()
{
    if (_shut)
        return;
    _shut = true;
    if (_ci) {
        _ci->setVisible(false);
        // Disconnected before dispose(), so a change signalled during disposal no longer reaches
        // this object.
        QObject::disconnect(_ci.get(), nullptr, this, nullptr);
    }
    QObject::disconnect(_activityWatch);
    QObject::disconnect(_membershipWatch);
    if (_ci)
        _ci->dispose();
}

// A missing page or JSON that cannot be read gives a default selection, so callers need no error
// handling of their own.
CiSelection PipelinesPanelBloc::_saved() const
{
    if (!_page)
        return {};
    try {
        return CiSelection::fromJson(_page->ciSelection());
    } catch (...) {
        return {};
    }
}

// The workspace's record of the project at the page's path. Null when there is no path, no project
// for it, or when the workspace profile cannot be looked up.
const WorkspaceProject *PipelinesPanelBloc::_membership() const
{
    if (!_workspace || !_page || !_page->context().path)
        return nullptr;
    const std::optional<ProjectProfile> project = _workspace->projectForPath(_page->context().path);
    if (!project)
        return nullptr;
    try {
        return _workspace->profile(_page->context().workspaceId).membershipOf(project->id);
    } catch (...) {
        return nullptr;
    }
}

// Lists the accounts of the provider now selected; an account for which ciProviderOf finds no
// provider never matches.
QList<AccountProfile> PipelinesPanelBloc::accounts() const
{
    QList<AccountProfile> listed;
    if (!_workspace)
        return listed;
    for (const auto &[id, account] : _workspace->accounts())
        if (ciProviderOf(account) == value().provider)
            listed.append(account);
    return listed;
}

// Looks the id up again on each call, so an account that has left the workspace gives none even
// while accountId still names it.
std::optional<AccountProfile> PipelinesPanelBloc::chosenAccount() const
{
    if (!_workspace || value().accountId.isEmpty())
        return std::nullopt;
    if (const AccountProfile *account = _workspace->accounts().find(value().accountId))
        return *account;
    return std::nullopt;
}

// Puts the panel's own issue first and the controller's failure on the next line. When runs from
// an earlier load are still held, the failure line adds that they are out of date.
QString PipelinesPanelBloc::message() const
{
    QStringList lines;
    if (value().issue)
        lines.append(*value().issue);
    if (_ci->failure) {
        QString line = _ci->failure->message;
        if (_ci->failure->retryAt)
            line += u" Retry after "_s
                + toDateTime(*_ci->failure->retryAt).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s) + u'.';
        if (!_ci->runs.isEmpty())
            line += u" Showing an older snapshot."_s;
        lines.append(line);
    }
    return lines.join(u'\n');
}

// The gate for state changes: it does nothing once the panel is no longer alive, and an equal
// state causes no update.
void PipelinesPanelBloc::_set(PipelinesPanelData next)
{
    if (_alive() && next != value())
        update(std::move(next));
}

// Changes the text alone. Nothing is saved or reloaded until applyFilters runs.
void PipelinesPanelBloc::setField(CiField field, QString text) { _set(value().with(field, std::move(text))); }

void PipelinesPanelBloc::setStatus(QString status)
{
    PipelinesPanelData next = value();
    next.status = std::move(status);
    _set(std::move(next));
}

void PipelinesPanelBloc::setFiltersOpen(bool open)
{
    PipelinesPanelData next = value();
    next.filtersOpen = open;
    _set(std::move(next));
}

void PipelinesPanelBloc::clearIssue()
{
    PipelinesPanelData next = value();
    next.issue.reset();
    _set(std::move(next));
}

// Account and status are cleared because both belong to the old provider, and the connection is
// dropped first.
void PipelinesPanelBloc::switchProvider(CiProvider provider)
{
    _ci->disconnect();
    PipelinesPanelData next = value();
    next.provider = provider;
    next.accountId.clear();
    next.status.clear();
    const QString host = next.field(CiField::host);
    const QString to = httpsOf(provider == CiProvider::github ? ciPublicGitHubHost : ciPublicGitLabHost);
    // The host is swapped only if it is one of the two public hosts. Someone on a self-hosted
    // address keeps it when switching.
    if (host == httpsOf(ciPublicGitHubHost) || host == httpsOf(ciPublicGitLabHost))
        next = next.with(CiField::host, to);
    _set(std::move(next));
    _save(QString(), QString());
}

void PipelinesPanelBloc::pickRemote(int index)
{
    if (index < 0 || index >= value().remotes.size())
        return;
    _ci->disconnect();
    const CiRemote remote = value().remotes[index].remote;
    PipelinesPanelData next = value().with(CiField::host, remote.host).with(CiField::project, remote.project);
    next.provider = remote.provider;
    next.status.clear();
    next.accountId.clear();
    _set(std::move(next));
    _save(QString(), QString());
}

// Leaves the connection but keeps accountId and the fields.
void PipelinesPanelBloc::showConnections()
{
    _ci->disconnect();
    clearIssue();
}

void PipelinesPanelBloc::clearChip(CiField field)
{
    // The field must be emptied first, because applyFilters saves the selection from the fields as
    // they are when it starts.
    setField(field, QString());
    detach(applyFilters());
}

void PipelinesPanelBloc::clearStatusChip()
{
    setStatus(QString());
    detach(applyFilters());
}

// Builds the address from the fields and throws CiFailure when the project does not fit, so
// callers catch that and show its message.
CiRemote PipelinesPanelBloc::_remote() const
{
    const QString host = CiRemote::normalizeHost(value().field(CiField::host));
    const QString project = value().field(CiField::project).trimmed();
    // GitHub needs exactly two parts: "owner/repo" passes and "owner/repo/x" does not. GitLab
    // projects skip this count, since groups can nest there.
    const bool shaped = value().provider != CiProvider::github || project.split(u'/').size() == 2;
    if (!CiRemote::validProject(project) || !shaped)
        throw CiFailure(projectInvalid);
    return CiRemote{host, project, value().provider};
}

// For runId and jobId, an absent value means "keep what the controller has open" and an empty
// string means "none". So _save() records the current place, _save(QString(), QString()) forgets
// run and job, and _save(nullopt, QString()) forgets just the job.
CiSelection PipelinesPanelBloc::_selection(std::optional<QString> runId, std::optional<QString> jobId,
                                           std::optional<qint64> attempt) const
{
    const PipelinesPanelData &d = value();
    CiSelection s;
    s.host = d.field(CiField::host).trimmed();
    s.project = d.field(CiField::project).trimmed();
    s.account = d.accountId;
    s.provider = d.provider;
    s.status = d.status;
    s.ref = d.field(CiField::ref).trimmed();
    s.sha = d.field(CiField::sha).trimmed();
    s.actor = d.field(CiField::actor).trimmed();
    s.event = d.field(CiField::event).trimmed();
    s.workflow = d.field(CiField::workflow).trimmed();
    // The root run is stored rather than the open one, because the way down to a linked run is
    // kept apart in downstream.
    if (runId)
        s.runId = *runId;
    else if (const auto root = _ci->rootRunId())
        s.runId = *root;
    if (jobId)
        s.jobId = *jobId;
    else if (_ci->job)
        s.jobId = _ci->job->id;
    // A given attempt wins. Otherwise a given run takes over the open run's attempt only if it is
    // the same run: with run 7 open at attempt 2, asking for 7 gives 2 and asking for 8 leaves the
    // attempt unset.
    if (attempt) {
        s.attempt = attempt;
    } else if (runId) {
        if (_ci->run && _ci->run->id == *runId)
            s.attempt = _ci->run->attempt;
    } else if (_ci->run) {
        s.attempt = _ci->run->attempt;
    }
    // A run named by the caller starts a new path, so the trail of linked runs is left out.
    if (!runId)
        s.downstream = _ci->downstreamTrail();
    return s;
}

void PipelinesPanelBloc::save(std::optional<QString> runId, std::optional<QString> jobId, std::optional<qint64> attempt)
{
    _save(std::move(runId), std::move(jobId), attempt);
}

// Writes the selection to the page and to the controller together so that the two agree.
// applyFilters and bindChosen later read the page's copy through _saved.
void PipelinesPanelBloc::_save(std::optional<QString> runId, std::optional<QString> jobId,
                               std::optional<qint64> attempt)
{
    if (!_alive())
        return;
    const CiSelection selection = _selection(std::move(runId), std::move(jobId), attempt);
    if (_page)
        _page->setCiSelection(selection.toJson());
    _ci->selection = selection;
}

// Collects the repository's Git remotes, fills in host and project if both are empty, then binds
// the chosen account. A failure on the way ends the resolving state and shows remotesFailed.
QCoro::Task<> PipelinesPanelBloc::resolve()
{
    const QWBlocGuard alive = guard();
    try {
        const std::optional<QString> path = _page ? _page->context().path : std::nullopt;
        if (path && _workspace && _workspace->service()) {
            GitService *git = _workspace->service();
            const QStringList listing{u"remote"_s};
            QCoro::Task<QString> listingRun = git->text(*path, listing);
            const QString listed = co_await listingRun;
            if (!alive || !_alive())
                co_return;
            for (const QString &line : listed.split(u'\n')) {
                const QString name = line.trimmed();
                if (name.isEmpty())
                    continue;
                // The name is Git's own output, yet it goes after "--" so it is never an option.
                const QStringList asking{u"remote"_s, u"get-url"_s, u"--"_s, name};
                QCoro::Task<QString> askingRun = git->text(*path, asking);
                const QString url = co_await askingRun;
                if (!alive || !_alive())
                    co_return;
                // Remotes whose URL does not parse as a CI address are skipped. The others are
                // added one at a time, so the panel can list them while Git is still being asked.
                if (const std::optional<CiRemote> remote = CiRemote::parse(url.trimmed())) {
                    PipelinesPanelData next = value();
                    next.remotes.append({name, *remote});
                    _set(std::move(next));
                }
            }
        }
        if (!alive || !_alive())
            co_return;
        PipelinesPanelData next = value();
        // A saved address, or one typed while Git was running, is kept: one filled field is enough
        // to stop the remotes from replacing it.
        if (next.field(CiField::host).isEmpty() && next.field(CiField::project).isEmpty()) {
            std::optional<CiRemote> chosen;
            for (const CiNamedRemote &named : next.remotes)
                if (named.name == u"origin"_s)
                    chosen = named.remote;
            // "origin" is preferred, then the first usable remote. With neither, the host becomes
            // public GitLab and the project stays empty.
            if (!chosen && !next.remotes.isEmpty())
                chosen = next.remotes.first().remote;
            next = next.with(CiField::host, chosen ? chosen->host : httpsOf(ciPublicGitLabHost))
                       .with(CiField::project, chosen ? chosen->project : QString());
            // A chosen account already settles the provider, so the remote decides it only without
            // one.
            if (next.accountId.isEmpty() && chosen)
                next.provider = chosen->provider;
        }
        next.resolving = false;
        _set(std::move(next));
        if (!value().accountId.isEmpty())
            co_await bindChosen();
    } catch (...) {
        if (!alive || !_alive())
            co_return;
        PipelinesPanelData next = value();
        next.resolving = false;
        next.issue = remotesFailed;
        _set(std::move(next));
    }
}

// Connects the controller to the address in the fields with the chosen account. It returns quietly
// when there is no account, or when the account is not linked to this workspace.
QCoro::Task<> PipelinesPanelBloc::bindChosen()
{
    const QWBlocGuard alive = guard();
    const std::optional<AccountProfile> account = chosenAccount();
    if (!account || !_workspace || !_page)
        co_return;
    try {
        if (!_workspace->profile(_page->context().workspaceId).accountIds.contains(account->id))
            co_return;
    } catch (...) {
        co_return;
    }
    // A copy of the account as it was when bound, against which _membershipChanged compares later
    // edits.
    _bound = account;
    try {
        const CiRemote remote = _remote();
        // Puts the normalized host back into the field, so that what is shown and saved matches
        // what is connected.
        _set(value().with(CiField::host, remote.host));
        CiSelection restore = _selection(QString(), QString());
        restore.host = remote.host;
        restore.project = remote.project;
        restore.attempt.reset();
        restore.downstream.clear();
        // The stored run, job and trail are reopened only if they were saved under this same
        // account. choose and connectAccount save empty ids before coming here, so after them no
        // run is restored.
        const CiSelection saved = _saved();
        if (saved.account == value().accountId) {
            restore.runId = saved.runId;
            restore.jobId = saved.jobId;
            restore.attempt = saved.attempt;
            restore.downstream = saved.downstream;
        }
        co_await _ci->bind(remote, *account, restore);
        if (!alive || !_alive())
            co_return;
        // Saved after binding, so that the page records where the controller ended up rather than
        // what was asked for.
        _save();
    } catch (const CiFailure &failure) {
        if (!alive || !_alive())
            co_return;
        PipelinesPanelData next = value();
        next.issue = failure.message;
        _set(std::move(next));
    }
}

// Does nothing while the controller is busy, while remotes are being resolved or without a connect
// hook. The address is checked before the hook runs, so an invalid project shows an issue instead.
QCoro::Task<> PipelinesPanelBloc::connectAccount()
{
    const QWBlocGuard alive = guard();
    if (_ci->busy || value().resolving || !_hooks.connect)
        co_return;
    CiRemote remote;
    try {
        remote = _remote();
    } catch (const CiFailure &failure) {
        PipelinesPanelData next = value();
        next.issue = failure.message;
        _set(std::move(next));
        co_return;
    }
    const std::optional<AccountProfile> account = co_await _hooks.connect(remote, chosenAccount(), _ci->readerFactory);
    if (!alive || !_alive() || !account)
        co_return;
    // With a project membership the account is recorded there first. If that fails, the method
    // shows the error and leaves accountId unchanged.
    if (const WorkspaceProject *membership = _membership(); membership && _workspace) {
        try {
            co_await _workspace->setCiAccount(_page->context().workspaceId, membership->projectId, account->id);
        } catch (...) {
            if (alive && _alive()) {
                PipelinesPanelData next = value();
                next.issue = describeError(std::current_exception());
                _set(std::move(next));
            }
            co_return;
        }
        if (!alive || !_alive())
            co_return;
    }
    PipelinesPanelData next = value().with(CiField::host, remote.host);
    next.accountId = account->id;
    next.issue.reset();
    _set(std::move(next));
    // State and selection must be in place before bindChosen, which reads the account from value()
    // and the stored run from the page.
    _save(QString(), QString());
    co_await bindChosen();
}

// Records the account on the project, or links it to the workspace when the path has no project
// membership. bindChosen needs it among the workspace's accounts.
QCoro::Task<> PipelinesPanelBloc::choose(QString accountId)
{
    const QWBlocGuard alive = guard();
    if (!_workspace || !_page || !_workspace->accounts().find(accountId))
        co_return;
    try {
        if (const WorkspaceProject *membership = _membership())
            co_await _workspace->setCiAccount(_page->context().workspaceId, membership->projectId, accountId);
        else
            co_await _workspace->linkAccount(_page->context().workspaceId, accountId);
    } catch (...) {
        if (alive && _alive()) {
            PipelinesPanelData next = value();
            next.issue = describeError(std::current_exception());
            _set(std::move(next));
        }
        co_return;
    }
    if (!alive || !_alive())
        co_return;
    // Comes after the workspace call, so when that call fails this method leaves the present
    // connection open.
    _ci->disconnect();
    PipelinesPanelData next = value();
    next.accountId = accountId;
    next.issue.reset();
    _set(std::move(next));
    _save(QString(), QString());
    co_await bindChosen();
}

// Removes the saved credentials and nothing else here: the account entry and accountId stay as
// they are.
QCoro::Task<> PipelinesPanelBloc::removeToken()
{
    const QWBlocGuard alive = guard();
    const QString accountId = value().accountId;
    if (accountId.isEmpty() || !_workspace)
        co_return;
    const std::optional<AccountProfile> account = chosenAccount();
    const QString name = account ? account->label + u" · "_s + account->login : u"this connection"_s;
    const QString label = providerLabel();
    const QString text = u"quorl forgets the "_s + label + u" token of "_s + name
        + u". Every workspace and project that uses this connection must reconnect. The token stays valid at "_s
        + label + u" until you revoke it there."_s;
    // Without a confirm hook the answer counts as yes.
    const bool confirmed = _hooks.confirm ? co_await _hooks.confirm(u"Remove the saved token?"_s, text) : true;
    if (!confirmed || !alive || !_alive())
        co_return;
    // The success text and a failure's message both reach the user through issue.
    QString outcome = tokenRemoved;
    try {
        co_await _workspace->ciCredentials().remove(accountId);
    } catch (const CiFailure &failure) {
        outcome = failure.message;
    }
    if (!alive || !_alive())
        co_return;
    PipelinesPanelData next = value();
    next.issue = outcome;
    _set(std::move(next));
}

// Run and job are forgotten first, since the open run may not match the new filters. The
// controller then gets the selection as the page holds it.
QCoro::Task<> PipelinesPanelBloc::applyFilters()
{
    const QWBlocGuard alive = guard();
    _save(QString(), QString());
    if (!_alive())
        co_return;
    co_await _ci->filter(_saved());
}

// Drops the connection when the account behind it changes or leaves. An edit that keeps host,
// provider and verified user, such as a new label, does not count as a change in these checks.
void PipelinesPanelBloc::_membershipChanged()
{
    if (!_alive() || !_workspace)
        return;
    const std::optional<AccountProfile> current = chosenAccount();
    if (_bound) {
        if (!current || current->host != _bound->host || current->provider != _bound->provider
            || current->verifiedUserId != _bound->verifiedUserId)
            _ci->disconnect();
    }
    // If the workspace profile cannot be read, linked stays false and the account is treated as
    // unlinked: the panel disconnects, clears accountId and saves that.
    if (!value().accountId.isEmpty() && _page) {
        bool linked = false;
        try {
            linked = _workspace->profile(_page->context().workspaceId).accountIds.contains(value().accountId);
        } catch (...) {
        }
        if (!linked) {
            _ci->disconnect();
            PipelinesPanelData next = value();
            next.accountId.clear();
            _set(std::move(next));
            _save();
        }
    }
    // Checks the identity the controller holds as well, since this one comes from the connection
    // and not from the copy in _bound.
    if (_ci->identity) {
        const CiIdentity &id = *_ci->identity;
        const bool same = current && ciProviderOf(*current) == id.provider
            && current->verifiedUserId == id.userId && ciHostOf(*current) == id.host;
        if (!same)
            _ci->disconnect();
    }
}

// Does its work only when something relevant changed, because it runs on every change the
// controller signals.
void PipelinesPanelBloc::_prepareStages()
{
    const auto attempt = _ci->run && _ci->run->attempt ? QString::number(*_ci->run->attempt) : u"null"_s;
    const QString key =
        _ci->detailScopeKey().value_or(u"null"_s) + u'|' + (_ci->run ? _ci->run->id : u"null"_s) + u'|' + attempt;
    PipelinesPanelData next = value();
    bool changed = false;
    // Collapsed stages belong to one attempt of one run in one scope. Refreshing the same attempt
    // keeps them, and opening another run or attempt expands everything again.
    if (_stageKey != key) {
        _stageKey = key;
        next.collapsedStages.clear();
        changed = true;
    }
    // Compares storage, not contents, which is cheap. Holding a copy in _grouped makes the
    // controller's list detach when it is modified in place, so such a change shows up here.
    if (!_grouped || !_grouped->isSharedWith(_ci->jobs)) {
        _grouped = _ci->jobs;
        next.stages = ciGroupStages(_ci->jobs);
        changed = true;
    }
    if (changed)
        _set(std::move(next));
}

void PipelinesPanelBloc::setLinkedOpen(bool open)
{
    PipelinesPanelData next = value();
    next.linkedOpen = open;
    _set(std::move(next));
}

void PipelinesPanelBloc::toggleStage(const QString &name)
{
    PipelinesPanelData next = value();
    // remove() returns false when the name was not in the set, which is the case where it has to
    // be added.
    if (!next.collapsedStages.remove(name))
        next.collapsedStages.insert(name);
    _set(std::move(next));
}

QCoro::Task<> PipelinesPanelBloc::openRun(CiRun run)
{
    setLinkedOpen(false);
    // Saved before loading, and before run is moved from on the next line. Naming the run also
    // drops any trail of linked runs.
    _save(run.id, QString(), run.attempt);
    QCoro::Task<> loading = _ci->selectRun(std::move(run));
    co_await loading;
}

QCoro::Task<> PipelinesPanelBloc::viewAttempt(QString runId, std::optional<QString> scopeKey, qint64 attempt)
{
    // The caller passes the run and scope it was showing. If the panel has moved to another one
    // since, the request is dropped, so an attempt number is not applied to the wrong run.
    if (!_alive() || _ci->detailScopeKey() != scopeKey || !_ci->run || _ci->run->id != runId)
        co_return;
    const CiRun run = *_ci->run;
    _save(runId, QString(), attempt);
    QCoro::Task<> loading = _ci->selectRun(run, attempt);
    co_await loading;
}

// From a linked run this goes up one level to its parent, otherwise out of the run. It saves last,
// because _selection reads the place from the controller.
QCoro::Task<> PipelinesPanelBloc::back()
{
    const QWBlocGuard alive = guard();
    setLinkedOpen(false);
    if (!_ci->trail.isEmpty()) {
        QCoro::Task<> returning = _ci->backToParent();
        co_await returning;
    } else {
        _ci->back(true);
    }
    if (alive && _alive())
        _save();
}

QCoro::Task<> PipelinesPanelBloc::openJob(CiJob job)
{
    // The absent run id keeps the open run and its trail. job.id has to be read before job is
    // moved from below.
    _save(std::nullopt, job.id);
    QCoro::Task<> loading = _ci->selectJob(std::move(job));
    co_await loading;
}

void PipelinesPanelBloc::backToJobs()
{
    _ci->back(false);
    _save(std::nullopt, QString());
}

// Saved only after the controller has followed the link, because the trail to store does not exist
// before that.
QCoro::Task<> PipelinesPanelBloc::followTrigger(QString triggerId)
{
    const QWBlocGuard alive = guard();
    QCoro::Task<> following = _ci->openDownstream(std::move(triggerId));
    co_await following;
    if (!alive || !_alive())
        co_return;
    // The linked section stays open when following failed and closes when the linked run was
    // opened.
    setLinkedOpen(_ci->failure.has_value());
    _save();
}

// Opens a provider link only if it is on the host of the connected identity. Without a connection
// host is empty and the link is refused with an issue.
QCoro::Task<> PipelinesPanelBloc::open(QString url)
{
    const QWBlocGuard alive = guard();
    const QString host = _ci->identity ? _ci->identity->host : QString();
    if (!ciLinkOnHost(url, host)) {
        PipelinesPanelData next = value();
        next.issue = providerLabel() + u" did not provide a link on the connected host."_s;
        _set(std::move(next));
        co_return;
    }
    BrowserOpener opener = _hooks.openBrowser;
    try {
        QCoro::Task<> opening = openProviderBrowser(QUrl(url), std::move(opener));
        co_await opening;
    } catch (...) {
        if (alive && _alive()) {
            PipelinesPanelData next = value();
            next.issue = u"Could not open the provider in the browser."_s;
            _set(std::move(next));
        }
    }
}

void PipelinesPanelBloc::setLogPosition(const CiLogPosition &position)
{
    if (_page && _alive())
        _page->setCiLog(position.toJson());
}

// None when there is no page or the page has no stored position.
std::optional<CiLogPosition> PipelinesPanelBloc::logPosition() const
{
    if (!_page || !_page->ciLog())
        return std::nullopt;
    return CiLogPosition::fromJson(*_page->ciLog());
}

}  // namespace quorl
