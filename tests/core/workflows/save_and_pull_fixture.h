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
#include <stdexcept>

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

// The checkout and its bare origin before the services open them.
struct PullFolders {
    using Shape = std::function<void(TestRepo &)>;

    explicit PullFolders(const Shape &incoming)
    {
        using namespace Qt::StringLiterals;
        if (!incoming) {
            makeStandard();
            return;
        }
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
    }

    // The default shape as the one above makes it, in three Git commands: both commits come from one
    // fast-import, and the origin gets their objects and its branch as files.
    void makeStandard()
    {
        using namespace Qt::StringLiterals;
        git(bare.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
        QFile config(repo.dir().file(u".git/config"_s));
        if (!config.open(QIODevice::Append))
            throw std::runtime_error("could not extend the configuration");
        config.write("[user]\n\tname = Test\n\temail = test@example.com\n[remote \"origin\"]\n\turl = "
                     + QUrl::fromLocalFile(bare.path()).toEncoded()
                     + "\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                       "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n");
        config.close();
        // Both commits at the fixed date of a first commit.
        const QByteArray people = "author Test Author <author@example.com> 1767225660 +0000\n"
                                  "committer Test Committer <committer@example.com> 1767225660 +0000\n";
        const auto file = [](const QByteArray &path, const QByteArray &bytes) {
            return "M 100644 inline " + path + "\ndata " + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
        };
        const QByteArray stream = "commit refs/heads/main\nmark :1\n" + people + "data 5\nbase\n"
                                  + file(".gitignore", "*.log\n") + file("a.txt", "a\n") + file("b.txt", "b\n")
                                  + file("shared.txt", "one\n") + "\ncommit refs/heads/main\nmark :2\n" + people
                                  + "data 9\nincoming\nfrom :1\n" + file("shared.txt", "two\n")
                                  + file("incoming/new.txt", "new\n")
                                  + "\nreset refs/heads/main\nfrom :1\n\nreset refs/remotes/origin/main\nfrom :1\n\n";
        const QString marks = repo.dir().file(u".git/fixture-marks"_s);
        repo.git({u"fast-import"_s, u"--quiet"_s, u"--export-marks="_s + marks}, stream);
        repo.countCommits(1);
        for (const QByteArray &line : repo.read(u".git/fixture-marks"_s).split('\n')) {
            if (line.startsWith(":1 "))
                base = QString::fromLatin1(line.mid(3));
            else if (line.startsWith(":2 "))
                target = QString::fromLatin1(line.mid(3));
        }
        QFile::remove(marks);
        repo.git({u"reset"_s, u"-q"_s, u"--hard"_s});
        copyTree(repo.dir().file(u".git/objects"_s), bare.file(u"objects"_s));
        bare.write(u"refs/heads/main"_s, target.toLatin1() + '\n');
    }

    // A copy of source, its origin copied too and named by the copy's own URL.
    explicit PullFolders(const PullFolders &source)
        : repo(TestRepo::CopyOf{source.repo}), base(source.base), target(source.target)
    {
        copyTree(source.bare.path(), bare.path());
        const QString config = repo.dir().file(QStringLiteral(".git/config"));
        QFile file(config);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("could not read the copied configuration");
        QByteArray text = file.readAll();
        file.close();
        text.replace(QUrl::fromLocalFile(source.bare.path()).toEncoded(), QUrl::fromLocalFile(bare.path()).toEncoded());
        repo.write(QStringLiteral(".git/config"), text);
    }

    // The folders of the default upstream commit, made once per test program.
    static const PullFolders &standard()
    {
        static const PullFolders folders{Shape()};
        return folders;
    }

    TempDir bare;
    TestRepo repo;
    QString base;
    QString target;
};

struct PullRepo {
    using Shape = PullFolders::Shape;

    // incoming: stages the upstream's new commit (default: "shared.txt" changed, "incoming/new.txt"
    // added; copied from the folders made once).
    explicit PullRepo(Shape incoming = {}, bool backupsEnabled = false)
        : folders(incoming ? PullFolders(incoming) : PullFolders(PullFolders::standard())), bare(folders.bare),
          repo(folders.repo)
    {
        base = folders.base;
        target = folders.target;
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

    PullFolders folders;
    TempDir &bare;
    TestRepo &repo;
    RecordingSpawner spawner;
    CoreServices services{&spawner};
    GitRepository repository;
    QString base;
    QString target;
    int announced = 0;
};

}  // namespace quorl::test
