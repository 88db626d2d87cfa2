#pragma once

// Runs each child in the calling thread, on its event loop, without blocking it. Holds nothing.

#include "core/platform/process_spawner.h"

namespace quorl {

class DirectProcessSpawner final : public ProcessSpawner {
public:
    constexpr DirectProcessSpawner() = default;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override;
    QCoro::Task<> close() override;
};

}  // namespace quorl
