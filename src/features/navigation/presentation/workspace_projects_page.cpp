/*
 * Builds the page of a workspace's projects, each with a select for its commit author and one for
 * its Git transport, followed by the other projects the store knows. Data comes in one direction:
 * readShown takes a snapshot of the store, and buildShown replaces the whole body when that
 * snapshot differs from the last. Changes go the other way: a control wraps a store call in an
 * action and hands it to the host's run(), without touching the row itself, so the page shows the
 * result at a later refresh. The same selects, made without a project, edit the workspace
 * defaults.
 */
#include "features/navigation/presentation/workspace_projects_page.h"

#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/navigation/presentation/project_unlink.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Shared by the selects in the rows and the column titles above them, so that both line up.
constexpr int memberSelectWidth = 184;
constexpr int defaultSelectWidth = 260;

// Option values that stand beside account ids in the same selects. Choosing "inherit" is passed to
// the store as no value, while "repository" and "installed" are passed as they are.
const QString inheritChoice = u"inherit"_s;
const QString repositoryChoice = u"repository"_s;
const QString installedChoice = u"installed"_s;

// Takes both arguments by value, so they live in the coroutine frame until the awaited edit has
// ended. The store pointer is resolved when the action starts, not when the control was built.
QCoro::Task<> onStore(QPointer<GitWorkspace> store, std::function<QCoro::Task<>(GitWorkspace &)> edit)
{
    GitWorkspace &workspace = requireOwner(store);
    QCoro::Task<> running = edit(workspace);
    co_await running;
}

// The label of the account a workspace default names, when that account exists.
std::optional<QString> accountLabel(const GitWorkspace &store, const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    // An id that matches no account gives none, just like a missing id, and the caller then shows
    // its fallback label.
    const AccountProfile *account = store.accounts().find(*id);
    if (!account)
        return std::nullopt;
    return account->label;
}

// The linked, existing accounts of the workspace that pass keep, in accountIds order.
QList<AccountProfile> linkedAccounts(const GitWorkspace &store, const WorkspaceProfile &workspace,
                                     const std::function<bool(const AccountProfile &)> &keep)
{
    QList<AccountProfile> accounts;
    for (const QString &id : workspace.accountIds) {
        if (const AccountProfile *account = store.accounts().find(id); account && keep(*account))
            accounts.append(*account);
    }
    return accounts;
}

// The wording that sets the author select apart from the transport select; choiceSelect gets the
// differences in behaviour as functions.
struct ChoiceTexts {
    QString kind;            // "identity" or "transport"
    QString fallback;        // the stored none of the workspace default
    QString fallbackLabel;   // its label
    QString fallbackDetail;  // its description
    QString projectLabel;    // accessible label for a project
    QString defaultLabel;    // accessible label for the workspace default
};

