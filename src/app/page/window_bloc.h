#pragma once

// The state holder of one page of a window. Its state is the page's WindowUi; beside it the page
// keeps what the user typed or arranged that must survive a restart (drafts, the history
// reference, the CI choices, the layout sizes). Whenever the saved form of the page changes it
// calls onChanged, so that the window archive is saved again.

#include "app/page/saved_page.h"
#include "app/page/window_context.h"
#include "app/page/window_ui.h"
#include "qw_bloc/qw_bloc.h"

#include <QPointer>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class GitWorkspace;
class OpenRepositoryModel;

class WindowState : public QWState<WindowState, WindowUi> {
public:
    using QWState<WindowState, WindowUi>::QWState;
};

class WindowBloc;

class WindowEvent : public QWBlocEvent<WindowState, WindowBloc> {};

// Changes what the page shows; an absent field keeps its value.
class UpdateUi final : public WindowEvent {
public:
    explicit UpdateUi(WindowUi::Changes changes) : _changes(std::move(changes)) {}
    QCoro::AsyncGenerator<WindowState> applyAsync(WindowBloc &bloc) override;

private:
    WindowUi::Changes _changes;
};

// The shared repository data changed: raises the revision and drops a selected change that the
// repository no longer has.
class RefreshShared final : public WindowEvent {
public:
    QCoro::AsyncGenerator<WindowState> applyAsync(WindowBloc &bloc) override;
};

// What the window coordinator hands the page-state factory.
struct WindowBlocOptions {
    std::optional<SavedPage> saved;
    std::function<void()> onChanged;
    // Saves every window now; false when the archive was not written.
    std::function<QCoro::Task<bool>()> flush;
};

class WindowBloc : public QWBloc<WindowEvent, WindowState> {
public:
    WindowBloc(GitWorkspace *workspace, WindowContext context, std::function<void()> onChanged,
               std::function<QCoro::Task<bool>()> flush, std::optional<SavedPage> saved = std::nullopt);
    ~WindowBloc() override;

    GitWorkspace *workspace() const { return _workspace; }
    const WindowContext &context() const { return _context; }
    const std::optional<SavedPage> &saved() const { return _saved; }
    const WindowUi &ui() const { return *state().data(); }
    // The workspace's open model of the page's repository; none for a home or an unopened path.
    OpenRepositoryModel *model() const;

    const QString &commitDraft() const { return _commitDraft; }
    // An equal text changes nothing; another is stored and reported.
    void setCommitDraft(const QString &text);
    const std::optional<QString> &historyRef() const { return _historyRef; }
    void setHistoryRef(const std::optional<QString> &ref);
    const Json &ciSelection() const { return _ciSelection; }
    // Stored and reported without comparing.
    void setCiSelection(Json selection);
    const std::optional<Json> &ciLog() const { return _ciLog; }
    void setCiLog(std::optional<Json> position);

    // Owned by the reviews panel, replaced as a whole.
    Json reviewDrafts = Json::object();
    // Set by whoever moves a divider, who then calls markChanged().
    PageSizes sizes;
    // A repository operation of this page runs; closing and quitting wait for it.
    bool working = false;
    // Why the page could not be restored as saved.
    std::optional<QString> notice;

    // Reports the change and saves at once; fails with "Could not save review drafts. Retry before
    // submitting." when the archive was not written.
    QCoro::Task<> saveReviewDrafts();

    // Reports a change of the page's saved form (its sizes, say), so that the archive is saved.
    void markChanged() { _changed(); }

    // The saved form of the page now.
    SavedPage persisted() const;

    WindowState onErrorState(std::exception_ptr error) override { return state().copy(std::move(error)); }
    QCoro::Task<> close() override;

private:
    void _refresh();
    void _bindModel();
    void _compareSaved();
    void _changed();

    GitWorkspace *_workspace;
    WindowContext _context;
    std::optional<SavedPage> _saved;
    std::function<void()> _onChanged;
    std::function<QCoro::Task<bool>()> _flush;
    QMetaObject::Connection _workspaceSubscription;
    QMetaObject::Connection _modelSubscription;
    QMetaObject::Connection _uiSubscription;
    QPointer<OpenRepositoryModel> _bound;
    QString _commitDraft;
    std::optional<QString> _historyRef;
    Json _ciSelection = emptyCiSelection();
    std::optional<Json> _ciLog;
    QByteArray _lastSaved;
};

}  // namespace quorl
