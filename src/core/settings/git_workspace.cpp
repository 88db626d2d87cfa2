/*
 * Holds the user's preferences, the catalog of workspaces, projects and accounts, and the models
 * of the open repositories, and keeps them in one protected settings file. load fills the members
 * from that file; after a failed read the store is read-only and the file stays untouched. Writes
 * are queued and save the whole document, built when the queued function runs. Catalog edits and
 * relocations write a changed copy first and touch the live state after the write succeeded,
 * whereas preferences saved through save change in memory first. Code that continues after a
 * co_await checks a guarded pointer, because the store may have been deleted meanwhile.
 */
#include "core/settings/git_workspace.h"

#include "core/backups/repository_backups.h"

#include "core/ci/ci_token_vault.h"
#include "core/git/git_service.h"
#include "core/git/live_repository_model.h"
#include "core/platform/app_data_folder.h"
#include "core/platform/path_codec.h"
#include "core/platform/text.h"
#include "core/platform/time.h"
#include "core/settings/workspace_edit_support.h"
#include "core/state/describe_error.h"
#include "core/storage/crypto.h"
#include "core/storage/secure_file.h"
#include "core/storage/settings_json.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace sj = settings_json;
using namespace workspace_edit;

namespace {

// The catalog of a store that has read nothing yet. A version 2 file replaces these workspaces,
// and a version 1 file adds its folders to "default".
OrderedMap<WorkspaceProfile> defaultWorkspaces()
{
    OrderedMap<WorkspaceProfile> workspaces;
    workspaces.insert(u"default"_s, WorkspaceProfile{.id = u"default"_s, .name = u"Personal"_s});
    workspaces.insert(u"work"_s, WorkspaceProfile{.id = u"work"_s, .name = u"Work"_s, .color = 0xFFD9A45Cu});
    workspaces.insert(u"open-source"_s,
                      WorkspaceProfile{.id = u"open-source"_s, .name = u"Open source"_s, .color = 0xFF66BFA3u});
    return workspaces;
}

// The last "/"-separated part of a path, backslashes read as slashes.
QString lastPathPart(QString path)
{
    path.replace(u'\\', u'/');
    // For example "C:\work\app" becomes "C:/work/app" and gives "app". A path without a separator
    // is returned whole.
    return path.section(u'/', -1);
}

// Removes every entry of the project from this one workspace. The project record and other
// workspaces are left alone.
void removeMemberships(WorkspaceProfile &workspace, const QString &projectId)
{
    workspace.projects.removeIf([&](const WorkspaceProject &project) { return project.projectId == projectId; });
}

// Installed credentials once the store is gone.
QCoro::Task<std::optional<GitTransport>> contentTransportThrough(QPointer<GitWorkspace> workspace,
                                                                 GitRepository repository)
{
    if (!workspace)
        co_return std::nullopt;
    // The task gets a name before it is awaited, for the compiler reason given in save.
    QCoro::Task<std::optional<GitTransport>> lookup = workspace->contentTransport(std::move(repository));
    co_return co_await lookup;
}

}  // namespace

// ---- construction ----

GitWorkspace::GitWorkspace(GitService *service, RepositoryBackups *backups, std::optional<QString> settingsFile,
                           OpenRepositoryModelFactory models, QObject *parent)
    : QObject(parent), _service(service), _backupStore(backups), _settingsFile(settingsFile.value_or(settingsFromEnvironment())),
      _modelFactory(std::move(models)), _workspaces(defaultWorkspaces()), _lastWorkspaceId(u"default"_s),
      _lightPalette(builtInPalette.toString()), _darkPalette(builtInPalette.toString())
{
    if (!_modelFactory)
        _modelFactory = LiveRepositoryModel::factory();
    _ciCredentials = new CiCredentials(std::make_shared<DesktopCiTokenVault>(ciTokenFolder()), this);
    _approvals = new AgentApprovals(this);
    // Merge-tool choices are saved through this hook, so they go into the same document and the
    // same queue as the other preferences and cannot overwrite them from a file of their own.
    mergeTools().saveHook = [self = QPointer<GitWorkspace>(this)](Json value) {
        return _saveMergeTools(self, std::move(value));
    };
    if (_service)
        connect(_service, &GitService::writesUnguarded, this, [this](const QString &commonDir) {
            const QString sentence = u"The file system of "_s + printablePath(commonDir)
                                     + u" cannot lock files, so changes there cannot be guarded against another quorl "
                                       "process."_s;
            // The sentence is added below an earlier notice, so a read problem reported before
            // stays visible.
            _notice = _notice ? *_notice + u'\n' + sentence : sentence;
            Q_EMIT changed();
        });
    // A transport that is already set stays in place. The lambda holds a guarded pointer because
    // the service may outlive this store.
    if (_service && !_service->contentTransport()) {
        _service->setContentTransport(
            [self = QPointer<GitWorkspace>(this)](GitRepository repository) -> QCoro::Task<std::optional<GitTransport>> {
                return contentTransportThrough(self, std::move(repository));
            });
        // Remembered for the destructor, which must not remove a transport that somebody else
        // installed.
        _ownsContentTransport = true;
    }
}

std::exception_ptr GitWorkspace::closedError()
{
    return std::make_exception_ptr(StateError(u"The settings store was closed."_s));
}

RepositoryBackups *GitWorkspace::backupStore() const { return _backupStore.data(); }

GitWorkspace::~GitWorkspace()
{
    // The merge-tool hook holds a guarded pointer and fails once the store is gone.
    for (OpenRepositoryModel *model : std::as_const(_models))
        model->dispose();
    // Clears the callback that leads back to this store, if the service still exists.
    if (_ownsContentTransport && _service)
        _service->setContentTransport(std::nullopt);
}

