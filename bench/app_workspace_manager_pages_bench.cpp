// The workspace manager's projects and accounts pages over a workspace of 12 projects
// ("--projects=N"), 12 more in another workspace and 8 account profiles: the first build and paint,
// a refresh with nothing changed, and a rebuild after one choice changed, wide (780x900) and narrow
// (520x900); beside it, reading what the pages show from the catalog without any widget.

#include "bench_support.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "features/navigation/presentation/workspace_accounts_page.h"
#include "features/navigation/presentation/workspace_projects_page.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace quorl;
using namespace quorl::bench;
using namespace Qt::StringLiterals;

namespace {

// The Fixture constructor reads this once, on the first fixture() call, so main's callback has to
// assign it before that; a later change leaves the built workspace as it is.
long long projectCount = 12;

// A host with no behaviour of its own: it hands the page the store and workspace id, reports that
// nothing is running, and drops requests to run an action or open a repository, so the page's
// widgets can be built and painted without the rest of the application.
class BenchHost : public WorkspaceManagerPageHost {
public:
    BenchHost(GitWorkspace &store, QString id) : _store(store), _id(std::move(id)) {}
    GitWorkspace &store() const override { return _store; }
    QString workspaceId() const override { return _id; }
    bool busy() const override { return false; }
    void run(Action) override {}
    void openRepository() override {}
    QWidget *dialogParent() const override { return nullptr; }

private:
    // Held by reference, so the store must outlive the host; here it belongs to the static
    // fixture.
    GitWorkspace &_store;
    QString _id;
};

// Member order matters: workspace is built from pointers into core and writes its settings inside
// dir, and since members are destroyed in reverse order, it goes before both.
struct Fixture {
    QTemporaryDir dir;
    CoreServices core;
    std::unique_ptr<GitWorkspace> workspace;
    QString work;
    QString other;
    QString firstProject;

    Fixture()
    {
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        workspace = std::make_unique<GitWorkspace>(&core.git(), &core.backups(), dir.filePath(u"settings.secure"_s));
        // The last workspace's id is read only once the load has finished; that workspace then
        // holds the first half of the projects and is the one every page shows.
        drive(workspace->load());
        work = workspace->lastWorkspaceId();
        other = drive(workspace->createWorkspace(u"Other"_s, 0xFFD9A45C)).id;
        // With projectCount 12, indexes 0 to 11 go to work and 12 to 23 to other. The paths are
        // zero-padded text such as /work/project-07, and nothing here creates those folders.
        for (long long i = 0; i < 2 * projectCount; ++i) {
            const QString path = u"/work/project-%1"_s.arg(i, 2, 10, QChar(u'0'));
            const ProjectProfile made = workspace->attachRepository({path, path + u"/.git"_s, path + u"/.git"_s},
                                                                    i < projectCount ? work : other);
            // Index 0 lands in the shown workspace, so BM_OneChoiceChanged can flip a choice on a
            // project that the page lists.
            if (i == 0)
                firstProject = made.id;
        }
        drive(workspace->save());
        // Odd indexes become github accounts with a key path, even ones git accounts without.
        // Indexes 0 to 5 are put in work, 6 and 7 in other.
        for (int i = 0; i < 8; ++i) {
            AccountProfile account;
            account.id = u"account-%1"_s.arg(i);
            account.label = u"Profile %1"_s.arg(i);
            account.provider = i % 2 ? AccountProvider::github : AccountProvider::git;
            account.authorName = u"Jane Doe"_s;
            account.authorEmail = u"jane@example.com"_s;
            account.sshKeyPath = i % 2 ? u"~/.ssh/id_%1"_s.arg(i) : QString();
            drive(workspace->putAccount(account, i < 6 ? work : other));
        }
    }
};

// Built on the first call and shared by all benchmarks here, so what one of them writes to the
// store stays for those that run after it. They call it ahead of their timed loop, which keeps the
// setup out of the figures.
Fixture &fixture()
{
    static Fixture shared;
    return shared;
}

// The same argument also becomes Shown's wide flag, so the window's width and the page's layout
// mode agree.
QSize sizeOf(const benchmark::State &state) { return state.range(0) ? QSize(780, 900) : QSize(520, 900); }

// One page inside a themed window. The host is declared before the window, so the window and its
// child page are destroyed while the host they use still exists.
template<typename Page>
struct Shown {
    BenchHost host;
    QWidget window;
    // Owned by window through Qt's parent link, so it is not deleted here.
    Page *page;

