#pragma once

// What the tests of the Git write commands share: the recording spawner, a counter of change
// events, a saved-pull journal, and a service without installed credentials.

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/storage/json.h"

#include "support/recording_spawner.h"
#include "support/run_task.h"

#include <QFile>
#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

namespace quorl::test {

// The credentials of a service that has none installed.
inline QCoro::Task<std::optional<GitTransport>> installedCredentials(GitRepository)
{
    co_return std::nullopt;
}

// The last count items of list.
inline QStringList tail(const QStringList &list, qsizetype count) { return list.mid(list.size() - count); }

// Every commonDir the service announces.
class ChangeCounter {
public:
    explicit ChangeCounter(GitService &service)
    {
        _connection = QObject::connect(&service, &GitService::changes,
                                       [this](const QString &commonDir) { events.append(commonDir); });
    }
    ~ChangeCounter() { QObject::disconnect(_connection); }
    ChangeCounter(const ChangeCounter &) = delete;
    ChangeCounter &operator=(const ChangeCounter &) = delete;

    int count() const { return int(events.size()); }
    QStringList events;

private:
    QMetaObject::Connection _connection;
};

inline const QString &reviewSentence()
{
    static const QString text =
        QStringLiteral("Review the previous operation in Pull recovery before pulling or switching branches.");
    return text;
}

// A valid saved-pull journal in the worktree's Git folder.
inline void writeSavedPullJournal(const GitRepository &repository, const QString &head)
{
    Json record = Json::object();
    record["schema"] = 1;
    record["id"] = "1700000000000000-9f";
    record["repository"] = toStd(repository.path);
    record["branch"] = "main";
    record["base"] = toStd(head);
    record["target"] = toStd(head);
    record["stash"] = nullptr;
    record["phase"] = "attention";
    record["message"] = "Updating";
    QFile file(SavedPullJournal::path(repository));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the saved-pull journal");
    file.write(dumpJson(record));
}

}  // namespace quorl::test