QString GitWorkspace::defaultSettings() { return appDataFolder() + u"/settings.secure"_s; }

QString GitWorkspace::settingsFromEnvironment()
{
    const QByteArray named = qgetenv("QUORL_SETTINGS");
    // An unset variable and an empty one both select the default file, because qgetenv returns an
    // empty array for each.
    return named.isEmpty() ? defaultSettings() : decodePath(named);
}

QString GitWorkspace::projectIdOf(const QString &path)
{
    // The same path gives the same id on every run, so a folder can be recognized without a stored
    // mapping. 24 hex digits keep 96 bits of the hash.
    return hexLower(Digest::sha256(encodePath(path))).left(24);
}

// The stored palette id if it is well formed, otherwise the built-in one. A missing value, a wrong
// type and a text with other characters are all treated alike and do not end reading.
QString GitWorkspace::paletteIdOf(const Json *value)
{
    static const QRegularExpression pattern = anchoredPattern(u"[a-z0-9-]{1,64}"_s);
    if (value && value->is_string()) {
        QString id = fromStd(value->get_ref<const std::string &>());
        if (matchesWhole(pattern, id))
            return id;
    }
    return builtInPalette.toString();
}

QString GitWorkspace::settingsFolder() const
{
    const qsizetype slash = _settingsFile.lastIndexOf(u'/');
    if (slash < 0)
        return u"."_s;
    // "/settings.secure" gives "/", "/a/b/settings.secure" gives "/a/b", and a bare file name
    // gives ".".
    return slash == 0 ? u"/"_s : _settingsFile.left(slash);
}

MergeTools &GitWorkspace::mergeTools() const { return _service->mergeTools(); }

// ---- reading ----

QCoro::Task<> GitWorkspace::load()
{
    // The guarded pointer is tested after the read, because the members must not be touched if the
    // store was deleted meanwhile. Problems do not reach the caller; they end up in the notice.
    QPointer<GitWorkspace> self(this);
    const SecureFile file(_settingsFile, purpose.toString());
    try {
        const std::optional<QString> text = co_await file.read();
        if (!self)
            co_return;
        // Without a text the defaults stay and the store remains writable, so the first save
        // creates the document.
        if (text)
            _readPreferences(*text);
    } catch (...) {
        const QString problem = describeError(std::current_exception());
        if (!self)
            co_return;
        // A partly read file must not be replaced by what was understood of it. With this flag
        // save returns at once, and other writes fail with the notice.
        _readOnly = true;
        _notice = u"Could not read preferences. The existing file will be preserved: "_s + problem;
    }
}

