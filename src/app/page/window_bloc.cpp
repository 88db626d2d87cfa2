/*
 * Holds the state of one page and reports when its saved form changes. Changes of the workspace or
 * of the bound repository model lead to _refresh(), which rebinds the model and queues a
 * RefreshShared event; that event and UpdateUi each yield a new WindowUi. A listener on the states
 * then compares the page's JSON text with the last one seen and calls onChanged if they differ.
 * The setters for drafts, history and CI choices skip that comparison and report directly.
 */
#include "app/page/window_bloc.h"

#include "core/state/errors.h"
#include "core/settings/git_workspace.h"
#include "core/git/live_repository_model.h"

namespace quorl {

namespace {

WindowUi firstUi(const WindowContext &context, const std::optional<SavedPage> &saved)
{
    if (!saved)
        return WindowUi::selecting(context.change);
    // A restored page keeps its saved view but counts its revisions from 0 again.
    WindowUi ui = saved->ui;
    ui.revision = 0;
    return ui;
}

const GitSnapshot *snapshotOf(OpenRepositoryModel *model)
{
    // qobject_cast gives null for a null model as well as for one of another kind, so both end in
    // the same return.
    auto *live = qobject_cast<LiveRepositoryModel *>(model);
    if (!live || !live->model().snapshot())
        return nullptr;
    return &*live->model().snapshot();
}

}  // namespace

QCoro::AsyncGenerator<WindowState> UpdateUi::applyAsync(WindowBloc &bloc)
{
    WindowUi::Changes changes = _changes;
    // Callers cannot set the revision or clear the selection through these two fields;
    // RefreshShared below sets them itself.
    changes.revision.reset();
    changes.clearChangeSelection = false;
    auto next = std::make_shared<const WindowUi>(bloc.ui().copy(changes));
    WindowState state = bloc.state().copyWithoutError(std::move(next));
    co_yield state;
}

QCoro::AsyncGenerator<WindowState> RefreshShared::applyAsync(WindowBloc &bloc)
{
    const WindowUi &current = bloc.ui();
    bool drop = false;
    // A selected change of commit scope is not looked up among the snapshot's changes, so a
    // refresh leaves it selected.
    if (current.selected && current.selected->scope != ChangeScope::commit) {
        // Without a snapshot nothing proves that the change is gone, so the selection stays.
        if (const GitSnapshot *snapshot = snapshotOf(bloc.model())) {
            const QString id = current.selected->id();
            drop = std::none_of(snapshot->changes.cbegin(), snapshot->changes.cend(),
                                [&](const GitChange &change) { return change.id() == id; });
        }
    }
    WindowUi::Changes changes;
    // The revision rises even when the selection stays, say from 4 to 5, so the new state differs
    // from the one before.
    changes.revision = current.revision + 1;
    changes.clearChangeSelection = drop;
    auto next = std::make_shared<const WindowUi>(current.copy(changes));
    WindowState state = bloc.state().copyWithoutError(std::move(next));
    co_yield state;
}

WindowBloc::WindowBloc(GitWorkspace *workspace, WindowContext context, std::function<void()> onChanged,
                       std::function<QCoro::Task<bool>()> flush, std::optional<SavedPage> saved)
    : QWBloc(WindowState(0, false, std::make_shared<const WindowUi>(firstUi(context, saved)))),
      _workspace(workspace), _context(std::move(context)), _saved(std::move(saved)),
      _onChanged(std::move(onChanged)), _flush(std::move(flush))
{
    // The saved values must be in place before persisted() is called below, or the baseline text
    // would lack them.
    if (_saved) {
        _commitDraft = _saved->draft;
        reviewDrafts = _saved->reviewDrafts;
        _historyRef = _saved->historyRef;
        _ciSelection = _saved->ciSelection;
        _ciLog = _saved->ciLog;
        sizes = _saved->sizes;
    }
    _workspaceSubscription = connect(_workspace, &GitWorkspace::changed, this, [this] { _refresh(); });
    _bindModel();
    // The baseline is taken before the listener is attached, so restoring a page does not count as
    // a change.
    _lastSaved = dumpJson(persisted().toJson());
    _uiSubscription = listen(this, [this](const WindowState &) { _compareSaved(); });
}

WindowBloc::~WindowBloc() = default;

OpenRepositoryModel *WindowBloc::model() const
{
    if (!_context.path || !_workspace)
        return nullptr;
    return _workspace->models().value(*_context.path, nullptr);
}

void WindowBloc::setCommitDraft(const QString &text)
{
    if (text == _commitDraft)
        return;
    _commitDraft = text;
    _changed();
}

void WindowBloc::setHistoryRef(const std::optional<QString> &ref)
{
    if (ref == _historyRef)
        return;
    _historyRef = ref;
    _changed();
}

void WindowBloc::setCiSelection(Json selection)
{
    _ciSelection = std::move(selection);
    _changed();
}

void WindowBloc::setCiLog(std::optional<Json> position)
{
    _ciLog = std::move(position);
    _changed();
}

QCoro::Task<> WindowBloc::saveReviewDrafts()
{
    // The drafts are a public member assigned without notice, so the change is reported here,
    // before the flush is asked to write.
    _changed();
    bool written = false;
    // With no flush function nothing can be written, and the call fails like an unsuccessful save.
    if (_flush) {
        QCoro::Task<bool> flushing = _flush();
        written = co_await flushing;
    }
    if (!written)
        throw StateError(QStringLiteral("Could not save review drafts. Retry before submitting."));
}

SavedPage WindowBloc::persisted() const
{
    SavedPage page;
    page.context = _context;
    const std::optional<ProjectProfile> project = _workspace ? _workspace->projectForPath(_context.path) : std::nullopt;
    // The id from the earlier save is kept while the workspace knows no project for the path, so
    // saving then does not erase it.
    page.projectId = project ? std::optional(project->id) : (_saved ? _saved->projectId : std::nullopt);
    // The open repository comes first, then the project's non-empty directory, then the value
    // saved earlier.
    if (_bound)
        page.commonDir = _bound->repository().commonDir;
    else if (project && !project->commonDir.isEmpty())
        page.commonDir = project->commonDir;
    else if (_saved)
        page.commonDir = _saved->commonDir;
    page.historyRef = _historyRef;
    page.draft = _commitDraft;
    page.ui = ui();
    page.ciSelection = _ciSelection;
    page.ciLog = _ciLog;
    page.reviewDrafts = reviewDrafts;
    page.sizes = sizes;
    return page;
}

QCoro::Task<> WindowBloc::close()
{
    // The subscriptions go first, so that no refresh or comparison starts while the base class is
    // closing.
    disconnect(_workspaceSubscription);
    disconnect(_modelSubscription);
    disconnect(_uiSubscription);
    _bound.clear();
    co_await QWBloc::close();
}

void WindowBloc::_refresh()
{
    _bindModel();
    if (isOpen())
        add(std::make_shared<RefreshShared>());
}

void WindowBloc::_bindModel()
{
    OpenRepositoryModel *current = model();
    // The QPointer turns null when its model is destroyed, so a new model at the same address is
    // still seen as different and gets connected.
    if (current == _bound.data())
        return;
    disconnect(_modelSubscription);
    _bound = current;
    if (current)
        _modelSubscription = connect(current, &OpenRepositoryModel::changed, this, [this] { _refresh(); });
}

void WindowBloc::_compareSaved()
{
    QByteArray text = dumpJson(persisted().toJson());
    if (text == _lastSaved)
        return;
    _lastSaved = std::move(text);
    _changed();
}

void WindowBloc::_changed()
{
    if (_onChanged)
        _onChanged();
}

}  // namespace quorl
