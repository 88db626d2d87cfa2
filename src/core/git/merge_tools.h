#pragma once

// External merge tools: the known tools, the tools Git's configuration defines, which of them are
// installed, and the user's choice of tool (one default and one choice per repository, keyed by
// its common Git folder). The Git service creates the choices on first use; the settings store
// installs the save hook and loads the stored choices. A tool runs in a MergeToolSession
// (core/workflows/merge_tool_session.h) on private copies of a conflict's versions.

#include "core/git/git_model.h"
#include "core/storage/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

class GitService;
class MergeToolSession;
struct ConflictVersions;

struct MergeTool {
    QString id;            // stored in preferences
    QString name;
    QString note;          // licence note
    QString downloadPage;  // empty for Git-defined tools
    QString requirement;   // an extra hint after the note; mostly empty
    QStringList executables;       // program names looked for in the search folders
    QStringList applicationPaths;  // absolute paths where an application installs it
    QStringList aliases;           // the names Git's configuration may use for it
    QStringList arguments;         // "$BASE", "$LOCAL", "$REMOTE" and "$MERGED" stand for the copies
    std::optional<QString> gitCommand;  // the shell command of a Git-defined tool
    bool trustExitCode = true;          // a non-zero exit means the merge failed

    // The arguments with each placeholder item replaced by its path.
    QStringList argumentsFor(const QString &base, const QString &local, const QString &merged,
                             const QString &remote) const;

    bool isGitDefined() const { return gitCommand.has_value(); }

    bool operator==(const MergeTool &) const = default;
};

struct MergeToolStatus {
    MergeTool tool;
    // The program found; for a Git-defined tool the shell that runs it. None: not installed.
    std::optional<QString> executable;
    // "Git configuration", "PATH", "Applications" or "Git command".
    std::optional<QString> source;
    // For a Git-defined tool: the configuration file that defines its command, as Git names it
    // ("file:" and the path), to show before the command first runs for a repository.
    std::optional<QString> definedIn;

    bool operator==(const MergeToolStatus &) const = default;
};

struct MergeToolDiscovery {
    // The known tools in table order, then the Git-defined tools in Git's order.
    QList<MergeToolStatus> statuses;
    // The identifier Git's merge.tool selects.
    std::optional<QString> gitDefault;
    // The names of the Git-defined tools.
    QStringList gitCommands;

    // The first status whose tool has the identifier.
    std::optional<MergeToolStatus> status(const QString &id) const;

    bool operator==(const MergeToolDiscovery &) const = default;
};

class MergeTools {
public:
    // Called with the new "mergeTools" value whenever a choice changes, and awaited before the
    // choice is taken over; fails when the settings cannot be written.
    using SaveHook = std::function<QCoro::Task<>(Json value)>;

    explicit MergeTools(GitService *service, QMap<QString, QString> repositories = {});

    GitService *service() const { return _service; }
    const std::optional<QString> &defaultToolId() const { return _default; }
    const QMap<QString, QString> &repositories() const { return _repositories; }

    // The fixed table of known tools, in order.
    static const QList<MergeTool> &knownTools();
    // The ids of the known tools, in table order.
    static const QStringList &knownToolIds();
    // "builtin", a known tool's id, or "git:" + a name (5 to 200 characters, none below U+0020).
    static bool isAcceptedToolId(const QString &id);
    // The folders searched for programs: the non-empty entries of path, then the usual install
    // folders of the system.
    static QStringList searchFolders(const QString &path);

    // Replaces the choices from the stored "mergeTools" value (none or null: no choices). Never
    // fails: unusable entries are dropped, and so is a whole value that is not an object or whose
    // "repositories" is not one (then false).
    bool load(const Json *value);
    // {"default": id or null, "repositories": {common Git folder: id}}
    Json toJson() const;

    // Sets the default (without a repository) or the repository's choice (none removes it). The
    // save hook is awaited first: a failed save changes nothing. An identifier that is not accepted
    // throws an ArgumentError for "toolId".
    QCoro::Task<> choose(std::optional<QString> toolId, std::optional<GitRepository> repository);
    // The repository's choice, else the default, else Git's merge.tool; none for the app's own
    // resolver ("builtin").
    std::optional<QString> effective(const GitRepository &repository, const MergeToolDiscovery &discovery) const;
    // Which known tools are installed, and the tools Git's configuration defines. An unreadable
    // configuration counts as empty.
    QCoro::Task<MergeToolDiscovery> discover(GitRepository repository);
    // Runs the tool on private copies of the versions. A Git-defined tool runs only for a
    // repository whose own choice it is. Defined with the sessions (merge_tool_session.cpp).
    QCoro::Task<std::shared_ptr<MergeToolSession>> start(MergeToolStatus status, GitRepository repository,
                                                         ConflictVersions versions);

    SaveHook saveHook;

private:
    GitService *_service;
    std::optional<QString> _default;
    QMap<QString, QString> _repositories;
    // Cleared when the tools go, for the coroutines that outlive an await.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quorl
