#pragma once

// The app-wide health of the worktrees the sidebar shows, refreshed after Git changes (debounced),
// at once when the followed set changes and on a periodic tick; and the words and the sentence that
// describe one worktree's health.

#include "core/platform/time.h"
#include "core/workflows/worktree_health.h"
#include "core/workflows/worktree_overlaps.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quorl {

class GitService;

class WorktreeHealthIndex : public QObject {
    Q_OBJECT

public:
    using Read = std::function<QCoro::Task<WorktreeHealth>(QString path)>;

    struct Options {
        std::chrono::milliseconds refreshInterval{60'000};
        std::chrono::milliseconds debounce{400};
        // The time the time-dependent facts are judged at.
        std::function<Micros()> clock;
        // Reads one worktree; WorktreeHealthReads::worktreeHealth of the service when empty.
        Read read;
    };

    explicit WorktreeHealthIndex(GitService &service, QObject *parent = nullptr);
    WorktreeHealthIndex(GitService &service, Options options, QObject *parent = nullptr);
    ~WorktreeHealthIndex() override;

    // Replaces the followed set; the same paths in any order change nothing.
    void track(const QStringList &paths);
    std::optional<WorktreeHealth> of(const QString &path) const;
    QList<WorktreeOverlap> overlapsOf(const QString &path) const;
    QStringList tracked() const { return _order; }
    // Raised by every refresh, by every change of the followed set and by disposal.
    quint64 generation() const { return _generation; }
    // Stops the timers and the change subscription; a running refresh applies nothing.
    void dispose();
    bool disposed() const { return _disposed; }

Q_SIGNALS:
    // The published health changed.
    void changed();
    // A refresh finished and applied what it read, changed or not.
    void refreshed();

private:
    // What a refresh works out from the healths it read, on the background pool.
    struct Summary {
        QHash<QString, QList<WorktreeOverlap>> overlaps;
        QString signature;
    };
    static Summary summarize(QList<WorktreeHealth> fresh, Micros now);
    static QString signature(const QList<WorktreeHealth> &fresh, const QHash<QString, QList<WorktreeOverlap>> &overlaps,
                             Micros now);

    void _schedule(bool now = false);
    QCoro::Task<> _refresh();

    GitService &_service;
    Options _options;
    QMetaObject::Connection _changes;
    QHash<QString, WorktreeHealth> _health;
    QHash<QString, QList<WorktreeOverlap>> _overlaps;
    QString _signatureText;
    QStringList _order;  // the tracked set, in the order first handed over
    quint64 _generation = 0;
    QTimer _debounce;
    QTimer _periodic;
    bool _disposed = false;
};

// The short facts of a sidebar row, in order: unpushed commits, "In <default>", "No default branch",
// "Untouched <age> · review".
QStringList worktreeHealthWords(const WorktreeHealth &health, Micros now, bool active);
QStringList worktreeOverlapWords(const QList<WorktreeOverlap> &overlaps);
// The one sentence on what a worktree holds that its remotes and default branch do not.
std::optional<QString> worktreeHealthSentence(const WorktreeHealth &health);

}  // namespace quorl
