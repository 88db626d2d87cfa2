#pragma once

// The app's one settings store and catalog. It holds every user preference and the catalog of
// workspaces, projects and accounts in memory, keeps them as one encrypted JSON document (the
// settings file, "settings.secure"), runs every write of that document through one queue, and keeps
// the model of every worktree the app opened.
//
// A change that must reach the disk is written first, as a modified copy of the whole document, and
// only then applied in memory and announced on changed(); a failed write changes nothing. After a
// failed read the store is read-only for the rest of the process, so the file stays as it was for
// the user to recover.

#include "core/agents/agent_approvals.h"
#include "core/agents/agent_writes.h"
#include "core/agents/session_catalog_label.h"
#include "core/ci/ci_credentials.h"
#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/git/git_transport.h"
#include "core/git/merge_tools.h"
#include "core/git/open_repository_model.h"
#include "core/platform/async.h"
#include "core/settings/ordered_map.h"
#include "core/settings/workspace_catalog.h"
#include "core/settings/workspace_metadata.h"
#include "core/state/errors.h"
#include "core/storage/json.h"
#include "core/theme/custom_palette.h"
#include "core/theme/theme_preferences.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

namespace quorl {

class RepositoryBackups;

// The backup preferences that the settings file keeps. They belong to the backup store; until the
// store takes them over the workspace holds them.
struct BackupSettings {
    // Days of retention past which the age cut-off in microseconds would overflow.
    static constexpr qint64 keepDaysLimit = std::numeric_limits<qint64>::max() / 86'400'000'000;

    bool enabled = true;
    std::optional<QString> storagePath{};  // none: the default place
    qint64 keepCount = 0;                  // 0: no limit
    qint64 keepDays = 0;                   // 0: no limit
    QStringList previousPaths{};

    bool operator==(const BackupSettings &) const = default;
};

class GitWorkspace : public QObject {
    Q_OBJECT

public:
    static constexpr QStringView purpose = u"preferences";
    static constexpr QStringView builtInPalette = u"quorl";
    static constexpr int schemaVersion = 2;
    static constexpr qsizetype recentLimit = 20;
    static constexpr qsizetype chatLinkLimit = 200;
    static constexpr qsizetype sessionLabelLimit = 10'000;
    static constexpr qsizetype customPaletteLimit = 100;
    static constexpr qsizetype workspaceNameLimit = 80;

    // backups: the service's recovery-backup store, which receives the backup preferences.
    // settingsFile: none gives settingsFromEnvironment(). models: how an opened worktree's model is
    // made; none gives the live model. Nothing is read here.
    GitWorkspace(GitService *service, RepositoryBackups *backups, std::optional<QString> settingsFile = std::nullopt,
                 OpenRepositoryModelFactory models = {}, QObject *parent = nullptr);
    ~GitWorkspace() override;

    // "The settings store was closed.": the failure of an action whose store went away meanwhile.
    static std::exception_ptr closedError();

    // The platform's settings file: "settings.secure" in the app's data folder.
    static QString defaultSettings();
    // QUORL_SETTINGS when it is set, else defaultSettings().
    static QString settingsFromEnvironment();
    // The first 24 lower-case hexadecimal digits of the SHA-256 of a path's bytes.
    static QString projectIdOf(const QString &path);
    // A palette id as stored: the value when it is text matching ^[a-z0-9-]{1,64}$, else "quorl".
    static QString paletteIdOf(const Json *value);

