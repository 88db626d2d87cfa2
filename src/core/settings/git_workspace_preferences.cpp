// The settings store's preference changes: appearance choices that apply first and save without
// reporting, and the agent, backup, palette and session-label changes that are written first.

#include "core/settings/git_workspace.h"

#include "core/git/background.h"
#include "core/platform/path_codec.h"
#include "core/platform/text.h"
#include "core/platform/time.h"
#include "core/settings/workspace_edit_support.h"
#include "core/storage/no_follow.h"
#include "core/storage/settings_json.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace workspace_edit;

namespace {

// Both limits are inclusive: _runBackupStorage accepts 10,000 copies and refuses 10,001. Its error
// text spells out the same numbers, so change them together.
constexpr qint64 keepCountLimit = 10'000;
constexpr qint64 keepDaysLimit = 3'650;
// Compared with QString::size(), so it counts UTF-16 units, not bytes.
constexpr qsizetype labelKeyLimit = 4'096;

// unknown means that the look itself failed, for example for lack of permission; _runBackupStorage
// refuses it just as it refuses other.
enum class Standing { nothing, folder, other, unknown };

// What stands at a path, without following a final link.
Standing standingAt(const QString &path)
{
    struct stat st {};
    // ENOTDIR means that a parent in the path is not a folder, so nothing can stand at the path
    // itself. The upward walk in _runBackupStorage meets that parent later and refuses it there.
    if (::lstat(encodePath(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Standing::nothing : Standing::unknown;
    return S_ISDIR(st.st_mode) ? Standing::folder : Standing::other;
}

// Whether anything exists there, following links.
bool exists(const QString &path)
{
    struct stat st {};
    return ::stat(encodePath(path).constData(), &st) == 0;
}

// The path with its links resolved by realpath, which needs the whole path to exist; none when it
// fails. Callers therefore resolve only the part of a path that is already on disk.
std::optional<QString> resolvedLinks(const QString &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(encodePath(path).constData(), buffer))
        return std::nullopt;
    return decodePath(QByteArrayView(buffer));
}

// Works on the text alone: "/a/b" gives "/a", and "/a" gives "/". The root is its own parent,
// which is how the upward walk knows that it has to stop.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? u"/"_s : path.left(slash);
}

// The slash is added before comparing so that "/repo2" does not count as inside "/repo". The root
// already ends in one and is used as it is. Both paths must be in the same resolved form for the
// answer to mean anything.
bool insideOrAt(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix);
}

}  // namespace

// ---- apply first ----

QString GitWorkspace::paletteIdOf(const QString &value)
{
    // Goes through JSON so that a text from a caller gets the same treatment as a value handed to
    // the Json overload.
    const Json text = toStd(value);
    return paletteIdOf(&text);
}

// The new value is in memory before the first suspension, so a second call with the same value
// returns early even while the first one is still saving.
QCoro::Task<> GitWorkspace::setTheme(ThemePreference value)
{
    if (value == _theme)
        co_return;
    _theme = value;
    co_await notifyAndSave();
}

QCoro::Task<> GitWorkspace::setContrast(ContrastPreference value)
{
    if (value == _contrast)
        co_return;
    _contrast = value;
    co_await notifyAndSave();
}

// An absent side keeps its present palette. Given ids pass through paletteIdOf before the
// comparison, so what decides whether to save is the id that would be stored, not the text passed
// in.
QCoro::Task<> GitWorkspace::setPalettes(std::optional<QString> light, std::optional<QString> dark)
{
    const QString lightId = light ? paletteIdOf(*light) : _lightPalette;
    const QString darkId = dark ? paletteIdOf(*dark) : _darkPalette;
    if (lightId == _lightPalette && darkId == _darkPalette)
        co_return;
    _lightPalette = lightId;
    _darkPalette = darkId;
    co_await notifyAndSave();
}

// Linking puts the one id on both sides. Unlinking changes only the flag and leaves both ids as
// they stand, so setPalettes can then move them apart.
QCoro::Task<> GitWorkspace::setPalettesLinked(bool linked, QString id)
{
    const QString paletteId = paletteIdOf(id);
    // Both sides are compared, so linking again while the flag is set still brings two differing
    // palettes into step.
    if (linked == _palettesLinked && paletteId == _lightPalette && paletteId == _darkPalette)
        co_return;
    _palettesLinked = linked;
    if (linked) {
        _lightPalette = paletteId;
        _darkPalette = paletteId;
    }
    co_await notifyAndSave();
}

