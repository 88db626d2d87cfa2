// The workspace home over a workspace of 12 projects ("--projects=N", each a Git repository made
// once with `git init`) with 40 agents, 13 of them needing the user. The whole page (a real
// window: header, rail, sidebar and the home) wide (1440x900) and narrow (720x640): the first build
// and paint of a window opened on the home, a build with nothing changed, and a build after one
// agent's status changed; the main thread's processor time is counted as "main ms". Beside it the
// home's own widget the same ways, and reading what the cards show (the catalog, the open models
// and the index) without any widget.

#include "app/page/app_services.h"
#include "app/page/window_bloc.h"
#include "app/windows/app_coordinator.h"
#include "app/windows/desktop_windows.h"
#include "bench_support.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "features/repository/presentation/repository_app.h"
#include "features/repository/presentation/repository_page.h"
#include "features/repository/presentation/workspace_home.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// Read when the fixture is built and again when the first paint counts the project cards.
long long projectCount = 12;

// The data that the benchmarks share: a workspace with its projects and an index of 40 agents.
// Members are destroyed in reverse order, so the workspace goes before the core services it points
// to, and the folder goes last.
struct Fixture {
    QTemporaryDir dir;
    CoreServices core;
    std::unique_ptr<GitWorkspace> workspace;
    AgentStatusIndex index;
    QString workspaceId;
    QList<AgentStatusItem> items;

    Fixture()
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        workspace = std::make_unique<GitWorkspace>(&core.git(), &core.backups(), dir.filePath(u"settings.secure"_s));
        drive(workspace->load());
        workspaceId = workspace->lastWorkspaceId();
        // Symbolic links in the temporary path are resolved once here, so project paths and the
        // agents' folders are spelled the same way.
        const QString projects = QDir(dir.path()).canonicalPath();
        for (long long i = 0; i < projectCount; ++i) {
            const QString path = projectPath(projects, int(i));
            runShell(u"git init -q -b main "_s + word(path));
            workspace->attachRepository({path, path + u"/.git"_s, path + u"/.git"_s}, workspaceId);
        }
        for (int i = 0; i < 40; ++i) {
            AgentStatusItem item;
            item.key = u"run:%1"_s.arg(i);
            item.title = u"Refactor the parser, step %1"_s.arg(i);
            // Deals the agents out to the projects in turn: with 12 projects, agents 0, 12, 24 and
            // 36 land in project-00, and projects 04 to 11 get three each. The max keeps the
            // remainder from dividing by zero when there are no projects.
            item.cwd = projectPath(projects, i % int(std::max<long long>(projectCount, 1)));
            item.provider = i % 3 ? AgentProvider::claudeCode : AgentProvider::codex;
            // Agents 0 to 12 need the user and the other 27 are working.
            item.view.status = i < 13 ? AgentStatus::needsYou : AgentStatus::working;
            item.view.label = i < 13 ? u"Waiting for approval"_s : u"Working"_s;
            // One second apart, in microseconds: agent 5 gets 5,000,000.
            item.updated = fromEpochMicros(i * 1'000'000);
            items.append(item);
        }
        index.setItems(items);
    }

    static QString projectPath(const QString &root, int i)
    {
        // Pads to at least two digits: 3 gives project-03, 120 gives project-120.
        return root + u"/project-%1"_s.arg(i, 2, 10, QChar(u'0'));
    }

    // The pointers are borrowed from the fixture, which has to outlive any widget given them.
    WorkspaceHomeInputs inputs() { return {workspace.get(), workspaceId, false, &index}; }
};

// Built on the first call, not at program start, so it sees the project count from the command
// line. Later changes to that count have no effect on it.
Fixture &fixture()
{
    static Fixture shared;
    return shared;
}

QSize sizeOf(const benchmark::State &state) { return state.range(0) ? QSize(1440, 900) : QSize(720, 640); }

// The main thread's own processor time, in ms.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Real windows of the app over the fixture's workspace and index.
struct Windows {
    Fixture &f = fixture();
    AppCoordinator coordinator{
        []() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, f.workspace.get(),
        [this](const WindowContext &context, WindowBlocOptions options) {
            return std::make_shared<WindowBloc>(f.workspace.get(), context, std::move(options.onChanged),
                                                std::move(options.flush));
        }};
    DesktopWindows windows{coordinator, services()};
    WindowSession *session = nullptr;
    DesktopWindow *window = nullptr;

    // Closes a window that a benchmark left open before the coordinator is disposed of.
    ~Windows()
    {
        if (session)
            close();
        drive(coordinator.dispose());
    }

    std::shared_ptr<const AppServices> services() const
    {
        auto services = std::make_shared<AppServices>();
        services->agentStatusIndex = &f.index;
        return services;
    }
    // Opens a window on the home at that size and builds and paints it once its page is there.
    void open(QSize size)
    {
        session = drive(coordinator.open(WindowContext::home(f.workspaceId)));
        window = windows.windows().last();
        window->resize(size);
        // The page is not there as soon as the session opens, so events run in slices of up to 20
        // ms until it is.
        while (!page())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        page()->render();
        // repaint() paints at once, where update() would leave the painting to a later pass of the
        // event loop, outside the measure.
        window->repaint();
    }
    // Clearing both pointers keeps the destructor from closing the session twice and makes page()
    // return null.
    void close()
    {
        drive(coordinator.closeSession(session));
        session = nullptr;
        window = nullptr;
    }
    RepositoryPage *page() const { return window ? window->app()->page() : nullptr; }
    // Needs an open window whose page exists.
    int builds() const { return page()->workspaceHome()->buildCount(); }
};