// Each step applies what it read before the next one reads; the first problem ends reading and
// leaves the rest at its defaults.
void GitWorkspace::_readPreferences(const QString &text)
{
    const Json document = sj::parseDocument(text.toUtf8());
    if (!document.is_object())
        throw FormatError(u"The preferences are not a JSON object."_s);

    // A file without a version counts as version 1.
    const qint64 version = sj::optionalInteger(document, "schemaVersion").value_or(1);
    if (version != 1 && version != 2)
        throw FormatError(u"Unsupported preferences version"_s);

    QStringList recent;
    if (const Json *entries = sj::optionalArray(document, "recent")) {
        // Entries past the limit are ignored without an error, unlike session labels and custom
        // palettes, where too many end the reading.
        const std::size_t count = std::min<std::size_t>(entries->size(), recentLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const Json &entry = (*entries)[i];
            if (!entry.is_string())
                sj::wrongType("recent", "an array of texts");
            recent.append(fromStd(entry.get_ref<const std::string &>()));
        }
    }
    QList<ChatLink> chatLinks;
    if (const Json *entries = sj::optionalArray(document, "chatLinks")) {
        const std::size_t count = std::min<std::size_t>(entries->size(), chatLinkLimit);
        for (std::size_t i = 0; i < count; ++i) {
            const Json &entry = (*entries)[i];
            if (!entry.is_object())
                sj::wrongType("chatLinks", "an array of objects");
            chatLinks.append(ChatLink{sj::text(entry, "cwd"), sj::text(entry, "title"), sj::text(entry, "url"),
                                      sj::optionalText(entry, "workspaceId").value_or(u"default"_s)});
        }
    }
    std::optional<ThemePreference> theme;
    if (const Json *named = sj::present(document, "theme"); named && named->is_string())
        theme = themePreferenceFromName(fromStd(named->get_ref<const std::string &>()));
    // A missing or unknown theme falls back to the boolean "dark", and without that to the dark
    // theme.
    if (!theme)
        theme = sj::optionalBool(document, "dark").value_or(true) ? ThemePreference::dark : ThemePreference::light;

    // Only version 2 carries a catalog. If it is refused, reading ends here and the members set
    // further down keep their defaults.
    if (version == 2)
        _applyWorkspaceCatalog(document);
    // Assigned before the migration, which takes its folders from this member.
    _recent = recent;
    if (version == 1)
        _migrateRecent();
    _chatLinks = std::move(chatLinks);

    if (const Json *labels = sj::optionalObject(document, "sessionLabels")) {
        // The whole set is refused, not cut: dropping labels here would lose them for good at the
        // next save.
        if (qsizetype(labels->size()) > sessionLabelLimit)
            throw FormatError(u"Session label limit exceeded"_s);
        OrderedMap<SessionCatalogLabel> read;
        for (const auto &[key, value] : labels->items()) {
            if (!value.is_object())
                sj::wrongType("sessionLabels", "an object of label objects");
            read.insert(fromStd(key), SessionCatalogLabel::fromJson(value));
        }
        // The labels are replaced in one step, after the last one was read without a problem.
        _sessionLabels = std::move(read);
    }

    _theme = *theme;

    if (const Json *entries = sj::optionalArray(document, "customPalettes")) {
        if (qsizetype(entries->size()) > customPaletteLimit)
            throw FormatError(u"Custom palette limit exceeded"_s);
        QList<SavedCustomPalette> palettes;
        QList<Json> unreadable;
        // Tracks the ids accepted so far. Of two palettes with the same id the first is used and
        // the second is treated as unreadable.
        QSet<QString> ids;
        for (const Json &entry : *entries) {
            try {
                SavedCustomPalette palette = SavedCustomPalette::fromJson(entry);
                if (ids.contains(palette.id))
                    throw InvalidPaletteFile(u"Duplicate custom palette id"_s);
                ids.insert(palette.id);
                palettes.append(std::move(palette));
            } catch (const InvalidPaletteFile &) {
                // The raw entry is kept so that preferencesDocument can write it back. A palette
                // this program cannot read is therefore not lost by a save.
                unreadable.append(entry);
            }
        }
        _customPalettes = std::move(palettes);
        _unreadablePalettes = std::move(unreadable);
    }

    _lightPalette = paletteIdOf(sj::present(document, "lightPalette"));
    _darkPalette = paletteIdOf(sj::present(document, "darkPalette"));
    _palettesLinked = sj::optionalBool(document, "palettesLinked").value_or(true);
    _contrast = ContrastPreference::system;
    // An unknown name or a value that is not a text gives the system setting and does not end
    // reading.
    if (const Json *named = sj::present(document, "contrast"); named && named->is_string())
        _contrast = contrastPreferenceFromName(fromStd(named->get_ref<const std::string &>()))
                        .value_or(ContrastPreference::system);
    _imageNearDivider = sj::optionalBool(document, "imageNearDivider").value_or(false);
    _claudeLiveStatus = sj::optionalBool(document, "claudeLiveStatus").value_or(true);
    _agentsInApp = sj::optionalBool(document, "agentsInApp").value_or(true);

    _backups.enabled = sj::optionalBool(document, "backupsEnabled").value_or(true);
    _backups.storagePath = sj::optionalText(document, "backupStoragePath");
    _backups.keepCount = sj::optionalInteger(document, "backupKeepCount").value_or(0);
    _backups.keepDays = keepDaysOf(document);
    // The store gets them now, so that a refusal of a later member leaves both sides alike.
    _handBackupPreferences();

    // Unusable merge-tool choices are dropped alone; the rest of the file stays writable.
    if (!mergeTools().load(sj::present(document, "mergeTools"))) {
        const QString sentence = u"The setting \"mergeTools\" is not usable, so the merge-tool choices start empty."_s;
        _notice = _notice ? *_notice + u'\n' + sentence : sentence;
    }
    _agentWrites = parseAgentWrites(sj::present(document, "agentWrites"));
    // Read last, so a wrong type here ends reading after the other backup settings have been
    // applied and handed over.
    if (const Json *paths = sj::optionalArray(document, "backupPreviousPaths"))
        _backups.previousPaths = sj::texts(*paths, "backupPreviousPaths");
    // The second call passes on the previous paths, which were not yet known at the first one.
    _handBackupPreferences();
}

// Retention subtracts the days in microseconds from the current time, so a value past the limit
// cannot be used. It alone is refused: the default stays, and the notice says so once.
qint64 GitWorkspace::keepDaysOf(const Json &document)
{
    const Json *value = sj::present(document, "backupKeepDays");
    // An unsigned value above INT64_MAX does not fit qint64. 9223372036854775808 is caught here,
    // before optionalInteger would have to convert it.
    const bool pastBits = value && value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX);
    const qint64 keepDays = pastBits ? 0 : sj::optionalInteger(document, "backupKeepDays").value_or(0);
    // Both ends are compared directly, without taking an absolute value, which INT64_MIN does not
    // have. A negative number within the limit is returned unchanged.
    if (!pastBits && keepDays <= BackupSettings::keepDaysLimit && keepDays >= -BackupSettings::keepDaysLimit)
        return keepDays;
    _notice = u"The setting \"backupKeepDays\" is out of range, so backups are kept without a limit by age."_s;
    return 0;
}

// Copies the backup settings into the backup store as a group. It does nothing if no store was
// given or it has been deleted.
void GitWorkspace::_handBackupPreferences()
{
    if (!_backupStore)
        return;
    RepositoryBackups &store = *_backupStore;
    store.backupsEnabled = _backups.enabled;
    store.backupStoragePath = _backups.storagePath;
    store.backupKeepCount = _backups.keepCount;
    store.backupKeepDays = _backups.keepDays;
    store.backupPreviousPaths = _backups.previousPaths;
}

