#pragma once

// What the tests of the Git write commands share: a spawner that runs Git for real, records it and
// lets a test act after chosen commands, a counter of change events, a saved-pull journal, and a
// service without installed credentials.

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/json.h"
#include "core/platform/direct_process_spawner.h"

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

class HookSpawner : public ProcessSpawner {
public:
    struct Call {
        QStringList arguments;
        SpawnOptions options;
    };
    std::vector<Call> calls;
    // Called after each command has ended, with its arguments.
    std::function<void(const QStringList &arguments)> after;

    QCoro::Task<SpawnResult> run(QString executable, QStringList arguments, SpawnOptions options = {}) override
    {
        calls.push_back(Call{arguments, options});
        SpawnResult result = co_await _direct.run(executable, arguments, options);
        if (after)
            after(arguments);
        co_return result;
    }
    QCoro::Task<> close() override { co_return; }

    // How many recorded commands had word among their arguments.
    int count(const QString &word) const
    {
        int n = 0;
        for (const Call &call : calls)
            n += call.arguments.contains(word) ? 1 : 0;
        return n;
    }
    // The last recorded command with word among its arguments, or none.
    const Call *last(const QString &word) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->arguments.contains(word))
                return &*it;
        return nullptr;
    }

private:
    DirectProcessSpawner _direct;
};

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
    QFile file(SavedPullService::journal(repository));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the saved-pull journal");
    file.write(dumpJson(record));
}

}  // namespace quorl::test
