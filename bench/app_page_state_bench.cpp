// The cost of a page's change detection and of moving a window between pages: every state a page
// publishes is encoded as its saved form and compared with the last one, and every navigation
// finds or makes the page state of a context among those the window keeps.

#include "app/windows/app_coordinator.h"
#include "app/page/window_bloc.h"
#include "bench_support.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

struct Fixture {
    QTemporaryDir dir;
    CoreServices core;
    GitWorkspace workspace{&core.git(), &core.backups(), dir.filePath(u"settings.secure"_s)};

    Fixture() { bench::drive(workspace.load()); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// A page as a busy one looks: a selection, a commit, a draft and twenty review drafts.
std::unique_ptr<WindowBloc> busyPage(Fixture &f)
{
    GitChange change;
    change.path = u"src/parser/reader.cpp"_s;
    change.scope = ChangeScope::unstaged;
    change.status = u"M"_s;
    change.beforeRef = u":"_s;
    auto bloc = std::make_unique<WindowBloc>(&f.workspace, WindowContext::repository(f.workspace.lastWorkspaceId(),
                                                                                      u"/src/quorl"_s),
                                             [] {}, []() -> QCoro::Task<bool> { co_return true; });
    bloc->setCommitDraft(u"Read the parser's input in one pass\n\nThe reader kept a copy of every line."_s);
    Json drafts = Json::object();
    for (int i = 0; i < 20; ++i)
        drafts["github|acme/quorl|" + std::to_string(i)] = Json{{"summary", "Looks good"}, {"comments", Json::array()},
                                                                {"decision", "comment"}, {"pending", false},
                                                                {"summarySent", false}};
    bloc->reviewDrafts = drafts;
    bloc->add(std::make_shared<UpdateUi>(WindowUi::Changes{.filter = u"reader"_s, .selected = change}));
    QEventLoop loop;
    while (bloc->state().version() == 0)
        loop.processEvents();
    return bloc;
}

// What each published state costs the page: its saved form, encoded.
void BM_SavedFormOfABusyPage(benchmark::State &state)
{
    std::unique_ptr<WindowBloc> bloc = busyPage(fixture());
    for (auto _ : state)
        benchmark::DoNotOptimize(dumpJson(bloc->persisted().toJson()));
    bench::drive(bloc->close());
}
BENCHMARK(BM_SavedFormOfABusyPage)->Unit(benchmark::kMicrosecond);

// For comparison: only the JSON library's encoding of the same document.
void BM_EncodingAloneOfTheSameForm(benchmark::State &state)
{
    std::unique_ptr<WindowBloc> bloc = busyPage(fixture());
    const Json form = bloc->persisted().toJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(dumpJson(form));
    bench::drive(bloc->close());
}
BENCHMARK(BM_EncodingAloneOfTheSameForm)->Unit(benchmark::kMicrosecond);

// One navigation to a new page and back, in a window that keeps range(0) pages already.
void BM_NavigateAndBack(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString workspaceId = f.workspace.lastWorkspaceId();
    AppCoordinator coordinator([]() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; },
                               &f.workspace, [&f](const WindowContext &context, WindowBlocOptions options) {
                                   return std::make_shared<WindowBloc>(&f.workspace, context, std::move(options.onChanged),
                                                                       std::move(options.flush));
                               });
    WindowSession *session = bench::drive(coordinator.open(WindowContext::home(workspaceId)));
    for (int i = 0; i < state.range(0); ++i)
        coordinator.navigate(session, WindowContext::repository(workspaceId, u"/src/r"_s + QString::number(i)));
    const WindowContext next = WindowContext::repository(workspaceId, u"/src/next"_s);
    for (auto _ : state) {
        coordinator.navigate(session, next);
        coordinator.back(session);
    }
    bench::drive(coordinator.dispose());
}
BENCHMARK(BM_NavigateAndBack)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
