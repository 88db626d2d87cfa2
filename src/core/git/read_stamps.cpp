/*
 * Lists the files a snapshot depends on and records what lstat says of each, so that two records
 * can be compared instead of reading the repository again. The names come partly from fixed places
 * and partly from the configuration: Git runs with namingArguments, namedFiles parses its output,
 * pathsOf merges the result with the rest, and take stamps the list in order. Equality covers the
 * paths as well as the stamps, so a changed list counts as a change too. A separate check tells
 * whether a watch on a folder can stand in for reading it.
 */
#include "core/git/read_stamps.h"

#include "core/git/git_bytes.h"
#include "core/platform/path_codec.h"

#include <QDir>

#include <sys/stat.h>
#include <sys/statfs.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The cast comes first so that the product is worked out in 64 bits: 2 s and 5 ns give
// 2,000,000,005.
qint64 nanoseconds(const struct timespec &time) { return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

// Keeps the order of first mention, since lists are later compared element by element; unset
// variables arrive as empty strings and drop out here.
void addOnce(QStringList &paths, const QString &path)
{
    if (!path.isEmpty() && !paths.contains(path))
        paths.append(path);
}

// A configured file name as Git expands it: "~/" from the home folder; relative names against
// each of bases.
QStringList expanded(const QString &name, const QStringList &bases)
{
    if (name.isEmpty())
        return {};
    // mid(1) keeps the slash, so "~/x" under /home/u becomes /home/u/x.
    if (name == u"~" || name.startsWith(u"~/"))
        return {QDir::homePath() + name.mid(1)};
    if (QDir::isAbsolutePath(name))
        return {QDir::cleanPath(name)};
    QStringList out;
    for (const QString &base : bases)
        if (!base.isEmpty())
            out.append(QDir::cleanPath(base + u'/' + name));
    return out;
}

}  // namespace

PathStamp PathStamp::of(const QString &path)
{
    PathStamp stamp;
    struct stat info;
    // A failed call leaves the default stamp, so a path that stays absent compares equal and one
    // that appears does not.
    if (::lstat(encodePath(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    stamp.modified = nanoseconds(info.st_mtim);
    // The change time moves even when a tool sets the modification time back, so such an edit
    // still shows.
    stamp.changed = nanoseconds(info.st_ctim);
    stamp.mode = quint32(info.st_mode);
    return stamp;
}

bool watchesSeeAllChanges(const QString &folder)
{
    struct statfs info;
    if (::statfs(encodePath(folder).constData(), &info) != 0)
        return false;
    // The local kinds; anything else (NFS, SMB, FUSE, 9P, ...) is read every time.
    static constexpr unsigned long local[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // XFS
        0x9123683E,  // Btrfs
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0x794C7630,  // overlay
        0x2FC12FC1,  // ZFS
        0xF2F52010,  // F2FS
        0xCA451A4E,  // bcachefs
        0x52654973,  // ReiserFS
        0x3153464A,  // JFS
        0x4D44,      // FAT
        0x2011BAB0,  // exFAT
        0x7366746E,  // NTFS
        0x482B,      // HFS+
    };
    // Where f_type is a signed 32-bit field, 0x9123683E would widen to 0xFFFFFFFF9123683E and
    // match nothing; the mask keeps the low 32 bits.
    const auto kind = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    for (const unsigned long known : local)
        if (kind == known)
            return true;
    return false;
}

QStringList ReadStamps::pathsOf(const GitRepository &repository, const QStringList &named,
                                const QList<GitWorktree> &worktrees)
{
    QStringList paths;
    for (const QString &file : {u"HEAD"_s, u"index"_s, u"config.worktree"_s})
        addOnce(paths, repository.gitDir + u'/' + file);
    // In a main worktree both folders are the same, and addOnce drops the second HEAD. A folder's
    // stamp moves when an entry directly in it is added, removed or renamed.
    for (const QString &file : {u"HEAD"_s, u"packed-refs"_s, u"config"_s, u"info/exclude"_s, u"info/attributes"_s,
                                u"refs"_s, u"refs/heads"_s, u"refs/tags"_s, u"refs/remotes"_s, u"worktrees"_s})
        addOnce(paths, repository.commonDir + u'/' + file);

    // The system and user files Git reads when the environment does not say otherwise, and the
    // ones it says.
    const QString home = QDir::homePath();
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME", home + u"/.config"_s);
    for (const QString &path : {u"/etc/gitconfig"_s, u"/etc/gitattributes"_s, home + u"/.gitconfig"_s,
                                xdg + u"/git/config"_s, xdg + u"/git/ignore"_s, xdg + u"/git/attributes"_s,
                                qEnvironmentVariable("GIT_CONFIG_SYSTEM"), qEnvironmentVariable("GIT_CONFIG_GLOBAL")})
        addOnce(paths, path);
    for (const QString &path : named)
        addOnce(paths, path);
    for (const GitWorktree &worktree : worktrees)
        if (worktree.path != repository.path)
            addOnce(paths, worktree.path + u"/.git"_s);
    return paths;
}

ReadStamps ReadStamps::take(QStringList paths)
{
    ReadStamps taken;
    taken.stamps.reserve(paths.size());
    for (const QString &path : std::as_const(paths))
        taken.stamps.append(PathStamp::of(path));
    // Moved only after the loop has read it; stamps[i] belongs to paths[i].
    taken.paths = std::move(paths);
    return taken;
}

QStringList ReadStamps::namingArguments()
{
    return {u"config"_s, u"-z"_s, u"--show-origin"_s, u"--get-regexp"_s,
            u"^(core\\.excludesfile|core\\.attributesfile|include\\.path|includeif\\..*\\.path)$"_s};
}

QStringList ReadStamps::namedFiles(const QByteArray &output, const QString &worktree)
{
    // Items in pairs: "file:<origin>", then "<key>\n<value>".
    QStringList files;
    gitbytes::NulItems items(output);
    QByteArrayView origin;
    QByteArrayView entry;
    while (items.next(origin) && items.next(entry)) {
        const qsizetype newline = entry.indexOf('\n');
        // A key set without a value has no line break and names no file.
        if (newline < 0)
            continue;
        QStringList bases{worktree};
        if (origin.startsWith("file:")) {
            const QString from = decodePath(origin.sliced(5));
            const QString absolute = QDir::isAbsolutePath(from) ? from : worktree + u'/' + from;
            // An origin of "file:.git/config" in worktree /w gives /w/.git/config/.., cleaned to
            // /w/.git. Origins that are not files leave the worktree as the only base.
            bases.append(QDir::cleanPath(absolute + u"/.."_s));
        }
        for (const QString &path : expanded(decodePath(entry.sliced(newline + 1)), bases))
            addOnce(files, path);
    }
    return files;
}

}  // namespace quorl