// Builds one select for either kind of choice. With a member it edits that project's own field,
// picked by memberChoice; with a null member it edits the workspace default and offers no
// "inherit". Object names follow from this: "identity-default" for the default, "transport-" and
// the project id for a project.
AppSelect<QString> *choiceSelect(WorkspaceManagerPageHost &host, const WorkspaceProject *member, QWidget *parent,
                                 const ChoiceTexts &texts, std::optional<QString> WorkspaceProject::*memberChoice,
                                 const std::optional<QString> &workspaceChoice, const QList<AccountProfile> &accounts,
                                 const std::function<QString(const AccountProfile &)> &detail,
                                 std::function<QCoro::Task<>(GitWorkspace &, std::optional<QString>)> store)
{
    GitWorkspace &workspace = host.store();
    auto *select = new AppSelect<QString>(parent);
    select->setObjectName(texts.kind + u'-' + (member ? member->projectId : u"default"_s));
    std::vector<AppSelectOption<QString>> options;
    if (member) {
        // The detail line tells what inheriting amounts to now: the label of the account the
        // workspace default names, or the fallback label. With no default transport account it
        // reads "Installed Git credentials".
        options.push_back({inheritChoice,
                           u"Workspace default"_s,
                           std::nullopt,
                           {},
                           accountLabel(workspace, workspaceChoice).value_or(texts.fallbackLabel),
                           true,
                           inheritChoice});
    }
    options.push_back(
        {texts.fallback, texts.fallbackLabel, std::nullopt, {}, texts.fallbackDetail, true, texts.fallback});
    for (const AccountProfile &account : accounts)
        options.push_back({account.id, account.label, std::nullopt, {}, detail(account), true, account.id});
    select->setOptions(std::move(options));
    // A missing value means different things at the two levels: a project without a transportId
    // shows "inherit", a workspace without one shows "installed".
    select->setValue(member ? (member->*memberChoice).value_or(inheritChoice)
                            : workspaceChoice.value_or(texts.fallback));
    select->setSemanticLabel(member ? texts.projectLabel : texts.defaultLabel);
    // A select built while an action runs gets no handler. The projects page has the busy flag in
    // its snapshot, so it builds a connected select once the action is over.
    if (!host.busy()) {
        QPointer<GitWorkspace> target(&workspace);
        // A plain pointer, so the host must outlive the select; the store is held weakly instead.
        WorkspaceManagerPageHost *gate = &host;
        select->connectChangeRequested(select, [gate, target, store](const QString &value) {
            // Asked again at the moment of the change, because an action may have started after
            // this select was built.
            if (gate->busy())
                return;
            // For a project, "inherit" clears its own choice. The default select has no such
            // option, so picking its fallback passes "repository" or "installed" to the store.
            const std::optional<QString> choice = value == inheritChoice ? std::nullopt : std::optional(value);
            // The action holds copies of the setter and the choice, so it depends neither on this
            // select nor on its later value.
            gate->run(storeAction(target, [store, choice](GitWorkspace &on) { return store(on, choice); }));
        });
    }
    return select;
}

}  // namespace

// Returns a copy. When the store no longer has the workspace, the result is a default profile
// carrying only the id, so callers can go on without a null check while the workspace is being
// removed.
WorkspaceProfile managedWorkspace(const WorkspaceManagerPageHost &host)
{
    if (const WorkspaceProfile *found = host.store().workspaces().find(host.workspaceId()))
        return *found;
    WorkspaceProfile gone;
    gone.id = host.workspaceId();
    return gone;
}

// Each call of the returned action starts a new task from the same store pointer and edit, which
// lets the host run it again for Retry.
WorkspaceManagerPageHost::Action storeAction(QPointer<GitWorkspace> store,
                                             std::function<QCoro::Task<>(GitWorkspace &)> edit)
{
    return [store, edit]() { return onStore(store, edit); };
}

// The member is read only while the select is built. The handler keeps copies of the workspace and
// project ids, so the caller's project may go afterwards.
AppSelect<QString> *identitySelect(WorkspaceManagerPageHost &host, const WorkspaceProject *member, QWidget *parent)
{
    const GitWorkspace &store = host.store();
    const WorkspaceProfile ws = managedWorkspace(host);
    const QString workspaceId = ws.id;
    const std::optional<QString> projectId = member ? std::optional(member->projectId) : std::nullopt;
    const ChoiceTexts texts{u"identity"_s,
                            repositoryChoice,
                            u"Repository Git settings"_s,
                            QString(),
                            u"Commit author for this project"_s,
                            u"Default commit author"_s};
    return choiceSelect(
        host, member, parent, texts, &WorkspaceProject::identityId, ws.identityId,
        linkedAccounts(store, ws, [](const AccountProfile &a) { return a.provider == AccountProvider::git; }),
        [](const AccountProfile &a) { return a.detail(); },
        [workspaceId, projectId](GitWorkspace &on, std::optional<QString> choice) {
            // Without a project id the call concerns the workspace default, with one that project
            // alone.
            return on.setCommitIdentity(workspaceId, std::move(choice), projectId);
        });
}

