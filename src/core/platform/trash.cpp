#include "core/platform/trash.h"

#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// A folder of mode 0700 at path, made when missing; an existing folder is left as it is.
void makeTrashPart(const QString &path)
{
    const QByteArray bytes = encodePath(path);
    if (::mkdir(bytes.constData(), 0700) == 0)
        return;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(bytes.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw FileSystemError::fromErrno(u"Could not prepare the Trash"_s, path, error == EEXIST ? ENOTDIR : error);
}

}  // namespace

QString homeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash"_s;
}

void ensureHomeTrash()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir().mkpath(dataHome))
        throw FileSystemError(u"Could not prepare the Trash"_s, dataHome);
    const QString trash = homeTrashFolder();
    makeTrashPart(trash);
    makeTrashPart(trash + u"/files"_s);
    makeTrashPart(trash + u"/info"_s);
}

std::optional<QString> moveItemToTrash(const QString &path)
{
    // Qt names files by their UTF-8 text: a name with other bytes would reach the wrong file.
    if (hasEscapedBytes(path))
        throw FileSystemError(u"The Trash cannot take an item whose name is not valid UTF-8"_s, path);
    // Without these folders Qt reports success and moves the item into the current folder.
    ensureHomeTrash();
    QFile file(path);
    if (!file.moveToTrash())
        throw FileSystemError(file.errorString(), path);
    const QString location = file.fileName();
    struct stat info {};
    if (location == path || !location.startsWith(u'/') || ::lstat(encodePath(location).constData(), &info) != 0)
        return std::nullopt;
    return location;
}

MethodResponse answerTrashItem(const ChannelValue &argument)
{
    const QString *path = argument.text();
    if (!path || !path->startsWith(u'/'))
        return MethodResponse::error(u"not_absolute"_s, u"Not an absolute path"_s);
    try {
        const auto location = moveItemToTrash(*path);
        return MethodResponse::success(location ? ChannelValue(*location) : ChannelValue());
    } catch (const FileSystemError &error) {
        QString message = error.message;
        if (error.osError && !error.osError->message.isEmpty())
            message += u" ("_s + error.osError->message + u')';
        return MethodResponse::error(u"trash_failed"_s, message);
    }
}

}  // namespace quorl
