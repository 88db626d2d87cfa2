/*
 * Builds the error for a lost process worker and supplies its two fixed messages.
 */
#include "core/platform/process_spawner.h"

using namespace Qt::StringLiterals;

namespace quorl {

ProcessSpawnerLost::ProcessSpawnerLost(QString m) : message(std::move(m))
{
    // Reads the member, not the parameter, which has already been moved from.
    setText(u"ProcessSpawnerLost: "_s + message);
}

QString ProcessSpawnerLost::stoppedMessage() { return u"The process worker stopped before the command finished."_s; }

QString ProcessSpawnerLost::closedMessage() { return u"The process worker was closed before the command finished."_s; }

}  // namespace quorl
