// The checking reader of backup folders over large manifests, and its JSON parse beside
// nlohmann's own ordered parse (typical manifests, and an object with very many members).

#include "core/git/backups/backup_reader.h"
#include "core/git/backups/backup_records.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"

#include <QDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// A manifest with `count` entries in "index" and in "working" (all oid-only, as unchanged files).
QByteArray manifestText(qsizetype count)
{
    const QByteArray oid = QByteArray(40, 'a');
    QByteArray index = "[";
    QByteArray working = "[";
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray path = "src/module" + QByteArray::number(i % 97) + "/file" + QByteArray::number(i) + ".cpp";
        const QByteArray entry = R"({"path":")" + path + R"(","mode":"100644","digest":null,"oid":")" + oid
                                 + R"(","stage":0})";
        if (i) {
            index += ',';
            working += ',';
        }
        index += entry;
        working += entry;
    }
    index += ']';
    working += ']';
    return R"({"schema":3,"id":"1-a","created":"2026-01-01T00:00:00.000Z","reason":"Manual backup",)"
           R"("repositoryPath":"/w","commonDir":"/w/.git","head":null,"branch":"","objectFormat":"sha1","base":[],)"
           R"("index":)"
           + index + R"(,"working":)" + working + R"(,"bytes":0})";
}

QByteArray wideObject(qsizetype members)
{
    QByteArray text = "{";
    for (qsizetype i = 0; i < members; ++i) {
        if (i)
            text += ',';
        text += "\"k" + QByteArray::number(i) + "\":0";
    }
    return text + '}';
}

void BM_LoadBackupFolder(benchmark::State &state)
{
    const QString folder = makeTemporaryFolder(QDir::tempPath(), QStringLiteral("quorl-bench-")) + u"/1-a"_s;
    QDir().mkpath(folder);
    const QByteArray manifest = manifestText(state.range(0));
    writeFileAtomically(folder + u"/manifest.json"_s, manifest);
    writeFileAtomically(folder + u"/manifest.sha256"_s, Digest::sha256(manifest).toHex());
    qsizetype entries = 0;
    for (auto _ : state) {
        const LoadedBackup loaded = backups::loadBackupFolder(folder);
        entries = loaded.index.size() + loaded.working.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    state.counters["MiB"] = double(manifest.size()) / 1048576.0;
    removeTreeNoFollow(folder.left(folder.lastIndexOf(u'/')));
}
BENCHMARK(BM_LoadBackupFolder)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_ParseOrderedLinear(benchmark::State &state, QByteArray text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(backups::parseOrderedJson(text));
}

void BM_ParseOrderedNlohmann(benchmark::State &state, QByteArray text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(text.begin(), text.end()));
}

BENCHMARK_CAPTURE(BM_ParseOrderedLinear, manifest_200k, manifestText(200'000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseOrderedNlohmann, manifest_200k, manifestText(200'000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseOrderedLinear, object_50k_members, wideObject(50'000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseOrderedNlohmann, object_50k_members, wideObject(50'000))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