void GitWorkspace::_applyWorkspaceCatalog(const Json &document)
{
    // The three lists are read and checked in locals first. An invalid entry therefore throws
    // before any member of the catalog has changed.
    QList<WorkspaceProfile> workspaces;
    for (const Json &entry : sj::array(document, "workspaces"))
        workspaces.append(WorkspaceProfile::fromJson(entry));
    QList<ProjectProfile> projects;
    for (const Json &entry : sj::array(document, "projects"))
        projects.append(ProjectProfile::fromJson(entry));
    QList<AccountProfile> accounts;
    for (const Json &entry : sj::array(document, "accounts"))
        accounts.append(AccountProfile::fromJson(entry));

    const FormatError invalidCatalog(u"Invalid workspace catalog"_s);
    // At least one workspace must exist, because fallbackWorkspaceId takes the first one without
    // asking.
    if (workspaces.isEmpty())
        throw invalidCatalog;
    OrderedMap<WorkspaceProfile> workspaceMap;
    for (const WorkspaceProfile &workspace : workspaces) {
        // A repeated id would silently replace the earlier record in the map, so the catalog is
        // refused. Projects and accounts follow the same rule.
        if (workspaceMap.contains(workspace.id))
            throw invalidCatalog;
        workspaceMap.insert(workspace.id, workspace);
    }
    OrderedMap<ProjectProfile> projectMap;
    for (const ProjectProfile &project : projects) {
        if (projectMap.contains(project.id))
            throw invalidCatalog;
        projectMap.insert(project.id, project);
    }
    OrderedMap<AccountProfile> accountMap;
    for (const AccountProfile &account : accounts) {
        if (accountMap.contains(account.id))
            throw invalidCatalog;
        accountMap.insert(account.id, account);
    }
    for (const WorkspaceProfile &workspace : workspaces) {
        // Every project and account a workspace refers to must be in the catalog, so later code
        // can look up a member's record.
        const bool complete =
            std::all_of(workspace.projects.begin(), workspace.projects.end(),
                        [&](const WorkspaceProject &member) { return projectMap.contains(member.projectId); })
            && std::all_of(workspace.accountIds.begin(), workspace.accountIds.end(),
                           [&](const QString &accountId) { return accountMap.contains(accountId); });
        if (!complete)
            throw FormatError(u"Missing project or account"_s);
    }
    const std::optional<QString> last = sj::optionalText(document, "lastWorkspaceId");

    _workspaces = std::move(workspaceMap);
    for (auto &[id, project] : projectMap)
        _projects.insert(id, std::move(project));
    for (auto &[id, account] : accountMap)
        _accounts.insert(id, std::move(account));
    // A remembered workspace that is not in the catalog is replaced by the first one in file
    // order.
    _lastWorkspaceId = last && _workspaces.contains(*last) ? *last : _workspaces.first().first;
}

// A version 1 file knew no catalog: each recent folder becomes a project of "default".
void GitWorkspace::_migrateRecent()
{
    WorkspaceProfile *personal = _workspaces.find(u"default"_s);
    for (const QString &path : std::as_const(_recent)) {
        const QString id = projectIdOf(path);
        // The same folder twice is one project.
        if (_projects.contains(id))
            continue;
        // The common directory is not known from a version 1 file and stays empty.
        // attachRepository finds the project by its path later and fills it in.
        _projects.insert(id, ProjectProfile{id, lastPathPart(path), path, QString()});
        if (personal)
            personal->projects.append(WorkspaceProject{.projectId = id, .path = path});
    }
}

// ---- writing ----

Json GitWorkspace::preferencesDocument() const
{
    // Builds the complete document from the live members. Callers that save a planned change
    // replace single members of the result, so a new preference has to be added here or it is lost
    // at the next write.
    Json document = Json::object();
    document["schemaVersion"] = schemaVersion;
    document["lastWorkspaceId"] = toStd(_lastWorkspaceId);
    document["workspaces"] = recordsJson(_workspaces);
    document["projects"] = recordsJson(_projects);
    document["accounts"] = recordsJson(_accounts);
    document["recent"] = textsJson(_recent);
    document["theme"] = toStd(toName(_theme));
    // Any theme other than light is stored as true. Reading uses this value only when "theme" is
    // missing or unknown.
    document["dark"] = _theme != ThemePreference::light;
    document["lightPalette"] = toStd(_lightPalette);
    document["darkPalette"] = toStd(_darkPalette);
    document["palettesLinked"] = _palettesLinked;
    Json palettes = Json::array();
    for (const SavedCustomPalette &palette : _customPalettes)
        palettes.push_back(palette.toJson());
    // Unreadable entries go after the readable ones, in the form in which they were read.
    for (const Json &entry : _unreadablePalettes)
        palettes.push_back(entry);
    document["customPalettes"] = std::move(palettes);
    document["contrast"] = toStd(toName(_contrast));
    document["imageNearDivider"] = _imageNearDivider;
    document["backupsEnabled"] = _backups.enabled;
    document["backupStoragePath"] = _backups.storagePath ? Json(toStd(*_backups.storagePath)) : Json(nullptr);
    document["backupKeepCount"] = _backups.keepCount;
    document["backupKeepDays"] = _backups.keepDays;
    document["mergeTools"] = mergeTools().toJson();
    document["agentWrites"] = toStd(toName(_agentWrites));
    document["claudeLiveStatus"] = _claudeLiveStatus;
    document["agentsInApp"] = _agentsInApp;
    document["backupPreviousPaths"] = textsJson(_backups.previousPaths);
    document["chatLinks"] = chatLinksJson(_chatLinks);
    Json labels = Json::object();
    for (const auto &[key, label] : _sessionLabels)
        sj::append(labels, key, label.toJson());
    document["sessionLabels"] = std::move(labels);
    return document;
}

// Protects and writes a finished text. The SecureFile is a local of the coroutine and thus lives
// until the write has ended.
QCoro::Task<> GitWorkspace::writePreferences(QString text)
{
    const SecureFile file(_settingsFile, purpose.toString());
    co_await file.write(std::move(text));
}