    // ---- state ----
    CiCredentials &ciCredentials() const { return *_ciCredentials; }
    GitService *service() const { return _service; }
    const QString &settingsFile() const { return _settingsFile; }
    // The folder of the settings file, where its neighbours live.
    QString settingsFolder() const;
    // "ci-tokens" beside the settings file.
    QString ciTokenFolder() const { return settingsFolder() + QStringLiteral("/ci-tokens"); }
    // The settings file's path with ".windows.secure" appended.
    QString windowArchiveFile() const { return _settingsFile + QStringLiteral(".windows.secure"); }
    AgentWrites agentWrites() const { return _agentWrites; }
    AgentApprovals &approvals() const { return *_approvals; }
    const QHash<QString, OpenRepositoryModel *> &models() const { return _models; }
    const std::optional<QSet<QString>> &activePaths() const { return _activePaths; }
    const QStringList &recent() const { return _recent; }
    const QList<ChatLink> &chatLinks() const { return _chatLinks; }
    const OrderedMap<SessionCatalogLabel> &sessionLabels() const { return _sessionLabels; }
    const OrderedMap<WorkspaceProfile> &workspaces() const { return _workspaces; }
    const OrderedMap<ProjectProfile> &projects() const { return _projects; }
    const OrderedMap<AccountProfile> &accounts() const { return _accounts; }
    const QString &lastWorkspaceId() const { return _lastWorkspaceId; }
    bool readOnly() const { return _readOnly; }
    ThemePreference theme() const { return _theme; }
    const QString &lightPalette() const { return _lightPalette; }
    const QString &darkPalette() const { return _darkPalette; }
    bool palettesLinked() const { return _palettesLinked; }
    const QList<SavedCustomPalette> &customPalettes() const { return _customPalettes; }
    const QList<Json> &unreadablePalettes() const { return _unreadablePalettes; }
    ContrastPreference contrast() const { return _contrast; }
    bool imageNearDivider() const { return _imageNearDivider; }
    bool claudeLiveStatus() const { return _claudeLiveStatus; }
    bool agentsInApp() const { return _agentsInApp; }
    const BackupSettings &backupSettings() const { return _backups; }
    // The recovery-backup store the backup preferences go to; none once it is gone.
    RepositoryBackups *backupStore() const;
    MergeTools &mergeTools() const;
    // The settings file's read or write problem, or start-up's failure to open a folder.
    const std::optional<QString> &notice() const { return _notice; }
    void setNotice(std::optional<QString> notice) { _notice = std::move(notice); }
    // Whether a queued write is waiting or running.
    bool writing() const { return _pendingWrite.has_value(); }

    // ---- the settings file ----

    // Reads the settings file once, at start-up. Never fails: a problem leaves the store read-only
    // with the notice "Could not read preferences. The existing file will be preserved: " and the
    // problem.
    QCoro::Task<> load();
    // Queues a write of the whole current state (built when its turn comes). Does nothing while
    // read-only; a failure is not reported (the notice keeps it).
    QCoro::Task<> save();
    // Notifies, then saves.
    QCoro::Task<> notifyAndSave();
    // Writes the text as the settings file.
    virtual QCoro::Task<> writePreferences(QString text);
    // The whole document of the current state, members in file order.
    Json preferencesDocument() const;
private:
    // Refuses while read-only (StateError with the notice, or "Preferences are read-only."); else
    // writes the object and clears the notice, or sets the notice "Could not save preferences: "
    // and the problem and fails.
    QCoro::Task<> _writePreferences(Json object);
    // Runs action after every earlier queued action has ended, successfully or not; gives the
    // action's own result or error.
    template<typename Action>
    auto _queuePreferences(Action action) -> QCoro::Task<typename std::invoke_result_t<Action &>::value_type>;
public:

    // ---- workspaces and projects ----

    // The workspace of that id, else the fallback workspace.
    const WorkspaceProfile &profile(const QString &workspaceId) const;
    // lastWorkspaceId when it names a workspace, else the first workspace's id.
    QString fallbackWorkspaceId() const;
    // Selects a known workspace and saves; an unknown id changes nothing.
    QCoro::Task<> selectWorkspace(QString workspaceId);
    // Names are trimmed; empty or longer than 80 characters is refused (FormatError "Enter a
    // workspace name (1–80 characters).").
    QCoro::Task<WorkspaceProfile> createWorkspace(QString name, quint32 color);
    QCoro::Task<> updateWorkspace(QString workspaceId, QString name, quint32 color);
    // Its chat links go with it; projects and accounts stay.
    QCoro::Task<> removeWorkspace(QString workspaceId);
    // Puts the repository into the catalog and the workspace, in memory only; duplicates of the same
    // repository are merged into one project.
    ProjectProfile attachRepository(const GitRepository &repository, const QString &workspaceId);
    // The project of a worktree folder: by its path, by the common Git folder of the model open
    // there, or by a membership's path.
    std::optional<ProjectProfile> projectForPath(const std::optional<QString> &path) const;
    QCoro::Task<> linkProject(QString workspaceId, QString projectId);
    QCoro::Task<> unlinkProject(QString workspaceId, QString projectId);
    // Moves the project's first membership by offset places, clamped to the ends.
    QCoro::Task<> moveProject(QString workspaceId, QString projectId, int offset);
    // Points a project at a new folder (a moved or re-cloned repository).
    QCoro::Task<ProjectProfile> relocateProject(QString projectId, QString folder);

