/*
 * Opens or reveals things on the desktop by turning a path into absolute bytes, checking with stat
 * what is there, and passing a percent-encoded URL to a child process. Paths stay bytes between
 * the check and the URL, so names that are not valid text survive the trip. Both revealing
 * functions, and openWorkingFile for launchers, end in reveal, which tries the file-manager
 * service over D-Bus first and falls back to the opener. A failed check throws before any child
 * starts, and errors about a path carry it as the caller gave it.
 */
#include "core/platform/desktop_open.h"

#include "core/platform/child_collector.h"
#include "core/platform/path_codec.h"
#include "core/platform/system_tool.h"
#include "core/state/errors.h"

#include <QDir>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// What a path must be to count as present. Links are followed, so a link to a folder passes as a
// folder.
enum class Target { file, folder, anything };

QByteArray pathBytes(const QString &path)
{
    // A relative path is anchored at the current folder, because a file URL needs an absolute path
    // and parentOf can only climb one to "/". With the current folder "/home/u", "src/a.txt"
    // becomes "/home/u/src/a.txt". Segments such as ".." stay as they are.
    return encodePath(path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path);
}

bool existsAs(const QByteArray &path, Target target)
{
    struct stat info {};
    // Any failure of stat counts as absent, including a dangling link or a folder on the way that
    // may not be searched.
    if (::stat(path.constData(), &info) != 0)
        return false;
    switch (target) {
    case Target::file:
        return S_ISREG(info.st_mode);
    case Target::folder:
        return S_ISDIR(info.st_mode);
    case Target::anything:
        return true;
    }
    return false;
}

// The folder that holds path ("/" for the root itself and for items in it).
QByteArray parentOf(QByteArray path)
{
    // Trailing slashes would make the last slash the end of the name instead of its separator. The
    // size test keeps "/" itself from becoming empty.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b/" is trimmed to "/a/b", its last slash is at 2 and the result is "/a". For "/a" the
    // slash is at 0, and without any slash it is -1; both give "/".
    if (slash <= 0)
        return "/";
    return path.left(slash);
}

// Whether the desktop's default application for the file would run it: an executable, a desktop
// entry or another launcher, judged by the name and by the target of a link.
bool isLauncher(const QByteArray &path)
{
    static const QList<QByteArrayView> suffixes{".desktop", ".appimage", ".jar", ".exe", ".com", ".bat", ".cmd",
                                                ".msi",     ".ps1",      ".run", ".vbs", ".scr", ".lnk"};
    struct stat info {};
    // One execute bit is enough, whether for owner, group or others, even if the current user
    // could not run the file.
    if (::stat(path.constData(), &info) == 0 && (info.st_mode & 0111))
        return true;
    // Both names matter: a link "notes.txt" that points to "tool.desktop" looks harmless by its
    // own name, and only the resolved one reveals the launcher. When realpath fails, the given
    // name is judged alone.
    QByteArrayList names{path};
    if (char *real = ::realpath(path.constData(), nullptr)) {
        names.append(QByteArray(real));
        std::free(real);
    }
    for (const QByteArray &name : std::as_const(names)) {
        // Lower-casing lets "Setup.EXE" match ".exe".
        const QByteArray lower = name.toLower();
        for (const QByteArrayView suffix : suffixes)
            if (lower.endsWith(suffix))
                return true;
    }
    return false;
}

QString fileUrlOfBytes(const QByteArray &bytes)
{
    return u"file://"_s + QString::fromLatin1(bytes.toPercentEncoding("/", {}, '%'));
}

// Runs the opener; an opener still running at its time-out has started what it opens.
QCoro::Task<bool> runOpener(QString target)
{
    const QStringList arguments{target};
    const std::optional<int> exitCode = co_await launchOpener(systemTools().xdgOpen, arguments, systemTools().openTimeout);
    co_return !exitCode || *exitCode == 0;
}

