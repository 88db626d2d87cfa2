#include "page_fixture.h"
#include "core/images/difference_index.h"
#include "features/workbench/presentation/change_list_pane.h"

#include <QApplication>
#include <QBuffer>
#include <QHelpEvent>
#include <QToolTip>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// A width × height red image whose first `changed` pixels (row by row) are blue.
QByteArray png(int width, int height, int changed = 0)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    for (int i = 0; i < changed; ++i)
        image.setPixelColor(i % width, i / width, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The labels the list shows now, by badge key.
QHash<QString, QString> shownBadges(ChangeListView *list)
{
    QHash<QString, QString> labels;
    for (int row = 0; row < list->rowsModel()->rowCount(); ++row)
        if (const std::optional<ImageDifference> value = list->badgeOf(row))
            labels.insert(list->badgeKey(row), value->label());
    return labels;
}

struct BadgeRepository : PageFixture {
    BadgeRepository()
    {
        repo.write(u"img/one.png"_s, png(10, 10));
        repo.write(u"img/two.png"_s, png(20, 5));
        repo.write(u"img/deep/three.png"_s, png(10, 10));
        repo.write(u"notes.txt"_s, "a\n");
        repo.commitAll(u"images"_s);
        repo.write(u"img/one.png"_s, png(10, 10, 1));      // 1 of 100
        repo.write(u"img/two.png"_s, png(20, 5, 50));      // 50 of 100
        repo.write(u"img/deep/three.png"_s, png(10, 10, 100));  // all of 100
        repo.write(u"notes.txt"_s, "b\n");
        settle();
        reread();
        session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.filesTree = true}));
        EXPECT_TRUE(waitUntil([&] {
            page()->render();
            return page()->changeList()->inputs().tree;
        }));
    }

    ChangeListView *list() const { return page()->changeList()->list(); }
    QString unstaged(const QString &folder) const { return ImageDifferenceIndex::folderKey(ChangeScope::unstaged, folder); }
    QString file(const QString &path) const
    {
        for (const GitChange &change : model().snapshot()->changes)
            if (change.path == path)
                return ImageDifferenceIndex::fileKey(change);
        return {};
    }
};

}  // namespace

// The file, folder and scope rows show their percentages; a folder adds up the pixels below it,
// and a text file carries no badge.
TEST(PageDifferenceBadges, RowsShowTheirPercentagesAndFolderTotals)
{
    BadgeRepository f;
    const QHash<QString, QString> expected{
        {f.file(u"img/one.png"_s), u"1.00%"_s},
        {f.file(u"img/two.png"_s), u"50.00%"_s},
        {f.file(u"img/deep/three.png"_s), u"100%"_s},
        {f.unstaged(u"img/deep"_s), u"100%"_s},
        {f.unstaged(u"img"_s), u"50.33%"_s},  // 151 of 300
        {f.unstaged(QString()), u"50.33%"_s},
    };
    QHash<QString, QString> shown;
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        shown = shownBadges(f.list());
        return shown == expected;
    }, std::chrono::seconds(15)))
        << shown.keys().join(u", "_s).toStdString() << " / " << shown.values().join(u", "_s).toStdString();
    EXPECT_FALSE(f.list()->badgeKey(0).isEmpty());  // the scope row comes first and has one
    const int notes = [&] {
        for (int row = 0; row < f.list()->rowsModel()->rowCount(); ++row)
            if (const auto *fileRow = std::get_if<ChangeFileRow>(&f.list()->rowsModel()->row(row)))
                if (fileRow->change.path == u"notes.txt"_s)
                    return row;
        return -1;
    }();
    ASSERT_GE(notes, 0);
    EXPECT_FALSE(f.list()->badgeOf(notes).has_value());
    // The folder's badge ends its row; its tooltip is the value's description.
    ChangeListView *list = f.list();
    int folderRow = -1;
    for (int row = 0; row < list->rowsModel()->rowCount(); ++row)
        if (list->badgeKey(row) == f.unstaged(u"img"_s))
            folderRow = row;
    ASSERT_GE(folderRow, 0);
    list->scrollTo(list->rowsModel()->index(folderRow));
    const QRect rect = list->visualRect(list->rowsModel()->index(folderRow));
    const QPoint at(rect.right() - 12, rect.center().y());
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), u"151 / 300 pixels changed (50.33%). Original RGBA, threshold 0."_s);
    // The same sentence describes the row to assistive technology; a text file's row has none.
    EXPECT_EQ(list->rowsModel()->index(folderRow).data(Qt::AccessibleDescriptionRole).toString(), QToolTip::text());
    EXPECT_EQ(list->rowsModel()->index(notes).data(Qt::AccessibleDescriptionRole).toString(), QString());
}

