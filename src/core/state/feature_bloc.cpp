/*
 * Disposing first sets the flag that stops set(), then disconnects every changed() listener.
 */
#include "core/state/feature_bloc.h"

namespace quorl {

void FeatureMirrorBase::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    QObject::disconnect(this, &FeatureMirrorBase::changed, nullptr, nullptr);
}

}  // namespace quorl
