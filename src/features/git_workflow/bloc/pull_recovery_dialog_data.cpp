/*
 * Makes changed copies of the recovery dialog's data and words a saved pull's title and banner
 * from whether its record is complete.
 */
#include "features/git_workflow/bloc/pull_recovery_dialog_data.h"

using namespace Qt::StringLiterals;

namespace quorl {

PullRecoveryDialogData PullRecoveryDialogData::withRecord(SavedPullRecord value) const
{
    PullRecoveryDialogData next = *this;
    next.record = std::move(value);
    return next;
}

PullRecoveryDialogData PullRecoveryDialogData::withBusy(bool value) const
{
    PullRecoveryDialogData next = *this;
    next.busy = value;
    return next;
}

PullRecoveryDialogData PullRecoveryDialogData::withError(std::optional<QString> value) const
{
    PullRecoveryDialogData next = *this;
    next.error = std::move(value);
    return next;
}

QString pullRecoveryTitle(const SavedPullRecord &record)
{
    return record.complete() ? u"Pull review"_s : u"Saved pull needs attention"_s;
}

std::optional<QString> savedPullNoticeText(const std::optional<SavedPullRecord> &record, bool readFailed)
{
    // A failed read outranks a complete record: with both, the banner asks for attention although
    // pullRecoveryTitle still says "Pull review" for that record.
    if (record && record->complete() && !readFailed)
        return u"Saved pull finished. Review the result."_s;
    // Also reached without a record when the read failed.
    if (record || readFailed)
        return u"Saved pull needs attention. Recovery data has been retained."_s;
    return std::nullopt;
}

}  // namespace quorl
