#pragma once

// The window archive: one encrypted file beside the settings that keeps every window the app has
// shown (its pages, trails and drafts), written after changes and read once at start-up.

#include "app/page/saved_page.h"
#include "app/page/trail_preferences.h"
#include "core/platform/async.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorl {

struct SavedTrail {
    QList<WindowContext> contexts;  // oldest first
    qsizetype position = 0;
    std::optional<SidebarPreferences> sidebar;
    std::optional<Json> sessions;  // the sessions panel's own preferences object
    std::optional<ActivityPreferences> activity;

    Json toJson() const;
    // Throws FormatError "Invalid saved navigation" for a trail object of the wrong shape.
    static SavedTrail fromJson(const Json &object);

    bool operator==(const SavedTrail &) const = default;
};

struct SavedWindow {
    QString id;
    WindowContext current;
    QList<SavedPage> pages;
    std::vector<std::pair<QString, SavedTrail>> trails;  // workspace id → trail, in visiting order
    QDateTime updatedAt;
    bool closed = false;

    const SavedTrail *trailOf(const QString &workspaceId) const;
    // Pages with a commit draft or review drafts.
    int savedTextCount() const;

    Json toJson() const;
    // Checks identity, pages, trails and current page; throws FormatError with the reason.
    static SavedWindow fromJson(const Json &object);

    bool operator==(const SavedWindow &) const = default;
};

// "2025-03-04T09:05:07.250": local time without a zone, milliseconds always.
QString savedTimeText(const QDateTime &time);

class WriterLockFile;

class WindowArchive {
public:
    static constexpr QStringView fileSuffix = u".windows.secure";
    static constexpr QStringView purpose = u"windows";
    static constexpr int version = 1;
    static constexpr qint64 readLimit = 50'331'648;
    static constexpr qint64 writeLimit = 33'554'432;

    // settingsFile: the settings file's path; the archive sits beside it.
    explicit WindowArchive(const QString &settingsFile);
    ~WindowArchive();

    // Takes the archive for this process until it goes, so that a second start over the same
    // settings cannot overwrite it; throws StateError with the sentence when another one holds it.
    void claim();

    const QString &file() const { return _file; }
    // Every saved window, keyed by id, in insertion order; the coordinator changes it directly.
    std::vector<std::pair<QString, SavedWindow>> windows;
    const std::optional<QString> &message() const { return _message; }
    // The file could not be read as a whole: it is never written in this run.
    bool loadFailed() const { return _loadFailed; }
    // How many writes reached the file in this run.
    int writes() const { return _writes; }

    SavedWindow *find(const QString &id);
    // Replaces the window of that id in its place, or appends it.
    void put(SavedWindow window);
    // Removes and returns the window of that id.
    std::optional<SavedWindow> take(const QString &id);

    // Fills windows from the file; never fails. A file that cannot be read at all leaves windows
    // empty; damaged windows are skipped and the sound ones read. Either way message says so and
    // the file is kept as it is.
    QCoro::Task<> load();
    // Writes every window, after the previous write has ended. Throws StateError with its sentence.
    QCoro::Task<> save();

    // The compact document of the windows.
    QByteArray encode() const;

private:
    QString _file;
    std::optional<QString> _message;
    bool _loadFailed = false;
    int _writes = 0;
    Future<void> _chain;
    std::unique_ptr<WriterLockFile> _claim;
};

}  // namespace quorl
