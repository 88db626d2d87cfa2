/*
 * Drives a WindowBloc through its setters and events and checks what it keeps, what it reports as
 * a change to save, and what it restores. PageFixture supplies the workspace and two callbacks,
 * one counting changes and one answering the flush of the archive. Events are handled
 * asynchronously, so a test sends one and waits for a newer state version before it looks. Each
 * test closes its page while the fixture is still alive, because the callbacks point into the
 * fixture.
 */
#include "app/page/window_bloc.h"
#include "core/git/live_repository_model.h"
#include "core/state/describe_error.h"
#include "support/qt_printers.h"
#include "app/windows/store_fixture.h"
#include "support/git_repo.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

struct PageFixture : StoreFixture {
    int changes = 0;
    bool flushAnswer = true;
    int flushes = 0;

    std::unique_ptr<WindowBloc> page(WindowContext context, std::optional<SavedPage> saved = std::nullopt)
    {
        return std::make_unique<WindowBloc>(
            workspace.get(), std::move(context), [this] { ++changes; },
            [this]() -> QCoro::Task<bool> {
                ++flushes;
                co_return flushAnswer;
            },
            std::move(saved));
    }
    // Sends the event and waits for its state.
    void send(WindowBloc &bloc, std::shared_ptr<WindowEvent> event)
    {
        // The version is taken before the event is added, so a state that arrives at once still
        // counts as newer. An event that yields no new version makes the wait fail. ASSERT_TRUE
        // leaves only this helper; the calling test goes on.
        const qint64 version = bloc.state().version();
        bloc.add(std::move(event));
        ASSERT_TRUE(waitUntil([&] { return bloc.state().version() > version; }));
    }
    static void close(WindowBloc &bloc) { runTask(bloc.close()); }
};

// The refs stay at their defaults, since a change in the working tree belongs to no commit.
GitChange unstaged(QString path)
{
    GitChange change;
    change.path = std::move(path);
    change.scope = ChangeScope::unstaged;
    change.status = u"M"_s;
    return change;
}

TEST(WindowBloc, AFreshPageHasTheDefaults)
{
    PageFixture f;
    std::unique_ptr<WindowBloc> bloc = f.page(WindowContext::home(f.home()));
    EXPECT_EQ(bloc->sizes, PageSizes{});
    const PageSizes sizes = bloc->sizes;
    // The numbers are written out because the comparison with PageSizes{} would still pass if a
    // default were altered by mistake.
    EXPECT_EQ((std::array{sizes.sidebarWidth, sizes.fileWidth, sizes.historyHeight, sizes.composerWidth,
                          sizes.ciRunsWidth, sizes.ciJobsWidth, sizes.ciJobsHeight}),
              (std::array{188.0, 282.0, 260.0, 282.0, 260.0, 260.0, 200.0}));
    EXPECT_EQ(bloc->commitDraft(), u""_s);
    EXPECT_EQ(bloc->ciSelection()["provider"], "gitlab");
    EXPECT_EQ(bloc->ciSelection()["attempt"], nullptr);
    EXPECT_EQ(bloc->ciLog(), std::nullopt);
    EXPECT_EQ(bloc->state().version(), 0);
    // A home page has no repository path, so there is no model to show.
    EXPECT_EQ(bloc->model(), nullptr);
    EXPECT_EQ(f.changes, 0) << "making a page reports nothing";
    f.close(*bloc);
}