// Judges by the environment alone whether a session bus is likely there, without connecting. A
// non-empty address is believed as it stands; otherwise there must be a socket named "bus" in the
// runtime folder.
bool sessionBusAvailable()
{
    const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat info {};
    const QByteArray bus = QByteArray(runtime) + "/bus";
    return ::stat(bus.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Asks the desktop's file-manager service to show the item selected in its folder.
QCoro::Task<bool> showInFileManager(QByteArray existing)
{
    const QString dbusSend = systemTools().dbusSend;
    // Both conditions are cheap to test, and a missing bus or tool leads straight to the fallback
    // in reveal without starting a child.
    if (!sessionBusAvailable() || ::access(encodePath(dbusSend).constData(), X_OK) != 0)
        co_return false;
    // Commas separate the items of dbus-send's arrays; the URL has none (they are percent-encoded).
    const QStringList arguments{
        u"--session"_s,
        u"--print-reply"_s,
        u"--reply-timeout=5000"_s,
        u"--dest=org.freedesktop.FileManager1"_s,
        u"/org/freedesktop/FileManager1"_s,
        u"org.freedesktop.FileManager1.ShowItems"_s,
        u"array:string:"_s + fileUrlOfBytes(existing),
        u"string:"_s,
    };
    SpawnOptions options;
    options.timeout = systemTools().fileManagerTimeout;
    const SpawnRequest request = SpawnRequest::of(0, dbusSend, arguments, options);
    try {
        const SpawnResult run = co_await collectChild(request);
        // A time-out counts as not shown here, the opposite of runOpener: the command waits for a
        // reply, so without one nothing confirms that the item appeared.
        co_return !run.timedOut && run.exitCode == 0;
    } catch (...) {
        // A child that cannot be run is no error for the caller, since reveal still has the opener
        // to try.
        co_return false;
    }
}

QCoro::Task<> reveal(QByteArray existing, QString reportedPath)
{
    const bool shown = co_await showInFileManager(existing);
    if (shown)
        co_return;
    // The opener cannot select an item, so the nearest folder stands in: "/r/a.txt" opens "/r",
    // while a folder opens itself.
    const QByteArray folder = existsAs(existing, Target::folder) ? existing : parentOf(existing);
    const QString url = fileUrlOfBytes(folder);
    const bool opened = co_await runOpener(url);
    if (!opened)
        throw FileSystemError(u"Could not open the file manager"_s, reportedPath);
}

}  // namespace

QString fileUrlOf(QStringView absolutePath) { return fileUrlOfBytes(encodePath(absolutePath)); }

QCoro::Task<> openWorkingFile(QString path)
{
    const QByteArray bytes = pathBytes(path);
    // Only a regular file passes, so folders, sockets and devices are refused here.
    if (!existsAs(bytes, Target::file))
        throw FileSystemError(u"Working file is unavailable"_s, path);
    // A file of a repository never runs by being opened: a launcher is shown in its folder instead.
    if (isLauncher(bytes)) {
        co_await reveal(bytes, path);
        co_return;
    }
    const QString url = fileUrlOfBytes(bytes);
    const bool opened = co_await runOpener(url);
    if (!opened)
        throw FileSystemError(u"Could not open the working file"_s, path);
}

QCoro::Task<> openFolder(QString path)
{
    const QByteArray bytes = pathBytes(path);
    if (!existsAs(bytes, Target::folder))
        throw FileSystemError(u"Folder is unavailable"_s, path);
    const QString url = fileUrlOfBytes(bytes);
    const bool opened = co_await runOpener(url);
    if (!opened)
        throw FileSystemError(u"Could not open the file manager"_s, path);
}

QCoro::Task<> revealRepositoryFolder(QString path)
{
    const QByteArray bytes = pathBytes(path);
    if (!existsAs(bytes, Target::folder))
        throw FileSystemError(u"Repository folder is unavailable"_s, path);
    // With the file-manager service the folder appears selected inside its parent; through the
    // fallback the folder itself is opened.
    co_await reveal(bytes, path);
}

QCoro::Task<> revealWorkingPath(QString path)
{
    QByteArray current = pathBytes(path);
    while (!existsAs(current, Target::anything)) {
        const QByteArray parent = parentOf(current);
        // parentOf returns its input only for "/", so this ends the climb. If only "/r" exists of
        // "/r/gone/x.txt", the loop tries the full path, then "/r/gone", and stops at "/r".
        if (parent == current)
            throw FileSystemError(u"Folder is unavailable"_s, path);
        current = parent;
    }
    co_await reveal(current, path);
}

QCoro::Task<> openWebPage(QUrl address)
{
    if (!address.isValid() || address.scheme() != u"https"_s || address.host().isEmpty()
        || !address.userInfo().isEmpty())
        throw ArgumentError(u"Only https pages open"_s, u"uri"_s, address.toString());
    // Fully encoded text is ASCII, so the Latin-1 conversion is exact.
    const QString text = QString::fromLatin1(address.toEncoded(QUrl::FullyEncoded));
    const bool opened = co_await runOpener(text);
    if (!opened)
        throw FileSystemError(u"Could not open the browser"_s, u""_s);
}

}  // namespace quorl