// ---- write first ----

QCoro::Task<> GitWorkspace::_writeFirst(const char *key, Json value, std::function<void()> apply)
{
    // The lambda is a plain function that starts the coroutine: its captures are copied into the
    // parameters of _runWriteFirst, so the run does not lean on the lambda staying alive. The
    // QPointer turns null if the store is destroyed while the change waits, hence the check before
    // self is used. The key is kept as a bare pointer and must outlive the write; the callers here
    // pass literals.
    QCoro::Task<> queued = _queuePreferences(
        [self = QPointer<GitWorkspace>(this), key, value = std::move(value), apply = std::move(apply)]() -> QCoro::Task<> {
            requireOwner(self);
            return self->_runWriteFirst(key, value, apply);
        });
    co_await queued;
}

// The document is taken when the run starts, not when the change is queued, so it starts from the
// state at that moment. If the write throws, neither apply nor the signal is reached and memory
// keeps the old value.
QCoro::Task<> GitWorkspace::_runWriteFirst(const char *key, Json value, std::function<void()> apply)
{
    QPointer<GitWorkspace> self(this);
    Json document = preferencesDocument();
    document[key] = std::move(value);
    co_await _writePreferences(std::move(document));
    // The store may have been destroyed during the write, and apply goes through a raw this, so
    // this check has to come before it.
    requireOwner(self);
    apply();
    Q_EMIT changed();
}

// The lambda may capture a bare this because _runWriteFirst calls it only after requireOwner has
// looked at the store.
QCoro::Task<> GitWorkspace::setImageNearDivider(bool value)
{
    QCoro::Task<> write = _writeFirst("imageNearDivider", value, [this, value] { _imageNearDivider = value; });
    co_await write;
}

QCoro::Task<> GitWorkspace::setClaudeLiveStatus(bool value)
{
    QCoro::Task<> write = _writeFirst("claudeLiveStatus", value, [this, value] { _claudeLiveStatus = value; });
    co_await write;
}

QCoro::Task<> GitWorkspace::setAgentsInApp(bool value)
{
    QCoro::Task<> write = _writeFirst("agentsInApp", value, [this, value] { _agentsInApp = value; });
    co_await write;
}

// The enum goes into the file as the text from toName, while memory keeps the enum itself.
QCoro::Task<> GitWorkspace::setAgentWrites(AgentWrites value)
{
    QCoro::Task<> write = _writeFirst("agentWrites", toStd(toName(value)), [this, value] { _agentWrites = value; });
    co_await write;
}

QCoro::Task<> GitWorkspace::setBackupsEnabled(bool value)
{
    // The flag is set before _handBackupPreferences runs, so the new value is in place by then.
    // Both sit in the apply step, so a failed write does neither.
    QCoro::Task<> write = _writeFirst("backupsEnabled", value, [this, value] {
        _backups.enabled = value;
        _handBackupPreferences();
    });
    co_await write;
}

// ---- backup storage ----

QCoro::Task<> GitWorkspace::setBackupStorage(qint64 keepCount, qint64 keepDays, QString folder)
{
    // The arguments are checked in _runBackupStorage, not here, so a bad number or folder reaches
    // the caller as an exception from the await.
    QCoro::Task<> queued = _queuePreferences(
        [self = QPointer<GitWorkspace>(this), keepCount, keepDays, folder = std::move(folder)]() -> QCoro::Task<> {
            requireOwner(self);
            return self->_runBackupStorage(keepCount, keepDays, folder);
        });
    co_await queued;
}

namespace {

// The distinct real folders of candidates that are folders (on a background thread).
QStringList resolvedFolders(QStringList candidates)
{
    // Candidates that are empty, are not folders or fail to resolve are dropped without an error.
    // Duplicates are judged after resolving, so a folder and a link to it give one entry.
    QStringList folders;
    for (const QString &candidate : std::as_const(candidates)) {
        if (candidate.isEmpty() || !isFolderFollowingLinks(candidate))
            continue;
        if (const std::optional<QString> resolved = resolvedLinks(candidate); resolved && !folders.contains(*resolved))
            folders.append(*resolved);
    }
    return folders;
}

}  // namespace