    Shown(Fixture &f, bool wide, QSize size) : host(*f.workspace, f.work)
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        auto *layout = new QVBoxLayout(&window);
        page = new Page(host, &window);
        page->setWide(wide);
        layout->addWidget(page);
        // The window gets a size but is not shown; QWidget::render lays out and paints a hidden
        // widget too.
        window.resize(size);
    }
};

void BM_ReadOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // Copies the profile, so that copy is part of the time; the fixture guarantees that the id
        // is found.
        const WorkspaceProfile workspace = *f.workspace->workspaces().find(f.work);
        qsizetype rows = 0;
        // Counting the hits and passing the sum to DoNotOptimize keeps the compiler from dropping
        // the lookups.
        for (const WorkspaceProject &member : workspace.projects)
            rows += f.workspace->projects().find(member.projectId) ? 1 : 0;
        for (const auto &[id, account] : f.workspace->accounts())
            benchmark::DoNotOptimize(accountNote(account));
        benchmark::DoNotOptimize(rows);
    }
}

template<typename Page>
void BM_FirstBuild(benchmark::State &state)
{
    Fixture &f = fixture();
    const QSize size = sizeOf(state);
    QPixmap canvas(size);
    for (auto _ : state) {
        // Window, theme and page are made anew in each pass, and their destruction at the end of
        // the loop body is timed as well; the canvas is reused.
        Shown<Page> shown(f, state.range(0) != 0, size);
        shown.window.render(&canvas);
    }
}

template<typename Page>
void BM_NothingChanged(benchmark::State &state)
{
    Fixture &f = fixture();
    Shown<Page> shown(f, state.range(0) != 0, sizeOf(state));
    const int builds = shown.page->buildCount();
    for (auto _ : state)
        shown.page->refresh();
    // Compared once after the loop, so the check costs the timing nothing, yet a rebuild in any
    // pass still moves the count and marks the run as failed.
    if (shown.page->buildCount() != builds)
        state.SkipWithError("a refresh with nothing changed made the widgets again");
}

// One project's commit author flips between two values; the page builds and paints again (the
// settings write between is not timed).
template<typename Page>
void BM_OneChoiceChanged(benchmark::State &state)
{
    Fixture &f = fixture();
    const QSize size = sizeOf(state);
    Shown<Page> shown(f, state.range(0) != 0, size);
    QPixmap canvas(size);
    bool flip = false;
    for (auto _ : state) {
        // The first pass writes account-0, the second repository, and so on, so within a run each
        // write differs from the one before it and gives the refresh something to rebuild.
        flip = !flip;
        // The settings write is not the page's.
        state.PauseTiming();
        // Driven to completion while the clock is paused, so the refresh that follows reads the
        // new value.
        drive(f.workspace->setCommitIdentity(f.work, flip ? u"account-0"_s : u"repository"_s, f.firstProject));
        state.ResumeTiming();
        shown.page->refresh();
        shown.window.render(&canvas);
    }
}

}  // namespace

BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FirstBuild, WorkspaceProjectsPage)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("wide")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FirstBuild, WorkspaceAccountsPage)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("wide")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_NothingChanged, WorkspaceProjectsPage)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("wide")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_NothingChanged, WorkspaceAccountsPage)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("wide")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_OneChoiceChanged, WorkspaceProjectsPage)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("wide")
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    // The default passed to sizeArgument is the variable's present value, 12.
    return runBenchmarks(argc, argv, [&] { projectCount = sizeArgument(argc, argv, "projects", projectCount); });
}
