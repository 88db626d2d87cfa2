#pragma once

// The loaded history of a repository view: the first page from the snapshot when no ref filter
// and no search apply (no Git call), older pages of 200 read on request and appended without
// repeats, results for an outdated view dropped by generation, and a search through at most six
// more pages for a commit that must be shown.

#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/state/feature_bloc.h"
#include "core/workflows/workflow_plan.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace quorl {

inline constexpr int historyPageSize = 200;

struct HistoryPanelData {
    QList<GitCommit> commits;  // topological, newest first
    bool loading = false;
    bool more = true;
    std::optional<QString> error;
    CommitSearchField searchField = CommitSearchField::message;
    std::optional<CommitSearch> search;
    std::optional<QString> missing;  // the sought commit, not found in the loaded history

    bool operator==(const HistoryPanelData &) const = default;
};

class HistoryPanelBloc : public FeatureBloc<HistoryPanelData> {
public:
    HistoryPanelBloc(RepositoryModel *model, std::optional<QString> ref, QObject *parent = nullptr);

    RepositoryModel *model() const { return _model; }
    const std::optional<QString> &ref() const { return _ref; }

    // Starts the history over from the model's current snapshot.
    void reset(RepositoryModel *model, std::optional<QString> ref);
    // Whether the view still shows this model's history under the same references, filter and search.
    bool matches(RepositoryModel *model, const std::optional<QString> &ref) const;
    // Reads the next page; the page already in flight while one is loading. Completes when that
    // page has been applied or dropped.
    Future<void> requestPage();
    // The loaded commit with that id, reading up to six more pages for it.
    QCoro::Task<std::optional<GitCommit>> find(QString id);
    // Shows the commit when it can be found, else marks it missing.
    void seek(std::optional<QString> id);
    // A new search (none: none); an equal one changes nothing.
    void search(std::optional<CommitSearch> search);
    void setSearchField(CommitSearchField field);
    // The error line: a commit action's failure, or none.
    void setError(std::optional<QString> error);

    QCoro::Task<> close() override;
    static std::exception_ptr closedError();

    // The key of a view: the snapshot's history key, the ref filter and the search.
    static QString viewKey(const std::optional<GitSnapshot> &snapshot, const std::optional<QString> &ref,
                           const std::optional<CommitSearch> &search);

private:
    static QCoro::Task<> _readPage(QPointer<HistoryPanelBloc> self, QPointer<RepositoryModel> model,
                                   std::optional<QString> ref, std::optional<CommitSearch> search, int skip,
                                   quint64 generation, Completer<void> done);
    static QCoro::Task<> _seekSteps(QPointer<HistoryPanelBloc> self, QString id);
    void _publish(HistoryPanelData data) { update(std::move(data)); }

    QPointer<RepositoryModel> _model;
    std::optional<QString> _ref;
    QString _key;
    quint64 _generation = 0;
    std::optional<Completer<void>> _inFlight;
    std::optional<QString> _sought;
};

// The reviewed steps of the commit menu on the model's repository, run with the reviewed plan;
// nothing once the model is gone.
using ReviewedCommitStep = std::function<QCoro::Task<>(WorkflowPlan)>;
// Creates the branch at the commit without switching to it.
ReviewedCommitStep branchFromCommitStep(QPointer<RepositoryModel> model, QString branch, QString id);
// Cherry-picks or reverts the commit.
ReviewedCommitStep integrateCommitStep(QPointer<RepositoryModel> model, GitOperation operation, QString id);

}  // namespace quorl