    // ---- preference changes ----
    // Theme, contrast and palette choices change memory first, notify and save, whose failure is
    // not reported; an unchanged value does nothing. Every other change writes the whole document
    // with its new values first and only then applies and notifies; a failed write changes nothing.

    QCoro::Task<> setTheme(ThemePreference value);
    QCoro::Task<> setContrast(ContrastPreference value);
    // Each given id passes through paletteIdOf; a side not given keeps its palette.
    QCoro::Task<> setPalettes(std::optional<QString> light, std::optional<QString> dark);
    // Linking sets both sides to the id; unlinking keeps both ids.
    QCoro::Task<> setPalettesLinked(bool linked, QString id);

    QCoro::Task<> setImageNearDivider(bool value);
    QCoro::Task<> setClaudeLiveStatus(bool value);
    QCoro::Task<> setAgentsInApp(bool value);
    QCoro::Task<> setAgentWrites(AgentWrites value);
    QCoro::Task<> setBackupsEnabled(bool value);
    // keepCount 0–10,000 and keepDays 0–3,650 (0: no limit); an empty folder is the default place.
    // Otherwise the folder must be absolute, nothing or a real folder, and outside every known
    // worktree; it is stored with the links of its existing part resolved. The storage path left
    // behind joins the previous paths; moving the backups there is the backup store's business.
    QCoro::Task<> setBackupStorage(qint64 keepCount, qint64 keepDays, QString folder);
    // Saves a new palette (id none) or replaces a stored one, optionally choosing it for the light
    // and/or dark side; gives the stored record.
    QCoro::Task<SavedCustomPalette> saveCustomPalette(CustomPalette palette, std::optional<QString> id = std::nullopt,
                                                      bool light = false, bool dark = false);
    // A side that used the palette falls back to "quorl".
    QCoro::Task<> deleteCustomPalette(QString id);
    // Sets a session label's alias (when alias is given; a given none clears it) and pin (when
    // given), starting from the stored label or fallback.
    QCoro::Task<> updateSessionLabel(QString key, SessionCatalogLabel fallback,
                                     std::optional<std::optional<QString>> alias = std::nullopt,
                                     std::optional<bool> pinned = std::nullopt);
    // The readable stored palette of that id.
    std::optional<SavedCustomPalette> customPalette(const QString &id) const;
    // A palette id as stored: the text when it matches ^[a-z0-9-]{1,64}$, else "quorl".
    static QString paletteIdOf(const QString &value);

    // ---- workspace metadata ----

    // The catalog and chat links as a "quorl-workspace-metadata" document (no tokens: no record
    // holds one), indented by two spaces.
    QString exportMetadata() const;
    // Checks the document whole, then merges it into the catalog without changing what is here;
    // writes (and notifies) only when something is new.
    QCoro::Task<WorkspaceImportSummary> importMetadata(QString text);

    // ---- accounts, choices and transports ----

    // "account-" and the time in microseconds.
    QString newAccountId();
    // Puts the account (replacing one of its id in place) and links it to the workspace.
    QCoro::Task<> putAccount(AccountProfile profile, QString workspaceId);
    QCoro::Task<> linkAccount(QString workspaceId, QString accountId);
    // Also clears the workspace's defaults and its memberships' choices that name the account.
    QCoro::Task<> unlinkAccount(QString workspaceId, QString accountId);
    // Removes the account and every link and choice naming it, then deletes its CI token; a failed
    // edit keeps the token.
    QCoro::Task<> deleteAccount(QString accountId);
    AccountUsage accountUsage(const QString &accountId) const;
    // choice: an account id, "repository" or none; projectId none sets the workspace default.
    QCoro::Task<> setCommitIdentity(QString workspaceId, std::optional<QString> choice,
                                    std::optional<QString> projectId = std::nullopt);
    // choice: an account id, "installed" or none; projectId none sets the workspace default.
    QCoro::Task<> setTransportAccount(QString workspaceId, std::optional<QString> choice,
                                      std::optional<QString> projectId = std::nullopt);
    QCoro::Task<> setCiAccount(QString workspaceId, QString projectId, QString accountId);
    // The Git author a worktree commits as in the workspace; none: the repository's own settings.
    std::optional<AccountProfile> commitIdentity(const QString &workspaceId, const QString &path) const;
    // The account whose transport a worktree's network commands use; none: installed credentials.
    std::optional<AccountProfile> transportAccount(const QString &workspaceId, const QString &path) const;

