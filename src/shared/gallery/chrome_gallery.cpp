/*
 * Builds a still picture of a repository window from the real chrome widgets and fixed sample
 * data. The constructor stacks the header over a body that holds the rail beside the tabs and two
 * framed panes; the callbacks it passes are empty or unset, so a click starts no real action.
 * While building, it keeps pointers to the first agent row, the help button, the passphrase field,
 * the left pane and the divider. resizeEvent uses the last two to drop to one pane, and
 * showSamples uses the others to bring up states that normally need focus or a pointer.
 */
#include "shared/gallery/chrome_gallery.h"

#include "shared/chrome/workbench_chrome.h"
#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/git_prompt_dialog.h"
#include "shared/kit/panel_divider.h"
#include "shared/kit/provider_mark.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

QLabel *chromeGalleryHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appTextFont(12, QFont::DemiBold));
    // The ink comes from the parent's theme, so the parent decides the colour as well as owning
    // the label.
    setTextInk(label, appThemeOf(parent)->look.secondaryText);
    return label;
}

// A row of the agents list: a glyph, a name, a provider mark and actions revealed on hover.
QWidget *agentRow(AgentStatus status, const QString &name, AgentProvider provider, QWidget *parent)
{
    // Made without a parent because the row's hover callback needs the button before the row
    // exists; it moves into the row right after.
    auto *actions = new QToolButton;
    actions->setAutoRaise(true);
    actions->setIcon(appIcon(AppIcon::moreHoriz, appThemeOf(parent)->look.secondaryText));
    actions->setIconSize(QSize(16, 16));
    new CustomTooltip(actions, "Session actions");
    // The callback belongs to the row and the button is the row's child, so the guarded pointer
    // turns a call after the button is gone into a no-op.
    QPointer<QToolButton> shown = actions;
    auto *row = new HoverReveal([shown](bool revealed) {
        if (shown)
            shown->setVisible(revealed);
    }, parent);
    actions->setParent(row);
    // Hidden explicitly: a child that was never hidden by name would appear together with its
    // parent, before any hover.
    actions->setVisible(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 4, 0);
    layout->setSpacing(8);
    layout->addWidget(new AgentStatusGlyph(status, 14, toName(status), row));
    // The desktop badge overhangs its mark: every mark gets the same cell so that names line up.
    auto *mark = new ProviderMark(provider, 14, row);
    auto *cell = new QWidget(row);
    // With 14 passed as the mark's size, the cell leaves 6 px to the right and 4 px below for the
    // overhang.
    cell->setFixedSize(20, 18);
    mark->setParent(cell);
    mark->move(0, 0);
    layout->addWidget(cell);
    auto *label = new ElidedLabel(name, row);
    label->setMinimumWidth(40);
    // The stretch gives the name all spare width, which keeps the actions at the right edge; when
    // they appear, the name gives up room and elides.
    layout->addWidget(label, 1);
    layout->addWidget(actions);
    // The row keeps its height whether its actions show or not.
    row->setFixedHeight(std::max(30, actions->sizeHint().height() + 4));
    return row;
}

}  // namespace

