/*
 * Builds, copies and deletes file trees for tests, mostly through POSIX calls on encoded byte
 * paths, so that links and permission bits are handled as they stand. The two recursive helpers do
 * the work behind removeTree and copyTree, and both use lstat to pick a branch for each entry. A
 * TempDir makes its folder on construction, resolves file names against it, and hands the whole
 * tree to removeTree when it is destroyed. Copying, reading and writing throw std::runtime_error
 * on failure, while removal ignores errors.
 */
#include "support/temp_dir.h"

#include "core/platform/path_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorl::test {

namespace {

void removeBytes(const QByteArray &path)
{
    struct stat st {};
    // A path that does not exist ends here quietly, so removing a tree twice does no harm.
    if (::lstat(path.constData(), &st) != 0)
        return;
    // lstat describes a link itself, so a link to a folder goes to unlink below and the folder it
    // points to keeps its contents.
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.constData(), 0700);
        if (DIR *dir = ::opendir(path.constData())) {
            while (dirent *entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                if (name == "." || name == "..")
                    continue;
                removeBytes(path + '/' + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.constData());
    } else {
        ::unlink(path.constData());
    }
}

void copyBytes(const QByteArray &from, const QByteArray &to)
{
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        throw std::runtime_error("could not read " + from.toStdString());
    if (S_ISDIR(st.st_mode)) {
        // An existing folder is accepted and merged into. The mode stays 0700 until the entries
        // are in, because a source mode such as 0555 would refuse them.
        if (::mkdir(to.constData(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("could not make " + to.toStdString());
        DIR *dir = ::opendir(from.constData());
        if (!dir)
            throw std::runtime_error("could not list " + from.toStdString());
        while (dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            copyBytes(from + '/' + name, to + '/' + name);
        }
        ::closedir(dir);
        ::chmod(to.constData(), st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminator and returns the length: a 5-byte target gets a 6-byte
        // buffer, and left(5) yields a terminated string for symlink.
        QByteArray target(st.st_size + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(from.constData(), target.data(), target.size());
        if (length < 0 || ::symlink(target.left(length).constData(), to.constData()) != 0)
            throw std::runtime_error("could not copy the link " + from.toStdString());
    } else if (S_ISREG(st.st_mode)) {
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool copied = in >= 0 && out >= 0;
        char buffer[65536];
        while (copied) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got <= 0) {
                copied = got == 0;
                break;
            }
            copied = ::write(out, buffer, size_t(got)) == got;
        }
        if (in >= 0)
            ::close(in);
        if (out >= 0) {
            // Setting the mode here overrides the umask and the mode of a file that already
            // existed. The calls stand before && so that they run even after a failed copy.
            copied = ::fchmod(out, st.st_mode & 07777) == 0 && copied;
            copied = ::close(out) == 0 && copied;
        }
        if (!copied)
            throw std::runtime_error("could not copy " + from.toStdString());
    }
}

}  // namespace

void removeTree(const QString &path) { removeBytes(encodePath(path)); }

void copyTree(const QString &from, const QString &to) { copyBytes(encodePath(from), encodePath(to)); }

TempDir::TempDir(const QString &prefix)
{
    // mkdtemp replaces the X characters in place, so templ then holds the real folder name.
    QByteArray templ = QFile::encodeName(QDir::tempPath() + u'/' + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    // Resolve links (such as a linked /tmp) so paths compare equal to what Git reports.
    _path = QFileInfo(decodePath(templ)).canonicalFilePath();
}

TempDir::~TempDir() { removeTree(_path); }

QString TempDir::file(const QString &relative) const { return _path + u'/' + relative; }

QString TempDir::write(const QString &relative, const QByteArray &bytes) const
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("could not write " + full.toStdString());
    return full;
}

QByteArray TempDir::read(const QString &relative) const
{
    QFile f(file(relative));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("could not read " + relative.toStdString());
    return f.readAll();
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(quorl::encodePath(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

}  // namespace quorl::test
