/*
 * Turns windows into JSON and back, and keeps them in one encrypted file claimed through a lock
 * file. Reading runs from load() through SavedWindow::fromJson and SavedTrail::fromJson to
 * check(), so a window from the file joins the list once its pages, trails and current page agree.
 * Writing runs from save() through encode() to SecureFile, and saves form a chain of futures in
 * which each waits for the one before. A load that meets a problem sets a flag that makes every
 * later save() throw, which leaves the file as found. load() replaces the whole window list, so it
 * belongs before the first put().
 */
#include "app/restoration/window_archive.h"

#include "core/git/writer_lock.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/secure_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace quorl {

namespace {

const QString loadMessage = QStringLiteral("Saved windows could not be read; the original file is preserved. ");

[[noreturn]] void invalid(const char *sentence) { throw FormatError(QString::fromUtf8(sentence)); }

const Json &member(const Json &object, const char *key, bool (Json::*want)() const noexcept, const char *sentence)
{
    return savedMember(object, key, want, sentence);
}

const QRegularExpression &windowIdPattern()
{
    // Built on first use and kept. An id is 32 lowercase hex digits, the form newWindowId() makes
    // out of 16 random bytes.
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{32}$"));
    return pattern;
}

// A sound window: its contexts, trails and current page agree.
void check(const SavedWindow &window)
{
    if (!windowIdPattern().match(window.id).hasMatch())
        invalid("Invalid saved window");
    // A context may have one page in a window, because pages are looked up by key. The finished
    // set then answers whether the current page and the trail steps have a page.
    QSet<QString> keys;
    for (const SavedPage &page : window.pages) {
        if (keys.contains(page.context.key()))
            invalid("Invalid saved window");
        keys.insert(page.context.key());
    }
    if (!keys.contains(window.current.key()) || !window.trailOf(window.current.workspaceId))
        invalid("Invalid saved window");
    // With three contexts the positions 0 to 2 pass and 3 fails. An empty trail fails for every
    // position, which is why reopen() can read contexts.first() and contexts[position] without a
    // test.
    for (const auto &[workspaceId, trail] : window.trails) {
        if (trail.position < 0 || trail.position >= trail.contexts.size())
            invalid("Invalid saved navigation");
        // A step must lead to a page of this window and stay in the trail's own workspace;
        // otherwise going back could land on a context that has no page.
        for (const WindowContext &context : trail.contexts)
            if (!keys.contains(context.key()) || context.workspaceId != workspaceId)
                invalid("Invalid saved navigation");
    }
    // The test for a missing trail above makes this dereference valid, and the loop has already
    // proved the position to be in range.
    const SavedTrail &trail = *window.trailOf(window.current.workspaceId);
    if (!(trail.contexts[trail.position] == window.current))
        invalid("Invalid current page");
}

}  // namespace

