// Where the page offers its branch, switch and worktree actions: the history's commit menu and
// ref badges, and the menu of the header's branch crumb.

#include "features/repository/presentation/repository_page.h"

#include "core/git/repository_model.h"
#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/git_workflow/presentation/workflow_prompts.h"
#include "features/repository/presentation/repository_branch_actions.h"
#include "features/workbench/presentation/history_panel.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// A branch crumb choice: the action, ":" and the branch's full reference.
QString branchChoice(const QString &action, const GitBranch &branch) { return action + u':' + branch.fullRef; }

// Builds one menu item whose key is derived from its value, so two items with different values
// have different keys.
AppMenuEntry<QString> branchItem(QString label, QString value, bool enabled = true, QString tooltip = {},
                                 bool destructive = false)
{
    AppMenuItem<QString> item;
    // The key must be built before the value is moved away on the next line.
    item.key = u"branch-menu:"_s + value;
    item.value = std::move(value);
    item.label = std::move(label);
    item.enabled = enabled;
    item.tooltip = std::move(tooltip);
    item.destructive = destructive;
    return item;
}

}  // namespace

// Connects the panel's requests to the branch actions. The page is the context object, so the
// connections end with it. Each request makes a RepositoryBranchActions for that one call, and it
// is destroyed at the end of the statement even when the detached task is still waiting.
void RepositoryPage::connectBranchActions(HistoryPanel *panel)
{
    QPointer<RepositoryPage> self(this);
    connect(panel, &HistoryPanel::graphOfferRequested, this, [self](const RefBadge &badge) {
        if (self)
            RepositoryBranchActions(*self).graphOffer(badge);
    });
    connect(panel, &HistoryPanel::switchToCommitRequested, this, [self](const GitCommit &commit) {
        if (self)
            detach(RepositoryBranchActions(*self).switchToCommit(commit));
    });
    connect(panel, &HistoryPanel::worktreeAtCommitRequested, this, [self](const GitCommit &commit) {
        if (self)
            detach(RepositoryBranchActions(*self).worktreeAtCommit(commit));
    });
}

// Fills in callbacks that the history panel can await. They hold a QPointer instead of the page
// itself, because the actions object can be kept longer than the page lives.
void RepositoryPage::addBranchActions(HistoryPanelActions &actions)
{
    QPointer<RepositoryPage> self(this);
    actions.compareCommits = [self](QString from, QString to) -> QCoro::Task<> {
        if (!self)
            co_return;
        QCoro::Task<> comparing = showCommitComparison(self.data(), self->model(), from, to);
        co_await comparing;
    };
    actions.askBranchName = [self](QString title) -> QCoro::Task<std::optional<QString>> {
        QCoro::Task<std::optional<QString>> asking = askBranchName(self.data(), u"Review"_s, title);
        std::optional<QString> name = co_await asking;
        co_return name;
    };
    actions.confirmWorkflow = [self](QString title, QString detail, QStringList refs,
                                     std::function<QCoro::Task<>(WorkflowPlan)> step) -> QCoro::Task<bool> {
        // With the page or its model gone the answer is false, and the step is never handed on.
        if (!self || !self->model())
            co_return false;
        GitWorkspace *workspace = self->windowBloc().workspace();
        // Read at the time of each call, so a changed backup setting counts from the next
        // confirmation on. No workspace means no backups.
        const bool backups = workspace && workspace->backupSettings().enabled;
        QCoro::Task<bool> confirming = confirmWorkflow(self.data(), self->model(), title, step, detail, refs, backups);
        const bool ran = co_await confirming;
        co_return ran;
    };
}