QCoro::Task<> GitWorkspace::_writePreferences(Json object)
{
    // A read-only store refuses with the notice that explains why, so the user sees the original
    // read problem and not a general message.
    if (_readOnly)
        throw StateError(_notice.value_or(u"Preferences are read-only."_s));
    QPointer<GitWorkspace> self(this);
    QString text = QString::fromUtf8(dumpJson(object));
    // The exception is kept and not handled in the catch block, so the store's existence is
    // checked first on both paths. The notice must not be set on a deleted store.
    std::exception_ptr failure;
    try {
        co_await writePreferences(std::move(text));
    } catch (...) {
        failure = std::current_exception();
    }
    requireOwner(self);
    if (failure) {
        _notice = u"Could not save preferences: "_s + describeError(failure);
        std::rethrow_exception(failure);
    }
    // A successful write clears the notice, including one left by an earlier failed write.
    _notice.reset();
}

QCoro::Task<> GitWorkspace::save()
{
    // Returns silently on a read-only store, since the notice already explains the state. Changes
    // then last for this session only.
    if (_readOnly)
        co_return;
    // (The task is made outside the co_await expression: GCC 12 mishandles temporaries with
    // captures there.)
    QCoro::Task<> queued = _queuePreferences([self = QPointer<GitWorkspace>(this)]() -> QCoro::Task<> {
        requireOwner(self);
        // The document is built when the queued function runs, not when save was called, so it
        // contains changes made while it was waiting.
        return self->_writePreferences(self->preferencesDocument());
    });
    try {
        co_await queued;
    } catch (...) {
        // The notice keeps the problem.
    }
}

QCoro::Task<> GitWorkspace::notifyAndSave()
{
    // Listeners hear of the change before it is on disk. A failed save afterwards does not undo
    // it.
    Q_EMIT changed();
    co_await save();
}

// Saves merge-tool choices that MergeTools hands over. Unlike save, it lets a failure through, so
// the hook's caller learns that the choices were not stored.
QCoro::Task<> GitWorkspace::_saveMergeTools(QPointer<GitWorkspace> workspace, Json value)
{
    requireOwner(workspace);
    QCoro::Task<> queued = workspace->_queuePreferences([workspace, value = std::move(value)]() -> QCoro::Task<> {
        requireOwner(workspace);
        Json document = workspace->preferencesDocument();
        // The given value replaces the section that preferencesDocument took from mergeTools(),
        // which need not hold the new choices yet.
        document["mergeTools"] = value;
        return workspace->_writePreferences(std::move(document));
    });
    co_await queued;
}

// ---- workspaces ----

const WorkspaceProfile &GitWorkspace::profile(const QString &workspaceId) const
{
    // Returns a reference into the live map, so it must not be kept across an edit of the
    // workspaces or a co_await.
    if (const WorkspaceProfile *workspace = _workspaces.find(workspaceId))
        return *workspace;
    // The lookup cannot fail: reading refuses an empty catalog, and removeWorkspace keeps the last
    // workspace.
    return *_workspaces.find(fallbackWorkspaceId());
}

QString GitWorkspace::fallbackWorkspaceId() const
{
    return _workspaces.contains(_lastWorkspaceId) ? _lastWorkspaceId : _workspaces.first().first;
}

QCoro::Task<> GitWorkspace::selectWorkspace(QString workspaceId)
{
    // An id that has disappeared meanwhile is ignored and leaves the selection as it is.
    if (!_workspaces.contains(workspaceId))
        co_return;
    _lastWorkspaceId = workspaceId;
    co_await notifyAndSave();
}

QString GitWorkspace::_checkedWorkspaceName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, takes
    // two of the allowed length.
    if (trimmed.isEmpty() || trimmed.size() > workspaceNameLimit)
        throw FormatError(u"Enter a workspace name (1–80 characters)."_s);
    return trimmed;
}

QString GitWorkspace::_id(const QString &kind)
{
    // Two records made within one microsecond still get ids of their own.
    qint64 micros = std::max(toEpochMicros(nowMicros()), _lastIdMicros + 1);
    // Workspace and account ids are both searched, since _id serves more than one kind of record.
    const auto taken = [&](qint64 at) {
        const QString id = kind + u'-' + QString::number(at);
        return _workspaces.contains(id) || _accounts.contains(id);
    };
    // Covers ids read from the file, which _lastIdMicros does not know. If the start value is 1000
    // and the ids for 1000 and 1001 are taken, the result ends in 1002.
    while (taken(micros))
        ++micros;
    _lastIdMicros = micros;
    return kind + u'-' + QString::number(micros);
}

QString GitWorkspace::_newWorkspaceId() { return _id(u"workspace"_s); }

QCoro::Task<WorkspaceProfile> GitWorkspace::createWorkspace(QString name, quint32 color)
{
    // The id is drawn here and captured by the edit. The edit runs twice, and an id drawn inside
    // it would differ between the file and the live catalog.
    const WorkspaceProfile record{.id = _newWorkspaceId(), .name = _checkedWorkspaceName(name), .color = color};
    QCoro::Task<> edit =
        _editWorkspaceCatalog([record](OrderedMap<WorkspaceProfile> &workspaces) { workspaces.insert(record.id, record); });
    co_await edit;
    co_return record;
}

QCoro::Task<> GitWorkspace::updateWorkspace(QString workspaceId, QString name, quint32 color)
{
    // The name is checked before the edit is queued, so an invalid one fails at once without a
    // write.
    const QString trimmed = _checkedWorkspaceName(name);
    QCoro::Task<> edit =
        _editWorkspaceCatalog([workspaceId, trimmed, color](OrderedMap<WorkspaceProfile> &workspaces) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            workspace.name = trimmed;
            workspace.color = color;
        });
    co_await edit;
}

