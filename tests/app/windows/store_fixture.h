#pragma once

// A loaded settings store over a private settings file, shut down at the end.

#include "core/git/git_service.h"
#include "core/git/git_workspace.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <memory>

namespace quorl::test {

struct StoreFixture {
    TempDir dir;
    GitService service;
    std::unique_ptr<GitWorkspace> workspace;

    StoreFixture() : workspace(std::make_unique<GitWorkspace>(&service, dir.file(QStringLiteral("settings.secure"))))
    {
        runTask(workspace->load());
    }
    ~StoreFixture() { runTask(workspace->shutdown()); }

    QString home() const { return workspace->lastWorkspaceId(); }
};

}  // namespace quorl::test
