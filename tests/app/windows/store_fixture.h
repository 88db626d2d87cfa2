#pragma once

// A loaded settings store over a private settings file, shut down at the end.

#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <memory>

namespace quorl::test {

struct StoreFixture {
    TempDir dir;
    CoreServices core;
    GitService &service = core.git();
    std::unique_ptr<GitWorkspace> workspace;

    // settings: the settings file; none: a new one in dir.
    explicit StoreFixture(std::optional<QString> settings = std::nullopt)
        : workspace(std::make_unique<GitWorkspace>(&service, &core.backups(), settings.value_or(dir.file(QStringLiteral("settings.secure")))))
    {
        runTask(workspace->load());
    }
    ~StoreFixture() { runTask(workspace->shutdown()); }

    QString home() const { return workspace->lastWorkspaceId(); }
};

}  // namespace quorl::test
