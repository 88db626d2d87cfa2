// The checking reader of backup folders over large manifests, and its JSON parse beside
// nlohmann's own ordered parse (typical manifests, and an object with very many members). The
// overlap check of working and ignored files sorts the paths; beside it, the same check done
// pairwise, which is what a section of 200,000 entries must not cost.

#include "core/backups/backup_reader.h"
#include "core/backups/backup_records.h"
#include "core/storage/atomic_file.h"
#include "core/storage/crypto.h"
#include "core/storage/no_follow.h"

#include <QDir>

#include <algorithm>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

QByteArray pathOf(qsizetype i)
{
    return "src/module" + QByteArray::number(i % 97) + "/file" + QByteArray::number(i) + ".cpp";
}

// A manifest with `count` entries in "index" and in "working" (all oid-only, as unchanged files),
// and as many stored files in "ignored" when withIgnored is set.
QByteArray manifestText(qsizetype count, bool withIgnored = false)
{
    const QByteArray oid = QByteArray(40, 'a');
    QByteArray index = "[";
    QByteArray working = "[";
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray path = pathOf(i);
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
    QByteArray ignored;
    if (withIgnored) {
        const QByteArray digest = QByteArray(64, 'b');
        ignored = R"(,"ignored":[)";
        for (qsizetype i = 0; i < count; ++i) {
            if (i)
                ignored += ',';
            ignored += R"({"path":"build/)" + pathOf(i) + R"(.o","mode":"100644","digest":")" + digest
                       + R"(","oid":null,"stage":0})";
        }
        ignored += ']';
    }
    return R"({"schema":3,"id":"1-a","created":"2026-01-01T00:00:00.000Z","reason":"Manual backup",)"
           R"("repositoryPath":"/w","commonDir":"/w/.git","head":null,"branch":"","objectFormat":"sha1","base":[],)"
           R"("index":)"
           + index + R"(,"working":)" + working + ignored + R"(,"bytes":0})";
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
    const QByteArray manifest = manifestText(state.range(0), state.range(1) != 0);
    writeFileAtomically(folder + u"/manifest.json"_s, manifest);
    writeFileAtomically(folder + u"/manifest.sha256"_s, Digest::sha256(manifest).toHex());
    qsizetype entries = 0;
    for (auto _ : state) {
        const LoadedBackup loaded = backups::loadBackupFolder(folder);
        entries = loaded.index.size() + loaded.working.size() + loaded.ignored.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    state.counters["MiB"] = double(manifest.size()) / 1048576.0;
    removeTreeNoFollow(folder.left(folder.lastIndexOf(u'/')));
}
BENCHMARK(BM_LoadBackupFolder)
    ->Args({20'000, 0})
    ->Args({200'000, 0})
    ->Args({20'000, 1})
    ->Args({200'000, 1})
    ->Unit(benchmark::kMillisecond);

// Working and ignored paths of one manifest, as the loader holds them.
struct Files {
    QStringList working;
    QStringList ignored;
};

Files filesOf(qsizetype count)
{
    Files files;
    for (qsizetype i = 0; i < count; ++i) {
        files.working.append(QString::fromLatin1(pathOf(i)));
        files.ignored.append(u"build/"_s + QString::fromLatin1(pathOf(i)) + u".o"_s);
    }
    return files;
}

bool overlapsPairwise(const QString &a, const QString &b)
{
    return a == b || (a.size() > b.size() && a.startsWith(b) && a[b.size()] == u'/')
           || (b.size() > a.size() && b.startsWith(a) && b[a.size()] == u'/');
}

// The check by sorting: descendants of a path follow it directly.
void BM_OverlapSorted(benchmark::State &state)
{
    const Files files = filesOf(state.range(0));
    for (auto _ : state) {
        QStringList all = files.working + files.ignored;
        std::sort(all.begin(), all.end(), [](const QString &x, const QString &y) { return backups::pathOrderLess(x, y); });
        bool found = false;
        for (qsizetype i = 1; i < all.size() && !found; ++i)
            found = overlapsPairwise(all[i], all[i - 1]);
        benchmark::DoNotOptimize(found);
    }
    state.counters["paths"] = double(2 * state.range(0));
}
BENCHMARK(BM_OverlapSorted)->Arg(2'000)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The same check comparing every working path with every ignored path.
void BM_OverlapPairwise(benchmark::State &state)
{
    const Files files = filesOf(state.range(0));
    for (auto _ : state) {
        bool found = false;
        for (const QString &w : files.working)
            for (const QString &i : files.ignored)
                found = found || overlapsPairwise(w, i);
        benchmark::DoNotOptimize(found);
    }
    state.counters["paths"] = double(2 * state.range(0));
}
BENCHMARK(BM_OverlapPairwise)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_ParseOrderedLinear(benchmark::State &state, QByteArray text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOrderedJson(text));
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
