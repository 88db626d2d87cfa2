/*
 * Works out where a repository's backups may lie, readies the current root for writing, and reads
 * backup folders and stored content back. The places are derived from the repository's common Git
 * folder and the storage preferences, so changing a preference moves the write target while the
 * search list still reaches earlier places. File reading and the parsing of Git's output go to a
 * background thread, and the calling coroutine waits for the result. Failures surface as
 * exceptions.
 */
#include "core/backups/repository_backups.h"
#include "core/backups/backup_support.h"

#include "core/backups/backup_reader.h"
#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/encoding.h"

#include <QPointer>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace quorl {

using backups::isInside;

RepositoryBackups::RepositoryBackups(GitService *service) : _service(service), _git(this, service) {}

std::exception_ptr RepositoryBackups::closedError()
{
    return std::make_exception_ptr(StateError(u"The backup store was closed before the operation finished."_s));
}

RepositoryBackups::~RepositoryBackups() = default;

// ---- places ----

QString RepositoryBackups::_storageKey(const GitRepository &repository)
{
    // Hashing commonDir gives linked worktrees of one repository the same key. Existing folders in
    // custom storage are found by this name, so another input or length would lose sight of them.
    return backups::sha256Hex(encodePath(repository.commonDir)).left(24);
}

std::optional<QString> RepositoryBackups::mainWorktree(const GitRepository &repository)
{
    // Equal folders mean this is not a linked worktree, so its own path is the answer.
    if (repository.gitDir == repository.commonDir)
        return repository.path;
    QString common = repository.commonDir;
    common.replace(u'\\', u'/');
    // Swapping separators keeps the length, so this index also fits the unchanged commonDir:
    // "/src/app/.git" gives 8 and "/src/app". A common folder with another name, such as
    // "/srv/app.git", gives none.
    const qsizetype slash = common.lastIndexOf(u'/');
    if (slash > 0 && QStringView(common).sliced(slash + 1) == u".git")
        return repository.commonDir.left(slash);
    return std::nullopt;
}

QString RepositoryBackups::defaultRoot(const GitRepository &repository)
{
    return repository.commonDir + u"/quorl/backups"_s;
}

std::optional<QString> RepositoryBackups::worktreeRoot(const GitRepository &repository)
{
    const std::optional<QString> main = mainWorktree(repository);
    if (!main)
        return std::nullopt;
    return *main + u"/.quorl/backups"_s;
}

QString RepositoryBackups::legacyRoot(const GitRepository &repository)
{
    return repository.commonDir + u"/quorl-backups"_s;
}

// Git prefers these variables to the configured user.name and user.email, so commits made with
// them need no identity in the user's settings.
QMap<QString, QString> RepositoryBackups::recoveryIdentity() const
{
    const QString name = u"quorl recovery"_s;
    return {{u"GIT_AUTHOR_NAME"_s, name},
            {u"GIT_AUTHOR_EMAIL"_s, recoveryEmail},
            {u"GIT_COMMITTER_NAME"_s, name},
            {u"GIT_COMMITTER_EMAIL"_s, recoveryEmail}};
}

QString RepositoryBackups::root(const GitRepository &repository) const
{
    if (backupStoragePath)
        return *backupStoragePath + u'/' + _storageKey(repository);
    return defaultRoot(repository);
}

QStringList RepositoryBackups::roots(const GitRepository &repository) const
{
    // The write target comes first and stays there, because removeDuplicates keeps the first
    // occurrence. Without a storage folder the first two are equal and collapse into one.
    QStringList all{root(repository), defaultRoot(repository)};
    if (const std::optional<QString> earlier = worktreeRoot(repository))
        all.append(*earlier);
    all.append(legacyRoot(repository));
    const QString key = _storageKey(repository);
    for (const QString &previous : backupPreviousPaths)
        all.append(previous + u'/' + key);
    all.removeDuplicates();
    return all;
}

