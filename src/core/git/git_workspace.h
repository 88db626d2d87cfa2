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
#include "core/async.h"
#include "core/ci/ci_credentials.h"
#include "core/errors.h"
#include "core/git/git_model.h"
#include "core/git/git_service.h"
#include "core/git/merge_tools.h"
#include "core/git/open_repository_model.h"
#include "core/git/ordered_map.h"
#include "core/git/workspace_catalog.h"
#include "core/json.h"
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

// A saved link to an agent chat, kept for the sessions panel.
struct ChatLink {
    QString cwd;
    QString title;
    QString url;
    QString workspaceId;

    // {"cwd", "title", "url", "workspaceId"}
    Json toJson() const;

    bool operator==(const ChatLink &) const = default;
};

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

    // settingsFile: none gives settingsFromEnvironment(). models: how an opened worktree's model is
    // made; none gives StaticRepositoryModel. Nothing is read here.
    explicit GitWorkspace(GitService *service, std::optional<QString> settingsFile = std::nullopt,
                          OpenRepositoryModelFactory models = {}, QObject *parent = nullptr);
    ~GitWorkspace() override;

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
    Json _preferences() const;
    // Refuses while read-only (StateError with the notice, or "Preferences are read-only."); else
    // writes the object and clears the notice, or sets the notice "Could not save preferences: "
    // and the problem and fails.
    QCoro::Task<> _writePreferences(Json object);
    // Runs action after every earlier queued action has ended, successfully or not; gives the
    // action's own result or error.
    template<typename Action>
    auto _queuePreferences(Action action) -> QCoro::Task<typename std::invoke_result_t<Action &>::value_type>;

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
    struct CatalogState {
        OrderedMap<WorkspaceProfile> workspaces;
        OrderedMap<ProjectProfile> projects;
        QStringList recent;
        QList<ChatLink> chatLinks;
    };
    using RelocationEdit = std::function<void(CatalogState &)>;

    void _readPreferences(const QString &text);
    void _applyWorkspaceCatalog(const Json &document);
    void _migrateRecent();
    QString _newWorkspaceId();
    QCoro::Task<> _editWorkspaceCatalog(WorkspaceEdit edit, std::optional<QString> removedId = std::nullopt);
    QCoro::Task<> _runCatalogEdit(WorkspaceEdit edit, std::optional<QString> removedId);
    QCoro::Task<ProjectProfile> _runRelocation(ProjectProfile record, QString oldPath, RelocationEdit edit);
    QCoro::Task<> _saveMergeTools(Json value);
    static QString _checkedWorkspaceName(const QString &name);

    template<typename R, typename Action>
    static QCoro::Task<R> _runQueued(QPointer<GitWorkspace> self, Future<void> previous, Completer<void> tail,
                                     quint64 sequence, Action action);

    CiCredentials *_ciCredentials = nullptr;
    QPointer<GitService> _service;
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
    qint64 _lastWorkspaceMicros = 0;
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
        if (!self)
            throw StateError(QStringLiteral("The settings store was closed."));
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