QCoro::Task<> GitWorkspace::removeWorkspace(QString workspaceId)
{
    QCoro::Task<> edit = _editWorkspaceCatalog(
        [workspaceId](OrderedMap<WorkspaceProfile> &workspaces) {
            requireWorkspace(workspaces, workspaceId);
            // The count is checked inside the edit, against the workspaces at the time it runs.
            // Two removals queued together therefore cannot take away the last two.
            if (workspaces.size() == 1)
                throw StateError(u"Keep at least one workspace. Create another first."_s);
            workspaces.remove(workspaceId);
        },
        workspaceId);
    co_await edit;
}

QCoro::Task<> GitWorkspace::linkProject(QString workspaceId, QString projectId)
{
    QCoro::Task<> edit =
        _editWorkspaceCatalog([this, workspaceId, projectId](OrderedMap<WorkspaceProfile> &workspaces) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            // Looked up when the edit runs, because the project may have been removed while the
            // edit was waiting.
            const ProjectProfile *project = _projects.find(projectId);
            if (!project)
                throw StateError(projectGone());
            // Linking a project that is already listed changes nothing and is no error. The new
            // entry starts with the project's own path.
            if (!workspace.lists(projectId))
                workspace.projects.append(WorkspaceProject{.projectId = projectId, .path = project->path});
        });
    co_await edit;
}

QCoro::Task<> GitWorkspace::unlinkProject(QString workspaceId, QString projectId)
{
    QCoro::Task<> edit =
        _editWorkspaceCatalog([this, workspaceId, projectId](OrderedMap<WorkspaceProfile> &workspaces) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            if (!_projects.contains(projectId))
                throw StateError(projectGone());
            // Unlike a repeated link, unlinking a project that is not listed is an error.
            if (!workspace.lists(projectId))
                throw StateError(projectNotLinked());
            removeMemberships(workspace, projectId);
        });
    co_await edit;
}

QCoro::Task<> GitWorkspace::moveProject(QString workspaceId, QString projectId, int offset)
{
    QCoro::Task<> edit =
        _editWorkspaceCatalog([workspaceId, projectId, offset](OrderedMap<WorkspaceProfile> &workspaces) {
            WorkspaceProfile &workspace = requireWorkspace(workspaces, workspaceId);
            const auto at = std::find_if(workspace.projects.cbegin(), workspace.projects.cend(),
                                         [&](const WorkspaceProject &member) { return member.projectId == projectId; });
            if (at == workspace.projects.cend())
                throw StateError(projectNotLinked());
            const qsizetype from = at - workspace.projects.cbegin();
            // The target is held within the list, so a large offset moves to the end. From index 1
            // of 3 projects, an offset of 5 gives 2 and an offset of -4 gives 0.
            const qsizetype to = std::clamp<qsizetype>(from + offset, 0, workspace.projects.size() - 1);
            if (to != from)
                workspace.projects.move(from, to);
        });
    co_await edit;
}

// Queues the edit and passes its failure on to the caller. removedId names the workspace whose
// chat links go with it and is empty for other edits.
QCoro::Task<> GitWorkspace::_editWorkspaceCatalog(WorkspaceEdit edit, std::optional<QString> removedId)
{
    QCoro::Task<> queued =
        _queuePreferences([self = QPointer<GitWorkspace>(this), edit = std::move(edit), removedId]() -> QCoro::Task<> {
            requireOwner(self);
            return self->_runCatalogEdit(edit, removedId);
        });
    co_await queued;
}

// Runs the edit on a copy, writes the document that holds the copy, and only then runs the edit
// again on the live workspaces. The edit draws no fresh ids or times, so both runs agree.
QCoro::Task<> GitWorkspace::_runCatalogEdit(WorkspaceEdit edit, std::optional<QString> removedId)
{
    QPointer<GitWorkspace> self(this);
    OrderedMap<WorkspaceProfile> copy = _workspaces;
    // An edit that throws here, for example because the workspace is gone, ends the operation
    // before anything is written or changed.
    edit(copy);
    Json document = preferencesDocument();
    document["workspaces"] = recordsJson(copy);
    // The file must not name a removed workspace as the last one. The live member gets the same
    // replacement after the write.
    if (!copy.contains(_lastWorkspaceId) && !copy.isEmpty())
        document["lastWorkspaceId"] = toStd(copy.first().first);
    document["chatLinks"] = chatLinksJson(_chatLinks, removedId);
    co_await _writePreferences(std::move(document));
    requireOwner(self);
    // The edit is run again instead of assigning the copy, so what attachRepository added to the
    // live workspaces during the write is kept.
    edit(_workspaces);
    if (removedId)
        _chatLinks.removeIf([&](const ChatLink &link) { return link.workspaceId == *removedId; });
    if (!_workspaces.contains(_lastWorkspaceId) && !_workspaces.isEmpty())
        _lastWorkspaceId = _workspaces.first().first;
    Q_EMIT changed();
}

// ---- projects ----

