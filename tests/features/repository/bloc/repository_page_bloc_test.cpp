/*
 * Checks when a page state holder publishes a new state and how its data is copied. The first test
 * runs setters in sequence on one holder and measures each by the change in the state's version
 * number. The second works on the page data alone, through copyWith, to show which fields a copy
 * keeps, replaces or clears. The last repeats the version measurement after close, where setters
 * must leave the number alone.
 */
#include "features/repository/bloc/repository_page_bloc.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Scope and status are fixed, so two calls with the same path build equal changes; the equal-copy
// step and the final list comparison rely on this.
GitChange pageChange(QString path)
{
    GitChange made;
    made.path = std::move(path);
    made.scope = ChangeScope::commit;
    made.status = u"M"_s;
    return made;
}

// How many states each setter call publishes, one call after another on one holder.
TEST(RepositoryPageBloc, SettersPublishOnlyOnARealChange)
{
    RepositoryPageBloc bloc;
    const QList<GitChange> files{pageChange(u"a.txt"_s)};
    struct Step {
        const char *what;
        std::function<void()> call;
        int published;
    };
    // Order matters, since each row starts from the state the rows above left: "same message"
    // expects 0 only because the row before it stored that text. The lambdas run later, in the
    // loop, so "the same list" reads the page's list at that moment. Lists and sets are not
    // compared by content: a separately built equal one still counts as 1.
    const Step steps[] = {
        {"message", [&] { bloc.setMessage(u"Failed."_s); }, 1},
        {"same message", [&] { bloc.setMessage(u"Failed."_s); }, 0},
        {"message cleared", [&] { bloc.setMessage(std::nullopt); }, 1},
        {"cleared again", [&] { bloc.setMessage(std::nullopt); }, 0},
        {"working", [&] { bloc.setWorking(true); }, 1},
        {"still working", [&] { bloc.setWorking(true); }, 0},
        {"jump open", [&] { bloc.setJumpOpen(true); }, 1},
        {"jump open again", [&] { bloc.setJumpOpen(true); }, 0},
        {"history files", [&] { bloc.setHistoryChanges(files); }, 1},
        {"the same list", [&] { bloc.setHistoryChanges(bloc.page().historyChanges); }, 0},
        {"an equal copy", [&] { bloc.setHistoryChanges(QList<GitChange>{pageChange(u"a.txt"_s)}); }, 1},
        {"loading", [&] { bloc.setHistoryLoading(true); }, 1},
        {"loading again", [&] { bloc.setHistoryLoading(true); }, 0},
        {"collapsed", [&] { bloc.setCollapsedFileFolders({u"unstaged:src"_s}); }, 1},
        {"collapsed equal", [&] { bloc.setCollapsedFileFolders({u"unstaged:src"_s}); }, 1},
        {"repository section", [&] { bloc.setLastRepositorySection(WorkbenchSection::history); }, 1},
        {"repository section again", [&] { bloc.setLastRepositorySection(WorkbenchSection::history); }, 0},
        {"agents section unchanged", [&] { bloc.setLastAgentsSection(WorkbenchSection::sessions); }, 0},
        {"agents section", [&] { bloc.setLastAgentsSection(WorkbenchSection::activity); }, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Taking the difference keeps a row's count free of what earlier rows published.
        const int before = bloc.state().version();
        step.call();
        EXPECT_EQ(bloc.state().version() - before, step.published);
    }
    const RepositoryPageData &page = bloc.page();
    EXPECT_EQ(page.message, std::nullopt);
    EXPECT_TRUE(page.working);
    EXPECT_TRUE(page.jumpOpen);
    EXPECT_TRUE(page.historyLoading);
    EXPECT_EQ(page.historyChanges, files);
    EXPECT_EQ(page.lastAgentsSection, WorkbenchSection::activity);
}

TEST(RepositoryPageData, CopiesAreTheirOwnAndOmittedFieldsKept)
{
    QList<GitChange> files{pageChange(u"a.txt"_s)};
    QSet<QString> folders{u"commit:a"_s};
    const RepositoryPageData start = RepositoryPageData{}.copyWith(
        {.message = u"Note."_s, .historyChanges = files, .collapsedFileFolders = folders});
    // Qt containers share data until written to, so this append detaches the local list and leaves
    // the page with one entry.
    files.append(pageChange(u"b.txt"_s));
    folders.insert(u"commit:b"_s);
    EXPECT_EQ(start.historyChanges.size(), 1) << "the caller's later change does not reach the page";
    EXPECT_EQ(start.collapsedFileFolders.size(), 1);

    const RepositoryPageData kept = start.copyWith({.working = true});
    EXPECT_EQ(kept.message, u"Note."_s);
    EXPECT_TRUE(kept.working);
    EXPECT_EQ(kept.historyChanges, start.historyChanges);
    // A typed empty optional counts as a given value, whereas leaving message out, as for kept,
    // preserves "Note.".
    EXPECT_EQ(start.copyWith({.message = std::optional<QString>()}).message, std::nullopt) << "a given none clears";
    EXPECT_EQ(kept.lastRepositorySection, WorkbenchSection::changes);
    EXPECT_EQ(kept.lastAgentsSection, WorkbenchSection::sessions);
}

TEST(RepositoryPageBloc, NothingPublishedAfterClose)
{
    RepositoryPageBloc bloc;
    QCoro::Task<> closing = bloc.close();
    // Read after the close call, so a version change made during that call is not blamed on the
    // setters.
    const int before = bloc.state().version();
    bloc.setMessage(u"Late."_s);
    // On an open holder even an equal set publishes, so this call would show up in the version.
    bloc.setCollapsedFileFolders({});
    EXPECT_EQ(bloc.state().version(), before);
}

}  // namespace
