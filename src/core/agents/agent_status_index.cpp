/*
 * Keeps agent rows grouped by folder and answers questions about them from memory. setItems swaps
 * in a whole new set, sorted by urgency within each folder, and signals only when a text signature
 * of the rows differs from the last one. Queries leave that state alone, except commonDirOf, which
 * fills a cache through asynchronous lookups. Once disposed, the index still answers from what it
 * holds but takes no new rows and starts no lookups.
 */
#include "core/agents/agent_status_index.h"

#include "core/platform/async.h"
#include "core/state/errors.h"

#include <QPointer>

#include <algorithm>

namespace quorl {

namespace {

// needs you, failed, unread ready, working, running, ready, idle, ended, unknown.
int rankOf(const AgentStatusView &view)
{
    switch (view.status) {
    case AgentStatus::needsYou:
        return 0;
    case AgentStatus::failed:
        return 1;
    case AgentStatus::ready:
        // An unread result outranks active work and a read one falls behind it: unread ready gives
        // 2, ahead of working at 3, while read ready gives 5, after running at 4.
        return view.unread ? 2 : 5;
    case AgentStatus::working:
        return 3;
    case AgentStatus::running:
        return 4;
    case AgentStatus::idle:
        return 6;
    case AgentStatus::ended:
        return 7;
    case AgentStatus::unknown:
        return 8;
    }
    return 8;
}

bool ordered(const AgentStatusItem &a, const AgentStatusItem &b)
{
    const int left = rankOf(a.view);
    const int right = rankOf(b.view);
    if (left != right)
        return left < right;
    return a.updated > b.updated;
}

bool needsAttention(const AgentStatusView &view)
{
    return view.status == AgentStatus::needsYou || view.status == AgentStatus::failed
           || (view.status == AgentStatus::ready && view.unread);
}

}  // namespace

AgentStatusGroup groupOf(AgentStatus status)
{
    // Coarser than the ranking and blind to the unread flag: one working, one running and one
    // ended agent count as working 2 and idle 1.
    switch (status) {
    case AgentStatus::needsYou:
        return AgentStatusGroup::needsYou;
    case AgentStatus::failed:
        return AgentStatusGroup::errors;
    case AgentStatus::ready:
        return AgentStatusGroup::ready;
    case AgentStatus::working:
    case AgentStatus::running:
        return AgentStatusGroup::working;
    case AgentStatus::idle:
    case AgentStatus::ended:
        return AgentStatusGroup::idle;
    case AgentStatus::unknown:
        return AgentStatusGroup::other;
    }
    return AgentStatusGroup::other;
}

AgentStatusCounts countsOf(const QList<AgentStatusView> &views)
{
    AgentStatusCounts counts;
    for (const AgentStatusView &view : views)
        ++counts.counts[std::size_t(groupOf(view.status))];
    return counts;
}

AgentStatusIndex::AgentStatusIndex(CommonDirLookup lookup, QObject *parent)
    : QObject(parent), _lookup(std::move(lookup))
{
}

AgentStatusIndex::~AgentStatusIndex() { _disposed = true; }

std::exception_ptr AgentStatusIndex::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The agent status index was closed.")));
}

void AgentStatusIndex::setItems(const QList<AgentStatusItem> &items)
{
    if (_disposed)
        return;
    QStringList paths;
    QHash<QString, QList<AgentStatusItem>> rows;
    for (const AgentStatusItem &item : items) {
        auto found = rows.find(item.cwd);
        if (found == rows.end()) {
            paths.append(item.cwd);
            found = rows.insert(item.cwd, {});
        }
        found->append(item);
    }
    // Row order is part of the signature, so a newer update time that swaps two rows of equal rank
    // is noticed although the time itself is left out.
    QString signature;
    for (const QString &path : std::as_const(paths)) {
        QList<AgentStatusItem> &list = rows[path];
        std::stable_sort(list.begin(), list.end(), ordered);
        for (const AgentStatusItem &item : std::as_const(list)) {
            const QStringList fields{path,
                                     item.key,
                                     toName(item.view.status),
                                     item.view.label,
                                     item.view.unread ? QStringLiteral("true") : QStringLiteral("false"),
                                     item.title};
            signature += fields.join(u'|') + u'\n';
        }
    }
    // Rows are stored even when the signature matches, so fields outside it, such as detail and
    // updated, stay current without a signal. Storing before emitting lets slots of changed() read
    // the new rows.
    _paths = std::move(paths);
    _rows = std::move(rows);
    if (signature == _signature)
        return;
    _signature = std::move(signature);
    Q_EMIT changed();
}

QList<AgentStatusItem> AgentStatusIndex::itemsAt(const QString &folder) const { return _rows.value(folder); }

QList<AgentStatusItem> AgentStatusIndex::attention() const
{
    QList<AgentStatusItem> wanted;
    for (const QString &path : _paths) {
        for (const AgentStatusItem &item : _rows[path]) {
            if (needsAttention(item.view))
                wanted.append(item);
        }
    }
    // Each folder is sorted already, but the joined list is not: a failed row of the second folder
    // must move ahead of an unread ready row of the first.
    std::stable_sort(wanted.begin(), wanted.end(), ordered);
    return wanted;
}

AgentStatusCounts AgentStatusIndex::countsAt(const QStringList &folders) const
{
    QSet<QString> seen;
    QList<AgentStatusView> views;
    for (const QString &folder : folders) {
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        for (const AgentStatusItem &item : _rows.value(folder))
            views.append(item.view);
    }
    return countsOf(views);
}

std::optional<QString> AgentStatusIndex::commonDirOf(const QString &folder)
{
    // A stored none counts as known, so a folder whose lookup found nothing or threw is not looked
    // up again. Callers cannot tell it from a lookup still under way.
    if (const auto known = _commonDirs.constFind(folder); known != _commonDirs.constEnd())
        return *known;
    if (_disposed || _looking.contains(folder))
        return std::nullopt;
    if (!_lookup) {
        _commonDirs.insert(folder, std::nullopt);
        return std::nullopt;
    }
    _looking.insert(folder);
    // The lambda captures nothing because it is gone once commonDirOf returns, while the coroutine
    // may still be suspended; parameters live on in the coroutine's frame. The QPointer turns null
    // if the index is destroyed during the wait.
    auto looking = [](QPointer<AgentStatusIndex> self, CommonDirLookup lookup, QString path) -> QCoro::Task<> {
        std::optional<QString> found;
        try {
            QCoro::Task<std::optional<QString>> asking = lookup(path);
            found = co_await asking;
        } catch (...) {
            found.reset();
        }
        if (!self)
            co_return;
        self->_looking.remove(path);
        self->_commonDirs.insert(path, found);
        if (found && !self->_disposed)
            Q_EMIT self->changed();
    };
    detach(looking(QPointer<AgentStatusIndex>(this), _lookup, folder));
    return std::nullopt;
}

void AgentStatusIndex::dispose() { _disposed = true; }

}  // namespace quorl
