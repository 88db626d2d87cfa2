#pragma once

// A repository with a linear history of any length, made in one git fast-import, and a fresh read
// of a live model.

#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include <QByteArray>

namespace quorl::test {

// count commits on main, one file each, a minute apart; returns the repository's HEAD.
inline QString importLinearHistory(TestRepo &repo, int count, int firstMark = 1)
{
    QByteArray stream;
    for (int i = firstMark; i < firstMark + count; ++i) {
        const QByteArray message = "commit " + QByteArray::number(i);
        const QByteArray content = "version " + QByteArray::number(i) + '\n';
        const QByteArray time = QByteArray::number(1700000000 + i * 60);
        stream += "commit refs/heads/main\nmark :" + QByteArray::number(i) + "\nauthor A <a@example.com> " + time
                  + " +0000\ncommitter A <a@example.com> " + time + " +0000\ndata "
                  + QByteArray::number(message.size()) + '\n' + message + '\n';
        if (i > firstMark)
            stream += "from :" + QByteArray::number(i - 1) + '\n';
        else if (firstMark > 1)
            stream += "from refs/heads/main^0\n";
        stream += "M 100644 inline f.txt\ndata " + QByteArray::number(content.size()) + '\n' + content + '\n';
    }
    repo.git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, stream);
    repo.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("main")});
    return repo.head();
}

// Reads the model again and waits for the read.
inline void refreshModel(RepositoryModel &model)
{
    auto reading = [](RepositoryModel *m) -> QCoro::Task<> {
        Future<void> read = m->refresh();
        co_await read;
    };
    runTask(reading(&model));
}

}  // namespace quorl::test
