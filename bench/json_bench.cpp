// Reading one large JSON document (an object of many members, each a small object) through the
// project's reader beside the JSON library's own ordered parse of the same bytes. --keys=N sets the
// member count of the extra run (20,000 by default).

#include "bench_support.h"

#include "core/storage/json.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace quorl;

namespace {

std::string document(int keys)
{
    std::string out = "{";
    for (int i = 0; i < keys; ++i) {
        if (i)
            out += ',';
        out += "\"member" + std::to_string(i) + "\":{\"path\":\"dir/file" + std::to_string(i)
               + ".txt\",\"mode\":\"100644\",\"stage\":0}";
    }
    out += '}';
    return out;
}

void BM_TryParseJson(benchmark::State &state)
{
    const std::string text = document(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(tryParseJson(QByteArrayView(text.data(), qsizetype(text.size())))->size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_LibraryOrderedParse(benchmark::State &state)
{
    const std::string text = document(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(text).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks(argc, argv, [&] {
        const long long keys = bench::sizeArgument(argc, argv, "keys", 20'000);
        for (long long n : {200LL, keys}) {
            benchmark::RegisterBenchmark("BM_TryParseJson", BM_TryParseJson)->Arg(n)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_LibraryOrderedParse", BM_LibraryOrderedParse)
                ->Arg(n)
                ->Unit(benchmark::kMillisecond);
        }
    });
}
