// The review panel's commands against the loopback GitLab: which accounts may connect, the guard
// around provider writes, a GitLab submission that fails half-way and its retry, and the drafts.

#include "../../app/windows/store_fixture.h"
#include "app/page/window_bloc.h"
#include "core/ci/ci_credentials.h"
#include "features/reviews/bloc/review_panel_bloc.h"
#include "review_stand_in.h"
#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The issue that reply leaves while the outcome of an earlier write is still unknown. The text is
// compared whole, so a change of its wording in the bloc has to be made here too.
const QString pending = u"Check the current discussions and provider outcome before retrying."_s;

// A page of the repository with the stand-in's account linked and its token stored, and a panel
// bloc whose dialogs answer from the fixture.
struct BlocFixture : StoreFixture {
    TestRepo repo;
    LabStandIn lab;
    int saves = 0;
    // Read at every flush and not once at construction, so a test can open a request with working
    // saves and let them fail from then on.
    bool failSaves = false;
    QStringList asked;
    // The answer to every compose dialog. A text of blanks alone drafts nothing.
    std::optional<QString> typed = u"Looks odd"_s;
    std::unique_ptr<WindowBloc> page;
    std::unique_ptr<ReviewPanelBloc> bloc;

    // With routeWrites false, as in the half-way submit test, the test queues the answers to the
    // writes itself, in the order in which they will be asked for.
    explicit BlocFixture(bool routeWrites = true) : lab(routeWrites)
    {
        repo.commitFile(u"a.txt"_s, "a\n", u"First"_s);
        runTask(workspace->putAccount(lab.account(), home()));
        runTask(workspace->ciCredentials().write(reviewAccountId, reviewToken));
        page = std::make_unique<WindowBloc>(
            workspace.get(), WindowContext::repository(home(), repo.path()), [] {},
            [this]() -> QCoro::Task<bool> {
                ++saves;
                co_return !failSaves;
            });
        ReviewPanelHooks hooks = lab.hooks();
        hooks.confirm = [this](QString title, QString) -> QCoro::Task<bool> {
            asked.append(title);
            co_return true;
        };
        // Copied after confirm is set, since an earlier copy would be an empty function. Both
        // kinds of question therefore answer yes and leave their title in asked.
        hooks.confirmRemove = hooks.confirm;
        hooks.compose = [this](QString title) -> QCoro::Task<std::optional<QString>> {
            asked.append(title);
            // A copy, so typed keeps its text and several drafts in a row get the same body.
            const std::optional<QString> answer = typed;
            co_return answer;
        };
        bloc = std::make_unique<ReviewPanelBloc>(page.get(), std::move(hooks));
        bloc->setRepositoryUrl(lab.api.origin() + u"/group/repo"_s);
        bloc->setAccount(reviewAccountId);
    }
    // The bloc holds a plain pointer to the page and goes first. The page is then closed to the
    // end while the workspace, owned by the base class, still exists.
    ~BlocFixture()
    {
        bloc.reset();
        runTask(page->close());
    }

    // Runs one command through run and returns the issue it left.
    QString command(std::function<QCoro::Task<>()> action)
    {
        runTask(bloc->run(std::move(action)), 15s);
        return bloc->value().issue.value_or(u"none"_s);
    }

    void openRequest()
    {
        ASSERT_EQ(command([this] { return bloc->connectAccount(); }), u"none"_s);
        ASSERT_EQ(bloc->value().requests.size(), 1);
        const ReviewRequest request = bloc->value().requests.first();
        ASSERT_EQ(command([this, request] { return bloc->open(request); }), u"none"_s);
        ASSERT_EQ(bloc->value().files.size(), 3);
    }

    // Drafts on the patch rows of src/parse.cpp at those positions.
    void draft(const QList<int> &rows)
    {
        const QList<ReviewLine> lines = reviewLines(bloc->value().files.first().patch);
        for (int row : rows) {
            const ReviewLine line = lines[row];
            ASSERT_EQ(command([this, line] { return bloc->addComment(line); }), u"none"_s);
        }
    }

    // Reads the record the page holds for saving, not the list the panel shows, so a test can
    // compare the two. It dereferences both the service and the selected request, so a request
    // must be open on a live connection.
    ReviewDraftRecord saved() const
    {
        return review_drafts::recordFor(page->reviewDrafts, bloc->service()->identity(), *bloc->value().selected);
    }
};

}  // namespace