ProjectProfile GitWorkspace::attachRepository(const GitRepository &repository, const QString &workspaceId)
{
    if (!_workspaces.contains(workspaceId))
        throw StateError(u"Workspace no longer exists"_s);

    // A project matches by its common directory or by its path. Several may match, for example one
    // migrated by path and one found through another worktree; they are merged into one below.
    QStringList candidates;
    for (const auto &[id, project] : _projects) {
        if (project.commonDir == repository.commonDir || project.path == repository.path)
            candidates.append(id);
    }
    // A match by common directory is preferred, since it identifies the repository even when the
    // path is that of another worktree. Otherwise the first match by path is kept.
    QString keptId;
    for (const QString &id : std::as_const(candidates)) {
        if (_projects.find(id)->commonDir == repository.commonDir) {
            keptId = id;
            break;
        }
    }
    if (keptId.isEmpty() && !candidates.isEmpty())
        keptId = candidates.first();

    ProjectProfile record;
    if (const ProjectProfile *kept = _projects.find(keptId)) {
        // Id, name and path of the kept project stay, so references and a chosen name survive. The
        // common directory is brought up to date, which completes a migrated record.
        record = ProjectProfile{kept->id, kept->name, kept->path, repository.commonDir};
    } else {
        // An id that a project of another repository already holds (one that was relocated) is
        // not taken over.
        QString id = projectIdOf(repository.commonDir);
        // If the plain id is taken, the hash is made over the directory followed by "#2", then
        // "#3", and so on until an id is free.
        for (int n = 2; _projects.contains(id); ++n)
            id = projectIdOf(repository.commonDir + u'#' + QString::number(n));
        record = ProjectProfile{id, repository.name(), repository.path, repository.commonDir};
    }
    _projects.insert(record.id, record);

    // The loop goes over a list of ids and not over _projects, because the duplicates are removed
    // from that map on the way.
    for (const QString &duplicate : std::as_const(candidates)) {
        if (duplicate == record.id)
            continue;
        for (auto &[id, workspace] : _workspaces) {
            const WorkspaceProject *member = workspace.membershipOf(duplicate);
            if (member && !workspace.lists(record.id)) {
                // The membership is copied before the append, which may move the list's storage
                // and leave member dangling.
                WorkspaceProject merged = *member;
                merged.projectId = record.id;
                workspace.projects.append(std::move(merged));
            }
            // Done after the transfer, so a workspace that listed just the duplicate still lists
            // the kept project. The record itself goes last, when no workspace refers to it any
            // more.
            removeMemberships(workspace, duplicate);
        }
        _projects.remove(duplicate);
    }

    WorkspaceProfile &workspace = *_workspaces.find(workspaceId);
    // A project has one entry in a workspace, and opening another worktree of it changes the path
    // of that entry.
    if (WorkspaceProject *member = workspace.membershipOf(record.id))
        member->path = repository.path;
    else
        workspace.projects.append(WorkspaceProject{.projectId = record.id, .path = repository.path});
    return record;
}

std::optional<ProjectProfile> GitWorkspace::projectForPath(const std::optional<QString> &path) const
{
    if (!path)
        return std::nullopt;
    std::optional<QString> commonDir;
    // For an open worktree the common directory is known, so it is matched to its project even if
    // no record contains this path.
    if (const OpenRepositoryModel *model = _models.value(*path))
        commonDir = model->repository().commonDir;
    // Worktree paths are stored in the workspaces and not in the project, so the ids of projects
    // with such an entry are collected first.
    QSet<QString> listed;
    for (const auto &[id, workspace] : _workspaces) {
        for (const WorkspaceProject &member : workspace.projects) {
            if (member.path == *path)
                listed.insert(member.projectId);
        }
    }
    // The three kinds of match have equal rank; the first project in catalog order that meets one
    // of them is returned.
    for (const auto &[id, project] : _projects) {
        if (project.path == *path || (commonDir && project.commonDir == *commonDir) || listed.contains(id))
            return project;
    }
    return std::nullopt;
}

// Points a project whose folder has moved to a new one. Id and name stay, so workspaces and other
// references remain valid.
QCoro::Task<ProjectProfile> GitWorkspace::relocateProject(QString projectId, QString folder)
{
    QPointer<GitWorkspace> self(this);
    if (!_projects.contains(projectId))
        throw StateError(projectGone());
    GitService *service = _service;
    const GitRepository repository = co_await service->open(folder);
    requireOwner(self);
    // Looked up again after the wait, because the project may have been removed while the folder
    // was being opened.
    const ProjectProfile *project = _projects.find(projectId);
    if (!project)
        throw StateError(projectGone());
    const ProjectProfile old = *project;
    // Two projects with the same repository would be merged by the next attachRepository, so the
    // relocation is refused and the message names the other project.
    for (const auto &[id, other] : _projects) {
        if (id != projectId && (other.commonDir == repository.commonDir || other.path == repository.path))
            throw StateError(repository.path + u" already belongs to the project "_s + other.name
                             + u". Remove the missing project instead."_s);
    }
    // A running operation still works on the old folder, and its model is disposed at the end of
    // the relocation.
    for (const OpenRepositoryModel *model : std::as_const(_models)) {
        if (model->repository().commonDir == old.commonDir && model->busy())
            throw StateError(u"Wait for the project operation to finish."_s);
    }
    // Collects the paths to be replaced: the project's old path in any case, and worktree paths
    // that are no longer a folder. A worktree that still exists at its own place keeps its entry.
    QSet<QString> stale{old.path};
    for (const auto &[id, workspace] : _workspaces) {
        for (const WorkspaceProject &member : workspace.projects) {
            if (member.projectId == projectId && !stale.contains(member.path) && !QFileInfo(member.path).isDir())
                stale.insert(member.path);
        }
    }
    const ProjectProfile record{old.id, old.name, repository.path, repository.commonDir};
    const QString oldPath = old.path;
    // The edit captures values and reads no file system or clock, so it gives the same result on
    // the copy and on the live state. Recent folders and chat links follow when they name exactly
    // the old path.
    RelocationEdit edit = [record, oldPath, stale](CatalogState &state) {
        state.projects.insert(record.id, record);
        for (auto &[id, workspace] : state.workspaces) {
            for (WorkspaceProject &member : workspace.projects) {
                if (member.projectId == record.id && stale.contains(member.path))
                    member.path = record.path;
            }
        }
        for (QString &path : state.recent) {
            if (path == oldPath)
                path = record.path;
        }
        for (ChatLink &link : state.chatLinks) {
            if (link.cwd == oldPath)
                link.cwd = record.path;
        }
    };
    QCoro::Task<ProjectProfile> queued =
        _queuePreferences([self, record, oldPath, edit = std::move(edit)]() -> QCoro::Task<ProjectProfile> {
            requireOwner(self);
            return self->_runRelocation(record, oldPath, edit);
        });
    co_return co_await queued;
}

