/*
 * Connects a linked account to a repository's provider, lists its review requests, opens one with
 * its files, notes and drafts, and publishes reviews, replies, thread changes and merges. Shown
 * state sits in one ReviewPanelData value; the summary, the query and the repository address are
 * kept beside it. connectAccount has to succeed first because it makes the service, and open then
 * selects the request the later calls work on. Writes to the provider pass through write, which
 * saves a pending mark before calling out and keeps it while the outcome is unknown. The bloc can
 * be shut down or reconnected during any wait, so methods test for that before they go on.
 */
#include "features/reviews/bloc/review_panel_bloc.h"

#include "app/page/window_bloc.h"
#include "core/ci/ci_credentials.h"
#include "core/ci/ci_failure.h"
#include "core/ci/ci_reader_factory.h"
#include "core/ci/ci_remote.h"
#include "core/ci/ci_selection.h"
#include "core/git/account_profile.h"
#include "core/git/git_service.h"
#include "core/git/open_repository_model.h"
#include "core/platform/async.h"
#include "core/reviews/review_json.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// None for an account of any other provider: accounts() then leaves it out, and connectAccount
// cannot match it, since an empty optional equals no provider.
std::optional<CiProvider> providerOf(const AccountProfile &profile)
{
    if (profile.provider == AccountProvider::github)
        return CiProvider::github;
    if (profile.provider == AccountProvider::gitlab)
        return CiProvider::gitlab;
    return std::nullopt;
}

// Normalized so it can be compared with a parsed remote's host. A host that cannot be normalized
// gives none, which equals no host, so such an account never matches a remote or a running
// service.
std::optional<QString> hostOf(const AccountProfile &profile)
{
    try {
        return CiRemote::normalizeHost(profile.transportHost());
    } catch (const CiFailure &) {
        return std::nullopt;
    }
}

// The saved form of a draft; unknown is stored as pending. open maps the same fields back, so a
// field added here has to be read there too.
ReviewDraftRecord recordOf(const ReviewPanelData &data, const QString &summary)
{
    ReviewDraftRecord record;
    record.summary = summary;
    record.comments = data.drafts;
    record.decision = data.decision;
    record.pending = data.unknown;
    record.summarySent = data.summarySent;
    return record;
}

}  // namespace

// Without a page there is no workspace either: no signals are followed and accounts() stays empty.
// Missing factories are filled in here because connectAccount calls both without checking them.
ReviewPanelBloc::ReviewPanelBloc(WindowBloc *page, ReviewPanelHooks hooks)
    : FeatureBloc<ReviewPanelData>(ReviewPanelData{}), _page(page), _workspace(page ? page->workspace() : nullptr),
      _hooks(std::move(hooks))
{
    if (!_hooks.readerFactory)
        _hooks.readerFactory = ciReaderFactory();
    if (!_hooks.serviceFactory) {
        _hooks.serviceFactory = [](CiIdentity identity, QString token) {
            return std::make_unique<ReviewService>(std::move(identity), std::move(token));
        };
    }
    if (_workspace) {
        _workspaceWatch =
            QObject::connect(_workspace.data(), &GitWorkspace::changed, this, [this] { _accountChanged(); });
        _credentialsWatch = QObject::connect(&_workspace->ciCredentials(), &CiCredentials::changed, this,
                                             [this] { _credentialsChanged(); });
    }
}

ReviewPanelBloc::~ReviewPanelBloc() { shutDown(); }

// Runs once, whether called early or from the destructor. The watches are cut before the service
// goes, so no workspace signal can start _invalidate afterwards. A run that is still waiting also
// reports not busy when it resumes, so onBusy can get false twice.
void ReviewPanelBloc::shutDown()
{
    if (_shut)
        return;
    _shut = true;
    QObject::disconnect(_workspaceWatch);
    QObject::disconnect(_credentialsWatch);
    if (_service)
        _service->close();
    _service.reset();
    if (_hooks.onBusy)
        _hooks.onBusy(false);
}

GitWorkspace *ReviewPanelBloc::store() const { return _workspace; }

// An equal value is not published. Changes to the summary or the address alone are therefore
// invisible here, which is why some methods call refresh as well.
void ReviewPanelBloc::_set(ReviewPanelData next)
{
    if (!_alive() || next == value())
        return;
    update(std::move(next));
}

void ReviewPanelBloc::_busy(bool busy)
{
    if (_hooks.onBusy)
        _hooks.onBusy(busy);
}

// Looks the workspace profile up on each call, so an account unlinked a moment ago already counts
// as not linked.
bool ReviewPanelBloc::_linked(const QString &accountId) const
{
    if (!_workspace || !_page)
        return false;
    return _workspace->profile(_page->context().workspaceId).accountIds.contains(accountId);
}

