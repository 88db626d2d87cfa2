#pragma once

// Which agents work in which folder, and how they are doing: the status rows that screens ask of
// the index of agents by folder. The rows are handed in whole by whoever follows the agents' runs
// (none does yet, so an app without one has no index); the index orders them, answers the
// screens' questions and notifies only when something shown changed.

#include "core/agents/agent_status.h"
#include "core/platform/time.h"

#include <QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorl {

// The status of one run or session as shown.
struct AgentStatusView {
    AgentStatus status = AgentStatus::unknown;
    QString label;
    std::optional<QString> detail;
    bool unread = false;
    std::optional<Micros> time;

    bool operator==(const AgentStatusView &) const = default;
};

// One row of the index.
struct AgentStatusItem {
    QString key;  // "run:" and the run id, or "session:" and the session identity's JSON text
    AgentProvider provider = AgentProvider::claudeCode;
    QString title;
    QString cwd;  // the folder the run works in
    AgentStatusView view;
    Micros updated{};

    bool operator==(const AgentStatusItem &) const = default;
};

// The group a status is counted in.
AgentStatusGroup groupOf(AgentStatus status);
// The number of views per group.
AgentStatusCounts countsOf(const QList<AgentStatusView> &views);

class AgentStatusIndex : public QObject {
    Q_OBJECT

public:
    // The common Git folder of a folder (none when it is no work tree), found without Git.
    using CommonDirLookup = std::function<QCoro::Task<std::optional<QString>>(QString folder)>;

    // lookup: none answers every folder with none.
    explicit AgentStatusIndex(CommonDirLookup lookup = {}, QObject *parent = nullptr);
    ~AgentStatusIndex() override;

    // Replaces every row; notifies when a folder, key, status, label, unread flag or title changed.
    void setItems(const QList<AgentStatusItem> &items);

    // The rows of that folder, needs-you first; empty when it has none.
    QList<AgentStatusItem> itemsAt(const QString &folder) const;
    // The folders that have rows, in the order first met.
    const QStringList &paths() const { return _paths; }
    // The rows of every folder that need the user: needs you, failed, or ready and unread; by rank,
    // then newest first.
    QList<AgentStatusItem> attention() const;
    // The counts over the rows of the distinct folders given.
    AgentStatusCounts countsAt(const QStringList &folders) const;
    // The common Git folder of a folder when known; the first question starts a lookup and answers
    // none, and the index notifies when the lookup found a folder.
    std::optional<QString> commonDirOf(const QString &folder);

    // Stops notifying and looking up.
    void dispose();

    static std::exception_ptr closedError();

Q_SIGNALS:
    void changed();

private:
    CommonDirLookup _lookup;
    QStringList _paths;
    QHash<QString, QList<AgentStatusItem>> _rows;
    QString _signature;
    QHash<QString, std::optional<QString>> _commonDirs;
    QSet<QString> _looking;
    bool _disposed = false;
};

}  // namespace quorl
