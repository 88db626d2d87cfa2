/*
 * Drives commit, reference and image selection in the history view and checks what the page and
 * the window then hold. The tests share one small repository, built and read by the fixture before
 * the window is switched to history mode. Results are read from two places: the page's state has
 * the changed files of the commit, while the window's bloc has the chosen commit, file and
 * reference. Selections run as tasks, so a test awaits them or polls until the state has settled.
 */
#include "page_fixture.h"
#include "support/qt_printers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Three commits on main ("First" holds a.txt), a side branch with one more, and the page in
// history mode.
struct HistoryFixture : PageFixture {
    HistoryFixture()
    {
        second = repo.commitFile(u"b.txt"_s, "b\n", u"Second"_s);
        // The third commit changes one file and adds two images, which gives the tests a mixed
        // list of three paths with exactly two images in it.
        repo.write(u"a.txt"_s, "a2\n");
        repo.write(u"art/one.png"_s, "1");
        repo.write(u"art/two.png"_s, "2");
        third = repo.commitAll(u"Third"_s);
        // Two steps back from the third commit is the first one, so this branch contains neither
        // the second nor the third.
        repo.git({u"branch"_s, u"side"_s, u"HEAD~2"_s});
        settle();
        // The window was opened when only the first commit existed. The later commits and the
        // branch reach the snapshot through this read.
        reread();
        bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.history = true}));
        // A non-fatal check, because the fatal assertions of GoogleTest return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(waitUntil([&] { return bloc().ui().history; }));
    }

    WindowBloc &bloc() const { return session->bloc(); }
    // Looks only in the history of the current snapshot, which must have been read already. An id
    // that is not there gives an empty commit.
    GitCommit commitOf(const QString &oid) const
    {
        for (const GitCommit &commit : model().snapshot()->history)
            if (commit.oid == oid)
                return commit;
        return {};
    }
    QStringList historyPaths() const
    {
        QStringList paths;
        for (const GitChange &change : page()->page().page().historyChanges)
            paths << change.path;
        return paths;
    }

    QString second;
    QString third;
};

TEST(HistorySelection, TheLatestSelectionWinsAndKeepsTheFileByPath)
{
    HistoryFixture f;
    RepositoryPage *page = f.page();
    runTask(page->selectCommit(f.commitOf(f.third)));
    EXPECT_EQ(f.historyPaths(), (QStringList{u"a.txt"_s, u"art/one.png"_s, u"art/two.png"_s}));
    EXPECT_FALSE(page->page().page().historyLoading);
    EXPECT_EQ(f.bloc().ui().commit->oid, f.third);

    // Two selections one after the other, neither awaited: only the second lands.
    detach(page->selectCommit(f.commitOf(f.third)));
    runTask(page->selectCommit(f.commitOf(f.second)));
    ASSERT_TRUE(waitUntil([&] { return !page->page().page().historyLoading; }));
    // Leaves time for a late answer to the dropped selection. If it still landed, the list would
    // show the third commit's three paths instead of b.txt.
    nothingMoreWithin(std::chrono::milliseconds(100));
    EXPECT_EQ(f.historyPaths(), QStringList{u"b.txt"_s});
    EXPECT_EQ(f.bloc().ui().commit->oid, f.second);

    // A file of the third commit chosen, then the first commit: a.txt again, by its path.
    runTask(page->selectCommit(f.commitOf(f.third)));
    f.bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.selected = page->page().page().historyChanges[0]}));
    ASSERT_TRUE(waitUntil([&] { return f.bloc().ui().historySelected.has_value(); }));
    // Lists the commits without a parent. This history has a single root, so the output is the id
    // of the first commit.
    const QString first = f.repo.gitText({u"rev-list"_s, u"--max-parents=0"_s, u"HEAD"_s});
    runTask(page->selectCommit(f.commitOf(first)));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<GitChange> &chosen = f.bloc().ui().historySelected;
        // The path is a.txt in both commits, so it could not tell the old choice from the new one.
        // The reference of the file's new side can.
        return chosen && chosen->afterRef == first;
    })) << "a file of the first commit is chosen";
    EXPECT_EQ(f.bloc().ui().historySelected->path, u"a.txt"_s);
}

