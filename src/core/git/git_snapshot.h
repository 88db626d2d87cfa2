#pragma once

// The parsers of a worktree snapshot: plain functions of Git's output bytes, safe to run on any
// thread. Paths are decoded through the path codec, so a file name that is not UTF-8 is kept and
// never fails a read; the other fields that must be UTF-8 fail with a FormatError.

#include "core/git/git_model.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorl {

// What "status --porcelain=v2 --branch -z --untracked-files=all" reported.
struct ParsedStatus {
    QString branch;  // the branch label
    QList<GitChange> changes;
    std::optional<QString> head;

    bool operator==(const ParsedStatus &) const = default;
};

ParsedStatus parseStatus(const QByteArray &bytes);

struct BranchReferences {
    QList<GitBranch> branches;
    QList<GitReference> references;

    bool operator==(const BranchReferences &) const = default;
};

// references: the snapshot's for-each-ref output; fetchRefspecs: the output of
// "config --null --get-regexp ^remote\..*\.fetch$".
BranchReferences parseBranchReferences(const QByteArray &references, const QByteArray &fetchRefspecs);

// "worktree list --porcelain -z".
QList<GitWorktree> parseWorktrees(const QByteArray &bytes);

}  // namespace quorl