QList<AccountProfile> ReviewPanelBloc::accounts() const
{
    QList<AccountProfile> found;
    if (!_workspace)
        return found;
    for (const auto &entry : _workspace->accounts()) {
        const AccountProfile &profile = entry.second;
        if (providerOf(profile) && _linked(profile.id))
            found.append(profile);
    }
    return found;
}

// Finds the chosen account whether or not it is still linked; connectAccount and _accountChanged
// test the link themselves.
std::optional<AccountProfile> ReviewPanelBloc::_profile() const
{
    if (!_workspace)
        return std::nullopt;
    for (const auto &entry : _workspace->accounts())
        if (entry.second.id == value().account)
            return entry.second;
    return std::nullopt;
}

// Empty until an account is connected and a request is selected, as the key is made from both.
QString ReviewPanelBloc::key() const
{
    if (!_service || !value().selected)
        return {};
    return reviewDraftKey(_service->identity(), *value().selected);
}

// Only stored, without an update: the address is read by the next connectAccount, the query by the
// next loadRequests.
void ReviewPanelBloc::setRepositoryUrl(QString text) { _repositoryUrl = std::move(text); }
void ReviewPanelBloc::setQuery(QString text) { _query = std::move(text); }

// Saves on each real change of the text without making the caller wait. Nobody awaits the detached
// task, so a failed save has to be put into the issue here.
void ReviewPanelBloc::editSummary(QString text)
{
    if (text == _summary)
        return;
    _summary = std::move(text);
    QPointer<ReviewPanelBloc> self(this);
    // The pointer is a parameter, not a capture: the lambda object dies when editSummary returns,
    // while parameters are copied into the coroutine's frame and live as long as the save.
    auto saving = [](QPointer<ReviewPanelBloc> self) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            QCoro::Task<> save = self->saveDraft();
            co_await save;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self && self->_alive())
            self->_edit([&](ReviewPanelData &d) { d.issue = describeError(failure); });
    };
    detach(saving(self));
}

void ReviewPanelBloc::setAccount(QString id)
{
    _edit([&](ReviewPanelData &d) { d.account = std::move(id); });
}

void ReviewPanelBloc::setMethod(QString method)
{
    _edit([&](ReviewPanelData &d) { d.method = std::move(method); });
}

// Searches only the files loaded so far; a path that is not among them leaves the choice as it is.
void ReviewPanelBloc::chooseFile(const QString &path)
{
    for (const ReviewFile &file : value().files) {
        if (file.path == path) {
            _edit([&](ReviewPanelData &d) { d.file = file; });
            return;
        }
    }
}

// Fills in the account and the repository address before the first connect: the page's saved
// selection comes first, then the folder's git remote. It does not connect by itself, and failures
// become prepareFailed instead of reaching the caller.
QCoro::Task<> ReviewPanelBloc::prepare()
{
    const QWBlocGuard alive = guard();
    try {
        const CiSelection saved = _page ? CiSelection::fromJson(_page->ciSelection()) : CiSelection{};
        _edit([&](ReviewPanelData &d) { d.account = saved.account; });
        // Both parts are needed: host "github.com" and project "team/app" give
        // "github.com/team/app", which connectAccount parses later.
        if (!saved.host.isEmpty() && !saved.project.isEmpty())
            _repositoryUrl = saved.host + u'/' + saved.project;
        OpenRepositoryModel *model = _page ? _page->model() : nullptr;
        // Git is asked only while there is no address, so neither a saved selection nor one set
        // earlier through setRepositoryUrl is overwritten.
        if (_repositoryUrl.isEmpty() && model && _workspace && _workspace->service()) {
            GitService *git = _workspace->service();
            const QString folder = model->repository().path;
            const QStringList listing{u"remote"_s};
            QCoro::Task<QString> listingRun = git->text(folder, listing);
            const QString listed = co_await listingRun;
            if (!alive || !_alive())
                co_return;
            // The output ends with a line break, so "origin\nfork\n" splits into three parts, the
            // last one empty; blank ones are dropped.
            QStringList names;
            for (const QString &line : listed.split(u'\n'))
                if (!line.trimmed().isEmpty())
                    names.append(line.trimmed());
            if (!names.isEmpty()) {
                // A remote called origin wins wherever it stands in the list; with only "fork" and
                // "upstream", the first one, fork, is taken.
                const QString name = names.contains(u"origin"_s) ? u"origin"_s : names.first();
                // The "--" ends git's options, so a remote name that starts with a dash is still
                // read as a name.
                const QStringList asking{u"remote"_s, u"get-url"_s, u"--"_s, name};
                QCoro::Task<QString> askingRun = git->text(folder, asking);
                const QString url = co_await askingRun;
                if (!alive || !_alive())
                    co_return;
                _repositoryUrl = url.trimmed();
            }
        }
    } catch (...) {
        if (!alive || !_alive())
            co_return;
        _edit([](ReviewPanelData &d) { d.issue = prepareFailed; });
    }
    // The address is not part of ReviewPanelData, so no edit above announces it.
    if (alive && _alive())
        refresh();
}

