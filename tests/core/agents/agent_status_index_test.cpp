/*
 * Checks an index that holds agent rows by folder and answers what to show for them: the rows in
 * order, those that need the user, and counts per group. Setting a new list replaces the old rows,
 * but the change signal fires only if something visible differs. The index can also be given an
 * asynchronous lookup for a folder's common git directory, whose answers it remembers and
 * announces when one is found.
 */
#include "core/agents/agent_status_index.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// The key doubles as the title. Minutes count from the epoch and become microseconds, so 5 gives
// 300,000,000.
AgentStatusItem row(QString key, AgentStatus status, QString cwd, qint64 minute, bool unread = false)
{
    AgentStatusItem item;
    item.key = std::move(key);
    item.title = item.key;
    item.cwd = std::move(cwd);
    item.view.status = status;
    item.view.label = toName(status);
    item.view.unread = unread;
    item.updated = fromEpochMicros(minute * 60'000'000);
    return item;
}

QStringList keysOf(const QList<AgentStatusItem> &items)
{
    QStringList keys;
    for (const AgentStatusItem &item : items)
        keys.append(item.key);
    return keys;
}

TEST(AgentStatusIndex, OrdersRowsAndPicksThoseThatNeedTheUser)
{
    AgentStatusIndex index;
    index.setItems({
        row(u"working"_s, AgentStatus::working, u"/a"_s, 5),
        row(u"ready-read"_s, AgentStatus::ready, u"/a"_s, 9),
        row(u"ready-unread"_s, AgentStatus::ready, u"/a"_s, 1, true),
        row(u"running"_s, AgentStatus::running, u"/a"_s, 8),
        row(u"failed-old"_s, AgentStatus::failed, u"/b"_s, 1),
        row(u"needs-new"_s, AgentStatus::needsYou, u"/b"_s, 7),
        row(u"needs-old"_s, AgentStatus::needsYou, u"/a"_s, 2),
        row(u"ended"_s, AgentStatus::ended, u"/b"_s, 3),
    });
    EXPECT_EQ(index.paths(), (QStringList{u"/a"_s, u"/b"_s})) << "in the order first met";
    // Status decides before time: ready-read is the newest row at minute 9 yet comes last, while
    // ready-unread at minute 1 stands above the working rows.
    EXPECT_EQ(keysOf(index.itemsAt(u"/a"_s)),
              (QStringList{u"needs-old"_s, u"ready-unread"_s, u"working"_s, u"running"_s, u"ready-read"_s}));
    // Rows of all folders are mixed here. Within one status the newer comes first, minute 7 before
    // minute 2, and a ready row that has been read is left out.
    EXPECT_EQ(keysOf(index.attention()),
              (QStringList{u"needs-new"_s, u"needs-old"_s, u"failed-old"_s, u"ready-unread"_s}));
    EXPECT_TRUE(index.itemsAt(u"/none"_s).isEmpty());

    const AgentStatusCounts once = index.countsAt({u"/a"_s});
    EXPECT_EQ(index.countsAt({u"/a"_s, u"/a"_s}), once) << "a folder given twice counts once";
    EXPECT_EQ(once[AgentStatusGroup::working], 2) << "running counts as working";
    EXPECT_EQ(once[AgentStatusGroup::ready], 2);
    // Adding /b brings one failed, one ended and one waiting row; the second waiting row is from
    // /a.
    const AgentStatusCounts both = index.countsAt({u"/a"_s, u"/b"_s});
    EXPECT_EQ(both[AgentStatusGroup::idle], 1) << "ended counts as idle";
    EXPECT_EQ(both[AgentStatusGroup::needsYou], 2);
    EXPECT_EQ(both[AgentStatusGroup::errors], 1);
}

TEST(AgentStatusIndex, NotifiesOnlyWhenSomethingShownChanged)
{
    AgentStatusIndex index;
    QSignalSpy changes(&index, &AgentStatusIndex::changed);
    QList<AgentStatusItem> items{row(u"a"_s, AgentStatus::ready, u"/a"_s, 1, true)};
    index.setItems(items);
    EXPECT_EQ(changes.count(), 1);
    // Only the time differs from the list set before, 999 microseconds instead of one minute.
    items[0].updated = fromEpochMicros(999);
    index.setItems(items);
    EXPECT_EQ(changes.count(), 1) << "a new time alone changes nothing shown";
    EXPECT_EQ(index.itemsAt(u"/a"_s).first().updated, fromEpochMicros(999)) << "yet the rows are the new ones";
    items[0].view.unread = false;
    index.setItems(items);
    EXPECT_EQ(changes.count(), 2);
    index.setItems({});
    EXPECT_EQ(changes.count(), 3);
    EXPECT_TRUE(index.paths().isEmpty());
}

TEST(AgentStatusIndex, LooksUpACommonFolderOnceAndNotifiesWhenFound)
{
    int lookups = 0;
    // The counter is declared before the index and so outlives it, along with any lookup that
    // still holds this pointer.
    int *counted = &lookups;
    AgentStatusIndex index([counted](QString folder) -> QCoro::Task<std::optional<QString>> {
        ++*counted;
        // The pause makes the lookup finish later, so the first question has to return without an
        // answer.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return folder == u"/repo"_s ? std::optional<QString>(u"/repo/.git"_s) : std::nullopt;
    });
    QSignalSpy changes(&index, &AgentStatusIndex::changed);
    EXPECT_EQ(index.commonDirOf(u"/repo"_s), std::nullopt) << "the first question starts the lookup";
    // Asked while the first lookup is still pending; the total of two at the end shows that this
    // started no other.
    EXPECT_EQ(index.commonDirOf(u"/repo"_s), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 1; }));
    EXPECT_EQ(index.commonDirOf(u"/repo"_s), u"/repo/.git"_s);
    EXPECT_EQ(index.commonDirOf(u"/plain"_s), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return lookups == 2; }));
    // The counter rises before the pause inside the lookup, so reaching 2 means only that it
    // began. The extra time lets it finish, and a wrong signal would show up.
    nothingMoreWithin(std::chrono::milliseconds(20));
    EXPECT_EQ(changes.count(), 1) << "a folder that is no work tree does not notify";
    // Finding nothing is remembered as well, so asking again does not start a third lookup.
    EXPECT_EQ(index.commonDirOf(u"/plain"_s), std::nullopt);
    EXPECT_EQ(lookups, 2) << "each folder is looked up once";

    // Without a lookup function the question is still allowed and has no answer.
    AgentStatusIndex without;
    EXPECT_EQ(without.commonDirOf(u"/repo"_s), std::nullopt);
}

}  // namespace