QCoro::Task<> RepositoryBackups::_prepare(GitRepository repository)
{
    // The store can be destroyed while this coroutine is suspended, so requireOwner checks self
    // after each wait, before members are used again.
    QPointer<RepositoryBackups> self(this);
    const QString target = root(repository);
    const EntryKind rootKind = kindOf(target);
    if (rootKind != EntryKind::absent && rootKind != EntryKind::folder)
        throw GitFailure(u"The backup location must be a real directory."_s);
    makePrivateFolder(target);
    // The first look also accepts an absent target, so the kind is read again once the folder
    // should exist.
    if (kindOf(target) != EntryKind::folder)
        throw GitFailure(u"The backup location must be a real directory."_s);
    // Only custom storage is checked: the default root lies in the common Git folder, usually
    // inside the main worktree, and would be refused.
    if (backupStoragePath) {
        backups::ResolvedPlace storage{target, repository.path};
        QCoro::Task<backups::ResolvedPlace> resolving = inBackground(&backups::resolvePlace, std::move(storage));
        const backups::ResolvedPlace resolved = co_await resolving;
        requireOwner(self);
        if (resolved.inside)
            throw GitFailure(u"Custom backup storage must be outside the working repository."_s);
    }
    ProcessSpawner *spawner = _service->spawner();
    const QStringList arguments{u"700"_s, target};
    // Stays -1 when chmod cannot be started, so that case and a nonzero exit reach the same
    // failure below.
    int exitCode = -1;
    try {
        SpawnOptions spawnOptions;
        QCoro::Task<SpawnResult> running = spawner->run(u"/bin/chmod"_s, arguments, spawnOptions);
        const SpawnResult result = co_await running;
        exitCode = result.exitCode;
    } catch (const ProcessStartError &) {
        exitCode = -1;
    }
    requireOwner(self);
    if (exitCode != 0)
        throw GitFailure(u"Cannot protect the backup directory permissions."_s);
}

// ---- reading ----

QCoro::Task<LoadedBackup> RepositoryBackups::_loadEntries(QString folder)
{
    QCoro::Task<LoadedBackup> loading = inBackground([](const QString &path) { return backups::loadBackupFolder(path); }, std::move(folder));
    co_return co_await loading;
}

QCoro::Task<RepositoryBackup> RepositoryBackups::load(QString folder)
{
    LoadedBackup loaded = co_await _loadEntries(std::move(folder));
    co_return loaded.backup;
}

QCoro::Task<QByteArray> RepositoryBackups::_blob(RepositoryBackup backup, QString digest)
{
    // The closure owns the digest, so the background read does not depend on this coroutine's
    // parameter.
    auto read = [digest = std::move(digest)](RepositoryBackup of) { return backups::readBackupBlob(of, digest); };
    QCoro::Task<QByteArray> reading = inBackground(std::move(read), std::move(backup));
    co_return co_await reading;
}

QCoro::Task<> RepositoryBackups::validateIndexFlags(GitRepository repository)
{
    // With -v each record is a tag, a space and the path: "H" is an ordinary entry, "M" an
    // unmerged one, "S" skip-worktree, and a lowercase tag means assume-unchanged. So "h a.txt" is
    // refused, while an empty index passes. With -z, paths holding line feeds cannot split a
    // record.
    const QStringList arguments{u"ls-files"_s, u"-v"_s, u"-z"_s};
    QByteArray output = co_await _git.run(repository.path, arguments);
    // Only each record's tag is read, from Git's bytes, off the main loop; nothing is decoded.
    auto check = [](QByteArray all) {
        gitbytes::NulItems items(all);
        QByteArrayView record;
        while (items.next(record))
            if (!record.isEmpty() && !record.startsWith("H ") && !record.startsWith("M "))
                throw GitFailure(u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s);
        // The value is discarded; a refusal travels as the exception.
        return true;
    };
    QCoro::Task<bool> checking = inBackground(check, std::move(output));
    co_await checking;
}

}  // namespace quorl
