#pragma once

// The history view of a repository window: the toolbar (ref filter, search with its field, count,
// jump to HEAD), one line of messages and the commit graph. It is fed by plain inputs (the live
// model, the ref filter, the selected commit) and tells what the user asks for through its signals;
// what it awaits an answer for comes through its actions.

#include "features/workbench/domain/history_panel_bloc.h"
#include "features/workbench/presentation/history_graph.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/app_select.h"
#include "shared/state/feature_view_state.h"

#include "core/workflows/workflow_plan.h"

#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace quorl {

class ProgressEdge;

// The answers the panel awaits from its owner.
struct HistoryPanelActions {
    // The comparison of two commits (from, to); none: the compare entries do nothing.
    std::function<QCoro::Task<>(QString, QString)> compareCommits;
    // The branch name to create at a commit, asked under a title; none when cancelled. Unset (or
    // without confirmWorkflow): "Create branch here…" says why it cannot be used.
    std::function<QCoro::Task<std::optional<QString>>(QString)> askBranchName;
    // The reviewed confirmation (title, detail, the references to review) that runs the step with
    // the reviewed plan inside the model's operate; true when it ran. Unset: the entries that
    // change the repository say why they cannot be used.
    std::function<QCoro::Task<bool>(QString, QString, QStringList, std::function<QCoro::Task<>(WorkflowPlan)>)>
        confirmWorkflow;
};

// The search box: the field button, the text and its clear button.
class HistorySearchBox : public QWidget {
    Q_OBJECT

public:
    explicit HistorySearchBox(QWidget *parent = nullptr);

    QLineEdit *edit() const { return _edit; }
    QToolButton *clearButton() const { return _clear; }
    AppMenuButton<CommitSearchField> *fieldButton() const { return _field; }
    void setField(CommitSearchField field);
    // Whether an input method is composing in the text.
    bool composing() const { return _composing; }

Q_SIGNALS:
    void fieldChosen(CommitSearchField field);
    // The text to search for; now: at once, without waiting for more typing.
    void searchRequested(const QString &text, bool now);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppMenuButton<CommitSearchField> *_field;
    QLineEdit *_edit;
    QToolButton *_clear;
    CommitSearchField _current = CommitSearchField::message;
    bool _composing = false;
};

class HistoryPanel : public FeatureViewState<HistoryPanelData> {
    Q_OBJECT

public:
    HistoryPanel(RepositoryModel *model, std::optional<QString> ref, std::optional<QString> selected,
                 HistoryPanelActions actions, QWidget *parent = nullptr);
    ~HistoryPanel() override;

    // The page's new inputs; the history starts over when the view no longer matches.
    void setInputs(RepositoryModel *model, std::optional<QString> ref, std::optional<QString> selected);
    HistoryPanelBloc &bloc() { return static_cast<HistoryPanelBloc &>(feature()); }

    // Schedules (or, with now, applies) a search for text in the current field.
    void searchFor(const QString &text, bool now = false);
    void searchIn(CommitSearchField field);
    void jumpToHead();
    // Runs a commit action: nothing while the model is busy, the error line cleared first, a
    // failure shown in it.
    void guard(std::function<QCoro::Task<>()> action);
    // The commit menu's actions that change the repository.
    void branchFrom(GitCommit commit);
    void integrate(GitCommit commit, GitOperation operation);

    // "No commits match …", "Commit … is not in the …": the message line's text, or empty.
    QString messageText() const;
    // "3 matches", "200 commits loaded".
    static QString countText(int count, bool searching, bool more);
    // The ref filter's options: "All branches", then every reference and the filter itself.
    static std::vector<AppSelectOption<QString>> refOptions(const GitSnapshot &snapshot,
                                                             const std::optional<QString> &ref);

    HistoryGraph *graph() const { return _graph; }
    HistorySearchBox *searchBox() const { return _search; }
    AppSelect<QString> *refFilter() const { return _refs; }
    QLabel *countLabel() const { return _count; }
    QLabel *messageLabel() const { return _message; }
    QToolButton *jumpButton() const { return _jump; }
    QWidget *toolbar() const { return _toolbar; }
    bool searchPending() const { return _debounce.isActive(); }

    static std::exception_ptr closedError();

Q_SIGNALS:
    // The ref filter chosen (none: all branches).
    void historyRefRequested(std::optional<QString> ref);
    void selectCommitRequested(const GitCommit &commit);
    void openCommitFileRequested(const GitCommit &commit);
    // The loaded commits, each time they change while the panel is shown.
    void commitsLoaded(const QList<GitCommit> &commits);
    // The commit menu's entries handed to the owner; each is unavailable while nothing listens.
    void graphOfferRequested(const RefBadge &badge);
    void switchToCommitRequested(const GitCommit &commit);
    void worktreeAtCommitRequested(const GitCommit &commit);

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrangeToolbar();
    void applySearch(const QString &text);
    void commitChosen(const CommitChoice &choice, const GitCommit &commit);
    // Why a menu action cannot be taken: its operation was not handed to the panel.
    std::optional<QString> unavailable(CommitAction action) const;
    // Whether the owner listens to one of the panel's signals.
    template<typename Signal>
    bool heard(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

    QPointer<RepositoryModel> _model;
    std::optional<QString> _ref;
    std::optional<QString> _selected;
    HistoryPanelActions _actions;
    QTimer _debounce;
    QString _pendingText;
    QList<GitCommit> _handed;
    bool _handedOnce = false;
    bool _wide = true;
    QMetaObject::Connection _modelConnection;

    QWidget *_toolbar;
    AppSelect<QString> *_refs;
    HistorySearchBox *_search;
    QLabel *_count;
    QToolButton *_jump;
    QLabel *_message;
    HistoryGraph *_graph;
    ProgressEdge *_progress;
};

}  // namespace quorl
