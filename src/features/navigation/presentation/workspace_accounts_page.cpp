/*
 * Turns the store's account profiles into rows of switches and buttons, and clicks on them into
 * store edits. readShown copies what the page depends on into one comparable value, and buildShown
 * makes a new set of widgets from such a value. The row switch hands its edit to the host at once,
 * while editing and deleting are coroutines that first wait for a dialog and then check that the
 * page still exists. All three give up when the host is busy at the start.
 */
#include "features/navigation/presentation/workspace_accounts_page.h"

#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "features/navigation/presentation/account_dialog.h"
#include "features/navigation/presentation/workspace_projects_page.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The count, a blank and the noun, with an "s" unless the count is 1.
QString counted(int count, const QString &noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? QString() : u"s"_s);
}

bool isProviderAccount(AccountProvider provider)
{
    return provider == AccountProvider::github || provider == AccountProvider::gitlab;
}

}  // namespace

// Joins up to three lines: the profile's detail, a line chosen by provider, and the transport. A
// git profile matches neither provider branch, so without a transport its note is the detail
// alone.
QString accountNote(const AccountProfile &profile)
{
    QStringList lines{profile.detail()};
    if (profile.provider == AccountProvider::codex || profile.provider == AccountProvider::claude) {
        lines.append(u"Profile only · sign in using the provider app"_s);
    } else if (isProviderAccount(profile.provider)) {
        // The wording depends only on whether a verified user id is stored; nothing is checked
        // with the provider here.
        lines.append(profile.verifiedUserId
                         ? u"CI account verified previously · access checked when opening Pipelines"_s
                         : u"Profile only · connect "_s + displayNameOf(profile.provider) + u" in Pipelines"_s);
    }
    // An empty transport detail adds no line, so the label never stands without a value.
    if (const QString transport = profile.transportDetail(); !transport.isEmpty())
        lines.append(u"Git transport · "_s + transport);
    return lines.join(u'\n');
}

QString accountDeletionMessage(const AccountProfile &profile, const AccountUsage &usage)
{
    // One workspace, no defaults and two memberships give "Linked to 1 workspace; default in 0
    // places; chosen for 2 projects." Zero counts are written out too.
    QStringList paragraphs{u"Linked to "_s + counted(usage.workspaces, u"workspace"_s) + u"; default in "_s
                               + counted(usage.defaults, u"place"_s) + u"; chosen for "_s
                               + counted(usage.memberships, u"project"_s) + u'.',
                           u"Those choices fall back to the workspace default, repository Git settings or installed "
                           u"Git credentials."_s};
    // Only GitHub and GitLab profiles get the sentence about a saved token; for the others the
    // text goes straight on to what stays unchanged.
    if (isProviderAccount(profile.provider))
        paragraphs.append(u"Its saved token is deleted from quorl."_s);
    paragraphs.append(u"Repositories, commits and provider accounts are not changed."_s);
    return paragraphs.join(u"\n\n"_s);
}

WorkspaceAccountsPage::WorkspaceAccountsPage(WorkspaceManagerPageHost &host, QWidget *parent)
    : ShownManagerPage(host, u"workspace-accounts-page"_s, parent)
{
    // Called in this constructor because virtual calls made while the base class is being
    // constructed would not reach this class's readShown and buildShown.
    refresh();
}

// Copies the state out of the host and its store, so one build works from a single consistent
// value. Whatever else the page comes to depend on belongs in this value too, or its equality
// would miss the change.
WorkspaceAccountsPage::Shown WorkspaceAccountsPage::readShown() const
{
    Shown shown;
    shown.workspace = managedWorkspace(host());
    for (const auto &[id, account] : host().store().accounts())
        shown.accounts.append(account);
    shown.busy = host().busy();
    shown.wide = isWide();
    return shown;
}

