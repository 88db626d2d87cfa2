/*
 * Watches folders through one inotify descriptor and passes its events to subscriptions. watch()
 * registers a Watch and adds a kernel watch per folder; _users maps each kernel descriptor back to
 * the ids of the watches sharing it. When the descriptor is readable, readEvents() splits the data
 * into records and dispatch() calls the handlers, then adds or drops subfolders of recursive
 * watches. Since handlers can destroy subscriptions, dispatch() keeps ids and looks each watch up
 * again after calling out.
 */
#include "core/platform/folder_events.h"

#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

QString FolderEvent::path() const
{
    if (name.isEmpty())
        return decodePath(folder);
    QByteArray joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder);
    joined.append('/');
    joined.append(name);
    return decodePath(joined);
}

QString folderMissingMessage()
{
    return u"The folder to watch does not exist"_s;
}

QString folderGoneMessage()
{
    return u"The watched folder was removed or moved"_s;
}

QString watchLimitMessage()
{
    return u"The system's limit of folder watches was reached; raise fs.inotify.max_user_watches to watch this folder."_s;
}

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Compares whole path components: "/a/b" is below "/a", while "/ab" is not.
bool isAtOrBelow(QByteArrayView path, QByteArrayView folder)
{
    return path == folder || (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == '/');
}

// Paths are joined with "/" and compared as bytes, so "/a//" must become "/a"; a lone "/" is kept.
QByteArray withoutTrailingSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Carries a reached limit out of addFolder(), through addTree() if need be. watch() turns it into
// a thrown FileSystemError, dispatch() into a call of the error handler. addTree() has no
// directory open when it passes through.
class LimitReached : public std::exception {};

class InotifyFolderEvents final : public QObject,
                                  public FolderEventSource,
                                  public std::enable_shared_from_this<InotifyFolderEvents> {
public:
    explicit InotifyFolderEvents(int watchLimit) : _watchLimit(watchLimit) {}
    ~InotifyFolderEvents() override
    {
        // Subscriptions belong to the callers and may outlive the source; without an owner their
        // destructors no longer call forget().
        for (auto &[id, watch] : _watches)
            watch->owner = nullptr;
        // The notifier goes before the descriptor is closed, so that it does not monitor a closed
        // or reused number.
        _notifier.reset();
        if (_fd >= 0)
            ::close(_fd);
    }

    std::unique_ptr<FolderSubscription> watch(const QString &path, bool recursive, const QStringList &prune,
                                              FolderEventHandlers handlers) override;

private:
    // The subscription handed to the caller, who owns it. The source keeps a plain pointer in
    // _watches, which the destructor removes through forget().
    struct Watch final : FolderSubscription {
        ~Watch() override
        {
            if (owner)
                owner->forget(this);
        }
        InotifyFolderEvents *owner = nullptr;
        quint64 id = 0;
        QByteArray root;
        int rootWd = -1;
        bool recursive = false;
        std::vector<QByteArray> prune;
        FolderEventHandlers handlers;
        std::unordered_map<int, QByteArray> folders;  // watch descriptor -> folder path
        // Set once the descriptors are dropped while the caller still holds the subscription;
        // dispatch() then skips this watch.
        bool ended = false;
    };

    void ensureOpen(const QString &path);
    int addFolder(Watch &watch, const QByteArray &folder, bool root);
    void addTree(Watch &watch, const QByteArray &top, bool topWatched);
    void dropTree(Watch &watch, const QByteArray &top);
    void dropDescriptor(Watch &watch, int wd);
    void endWatch(Watch &watch);
    void forget(Watch *watch);
    void readEvents();
    void dispatch(const inotify_event &event);
    // Ids come from a counter and are not reused, so the id of a destroyed watch gives null, not
    // some newer watch.
    Watch *alive(quint64 id) const
    {
        auto it = _watches.find(id);
        return it == _watches.end() ? nullptr : it->second;
    }

    int _watchLimit = 0;
    int _fd = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    quint64 _nextWatch = 0;
    std::map<quint64, Watch *> _watches;
    // Each descriptor with the watches that use it; the system gives one descriptor per folder.
    std::unordered_map<int, std::vector<quint64>> _users;
};

void InotifyFolderEvents::ensureOpen(const QString &path)
{
    // The inotify instance is opened by the first watch and shared by the later ones.
    if (_fd >= 0)
        return;
    // Non-blocking, because readEvents() reads until nothing is left and would otherwise hang the
    // event loop on its last read.
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0) {
        const int code = errno;
        if (code == EMFILE)
            throw FileSystemError(watchLimitMessage(), path, OsError::fromErrno(code));
        throw FileSystemError::fromErrno(u"Could not watch the folder"_s, path, code);
    }
    _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

