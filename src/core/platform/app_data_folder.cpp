#include "core/platform/app_data_folder.h"

#include "core/platform/path_codec.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The user's home folder: HOME, else USERPROFILE, else the current folder.
QString homeFolder()
{
    for (const char *name : {"HOME", "USERPROFILE"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return decodePath(value);
    }
    return QDir::currentPath();
}

}  // namespace

QString appDataFolder()
{
#if defined(Q_OS_MACOS)
    return homeFolder() + u"/Library/Application Support/quorl"_s;
#else
    // A relative XDG_DATA_HOME is invalid and ignored.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    if (data.startsWith('/'))
        return decodePath(data) + u"/quorl"_s;
    return homeFolder() + u"/.local/share/quorl"_s;
#endif
}

}  // namespace quorl