// Each row gets a fixture of its own, spoils one condition of a connection that would succeed, and
// then connects. The first row changes nothing and proves that the unspoiled setup does connect.
TEST(ReviewPanelConnect, OnlyALinkedAccountOfTheRemotesHostAndProviderConnects)
{
    const QString refused =
        u"Choose a linked account matching the repository host and provider. Connect accounts in Pipelines."_s;
    struct Row {
        const char *name;
        std::function<void(BlocFixture &)> change;
        QString issue;
    };
    const Row rows[] = {
        {"linked and matching", [](BlocFixture &) {}, u"none"_s},
        {"another host",
         [](BlocFixture &f) {
             AccountProfile other = f.lab.account();
             // The profile is a copy that differs in its host alone, so the refusal can come from
             // nothing else.
             other.host = u"127.0.0.1:1"_s;
             runTask(f.workspace->putAccount(other, f.home()));
         },
         refused},
        {"the other provider",
         [](BlocFixture &f) {
             AccountProfile other = f.lab.account();
             other.provider = AccountProvider::github;
             runTask(f.workspace->putAccount(other, f.home()));
         },
         refused},
        {"not linked to the workspace",
         [](BlocFixture &f) { runTask(f.workspace->unlinkAccount(f.home(), reviewAccountId)); }, refused},
        {"an account that is gone", [](BlocFixture &f) { f.bloc->setAccount(u"account-gone"_s); }, refused},
        {"no token", [](BlocFixture &f) { runTask(f.workspace->ciCredentials().remove(reviewAccountId)); },
         u"Token missing. Reconnect the account in Pipelines."_s},
    };
    for (const Row &row : rows) {
        BlocFixture f;
        row.change(f);
        // Counted after the change, so that requests made by the setup do not hide one made by the
        // refused connect.
        const qsizetype before = f.lab.api.requests().size();
        EXPECT_EQ(f.command([&f] { return f.bloc->connectAccount(); }), row.issue) << row.name;
        // A service exists exactly when the connect left no issue. A refusal must not leave a
        // half-made connection behind.
        EXPECT_EQ(f.bloc->service() != nullptr, row.issue == u"none"_s) << row.name;
        if (row.issue != u"none"_s) {
            EXPECT_EQ(f.lab.api.requests().size(), before) << row.name << ": refused before any request";
        }
    }
}

TEST(ReviewPanelConnect, ANewTokenDropsTheConnectionAndKeepsTheDrafts)
{
    BlocFixture f;
    f.openRequest();
    f.draft({3});
    // Storing another token is enough, with no command to the panel. The drop arrives through the
    // event loop, hence the wait on the next line.
    runTask(f.workspace->ciCredentials().write(reviewAccountId, u"glpat-Other"_s));
    ASSERT_TRUE(waitUntil([&] { return f.bloc->service() == nullptr; }));
    EXPECT_EQ(f.bloc->value().issue, u"Connection changed. Verify the account again. Your drafts are saved."_s);
    EXPECT_FALSE(f.bloc->value().selected);
    // Connecting again restores the drafts of the same version.
    runTask(f.workspace->ciCredentials().write(reviewAccountId, reviewToken));
    // The drop cleared the selected request, so the whole path of connecting and opening runs
    // again before the drafts can return.
    f.openRequest();
    ASSERT_EQ(f.bloc->value().drafts.size(), 1);
    EXPECT_EQ(f.bloc->value().drafts[0].body, u"Looks odd"_s);
}

TEST(ReviewPanelWrites, AnUnknownOutcomeBlocksWritesUntilAcknowledged)
{
    BlocFixture f;
    f.openRequest();
    // The reply went out, but its answer cannot be read.
    f.lab.api.on("POST", f.lab.request + "/discussions/87805b7c09016a7058e91bdbe7b29d1f284a39e6/notes",
                 ScriptedAnswer::text(201, "not json"));
    // The last note has to belong to the discussion named in the scripted path, or the reply would
    // miss the unreadable answer.
    const ReviewNote note = f.bloc->value().notes.last();
    EXPECT_EQ(f.command([&f, note] { return f.bloc->reply(note); }),
              u"Write outcome unknown. Refresh the request before retrying."_s);
    EXPECT_TRUE(f.bloc->value().unknown);
    // The mark is part of the saved record as well as of the panel's state.
    EXPECT_TRUE(f.saved().pending);
    // Marks where the loop at the end starts: everything from this index on came after the first
    // reply.
    const qsizetype sent = f.lab.api.requests().size();
    EXPECT_EQ(f.command([&f, note] { return f.bloc->reply(note); }), pending);
    EXPECT_EQ(f.command([&f] { return f.bloc->startNewReview(); }), u"Check the pending write outcome first."_s);
    // Still one: the second reply was stopped before it reached the provider.
    EXPECT_EQ(f.lab.count("POST", f.lab.request + "/discussions/87805b7c09016a7058e91bdbe7b29d1f284a39e6/notes"), 1);
    // Drafting stays possible; only the reads of the acknowledgement reach the provider.
    f.draft({2});
    EXPECT_EQ(f.command([&f] { return f.bloc->acknowledge(); }), u"none"_s);
    EXPECT_FALSE(f.bloc->value().unknown);
    EXPECT_FALSE(f.saved().pending);
    for (qsizetype i = sent; i < f.lab.api.requests().size(); ++i)
        EXPECT_EQ(f.lab.api.requests()[i].method, "GET");
}

