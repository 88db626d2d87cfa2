#pragma once

// The state fingerprint of a worktree: one SHA-256 over everything a checkout-changing action could
// touch or destroy (Git's status, the index with its stages and flags, the untracked files, the
// working files' content, links and metadata, submodules, and the markers of an unfinished merge,
// rebase, cherry-pick or revert). The same state gives the same value; the value lives only in
// memory and is compared only with values of the same build.

#include "core/git/git_model.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace quorl {

class GitService;

class WorkflowState {
public:
    WorkflowState() = delete;

    // The 64 lower-case hexadecimal digits of the SHA-256 of workflowDocument. Takes no lock: the
    // caller runs it inside GitService::exclusive of the same repository. Fails with the failure of
    // a Git command, "Invalid index entry.", "Unsupported checkout path.", a FormatError for a
    // listing that is not UTF-8, or the FileSystemError of a file that cannot be read. The files
    // are examined on the background pool; FIFOs and sockets are never opened.
    static QCoro::Task<QString> workflowFingerprint(GitService &service, GitRepository repository);

    // The document the fingerprint digests: one compact JSON array as UTF-8. Its elements: the
    // Base64 of the four listings (status, index, flags, untracked), one entry per examined path,
    // one entry per plain path, then the entries of the six operation markers.
    static QCoro::Task<QByteArray> workflowDocument(GitService &service, GitRepository repository);
};

}  // namespace quorl