// Works like identitySelect, but offers the linked accounts for which hasTransport() holds,
// whatever else they are used for, and describes them by their transport.
AppSelect<QString> *transportSelect(WorkspaceManagerPageHost &host, const WorkspaceProject *member, QWidget *parent)
{
    const GitWorkspace &store = host.store();
    const WorkspaceProfile ws = managedWorkspace(host);
    const QString workspaceId = ws.id;
    const std::optional<QString> projectId = member ? std::optional(member->projectId) : std::nullopt;
    const ChoiceTexts texts{u"transport"_s,
                            installedChoice,
                            u"Installed Git credentials"_s,
                            u"Git credential helpers and the SSH agent"_s,
                            u"Git transport for this project"_s,
                            u"Default Git transport"_s};
    return choiceSelect(
        host, member, parent, texts, &WorkspaceProject::transportId, ws.transportId,
        linkedAccounts(store, ws, [](const AccountProfile &a) { return a.hasTransport(); }),
        [](const AccountProfile &a) { return a.transportDetail(); },
        [workspaceId, projectId](GitWorkspace &on, std::optional<QString> choice) {
            return on.setTransportAccount(workspaceId, std::move(choice), projectId);
        });
}

// Puts the select at the end of the row when wide, or under the text when narrow. Its width is the
// same in both layouts; in the narrow one the stretch after it keeps it at the left edge.
QWidget *defaultRow(QWidget *select, const QString &description, const QString &title, bool wide, QWidget *parent)
{
    SettingsRow::Fields fields;
    fields.title = title;
    fields.description = description;
    if (wide) {
        fields.trailing = select;
        fields.trailingWidth = defaultSelectWidth;
    } else {
        auto *below = new QWidget(parent);
        auto *line = new QHBoxLayout(below);
        line->setContentsMargins(0, 0, 0, 0);
        select->setParent(below);
        select->setFixedWidth(defaultSelectWidth);
        line->addWidget(select);
        line->addStretch(1);
        fields.below = below;
    }
    return new SettingsRow(std::move(fields), parent);
}

// The parent also supplies the theme the ink colour is taken from. Text wraps unless the caller
// turns that off, as the column titles do.
QLabel *mutedText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(appTextFont(12));
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

WorkspaceProjectsPage::WorkspaceProjectsPage(WorkspaceManagerPageHost &host, QWidget *parent)
    : ShownManagerPage(host, u"workspace-projects-page"_s, parent)
{
    // Has to happen here and not in the base constructor, where readShown and buildShown are still
    // pure virtual.
    refresh();
}

// Whatever the body depends on must be in this snapshot, as an equal snapshot skips the rebuild.
// With projects A, B and C in the store and only B listed by the workspace, members is B and
// others is A and C.
WorkspaceProjectsPage::Shown WorkspaceProjectsPage::readShown() const
{
    const GitWorkspace &store = host().store();
    Shown shown;
    shown.workspace = managedWorkspace(host());
    for (const WorkspaceProject &member : shown.workspace.projects) {
        // A membership whose project the store doesn't have is left out; the rest keep the
        // workspace's order.
        if (const ProjectProfile *project = store.projects().find(member.projectId))
            shown.members.append(*project);
    }
    for (const auto &[id, project] : store.projects()) {
        if (!shown.workspace.lists(id))
            shown.others.append(project);
    }
    // buildShown doesn't read these itself, but its selects take labels and details from the
    // store's accounts. Having them here makes a renamed account rebuild the page.
    for (const auto &[id, account] : store.accounts())
        shown.accounts.append(account);
    // The flags count as shown data too: a busy change or a switch between wide and narrow
    // rebuilds the controls.
    shown.busy = host().busy();
    shown.wide = isWide();
    return shown;
}