    // The transport of a worktree's network commands: none for installed credentials; fails with a
    // GitFailure when an HTTPS-token account has no saved token.
    QCoro::Task<std::optional<GitTransport>> transportFor(QString workspaceId, QString path);
    // The transport of a repository's partial-clone downloads: that of the first workspace listing
    // its project, else of the fallback workspace. The store installs it into its Git service.
    QCoro::Task<std::optional<GitTransport>> contentTransport(GitRepository repository);

    // The pieces of an account's transport. The SSH key path trimmed, none when blank; a leading "~/"
    // becomes the home folder when one is known.
    static std::optional<QString> transportKeyPath(const QString &sshKeyPath, const std::optional<QString> &home);
    // HOME, else USERPROFILE; none when neither is set.
    static std::optional<QString> homeFolder();
    // The login, else "oauth2" for GitLab and "x-access-token" for the others.
    static QString transportUserName(const AccountProfile &account);
    // The account's saved CI token; a GitFailure naming the account when there is none.
    QCoro::Task<QString> transportToken(AccountProfile account);

    // ---- open worktrees ----

    // Opens a worktree, attaches it to the workspace and gives its model (one per worktree path).
    QCoro::Task<OpenRepositoryModel *> open(QString path, QString workspaceId, bool awaitStatus = true);
    // Which open worktree paths some window shows.
    void setActiveRepositories(const QSet<QString> &paths);
    // Disposes the models, waits for the queued writes and closes the service.
    QCoro::Task<> shutdown();

Q_SIGNALS:
    void changed();

private:
    using WorkspaceEdit = std::function<void(OrderedMap<WorkspaceProfile> &)>;
    using AccountEdit = std::function<void(OrderedMap<WorkspaceProfile> &, OrderedMap<AccountProfile> &)>;
    struct CatalogState {
        OrderedMap<WorkspaceProfile> workspaces;
        OrderedMap<ProjectProfile> projects;
        QStringList recent;
        QList<ChatLink> chatLinks;
    };
    using RelocationEdit = std::function<void(CatalogState &)>;

    void _readPreferences(const QString &text);
    // Hands the backup preferences to the service's backup store.
    void _handBackupPreferences();
    // "backupKeepDays" of the file, or 0 with a notice when it is out of range.
    qint64 keepDaysOf(const Json &document);
    void _applyWorkspaceCatalog(const Json &document);
    void _migrateRecent();
    // kind, "-" and the time in microseconds, never one given before in this run.
    QString _id(const QString &kind);
    QString _newWorkspaceId();
    QCoro::Task<> _editAccounts(AccountEdit edit);
    QCoro::Task<> _runAccountEdit(AccountEdit edit);
    // Writes the document with one member replaced, then applies and notifies.
    QCoro::Task<> _writeFirst(const char *key, Json value, std::function<void()> apply);
    QCoro::Task<> _runWriteFirst(const char *key, Json value, std::function<void()> apply);
    QCoro::Task<> _runBackupStorage(qint64 keepCount, qint64 keepDays, QString folder);
    QCoro::Task<SavedCustomPalette> _runSaveCustomPalette(CustomPalette palette, std::optional<QString> id, bool light,
                                                          bool dark);
    QCoro::Task<> _runDeleteCustomPalette(QString id);
    QCoro::Task<> _runUpdateSessionLabel(QString key, SessionCatalogLabel fallback,
                                         std::optional<std::optional<QString>> alias, std::optional<bool> pinned);
    QCoro::Task<> _writePalettes(QList<SavedCustomPalette> palettes, QString light, QString dark);
    QCoro::Task<WorkspaceImportSummary> _runImport(ImportedMetadata metadata, QSet<QString> existingFolders);
    QString _customPaletteId() const;
    Json _palettesJson(const QList<SavedCustomPalette> &palettes) const;
    // The worktree folders of the catalog and the open models as recorded (resolved off the UI
    // thread by the caller).
    QStringList _knownWorktreeCandidates() const;
    QCoro::Task<> _editWorkspaceCatalog(WorkspaceEdit edit, std::optional<QString> removedId = std::nullopt);
    QCoro::Task<> _runCatalogEdit(WorkspaceEdit edit, std::optional<QString> removedId);
    QCoro::Task<ProjectProfile> _runRelocation(ProjectProfile record, QString oldPath, RelocationEdit edit);
    // Saves the merge-tool preferences through the queue; fails once the store is gone.
    static QCoro::Task<> _saveMergeTools(QPointer<GitWorkspace> workspace, Json value);
    static QString _checkedWorkspaceName(const QString &name);