TEST(ReviewPanelWrites, AFailedSaveBeforeAWriteSendsNothing)
{
    BlocFixture f;
    f.openRequest();
    f.failSaves = true;
    const ReviewNote note = f.bloc->value().notes.last();
    EXPECT_EQ(f.command([&f, note] { return f.bloc->reply(note); }),
              u"Could not save review drafts. Retry before submitting."_s);
    // The save comes before the request, so when it fails nothing has been sent and there is no
    // outcome to be unsure of.
    EXPECT_FALSE(f.bloc->value().unknown);
    EXPECT_EQ(f.lab.count("POST", f.lab.request + "/discussions/87805b7c09016a7058e91bdbe7b29d1f284a39e6/notes"), 0);
    // Opening another request first saves: its failure leaves this one open.
    const ReviewRequest request = *f.bloc->value().selected;
    EXPECT_EQ(f.command([&f, request] { return f.bloc->open(request); }),
              u"Could not save review drafts. Retry before submitting."_s);
    EXPECT_TRUE(f.bloc->value().selected);
}

TEST(ReviewPanelWrites, AGitLabSubmitThatFailsHalfWayPublishesOnlyTheRestOnRetry)
{
    BlocFixture g(false);
    g.openRequest();
    // Three drafts take three posts to the discussions, and the summary takes one more to the
    // notes. The first attempt gets through two posts: d-1 is accepted, the second draft is
    // refused with 422, and the third draft and the summary are not sent.
    g.draft({2, 3, 4});
    g.bloc->editSummary(u"Summary"_s);
    const QByteArray gDiscussions = g.lab.request + "/discussions";
    g.lab.api.enqueue(ScriptedAnswer::json(201, R"({"id":"d-1"})"));
    g.lab.api.enqueue(ScriptedAnswer::json(422, R"({"message":"Line changed"})"));
    const QString failed = g.command([&g] { return g.bloc->submit(); });
    EXPECT_NE(failed, u"none"_s);
    EXPECT_FALSE(g.bloc->value().unknown) << "the provider refused: the outcome is known";
    const ReviewDraftRecord half = g.saved();
    ASSERT_EQ(half.comments.size(), 3);
    // The id of the published discussion is saved with its draft. This is how the retry knows to
    // skip it.
    EXPECT_EQ(half.comments[0].sentId, u"d-1"_s);
    EXPECT_FALSE(half.comments[1].sentId);
    EXPECT_EQ(g.lab.count("POST", g.lab.request + "/notes"), 0);
    // The retry needs three answers in this order: the second draft, the third draft, then the
    // summary note.
    g.lab.api.enqueue(ScriptedAnswer::json(201, R"({"id":"d-2"})"));
    g.lab.api.enqueue(ScriptedAnswer::json(201, R"({"id":"d-3"})"));
    g.lab.api.enqueue(ScriptedAnswer::json(201, R"({"id":301})"));
    ASSERT_EQ(g.command([&g] { return g.bloc->submit(); }), u"none"_s);
    // Two posts of the first attempt and two of the retry make 4. Publishing the first draft again
    // would make 5.
    EXPECT_EQ(g.lab.count("POST", gDiscussions), 4) << "the first draft is not published again";
    EXPECT_EQ(g.lab.count("POST", g.lab.request + "/notes"), 1);
    EXPECT_TRUE(g.bloc->value().drafts.isEmpty());
}

TEST(ReviewPanelDrafts, TheRemovedDraftIsThatOneEvenWhenAnotherIsEqual)
{
    BlocFixture f;
    f.openRequest();
    // Row 3 is drafted twice with the same text, so drafts 0 and 1 are equal and only the index
    // tells them apart.
    f.draft({3, 3, 4});
    ASSERT_EQ(f.bloc->value().drafts.size(), 3);
    const InlineReviewDraft second = f.bloc->value().drafts[1];
    runTask(f.bloc->removeDraft(1, second));
    // Removing by value alone would take both twins and leave 1.
    ASSERT_EQ(f.bloc->value().drafts.size(), 2);
    EXPECT_EQ(f.bloc->value().drafts[0], second) << "its equal twin stays";
    EXPECT_EQ(f.saved().comments.size(), 2);
    EXPECT_EQ(f.asked.last(), u"Remove this draft comment?"_s);
    // A blank text drafts nothing.
    f.typed = u"  \n"_s;
    f.draft({4});
    EXPECT_EQ(f.bloc->value().drafts.size(), 2);
    // The last title is that of the compose dialog, so the text was asked for and then dropped.
    EXPECT_EQ(f.asked.last(), u"Draft comment · src/parse.cpp:3"_s);
}