std::unique_ptr<FolderSubscription> InotifyFolderEvents::watch(const QString &path, bool recursive,
                                                               const QStringList &prune, FolderEventHandlers handlers)
{
    const QByteArray root = withoutTrailingSlash(encodePath(path));
    struct stat info;
    if (root.isEmpty() || ::stat(root.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw FileSystemError(folderMissingMessage(), path, std::nullopt, FileSystemError::Variant::notFound);
    ensureOpen(path);

    auto watch = std::make_unique<Watch>();
    watch->owner = this;
    watch->id = _nextWatch++;
    watch->root = root;
    watch->recursive = recursive;
    watch->handlers = std::move(handlers);
    for (const QString &folder : prune) {
        QString slashes = folder;
        slashes.replace(u'\\', u'/');
        watch->prune.push_back(withoutTrailingSlash(encodePath(slashes)));
    }
    // Registered before any folder is added. If a later step throws, the unique_ptr destroys the
    // Watch, whose destructor calls forget(), which releases the descriptors added so far and this
    // entry.
    _watches.emplace(watch->id, watch.get());
    try {
        watch->rootWd = addFolder(*watch, root, true);
        if (watch->rootWd < 0) {
            // The folder can vanish between the stat() above and this point, so the missing-folder
            // error is raised here too.
            const int code = errno;
            if (code == ENOENT || code == ENOTDIR)
                throw FileSystemError(folderMissingMessage(), path, std::nullopt, FileSystemError::Variant::notFound);
            throw FileSystemError::fromErrno(u"Could not watch the folder"_s, path, code);
        }
        if (recursive)
            addTree(*watch, root, true);
    } catch (const LimitReached &) {
        throw FileSystemError(watchLimitMessage(), path, OsError::fromErrno(ENOSPC));
    }
    return watch;
}

// Adds one folder; the descriptor, or -1 when the folder cannot be watched (gone, unreadable).
int InotifyFolderEvents::addFolder(Watch &watch, const QByteArray &folder, bool root)
{
    // The root may itself be a symbolic link and is followed. Subfolders are not, which keeps link
    // loops and trees elsewhere out of the watch.
    const uint32_t mask = watchMask | (root ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(_fd, folder.constData(), mask);
    if (wd < 0) {
        if (errno == ENOSPC)
            throw LimitReached();
        return -1;
    }
    // Only a folder new to this source counts against the cap. With a cap of 2 and two descriptors
    // in use, a third folder is removed again and throws, while a second watch of a known folder
    // passes.
    if (_watchLimit > 0 && !_users.contains(wd) && static_cast<int>(_users.size()) >= _watchLimit) {
        ::inotify_rm_watch(_fd, wd);
        throw LimitReached();
    }
    // inotify returns the same descriptor for a folder it already watches. If this watch has it,
    // only the path is refreshed, so that its id is not listed twice in _users and its events are
    // not delivered twice.
    if (watch.folders.emplace(wd, folder).second)
        _users[wd].push_back(watch.id);
    else
        watch.folders[wd] = folder;
    return wd;
}

// Walks the tree with an explicit stack instead of recursion. Each folder is watched before it is
// listed, so a subfolder created meanwhile shows up in the listing, as an event, or both; the
// other order would leave a gap. topWatched says that the caller has already added top.
void InotifyFolderEvents::addTree(Watch &watch, const QByteArray &top, bool topWatched)
{
    std::vector<QByteArray> pending{top};
    bool first = true;
    while (!pending.empty()) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        // A folder that cannot be watched is skipped along with everything below it; the rest of
        // the tree goes on.
        if (!(first && topWatched) && addFolder(watch, folder, false) < 0)
            continue;
        first = false;
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            continue;
        while (dirent *entry = ::readdir(dir)) {
            const QByteArrayView name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            QByteArray child = folder + '/' + name.toByteArray();
            // Some file systems do not give the entry type. lstat() does not follow links, so a
            // link to a folder is not entered here either.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info;
                isFolder = ::lstat(child.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (!isFolder)
                continue;
            bool pruned = false;
            for (const QByteArray &skip : watch.prune)
                pruned = pruned || isAtOrBelow(child, skip);
            if (!pruned)
                pending.push_back(std::move(child));
        }
        ::closedir(dir);
    }
}

// The kernel watch is removed only when its last user leaves: if watches 1 and 2 share a
// descriptor, dropping it for 1 leaves 2 in the list and its events flowing.
void InotifyFolderEvents::dropDescriptor(Watch &watch, int wd)
{
    if (watch.folders.erase(wd) == 0)
        return;
    auto users = _users.find(wd);
    if (users == _users.end())
        return;
    std::erase(users->second, watch.id);
    if (users->second.empty()) {
        _users.erase(users);
        ::inotify_rm_watch(_fd, wd);
    }
}

void InotifyFolderEvents::dropTree(Watch &watch, const QByteArray &top)
{
    // Collected first, because dropDescriptor() erases from the map being walked. The root's
    // descriptor is left out; its end is handled in dispatch().
    std::vector<int> below;
    for (const auto &[wd, folder] : watch.folders) {
        if (wd != watch.rootWd && isAtOrBelow(folder, top))
            below.push_back(wd);
    }
    for (int wd : below)
        dropDescriptor(watch, wd);
}

void InotifyFolderEvents::endWatch(Watch &watch)
{
    watch.ended = true;
    std::vector<int> all;
    for (const auto &[wd, folder] : watch.folders)
        all.push_back(wd);
    for (int wd : all)
        dropDescriptor(watch, wd);
}

void InotifyFolderEvents::forget(Watch *watch)
{
    endWatch(*watch);
    _watches.erase(watch->id);
}

void InotifyFolderEvents::readEvents()
{
    // Records are read in place, so the buffer needs the alignment of inotify_event.
    alignas(inotify_event) char buffer[64 * 1024];
    // A handler may drop the last owner of this source.
    const std::shared_ptr<InotifyFolderEvents> keep = shared_from_this();
    // At most 16 buffers (1 MiB) are read per activation so that a busy tree does not starve the
    // event loop. Unread data activates the notifier again.
    for (int round = 0; round < 16; ++round) {
        const ssize_t got = ::read(_fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t offset = 0; offset < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            dispatch(*event);
            // Records vary in length: the 16-byte header is followed by len bytes of padded name,
            // so a len of 16 moves the offset by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void InotifyFolderEvents::dispatch(const inotify_event &event)
{
    // An overflow record belongs to no folder, so every watch that has not ended is told.
    if (event.mask & IN_Q_OVERFLOW) {
        std::vector<quint64> everyone;
        for (const auto &[id, watch] : _watches)
            everyone.push_back(id);
        for (quint64 id : everyone) {
            if (Watch *watch = alive(id); watch && !watch->ended && watch->handlers.overflow)
                watch->handlers.overflow();
        }
        return;
    }
    auto users = _users.find(event.wd);
    // Records still queued for a descriptor that was already dropped, including the IN_IGNORED
    // that follows inotify_rm_watch(), end here.
    if (users == _users.end())
        return;
    // A copy, since the calls below can change or erase the list in _users.
    const std::vector<quint64> ids = users->second;
    // The name is padded with zero bytes; building the view from a char pointer stops at the first
    // one.
    const QByteArrayView name = event.len ? QByteArrayView(static_cast<const char *>(event.name)) : QByteArrayView();
    for (quint64 id : ids) {
        Watch *watch = alive(id);
        if (!watch || watch->ended)
            continue;
        auto folderIt = watch->folders.find(event.wd);
        if (folderIt == watch->folders.end())
            continue;
        // A copy, because the event's view must stay valid during the handler and the path is used
        // again after it, when the map entry may be gone.
        const QByteArray folder = folderIt->second;
        const bool isRoot = event.wd == watch->rootWd;

        if (event.mask & IN_IGNORED) {
            // The system dropped the descriptor (its folder went, or the file system was unmounted).
            watch->folders.erase(event.wd);
            // The kernel watch no longer exists, so no inotify_rm_watch() is needed. An emptied
            // list stays until the end of dispatch(), which erases it.
            if (auto left = _users.find(event.wd); left != _users.end())
                std::erase(left->second, id);
            if (isRoot) {
                endWatch(*watch);
                // Copied out of the watch, because the handler may destroy the subscription, and
                // with it the function being run.
                if (auto done = watch->handlers.done)
                    done();
            }
            continue;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (!isRoot)
                continue;  // Seen already in its parent folder.
            // The watched folder itself went away or moved: one last event, then the end.
            watch->handlers.event(FolderEvent{folder, {}});
            if ((watch = alive(id)) && !watch->ended) {
                endWatch(*watch);
                if (auto done = watch->handlers.done)
                    done();
            }
            continue;
        }
        // Delivered before the tree is updated and before pruning is checked, so the creation of a
        // pruned folder is still reported.
        watch->handlers.event(FolderEvent{folder, name});
        watch = alive(id);
        if (!watch || watch->ended || !watch->recursive || !(event.mask & IN_ISDIR) || name.isEmpty())
            continue;
        const QByteArray child = folder + '/' + name.toByteArray();
        // inotify follows the folder itself, not its name. A folder moved away would go on
        // reporting under its old path if its descriptors were kept.
        if (event.mask & (IN_MOVED_FROM | IN_DELETE))
            dropTree(*watch, child);
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            bool pruned = false;
            for (const QByteArray &skip : watch->prune)
                pruned = pruned || isAtOrBelow(child, skip);
            if (pruned)
                continue;
            try {
                dropTree(*watch, child);  // A folder moved in over an old name.
                addTree(*watch, child, false);
            } catch (const LimitReached &) {
                // Ended before the handler runs, so no event follows the error. The handler is
                // copied because it may destroy the watch.
                endWatch(*watch);
                auto error = watch->handlers.error;
                if (error)
                    error(std::make_exception_ptr(
                        FileSystemError(watchLimitMessage(), decodePath(watch->root), OsError::fromErrno(ENOSPC))));
            }
        }
    }
    if (event.mask & IN_IGNORED) {
        auto it = _users.find(event.wd);
        if (it != _users.end() && it->second.empty())
            _users.erase(it);
    }
}

}  // namespace

std::shared_ptr<FolderEventSource> makeInotifyFolderEvents(int watchLimit)
{
    // The source must be owned by a shared_ptr, since readEvents() calls shared_from_this().
    return std::make_shared<InotifyFolderEvents>(watchLimit);
}

}  // namespace quorl
