#pragma once

// The composition root of the code without screens: it creates the Git service, its recovery-backup
// store, the saved-pull service and the image service, and installs the hooks through which the Git
// service takes backups and guards its switches without knowing the layers above it. The shell's
// service container and the tests' fixtures build the services through here.

#include "core/backups/repository_backups.h"
#include "core/git/git_service.h"
#include "core/images/image_service.h"
#include "core/workflows/saved_pull_service.h"

namespace quorl {

class FileWatcher;
class ProcessSpawner;

class CoreServices {
public:
    // spawner and watcher as for GitService.
    explicit CoreServices(ProcessSpawner *spawner = nullptr, FileWatcher *watcher = nullptr);
    ~CoreServices();

    CoreServices(const CoreServices &) = delete;
    CoreServices &operator=(const CoreServices &) = delete;

    GitService &git() { return _git; }
    RepositoryBackups &backups() { return _backups; }
    SavedPullService &savedPull() { return _savedPull; }
    // The image loads and comparisons; its queues and budget are the process's.
    ImageService &images() { return _images; }

private:
    // Destroyed in reverse order: the services that hold the Git service go first.
    ImageService _images;
    GitService _git;
    RepositoryBackups _backups;
    SavedPullService _savedPull;
};

// Installs the store into the service: the backup before risky commands, the switches' guard
// (detached commits kept, else the switch's backup) and the pull's index-flag check. Once the store
// is gone, each of them fails with the store's closed error.
void installBackups(GitService &service, RepositoryBackups &backups);

}  // namespace quorl
