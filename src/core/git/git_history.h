#pragma once

// The parsers of history reads: plain functions of Git's output bytes, safe to run on any thread.

#include "core/git/git_model.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorl {

// Output of "log -z --format=%H%x00%P%x00%an%x00%aI%x00%s": five items per commit.
QList<GitCommit> parseLog(const QByteArray &bytes);

// The name-status output of one commit (-z), with its first parent (none for a root commit) and
// its id. Paths go through the path codec; a status that is not UTF-8 fails with a FormatError.
struct CommitChangesOutput {
    QByteArray bytes;
    std::optional<QString> parent;
    QString commit;
};

QList<GitChange> parseCommitChanges(const CommitChangesOutput &output);

}  // namespace quorl
