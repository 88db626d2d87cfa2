#pragma once

// The state of the comparison dialog: which of the compared files is shown.

#include "core/git/git_model.h"
#include "core/state/feature_bloc.h"

#include <QList>

#include <optional>

namespace quorl {

struct ComparisonDialogData {
    std::optional<GitChange> selected;

    ComparisonDialogData copyWith(std::optional<GitChange> value) const { return {std::move(value)}; }
    bool operator==(const ComparisonDialogData &) const = default;
};

class ComparisonDialogBloc : public FeatureBloc<ComparisonDialogData> {
public:
    // Starts with the first change selected (none for an empty list).
    explicit ComparisonDialogBloc(const QList<GitChange> &changes, QObject *parent = nullptr);

    // Publishes only when change differs from the selected one.
    void select(const GitChange &change);
};

}  // namespace quorl
