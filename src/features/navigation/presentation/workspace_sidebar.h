#pragma once

// The left sidebar of a repository window: the projects of one workspace, the worktrees and the
// branches of the shown project, under a header with room for the workspace bar and the search
// field. It discovers each project's worktrees from the open models' snapshots (or with
// `git worktree list` when none is open or a refresh asks for it), publishes partial results
// while a large workspace loads, reloads only when what it was loaded from changed, rebuilds only
// when what it shows changed, and keeps its saved scroll position across reloads. It changes
// nothing itself: every action goes to the window's callbacks, the SidebarState or the health
// index, after its conditions were checked again.

#include "app/page/trail_preferences.h"
#include "core/agents/agent_status_index.h"
#include "features/navigation/domain/workspace_sidebar_data.h"
#include "shared/state/feature_view_state.h"
#include "shared/theme/app_icons.h"

#include <QCoroTask>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class AgentStatusIndex;
class BranchList;
class GitWorkspace;
class ProgressEdge;
class SidebarTreeRow;
struct SidebarRowLook;
class WorktreeHealthIndex;

// The window's actions the sidebar calls. The optional ones are left empty while the window does
// not offer them (no snapshot loaded, say); their entries are then not shown.
struct WorkspaceSidebarActions {
    std::function<void(const QString &path)> open;
    std::function<void(const QString &projectId)> unlink;
    std::function<void(const QString &path)> reveal;
    std::function<void(const QString &path)> openInNewWindow;
    std::function<void(const QString &projectId)> relocate;
    std::function<void(const QString &projectId, int delta)> move;
    std::function<void(const QString &path)> removeWorktree;  // optional
    std::function<void()> prune;                              // optional
    std::function<void()> openRepository;
    std::function<void()> clone;           // empty: shown disabled
    std::function<void()> createWorktree;  // optional
    std::function<void()> createBranch;    // optional
    std::function<void(const QString &path)> showAgentsIn;
    // Reveals an agent's session in the window's Agents area: the item's key and folder.
    std::function<void(const QString &key, const QString &folder)> openAgent;
};

struct WorkspaceSidebarInputs {
    QPointer<GitWorkspace> workspace;
    QString workspaceId;
    QPointer<SidebarState> state;
    std::optional<QString> currentPath;
    bool busy = false;
    // The branch names of the open repository's snapshot; empty when none is loaded.
    QStringList branchNames;
    QPointer<WorktreeHealthIndex> health;
    // The agents at work per folder; none while nothing follows them.
    QPointer<AgentStatusIndex> agentStatus;
    // The open repository's branch list, shown in the Branches section; none without a snapshot.
    QPointer<BranchList> branchList;
    WorkspaceSidebarActions actions;
};

class WorkspaceSidebar : public FeatureViewState<WorkspaceSidebarData> {
    Q_OBJECT

public:
    explicit WorkspaceSidebar(WorkspaceSidebarInputs inputs, QWidget *parent = nullptr);
    ~WorkspaceSidebar() override;

    const WorkspaceSidebarInputs &inputs() const { return _inputs; }
    // New inputs from the window's build; reloads when what the tree is loaded from changed.
    void setInputs(WorkspaceSidebarInputs inputs);

    const WorkspaceSidebarData &data();
    // The memberships of the workspace in catalog order; none when it no longer exists.
    QList<WorkspaceProject> members() const;
    // verify: run Git and test every folder even where an open model has a snapshot.
    QCoro::Task<> reload(bool verify = false);
    QString signature() const;
    QString sourcesShown() const;
    // The facts line of a worktree row.
    QString worktreeFacts(const SidebarWorktree &worktree) const;
    // The agent rows of a worktree's folder; empty without a status index.
    QList<AgentStatusItem> agentsAt(const QString &path) const;
    // The counts of a project's agents over its folders; none without a status index.
    std::optional<AgentStatusCounts> projectCounts(const ProjectProfile &profile, const WorkspaceProject &member) const;