// Gathers project paths, the keys of _models and the member paths of each workspace. One folder
// can appear several times; resolvedFolders removes the repeats.
QStringList GitWorkspace::_knownWorktreeCandidates() const
{
    QStringList candidates;
    for (const auto &[id, project] : _projects)
        candidates.append(project.path);
    for (auto it = _models.constBegin(); it != _models.constEnd(); ++it)
        candidates.append(it.key());
    for (const auto &[id, workspace] : _workspaces) {
        for (const WorkspaceProject &member : workspace.projects)
            candidates.append(member.path);
    }
    return candidates;
}

// An empty folder skips the disk checks and leaves storagePath absent, which is written as null.
// Otherwise the folder is resolved and tested first. The fields change only after the write has
// succeeded, so a refusal at any step leaves the old preferences in place.
QCoro::Task<> GitWorkspace::_runBackupStorage(qint64 keepCount, qint64 keepDays, QString folder)
{
    QPointer<GitWorkspace> self(this);
    folder = folder.trimmed();
    if (keepCount < 0 || keepCount > keepCountLimit || keepDays < 0 || keepDays > keepDaysLimit)
        throw FormatError(u"Use 0–10,000 copies and 0–3,650 days; zero disables that limit."_s);

    std::optional<QString> storagePath;
    if (!folder.isEmpty()) {
        if (!folder.startsWith(u'/'))
            throw FormatError(u"Choose an absolute storage folder."_s);
        // Removes doubled slashes, dot parts and a trailing slash: "/srv//b/../c/" becomes
        // "/srv/c". The trailing slash matters, since lstat would otherwise follow a final link
        // instead of seeing it.
        const QString normal = QDir::cleanPath(folder);
        // A final link is refused even when it leads to a folder. Links higher up are allowed and
        // are resolved below.
        const Standing standing = standingAt(normal);
        if (standing != Standing::nothing && standing != Standing::folder)
            throw FormatError(u"Storage must be a real folder."_s);

        // Walk up to the nearest folder that exists; the levels below it are made later.
        QStringList missing;
        QString existing = normal;
        // With only "/mnt" on disk, "/mnt/a/b" puts "b" and then "a" at the front of missing,
        // giving a, b, and stops at "/mnt". The test inside needs both calls: exists finds things
        // that are not folders, and standingAt also finds a link whose target is gone.
        while (!isFolderFollowingLinks(existing)) {
            // A file (or anything else) in the way can never hold the folder.
            if (exists(existing) || standingAt(existing) == Standing::other)
                throw FormatError(u"Storage parent is unavailable."_s);
            const QString parent = parentOf(existing);
            if (parent == existing)
                throw FormatError(u"Storage parent is unavailable."_s);
            missing.prepend(existing.section(u'/', -1));
            existing = parent;
        }
        // Only the existing part is resolved, because realpath fails on the levels that are still
        // to be made.
        QCoro::Task<std::optional<QString>> resolving = inBackground(&resolvedLinks, existing);
        const std::optional<QString> resolved = co_await resolving;
        requireOwner(self);
        if (!resolved)
            throw FormatError(u"Storage parent is unavailable."_s);
        QString path = *resolved;
        // Puts the missing names back below the resolved folder: "/data" with a, b gives
        // "/data/a/b". A resolved root already ends in a slash, so no second one is added.
        for (const QString &name : std::as_const(missing))
            path += (path.endsWith(u'/') ? u""_s : u"/"_s) + name;

        // The candidates are read from the store before the background work starts; the thread
        // receives only the finished list and does not touch members.
        QCoro::Task<QStringList> resolvingKnown = inBackground(&resolvedFolders, _knownWorktreeCandidates());
        const QStringList knownFolders = co_await resolvingKnown;
        requireOwner(self);
        // Both sides are resolved, so reaching a worktree through a link is caught too. With
        // "/w/app" known, "/w/app/copies" is refused, while "/w/app2" and the parent "/w" pass.
        for (const QString &known : knownFolders) {
            if (insideOrAt(path, known))
                throw FormatError(u"Choose a storage folder outside repository working folders."_s);
        }
        storagePath = path;
    }

    // Built after the awaits above, so it uses the lists as they are now. With A as a previous
    // folder, B in use and A chosen again, the result is just B: B joins the list and A leaves it.
    // Clearing the folder moves B into the list and removes nothing.
    QStringList previous;
    for (const QString &path : std::as_const(_backups.previousPaths)) {
        if (!previous.contains(path))
            previous.append(path);
    }
    if (_backups.storagePath && !previous.contains(*_backups.storagePath))
        previous.append(*_backups.storagePath);
    if (storagePath)
        previous.removeAll(*storagePath);

    Json document = preferencesDocument();
    document["backupStoragePath"] = storagePath ? Json(toStd(*storagePath)) : Json(nullptr);
    document["backupKeepCount"] = keepCount;
    document["backupKeepDays"] = keepDays;
    document["backupPreviousPaths"] = textsJson(previous);
    co_await _writePreferences(std::move(document));
    // From here to the signal nothing suspends, so the four fields change together, and
    // _handBackupPreferences runs once they all hold the new values.
    requireOwner(self);
    _backups.storagePath = storagePath;
    _backups.keepCount = keepCount;
    _backups.keepDays = keepDays;
    _backups.previousPaths = previous;
    _handBackupPreferences();
    Q_EMIT changed();
}