// Builds the branch menu from the current snapshot: the two create items, then local branches,
// then remote-tracking ones. Without a model or snapshot only the create items are returned. The
// values put in here are the ones branchMenu takes apart, so both must change together.
std::vector<AppMenuEntry<QString>> RepositoryPage::branchMenuEntries() const
{
    std::vector<AppMenuEntry<QString>> entries;
    entries.push_back(branchItem(u"Create and switch branch…"_s, u"branch"_s));
    entries.push_back(branchItem(u"Create worktree…"_s, u"worktree"_s));
    RepositoryModel *m = model();
    if (!m || !m->snapshot())
        return entries;
    const QList<GitBranch> &branches = m->snapshot()->branches;
    bool local = false;
    for (const GitBranch &branch : branches) {
        if (branch.isRemote)
            continue;
        // The divider and heading go in before the first local branch only, so a repository
        // without local branches shows no empty group.
        if (!local) {
            entries.push_back(AppMenuDivider{});
            entries.push_back(AppMenuHeader{u"Local branches"_s});
            local = true;
        }
        AppSubmenu<QString> sub;
        sub.label = branch.name;
        sub.detail = branch.isHead ? u"Current"_s : QString();
        // The submenu is keyed by the reference alone and its items by action and reference, as in
        // "branch-menu:refs/heads/main" and "branch-menu:switch:refs/heads/main", so they don't
        // collide.
        sub.key = u"branch-menu:"_s + branch.fullRef;
        // Switching to, comparing with or deleting the current branch is disabled, and the tooltip
        // says why. Rename and upstream stay enabled for it.
        sub.entries.push_back(branchItem(u"Switch to "_s + branch.name + u"…"_s, branchChoice(u"switch"_s, branch),
                                         !branch.isHead, branch.isHead ? u"This is the current branch."_s : QString()));
        sub.entries.push_back(branchItem(u"Compare with HEAD"_s, branchChoice(u"compare"_s, branch), !branch.isHead,
                                         branch.isHead ? u"This is the current branch."_s : QString()));
        sub.entries.push_back(branchItem(u"Rename…"_s, branchChoice(u"rename"_s, branch)));
        sub.entries.push_back(branchItem(branch.upstream ? u"Change upstream…"_s : u"Set upstream…"_s,
                                         branchChoice(u"upstream"_s, branch)));
        sub.entries.push_back(AppMenuDivider{});
        sub.entries.push_back(
            branchItem(u"Delete…"_s, branchChoice(u"delete"_s, branch), !branch.isHead,
                       branch.isHead ? u"Switch to another branch before deleting this one."_s : QString(), true));
        entries.push_back(std::move(sub));
    }
    bool remote = false;
    // A second pass over the same list keeps the snapshot's order within each group, even if local
    // and remote branches are mixed in it.
    for (const GitBranch &branch : branches) {
        if (!branch.isRemote)
            continue;
        if (!remote) {
            entries.push_back(AppMenuDivider{});
            entries.push_back(AppMenuHeader{u"Remote-tracking branches"_s});
            remote = true;
        }
        AppSubmenu<QString> sub;
        sub.label = branch.name;
        sub.key = u"branch-menu:"_s + branch.fullRef;
        // A remote-tracking branch gets only these two choices; branchMenu likewise refuses to
        // switch to, rename or delete one.
        sub.entries.push_back(branchItem(u"Create tracking branch…"_s, branchChoice(u"track"_s, branch)));
        sub.entries.push_back(branchItem(u"Compare with HEAD"_s, branchChoice(u"compare"_s, branch)));
        entries.push_back(std::move(sub));
    }
    return entries;
}

// Carries out a value chosen in the branch menu. The branch is looked up again in the present
// snapshot, as the repository may have changed while the menu was open.
void RepositoryPage::branchMenu(const QString &value)
{
    RepositoryBranchActions actions(*this);
    // The two create choices carry no colon and need no snapshot, so they are handled before the
    // value is split.
    if (value == u"branch") {
        detach(actions.branchDialog());
        return;
    }
    if (value == u"worktree") {
        detach(actions.worktreeDialog());
        return;
    }
    RepositoryModel *m = model();
    // The first colon is the separator, since no action name contains one.
    // "switch:refs/heads/main" splits at 6 into "switch" and "refs/heads/main". A value without a
    // colon is ignored.
    const qsizetype colon = value.indexOf(u':');
    if (!m || !m->snapshot() || colon < 0)
        return;
    const QString action = value.left(colon);
    const QString reference = value.mid(colon + 1);
    // Holds a copy of the branch, so the actions below don't depend on the snapshot's list staying
    // in place.
    std::optional<GitBranch> found;
    for (const GitBranch &branch : m->snapshot()->branches) {
        if (branch.fullRef == reference) {
            found = branch;
            break;
        }
    }
    // The branch went away since the menu opened.
    if (!found)
        return;
    // The kind of branch is checked along with the action, so a pair the menu doesn't offer, such
    // as "track" with a local branch, does nothing.
    if (action == u"switch" && !found->isRemote)
        detach(actions.switchBranch(*found));
    else if (action == u"compare")
        detach(actions.compareBranch(*found));
    else if (action == u"rename" && !found->isRemote)
        detach(actions.renameBranch(*found));
    else if (action == u"upstream" && !found->isRemote)
        detach(actions.changeUpstream(*found));
    else if (action == u"delete" && !found->isRemote)
        detach(actions.deleteBranch(*found));
    else if (action == u"track" && found->isRemote)
        detach(actions.trackRemoteBranch(*found));
}

void RepositoryPage::showBranchMenu(QWidget *anchor)
{
    if (!anchor || !model())
        return;
    QPointer<RepositoryPage> self(this);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would live in the lambda object, which is gone once this
    // method returns.
    auto showing = [](QPointer<RepositoryPage> page, std::vector<AppMenuEntry<QString>> entries,
                      QPoint at) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> choosing = showAppContextMenu<QString>(page.data(), entries, at);
        const std::optional<QString> chosen = co_await choosing;
        // The page may have closed while the menu was open, and a menu dismissed without a choice
        // gives no value.
        if (chosen && page)
            page->branchMenu(*chosen);
    };
    // The menu opens at the anchor's lower left corner: an anchor 28 high whose top left is at
    // (100, 40) on screen gives (100, 68).
    detach(showing(self, branchMenuEntries(), anchor->mapToGlobal(QPoint(0, anchor->height()))));
}

}  // namespace quorl