    template<typename R, typename Action>
    static QCoro::Task<R> _runQueued(QPointer<GitWorkspace> self, Future<void> previous, Completer<void> tail,
                                     quint64 sequence, Action action);

    CiCredentials *_ciCredentials = nullptr;
    QPointer<GitService> _service;
    QPointer<RepositoryBackups> _backupStore;
    QString _settingsFile;
    OpenRepositoryModelFactory _modelFactory;
    AgentWrites _agentWrites = AgentWrites::ask;
    AgentApprovals *_approvals = nullptr;
    QHash<QString, OpenRepositoryModel *> _models;
    std::optional<QSet<QString>> _activePaths;
    QStringList _recent;
    QList<ChatLink> _chatLinks;
    OrderedMap<SessionCatalogLabel> _sessionLabels;
    OrderedMap<WorkspaceProfile> _workspaces;
    OrderedMap<ProjectProfile> _projects;
    OrderedMap<AccountProfile> _accounts;
    QString _lastWorkspaceId;
    bool _readOnly = false;
    ThemePreference _theme = ThemePreference::dark;
    QString _lightPalette;
    QString _darkPalette;
    bool _palettesLinked = true;
    QList<SavedCustomPalette> _customPalettes;
    QList<Json> _unreadablePalettes;
    ContrastPreference _contrast = ContrastPreference::system;
    bool _imageNearDivider = false;
    bool _claudeLiveStatus = true;
    bool _agentsInApp = true;
    BackupSettings _backups;
    std::optional<QString> _notice;
    std::optional<Future<void>> _pendingWrite;
    quint64 _writeSequence = 0;
    qint64 _lastIdMicros = 0;
    bool _ownsContentTransport = false;
};

// ---- templates ----

template<typename Action>
auto GitWorkspace::_queuePreferences(Action action) -> QCoro::Task<typename std::invoke_result_t<Action &>::value_type>
{
    using R = typename std::invoke_result_t<Action &>::value_type;
    Completer<void> idle;
    idle.complete();
    Future<void> previous = _pendingWrite.value_or(idle.future());
    Completer<void> tail;
    _pendingWrite = tail.future();
    const quint64 sequence = ++_writeSequence;
    return _runQueued<R>(QPointer<GitWorkspace>(this), std::move(previous), std::move(tail), sequence,
                         std::move(action));
}

template<typename R, typename Action>
QCoro::Task<R> GitWorkspace::_runQueued(QPointer<GitWorkspace> self, Future<void> previous, Completer<void> tail,
                                        quint64 sequence, Action action)
{
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // A tail only ever completes, so an earlier failure cannot stop this action.
    co_await previous;
    std::optional<Value> value;
    std::exception_ptr error;
    try {
        requireOwner(self);
        QCoro::Task<R> task = action();
        if constexpr (std::is_void_v<R>) {
            co_await task;
            value.emplace();
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self && self->_writeSequence == sequence)
        self->_pendingWrite.reset();
    // The next queued action starts here.
    tail.complete();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*value);
}

}  // namespace quorl
