#pragma once

// The state holder of a repository page over its RepositoryPageData, and the one part of the page
// that talks to the Git service: it runs the page's repository-changing actions, commits, fetches
// and pushes, and reads the files of the commit chosen in the history. Each setter publishes a new
// record only when the value really changes; the collapsed folders always publish, and a history
// list publishes unless it is the very list held already (an equal copy publishes).

#include "app/page/window_bloc.h"
#include "core/state/feature_bloc.h"
#include "features/repository/bloc/repository_git.h"
#include "features/repository/data/repository_page_data.h"

#include <QPointer>

#include <exception>
#include <functional>

namespace quorl {

class ImageDifferenceIndex;
class RepositoryModel;

class RepositoryPageBloc : public FeatureBloc<RepositoryPageData> {
public:
    // window: the page's window, whose model, interface state and workspace the actions use.
    explicit RepositoryPageBloc(WindowBloc *window = nullptr, QObject *parent = nullptr);

    static std::exception_ptr closedError();

    const RepositoryPageData &page() const { return *data(); }

    void setMessage(const std::optional<QString> &message);
    void setWorking(bool working);
    void setJumpOpen(bool open);
    void setHistoryChanges(const QList<GitChange> &changes);
    void setCollapsedFileFolders(const QSet<QString> &folders);
    void setHistoryLoading(bool loading);
    void setLastRepositorySection(WorkbenchSection section);
    void setLastAgentsSection(WorkbenchSection section);

    // The live model of the window's repository; none without one or while restoration failed.
    RepositoryModel *model() const;
    // The Git commands of that repository; none without a model.
    std::optional<RepositoryGit> git() const;

    // Runs a repository-changing action: dropped while another runs; its failure becomes the page
    // message. Never fails.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    // Whether a commit can start: a model that is idle and no action running.
    bool canCommit() const;
    // Commits text (amend: in place of the latest commit) under the workspace's identity for the
    // repository, through run(); true when it went through.
    QCoro::Task<bool> commit(QString text, bool amend);
    // What the amend confirmation proposes beside an empty composer: the head commit's whole
    // message (its subject when that cannot be read); empty when the read history lacks the head.
    QCoro::Task<QString> amendProposal();
    // "fetch", "push" or "pull" inside the model's operate, through run(), with the page's
    // transport found right before it; a pull is refused when the branch or head moved.
    QCoro::Task<> remote(QString operation, std::optional<QString> expectedBranch = std::nullopt,
                         std::optional<QString> expectedHead = std::nullopt);

    // The history selection: chooses a commit and reads its files (restore: the page's start,
    // which keeps the saved selection; openFile: selects its first file that passes the filter),
    // follows a link to a commit by id, and chooses the history's reference (keeping the chosen
    // commit when the reference reaches it).
    QCoro::Task<> selectCommit(GitCommit commit, bool openFile = false, bool restore = false);
    QCoro::Task<> selectCommitById(QString id);
    QCoro::Task<> openCommitFile(GitCommit commit);
    QCoro::Task<> selectHistoryRef(std::optional<QString> ref);
    // Back from the chosen commit to the graph: no commit, no file, and a pending file list dropped.
    void leaveCommit();
    // The commits the history panel has loaded, and the children of one of them among those.
    void setHistoryCommits(QList<GitCommit> commits) { _historyCommits = std::move(commits); }
    const QList<GitCommit> &historyCommits() const { return _historyCommits; }
    QStringList commitChildren(const QString &id) const;
    // Raised by each commit choice, so that a file list read for an earlier one is dropped.
    int commitGeneration() const { return _commitGeneration; }

    // Hands index the listed image changes of the repository to compare.
    void scheduleImageDifferences(ImageDifferenceIndex &index, const QList<GitChange> &images, bool enabled,
                                  const QString &text) const;

private:
    void _publish(const RepositoryPageData::Changes &changes) { update(page().copyWith(changes)); }
    void _sendUi(WindowUi::Changes changes);

    QPointer<WindowBloc> _window;
    int _commitGeneration = 0;
    QList<GitCommit> _historyCommits;
};

}  // namespace quorl
