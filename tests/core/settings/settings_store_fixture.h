#pragma once

// A settings store over a settings file in a temporary folder, for the tests of its changes.

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/settings/git_workspace.h"
#include "core/storage/atomic_file.h"
#include "core/storage/secure_file.h"
#include "core/storage/settings_json.h"
#include "settings_test_support.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test {

class SettingsStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    CoreServices core;
    GitService &service = core.git();
    QString folder = dir.file(QStringLiteral("quorl"));
    QString file = folder + QStringLiteral("/settings.secure");
    std::unique_ptr<GitWorkspace> workspace;
    int notified = 0;

    // A store loaded from the file (none, or what storeDocument wrote); notifications are counted.
    GitWorkspace &loaded()
    {
        workspace = std::make_unique<GitWorkspace>(&service, &core.backups(), file);
        QObject::connect(workspace.get(), &GitWorkspace::changed, [this] { ++notified; });
        runTask(workspace->load());
        notified = 0;
        return *workspace;
    }
    // A loaded store whose file exists, so that a failed write can be told from no write.
    GitWorkspace &saved()
    {
        GitWorkspace &store = loaded();
        runTask(store.save());
        return store;
    }
    void storeDocument(const Json &document)
    {
        makePrivateFolder(folder);
        SecureFile(file, QStringLiteral("preferences")).writeNow(QString::fromUtf8(dumpJson(document)));
    }
    Json stored() const
    {
        return settings_json::parseDocument(SecureFile(file, QStringLiteral("preferences")).readNow().value().toUtf8());
    }
    QByteArray bytes() const { return readWholeFile(file); }
};

}  // namespace quorl::test