QString savedTimeText(const QDateTime &time)
{
    // The text carries no zone, and Qt reads ISO text without one as local time, so converting
    // first keeps the same moment over a round trip on a machine that stays in its zone.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// ---- SavedTrail ----

Json SavedTrail::toJson() const
{
    Json list = Json::array();
    for (const WindowContext &context : contexts)
        list.push_back(contextToJson(context));
    Json trail = Json::object();
    trail["contexts"] = std::move(list);
    trail["position"] = position;
    // An unset preference is left out instead of being written as null, so it reads back as unset.
    if (sidebar)
        trail["sidebar"] = sidebar->toJson();
    if (sessions)
        trail["sessions"] = *sessions;
    if (activity)
        trail["activity"] = activity->toJson();
    return trail;
}

SavedTrail SavedTrail::fromJson(const Json &object)
{
    if (!object.is_object())
        invalid("Invalid saved navigation");
    SavedTrail trail;
    for (const Json &context : member(object, "contexts", &Json::is_array, "Invalid saved navigation"))
        trail.contexts.append(contextFromJson(context));
    std::optional<qint64> position = jsonInt(object, "position");
    if (!position)
        invalid("Invalid saved navigation");
    // The range is not tested here; check() does that for the whole window.
    trail.position = *position;
    // Unlike contexts and position, the three preferences are optional: a missing or wrongly typed
    // one leaves its field empty and the trail is still accepted.
    if (const Json *sidebar = jsonMember(object, "sidebar"); sidebar && sidebar->is_object())
        trail.sidebar = SidebarPreferences::fromJson(*sidebar);
    if (const Json *sessions = jsonMember(object, "sessions"); sessions && sessions->is_object())
        trail.sessions = *sessions;
    if (const Json *activity = jsonMember(object, "activity"); activity && activity->is_object())
        trail.activity = ActivityPreferences::fromJson(*activity);
    return trail;
}

// ---- SavedWindow ----

const SavedTrail *SavedWindow::trailOf(const QString &workspaceId) const
{
    // The result points into the trails vector, so it holds until that vector is changed.
    for (const auto &[id, trail] : trails)
        if (id == workspaceId)
            return &trail;
    return nullptr;
}

int SavedWindow::savedTextCount() const
{
    return int(std::count_if(pages.begin(), pages.end(), [](const SavedPage &page) { return page.hasSavedText(); }));
}

Json SavedWindow::toJson() const
{
    Json pageList = Json::array();
    for (const SavedPage &page : pages)
        pageList.push_back(page.toJson());
    Json trailMap = Json::object();
    for (const auto &[workspaceId, trail] : trails)
        trailMap[toStd(workspaceId)] = trail.toJson();
    Json window = Json::object();
    window["id"] = toStd(id);
    window["current"] = contextToJson(current);
    window["pages"] = std::move(pageList);
    window["trails"] = std::move(trailMap);
    window["updatedAt"] = toStd(savedTimeText(updatedAt));
    window["closed"] = closed;
    return window;
}

SavedWindow SavedWindow::fromJson(const Json &object)
{
    if (!object.is_object())
        invalid("Invalid saved window");
    SavedWindow window;
    window.id = fromStd(member(object, "id", &Json::is_string, "Invalid saved window").get<std::string>());
    window.current = contextFromJson(member(object, "current", &Json::is_object, "Invalid saved window"));
    for (const Json &page : member(object, "pages", &Json::is_array, "Invalid saved window"))
        window.pages.append(SavedPage::fromJson(page));
    for (const auto &[workspaceId, trail] : member(object, "trails", &Json::is_object, "Invalid saved window").items())
        window.trails.emplace_back(fromStd(workspaceId), SavedTrail::fromJson(trail));
    QString updatedAt = fromStd(member(object, "updatedAt", &Json::is_string, "Invalid saved window").get<std::string>());
    window.updatedAt = QDateTime::fromString(updatedAt, Qt::ISODateWithMs);
    // fromString() reports unreadable text by an invalid date, not by an exception.
    if (!window.updatedAt.isValid())
        invalid("Invalid saved window");
    window.closed = member(object, "closed", &Json::is_boolean, "Invalid saved window").get<bool>();
    // Comes last because it compares the fields with one another, so all of them must be filled.
    check(window);
    return window;
}

// ---- WindowArchive ----

WindowArchive::WindowArchive(const QString &settingsFile) : _file(settingsFile + fileSuffix.toString()) {}

// Defined here because the header knows WriterLockFile by name alone, and the unique_ptr needs the
// full type to delete it.
WindowArchive::~WindowArchive() = default;

void WindowArchive::claim()
{
    // A second call by the holder changes nothing.
    if (_claim)
        return;
    try {
        makePrivateFolder(parentFolderOf(_file));
    } catch (const Error &) {
        // The lock below then cannot be had either.
    }
    std::unique_ptr<WriterLockFile> lock = WriterLockFile::open(_file + QStringLiteral(".lock"));
    // A file system without locks cannot tell; the start goes on as before.
    if (!lock)
        return;
    // Just the answer "held" stops the start; with another result the lock object is kept and the
    // start goes on.
    if (lock->tryLock() == WriterLockFile::Attempt::held)
        throw StateError(QStringLiteral("quorl is already running with these settings. Switch to its windows, "
                                        "or quit it before starting again."));
    // Kept in a member so that the claim lasts as long as the archive; a local would end with this
    // call.
    _claim = std::move(lock);
}

SavedWindow *WindowArchive::find(const QString &id)
{
    // The pointer leads into the windows vector; a later put() or take() may move the entries and
    // leave it dangling.
    for (auto &[key, window] : windows)
        if (key == id)
            return &window;
    return nullptr;
}

void WindowArchive::put(SavedWindow window)
{
    // Replacing in place keeps the window's position in the list, so repeated saves do not reorder
    // it.
    if (SavedWindow *existing = find(window.id)) {
        *existing = std::move(window);
        return;
    }
    QString id = window.id;
    windows.emplace_back(std::move(id), std::move(window));
}

std::optional<SavedWindow> WindowArchive::take(const QString &id)
{
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->first == id) {
            // Moved out before the erase, which destroys the entry and invalidates the iterator.
            SavedWindow window = std::move(it->second);
            windows.erase(it);
            return window;
        }
    }
    return std::nullopt;
}