void WorkspaceAccountsPage::buildShown(const Shown &shown)
{
    // Counts the builds for buildCount, which lets a caller tell a rebuilt page from one left as
    // it was.
    ++_builds;
    clearLayoutLater(pageColumn());
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool busy = shown.busy;

    // The workspace defaults.
    QWidget *author = defaultRow(identitySelect(host(), nullptr, body), u"Otherwise the repository’s Git settings."_s,
                                 u"Commit author"_s, shown.wide, body);
    QWidget *transport =
        defaultRow(transportSelect(host(), nullptr, body), u"Otherwise installed Git credentials and the SSH agent."_s,
                   u"Git transport"_s, shown.wide, body);
    auto *defaults = new SettingsGroup(u"Defaults"_s, u"Used by every project that has no choice of its own."_s,
                                       nullptr, {author, transport}, body);
    defaults->setObjectName(u"defaults-group"_s);
    column->addWidget(defaults);
    column->addSpacing(24);

    // The catalog's profiles.
    auto *create = new QPushButton(appIcon(AppIcon::add, appThemeOf(body)->color(SchemeRole::primary)),
                                   u"Create account profile"_s, body);
    create->setObjectName(u"create-account"_s);
    create->setFlat(true);
    // In a dialog, an auto-default button can be pressed by the Enter key while another field has
    // the focus, which here would open the account dialog unasked.
    create->setAutoDefault(false);
    create->setEnabled(!busy);
    QPointer<WorkspaceAccountsPage> self(this);
    // A slot cannot wait for a coroutine, so the task is detached and runs on by itself;
    // editAccount guards its own steps after the wait.
    connect(create, &QPushButton::clicked, this, [self] {
        if (self)
            detach(self->editAccount());
    });
    QList<QWidget *> rows;
    // An empty catalog gets one disabled row that explains what profiles are for, so the group is
    // not left blank.
    if (shown.accounts.isEmpty()) {
        rows.append(new SettingsRow({.title = u"No account profiles yet"_s,
                                     .description = u"Create a Git identity to choose who commits, or a GitHub or "
                                                    u"GitLab profile for Git transport."_s,
                                     .enabled = false},
                                    body));
        rows.last()->setObjectName(u"no-accounts"_s);
    }
    // Every profile in the catalog gets a row, used here or not; the workspace's accountIds only
    // decide whether its switch is on.
    for (const AccountProfile &profile : shown.accounts)
        rows.append(_accountRow(profile, shown.workspace.accountIds.contains(profile.id), busy, body));
    auto *profiles =
        new SettingsGroup(u"Account profiles"_s, u"Shared by all workspaces; switch on the ones this workspace uses."_s,
                          create, rows, body);
    profiles->setObjectName(u"accounts-group"_s);
    column->addWidget(profiles);
    column->addSpacing(16);
    column->addWidget(mutedText(u"Commit author: project choice → workspace default → repository Git settings. Git "
                                u"transport: project choice → workspace default → installed Git credentials and SSH "
                                u"agent. Choosing a workspace changes no global Git configuration and switches no "
                                u"signed-in accounts."_s,
                                body));
    pageColumn()->addWidget(body);
    // The stretch takes the spare height, so the body stays at the top of a tall page.
    pageColumn()->addStretch(1);
    // Shown now, not on the next turn of the event loop.
    body->show();
}

