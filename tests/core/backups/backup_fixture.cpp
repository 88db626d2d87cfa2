/*
 * Builds backups on disk by hand and controls the file times that Git and the capture code
 * compare. Manifests are made as JSON by manifestFor and entryJson, filled by manifestWithFiles,
 * and written with their checksum by writeBackupFolder, while storeContent puts the file contents
 * beside them under their SHA-256. The time helpers move files into the past or wait for the file
 * system's clock, so that a test does not depend on how fast it runs. Most failures to write
 * throw, which ends the test at the broken setup rather than at a later expectation.
 */
#include "backup_fixture.h"

#include "core/platform/path_codec.h"
#include "core/storage/crypto.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl::test {

namespace {

// A short write counts as a failure too, so a test does not go on with a file that was cut off by
// accident. An existing file is replaced.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write " + path.toStdString());
}

}  // namespace

QString blobId(const QByteArray &content) { return backups::gitBlobId(u"sha1", content); }

void backdate(const QString &path, int seconds)
{
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    // Access and modification time get the same value. A symbolic link is dated itself, its target
    // keeps its time.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, encodePath(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("could not set the time of " + path.toStdString());
}

void settleIndex(TestRepo &repo)
{
    // Tracked files that were deleted from the worktree are still listed, and the check for
    // presence skips them because backdate would throw. The empty piece after the last NUL is
    // skipped as well.
    const QByteArray listing = repo.git({u"ls-files"_s, u"-z"_s});
    for (const QByteArray &path : listing.split('\0'))
        if (!path.isEmpty() && present(repo.path() + u'/' + decodePath(path)))
            backdate(repo.path() + u'/' + decodePath(path), 60);
    // The refresh must come after the dates are set, since it records the new times in the index.
    // It goes through tryGit because a file that really differs from the index may make the
    // command report a failure, which does not matter here.
    repo.tryGit({u"update-index"_s, u"-q"_s, u"--refresh"_s});
}

backups::FileSystemMoment waitForTheFileSystemClock(const QString &folder)
{
    // A folder made now carries the file system's time; every change so far has an earlier one
    // once two folders made in a row differ.
    const QString probe = folder + u"/.clock-probe"_s;
    const auto now = [&probe]() {
        // Fails if the probe folder already exists, so each call removes its folder again before
        // it returns.
        if (::mkdir(encodePath(probe).constData(), 0700) != 0)
            throw std::runtime_error("could not make " + probe.toStdString());
        struct stat st {};
        ::lstat(encodePath(probe).constData(), &st);
        ::rmdir(encodePath(probe).constData());
        // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The
        // device goes along because times of different file systems come from different clocks.
        return backups::FileSystemMoment{qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                         quint64(st.st_dev)};
    };
    const backups::FileSystemMoment start = now();
    for (;;) {
        usleep(1000);
        // The time must be strictly later. File systems may stamp changes in steps coarser than
        // the 1 ms pause, so several probes in a row can carry the same time.
        if (const backups::FileSystemMoment later = now(); later.time > start.time)
            return later;
    }
}

Json entryJson(const QString &path, const QString &mode, const std::optional<QString> &digest,
               const std::optional<QString> &oid, int stage)
{
    Json entry = Json::object();
    entry["path"] = toStd(path);
    entry["mode"] = toStd(mode);
    // A missing digest or object id is written as null, so the key is present in either case.
    entry["digest"] = digest ? Json(toStd(*digest)) : Json(nullptr);
    entry["oid"] = oid ? Json(toStd(*oid)) : Json(nullptr);
    entry["stage"] = stage;
    return entry;
}

// The lists stay empty and "bytes" stays 0, so a caller that adds entries must also set "bytes" to
// match them.
Json manifestFor(const GitRepository &repository, const QString &id, const QString &created)
{
    Json manifest = Json::object();
    manifest["schema"] = 3;
    manifest["id"] = toStd(id);
    manifest["created"] = toStd(created);
    manifest["reason"] = "Manual backup";
    manifest["repositoryPath"] = toStd(repository.path);
    manifest["commonDir"] = toStd(repository.commonDir);
    manifest["head"] = nullptr;
    manifest["branch"] = "refs/heads/main";
    manifest["objectFormat"] = "sha1";
    manifest["base"] = Json::array();
    manifest["index"] = Json::array();
    manifest["working"] = Json::array();
    manifest["bytes"] = 0;
    return manifest;
}

QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(Digest::sha256(bytes).toHex());
}

QString storageKeyOf(const GitRepository &repository)
{
    return digestOf(repository.commonDir.toUtf8()).left(24);
}

Json manifestWithFiles(const GitRepository &repository, const QString &id, const QString &created,
                       const QList<QByteArray> &contents)
{
    Json manifest = manifestFor(repository, id, created);
    QSet<QString> seen;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const QString digest = QString::fromLatin1(Digest::sha256(contents[i]).toHex());
        manifest["working"].push_back(entryJson(u"f"_s + QString::number(i), u"100644"_s, digest, std::nullopt));
        // Equal contents share one stored object and count once: "one", "one" and "three" give the
        // entries f0, f1 and f2 but 3 + 5 = 8 bytes.
        if (!seen.contains(digest)) {
            seen.insert(digest);
            bytes += contents[i].size();
        }
    }
    manifest["bytes"] = bytes;
    return manifest;
}

QString writeBackupWith(const QString &root, const GitRepository &repository, const QString &id,
                        const QString &created, const QList<QByteArray> &contents)
{
    // Contents go into root/objects, beside the backup folder and not inside it, so several
    // backups under one root share them.
    for (const QByteArray &content : contents)
        storeContent(root, content);
    const QString folder = root + u'/' + id;
    writeBackupFolder(folder, manifestWithFiles(repository, id, created, contents));
    return folder;
}

void writeBackupFolder(const QString &folder, const QByteArray &manifestBytes,
                       const std::optional<QByteArray> &checksum)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("could not create " + folder.toStdString());
    writeFile(folder + u"/manifest.json"_s, manifestBytes);
    // The checksum covers the exact bytes written above. A checksum passed by the caller is
    // written unchanged, which lets a test make a folder whose two files disagree.
    writeFile(folder + u"/manifest.sha256"_s, checksum ? *checksum : Digest::sha256(manifestBytes).toHex());
}

void writeBackupFolder(const QString &folder, const Json &manifest)
{
    writeBackupFolder(folder, backups::encodeManifest(manifest));
}

QString storeContent(const QString &root, const QByteArray &content)
{
    const QString digest = QString::fromLatin1(Digest::sha256(content).toHex());
    QDir().mkpath(root + u"/objects"_s);
    // Storing the same content twice rewrites the same file, as the name depends on the bytes
    // alone.
    writeFile(root + u"/objects/"_s + digest, content);
    return digest;
}

void makeSparseFile(const QString &path, qint64 length)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Extending an empty file with ftruncate leaves a hole that reads as zeros, so a huge length
    // takes hardly any disk space where the file system supports holes.
    if (fd < 0 || ::ftruncate(fd, off_t(length)) != 0)
        throw std::runtime_error("could not make " + path.toStdString());
    ::close(fd);
}

GitRepository fakeRepository(const QString &base)
{
    GitRepository repository;
    repository.path = base + u"/work"_s;
    repository.gitDir = base + u"/work/.git"_s;
    // The Git folder and the common folder are the same, as in a main worktree. Just the folders
    // are made: there is no real repository for Git to open.
    repository.commonDir = base + u"/work/.git"_s;
    QDir().mkpath(repository.gitDir);
    return repository;
}

}  // namespace quorl::test
