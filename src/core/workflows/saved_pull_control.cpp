/*
 * Stores the step and the cancel flag of a run and emits one signal for both, so a listener reads
 * the control again to learn what changed.
 */
#include "core/workflows/saved_pull_control.h"

namespace quorl {

void SavedPullControl::setValue(SavedPullStep value)
{
    if (value == _value)
        return;
    _value = value;
    Q_EMIT changed();
}

void SavedPullControl::cancel()
{
    // Nothing here clears the flag again.
    _cancelled = true;
    Q_EMIT changed();
}

QMetaObject::Connection SavedPullControl::addListener(std::function<void()> listener)
{
    return connect(this, &SavedPullControl::changed, this, std::move(listener));
}

void SavedPullControl::removeListener(const QMetaObject::Connection &listener) { disconnect(listener); }

void SavedPullControl::dispose() { disconnect(this, &SavedPullControl::changed, nullptr, nullptr); }

}  // namespace quorl