// The badges start pending and fill in while the event loop keeps turning: the comparisons run in
// the background, never inside a build of the page.
TEST(PageDifferenceBadges, BadgesFillInWithoutBlockingTheWindow)
{
    BadgeRepository f;
    f.page()->render();
    const QString key = f.file(u"img/two.png"_s);
    ImageDifferenceNotifier *notifier = f.page()->imageDifferences()->value(key);
    // Every value the badge is told, in order.
    QStringList told;
    if (notifier->value())
        told << notifier->value()->label();
    QObject::connect(notifier, &ImageDifferenceNotifier::changed, [&] {
        told << (notifier->value() ? notifier->value()->label() : u"none"_s);
    });
    // A timer ticking every 10 ms while the values arrive; its largest gap is the longest stall.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticks.start(10);
    const int builtRows = f.list()->rowsModel()->rowCount();
    ASSERT_TRUE(waitUntil([&] { return notifier->value()->status == ImageDifferenceStatus::ready; },
                          std::chrono::seconds(15)));
    EXPECT_EQ(told, (QStringList{u"…"_s, u"50.00%"_s}));
    EXPECT_EQ(f.list()->rowsModel()->rowCount(), builtRows);
    // Not a timing assertion: only that the loop turned while the work was done.
    EXPECT_GT(last, 0);
    ::testing::Test::RecordProperty("longest_gap_ms", int(longest));
}

// A filter text narrows the folder totals to the files it matches; the file badges keep their values.
TEST(PageDifferenceBadges, FilterTextNarrowsTheFolderTotals)
{
    BadgeRepository f;
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return shownBadges(f.list()).value(f.unstaged(u"img"_s)) == u"50.33%"_s;
    }, std::chrono::seconds(15)));
    WindowUi::Changes filter;
    filter.filter = u"two"_s;
    f.session->bloc().add(std::make_shared<UpdateUi>(filter));
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return shownBadges(f.list()).value(f.unstaged(u"img"_s)) == u"50.00%"_s;
    }, std::chrono::seconds(15)));
    EXPECT_EQ(f.page()->imageDifferences()->value(f.file(u"img/one.png"_s))->value()->label(), u"1.00%"_s);
    EXPECT_FALSE(f.page()->imageDifferences()->value(f.unstaged(u"img/deep"_s))->value().has_value());
}

// The files of a commit chosen in the history carry their badges, with folder totals under the
// commit's scope and no scope row.
TEST(PageDifferenceBadges, CommitFilesShowTheirBadges)
{
    BadgeRepository f;
    f.repo.commitAll(u"edit the images"_s);
    f.reread();
    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.history = true}));
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return f.page()->historyPanel() != nullptr;
    }));
    runTask(f.page()->selectCommit(f.model().snapshot()->history.front()));
    auto fileOf = [&](const QString &path) {
        for (const GitChange &change : f.page()->page().page().historyChanges)
            if (change.path == path)
                return ImageDifferenceIndex::fileKey(change);
        return QString();
    };
    const QHash<QString, QString> expected{
        {fileOf(u"img/one.png"_s), u"1.00%"_s},
        {fileOf(u"img/two.png"_s), u"50.00%"_s},
        {fileOf(u"img/deep/three.png"_s), u"100%"_s},
        {ImageDifferenceIndex::folderKey(ChangeScope::commit, u"img/deep"_s), u"100%"_s},
        {ImageDifferenceIndex::folderKey(ChangeScope::commit, u"img"_s), u"50.33%"_s},
    };
    QHash<QString, QString> shown;
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        shown = shownBadges(f.list());
        return shown == expected;
    }, std::chrono::seconds(15)))
        << shown.keys().join(u", "_s).toStdString() << " / " << shown.values().join(u", "_s).toStdString();
}

// Covering the change area with the pipelines drops the badges; uncovering it brings them back from
// the cache without comparing again.
TEST(PageDifferenceBadges, CoveredChangeAreaDropsTheBadgesUntilShownAgain)
{
    BadgeRepository f;
    ImageDifferenceIndex *index = f.page()->imageDifferences();
    const QString key = f.file(u"img/one.png"_s);
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return !index->isRunning() && shownBadges(f.list()).value(key) == u"1.00%"_s;
    }, std::chrono::seconds(15)));
    const int compared = index->calculations();
    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.pipelines = true}));
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return !index->value(key)->value().has_value();
    }));
    f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.pipelines = false}));
    ASSERT_TRUE(waitUntil([&] {
        f.page()->render();
        return !index->isRunning() && shownBadges(f.list()).value(key) == u"1.00%"_s;
    }, std::chrono::seconds(15)));
    EXPECT_EQ(index->calculations(), compared);
}

// Closing the window while the index works stops it: the index and its notifiers go with the page
// and nothing is told afterwards.
TEST(PageDifferenceBadges, ClosingTheWindowStopsTheIndex)
{
    BadgeRepository f;
    f.page()->render();
    QPointer<ImageDifferenceIndex> index = f.page()->imageDifferences();
    ASSERT_TRUE(waitUntil([&] { return index->isRunning(); }));
    QPointer<ImageDifferenceNotifier> notifier = index->value(f.unstaged(QString()));
    bool closed = false;
    int toldAfterClose = 0;
    QObject::connect(notifier, &ImageDifferenceNotifier::changed, [&] { toldAfterClose += closed; });
    closed = true;
    f.window->close();
    ASSERT_TRUE(waitUntil([&] { return f.windows.windows().isEmpty() && !index && !notifier; }));
    nothingMoreWithin(std::chrono::milliseconds(300));
    EXPECT_EQ(toldAfterClose, 0);
}
