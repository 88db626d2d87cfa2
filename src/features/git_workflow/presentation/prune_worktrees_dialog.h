#pragma once

// PruneWorktreesDialog: Git's own dry run of a worktree prune for review, with every missing
// worktree whose detached HEAD holds commits nothing else reaches and a field to keep them on a
// new branch. "Prune" is offered only while nothing would be stranded; the dialog closes with the
// reviewed dry-run text, which the caller hands to the guarded prune. Also the sentences that
// removal and switch confirmations use on commits a checkout would leave behind.

#include "core/git/git_model.h"
#include "core/state/feature_bloc.h"
#include "core/workflows/worktree_health.h"
#include "core/workflows/worktree_removal.h"
#include "shared/kit/busy_dialog.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorl {

// What one load reads: the dry-run text and the stranded heads.
struct PruneLoad {
    QString preview;
    QList<StrandedHead> stranded;
};

struct PruneWorktreesData {
    bool busy = true;
    std::optional<QString> error;
    std::optional<QString> preview;  // none until the first load answered; empty: nothing to prune
    QList<StrandedHead> stranded;

    // Not busy, a preview with text and no stranded head.
    bool mayPrune() const { return !busy && preview && !preview->isEmpty() && stranded.isEmpty(); }

    bool operator==(const PruneWorktreesData &) const = default;
};

using PruneWorktreesBloc = FeatureBloc<PruneWorktreesData>;

struct PruneWorktreesInputs {
    std::function<QCoro::Task<PruneLoad>()> load;
    // Creates the branch at the head's commit through the guarded workflow.
    std::function<QCoro::Task<>(StrandedHead head, QString branch)> keep;
};

class PruneWorktreesDialog : public BusyDialog {
    Q_OBJECT

public:
    explicit PruneWorktreesDialog(PruneWorktreesInputs inputs, QWidget *parent = nullptr);
    ~PruneWorktreesDialog() override;

    PruneWorktreesBloc &feature() { return *_feature; }
    const PruneWorktreesData &data() const { return *_feature->data(); }
    // The reviewed dry-run text when "Prune" closed the dialog.
    const std::optional<QString> &answer() const { return _answer; }
    // The branch name typed for the head at path ("recovered/" and its folder at first).
    QString branchName(const QString &path) const { return _names.value(path); }

    // Keeps the head's commits on the branch named in its field.
    void keep(const StrandedHead &head);

protected:
    // Closing is refused while busy.
    bool refusesClose() const override;
    // accept() and done() still close it.
    bool refusesDone(int) const override { return false; }

private:
    static QCoro::Task<> _load(QPointer<PruneWorktreesDialog> self, std::optional<QString> error);
    static QCoro::Task<> _keep(QPointer<PruneWorktreesDialog> self, StrandedHead head, QString name);
    void _render();

    PruneWorktreesInputs _inputs;
    std::shared_ptr<PruneWorktreesBloc> _feature;
    std::optional<PruneWorktreesData> _shown;
    // The branch-name texts by head path, kept across reloads.
    QHash<QString, QString> _names;
    std::optional<QString> _answer;
    bool _closed = false;
    QScrollArea *_scroll = nullptr;
    QLabel *_preview = nullptr;
    QLabel *_previewNote = nullptr;
    QWidget *_stranded = nullptr;
    QVBoxLayout *_strandedRows = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_prune = nullptr;
};

// Shows the dialog over parent's window; the reviewed dry-run text, or none.
QCoro::Task<std::optional<QString>> showPruneWorktreesDialog(QPointer<QWidget> parent, PruneWorktreesInputs inputs);

// The sentence on the commits that only the worktree's HEAD reaches (count of them).
QString worktreeCommitsNotice(const GitWorktree &worktree, int count);
// The worktree health sentence; none without a health.
std::optional<QString> worktreeHealthNotice(const std::optional<WorktreeHealth> &health);

}  // namespace quorl
