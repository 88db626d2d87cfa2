#pragma once

// Small pieces the backup store's source files share.

#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QCoroTask>

#include <exception>

namespace quorl::backups {

// Whether path is folder itself or lies under it (both absolute and clean).
inline bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// removeTreeNoFollow with its folder taken by value, for the background pool.
inline bool removeFolderTree(QString folder) { return removeTreeNoFollow(folder); }

// path and folder with their links resolved, and whether path lies in folder: one job for the
// background pool.
struct ResolvedPlace {
    QString path;
    QString folder;
    bool inside = false;
};
inline ResolvedPlace resolvePlace(ResolvedPlace place)
{
    place.path = resolvedPath(place.path);
    place.folder = resolvedPath(place.folder);
    place.inside = isInside(place.path, place.folder);
    return place;
}

// createFileFlushed as one job for the background pool.
struct FileWrite {
    QString path;
    QByteArray bytes;
    int mode = 0600;
};
inline bool writeFlushed(FileWrite write)
{
    createFileFlushed(write.path, write.bytes, write.mode);
    return true;
}

// A task that fails with error (or, with none, ends with a default value).
template<typename T>
QCoro::Task<T> failedWith(std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return T{};
}

template<>
inline QCoro::Task<> failedWith<void>(std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return;
}

}  // namespace quorl::backups