void WorkspaceProjectsPage::buildShown(const Shown &shown)
{
    // Counts real rebuilds only; a refresh with an equal snapshot doesn't get here.
    ++_builds;
    // A rebuild can begin inside a click on a control of the old body, since starting an action
    // changes the busy flag, so the old widgets must not be destroyed on the spot.
    clearLayoutLater(pageColumn());
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool wide = shown.wide;
    const bool busy = shown.busy;

    // The hint and the way to bring in a repository.
    auto *top = new QBoxLayout(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    top->setSpacing(wide ? 12 : 8);
    top->addWidget(
        mutedText(u"A project can belong to several workspaces. Removing it here leaves its files in place."_s, body),
        1);
    auto *add = new QPushButton(appIcon(AppIcon::add, appThemeOf(body)->color(SchemeRole::primary)),
                                u"Add repository…"_s, body);
    add->setObjectName(u"add-repository"_s);
    add->setAutoDefault(false);
    add->setEnabled(!busy);
    WorkspaceManagerPageHost *gate = &host();
    connect(add, &QPushButton::clicked, this, [gate] {
        // The button may still be enabled from a build made before an action started.
        if (!gate->busy())
            gate->openRepository();
    });
    top->addWidget(add, 0, wide ? Qt::AlignVCenter : Qt::AlignLeft);
    column->addLayout(top);
    column->addSpacing(16);

    // In this workspace.
    QList<QWidget *> rows;
    QWidget *titles = nullptr;
    // Tests the projects that were found, so memberships without a known project also end up at
    // this placeholder.
    if (shown.members.isEmpty()) {
        rows.append(new SettingsRow({.title = u"No projects yet"_s,
                                     .description = u"Add one below, or open or clone a repository."_s,
                                     .enabled = false},
                                    body));
        rows.last()->setObjectName(u"no-projects"_s);
    } else {
        for (const ProjectProfile &project : shown.members) {
            // Can be dereferenced without a check: members was filled from the memberships of this
            // same snapshot, so each id has one.
            const WorkspaceProject *member = shown.workspace.membershipOf(project.id);
            rows.append(_memberRow(project, *member, wide, busy, body));
        }
        // Only the wide layout needs titles; in the narrow one every select carries its own label.
        if (wide) {
            titles = new QWidget(body);
            titles->setObjectName(u"member-column-titles"_s);
            auto *line = new QHBoxLayout(titles);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(12);
            for (const QString &text : {u"Commit author"_s, u"Git transport"_s}) {
                QLabel *title = mutedText(text, titles);
                title->setWordWrap(false);
                title->setFixedWidth(memberSelectWidth);
                line->addWidget(title);
            }
            // Leaves space at the end, where the rows have their remove button, so the titles stay
            // above the selects.
            line->addSpacing(44);
        }
    }
    auto *members = new SettingsGroup(u"In this workspace"_s, QString(), titles, rows, body);
    members->setObjectName(u"members-group"_s);
    column->addWidget(members);

    // Projects of other workspaces.
    if (!shown.others.isEmpty()) {
        // Without other projects the group is left out entirely, together with the gap before it.
        column->addSpacing(24);
        QList<QWidget *> otherRows;
        for (const ProjectProfile &project : shown.others)
            otherRows.append(_otherRow(project, busy, body));
        auto *others = new SettingsGroup(u"Other projects"_s, u"Projects quorl knows from your other workspaces."_s,
                                         nullptr, otherRows, body);
        others->setObjectName(u"others-group"_s);
        column->addWidget(others);
    }

    column->addSpacing(16);
    column->addWidget(mutedText(u"A shared folder has one working tree and one current branch. Create a worktree when "
                                u"you need an independent branch."_s,
                                body));
    pageColumn()->addWidget(body);
    pageColumn()->addStretch(1);
    // Shown now, not on the next turn of the event loop.
    body->show();
}

QWidget *WorkspaceProjectsPage::_memberRow(const ProjectProfile &project, const WorkspaceProject &member, bool wide,
                                           bool busy, QWidget *parent)
{
    auto *remove = flatIconButton(u"Remove from workspace"_s, parent);
    remove->setObjectName(u"unlink-project-"_s + project.id);
    remove->setIcon(appIcon(AppIcon::remove, appThemeOf(parent)->look.secondaryText));
    remove->setEnabled(!busy);
    QPointer<WorkspaceProjectsPage> self(this);
    // The project is captured by value because the reference points into a snapshot that the page
    // replaces, while the button can be clicked much later.
    connect(remove, &QToolButton::clicked, this, [self, project] {
        if (self)
            detach(self->setProjectMembership(project, false));
    });

    SettingsRow::Fields fields;
    fields.title = project.name;
    fields.description = project.path;
    fields.singleLineDescription = true;
    fields.icon = AppIcon::source;
    AppSelect<QString> *identity = identitySelect(host(), &member, parent);
    AppSelect<QString> *transport = transportSelect(host(), &member, parent);
    // Wide, both selects and the remove button share one strip at the end of the row at fixed
    // widths. Narrow, only the button stays there, and the selects move below the text and split
    // the width equally.
    if (wide) {
        auto *end = new QWidget(parent);
        auto *line = new QHBoxLayout(end);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        identity->setParent(end);
        transport->setParent(end);
        identity->setFixedWidth(memberSelectWidth);
        transport->setFixedWidth(memberSelectWidth);
        remove->setParent(end);
        line->addWidget(identity);
        line->addWidget(transport);
        line->addWidget(remove);
        fields.trailing = end;
    } else {
        fields.trailing = remove;
        auto *below = new QWidget(parent);
        auto *line = new QHBoxLayout(below);
        line->setContentsMargins(30, 0, 0, 0);
        line->setSpacing(12);
        line->addWidget(new LabeledField(u"Commit author"_s, identity, false, below), 1);
        line->addWidget(new LabeledField(u"Git transport"_s, transport, false, below), 1);
        fields.below = below;
    }
    auto *row = new SettingsRow(std::move(fields), parent);
    row->setObjectName(u"member-"_s + project.id);
    return row;
}

QWidget *WorkspaceProjectsPage::_otherRow(const ProjectProfile &project, bool busy, QWidget *parent)
{
    auto *add =
        new QPushButton(appIcon(AppIcon::add, appThemeOf(parent)->color(SchemeRole::primary)), u"Add"_s, parent);
    add->setObjectName(u"link-project-"_s + project.id);
    add->setFlat(true);
    add->setAutoDefault(false);
    add->setEnabled(!busy);
    QPointer<WorkspaceProjectsPage> self(this);
    // Adding asks nothing first: with true, setProjectMembership goes straight to the host's gate,
    // while removal is confirmed.
    connect(add, &QPushButton::clicked, this, [self, project] {
        if (self)
            detach(self->setProjectMembership(project, true));
    });
    SettingsRow::Fields fields;
    fields.title = project.name;
    fields.description = project.path;
    fields.singleLineDescription = true;
    fields.icon = AppIcon::source;
    fields.trailing = add;
    auto *row = new SettingsRow(std::move(fields), parent);
    row->setObjectName(u"other-"_s + project.id);
    return row;
}

// Links or unlinks one project of the managed workspace. The project is taken by value because the
// coroutine can be suspended in the confirmation while the row that started it is rebuilt.
QCoro::Task<> WorkspaceProjectsPage::setProjectMembership(ProjectProfile project, bool link)
{
    if (host().busy())
        co_return;
    // Weak pointers, since the page and the store may both go while the question is open.
    QPointer<WorkspaceProjectsPage> self(this);
    QPointer<GitWorkspace> store(&host().store());
    const WorkspaceProfile workspace = managedWorkspace(host());
    const QString workspaceId = workspace.id;
    if (!link) {
        const QString workspaceName = workspace.name;
        QCoro::Task<bool> asking = confirmProjectUnlink(host().dialogParent(), project.name, workspaceName);
        const bool confirmed = co_await asking;
        // The page is tested before its host is used again; declining and losing the page both end
        // here with nothing changed.
        if (!confirmed || !self)
            co_return;
    }
    const QString projectId = project.id;
    // Captures ids and the direction, not the page, so the action doesn't depend on it. If another
    // action started during the confirmation, run() does nothing.
    self->host().run(storeAction(store, [workspaceId, projectId, link](GitWorkspace &on) {
        return link ? on.linkProject(workspaceId, projectId) : on.unlinkProject(workspaceId, projectId);
    }));
}

}  // namespace quorl