// One coordinator serves all iterations, so each pays for a new window but not for the objects
// around it. The checks and the close run with the timer paused, after the processor time is
// taken.
void BM_PageFirstPaint(benchmark::State &state)
{
    Windows w;
    double main = 0;
    for (auto _ : state) {
        const double before = threadMs();
        w.open(sizeOf(state));
        main += threadMs() - before;
        state.PauseTiming();
        WorkspaceHome *home = w.page()->workspaceHome();
        if (!w.window->isVisible() || !home->isVisible()
            || home->findChildren<QWidget *>(QRegularExpression(u"^home-project-"_s)).size() != projectCount)
            state.SkipWithError("the window does not show the home with every project");
        w.close();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["main ms"] = main / double(state.iterations());
}

void BM_PageNothingChanged(benchmark::State &state)
{
    Windows w;
    w.open(sizeOf(state));
    // Lets work left over from opening finish first, so a late build is not counted against the
    // loop.
    QApplication::processEvents();
    const int builds = w.builds();
    double main = 0;
    for (auto _ : state) {
        const double before = threadMs();
        w.page()->render();
        QApplication::processEvents();
        main += threadMs() - before;
    }
    state.counters["main ms"] = main / double(state.iterations());
    if (w.builds() != builds)
        state.SkipWithError("a build with nothing changed made the home again");
}

void BM_PageOneAgentChanged(benchmark::State &state)
{
    Windows w;
    w.open(sizeOf(state));
    QList<AgentStatusItem> changed = w.f.items;
    bool flip = false;
    double main = 0;
    for (auto _ : state) {
        const double before = threadMs();
        flip = !flip;
        // Agent 20 starts as working, so the first iteration makes it failed and each later one
        // flips it back or forth; no iteration repeats the status before it.
        changed[20].view.status = flip ? AgentStatus::failed : AgentStatus::working;
        w.f.index.setItems(changed);
        w.page()->render();
        w.window->repaint();
        main += threadMs() - before;
    }
    state.counters["main ms"] = main / double(state.iterations());
    // The index belongs to the shared fixture, so the original items go back for the benchmarks
    // that follow.
    w.f.index.setItems(w.f.items);
}

// The open models are read once per iteration and reused for every project. Each project id in the
// profile must be in the catalog, as the lookup's result is dereferenced directly.
void BM_ReadOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        qsizetype rows = 0;
        const QList<HomeOpenModel> models = homeOpenModels(*f.workspace);
        for (const WorkspaceProject &member : f.workspace->profile(f.workspaceId).projects) {
            const ProjectProfile *project = f.workspace->projects().find(member.projectId);
            const QStringList paths = homeProjectPaths(*project, member, models, &f.index);
            rows += homeWorktreeRows(paths, &f.index).size();
            benchmark::DoNotOptimize(f.index.countsAt(paths));
        }
        benchmark::DoNotOptimize(f.index.attention());
        benchmark::DoNotOptimize(rows);
    }
}

// The widget is local to the loop, so its destruction is timed too. The canvas is made once
// outside.
void BM_FirstBuild(benchmark::State &state)
{
    Fixture &f = fixture();
    const QSize size = sizeOf(state);
    QPixmap canvas(size);
    for (auto _ : state) {
        WorkspaceHome home;
        home.resize(size);
        home.setInputs(f.inputs());
        home.render(&canvas);
    }
}

// Times setInputs() alone, without painting. The build count taken after the first call must be
// the same at the end, or the result is marked as an error.
void BM_NothingChanged(benchmark::State &state)
{
    Fixture &f = fixture();
    WorkspaceHome home;
    home.resize(sizeOf(state));
    home.setInputs(f.inputs());
    const int builds = home.buildCount();
    for (auto _ : state)
        home.setInputs(f.inputs());
    if (home.buildCount() != builds)
        state.SkipWithError("a build with nothing changed made the widgets again");
}

// The widget's counterpart of the page benchmark: the same agent flips, but the inputs are handed
// over directly and no window takes part.
void BM_OneAgentChanged(benchmark::State &state)
{
    Fixture &f = fixture();
    const QSize size = sizeOf(state);
    WorkspaceHome home;
    home.resize(size);
    home.setInputs(f.inputs());
    QPixmap canvas(size);
    QList<AgentStatusItem> changed = f.items;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        changed[20].view.status = flip ? AgentStatus::failed : AgentStatus::working;
        f.index.setItems(changed);
        home.setInputs(f.inputs());
        home.render(&canvas);
    }
    f.index.setItems(f.items);
}

}  // namespace

BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMicrosecond);
// The iteration count is fixed at 10 because each one opens a whole window. Wall time is reported,
// since opening waits on the event loop.
BENCHMARK(BM_PageFirstPaint)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("wide")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_PageNothingChanged)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageOneAgentChanged)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstBuild)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NothingChanged)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneAgentChanged)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    // The count is set in the setup callback, before any benchmark body can call fixture() and fix
    // the number of projects.
    return runBenchmarks(argc, argv, [&] { projectCount = sizeArgument(argc, argv, "projects", projectCount); });
}