ChromeGallery::ChromeGallery(QWidget *parent) : QWidget(parent)
{
    // Auto fill paints the palette's Window role, so the chrome colour is set there and shows
    // wherever no child paints over it.
    setAutoFillBackground(true);
    const AppThemeRef theme = appThemeOf(parent);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, toQColor(theme->tokens().chromeColor()));
    setPalette(palette);
    auto *motion = new AgentMotionScope(this);
    motion->setAnimationsDisabled(true);  // still pictures

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    WorkbenchHeaderOptions header;
    // No crumb sets onActivate, so none reacts to a click; the last also carries a status glyph
    // with its accessible label.
    header.crumbs = {{"quorl-projects", "Project: quorl-projects", AppIcon::folder, std::nullopt, {}},
                     {"quorl", "Repository: ~/src/quorl", AppIcon::source, std::nullopt, {}},
                     {"feature/workbench-chrome", "Worktree: feature/workbench-chrome", AppIcon::branch,
                      AgentStatus::working, "An agent is working here"}};
    header.menuEntries = [] { return std::vector<AppMenuEntry<QAction *>>{}; };
    // These have no parent yet: the header reparents them. Pull shows "3" and is enabled by its
    // empty lambda. Push has no callback at all, so it is disabled, and its 150 shows as "99+".
    header.actions = {new SyncBadgeAction({"Pull", AppIcon::arrowDownward, 3, [] {}, "Pull 3 commits"}),
                      new SyncBadgeAction({"Push", AppIcon::arrowUpward, 150, {}, "Push: another operation runs"}),
                      new ThemeMenuButton(ThemePreference::system, [](ThemePreference) {}, [] {}, 20)};
    auto *bar = new WorkbenchHeader(header, this);
    // Called without an argument, height() assumes unscaled 13 px text and gives 56 px.
    bar->setFixedHeight(WorkbenchHeader::height());
    column->addWidget(bar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    WorkbenchRailOptions rail;
    rail.hasRepository = true;
    rail.showAgents = true;
    rail.area = WorkbenchArea::repository;
    rail.unreadThreads = 4;
    body->addWidget(new WorkbenchRail(rail, this));

    auto *main = new QVBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto *tabs = new QHBoxLayout;
    tabs->setContentsMargins(4, 0, 8, 0);
    tabs->setSpacing(0);
    for (WorkbenchSection section : {WorkbenchSection::changes, WorkbenchSection::history, WorkbenchSection::pipelines,
                                     WorkbenchSection::sessions, WorkbenchSection::activity})
        tabs->addWidget(new WorkbenchTab(section, section == WorkbenchSection::history, [] {}, this));
    tabs->addStretch();
    tabs->addWidget(new WorkbenchAreaMenu(WorkbenchArea::repository, [](WorkbenchArea) {}, true, this));
    main->addLayout(tabs);

    // The left pane: agents with their glyphs and marks.
    auto *agents = new QWidget;
    // Left unfilled so that the surface of the panel around it shows through.
    agents->setAutoFillBackground(false);
    auto *agentList = new QVBoxLayout(agents);
    agentList->setContentsMargins(12, 12, 12, 12);
    agentList->setSpacing(2);
    agentList->addWidget(chromeGalleryHeading("Agents", agents));
    const struct {
        AgentStatus status;
        const char *name;
        AgentProvider provider;
    } rows[] = {
        {AgentStatus::needsYou, "Review the merge plan", AgentProvider::claudeCode},
        {AgentStatus::failed, "Fix the flaky history test", AgentProvider::codex},
        {AgentStatus::ready, "Tooltip placement", AgentProvider::claudeDesktop},
        {AgentStatus::working, "Workbench chrome", AgentProvider::claudeCode},
        {AgentStatus::running, "Benchmarks", AgentProvider::codex},
        {AgentStatus::idle, "Release notes", AgentProvider::claudeCode},
        {AgentStatus::ended, "Rename the settings keys", AgentProvider::codex},
        {AgentStatus::unknown, "Imported session", AgentProvider::claudeDesktop},
    };
    for (const auto &row : rows)
        agentList->addWidget(agentRow(row.status, row.name, row.provider, agents));
    agentList->addSpacing(8);
    agentList->addWidget(chromeGalleryHeading("Summary", agents));
    // Written by hand, not tallied from the rows above: it says 3 working, while the list has one
    // working row and one running row.
    agentList->addWidget(new AgentStatusSummary(AgentStatusCounts{}
                                                    .with(AgentStatusGroup::needsYou, 1)
                                                    .with(AgentStatusGroup::errors, 1)
                                                    .with(AgentStatusGroup::working, 3)
                                                    .with(AgentStatusGroup::ready, 2),
                                                11, agents));
    agentList->addSpacing(8);
    agentList->addWidget(chromeGalleryHeading("Provider", agents));
    const std::vector<AppSegment<AgentProvider>> providers = {
        {AgentProvider::claudeCode, "Code", std::nullopt, "segment-claude-code", AgentProvider::claudeCode},
        {AgentProvider::codex, "Codex", std::nullopt, "segment-codex", AgentProvider::codex},
        {AgentProvider::claudeDesktop, "Desktop", std::nullopt, "segment-claude-desktop", AgentProvider::claudeDesktop}};
    agentList->addWidget(new AppSegmented<AgentProvider>(AgentProvider::codex, providers, agents));
    agentList->addStretch();
    // Item 0 is the heading and item 1 the first agent row. Anything inserted before that row,
    // even a spacing, shifts the index, and showSamples would then hover the wrong widget.
    _revealed = agentList->itemAt(1)->widget();
    // The two panes pass opposite flags to ProgressEdge, so both of its states are on view.
    auto *left = new WorkbenchPanel(new ProgressEdge(agents, false), this);
    // The divider's options repeat this 320 as a separate literal; change the two together.
    left->setFixedWidth(320);

    auto *divider =
        new PanelDivider({"File list width", 320, 220, 600, 282, Qt::Horizontal, 20, 80, false, true}, this);

    // The right pane: the Git prompt dialog as it looks, with a tooltip and the focus halo.
    auto *prompts = new QWidget;
    auto *promptColumn = new QVBoxLayout(prompts);
    promptColumn->setContentsMargins(12, 12, 12, 12);
    promptColumn->setSpacing(8);
    auto *tools = new QHBoxLayout;
    tools->setSpacing(4);
    tools->addWidget(chromeGalleryHeading("Git prompt", prompts));
    tools->addStretch();
    auto *help = new QToolButton(prompts);
    help->setAutoRaise(true);
    help->setIcon(appIcon(AppIcon::help, theme->look.secondaryText));
    // The tooltip object is not stored; showSamples finds it again from its button through
    // CustomTooltip::of.
    new CustomTooltip(help, "SSH asks through quorl while a command runs; answers are never stored.");
    tools->addWidget(help);
    _tooltipTarget = help;
    promptColumn->addLayout(tools);
    GitPrompt secret;
    secret.kind = GitPromptKind::secret;
    secret.text = "Enter passphrase for key '/home/quorl/.ssh/id_ed25519': ";
    secret.subject = "/home/quorl/.ssh/id_ed25519";
    auto *dialog = new GitPromptDialog(secret, prompts);
    // Without the window flag the dialog is an ordinary child that the layout can place, instead
    // of a window of its own.
    dialog->setWindowFlags(Qt::Widget);
    // As an embedded child it has to fill its own background, or the panel's surface would show in
    // place of the popup colour.
    dialog->setAutoFillBackground(true);
    QPalette popup = dialog->palette();
    popup.setColor(QPalette::Window, theme->look.popup);
    dialog->setPalette(popup);
    _secretField = dialog->secretField();
    promptColumn->addWidget(dialog, 0, Qt::AlignLeft);
    promptColumn->addStretch();
    auto *right = new WorkbenchPanel(new ProgressEdge(prompts, true), this);

    auto *panes = new QHBoxLayout;
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(0);
    panes->addWidget(left);
    panes->addWidget(divider);
    // Only the right pane stretches: it takes what the fixed left pane and the divider leave, and
    // the full width when they are hidden.
    panes->addWidget(right, 1);
    main->addLayout(panes, 1);
    // resizeEvent uses both pointers without a null check, so they must be set before the
    // constructor ends.
    _agentsPane = left;
    _divider = divider;
    body->addLayout(main, 1);
    column->addLayout(body, 1);
}

void ChromeGallery::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A narrow window keeps the one pane that does not fit beside the other.
    const bool wide = width() >= 900;
    // At 900 px both show and at 899 both go; a hidden widget takes no room in the layout, so no
    // further relayout is needed.
    _agentsPane->setVisible(wide);
    _divider->setVisible(wide);
}

// Call it once the window is on screen: focus and global positions depend on where the widgets
// really are.
void ChromeGallery::showSamples()
{
    if (_secretField) {
        static_cast<QLineEdit *>(_secretField)->setText("passphrase");
        _secretField->setFocus(Qt::OtherFocusReason);
    }
    if (_tooltipTarget)
        CustomTooltip::of(_tooltipTarget)->showNow();
    if (_revealed) {
        // The pointer over the first agent: its actions show.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), _revealed->mapToGlobal(QPointF(4, 4)));
        // sendEvent delivers before it returns, so the event can live on the stack, and the real
        // cursor need not move.
        QCoreApplication::sendEvent(_revealed, &enter);
    }
}

}  // namespace quorl
