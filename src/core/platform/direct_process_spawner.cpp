/*
 * Packs the arguments into a SpawnRequest and awaits collectChild, whose result or exception
 * reaches the caller unchanged; close finishes at once.
 */
#include "core/platform/direct_process_spawner.h"

#include "core/platform/child_collector.h"

namespace quorl {

QCoro::Task<SpawnResult> DirectProcessSpawner::run(QString executable, QStringList arguments, SpawnOptions options)
{
    co_return co_await collectChild(SpawnRequest::of(0, std::move(executable), std::move(arguments), std::move(options)));
}

QCoro::Task<> DirectProcessSpawner::close()
{
    co_return;
}

}  // namespace quorl
