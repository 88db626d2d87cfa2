#pragma once

// Line staging: chosen added and removed lines of one modified text file go into the index, or
// chosen lines of a staged one come out of it again, through a patch of only those lines.

#include "core/git/git_model.h"
#include "core/workflows/workflow_plan.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <QCoroTask>

namespace quorl {

class GitService;

class PartialStage {
public:
    PartialStage() = delete;

    // Applies the selected lines of diff (the text the selection showed; lines are numbers of its
    // lines split at line feeds) to the index, as one write action, only while the plan, the
    // worktree's fingerprint and the change's diff still hold. The patch is built from the diff's
    // bytes as Git gives them, so a file that is not UTF-8 reaches the index unchanged. Git checks
    // the patch before it is applied; the repository is announced once it was.
    static QCoro::Task<> applySelectedLines(GitService &service, GitRepository repository, GitChange change,
                                            QString diff, QSet<int> lines, WorkflowPlan plan);

    // The patch of the selected lines of a unified diff of one file, for "apply --unidiff-zero";
    // reverse for a staged change, whose lines leave the index. Fails with a GitFailure for a diff
    // that cannot be staged by line or a selection it cannot express.
    static QByteArray selectedPatch(const QByteArray &diff, const QSet<int> &lines, bool reverse);
};

}  // namespace quorl