// ---- custom palettes ----

std::optional<SavedCustomPalette> GitWorkspace::customPalette(const QString &id) const
{
    // Returns a copy, so the result stays valid when _customPalettes is replaced later.
    for (const SavedCustomPalette &palette : _customPalettes) {
        if (palette.id == id)
            return palette;
    }
    return std::nullopt;
}

QString GitWorkspace::_customPaletteId() const
{
    // The id comes from the clock and counts up while it is taken: if custom-500 exists,
    // custom-501 is tried next. This covers two saves in one microsecond and a clock that was set
    // back.
    qint64 micros = toEpochMicros(nowMicros());
    while (customPalette(u"custom-"_s + QString::number(micros)))
        ++micros;
    return u"custom-"_s + QString::number(micros);
}

Json GitWorkspace::_palettesJson(const QList<SavedCustomPalette> &palettes) const
{
    Json array = Json::array();
    for (const SavedCustomPalette &palette : palettes)
        array.push_back(palette.toJson());
    // Entries that could not be read are written back unchanged after the readable ones; without
    // this, the next palette change would erase them from the file.
    for (const Json &entry : _unreadablePalettes)
        array.push_back(entry);
    return array;
}

QCoro::Task<SavedCustomPalette> GitWorkspace::saveCustomPalette(CustomPalette palette, std::optional<QString> id,
                                                                bool light, bool dark)
{
    // Without an id a new palette is made; with one, that palette is replaced. The result carries
    // the id that was used.
    QCoro::Task<SavedCustomPalette> queued = _queuePreferences(
        [self = QPointer<GitWorkspace>(this), palette = std::move(palette), id = std::move(id), light,
         dark]() -> QCoro::Task<SavedCustomPalette> {
            requireOwner(self);
            return self->_runSaveCustomPalette(palette, id, light, dark);
        });
    co_return co_await queued;
}

QCoro::Task<SavedCustomPalette> GitWorkspace::_runSaveCustomPalette(CustomPalette palette, std::optional<QString> id,
                                                                    bool light, bool dark)
{
    // The palette as it will read back from the file.
    const CustomPalette normal = CustomPalette::fromJson(parseJson(dumpJson(palette.toJson())));
    // The palette may have been deleted while this change was waiting. Failing here keeps a late
    // save from bringing it back.
    if (id && !customPalette(*id))
        throw StateError(u"That palette was deleted."_s);
    // Unreadable entries count too, since they share the array in the file. Replacing an existing
    // palette stays possible when the limit is reached.
    if (!id && _customPalettes.size() + _unreadablePalettes.size() >= customPaletteLimit)
        throw StateError(u"quorl keeps at most 100 palettes."_s);
    const SavedCustomPalette saved{id.value_or(_customPaletteId()), normal};

    // Edits a copy; _writePalettes moves it into the store after the write. A replaced palette
    // keeps its place in the list and a new one goes to the end.
    QList<SavedCustomPalette> palettes = _customPalettes;
    bool replaced = false;
    for (SavedCustomPalette &entry : palettes) {
        if (entry.id == saved.id) {
            entry = saved;
            replaced = true;
        }
    }
    if (!replaced)
        palettes.append(saved);
    // The flags also select the saved palette, in the same write that stores it.
    const QString lightId = light ? saved.id : _lightPalette;
    const QString darkId = dark ? saved.id : _darkPalette;
    co_await _writePalettes(std::move(palettes), lightId, darkId);
    co_return saved;
}

QCoro::Task<> GitWorkspace::deleteCustomPalette(QString id)
{
    QCoro::Task<> queued = _queuePreferences([self = QPointer<GitWorkspace>(this), id = std::move(id)]() -> QCoro::Task<> {
        requireOwner(self);
        return self->_runDeleteCustomPalette(id);
    });
    co_await queued;
}

