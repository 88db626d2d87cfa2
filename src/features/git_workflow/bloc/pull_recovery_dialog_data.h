#pragma once

// What the pull recovery dialog shows of one saved pull: the record (replaced by the result of a
// restore), whether an action runs and the sentence of the last failure.

#include "core/git/saved_pull.h"
#include "core/state/feature_bloc.h"

#include <QString>

#include <optional>

namespace quorl {

struct PullRecoveryDialogData {
    SavedPullRecord record;
    bool busy = false;
    std::optional<QString> error;

    bool operator==(const PullRecoveryDialogData &) const = default;

    // Copies with one field set; the error can be set back to none.
    PullRecoveryDialogData withRecord(SavedPullRecord value) const;
    PullRecoveryDialogData withBusy(bool value) const;
    PullRecoveryDialogData withError(std::optional<QString> value) const;
};

using PullRecoveryDialogBloc = FeatureBloc<PullRecoveryDialogData>;

// "Pull review" for a record in phase "done", else "Saved pull needs attention".
QString pullRecoveryTitle(const SavedPullRecord &record);
// The banner's sentence: none while nothing was read (no journal, or the first read still runs).
std::optional<QString> savedPullNoticeText(const std::optional<SavedPullRecord> &record, bool readFailed);

}  // namespace quorl
