/*
 * Builds the next state of the Git actions and partial-stage dialogs as changed copies, so a state
 * already handed out stays as it was. Each setter passes a small change to the with template,
 * which applies it to a copy. withRead puts the results of a refresh in together, so they show up
 * as one state.
 */
#include "features/git_workflow/bloc/workflow_dialog_data.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Copies data, lets set alter the copy and returns it. set runs before the return, so the callers'
// lambdas can capture their parameters by reference and move from them.
template<typename T, typename F>
T with(const T &data, F set)
{
    T next = data;
    set(next);
    return next;
}

}  // namespace

WorkflowDialogData WorkflowDialogData::withBusy(bool value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.busy = value; });
}

WorkflowDialogData WorkflowDialogData::withPrompting(bool value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.prompting = value; });
}

WorkflowDialogData WorkflowDialogData::withIssue(std::optional<QString> value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.issue = std::move(value); });
}

WorkflowDialogData WorkflowDialogData::withNotice(std::optional<QString> value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.notice = std::move(value); });
}

WorkflowDialogData WorkflowDialogData::withDiagnostic(std::optional<QString> value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.diagnostic = std::move(value); });
}

WorkflowDialogData WorkflowDialogData::withRemote(QString value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.remote = std::move(value); });
}

WorkflowDialogData WorkflowDialogData::withMergeTools(std::optional<MergeToolDiscovery> value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.mergeTools = std::move(value); });
}

WorkflowDialogData WorkflowDialogData::withRead(QStringList remotesRead, QList<StashEntry> stashesRead,
                                                std::optional<GitOperation> operation) const
{
    return with(*this, [&](WorkflowDialogData &d) {
        // Has to come before remotesRead is moved from. With "fork" chosen and "origin" and
        // "upstream" read, the choice becomes "origin"; with no remotes read it becomes empty.
        if (!remotesRead.contains(d.remote))
            d.remote = remotesRead.isEmpty() ? QString() : remotesRead.first();
        d.remotes = std::move(remotesRead);
        d.stashes = std::move(stashesRead);
        d.currentOperation = operation;
        // loaded turns true in the same copy as the lists; busy, issue, notice and the merge tools
        // carry over unchanged.
        d.loaded = true;
    });
}

WorkflowDialogData WorkflowDialogData::withLoaded(bool value) const
{
    return with(*this, [&](WorkflowDialogData &d) { d.loaded = value; });
}

QString operationLabel(GitOperation operation)
{
    switch (operation) {
    case GitOperation::merge:
        return u"Merge"_s;
    case GitOperation::rebase:
        return u"Rebase"_s;
    case GitOperation::cherryPick:
        return u"Cherry-pick"_s;
    case GitOperation::revert:
        return u"Revert"_s;
    }
    // A value that none of the cases names gets an empty label.
    return {};
}

PartialStageDialogData PartialStageDialogData::withSelected(QSet<int> value) const
{
    return with(*this, [&](PartialStageDialogData &d) { d.selected = std::move(value); });
}

PartialStageDialogData PartialStageDialogData::withBusy(bool value) const
{
    return with(*this, [&](PartialStageDialogData &d) { d.busy = value; });
}

PartialStageDialogData PartialStageDialogData::withError(std::optional<QString> value) const
{
    return with(*this, [&](PartialStageDialogData &d) { d.error = std::move(value); });
}

}  // namespace quorl
