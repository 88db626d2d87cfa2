/*
 * Builds one page of sample controls on a four-column grid, where a section is a titled column of
 * widgets in differing states. The constructor does nearly all the work: it creates the samples,
 * groups them through the local helpers and drops the groups into fixed grid cells. Samples start
 * as children of the page or of a small container and move to whichever container lays them out,
 * so Qt's parent tree deletes them with the page. The one thing kept for later is a pointer to a
 * text field, which focusSample uses once the window is on screen.
 */
#include "shared/gallery/control_gallery.h"

#include "shared/kit/app_menu.h"
#include "shared/kit/app_select.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/format_bytes.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

namespace {

// The colour is read from the theme of parent once, at creation; nothing here updates it
// afterwards. The palette is copied, changed and set back because a widget's own palette can't be
// edited in place.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appTextFont(12, QFont::DemiBold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, appThemeOf(parent)->look.secondaryText);
    label->setPalette(palette);
    return label;
}

// Adding a widget to the layout reparents it to box, so callers may create the widgets under any
// parent. The spacing also separates the title from the first widget.
QWidget *column(QWidget *parent, const QString &title, const QList<QWidget *> &widgets, int spacing = 8)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(heading(title, box));
    for (QWidget *w : widgets)
        layout->addWidget(w);
    // Takes up the spare height when a neighbouring cell is taller. Without it the widgets would
    // be spread down the column.
    layout->addStretch();
    return box;
}

// Like column, but sideways and without a title; the widgets become children of the new row. The
// closing stretch takes the spare width, so the controls stay together at the left.
QWidget *rowOf(QWidget *parent, const QList<QWidget *> &widgets)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    layout->addStretch();
    return row;
}

// A menu shown in place, as it looks open.
QWidget *menuSample(QWidget *parent)
{
    // The entries cover a header, a checked item, one with a detail text, a disabled one, a
    // divider, a submenu and a destructive one. Fields left out of a designated initializer keep
    // their defaults, and those given must follow the order in which the struct declares them.
    const std::vector<AppMenuEntry<int>> entries = {
        AppMenuHeader{"Branch"},
        AppMenuItem<int>{.value = 1, .label = "Check out", .icon = AppIcon::branch, .checked = true},
        AppMenuItem<int>{.value = 2, .label = "Merge into current", .icon = AppIcon::merge, .detail = "Ctrl+M",
                         .checked = false},
        AppMenuItem<int>{.value = 3, .label = "Rename…", .enabled = false, .checked = false},
        AppMenuDivider{},
        AppSubmenu<int>{.label = "Compare with", .entries = {AppMenuItem<int>{.value = 5, .label = "main"}},
                        .detail = "main"},
        AppMenuItem<int>{.value = 4, .label = "Delete branch", .icon = AppIcon::deleteItem, .destructive = true},
    };
    // The empty callback means that choosing an entry in the sample has no effect.
    AppMenu *menu = buildAppMenu<int>(parent, entries, [](const int &) {});
    // Replaces the popup window flags with those of a plain child widget, so that the menu can sit
    // inside the page's layout instead of opening as a window of its own.
    menu->setWindowFlags(Qt::Widget);
    menu->setMinimumWidth(260);
    return menu;
}

}  // namespace

