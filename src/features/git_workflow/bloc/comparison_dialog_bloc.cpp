/*
 * Tracks which change of a comparison is shown: it starts on the first one, and a different choice
 * goes out through update().
 */
#include "features/git_workflow/bloc/comparison_dialog_bloc.h"

namespace quorl {

namespace {

ComparisonDialogData firstOf(const QList<GitChange> &changes)
{
    // selected stays none for an empty list, where first() would have no element to return.
    ComparisonDialogData data;
    if (!changes.isEmpty())
        data.selected = changes.first();
    return data;
}

}  // namespace

ComparisonDialogBloc::ComparisonDialogBloc(const QList<GitChange> &changes, QObject *parent)
    : FeatureBloc<ComparisonDialogData>(firstOf(changes), QWEventConcurrency::sequential, parent)
{
}

void ComparisonDialogBloc::select(const GitChange &change)
{
    const DataPtr &current = data();
    if (current && current->selected == change)
        return;
    update(current ? current->copyWith(change) : ComparisonDialogData{change});
}

}  // namespace quorl
