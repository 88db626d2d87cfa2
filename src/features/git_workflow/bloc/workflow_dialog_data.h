#pragma once

// What the Git actions dialog shows besides the worktree's snapshot: whether it works or asks, its
// last problem, notice and transport report, the remotes, stashes and unfinished operation read
// last, the chosen remote and the merge tools found. Also the data of the partial-stage dialog.

#include "core/git/merge_tools.h"
#include "core/state/feature_bloc.h"
#include "core/workflows/workflow_plan.h"
#include "core/workflows/workflow_records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl {

struct WorkflowDialogData {
    bool busy = false;
    bool prompting = false;
    std::optional<QString> issue;
    std::optional<QString> notice;
    std::optional<QString> diagnostic;
    QStringList remotes;
    QList<StashEntry> stashes;
    std::optional<GitOperation> currentOperation;
    QString remote;
    std::optional<MergeToolDiscovery> mergeTools;
    bool loaded = false;

    bool operator==(const WorkflowDialogData &) const = default;

    // Copies with one field set; the optional ones can be set back to none.
    WorkflowDialogData withBusy(bool value) const;
    WorkflowDialogData withPrompting(bool value) const;
    WorkflowDialogData withIssue(std::optional<QString> value) const;
    WorkflowDialogData withNotice(std::optional<QString> value) const;
    WorkflowDialogData withDiagnostic(std::optional<QString> value) const;
    WorkflowDialogData withRemote(QString value) const;
    WorkflowDialogData withMergeTools(std::optional<MergeToolDiscovery> value) const;
    // What a refresh read: the chosen remote kept when still configured, else the first or "".
    WorkflowDialogData withRead(QStringList remotesRead, QList<StashEntry> stashesRead,
                                std::optional<GitOperation> operation) const;
    WorkflowDialogData withLoaded(bool value) const;
};

using WorkflowDialogBloc = FeatureBloc<WorkflowDialogData>;

// "Merge", "Rebase", "Cherry-pick" and "Revert".
QString operationLabel(GitOperation operation);

// PartialStageDialogData: the ticked line indexes, whether they are being applied, and the last
// failure's sentence.
struct PartialStageDialogData {
    QSet<int> selected;
    bool busy = false;
    std::optional<QString> error;

    bool operator==(const PartialStageDialogData &) const = default;

    PartialStageDialogData withSelected(QSet<int> value) const;
    PartialStageDialogData withBusy(bool value) const;
    PartialStageDialogData withError(std::optional<QString> value) const;
};

using PartialStageDialogBloc = FeatureBloc<PartialStageDialogData>;

}  // namespace quorl
