#include "support/temp_dir.h"

#include "core/platform/path_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorl::test {

namespace {

void removeBytes(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return;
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

}  // namespace

void removeTree(const QString &path) { removeBytes(encodePath(path)); }

TempDir::TempDir(const QString &prefix)
{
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
    return st.st_mode & 07777;
}

}  // namespace quorl::test
