#pragma once

// The pull of a repository page and the review of what a saved pull left behind. The journal
// decides first: while it holds a record, a pull opens its review. A clean checkout is pulled by
// fast-forward only; with local changes the user chooses between reviewing them, fetching only and
// save-and-pull. The page counts as working only while Git or the save-and-pull service works, not
// while a dialog waits for the user, so a choice left open blocks neither closing nor quitting.

#include "core/git/saved_pull.h"
#include "core/workflows/saved_pull_control.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <optional>

namespace quorl {

class RepositoryPage;
class SavedPullService;

class RepositoryPullActions : public QObject {
    Q_OBJECT

public:
    // Where a pull or a review stands.
    enum class Stage {
        idle,
        checking,   // reading the journal, the pre-check, a clean pull or the preparation
        choosing,   // the dirty-pull dialog is open
        saving,     // the save-and-pull runs, or the fetch only
        reviewing,  // the pull recovery dialog is open
    };

    explicit RepositoryPullActions(RepositoryPage *page);

    Stage stage() const { return _stage; }

    // The header's Pull button. Ignored while a pull or a review is under way.
    QCoro::Task<> pull();
    // The review of record, else of the journal's record ("No saved pull needs review." without).
    QCoro::Task<> reviewPull(std::optional<SavedPullRecord> record = std::nullopt);
    // Back to the plain change list: history, sessions, pipelines and activity hidden, the filter's
    // text, images-only and kinds cleared (its group kept).
    void showLocalChanges();

Q_SIGNALS:
    void changed();

private:
    SavedPullService *_savedPull() const;
    void _setStage(Stage stage);
    QCoro::Task<> _review(std::optional<SavedPullRecord> record);
    QCoro::Task<> _choose(QString branch, int count, std::optional<SavedPullPlan> plan, std::optional<QString> problem);
    QCoro::Task<> _saveAndPull(SavedPullPlan plan);
    // The remote command inside the model's operate, with the page's transport awaited right
    // before it.
    QCoro::Task<> _remote(QString operation);
    void _refresh();

    QPointer<RepositoryPage> _page;
    Stage _stage = Stage::idle;
};

}  // namespace quorl