TEST(WindowBloc, ReportsEveryChangeOfItsSavedFormAndOnlyThose)
{
    PageFixture f;
    std::unique_ptr<WindowBloc> bloc = f.page(WindowContext::home(f.home()));
    struct Step {
        const char *name;
        std::function<void(WindowBloc &)> act;
        int reports;  // the change callback's calls this step adds
    };
    // The steps share one page, so their order matters: each "same" step repeats the value set
    // just before it. Draft and reference compare with the old value and stay silent when equal,
    // while the CI selection reports even an equal one.
    const QList<Step> steps{
        {"a new draft", [](WindowBloc &b) { b.setCommitDraft(u"Fix the parser"_s); }, 1},
        {"the same draft", [](WindowBloc &b) { b.setCommitDraft(u"Fix the parser"_s); }, 0},
        {"a history reference", [](WindowBloc &b) { b.setHistoryRef(u"main"_s); }, 1},
        {"the same reference", [](WindowBloc &b) { b.setHistoryRef(u"main"_s); }, 0},
        {"an equal CI selection", [](WindowBloc &b) { b.setCiSelection(b.ciSelection()); }, 1},
        {"a CI log position", [](WindowBloc &b) { b.setCiLog(Json{{"key", "job"}}); }, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int before = f.changes;
        step.act(*bloc);
        EXPECT_EQ(f.changes - before, step.reports);
    }

    const int before = f.changes;
    f.send(*bloc, std::make_shared<UpdateUi>(WindowUi::Changes{.filter = u"src"_s}));
    EXPECT_EQ(bloc->ui().filter, u"src"_s);
    EXPECT_EQ(f.changes - before, 1) << "a new filter is part of the saved form";
    // RefreshShared raises the revision from 0 to 1 but leaves the saved form as it was, so the
    // count stays one above the value taken before the filter changed.
    f.send(*bloc, std::make_shared<RefreshShared>());
    EXPECT_EQ(bloc->ui().revision, 1);
    EXPECT_EQ(f.changes - before, 1) << "the revision is not saved";
    EXPECT_EQ(bloc->persisted().draft, u"Fix the parser"_s);
    EXPECT_EQ(bloc->persisted().historyRef, u"main"_s);
    f.close(*bloc);
}

TEST(WindowBloc, ARestoredPageStartsFromItsSavedPage)
{
    PageFixture f;
    SavedPage saved;
    // Nothing is opened at this path, so the page has to start from the saved values alone.
    saved.context = WindowContext::repository(f.home(), u"/gone/repo"_s);
    saved.projectId = u"0123456789abcdef01234567"_s;
    saved.commonDir = u"/gone/repo/.git"_s;
    saved.draft = u"Half a message"_s;
    // The saved revision 5 must not come back: the counter belongs to the running page and starts
    // at 0 again, while the filter is restored.
    saved.ui = WindowUi{}.copy({.filter = u"lib"_s, .history = true, .revision = 5});
    saved.sizes.fileWidth = 400;
    saved.reviewDrafts = Json{{"a|1", {{"summary", "ok"}}}};
    std::unique_ptr<WindowBloc> bloc = f.page(saved.context, saved);
    EXPECT_EQ(bloc->commitDraft(), u"Half a message"_s);
    EXPECT_EQ(bloc->sizes.fileWidth, 400);
    EXPECT_EQ(bloc->ui().filter, u"lib"_s);
    EXPECT_EQ(bloc->ui().revision, 0);
    EXPECT_EQ(bloc->reviewDrafts, saved.reviewDrafts);
    const SavedPage now = bloc->persisted();
    EXPECT_EQ(now.projectId, saved.projectId) << "a project that left the catalog keeps its saved id";
    EXPECT_EQ(now.commonDir, saved.commonDir);
    f.close(*bloc);
}

TEST(WindowBloc, ReviewDraftsFailWhenTheArchiveIsNotWritten)
{
    PageFixture f;
    std::unique_ptr<WindowBloc> bloc = f.page(WindowContext::home(f.home()));
    bloc->reviewDrafts = Json{{"k|1", {{"summary", "draft"}}}};
    runTask(bloc->saveReviewDrafts());
    EXPECT_EQ(f.flushes, 1);
    // From here the flush answers false, which saveReviewDrafts turns into an exception instead of
    // returning quietly.
    f.flushAnswer = false;
    try {
        runTask(bloc->saveReviewDrafts());
        ADD_FAILURE() << "the save succeeded";
    } catch (...) {
        EXPECT_EQ(describeError(std::current_exception()), u"Could not save review drafts. Retry before submitting."_s);
    }
    // Two saves, two reports: the failed save has told the owner about the drafts as well.
    EXPECT_EQ(f.changes, 2);
    EXPECT_EQ(bloc->reviewDrafts.size(), 1u) << "the drafts stay for the next save";
    f.close(*bloc);
}

TEST(WindowBloc, ARefreshDropsASelectionTheRepositoryNoLongerHas)
{
    PageFixture f;
    TestRepo repo;
    repo.commitFile(u"kept.txt"_s, "one\n", u"first"_s);
    // Rewriting the committed file without staging it leaves exactly one unstaged change, which
    // the snapshot below has to hold.
    repo.write(u"kept.txt"_s, "two\n");
    OpenRepositoryModel *model = runTask(f.workspace->open(repo.path(), f.home()));
    const QString path = model->repository().path;
    auto *live = qobject_cast<LiveRepositoryModel *>(model);
    ASSERT_TRUE(live && live->model().snapshot() && live->model().snapshot()->changes.size() == 1);
    // Taken from the snapshot itself, so the selection equals the listed change in every field and
    // not just in its path.
    const GitChange kept = live->model().snapshot()->changes.first();
    GitChange ofCommit = unstaged(u"old.txt"_s);
    ofCommit.scope = ChangeScope::commit;

    struct Case {
        const char *name;
        std::optional<QString> pagePath;
        GitChange selected;
        bool dropped;
    };
    // A refresh drops a selection only when a snapshot exists and no longer lists it. A change of
    // a commit never appears in the working tree status, so its absence there says nothing, and
    // without an open model there is nothing to compare with.
    const QList<Case> cases{
        {"still changed", path, kept, false},
        {"gone from the status", path, unstaged(u"gone.txt"_s), true},
        {"a change of a commit", path, ofCommit, false},
        {"no model, no snapshot", u"/not/open"_s, unstaged(u"gone.txt"_s), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WindowBloc> bloc = f.page({f.home(), c.pagePath, std::nullopt});
        WindowUi::Changes select;
        select.selected = c.selected;
        f.send(*bloc, std::make_shared<UpdateUi>(select));
        const bool list = c.selected.scope != ChangeScope::commit;
        // The history panel is off on a new page, so even a change of a commit lands in the
        // selection of the change list.
        if (!list) {
            EXPECT_EQ(bloc->ui().selected, c.selected) << "the change list is on screen";
        }
        f.send(*bloc, std::make_shared<RefreshShared>());
        EXPECT_EQ(bloc->ui().revision, 1);
        // Each case uses a new page, so one refresh gives revision 1 whether or not the selection
        // was dropped.
        EXPECT_EQ(bloc->ui().selected.has_value(), !c.dropped);
        f.close(*bloc);
    }
}

TEST(WindowBloc, FollowsTheWorkspaceUntilClosed)
{
    PageFixture f;
    std::unique_ptr<WindowBloc> bloc = f.page(WindowContext::home(f.home()));
    // A change of the workspace reaches the page without any event sent by the test; the theme is
    // just a handy thing to change.
    runTask(f.workspace->setTheme(ThemePreference::light));
    ASSERT_TRUE(waitUntil([&] { return bloc->ui().revision == 1; }));
    f.close(*bloc);
    runTask(f.workspace->setTheme(ThemePreference::dark));
    // There is no state to wait for when nothing should happen, so the test allows a fixed 20 ms
    // before it looks at the revision.
    nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(bloc->ui().revision, 1) << "a closed page adds nothing";
}

}  // namespace