TEST(HistorySelection, TheCommitBarCopiesTheFullIdFromAnIconButton)
{
    HistoryFixture f;
    RepositoryPage *page = f.page();
    runTask(page->selectCommit(f.commitOf(f.third)));
    page->render();
    auto *copy = page->findChild<QToolButton *>(u"copy-commit-id"_s);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(waitUntil([&] { return copy->isVisible(); }));
    EXPECT_FALSE(copy->icon().isNull()) << "an icon, not a blank button";
    EXPECT_EQ(copy->accessibleName(), u"Copy commit ID"_s);
    // The line under the subject: "· Parent" and its link button on one middle.
    QWidget *links = nullptr;
    // The row may exist before it is laid out, and the geometry checks below mean nothing until it
    // has a width.
    ASSERT_TRUE(waitUntil([&] {
        links = page->findChild<QWidget *>(u"commit-links"_s);
        return links && links->isVisible() && links->width() > 0;
    }));
    const QList<QWidget *> parts = links->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    ASSERT_GE(parts.size(), 3);
    auto text = [](const QRect &r) {
        return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    for (QWidget *part : parts) {
        EXPECT_TRUE(part->isVisible());
        // One pixel of difference is allowed because QRect rounds its centre. With both tops at 0,
        // a part 16 high has its centre at 7 and one 17 high at 8.
        EXPECT_LE(std::abs(part->geometry().center().y() - parts.first()->geometry().center().y()), 1)
            << part->metaObject()->className() << " " << text(part->geometry()) << " "
            << text(parts.first()->geometry());
        EXPECT_TRUE(links->rect().contains(part->geometry()))
            << text(part->geometry()) << " in " << text(links->rect());
    }
    // Emptied first, so the text found afterwards can only come from the click.
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), f.third);
}

TEST(HistorySelection, LinksFindCommitsOutsideTheLoadedHistory)
{
    HistoryFixture f;
    RepositoryPage *page = f.page();
    page->setHistoryCommits({f.commitOf(f.third), f.commitOf(f.second)});
    // Children are worked out from the list just given: the third commit names the second as its
    // parent, and nothing in the list follows the third.
    EXPECT_EQ(page->commitChildren(f.second), QStringList{f.third});
    EXPECT_TRUE(page->commitChildren(f.third).isEmpty());

    // Not in the page's list, found by the hash search.
    page->setHistoryCommits({});
    runTask(page->selectCommitById(f.second));
    ASSERT_TRUE(f.bloc().ui().commit.has_value());
    EXPECT_EQ(f.bloc().ui().commit->oid, f.second);
    EXPECT_EQ(f.historyPaths(), QStringList{u"b.txt"_s});
}

TEST(HistorySelection, AReferenceKeepsOrDropsTheSelection)
{
    HistoryFixture f;
    RepositoryPage *page = f.page();
    runTask(page->selectCommit(f.commitOf(f.second)));
    struct Step {
        std::optional<QString> ref;
        bool kept;
    };
    // main contains the second commit; side (two back) does not; all references keep it.
    runTask(page->selectHistoryRef(u"main"_s));
    EXPECT_TRUE(f.bloc().ui().commit.has_value());
    EXPECT_EQ(f.bloc().historyRef(), u"main"_s);
    runTask(page->selectHistoryRef(std::nullopt));
    EXPECT_TRUE(f.bloc().ui().commit.has_value());
    // Taken right before the switch, so the earlier selections do not count towards the increase
    // checked below.
    const int generation = page->commitGeneration();
    runTask(page->selectHistoryRef(u"side"_s));
    ASSERT_TRUE(waitUntil([&] { return !f.bloc().ui().commit.has_value(); }));
    EXPECT_GT(page->commitGeneration(), generation) << "a pending file list is dropped";
    EXPECT_TRUE(f.historyPaths().isEmpty());
    EXPECT_EQ(page->page().page().lastRepositorySection, WorkbenchSection::history);
}

TEST(HistorySelection, ImageSteppingWrapsAround)
{
    HistoryFixture f;
    RepositoryPage *page = f.page();
    runTask(page->selectCommit(f.commitOf(f.third)));
    const WindowUi &ui = f.bloc().ui();
    const QList<GitChange> images = page->reviewImages(ui);
    // The commit changes three files, but a.txt is no image and is left out of the stepping.
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].path, u"art/one.png"_s);
    EXPECT_TRUE(page->canStepImage(ui));
    struct Step {
        int from;
        int step;
        QString lands;
    };
    // With two images, going on from index 1 wraps to 0 and going back from index 0 wraps to 1.
    // From index 0 one step forward is simply 1. Each case names its starting image itself.
    for (const Step &step : {Step{1, +1, u"art/one.png"_s}, Step{0, -1, u"art/two.png"_s}, Step{0, +1, u"art/two.png"_s}}) {
        page->stepImage(f.bloc().ui(), images[step.from], step.step);
        ASSERT_TRUE(waitUntil([&] {
            return f.bloc().ui().historySelected && f.bloc().ui().historySelected->path == step.lands;
        })) << step.lands.toStdString();
    }
}

}  // namespace