ControlGallery::ControlGallery(QWidget *parent) : QWidget(parent)
{
    // A plain child widget leaves its background to its parent; this makes the page fill itself
    // with the palette's window colour, also when it is rendered alone.
    setAutoFillBackground(true);
    // Cells by row and column: Type (0,0) and Buttons (0,1) take one row; Text fields (0,2),
    // Select (0,3), Segmented (1,0) and Settings (1,1) span two; List rows (2,2) and Menu (2,3)
    // fill what is left. Icons run across row 3. When a section moves, check these spans, since
    // QGridLayout lets cells overlap without complaint.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(24);

    const AppThemeRef theme = appThemeOf(parent);

    // Type scale.
    auto *title = new QLabel("quorl controls", this);
    title->setFont(theme->text.titleLarge);
    auto *body = new QLabel("Body text at 13.5 px: the quick brown fox jumps over the lazy dog.", this);
    body->setWordWrap(true);
    // The two sizes differ in magnitude: 1536 is 1.5 × 1024 and 5,368,709,120 is 5 × 1024³.
    auto *small = new QLabel("Small text at 12 px · " + formatBytes(1536) + " · " + formatBytes(5'368'709'120), this);
    small->setFont(theme->text.bodySmall);
    auto *mono = new QLabel("QuorlMono 12 px: 3f9a2c1 fix(diff): keep tabs", this);
    mono->setFont(appMonoFont(12));
    mono->setWordWrap(true);
    grid->addWidget(column(this, "Type", {title, body, small, mono}), 0, 0);

    // Buttons.
    auto *primary = new QPushButton("Commit", this);
    // These four buttons are told apart by standard QPushButton state alone: default, plain, flat
    // and disabled.
    primary->setDefault(true);
    auto *outlined = new QPushButton("Fetch", this);
    auto *text = new QPushButton("Cancel", this);
    text->setFlat(true);
    auto *disabled = new QPushButton("Push", this);
    disabled->setEnabled(false);
    auto *icon = new QToolButton(this);
    icon->setIcon(appIcon(AppIcon::refresh, theme->look.secondaryText));
    icon->setAutoRaise(true);
    // The entries come from a callback, which returns an empty list here, so the sample is there
    // for its closed look.
    auto *menuButton = new AppMenuButton<int>([] { return std::vector<AppMenuEntry<int>>{}; }, [](const int &) {}, this);
    menuButton->setText("Branch");
    menuButton->setIcon(appIcon(AppIcon::branch, theme->look.secondaryText));
    grid->addWidget(column(this, "Buttons", {rowOf(this, {primary, outlined}), rowOf(this, {text, disabled}), rowOf(this, {icon, menuButton})}),
                    0, 1);

    // Fields.
    auto *field = new QLineEdit(this);
    field->setPlaceholderText("Commit message");
    auto *focused = new QLineEdit("feature/halo", this);
    // Remembered for focusSample.
    _focusSample = focused;
    auto *error = new QLineEdit("bad name..", this);
    // The error state is requested through a dynamic property. Nothing validates the text, so
    // changing it would not clear the state.
    error->setProperty("fieldError", true);
    auto *off = new QLineEdit("Read only", this);
    off->setEnabled(false);
    grid->addWidget(column(this, "Text fields",
                           {new LabeledField("Summary", field, false, this), new LabeledField("Branch", focused, false, this),
                            new LabeledField("Invalid", error, false, this), new LabeledField("Disabled", off, false, this)},
                           4),
                    0, 2, 2, 1);

    // Selects.
    auto *select = new AppSelect<QString>(this);
    select->setOptions({{"quorl", "quorl", AppIcon::palette}, {"nord", "Nord"}, {"dracula", "Dracula"}});
    select->setValue("quorl");
    select->setEnabled(true);
    auto *compact = new AppSelect<int>(this);
    compact->setOptions({{0, "Side by side"}, {1, "Swipe"}, {2, "Onion skin"}});
    compact->setValue(1);
    compact->setEnabled(true);
    compact->setFieldIcon(AppIcon::image);
    compact->setCompact(true);
    auto *placeholder = new AppSelect<int>(this);
    placeholder->setOptions({{0, "Merge"}, {1, "Rebase"}});
    // -1 matches neither option value (0 or 1), so the select has no current choice and the
    // placeholder has a reason to appear.
    placeholder->setValue(-1);
    placeholder->setPlaceholder("Choose a strategy");
    grid->addWidget(column(this, "Select",
                           {new LabeledField("Palette", select, false, this), rowOf(this, {compact}),
                            new LabeledField("Disabled, no value", placeholder, false, this)},
                           4),
                    0, 3, 2, 1);

    // Segmented, checkboxes and switches.
    const std::vector<AppSegment<QString>> modes = {
        {"list", "List", AppIcon::menu}, {"tree", "Tree", AppIcon::tree}, {"graph", "Graph"}};
    // The three samples share one list of modes and start on different values, each of which must
    // be among the modes. The last mode has no icon, so mixed segments are covered too.
    auto *segmented = new AppSegmented<QString>("tree", modes, this);
    auto *readOnly = new AppSegmented<QString>("list", modes, this);
    readOnly->setInteractive(false);
    auto *expanded = new AppSegmented<QString>("graph", modes, this, true);
    auto *check = new AppCheckbox(true, "Prune on fetch", "Removes branches gone from the remote", nullptr, this);
    auto *uncheck = new AppCheckbox(false, "Sign commits", {}, nullptr, this);
    auto *checkOff = new AppCheckbox(true, "Locked by policy", {}, nullptr, this);
    checkOff->setInteractive(false);
    auto *switchOn = new AppSwitch(true, "On", this);
    auto *switchOff = new AppSwitch(false, "Off", this);
    auto *switchDisabled = new AppSwitch(true, "Disabled", this);
    switchDisabled->setEnabled(false);
    grid->addWidget(column(this, "Segmented and toggles",
                           {segmented, readOnly, expanded, check, uncheck, checkOff,
                            rowOf(this, {switchOn, switchOff, switchDisabled})}),
                    1, 0, 2, 1);

    // Settings group and rows.
    auto *live = new AppSwitch(true, "Live status", this);
    // The rows and the second switch are created without a parent, unlike the other samples, so
    // their lifetime depends on the group and the row taking them in.
    auto *group = new SettingsGroup("Live status", "Updates the working tree view as files change.", nullptr,
                                    {new SettingsRow({.title = "Watch files",
                                                      .description = "Refresh on every save",
                                                      .icon = AppIcon::visibility,
                                                      .trailing = live,
                                                      .tappable = true}),
                                     new SettingsRow({.title = "Background fetch",
                                                      .description = "Every 10 minutes",
                                                      .icon = AppIcon::sync,
                                                      .trailing = new AppSwitch(false, "Background fetch"),
                                                      .tappable = true}),
                                     new SettingsRow({.title = "Managed by the workspace",
                                                      .description = "Disabled row",
                                                      .icon = AppIcon::lock,
                                                      .enabled = false,
                                                      .tappable = true})},
                                    this);
    grid->addWidget(column(this, "Settings", {group}), 1, 1, 2, 1);

    // List rows and the busy edge.
    auto *list = new QWidget(this);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(2);
    // The three rows show a selected, an ordinary and a disabled state; the disabled one is not
    // marked tappable either.
    listLayout->addWidget(new AppListItem({.title = "main",
                                           .subtitle = "3 ahead · 1 behind",
                                           .leading = AppIcon::branch,
                                           .selected = true,
                                           .tappable = true},
                                          list));
    listLayout->addWidget(new AppListItem(
        {.title = "feature/select", .subtitle = "Updated 2 hours ago", .leading = AppIcon::branch, .tappable = true},
        list));
    listLayout->addWidget(new AppListItem({.title = "archived/old", .leading = AppIcon::archive, .enabled = false}, list));
    auto *busyPane = new QLabel("Loading history…", this);
    busyPane->setAlignment(Qt::AlignCenter);
    busyPane->setMinimumHeight(48);
    // The pane is handed to the edge, and the edge alone is added to the column below.
    auto *edge = new ProgressEdge(busyPane, true, this);
    // A second heading is passed as an ordinary widget, which gives the column two titled parts.
    grid->addWidget(column(this, "List rows", {list, heading("Busy edge", this), edge}), 2, 2);

    grid->addWidget(column(this, "Menu", {menuSample(this)}), 2, 3);

    // Icons.
    auto *icons = new QWidget(this);
    auto *iconRow = new QGridLayout(icons);
    iconRow->setContentsMargins(0, 0, 0, 0);
    iconRow->setSpacing(6);
    int i = 0;
    for (const AppIconGlyph &glyph : appIconTable()) {
        auto *label = new QLabel(icons);
        label->setFixedSize(22, 22);
        new CustomTooltip(label, glyph.name);
        // An 18 by 18 icon is requested at a device pixel ratio of 2, up to 36 by 36 real pixels,
        // so it stays sharp on dense screens. The 22 pixel label leaves 2 pixels on each side.
        label->setPixmap(appIcon(glyph.icon, theme->look.secondaryText).pixmap(QSize(18, 18), 2.0));
        label->setAlignment(Qt::AlignCenter);
        // Fills rows of 32 from the left: icon 31 ends row 0, and icon 33 lands in row 1, column
        // 1.
        iconRow->addWidget(label, i / 32, i % 32);
        ++i;
    }
    grid->addWidget(column(this, "Icons", {icons}), 3, 0, 1, 4);
    // Row 4 holds nothing; it absorbs the extra height of a tall window so that the sections keep
    // theirs. The equal column stretches below share the extra width evenly.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
}

void ControlGallery::focusSample()
{
    // With the tab reason the field behaves as if reached by keyboard, so QLineEdit also selects
    // its text.
    if (_focusSample)
        _focusSample->setFocus(Qt::TabFocusReason);
}

}  // namespace quorl
