// Reading a large job log into display lines and sections beside a plain line split of the same
// bytes: both decode the UTF-8 first. The log mixes GitHub time stamps and groups, GitLab section
// markers with their erase-line sequences, and colour codes. --mib=N sets its size (50 by default);
// the last line printed is the parser's speed as a share of the split's.

#include "core/ci/ci_log.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"

using namespace quorl;

namespace {

QByteArray &logBytes()
{
    static QByteArray bytes;
    return bytes;
}

QByteArray makeLog(qsizetype size)
{
    static const char *const words[] = {"compiling", "src/core/ci/ci_log.cpp", "warning:", "unused", "variable",
                                        "npm", "install", "--frozen-lockfile", "PASS", "tests/unit/parser.test.ts",
                                        "(12 ms)", "Downloading", "https://registry.example.com/pkg-1.2.3.tgz", "ok"};
    QByteArray out;
    out.reserve(size + 256);
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    qint64 line = 0;
    while (out.size() < size) {
        ++line;
        const quint32 kind = next() % 100;
        if (line % 40 == 1) {
            out += "2024-05-01T10:11:12.1234567Z ##[group]Run step " + QByteArray::number(line) + '\n';
            continue;
        }
        if (line % 40 == 0) {
            out += "2024-05-01T10:11:52.7654321Z ##[endgroup]\n";
            continue;
        }
        // GitLab sections inside every other group.
        if (line % 80 == 5) {
            out += "\x1b[0Ksection_start:" + QByteArray::number(1700000000 + line) + ":step_" + QByteArray::number(line)
                   + "[collapsed=true]\r\x1b[0K\x1b[36;1mStep " + QByteArray::number(line) + "\x1b[0;m\n";
            continue;
        }
        if (line % 80 == 30) {
            out += "\x1b[0Ksection_end:" + QByteArray::number(1700000010 + line) + ":step_" + QByteArray::number(line - 25)
                   + "\r\x1b[0K\n";
            continue;
        }
        if (kind < 70)
            out += "2024-05-01T10:11:13.0000000Z ";
        if (kind % 10 == 0)
            out += "\x1b[32m";
        const quint32 count = 4 + next() % 12;
        for (quint32 i = 0; i < count; ++i) {
            if (i)
                out += ' ';
            out += words[next() % (sizeof words / sizeof *words)];
        }
        if (kind % 10 == 0)
            out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

void BM_PlainLineSplit(benchmark::State &state)
{
    const QByteArray &bytes = logBytes();
    for (auto _ : state) {
        const QString text = QString::fromUtf8(bytes);
        QStringList lines;
        lines.reserve(text.count(u'\n') + 1);
        qsizetype from = 0;
        for (qsizetype feed; (feed = text.indexOf(u'\n', from)) >= 0; from = feed + 1)
            lines.append(text.sliced(from, feed - from));
        lines.append(text.sliced(from));
        benchmark::DoNotOptimize(lines.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_CiLog(benchmark::State &state)
{
    const QByteArray &bytes = logBytes();
    qsizetype sections = 0;
    for (auto _ : state) {
        const CiLog log(QString::fromUtf8(bytes), false);
        benchmark::DoNotOptimize(log.lines.size());
        sections = log.sections.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["sections"] = double(sections);
}

}  // namespace

int main(int argc, char **argv)
{
    const long long mib = bench::sizeArgument(argc, argv, "mib", 50);
    logBytes() = makeLog(qsizetype(mib) * 1024 * 1024);
    // One untimed pass of each first, so that neither pays for growing the heap.
    benchmark::DoNotOptimize(CiLog(QString::fromUtf8(logBytes()), false).lines.size());
    benchmark::DoNotOptimize(QString::fromUtf8(logBytes()).split(u'\n').size());
    for (auto *bench : {benchmark::RegisterBenchmark("BM_PlainLineSplit", BM_PlainLineSplit),
                        benchmark::RegisterBenchmark("BM_CiLog", BM_CiLog)})
        bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    benchmark::Initialize(&argc, argv);
    bench::SpeedRatioReporter reporter("BM_PlainLineSplit", "BM_CiLog", "parser speed / plain split speed",
                                      " (at least 0.50 expected)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
