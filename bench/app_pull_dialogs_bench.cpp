// The pull dialogs as the user meets them: the dirty-pull choice and the pull recovery dialog built
// and painted for the first time, and a banner refresh that changes nothing, beside the git status
// that feeds the choice (run on a small repository, as the pre-check runs it).

#include "bench_support.h"
#include "features/git_workflow/presentation/pull_dialogs.h"
#include "features/git_workflow/presentation/pull_recovery_dialog.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Builds a record in memory from hand-made JSON, so no saved pull has to exist on disk. Only the
// phase differs between callers. The base, target and stash ids are 40 equal letters, the length
// of a SHA-1 in hex.
SavedPullRecord benchRecord(const QString &phase)
{
    Json data = Json::object();
    data["schema"] = 1;
    data["id"] = "1767225660000000-0a1b2c3d";
    data["repository"] = "/work/repository";
    data["branch"] = "main";
    data["base"] = std::string(40, 'a');
    data["target"] = std::string(40, 'b');
    data["backupId"] = "1767225660000000-backup";
    data["stash"] = std::string(40, 'c');
    data["phase"] = toStd(phase);
    data["message"] =
        "Pulled updates and restored local changes, including staging. The stash and backup are retained.";
    return SavedPullRecord(std::move(data));
}

// Argument 1 passes a plan and no reason, 0 the reason text and no plan, so exactly one of the two
// optionals is set. The dialog is made inside the loop, so every iteration pays for construction,
// layout, painting and destruction.
void BM_DirtyPullDialogFirstPaint(benchmark::State &state)
{
    SavedPullPlan plan;
    plan.branch = u"main"_s;
    plan.backupsEnabled = true;
    const bool withPlan = state.range(0) != 0;
    for (auto _ : state) {
        DirtyPullDialog dialog(u"main"_s, 4, withPlan ? std::optional<SavedPullPlan>(plan) : std::nullopt,
                               withPlan ? std::nullopt : std::optional<QString>(u"Set a single upstream branch."_s));
        // The dialog is never shown, so it is sized to its content before grab() renders it.
        dialog.adjustSize();
        QPixmap picture = dialog.grab();
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_DirtyPullDialogFirstPaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Argument 1 gives the phase "done", 0 gives "attention". The record is made once, outside the
// timed loop.
void BM_PullRecoveryDialogFirstPaint(benchmark::State &state)
{
    const SavedPullRecord record = benchRecord(state.range(0) ? u"done"_s : u"attention"_s);
    for (auto _ : state) {
        PullRecoveryDialog dialog(nullptr, GitRepository{}, record, {});
        dialog.adjustSize();
        QPixmap picture = dialog.grab();
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_PullRecoveryDialogFirstPaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A page build that hands the banner what it had: no read, nothing rebuilt.
void BM_SavedPullNoticeUnchanged(benchmark::State &state)
{
    SavedPullNotice notice;
    GitRepository repository;
    repository.path = u"/work/repository"_s;
    // This call takes in the inputs before timing starts, so that no iteration of the loop is the
    // first one.
    notice.setInputs(nullptr, repository, 1, [] {});
    for (auto _ : state) {
        notice.setInputs(nullptr, repository, 1, [] {});
        benchmark::DoNotOptimize(notice.reads());
    }
}
BENCHMARK(BM_SavedPullNoticeUnchanged)->Unit(benchmark::kMicrosecond);

// The comparison: the status read that the pull's pre-check runs, on a repository of 20 files.
void BM_GitStatusOfSmallRepository(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.path();
    // Runs one git command in the folder and returns its standard output. The -1 waits without a
    // time limit, where Qt's default gives up after 30 seconds.
    const auto git = [&](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(path);
        process.start(u"git"_s, arguments);
        process.waitForFinished(-1);
        return process.readAllStandardOutput();
    };
    git({u"init"_s, u"-q"_s});
    for (int i = 0; i < 20; ++i) {
        QFile file(path + u"/file-"_s + QString::number(i) + u".txt"_s);
        if (file.open(QIODevice::WriteOnly))
            file.write("line\n");
    }
    git({u"add"_s, u"-A"_s});
    git({u"-c"_s, u"user.name=bench"_s, u"-c"_s, u"user.email=bench@localhost.invalid"_s, u"commit"_s, u"-q"_s, u"-m"_s,
         u"files"_s});
    QFile changed(path + u"/file-3.txt"_s);
    if (changed.open(QIODevice::Append))
        changed.write("changed\n");
    // QFile buffers its writes and this object lives to the end of the function, so the close puts
    // the text on disk before the first status.
    changed.close();
    for (auto _ : state) {
        QByteArray status = git({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_GitStatusOfSmallRepository)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // QApplication picks its platform plugin while it is constructed, so the variable must be set
    // before that. A value already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadAppFonts();
    return quorl::bench::runBenchmarks(argc, argv, [] {});
}
