// Reading a deflated artifact ZIP of test logs beside a plain loop over the same streams: each
// entry inflated by zlib in one call into a buffer of its size, and its CRC-32 taken. The reader
// checks every header and span and feeds the inflater 1,024 bytes at a time. --mib=N sets the
// expanded size (96 by default, in files of 4 MiB); the last line printed is the reader's speed as
// a share of the plain loop's.

#include "core/pipelines/artifact_archive.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench_support.h"

using namespace quorl;

namespace {

// One entry for the plain loop: the raw deflate data, with the size and CRC-32 of the expanded
// bytes.
struct Stream {
    QByteArray deflated;
    qsizetype size;
    quint32 crc;
};

// The same compressed bytes twice, packed in the ZIP and as separate streams in the same order, so
// both benchmarks inflate identical data.
struct Artifact {
    QByteArray zip;
    std::vector<Stream> streams;
};

// Empty until main fills it, which has to happen before the benchmarks run, as they read
// streams.front().
Artifact &artifact()
{
    static Artifact value;
    return value;
}

// Low byte first, as ZIP requires: 0x1234 is written as 34 12. Bits above the lower 16 are
// dropped.
void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark of a local header.
void put32(QByteArray &out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

QByteArray deflateRaw(const QByteArray &bytes)
{
    z_stream stream{};
    // Negative window bits leave out the zlib header and trailer, because a ZIP entry holds bare
    // deflate data.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single call with Z_FINISH can complete; the
    // buffer is cut to the real length afterwards.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A test log of about size bytes: numbered lines of a few repeated words.
QByteArray makeLog(qsizetype size, quint32 seed)
{
    static const char *const words[] = {"PASS", "FAIL", "tests/unit/parser.test.ts", "(12 ms)", "expected",
                                        "received", "golden", "button_masterImage.png", "at", "Object.<anonymous>"};
    QByteArray out;
    // The loop may overshoot by one line. Eight words of at most 25 letters with their spaces take
    // 208 bytes, so the extra 256 also cover the line number and newline.
    out.reserve(size + 256);
    for (qint64 line = 0; out.size() < size; ++line) {
        out += QByteArray::number(line) + ' ';
        for (int i = 0; i < 8; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The shift skips the generator's lowest bits, which repeat after short cycles.
            // Unsigned overflow wraps, so the same seed yields the same log everywhere.
            out += words[(seed >> 8) % (sizeof words / sizeof *words)];
            out += ' ';
        }
        out += '\n';
    }
    // Cut to the exact size, even in the middle of a line, because BytesProcessed relies on equal
    // files.
    out.truncate(size);
    return out;
}

// Writes each local header and its data straight into the ZIP while collecting the central
// directory in a second buffer, which is appended at the end with the closing record. It uses
// plain ZIP fields without ZIP64, so sizes and offsets must fit 32 bits and the file count 16.
Artifact makeArtifact(qsizetype files, qsizetype fileSize)
{
    Artifact made;
    QByteArray directory;
    for (qsizetype i = 0; i < files; ++i) {
        const QByteArray name = "logs/job-" + QByteArray::number(i) + ".txt";
        const QByteArray log = makeLog(fileSize, quint32(i + 1));
        Stream stream{deflateRaw(log), log.size(),
                      quint32(crc32_z(0, reinterpret_cast<const Bytef *>(log.constData()), std::size_t(log.size())))};
        // Taken before the local header is written, since the central record must point to that
        // header's first byte.
        const auto offset = quint32(made.zip.size());
        // Both headers share the run of fields from the version needed to the extra length, so one
        // loop writes them; the central one has an extra version field in front and more fields
        // behind.
        for (QByteArray *out : {&made.zip, &directory}) {
            const bool central = out == &directory;
            put32(*out, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(*out, 20);
            put16(*out, 20);
            put16(*out, 0);
            // Method 8 is deflate; the four zero bytes after it are the time and date.
            put16(*out, 8);
            put32(*out, 0);
            put32(*out, stream.crc);
            put32(*out, quint32(stream.deflated.size()));
            put32(*out, quint32(stream.size));
            put16(*out, quint32(name.size()));
            put16(*out, 0);
            if (central) {
                // Four zero bytes cover the comment length and disk number, and the next two the
                // internal attributes.
                put32(*out, 0);
                put16(*out, 0);
                // The upper half of the external attributes holds the Unix mode, here a regular
                // file with permissions 644.
                put32(*out, 0100644u << 16);
                put32(*out, offset);
            }
            *out += name;
            if (!central)
                *out += stream.deflated;
        }
        // Moved only after both headers have used its sizes and data.
        made.streams.push_back(std::move(stream));
    }
    // Where the directory will begin, so it must be read before the append.
    const auto start = quint32(made.zip.size());
    made.zip += directory;
    put32(made.zip, 0x06054b50);
    put32(made.zip, 0);
    put16(made.zip, quint32(files));
    put16(made.zip, quint32(files));
    put32(made.zip, quint32(directory.size()));
    put32(made.zip, start);
    put16(made.zip, 0);
    return made;
}

void BM_PlainInflate(benchmark::State &state)
{
    for (auto _ : state) {
        // Keeps all expanded files until the pass ends, so memory use grows to the full expanded
        // size.
        std::vector<QByteArray> files;
        for (const Stream &entry : artifact().streams) {
            QByteArray out(entry.size, Qt::Uninitialized);
            z_stream stream{};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(entry.deflated.constData()));
            stream.avail_in = uInt(entry.deflated.size());
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            // The buffer has exactly the expected size, so a stream that does not end within it
            // fails here rather than being cut short.
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
                throw std::runtime_error("inflate");
            inflateEnd(&stream);
            if (crc32_z(0, reinterpret_cast<const Bytef *>(out.constData()), std::size_t(out.size())) != entry.crc)
                throw std::runtime_error("crc");
            files.push_back(std::move(out));
        }
        benchmark::DoNotOptimize(files.size());
    }
    // The first entry's size stands for all, as makeArtifact gives each file the same length. By
    // default that is 24 files of 4 MiB, or 96 MiB a pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(artifact().streams.size()) *
                            artifact().streams.front().size);
}

void BM_ReadArtifactArchive(benchmark::State &state)
{
    for (auto _ : state) {
        const ArtifactFiles files = readArtifactArchive(artifact().zip);
        benchmark::DoNotOptimize(files.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(artifact().streams.size()) *
                            artifact().streams.front().size);
}

}  // namespace

int main(int argc, char **argv)
{
    const long long mib = bench::sizeArgument(argc, argv, "mib", 96);
    const qsizetype fileSize = 4 << 20;
    // Whole division: 96 gives 24 files and 99 also 24, while anything under 4 still gives one, so
    // the list is not empty.
    artifact() = makeArtifact(std::max<qsizetype>(1, qsizetype(mib) / 4), fileSize);
    // Checked before any timing, so a reader that skips entries can't pass for a fast one.
    if (readArtifactArchive(artifact().zip).size() != qsizetype(artifact().streams.size()))
        throw std::runtime_error("the artifact was not read whole");
    for (auto *bench : {benchmark::RegisterBenchmark("BM_PlainInflate", BM_PlainInflate),
                        benchmark::RegisterBenchmark("BM_ReadArtifactArchive", BM_ReadArtifactArchive)})
        bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::Initialize(&argc, argv);
    // These names must match the registered ones above, since they are how the reporter is told
    // which two results to compare.
    bench::SpeedRatioReporter reporter("BM_PlainInflate", "BM_ReadArtifactArchive", "reader speed / plain inflate speed");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
