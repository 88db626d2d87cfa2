#pragma once

// One run of an external merge tool on private copies of a conflict's versions: the tool gets the
// BASE, LOCAL, REMOTE and MERGED copies in a private folder and never touches the worktree; the
// outcome reports what it left in the MERGED copy. The caller reviews that and resolves through
// GitWorkflow::resolveConflict.

#include "core/git/merge_tools.h"
#include "core/platform/async.h"
#include "core/workflows/conflict_versions.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorl {

struct MergeToolOutcome {
    int exitCode = 0;  // minus the signal number when a signal ended the tool
    bool cancelled = false;
    bool changed = false;  // the MERGED copy was read and differs from what was written
    bool trustExitCode = true;
    // The MERGED copy when it is a regular file (not a link) of at most 32 MiB.
    std::optional<QByteArray> merged;
    QString folder;  // the private folder, removed or kept

    bool operator==(const MergeToolOutcome &) const = default;
};

// The copies' names for a conflict's file name: stem + "." + label + extension, the extension
// starting at the last dot unless that dot begins the name ("Makefile.BASE", ".bashrc.BASE",
// "app.BASE.dart").
QString mergeCopyName(const QString &fileName, const QString &label);

class MergeToolSession : public std::enable_shared_from_this<MergeToolSession> {
public:
    const QString &folder() const { return _folder; }
    const QString &mergedPath() const { return _mergedPath; }
    // The MERGED bytes as first written.
    const QByteArray &writtenMerged() const { return _written; }
    bool trustExitCode() const { return _trustExitCode; }
    bool cancelled() const { return _cancelled; }
    bool finished() const { return _outcome.isCompleted(); }

    // Completes once the tool has exited and its MERGED copy was read. The folder is removed when
    // the session was not cancelled, the copy was read and the exit counts as success; otherwise
    // it stays, and the outcome names it.
    QCoro::Task<MergeToolOutcome> outcome() const;
    // Ends the tool and what it started: its descendants (found breadth-first, at most 64) get
    // SIGTERM first, last found first, then the tool itself.
    QCoro::Task<> cancel();
    // Removes the private folder with its contents when it is still there.
    QCoro::Task<> discard();

private:
    friend class MergeTools;
    MergeToolSession() = default;
    void _finish(int exitCode);

    QPointer<GitService> _service;  // whose process runner asks for the tool's descendants
    QString _folder;
    QString _mergedName;
    QString _mergedPath;
    QByteArray _written;
    bool _trustExitCode = true;
    bool _cancelled = false;
    QPointer<QObject> _process;
    Completer<MergeToolOutcome> _outcome;
};

}  // namespace quorl
