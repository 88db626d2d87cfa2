#pragma once

// The live view of one opened worktree: the latest snapshot, the sentence of the last failed read,
// and loading and busy flags, with changed() after every change of them. While active it keeps
// itself current: every 2 seconds, whenever the Git service announces a change of the repository,
// and 250 ms after file activity in the worktree or its Git folders settles. The 2-second read is
// left out while nothing it would see can have changed: the watches ran and saw nothing, and the
// files a read depends on beside them kept their stamps. A read that proves to change nothing
// neither counts nor notifies; one whose lists equal those held keeps the held lists, so views
// comparing them see the same lists at once. operate() is the gateway through which views run Git
// actions on the worktree: busy while they run, then a fresh read.

#include "core/git/git_model.h"
#include "core/git/read_stamps.h"
#include "core/platform/async.h"
#include "core/platform/file_watcher.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorl {

class GitService;

class RepositoryModel : public QObject {
    Q_OBJECT

public:
    // Subscribes to the service's changes; reads nothing until refresh() is called.
    RepositoryModel(GitService *service, GitRepository repository, bool active = true, QObject *parent = nullptr);
    ~RepositoryModel() override;

    GitService *service() const { return _service; }
    const GitRepository &repository() const { return _repository; }
    const std::optional<GitSnapshot> &snapshot() const { return _snapshot; }
    const std::optional<QString> &error() const { return _error; }
    // Dismissing the message does not notify.
    void clearError() { _error.reset(); }
    bool loading() const { return _loading; }
    // True while any action handed to operate() runs.
    bool busy() const { return _running > 0; }
    bool active() const { return _active; }
    int readCount() const { return _readCount; }
    bool isDisposed() const { return _disposed; }

    // Live updates on or off; turning them on reads at once unless refreshOnResume is false.
    void setActive(bool active, bool refreshOnResume = true);

    // Completes after a read that started after this call has finished (never fails: a failed
    // read lands in error()). At most one read runs and one more is queued.
    Future<void> refresh();

    // Runs action, busy meanwhile, then reads again (also after a failure) and passes the action's
    // error on. GCC 12: make the function a named local before awaiting operate().
    QCoro::Task<> operate(std::function<QCoro::Task<>()> action);

    // Ends the model: no timers, watches or listeners; later refreshes do nothing.
    void dispose();

    // The periodic refresh (2 seconds by default).
    void setRefreshInterval(std::chrono::milliseconds interval);

    // The folders watched and, for the worktree folder, the excluded paths.
    struct WatchPlan {
        QString folder;
        QStringList exclude;
    };
    static std::vector<WatchPlan> watchPlan(const GitRepository &repository, const std::optional<GitSnapshot> &snapshot);

Q_SIGNALS:
    void changed();

private:
    struct Watch {
        QString folder;
        QStringList exclude;
        std::unique_ptr<FileChangeStream> stream;
    };

    void _notify();
    // The 2-second refresh: a read unless nothing it would see can have changed.
    void _tick();
    // Every watch listens, and none leaves out a path that is there.
    bool _watchesCover() const;
    ReadStamps _stampsNow() const;
    // Learns the files the configuration names, then reads.
    static QCoro::Task<> _learnNamedFiles(QPointer<RepositoryModel> self, ReadStamps before);
    void _startWatches();
    std::unique_ptr<FileChangeStream> _watch(const QString &folder, const QStringList &exclude);
    // After a read: watches the worktree again when the worktrees nested in it changed.
    void _followNestedWorktrees();
    static QCoro::Task<> _read(QPointer<RepositoryModel> self, Completer<void> done);
    static QCoro::Task<> _followUp(QPointer<RepositoryModel> self, Future<void> inFlight, Completer<void> queued);

    QPointer<GitService> _service;
    GitRepository _repository;
    std::optional<GitSnapshot> _snapshot;
    std::optional<QString> _error;
    bool _loading = false;
    int _running = 0;
    bool _active = false;
    int _readCount = 0;
    bool _disposed = false;
    quint64 _generation = 0;
    QTimer _periodic;
    QTimer _debounce;
    QMetaObject::Connection _changesConnection;
    std::vector<Watch> _watches;
    std::optional<Future<void>> _inFlight;
    std::optional<Future<void>> _queued;
    // What proves a read unneeded: a watch event or a watch started since the last read began,
    // and the stamps taken as it began.
    bool _sawChange = true;
    std::optional<ReadStamps> _readStamps;
    // The files the configuration names, and the stamps taken before they were learned.
    std::optional<QStringList> _namedFiles;
    std::optional<ReadStamps> _namedStamps;
    bool _learning = false;
};

}  // namespace quorl