    // The place under the header for the workspace switcher; empty until one is given.
    QWidget *workspaceBarSlot() const { return _barSlot; }
    void setWorkspaceBar(QWidget *bar);
    QLineEdit *searchField() const { return _search; }
    QScrollArea *tree() const { return _tree; }
    // The rows of the tree by key ("project-" + id, "worktree-" + path).
    QWidget *row(const QString &key) const;
    // The menu of a row as its actions button shows it; empty for an unknown row.
    QList<SidebarAction> actionsOf(const QString &key) const;
    // Runs a menu entry of a row as choosing it does; false when the row or entry is gone or not
    // allowed now.
    bool act(const QString &key, const QString &id);
    // How many rebuilds of the rows and partial publishes happened, for tests and benchmarks.
    int rebuildCount() const { return _rebuilds; }
    int publishCount() const { return _publishes; }

Q_SIGNALS:
    // A reload applied its final result.
    void reloaded();
    // The rows were built again.
    void rebuilt();

protected:
    std::unique_ptr<FeatureBloc<WorkspaceSidebarData>> createFeatureBloc() override;
    void buildFeature(const FeatureState<WorkspaceSidebarData> &state) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Row;
    void _update(std::function<void(WorkspaceSidebarData &)> change);
    void _listen();
    void _sourcesChanged();
    void _storeChanged();
    void _stateChanged();
    void _bindState();
    void _saveScroll();
    void _restoreScrollAfterLayout();
    void _trackHealth(const QStringList &paths);
    void _rebuildRows();
    QWidget *_sectionHeading(const QString &title, std::optional<qsizetype> count, const QString &collapseKey,
                             std::vector<QWidget *> actions);
    QToolButton *_sectionAction(AppIcon icon, const QString &tooltip, std::function<void()> onTap);
    void _addProjectRow(const ProjectProfile &profile, const WorkspaceProject &member, int position, bool current,
                        bool selected);
    void _addWorktreeRow(const SidebarWorktree &worktree, bool inCurrentProject, Micros now);
    // Places the row of that key, reusing the one built last time when it looks the same.
    void _placeRow(const QString &key, const SidebarRowLook &look, std::function<void()> tap,
                   std::function<QList<SidebarAction>()> actions, std::function<void(const QString &)> run);
    void _openProject(const QString &projectId);
    void _runProjectAction(const QString &projectId, const QString &id);
    void _runWorktreeAction(const QString &path, const QString &id);
    std::optional<ProjectProfile> _profile(const QString &projectId) const;
    std::optional<ProjectProfile> _currentProject() const;
    bool _canMove() const;
    bool _passes(const ProjectProfile &profile, const std::optional<ProjectProfile> &current) const;
    void _copy(const QString &text);
    static QCoro::Task<> _reload(QPointer<WorkspaceSidebar> self, bool verify);
    static QCoro::Task<QList<SidebarWorktree>> _discover(QPointer<WorkspaceSidebar> self, ProjectProfile profile,
                                                         WorkspaceProject member, bool verify);

    WorkspaceSidebarInputs _inputs;
    quint64 _generation = 0;
    QString _loadedSignature;
    QString _shownSources;
    QString _shownKey;
    QString _healthKey;
    SidebarPreferences _previousPreferences;
    std::vector<QMetaObject::Connection> _sources;
    QMetaObject::Connection _store;
    QMetaObject::Connection _stateSubscription;
    bool _started = false;
    int _rebuilds = 0;
    int _publishes = 0;

    QToolButton *_refresh = nullptr;
    QWidget *_barSlot = nullptr;
    QLabel *_barPlaceholder = nullptr;
    QLineEdit *_search = nullptr;
    QAction *_clearSearch = nullptr;
    ProgressEdge *_edge = nullptr;
    QScrollArea *_tree = nullptr;
    QWidget *_content = nullptr;
    QVBoxLayout *_rowsLayout = nullptr;
    QWidget *_branchHost = nullptr;
    std::vector<Row> _rows;
    std::vector<Row> _spare;  // the rows of the last build, during a rebuild
};

}  // namespace quorl