// Builds one profile's row with its switch, edit and delete buttons at the end. The handlers hold
// copies of the id or the profile, not references into the snapshot, because they run long after
// buildShown has returned.
QWidget *WorkspaceAccountsPage::_accountRow(const AccountProfile &profile, bool linked, bool busy, QWidget *parent)
{
    const AppThemeRef theme = appThemeOf(parent);
    auto *end = new QWidget(parent);
    auto *line = new QHBoxLayout(end);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    QPointer<GitWorkspace> store(&host().store());
    const QString workspaceId = host().workspaceId();
    const QString id = profile.id;
    // The host is held as a plain pointer and has to outlive the page: the connection below ends
    // with the page, its context object, not with the host.
    WorkspaceManagerPageHost *gate = &host();
    auto *link = new AppSwitch(linked, u"Use "_s + profile.label + u" in this workspace"_s, end);
    connect(link, &AppSwitch::changeRequested, this, [gate, store, workspaceId, id](bool on) {
        // Asked again at the click, because the enabled state below comes from the snapshot and
        // the host may have become busy since.
        if (gate->busy())
            return;
        // The edit captures only ids and the wanted state, so it does not depend on this row's
        // widgets still being there when it runs.
        gate->run(storeAction(store, [workspaceId, id, on](GitWorkspace &edit) {
            return on ? edit.linkAccount(workspaceId, id) : edit.unlinkAccount(workspaceId, id);
        }));
    });
    link->setObjectName(u"link-account-"_s + id);
    setAppTooltip(link, linked ? u"Used in this workspace"_s : u"Not used in this workspace"_s);
    link->setEnabled(!busy);
    line->addWidget(link);
    line->addSpacing(4);

    QPointer<WorkspaceAccountsPage> self(this);
    QToolButton *edit = flatIconButton(u"Edit shared profile"_s, end);
    edit->setObjectName(u"edit-account-"_s + id);
    edit->setIcon(appIcon(AppIcon::edit, theme->look.secondaryText));
    edit->setEnabled(!busy);
    // The profile is captured as it was when the row was built, and the dialog starts from that
    // copy.
    connect(edit, &QToolButton::clicked, this, [self, profile] {
        if (self)
            detach(self->editAccount(profile));
    });
    line->addWidget(edit);
    QToolButton *remove = flatIconButton(u"Delete profile everywhere"_s, end);
    remove->setObjectName(u"delete-account-"_s + id);
    remove->setIcon(appIcon(AppIcon::deleteItem, theme->look.secondaryText));
    remove->setEnabled(!busy);
    connect(remove, &QToolButton::clicked, this, [self, profile] {
        if (self)
            detach(self->deleteAccount(profile));
    });
    line->addWidget(remove);

    SettingsRow::Fields fields;
    fields.title = profile.label;
    fields.description = accountNote(profile);
    fields.icon = profile.provider == AccountProvider::git ? AppIcon::person : AppIcon::cloud;
    fields.trailing = end;
    auto *row = new SettingsRow(std::move(fields), parent);
    row->setObjectName(u"account-"_s + id);
    return row;
}

QCoro::Task<> WorkspaceAccountsPage::editAccount(std::optional<AccountProfile> profile)
{
    if (host().busy())
        co_return;
    // Both pointers are taken before the wait, since the page or the store may be destroyed while
    // the dialog is open; a QPointer then reads as null.
    QPointer<WorkspaceAccountsPage> self(this);
    QPointer<GitWorkspace> store(&host().store());
    QCoro::Task<std::optional<AccountProfile>> asking = showAccountDialog(host().dialogParent(), store, profile);
    const std::optional<AccountProfile> made = co_await asking;
    // Without a returned profile, or with the page gone, nothing is stored.
    if (!made || !self)
        co_return;
    const AccountProfile account = *made;
    // After the wait the page is reached through self. The workspace id is read only now, so the
    // edit names the workspace the host manages when the dialog closes.
    const QString workspaceId = self->host().workspaceId();
    self->host().run(storeAction(
        store, [account, workspaceId](GitWorkspace &edit) { return edit.putAccount(account, workspaceId); }));
}

// The profile is taken by value: the coroutine outlives the click that started it, and a reference
// could dangle once the row and its handler are replaced.
QCoro::Task<> WorkspaceAccountsPage::deleteAccount(AccountProfile profile)
{
    if (host().busy())
        co_return;
    QPointer<WorkspaceAccountsPage> self(this);
    QPointer<GitWorkspace> store(&host().store());
    // Read before the question opens, so the message gives the counts of that moment and does not
    // follow later changes.
    const AccountUsage usage = host().store().accountUsage(profile.id);
    ConfirmOptions options;
    options.message = accountDeletionMessage(profile, usage);
    options.confirmKey = u"confirm-delete-account"_s;
    QCoro::Task<bool> asking = confirmAction(host().dialogParent(), u"Delete "_s + profile.label + u" everywhere?"_s,
                                             u"Delete profile"_s, true, options);
    const bool confirmed = co_await asking;
    if (!confirmed || !self)
        co_return;
    // Only the id goes into the edit, so the deletion does not depend on the profile's other
    // fields being current.
    const QString id = profile.id;
    self->host().run(storeAction(store, [id](GitWorkspace &edit) { return edit.deleteAccount(id); }));
}

}  // namespace quorl
