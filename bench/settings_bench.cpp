// Loading and saving the settings file at its limits: 10,000 session labels, 100 custom palettes and
// 1,000 projects (each listed in one of three workspaces).

#include "bench_support.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/storage/json.h"
#include "core/storage/secure_file.h"
#include "core/storage/settings_json.h"
#include "core/theme/custom_palette.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <exception>
#include <stdexcept>
#include <string>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Builds one settings document with fixed contents, writes it to a temporary folder through
// SecureFile, and times loading, saving, encoding, parsing, sealing and opening it. The benchmarks
// share one fixture, made on first use, so they work from the same text and the same file. main
// puts a fixed key label in the environment before the first benchmark runs. sealedUnder replaces
// that label for a single seal and then puts it back, so the two open benchmarks differ only in
// the label their input was sealed under.
const char *const benchLabel = "label of the benchmarks, 30 c.";

// The benchmarks read the workspace straight after this call, so the task has to be finished when
// it returns.
void run(QCoro::Task<> task)
{
    bench::drive(std::move(task));
}

// Gives each role its own colour from the seed, the same in every run. With seed 1 the first role
// gets 977 + 131 = 1108, written as "FF000454".
Json paletteSide(int seed)
{
    Json side = Json::object();
    int n = 0;
    for (PaletteColorRole role : paletteColorRoles) {
        // Eight hex digits and the closing zero byte.
        char colour[9];
        std::snprintf(colour, sizeof colour, "FF%06X", (seed * 977 + ++n * 131) & 0xFFFFFF);
        side[toStd(toName(role))] = colour;
    }
    return side;
}

Json fullDocument()
{
    Json document = Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default","workspaces":[
        {"id":"default","name":"Personal","color":4285698805,"projects":[],"accountIds":[]},
        {"id":"work","name":"Work","color":4292453468,"projects":[],"accountIds":[]},
        {"id":"open-source","name":"Open source","color":4284923811,"projects":[],"accountIds":[]}],
        "projects":[],"accounts":[]})");
    // The project's id comes from its ".git" path and is repeated in a workspace's list, which
    // ties the two entries together. i % 3 deals the projects out in turn: 334 to the first
    // workspace and 333 to each of the others. The first 20 paths also become the recent list,
    // which push_back creates, since the document above has none.
    for (int i = 0; i < 1000; ++i) {
        const std::string path = "/home/user/src/project-" + std::to_string(i);
        const std::string id = toStd(GitWorkspace::projectIdOf(QString::fromStdString(path + "/.git")));
        document["projects"].push_back(
            Json{{"id", id}, {"name", "project-" + std::to_string(i)}, {"path", path}, {"commonDir", path + "/.git"}});
        document["workspaces"][i % 3]["projects"].push_back(Json{{"projectId", id}, {"path", path}});
        if (i < 20)
            document["recent"].push_back(path);
    }
    // The dark side's seed is 1000 higher, so no light side shares a seed with a dark one.
    for (int i = 0; i < 100; ++i) {
        const Json palette{{"type", "quorl-palette"}, {"version", 1}, {"name", "Palette " + std::to_string(i)},
                           {"light", paletteSide(i)}, {"dark", paletteSide(i + 1000)}};
        document["customPalettes"].push_back(Json{{"id", "custom-" + std::to_string(1700000000000000 + i)}, {"palette", palette}});
    }
    Json labels = Json::object();
    // Counting up from a fixed number keeps the keys distinct: 0 ends in 5eed0000 and 9999 in
    // 5eed270f. Every fourth label has an alias and the others a null one; every seventh is
    // pinned, so label 28 has both and label 1 neither.
    for (int i = 0; i < 10'000; ++i) {
        Json label{{"alias", i % 4 == 0 ? Json("Session " + std::to_string(i)) : Json(nullptr)}, {"pinned", i % 7 == 0}};
        settings_json::append(labels, u"session:claude-code:"_s + QString::number(0x5eed0000 + i, 16), std::move(label));
    }
    document["sessionLabels"] = std::move(labels);
    return document;
}