// Lets one action through at a time: a call made while another is busy returns at once without
// running its action or reporting anything. A failure ends up in the issue and is not thrown, so
// awaiting run does not tell the caller whether the action worked.
QCoro::Task<> ReviewPanelBloc::run(std::function<QCoro::Task<>()> action)
{
    if (!_alive() || value().busy)
        co_return;
    const QWBlocGuard alive = guard();
    _edit([](ReviewPanelData &d) {
        d.busy = true;
        d.issue.reset();
    });
    _busy(true);
    std::exception_ptr failure;
    try {
        // The action is a parameter of this coroutine and stays in its frame until the end, so
        // what a passed lambda captured outlives the waits inside it.
        QCoro::Task<> running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !_alive()) {
        if (_hooks.onBusy)
            _hooks.onBusy(false);
        co_return;
    }
    _busy(false);
    _edit([&](ReviewPanelData &d) {
        d.busy = false;
        if (failure)
            d.issue = describeError(failure);
    });
}

// Checks the account against the remote, reads its token, verifies the identity with the provider
// and only then replaces the service. Each failure is thrown and leaves an earlier connection in
// place.
QCoro::Task<> ReviewPanelBloc::connectAccount()
{
    const QWBlocGuard alive = guard();
    const std::optional<AccountProfile> profile = _profile();
    const std::optional<CiRemote> remote = CiRemote::parse(_repositoryUrl.trimmed());
    // Host, provider and link must all agree, so the token of one host is not handed to another.
    // _profile and _linked yield nothing without a workspace, so passing this test also means
    // _workspace can be used below.
    const bool matches = profile && remote && hostOf(*profile) == remote->host
                         && providerOf(*profile) == remote->provider && _linked(profile->id);
    if (!matches)
        throw review_json::failure(notLinked);
    CiCredentials &credentials = _workspace->ciCredentials();
    QCoro::Task<std::optional<QString>> reading = credentials.accessToken(profile->id);
    const std::optional<QString> token = co_await reading;
    if (!alive || !_alive())
        co_return;
    if (!token)
        throw review_json::failure(tokenMissing);
    std::unique_ptr<CiReader> reader = _hooks.readerFactory(remote->provider, remote->host, *token);
    std::optional<CiIdentity> identity;
    std::exception_ptr failure;
    try {
        QCoro::Task<CiIdentity> verifying = reader->verify(*remote, profile->verifiedUserId);
        identity = co_await verifying;
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed before the failure is thrown again and before the check for shutdown, so the reader
    // is closed on each of these ways out.
    reader->close();
    if (failure)
        std::rethrow_exception(failure);
    if (!alive || !_alive())
        co_return;
    if (_service)
        _service->close();
    _service = _hooks.serviceFactory(*identity, *token);
    // Remembered for _credentialsChanged, which drops the connection once the account's revision
    // differs from this one.
    const qint64 revision = credentials.revision(profile->id);
    _edit([&](ReviewPanelData &d) {
        d.method = u"merge"_s;
        d.revision = revision;
        d.connected = true;
        // The selected request belonged to the former connection; a new one has to be opened on
        // this service.
        d.selected.reset();
    });
    QCoro::Task<> loading = loadRequests();
    co_await loading;
}

// Runs on any workspace change, but drops the connection only if the chosen account is gone,
// unlinked, or now has another host or user than the service was made for.
void ReviewPanelBloc::_accountChanged()
{
    if (!_service || !_alive())
        return;
    const std::optional<AccountProfile> profile = _profile();
    const CiIdentity &identity = _service->identity();
    const bool stays = profile && hostOf(*profile) == identity.host && profile->verifiedUserId == identity.userId
                       && _linked(profile->id);
    if (!stays)
        _invalidate();
}

// The signal can come from any account's credentials; comparing revisions ignores changes that do
// not touch the connected one.
void ReviewPanelBloc::_credentialsChanged()
{
    if (!_service || !_alive() || !_workspace)
        return;
    if (_workspace->ciCredentials().revision(value().account) != value().revision)
        _invalidate();
}

// Ends the connection but leaves the loaded lists in the value. With no service, saveDraft does
// nothing, and methods that kept the old service pointer see that it differs and stop.
void ReviewPanelBloc::_invalidate()
{
    if (_service)
        _service->close();
    _service.reset();
    _edit([](ReviewPanelData &d) {
        d.connected = false;
        d.selected.reset();
        d.issue = connectionChanged;
    });
}

// Starts again at page 1 and replaces the list, or with more set appends the next page: if page 1
// reported 2 as next, page 2 is added behind it. Filter and query are read when the call starts.
QCoro::Task<> ReviewPanelBloc::loadRequests(bool more)
{
    const QWBlocGuard alive = guard();
    if (!_service)
        co_return;
    const qint64 page = more ? value().nextRequests.value_or(1) : 1;
    QCoro::Task<CiPage<ReviewRequest>> reading = _service->requests(page, _query.trimmed(), value().filter);
    const CiPage<ReviewRequest> found = co_await reading;
    if (!alive || !_alive())
        co_return;
    _edit([&](ReviewPanelData &d) {
        d.requests = more ? d.requests + found.items : found.items;
        d.nextRequests = found.next;
    });
}

QCoro::Task<> ReviewPanelBloc::open(ReviewRequest request)
{
    const QWBlocGuard alive = guard();
    if (!_service)
        co_return;
    // The draft of the request being left must be saved first, because the code below overwrites
    // it. If that save fails, the old request stays open.
    if (value().selected) {
        QCoro::Task<> saving = saveDraft();
        co_await saving;
        if (!alive || !_alive())
            co_return;
    }
    // Kept to compare after each wait: a different pointer in _service means the connection was
    // dropped or replaced, and the answer no longer belongs to it.
    ReviewService *service = _service.get();
    QCoro::Task<ReviewRequest> reading = service->detail(request.id);
    const ReviewRequest fresh = co_await reading;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    // The new state is put together in a copy and set in one go, so nobody sees the new request
    // with the old one's files or drafts.
    ReviewPanelData next = value();
    next.selected = fresh;
    next.files.clear();
    next.notes.clear();
    next.drafts.clear();
    next.file.reset();
    next.nextFiles.reset();
    next.unknown = false;
    next.summarySent = false;
    next.decision = ReviewDecision::comment;
    QString summary;
    if (_page) {
        const ReviewDraftRecord record = review_drafts::recordFor(_page->reviewDrafts, service->identity(), fresh);
        summary = record.summary;
        next.drafts = record.comments;
        next.decision = record.decision;
        // A write left pending by an earlier session is restored here, so write goes on refusing
        // until acknowledge clears it.
        next.unknown = record.pending;
        next.summarySent = record.summarySent;
    }
    // Set before the value is published, so whoever reacts to the update already finds the
    // matching summary.
    _summary = summary;
    _set(std::move(next));
    refresh();
    QCoro::Task<> files = loadFiles();
    co_await files;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    QCoro::Task<QList<ReviewNote>> discussing = service->discussions(fresh);
    const QList<ReviewNote> notes = co_await discussing;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    _edit([&](ReviewPanelData &d) { d.notes = notes; });
    // Comes last, so a request that fails the check is still shown in full while the failure goes
    // to the caller.
    QCoro::Task<> checking = service->validate(fresh, false);
    co_await checking;
}

QCoro::Task<> ReviewPanelBloc::loadFiles(bool more)
{
    const QWBlocGuard alive = guard();
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const qint64 page = more ? value().nextFiles.value_or(1) : 1;
    const ReviewRequest request = *value().selected;
    QCoro::Task<CiPage<ReviewFile>> reading = service->files(request, page);
    const CiPage<ReviewFile> found = co_await reading;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    _edit([&](ReviewPanelData &d) {
        d.files = more ? d.files + found.items : found.items;
        d.nextFiles = found.next;
        // Picks the first file only when none is chosen, so loading more pages does not move the
        // user away from the current one.
        if (!d.file && !d.files.isEmpty())
            d.file = d.files.first();
    });
}

// Does nothing without a service, a selected request and a page, so callers must save before they
// clear the selection.
QCoro::Task<> ReviewPanelBloc::saveDraft()
{
    if (!_service || !value().selected || !_page || !_alive())
        co_return;
    // Anything but an object is replaced by an empty one. The changed copy goes into the page
    // before the wait, so the draft stays in the page's memory even when writing it out fails.
    Json drafts = _page->reviewDrafts.is_object() ? _page->reviewDrafts : Json::object();
    review_drafts::store(drafts, _service->identity(), *value().selected, recordOf(value(), _summary));
    _page->reviewDrafts = std::move(drafts);
    QPointer<WindowBloc> page = _page;
    QCoro::Task<> saving = page->saveReviewDrafts();
    co_await saving;
}

// Guards a provider write against being sent twice. The pending mark is saved first, then the
// action runs, and the mark goes only if the outcome is known. While it stands, further writes
// throw pendingWrite, also after a restart, since open reads it back.
QCoro::Task<> ReviewPanelBloc::write(std::function<QCoro::Task<>()> action)
{
    const QWBlocGuard alive = guard();
    if (value().unknown)
        throw review_json::failure(pendingWrite);
    _edit([](ReviewPanelData &d) { d.unknown = true; });
    // Failures are carried in a variable because co_await is not allowed inside a catch block, and
    // more saving may follow.
    std::exception_ptr failure;
    try {
        QCoro::Task<> saving = saveDraft();
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    // The mark could not be saved, so the action is not started. Nothing was sent, and the mark
    // can be taken back.
    if (failure) {
        if (alive && _alive())
            _edit([](ReviewPanelData &d) { d.unknown = false; });
        std::rethrow_exception(failure);
    }
    // Success, or a CiFailure with outcomeUnknown false, counts as known and clears the mark. A
    // CiFailure with outcomeUnknown true or any other exception keeps it, because the write may
    // have arrived.
    bool known = true;
    try {
        QCoro::Task<> acting = action();
        co_await acting;
    } catch (const CiFailure &ciFailure) {
        failure = std::current_exception();
        known = !ciFailure.outcomeUnknown;
    } catch (...) {
        failure = std::current_exception();
        known = false;
    }
    if (!alive || !_alive()) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (known) {
        _edit([](ReviewPanelData &d) { d.unknown = false; });
        QCoro::Task<> saving = saveDraft();
        if (failure) {
            // The write's own failure is what the user must see.
            try {
                co_await saving;
            } catch (...) {
            }
        } else {
            // Here the write went through, so a failure of this save is the only one there is and
            // reaches the caller.
            co_await saving;
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Used for writes that change the discussion. If the write throws, the notes are not read; if only
// the reading fails, the write has already settled its mark and is not in doubt.
QCoro::Task<> ReviewPanelBloc::_writeThenReadNotes(ReviewService *service, ReviewRequest request,
                                                   std::function<QCoro::Task<>()> action)
{
    const QWBlocGuard alive = guard();
    QCoro::Task<> writing = write(std::move(action));
    co_await writing;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    QCoro::Task<QList<ReviewNote>> discussing = service->discussions(request);
    const QList<ReviewNote> notes = co_await discussing;
    if (alive && _alive())
        _edit([&](ReviewPanelData &d) { d.notes = notes; });
}

// Without a confirm hook the answer is no, so nothing that needs consent is published. prompting
// stays set while the question is open.
QCoro::Task<bool> ReviewPanelBloc::confirm(QString title, QString detail)
{
    const QWBlocGuard alive = guard();
    _edit([](ReviewPanelData &d) { d.prompting = true; });
    bool answer = false;
    if (_hooks.confirm) {
        QCoro::Task<bool> asking = _hooks.confirm(std::move(title), std::move(detail));
        answer = co_await asking;
    }
    if (alive && _alive())
        _edit([](ReviewPanelData &d) { d.prompting = false; });
    co_return answer;
}

// None means cancelled, or that there is no compose hook. The hook's failure is held back until
// prompting is cleared, then thrown on.
QCoro::Task<std::optional<QString>> ReviewPanelBloc::compose(QString title)
{
    const QWBlocGuard alive = guard();
    _edit([](ReviewPanelData &d) { d.prompting = true; });
    std::optional<QString> text;
    std::exception_ptr failure;
    if (_hooks.compose) {
        try {
            QCoro::Task<std::optional<QString>> asking = _hooks.compose(std::move(title));
            text = co_await asking;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (alive && _alive())
        _edit([](ReviewPanelData &d) { d.prompting = false; });
    if (failure)
        std::rethrow_exception(failure);
    co_return text;
}

QCoro::Task<> ReviewPanelBloc::addComment(ReviewLine line)
{
    const QWBlocGuard alive = guard();
    if (!value().file || !line.commentable())
        co_return;
    // Copied, because another file can be chosen while the comment is being written.
    const ReviewFile file = *value().file;
    // The new side wins: a line with old number 10 and new number 12 becomes 12 on RIGHT, a
    // removed line with only old number 10 becomes 10 on LEFT.
    const qint64 number = line.newLine ? *line.newLine : line.oldLine.value_or(0);
    QCoro::Task<std::optional<QString>> asking =
        compose(u"Draft comment · "_s + file.path + u':' + QString::number(number));
    const std::optional<QString> text = co_await asking;
    if (!text || text->trimmed().isEmpty() || !alive || !_alive())
        co_return;
    InlineReviewDraft draft{file.path, file.oldPath, *text,        line.newLine ? u"RIGHT"_s : u"LEFT"_s,
                            number,    line.oldLine, line.newLine, std::nullopt};
    _edit([&](ReviewPanelData &d) { d.drafts.append(draft); });
    QCoro::Task<> saving = saveDraft();
    co_await saving;
}

// Asks first, then removes through run. As run turns away calls while busy, calling this method
// from inside another run would remove nothing.
QCoro::Task<> ReviewPanelBloc::removeDraft(qsizetype index, InlineReviewDraft expected)
{
    const QWBlocGuard alive = guard();
    const QString message = expected.path + u" · "_s + (expected.side == u"LEFT" ? u"Old line"_s : u"New line"_s) + u' '
                            + QString::number(expected.line) + u"\n\n"_s + expected.body;
    _edit([](ReviewPanelData &d) { d.prompting = true; });
    bool confirmed = false;
    if (_hooks.confirmRemove) {
        QCoro::Task<bool> asking = _hooks.confirmRemove(u"Remove this draft comment?"_s, message);
        confirmed = co_await asking;
    }
    if (!alive || !_alive())
        co_return;
    _edit([](ReviewPanelData &d) { d.prompting = false; });
    if (!confirmed)
        co_return;
    QPointer<ReviewPanelBloc> self(this);
    auto removing = [self, index, expected]() -> QCoro::Task<> {
        // The list can change while the question is open. If draft 0 went away meanwhile, index 1
        // now holds another comment; it differs from the expected one and is left alone.
        if (!self || index < 0 || index >= self->value().drafts.size() || !(self->value().drafts[index] == expected))
            co_return;
        self->_edit([&](ReviewPanelData &d) { d.drafts.removeAt(index); });
        QCoro::Task<> saving = self->saveDraft();
        co_await saving;
    };
    QCoro::Task<> running = run(removing);
    co_await running;
}

// Resets the summary, the decision and the comments already sent, after checking the request and
// asking. It refuses while a write is pending, as the reset would lose track of what was sent.
QCoro::Task<> ReviewPanelBloc::startNewReview()
{
    const QWBlocGuard alive = guard();
    if (value().unknown)
        throw review_json::failure(pendingFirst);
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const ReviewRequest request = *value().selected;
    QCoro::Task<> checking = service->validate(request, false);
    co_await checking;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    QCoro::Task<QList<ReviewNote>> discussing = service->discussions(request);
    const QList<ReviewNote> notes = co_await discussing;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    const QString detail = service->identity().projectPath + u" #"_s + request.id
                           + u"\nPublished comments and summary remain on the request. Unpublished inline drafts are "
                             u"kept. The new review starts with an empty summary and Comment."_s;
    QCoro::Task<bool> asking = confirm(u"Start a new review?"_s, detail);
    const bool confirmed = co_await asking;
    if (!confirmed || !alive || !_alive())
        co_return;
    // Kept for the way back if saving fails. The page's map is needed too, since saveDraft changes
    // it before it writes.
    const ReviewPanelData before = value();
    const QString summaryBefore = _summary;
    const Json mapBefore = _page ? _page->reviewDrafts : Json::object();
    ReviewPanelData next = before;
    next.drafts.clear();
    // Only comments without a sentId are carried over: of three drafts with two already sent, one
    // remains.
    for (const InlineReviewDraft &draft : before.drafts)
        if (!draft.sentId)
            next.drafts.append(draft);
    next.summarySent = false;
    next.decision = ReviewDecision::comment;
    _summary.clear();
    _set(std::move(next));
    refresh();
    std::exception_ptr failure;
    try {
        QCoro::Task<> saving = saveDraft();
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (alive && _alive()) {
            _summary = summaryBefore;
            if (_page)
                _page->reviewDrafts = mapBefore;
            // Restores just the three fields changed above, so other changes made during the save
            // are kept.
            _edit([&](ReviewPanelData &d) {
                d.drafts = before.drafts;
                d.summarySent = before.summarySent;
                d.decision = before.decision;
            });
            refresh();
        }
        std::rethrow_exception(failure);
    }
    if (alive && _alive())
        _edit([&](ReviewPanelData &d) { d.notes = notes; });
}

// Does nothing when steppedImage finds no image to step to.
void ReviewPanelBloc::stepImage(int step)
{
    const std::optional<qsizetype> index = steppedImage(value().files, value().file, step);
    if (!index)
        return;
    const ReviewFile file = value().files[*index];
    _edit([&](ReviewPanelData &d) { d.file = file; });
}

// Publishes the drafts, summary and decision after a confirmation that counts only unsent
// comments. Progress is saved along the way, so a repeated submit skips what already arrived.
QCoro::Task<> ReviewPanelBloc::submit()
{
    const QWBlocGuard alive = guard();
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const ReviewRequest request = *value().selected;
    qsizetype unsent = 0;
    for (const InlineReviewDraft &draft : value().drafts)
        unsent += draft.sentId ? 0 : 1;
    const QString title = u"Submit review: "_s + reviewDecisionLabel(value().decision);
    const QString detail = service->identity().projectPath + u" #"_s + request.id + u"\nCommit "_s + request.headSha
                           + u'\n' + QString::number(unsent) + u" inline comments\n\n"_s + _summary
                           + u"\n\nThis publishes the review and may notify participants."_s;
    QCoro::Task<bool> asking = confirm(title, detail);
    const bool confirmed = co_await asking;
    if (!confirmed || !alive || !_alive() || service != _service.get())
        co_return;
    QPointer<ReviewPanelBloc> self(this);
    auto publishing = [self, service, request]() -> QCoro::Task<> {
        if (service->identity().provider != CiProvider::github) {
            // Outside GitHub the comments are posted one by one. Each id is saved before the next
            // post: if the third of five fails, the first two carry a sentId and are skipped next
            // time. Size and entry are read anew each round because the list can change during a
            // wait.
            for (qsizetype i = 0; self && i < self->value().drafts.size(); ++i) {
                const InlineReviewDraft draft = self->value().drafts[i];
                if (draft.sentId)
                    continue;
                QCoro::Task<QString> posting = service->postInline(request, draft);
                const QString id = co_await posting;
                if (!self || !self->_alive())
                    throw ReviewService::closedError();
                self->_edit([&](ReviewPanelData &d) {
                    if (i < d.drafts.size())
                        d.drafts[i].sentId = id;
                });
                QCoro::Task<> saving = self->saveDraft();
                co_await saving;
            }
        }
        if (!self || !self->_alive())
            throw ReviewService::closedError();
        // Saves that the summary is out as soon as the service reports it; a later attempt hands
        // this to the service as now.summarySent.
        std::function<QCoro::Task<>(QString)> onSummarySent = [self](QString) -> QCoro::Task<> {
            if (!self || !self->_alive())
                co_return;
            self->_edit([](ReviewPanelData &d) { d.summarySent = true; });
            QCoro::Task<> saving = self->saveDraft();
            co_await saving;
        };
        // Taken after the loop, so the drafts passed on already carry the ids gained there.
        const ReviewPanelData now = self->value();
        QCoro::Task<> submitting = service->submit(request, now.decision, self->_summary, now.drafts,
                                                   std::move(onSummarySent), now.summarySent);
        co_await submitting;
        if (!self || !self->_alive())
            co_return;
        // Reached only when submit did not throw. write saves once more after this action, and
        // that save stores the emptied draft together with the cleared mark.
        self->_summary.clear();
        self->_edit([](ReviewPanelData &d) {
            d.drafts.clear();
            d.summarySent = false;
        });
        self->refresh();
    };
    QCoro::Task<> writing = _writeThenReadNotes(service, request, publishing);
    co_await writing;
}

QCoro::Task<> ReviewPanelBloc::chooseFilter(QString filter)
{
    _edit([&](ReviewPanelData &d) { d.filter = filter; });
    QCoro::Task<> loading = loadRequests();
    co_await loading;
}

// The decision is part of the saved draft, so it is stored right away and comes back when the
// request is opened again.
QCoro::Task<> ReviewPanelBloc::chooseDecision(ReviewDecision decision)
{
    _edit([&](ReviewPanelData &d) { d.decision = decision; });
    QCoro::Task<> saving = saveDraft();
    co_await saving;
}

// The save has to come before the reset, because saveDraft does nothing without a selected
// request. If it throws, the request stays open.
QCoro::Task<> ReviewPanelBloc::back()
{
    const QWBlocGuard alive = guard();
    QCoro::Task<> saving = saveDraft();
    co_await saving;
    if (alive && _alive())
        _edit([](ReviewPanelData &d) {
            d.selected.reset();
            d.file.reset();
        });
}

// The way out of a pending write whose outcome is unknown. The notes are read again before the
// question, so the user can see whether the write arrived; only a yes clears the mark and lets
// write run again.
QCoro::Task<> ReviewPanelBloc::acknowledge()
{
    const QWBlocGuard alive = guard();
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const ReviewRequest request = *value().selected;
    QCoro::Task<QList<ReviewNote>> discussing = service->discussions(request);
    const QList<ReviewNote> notes = co_await discussing;
    if (!alive || !_alive())
        co_return;
    _edit([&](ReviewPanelData &d) { d.notes = notes; });
    QCoro::Task<bool> asking = confirm(u"Acknowledge checked outcome"_s,
                                       u"Only continue if you checked whether the pending write reached the provider. "
                                       u"Retrying an already published write can duplicate it."_s);
    const bool confirmed = co_await asking;
    if (!confirmed || !alive || !_alive())
        co_return;
    _edit([](ReviewPanelData &d) { d.unknown = false; });
    QCoro::Task<> saving = saveDraft();
    co_await saving;
}

QCoro::Task<> ReviewPanelBloc::merge()
{
    const QWBlocGuard alive = guard();
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const ReviewRequest request = *value().selected;
    // Taken before the question, so the merge uses the method the user confirmed even if another
    // is chosen meanwhile.
    const QString method = value().method;
    const QString message = u"#"_s + request.id + u" · "_s + request.sourceBranch + u" → "_s + request.targetBranch
                            + u'\n' + request.headSha + u"\nMethod: "_s + mergeMethodLabel(method)
                            + u"\n\nThe provider checks branch protections and CI."_s;
    QCoro::Task<bool> asking = confirm(u"Merge request"_s, message);
    const bool confirmed = co_await asking;
    if (!confirmed || !alive || !_alive() || service != _service.get())
        co_return;
    auto merging = [service, request, method]() -> QCoro::Task<> {
        QCoro::Task<> call = service->merge(request, method);
        co_await call;
    };
    QCoro::Task<> writing = write(merging);
    co_await writing;
    if (!alive || !_alive() || service != _service.get())
        co_return;
    // Reads the request again so the panel shows its state after the merge. A merge that failed
    // has already thrown in write and does not get here.
    QCoro::Task<ReviewRequest> reading = service->detail(request.id);
    const ReviewRequest fresh = co_await reading;
    if (alive && _alive())
        _edit([&](ReviewPanelData &d) { d.selected = fresh; });
}

// Asks twice, for the text and for the consent to publish. Blank text counts as cancelled;
// otherwise the text is sent as typed, untrimmed.
QCoro::Task<> ReviewPanelBloc::reply(ReviewNote note)
{
    const QWBlocGuard alive = guard();
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const ReviewRequest request = *value().selected;
    QCoro::Task<std::optional<QString>> asking = compose(u"Reply to "_s + note.author);
    const std::optional<QString> text = co_await asking;
    if (!text || text->trimmed().isEmpty() || !alive || !_alive())
        co_return;
    QCoro::Task<bool> confirming = confirm(u"Publish reply"_s, *text);
    const bool confirmed = co_await confirming;
    if (!confirmed || !alive || !_alive() || service != _service.get())
        co_return;
    const QString body = *text;
    auto replying = [service, request, note, body]() -> QCoro::Task<> {
        QCoro::Task<> call = service->reply(request, note, body);
        co_await call;
    };
    QCoro::Task<> writing = _writeThenReadNotes(service, request, replying);
    co_await writing;
}

QCoro::Task<> ReviewPanelBloc::resolve(ReviewNote note)
{
    const QWBlocGuard alive = guard();
    if (!_service || !value().selected)
        co_return;
    ReviewService *service = _service.get();
    const ReviewRequest request = *value().selected;
    QCoro::Task<bool> asking = confirm(note.resolved ? u"Reopen thread"_s : u"Resolve thread"_s, note.body);
    const bool confirmed = co_await asking;
    if (!confirmed || !alive || !_alive() || service != _service.get())
        co_return;
    // Flips the state the note had when the user chose it, in line with the title shown: a
    // resolved thread is reopened, an open one resolved.
    const bool resolved = !note.resolved;
    auto resolving = [service, request, note, resolved]() -> QCoro::Task<> {
        QCoro::Task<> call = service->resolveThread(request, note, resolved);
        co_await call;
    };
    QCoro::Task<> writing = _writeThenReadNotes(service, request, resolving);
    co_await writing;
}

// None means the panel must stay, because it is busy or already shut down; otherwise the result is
// true. notice is written only after a failed save and, being a plain pointer, must stay valid
// until the task ends.
QCoro::Task<std::optional<bool>> ReviewPanelBloc::close(std::optional<QString> *notice)
{
    if (!_alive() || value().busy)
        co_return std::nullopt;
    const QWBlocGuard alive = guard();
    // Like run, but a failed save does not keep the panel open: the drafts are already in the
    // window's record, which the next archive write takes along.
    _edit([](ReviewPanelData &d) {
        d.busy = true;
        d.issue.reset();
    });
    _busy(true);
    bool saved = true;
    try {
        QCoro::Task<> saving = saveDraft();
        co_await saving;
    } catch (...) {
        saved = false;
    }
    if (!alive || !_alive()) {
        if (_hooks.onBusy)
            _hooks.onBusy(false);
        co_return true;
    }
    _busy(false);
    _edit([](ReviewPanelData &d) { d.busy = false; });
    if (!saved && notice)
        *notice = closedUnsaved;
    co_return true;
}

}  // namespace quorl
