// Reading lsof's listing of a whole system: one pass over the output, each name tested against the
// asked paths.

#include "core/platform/file_holders.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// processes × files per process open files, a tenth of them below /work/repo.
QByteArray listing(int processes, int filesPerProcess)
{
    QByteArray out;
    for (int p = 1; p <= processes; ++p) {
        out += "p" + QByteArray::number(p) + "\ncproc" + QByteArray::number(p) + "\n";
        for (int f = 0; f < filesPerProcess; ++f) {
            out += "f" + QByteArray::number(f) + "\n";
            if (f % 10 == 0)
                out += "n/work/repo/src/file" + QByteArray::number(f) + ".cpp\n";
            else
                out += "n/usr/lib/x86_64-linux-gnu/lib" + QByteArray::number(f) + ".so.6\n";
        }
    }
    return out;
}

void parseListing(benchmark::State &state)
{
    const QByteArray out = listing(500, 200);  // 100,000 open files
    QStringList paths;
    for (int i = 0; i < state.range(0); ++i)
        paths << u"/work/other"_s + QString::number(i);
    paths << u"/work/repo"_s;
    for (auto _ : state)
        benchmark::DoNotOptimize(quorl::FileHolders::parseLsof(out, paths, 0));
    state.SetBytesProcessed(state.iterations() * out.size());
    state.counters["files"] = 100'000;
}

}  // namespace

BENCHMARK(parseListing)->Arg(0)->Arg(9)->Arg(99)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
