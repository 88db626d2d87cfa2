// The workspace sidebar opening a workspace of 20 projects with 3 worktrees each ("--projects=N"):
// a verified reload (Git runs `worktree list` in every project and every folder is tested) until
// its final apply, with the time of its first partial result and the longest stretch the main
// thread was held (a 1 ms timer ticks throughout), and one rebuild and paint of every row; beside
// as many plain `git worktree list` runs and an idle event loop's longest gap on the same machine.
// The repositories are made in a new private temporary folder of this run and removed afterwards.

#include "bench_support.h"

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/git/open_repository_model.h"
#include "core/settings/git_workspace.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "core/storage/secure_file.h"
#include "features/navigation/domain/sidebar_state.h"
#include "features/navigation/presentation/workspace_sidebar.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

long long projectCount = 20;
std::unique_ptr<QTemporaryDir> folder;
QStringList repositories;

QString jsonText(const QString &text) { return QString::fromUtf8(dumpJson(Json(text.toStdString()))); }

void makeProjects()
{
    folder = std::make_unique<QTemporaryDir>();
    QString script = u"set -e\n"_s + exportEnvironment();
    for (long long p = 0; p < projectCount; ++p) {
        const QString repo = folder->path() + u"/project%1"_s.arg(p);
        repositories << repo;
        script += gitCommand({u"init"_s, u"-q"_s, u"-b"_s, u"main"_s, repo}) + u'\n';
        script += gitCommand({u"-C"_s, repo, u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"first"_s}) + u'\n';
        for (int w = 0; w < 2; ++w)
            script += gitCommand({u"-C"_s, repo, u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"topic%1"_s.arg(w),
                                  repo + u"-wt%1"_s.arg(w)})
                      + u'\n';
    }
    const QString file = folder->path() + u"/make.sh"_s;
    writeFile(file, script.toUtf8());
    runScriptFile(file);
}

void BM_GitWorktreeListOfEveryProject(benchmark::State &state)
{
    GitService service;
    for (auto _ : state) {
        for (const QString &repo : std::as_const(repositories)) {
            QCoro::Task<QByteArray> listing = service.run(repo, {u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s});
            benchmark::DoNotOptimize(drive(std::move(listing)).size());
        }
    }
    drive(service.dispose());
    state.counters["projects"] = double(projectCount);
}

void BM_SidebarVerifiedReload(benchmark::State &state)
{
    CoreServices core;
    QString projects;
    QString members;
    for (qsizetype p = 0; p < repositories.size(); ++p) {
        const QString &repo = repositories[p];
        if (p > 0) {
            projects += u',';
            members += u',';
        }
        projects += u"{\"id\":\"p%1\",\"name\":\"project%1\",\"path\":%2,\"commonDir\":%3}"_s.arg(p).arg(
            jsonText(repo), jsonText(repo + u"/.git"_s));
        members += u"{\"projectId\":\"p%1\",\"path\":%2}"_s.arg(p).arg(jsonText(repo));
    }
    const QString settings = folder->path() + u"/settings/settings.secure"_s;
    makePrivateFolder(folder->path() + u"/settings"_s);
    SecureFile(settings, u"preferences"_s)
        .writeNow(u"{\"schemaVersion\":2,\"lastWorkspaceId\":\"w\",\"workspaces\":[{\"id\":\"w\",\"name\":\"Bench\","
                  u"\"color\":1,\"projects\":[%1],\"accountIds\":[]}],\"projects\":[%2],\"accounts\":[]}"_s.arg(
                      members, projects));
    OpenRepositoryModelFactory models = [](GitService *service, const GitRepository &repository,
                                           bool active) -> OpenRepositoryModel * {
        return new StaticRepositoryModel(service, repository, active);
    };
    GitWorkspace workspace(&core.git(), &core.backups(), settings, std::move(models));
    drive(workspace.load());
    SidebarState sidebarState;
    WorkspaceSidebarInputs inputs;
    inputs.workspace = &workspace;
    inputs.workspaceId = u"w"_s;
    inputs.state = &sidebarState;
    WorkspaceSidebar sidebar(inputs);
    sidebar.resize(300, 800);
    sidebar.show();
    longestGapUntil([&] { return sidebar.hasFeature() && !sidebar.data().loading && !sidebar.data().trees.isEmpty(); });
    double longest = 0;
    double firstPartial = 0;
    qsizetype worktrees = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const int publishes = sidebar.publishCount();
        detach(sidebar.reload(true));
        firstPartial = 0;
        longest = std::max(longest, longestGapUntil([&] {
                               if (firstPartial == 0 && sidebar.publishCount() > publishes)
                                   firstPartial = double(clock.nsecsElapsed()) / 1e6;
                               return !sidebar.data().loading;
                           }));
        worktrees = 0;
        for (const QList<SidebarWorktree> &list : sidebar.data().trees)
            worktrees += list.size();
    }
    if (worktrees != projectCount * 3)
        state.SkipWithError("the sidebar did not find every worktree");
    state.counters["projects"] = double(projectCount);
    state.counters["worktrees"] = double(worktrees);
    state.counters["first_partial_ms"] = firstPartial;
    state.counters["longest_hold_ms"] = std::max(0.0, longest - 1.0);

    // One rebuild of every row and its paint, as a collapsed section opens or closes.
    QPixmap canvas(sidebar.size());
    QElapsedTimer clock;
    clock.start();
    const int rebuilds = sidebar.rebuildCount();
    for (int i = 0; i < 20; ++i) {
        toggle(sidebarState, u"branches:p0"_s);
        sidebar.render();
        static_cast<QWidget &>(sidebar).render(&canvas);
    }
    state.counters["rebuild_and_paint_ms"] = double(clock.nsecsElapsed()) / 1e6 / 20;
    if (sidebar.rebuildCount() - rebuilds != 20)
        state.SkipWithError("a toggle did not rebuild the rows");
    drive(workspace.shutdown());
}

// The same event loop with nothing to do for as long, on this machine now: the longest gap of the
// 1 ms timer that the machine's own load causes.
void BM_IdleEventLoop(benchmark::State &state)
{
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        longest = std::max(longest, longestGapUntil([&] { return clock.elapsed() >= 700; }));
    }
    state.counters["longest_hold_ms"] = std::max(0.0, longest - 1.0);
}

}  // namespace

BENCHMARK(BM_GitWorktreeListOfEveryProject)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SidebarVerifiedReload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_IdleEventLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return runBenchmarks(argc, argv, [&] {
        projectCount = sizeArgument(argc, argv, "projects", projectCount);
        makeProjects();
    });
}