QCoro::Task<ProjectProfile> GitWorkspace::_runRelocation(ProjectProfile record, QString oldPath, RelocationEdit edit)
{
    QPointer<GitWorkspace> self(this);
    // Checked again, since another queued edit may have run between the checks in relocateProject
    // and this point.
    if (!_projects.contains(record.id))
        throw StateError(projectGone());
    // The edit works on a copy of four members, and these four replace their counterparts in the
    // document. A failed write leaves the live state as it was.
    CatalogState copy{_workspaces, _projects, _recent, _chatLinks};
    edit(copy);
    Json document = preferencesDocument();
    document["workspaces"] = recordsJson(copy.workspaces);
    document["projects"] = recordsJson(copy.projects);
    document["recent"] = textsJson(copy.recent);
    document["chatLinks"] = chatLinksJson(copy.chatLinks);
    co_await _writePreferences(std::move(document));
    requireOwner(self);
    // The live members are moved into one CatalogState for the second run of the edit and moved
    // back right after it. There is no co_await in between, so no other code sees them empty.
    CatalogState live{std::move(_workspaces), std::move(_projects), std::move(_recent), std::move(_chatLinks)};
    edit(live);
    _workspaces = std::move(live.workspaces);
    _projects = std::move(live.projects);
    _recent = std::move(live.recent);
    _chatLinks = std::move(live.chatLinks);
    // The model still stands for the old folder and leaves the map, so the next open creates a new
    // one. deleteLater leaves the object in place until control returns to the event loop.
    if (OpenRepositoryModel *model = _models.take(oldPath)) {
        model->dispose();
        model->deleteLater();
    }
    Q_EMIT changed();
    co_return record;
}

// ---- open worktrees ----

QCoro::Task<OpenRepositoryModel *> GitWorkspace::open(QString path, QString workspaceId, bool awaitStatus)
{
    // Opens a worktree, records it in the catalog and returns its model, which this store owns.
    // With awaitStatus the caller waits for the save and the first refresh; otherwise both go on
    // in the background.
    QPointer<GitWorkspace> self(this);
    GitService *service = _service;
    const GitRepository repository = co_await service->open(path);
    requireOwner(self);
    attachRepository(repository, workspaceId);
    // A worktree that is already open keeps its model, so repeated calls with the same path return
    // the same object.
    OpenRepositoryModel *model = _models.value(repository.path);
    if (!model) {
        // Until setActiveRepositories has been called there is no set of active paths, and new
        // models start as active.
        model = _modelFactory(_service, repository, !_activePaths || _activePaths->contains(repository.path));
        model->setParent(this);
        _models.insert(repository.path, model);
    }
    // The opened path moves to the front, its earlier entry is skipped, and the oldest ones fall
    // off at the limit. With A, B, C stored, opening C gives C, A, B.
    QStringList recent{repository.path};
    for (const QString &entry : std::as_const(_recent)) {
        if (entry != repository.path && recent.size() < recentLimit)
            recent.append(entry);
    }
    _recent = std::move(recent);
    QCoro::Task<> refresh = model->refresh();
    if (awaitStatus) {
        // The model may be deleted while the store lives on, for example by a relocation, so it
        // has a guard of its own next to the one for the store.
        QPointer<OpenRepositoryModel> guard(model);
        co_await notifyAndSave();
        co_await refresh;
        requireOwner(self);
        if (!guard)
            std::rethrow_exception(GitWorkspace::closedError());
    } else {
        detach(notifyAndSave());
        detach(std::move(refresh));
    }
    co_return model;
}

void GitWorkspace::setActiveRepositories(const QSet<QString> &paths)
{
    // Kept for models that are opened later; those already open are switched in the loop below.
    _activePaths = paths;
    for (auto it = _models.constBegin(); it != _models.constEnd(); ++it)
        it.value()->setActive(paths.contains(it.key()));
}

// Ends the store's work in order: models first, so they start nothing new, then the last queued
// write, then the Git service and the CI credentials.
QCoro::Task<> GitWorkspace::shutdown()
{
    QPointer<GitWorkspace> self(this);
    for (OpenRepositoryModel *model : std::as_const(_models))
        model->dispose();
    if (_pendingWrite) {
        // A copy of the future is awaited, so it stays valid if the member is replaced or cleared
        // during the wait.
        const Future<void> pending = *_pendingWrite;
        co_await pending;
    }
    // The store may have been deleted while the write finished, and the service is reached through
    // its member.
    if (!self)
        co_return;
    GitService *service = _service;
    co_await service->dispose();
    if (!self)
        co_return;
    _ciCredentials->dispose();
    // Cuts the connections to this store's own signals, so its listeners are not called after the
    // shutdown.
    disconnect(this, nullptr, nullptr, nullptr);
}

}  // namespace quorl