QCoro::Task<> GitWorkspace::_runDeleteCustomPalette(QString id)
{
    // An id that matches nothing removes nothing, but the preferences are still written and
    // changed is still sent.
    QList<SavedCustomPalette> palettes = _customPalettes;
    palettes.removeIf([&](const SavedCustomPalette &palette) { return palette.id == id; });
    const QString fallback = builtInPalette.toString();
    // A side that used the deleted palette goes back to the built-in one, so no selection names a
    // palette that is gone.
    const QString lightId = _lightPalette == id ? fallback : _lightPalette;
    const QString darkId = _darkPalette == id ? fallback : _darkPalette;
    co_await _writePalettes(std::move(palettes), lightId, darkId);
}

// The list and both selections go into one document, so the saved file cannot hold a selection
// from one change and a list from another. Memory follows in the same way after the write.
QCoro::Task<> GitWorkspace::_writePalettes(QList<SavedCustomPalette> palettes, QString light, QString dark)
{
    QPointer<GitWorkspace> self(this);
    Json document = preferencesDocument();
    document["customPalettes"] = _palettesJson(palettes);
    document["lightPalette"] = toStd(light);
    document["darkPalette"] = toStd(dark);
    co_await _writePreferences(std::move(document));
    requireOwner(self);
    _customPalettes = std::move(palettes);
    _lightPalette = std::move(light);
    _darkPalette = std::move(dark);
    Q_EMIT changed();
}

// ---- session labels ----

QCoro::Task<> GitWorkspace::updateSessionLabel(QString key, SessionCatalogLabel fallback,
                                               std::optional<std::optional<QString>> alias, std::optional<bool> pinned)
{
    // The label is worked out in _runUpdateSessionLabel and not here, so it builds on the labels
    // as they are when the run starts.
    QCoro::Task<> queued = _queuePreferences([self = QPointer<GitWorkspace>(this), key = std::move(key),
                                              fallback = std::move(fallback), alias = std::move(alias),
                                              pinned]() -> QCoro::Task<> {
        requireOwner(self);
        return self->_runUpdateSessionLabel(key, fallback, alias, pinned);
    });
    co_await queued;
}

QCoro::Task<> GitWorkspace::_runUpdateSessionLabel(QString key, SessionCatalogLabel fallback,
                                                   std::optional<std::optional<QString>> alias,
                                                   std::optional<bool> pinned)
{
    QPointer<GitWorkspace> self(this);
    // Tested before anything else, so a read-only store gives its notice, where it has one, rather
    // than a complaint about the key.
    if (_readOnly)
        throw StateError(_notice.value_or(u"Preferences cannot be saved."_s));
    // The prefixes are case-sensitive, and a key of exactly 4,096 units is still accepted.
    const bool knownPrefix = key.startsWith(u"session:"_s) || key.startsWith(u"run:"_s) || key.startsWith(u"link:"_s);
    if (key.size() > labelKeyLimit || !knownPrefix)
        throw FormatError(u"Invalid catalog identity"_s);
    const SessionCatalogLabel *stored = _sessionLabels.find(key);
    // The fallback counts only for a key with no stored label. The stored one is copied here, as
    // the pointer leads into _sessionLabels.
    const SessionCatalogLabel base = stored ? *stored : fallback;
    // The outer optional of alias says whether to change it, the inner one what to: absent outside
    // keeps the base alias, present but empty inside clears it. An absent pinned keeps the base
    // value.
    SessionCatalogLabel label{alias ? *alias : base.alias, pinned.value_or(base.pinned)};
    // The round trip gives memory the same label that a later read of the file would give.
    label = SessionCatalogLabel::fromJson(label.toJson());

    // Inserting into a copy before testing the size lets an existing key be updated at the limit;
    // only a new key can push the count over it.
    OrderedMap<SessionCatalogLabel> labels = _sessionLabels;
    labels.insert(key, label);
    if (labels.size() > sessionLabelLimit)
        throw StateError(u"Session label limit reached."_s);

    Json document = preferencesDocument();
    Json object = Json::object();
    for (const auto &[labelKey, value] : labels)
        settings_json::append(object, labelKey, value.toJson());
    document["sessionLabels"] = std::move(object);
    co_await _writePreferences(std::move(document));
    requireOwner(self);
    _sessionLabels = std::move(labels);
    Q_EMIT changed();
}

}  // namespace quorl
