// The workspace home over a workspace of 12 projects ("--projects=N") with 40 agents, 13 of them
// needing the user: the first build and paint, a build with nothing changed, and a build after one
// agent's status changed, wide (1440x900) and narrow (720x640); beside it, reading what the cards
// show (the catalog, the open models and the index) without any widget.

#include "bench_support.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "features/repository/presentation/workspace_home.h"
#include "shared/theme/app_fonts.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <memory>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

long long projectCount = 12;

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
        for (long long i = 0; i < projectCount; ++i) {
            const QString path = u"/work/project-%1"_s.arg(i, 2, 10, QChar(u'0'));
            workspace->attachRepository({path, path + u"/.git"_s, path + u"/.git"_s}, workspaceId);
        }
        for (int i = 0; i < 40; ++i) {
            AgentStatusItem item;
            item.key = u"run:%1"_s.arg(i);
            item.title = u"Refactor the parser, step %1"_s.arg(i);
            item.cwd = u"/work/project-%1"_s.arg(i % int(std::max<long long>(projectCount, 1)), 2, 10, QChar(u'0'));
            item.provider = i % 3 ? AgentProvider::claudeCode : AgentProvider::codex;
            item.view.status = i < 13 ? AgentStatus::needsYou : AgentStatus::working;
            item.view.label = i < 13 ? u"Waiting for approval"_s : u"Working"_s;
            item.updated = fromEpochMicros(i * 1'000'000);
            items.append(item);
        }
        index.setItems(items);
    }

    WorkspaceHomeInputs inputs() { return {workspace.get(), workspaceId, false, &index}; }
};

Fixture &fixture()
{
    static Fixture shared;
    return shared;
}

QSize sizeOf(const benchmark::State &state) { return state.range(0) ? QSize(1440, 900) : QSize(720, 640); }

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
BENCHMARK(BM_FirstBuild)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NothingChanged)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneAgentChanged)->Arg(1)->Arg(0)->ArgName("wide")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    return runBenchmarks(argc, argv, [&] { projectCount = sizeArgument(argc, argv, "projects", projectCount); });
}
