#pragma once

// The files a snapshot depends on besides the worktree itself: the Git files it reads most, the
// configuration, ignore and attribute files outside the repository, and the files the
// configuration names. Their stamps equal and a watch of the worktree and Git folders that saw
// nothing prove that a new snapshot would equal the last one.

#include "core/git/git_model.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorl {

// What lstat said of a path, or that there was nothing there.
struct PathStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0;  // nanoseconds since the epoch
    qint64 changed = 0;   // nanoseconds since the epoch
    quint32 mode = 0;

    bool operator==(const PathStamp &) const = default;

    static PathStamp of(const QString &path);
};

// Whether the folder is on a file system whose changes all reach a watch on this machine: a local
// disk or memory, not a network or user-space one that other machines or processes may change
// behind the watch's back.
bool watchesSeeAllChanges(const QString &folder);

struct ReadStamps {
    QStringList paths;
    QList<PathStamp> stamps;

    bool operator==(const ReadStamps &) const = default;

    // The paths to stamp: the repository's own Git files, the system and user configuration,
    // ignore and attribute files, named (the files the configuration names), and of each other
    // worktree of snapshot its ".git" (whose absence makes it prunable).
    static QStringList pathsOf(const GitRepository &repository, const QStringList &named,
                               const QList<GitWorktree> &worktrees);
    static ReadStamps take(QStringList paths);

    // The configuration read that names further files, and the files its output names (a relative
    // name stamped against both the worktree and the folder of the file that says it).
    static QStringList namingArguments();
    static QStringList namedFiles(const QByteArray &output, const QString &worktree);
};

}  // namespace quorl