// Members are made in this order and destroyed in reverse: core has to come before the reference
// taken from it, and the folder outlives core.
struct Fixture {
    QTemporaryDir dir;
    QString file;
    QByteArray text;
    CoreServices core;
    GitService &service = core.git();

    Fixture()
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        file = dir.filePath(u"quorl/settings.secure"_s);
        // The plain text is kept beside the file, so that the parsing and sealing benchmarks need
        // no disk access.
        text = dumpJson(fullDocument());
        SecureFile(file, u"preferences"_s).writeNow(QString::fromUtf8(text));
    }
};

Fixture &fixture()
{
    // Made on the first call and not at program start, so main has already set the key label and
    // created the application object.
    static Fixture shared;
    return shared;
}

void BM_Load(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // A new workspace in each pass, so that no pass starts with settings already loaded. The
        // label count is checked because a load that gave up early would otherwise pass for a fast
        // one.
        GitWorkspace workspace(&f.service, &f.core.backups(), f.file);
        run(workspace.load());
        if (workspace.readOnly() || workspace.sessionLabels().size() != 10'000)
            state.SkipWithError("the file did not load");
    }
    state.counters["bytes"] = double(f.text.size());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State &state)
{
    Fixture &f = fixture();
    // Loaded once, outside the timed loop. Nothing is edited between passes, so each one saves the
    // same state.
    GitWorkspace workspace(&f.service, &f.core.backups(), f.file);
    run(workspace.load());
    for (auto _ : state) {
        run(workspace.save());
        if (workspace.notice())
            state.SkipWithError("the write failed");
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// The parts: building and encoding the document, and decoding it.
void BM_EncodeDocument(benchmark::State &state)
{
    Fixture &f = fixture();
    // preferencesDocument() is called inside the loop, so building the document is timed together
    // with its encoding.
    GitWorkspace workspace(&f.service, &f.core.backups(), f.file);
    run(workspace.load());
    for (auto _ : state)
        benchmark::DoNotOptimize(dumpJson(workspace.preferencesDocument()));
}
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond);

void BM_ParseDocument(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(settings_json::parseDocument(f.text));
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

// For comparison: the JSON library's own parser into the same ordered document.
void BM_ParseDocumentWithLibraryParser(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseJson(f.text));
}
BENCHMARK(BM_ParseDocumentWithLibraryParser)->Unit(benchmark::kMillisecond);

void BM_SealAndOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString text = QString::fromUtf8(f.text);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureFile::open(SecureFile::seal(text, u"preferences"_s), u"preferences"_s));
}
BENCHMARK(BM_SealAndOpen)->Unit(benchmark::kMillisecond);

// The fixture's document sealed under the given label.
QByteArray sealedUnder(const char *label)
{
    // forgetKey follows both changes of the label, so that the next seal or open starts from the
    // label now set. Without the second call, BM_OpenFromBefore could still open its line with the
    // key that sealed it.
    const QByteArray before = qgetenv(SecureFile::keyLabelVariable);
    qputenv(SecureFile::keyLabelVariable, label);
    SecureFile::forgetKey();
    const QByteArray line = SecureFile::seal(QString::fromUtf8(fixture().text), u"preferences"_s);
    qputenv(SecureFile::keyLabelVariable, before);
    SecureFile::forgetKey();
    return line;
}

void BM_Open(benchmark::State &state)
{
    // Sealed under the label that main set, so the current key fits. This is the figure to compare
    // BM_OpenFromBefore with.
    const QByteArray line = sealedUnder(benchLabel);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureFile::open(line, u"preferences"_s));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// A file from before the installation had its label: the label's key fails, the default's opens it.
void BM_OpenFromBefore(benchmark::State &state)
{
    const QByteArray line = sealedUnder("quorl local secure storage key");
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureFile::open(line, u"preferences"_s));
}
BENCHMARK(BM_OpenFromBefore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // A fixed key label, so that the benchmark never makes and keeps one for the user.
    qputenv(SecureFile::keyLabelVariable, benchLabel);
    QCoreApplication app(argc, argv);
    // Initialize takes the benchmark library's own flags out of argv; whatever is left is reported
    // below and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
