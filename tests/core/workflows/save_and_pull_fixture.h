#pragma once

// A branch "main" one commit behind its upstream on a local bare "origin" reached over file://
// (the upstream commit not fetched yet), with the services of one process, and the local work
// that save-and-pull must carry over.

#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/workflows/saved_pull_service.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <functional>
#include <optional>

namespace quorl::test {

// What the checkout holds of local work: status with the index's object ids, the unstaged diff
// and every untracked file's bytes.
struct CheckoutWork {
    QByteArray status;
    QByteArray unstaged;
    QByteArray untracked;

    bool operator==(const CheckoutWork &) const = default;
};

inline void PrintTo(const CheckoutWork &work, std::ostream *out)
{
    *out << "status " << QByteArray(work.status).replace('\0', '|').toStdString() << "\nunstaged " << work.unstaged.toStdString()
         << "\nuntracked " << work.untracked.toStdString();
}

// The paths of the local work dirty() makes.
inline const QStringList &localPaths()
{
    static const QStringList paths{QStringLiteral("a.txt"), QStringLiteral("added.txt"), QStringLiteral("b.txt"),
                                   QStringLiteral("notes/todo.txt")};
    return paths;
}

struct PullRepo {
    using Shape = std::function<void(TestRepo &)>;

    // incoming: stages the upstream's new commit (default: "shared.txt" changed, "incoming/new.txt"
    // added).
    explicit PullRepo(Shape incoming = {}, bool backupsEnabled = false)
    {
        using namespace Qt::StringLiterals;
        repo.git({u"config"_s, u"user.name"_s, u"Test"_s});
        repo.git({u"config"_s, u"user.email"_s, u"test@example.com"_s});
        repo.write(u".gitignore"_s, "*.log\n");
        repo.write(u"a.txt"_s, "a\n");
        repo.write(u"b.txt"_s, "b\n");
        repo.write(u"shared.txt"_s, "one\n");
        base = repo.commitAll(u"base"_s);
        git(bare.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
        repo.git({u"remote"_s, u"add"_s, u"origin"_s, QUrl::fromLocalFile(bare.path()).toString()});
        repo.git({u"push"_s, u"-q"_s, u"-u"_s, u"origin"_s, u"main"_s});
        if (incoming) {
            incoming(repo);
        } else {
            repo.write(u"shared.txt"_s, "two\n");
            repo.write(u"incoming/new.txt"_s, "new\n");
            repo.git({u"add"_s, u"-A"_s});
        }
        repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"incoming"_s});
        target = repo.head();
        repo.git({u"push"_s, u"-q"_s, u"origin"_s, u"main"_s});
        repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, base});
        repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, base});
        repository = runTask(services.git().open(repo.path()));
        services.backups().backupsEnabled = backupsEnabled;
        QObject::connect(&services.git(), &GitService::changes, [this](const QString &) { ++announced; });
    }

    // Staged and unstaged edits of one file, a deletion, a staged new file and an untracked one.
    void dirty()
    {
        using namespace Qt::StringLiterals;
        repo.write(u"a.txt"_s, "a staged\n");
        repo.write(u"added.txt"_s, "added\n");
        repo.git({u"add"_s, u"a.txt"_s, u"added.txt"_s});
        repo.write(u"a.txt"_s, "a staged\nand unstaged\n");
        QFile::remove(repo.dir().file(u"b.txt"_s));
        repo.write(u"notes/todo.txt"_s, "todo\n");
    }

    CheckoutWork work()
    {
        using namespace Qt::StringLiterals;
        CheckoutWork work;
        work.status = repo.git({u"status"_s, u"--porcelain=v2"_s, u"-z"_s, u"--untracked-files=all"_s});
        work.unstaged = repo.git({u"diff"_s, u"--binary"_s});
        const QByteArray untracked = repo.git({u"ls-files"_s, u"--others"_s, u"--exclude-standard"_s, u"-z"_s});
        for (const QByteArray &path : untracked.split('\0'))
            if (!path.isEmpty())
                work.untracked += path + ": " + repo.read(QString::fromUtf8(path)) + '\n';
        return work;
    }

    // The local paths that still differ from HEAD in the checkout.
    QStringList changedInCheckout()
    {
        using namespace Qt::StringLiterals;
        const QString listed = QString::fromUtf8(
            repo.git({u"status"_s, u"--porcelain"_s, u"--untracked-files=all"_s, u"--no-renames"_s}));
        QStringList paths;
        for (const QString &line : listed.split(u'\n', Qt::SkipEmptyParts))
            if (localPaths().contains(line.mid(3)))
                paths.append(line.mid(3));
        return paths;
    }

    // The local paths that the stash carrying the record's token holds (pinned or still listed).
    QStringList savedInStash(const SavedPullRecord &record)
    {
        using namespace Qt::StringLiterals;
        QString stash = QString::fromLatin1(repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, record.ref()}).out).trimmed();
        if (stash.isEmpty()) {
            try {
                stash = runTask(SavedPullStash::find(services.git(), repository, record));
            } catch (const Failure &) {
                return {};
            }
        }
        QStringList paths;
        auto add = [&](const QStringList &arguments) {
            const GitRun run = repo.tryGit(arguments);
            for (const QByteArray &path : run.out.split('\0'))
                if (localPaths().contains(QString::fromUtf8(path)) && !paths.contains(QString::fromUtf8(path)))
                    paths.append(QString::fromUtf8(path));
        };
        add({u"diff-tree"_s, u"-r"_s, u"--name-only"_s, u"-z"_s, stash + u"^1"_s, stash});
        add({u"diff-tree"_s, u"-r"_s, u"--name-only"_s, u"-z"_s, stash + u"^1"_s, stash + u"^2"_s});
        add({u"ls-tree"_s, u"-r"_s, u"--name-only"_s, u"-z"_s, stash + u"^3"_s});
        paths.sort();
        return paths;
    }

    std::optional<SavedPullRecord> journal() { return SavedPullJournal::read(repository); }
    QString head() { return repo.head(); }
    SavedPullService &savedPull() { return services.savedPull(); }
    SavedPullPlan prepare() { return runTask(savedPull().prepare(repository)); }

    TempDir bare;
    TestRepo repo;
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitRepository repository;
    QString base;
    QString target;
    int announced = 0;
};

}  // namespace quorl::test
