#pragma once

// The one failure of CI and review work.

#include "core/platform/time.h"
#include "core/state/errors.h"

#include <optional>

namespace quorl {

class CiFailure : public Failure {
public:
    explicit CiFailure(QString message, bool reconnect = false, bool outcomeUnknown = false,
                       std::optional<Micros> retryAt = std::nullopt, std::optional<int> status = std::nullopt)
        : Failure(std::move(message)), reconnect(reconnect), outcomeUnknown(outcomeUnknown), retryAt(retryAt),
          status(status)
    {
    }

    // The connection must be verified again.
    bool reconnect;
    // A write may or may not have been carried out by the provider.
    bool outcomeUnknown;
    // The provider asked not to be called before this time.
    std::optional<Micros> retryAt;
    // The HTTP status that caused the failure.
    std::optional<int> status;
};

}  // namespace quorl