QByteArray WindowArchive::encode() const
{
    Json list = Json::array();
    for (const auto &[id, window] : windows)
        list.push_back(window.toJson());
    Json document = Json::object();
    document["version"] = version;
    document["windows"] = std::move(list);
    return dumpJson(document);
}

QCoro::Task<> WindowArchive::load()
{
    QFileInfo info(_file);
    // A missing file is no failure: the flag stays clear, so the first save() can create it.
    if (!info.exists())
        co_return;
    std::vector<std::pair<QString, SavedWindow>> sound;
    std::optional<QString> firstProblem;
    try {
        // Tested on the file size before anything is read. The limit is one and a half times
        // writeLimit, so a file may be half as large again as the largest text save() accepts.
        if (info.size() > readLimit)
            invalid("Saved windows exceed the read limit");
        SecureFile secure(_file, purpose.toString());
        QCoro::Task<std::optional<QString>> reading = secure.read();
        std::optional<QString> text = co_await reading;
        if (!text)
            co_return;
        std::optional<Json> document = parseOrderedJson(text->toUtf8());
        // Compared as a double, so 1 and 1.0 both pass. A missing, textual or different version
        // rejects the whole file, not one window.
        if (!document || !document->is_object() || !jsonMember(*document, "version")
            || !jsonMember(*document, "version")->is_number() || jsonMember(*document, "version")->get<double>() != version)
            invalid("Unsupported saved-window version");
        const Json *list = jsonMember(*document, "windows");
        if (!list || !list->is_array())
            invalid("Invalid saved window");
        QSet<QString> ids;
        for (const Json &object : *list) {
            // A damaged window is skipped; the others stay readable.
            try {
                SavedWindow window = SavedWindow::fromJson(object);
                // Of two windows with the same id the first is kept and the second counts as
                // damaged.
                if (ids.contains(window.id))
                    invalid("Duplicate saved-window identity");
                ids.insert(window.id);
                QString id = window.id;
                sound.emplace_back(std::move(id), std::move(window));
            } catch (...) {
                // Just the first problem is reported. With three windows of which the second and
                // third are damaged, one is read and the message tells of the second.
                if (!firstProblem)
                    firstProblem = describeError(std::current_exception());
            }
        }
    } catch (...) {
        sound.clear();
        firstProblem = describeError(std::current_exception());
    }
    windows = std::move(sound);
    if (firstProblem) {
        // Set even when a single window was damaged, because writing the sound ones would erase
        // the damaged one's text from the file.
        _loadFailed = true;
        _message = loadMessage + *firstProblem;
    }
}

QCoro::Task<> WindowArchive::save()
{
    if (_loadFailed)
        throw StateError(_message.value_or(loadMessage));
    // Encoded before any waiting, so this save holds the windows as they were at the call; a
    // change made while it waits needs another save.
    QByteArray bytes = encode();
    if (bytes.size() > writeLimit)
        throw StateError(QStringLiteral("Saved windows exceed 32 MiB. Copy drafts before closing."));
    QString text = QString::fromUtf8(bytes);
    bytes = {};

    // The old tail is taken and the new one set with no wait between, so two saves cannot wait for
    // the same predecessor: of A, B and C, B waits for A and C for B. The refusals above throw
    // before this point and leave the chain untouched.
    Future<void> previous = _chain;
    Completer<void> mine;
    _chain = mine.future();
    if (previous.isValid()) {
        try {
            // Just the end of the earlier save matters here; its own caller is told of its
            // failure.
            co_await previous;
        } catch (...) {
        }
    }
    std::exception_ptr failure;
    try {
        SecureFile secure(_file, purpose.toString());
        QCoro::Task<> writing = secure.write(std::move(text));
        co_await writing;
        ++_writes;
        _message.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QString sentence = QStringLiteral("Could not save drafts. The window remains available. ") + describeError(failure);
        _message = sentence;
        // Completed before the throw, as on the good path, so the next save in the chain can start
        // after a failure too.
        mine.complete();
        throw StateError(sentence);
    }
    mine.complete();
}

}  // namespace quorl
