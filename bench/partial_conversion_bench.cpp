// Making a clone lighter: the whole conversion of a full clone (fetch, three packs, configuration,
// checks, one download, final repack) beside Git's own "git repack -a -d --filter=blob:none",
// which only rewrites the packs. The clone's file versions add up to "--megabytes=N" (default 50)
// of bytes that do not compress, in 100 commits of 10 files. Needs Git 2.44 or newer: the install
// folder "--git=FOLDER", else QUORL_NEWER_GIT, else the newest build of scripts/newer-git.sh.
//
// The repositories are made in a new private temporary folder of this run and removed afterwards;
// each iteration converts a fresh copy of the clone (the copying is not timed).

#include "bench_support.h"

#include "core/git/git_service.h"
#include "core/workflows/partial_conversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

long long megabytes = 50;
QString root;
QString templateClone;

QString newerGit(int &argc, char **argv)
{
    const std::string prefix = "--git=";
    QString folder;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            folder = QString::fromLocal8Bit(argv[i] + prefix.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (folder.isEmpty() && QFile::exists(qEnvironmentVariable("QUORL_NEWER_GIT") + u"/bin/git"_s))
        folder = qEnvironmentVariable("QUORL_NEWER_GIT");
    if (folder.isEmpty()) {
        const QString home = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + u"/.cache"_s);
        QStringList builds = QDir(home).entryList({u"quorl-git-*"_s}, QDir::Dirs, QDir::Name);
        for (auto it = builds.crbegin(); it != builds.crend() && folder.isEmpty(); ++it)
            if (QFile::exists(home + u'/' + *it + u"/.complete"_s))
                folder = home + u'/' + *it;
    }
    if (folder.isEmpty() || !QFile::exists(folder + u"/bin/git"_s))
        throw std::runtime_error("No Git 2.44 or newer found: run scripts/newer-git.sh or pass --git=FOLDER.");
    return folder;
}

// 100 commits of 10 files, each version megabytes * 1 MiB / 1000 bytes of noise.
void makeClone()
{
    const long long fileBytes = megabytes * 1'048'576 / 1000;
    QByteArray import;
    quint32 state = 12345;
    QByteArray content(int(fileBytes), Qt::Uninitialized);
    for (int c = 0; c < 100; ++c) {
        import += "commit refs/heads/main\ncommitter Bench <bench@example.com> " + QByteArray::number(1'700'000'000 + c)
                  + " +0000\ndata 7\nversion\n";
        for (int f = 0; f < 10; ++f) {
            for (char &byte : content) {
                state = state * 1'664'525u + 1'013'904'223u;
                byte = char(state >> 24);
            }
            import += "M 100644 inline file" + QByteArray::number(f) + ".bin\ndata " + QByteArray::number(content.size())
                      + '\n' + content + '\n';
        }
    }
    writeFile(root + u"/import"_s, import);
    import.clear();
    const QString origin = root + u"/origin.git"_s;
    templateClone = root + u"/clone"_s;
    runShell(u"git init -q --bare -b main "_s + word(origin) + u" && cd "_s + word(origin)
             + u" && git fast-import --quiet < ../import && git config uploadpack.allowFilter true"_s
             + u" && git config uploadpack.allowAnySHA1InWant true && git gc -q && cd .. && rm import"_s
             + u" && git clone -q file://"_s + word(origin) + u' ' + word(templateClone));
}

void freshCopy(const QString &target)
{
    runShell(u"rm -rf "_s + word(target) + u" && cp -a "_s + word(templateClone) + u' ' + word(target));
}

void BM_MakeLighter(benchmark::State &state)
{
    const QString copy = root + u"/converted"_s;
    GitService service;
    qint64 before = 0;
    qint64 after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(copy);
        const GitRepository repository = drive(service.open(copy));
        state.ResumeTiming();
        const LighterResult result = drive(PartialConversion::makeLighter(service, repository, {}));
        before = result.before;
        after = result.after;
    }
    state.counters["MB_before"] = double(before) / 1'048'576;
    state.counters["MB_after"] = double(after) / 1'048'576;
    drive(service.dispose());
}

void BM_GitRepackWithoutBlobs(benchmark::State &state)
{
    const QString copy = root + u"/repacked"_s;
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(copy);
        state.ResumeTiming();
        runShell(u"cd "_s + word(copy) + u" && git repack -q -a -d --filter=blob:none"_s);
    }
}

}  // namespace

BENCHMARK(BM_MakeLighter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GitRepackWithoutBlobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder(QDir::tempPath() + u"/quorl-bench-lighter-XXXXXX"_s);
    if (!folder.isValid()) {
        fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    root = folder.path();
    return runBenchmarks(argc, argv, [&] {
        megabytes = sizeArgument(argc, argv, "megabytes", megabytes);
        const QString git = newerGit(argc, argv);
        qputenv("PATH", QFile::encodeName(git + u"/bin:"_s) + qgetenv("PATH"));
        makeClone();
    });
}
