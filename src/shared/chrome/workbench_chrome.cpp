/*
 * Builds and paints the frame around the work area: the header with its brand menu and crumbs, the
 * side rail, the compact area menu, the section tabs, the rounded panel and the sync buttons. The
 * widgets do not change their own selection: a click calls a callback, and the owner passes the
 * new state back through a setter. The header picks one of three layouts from its width and
 * rebuilds its crumbs when that layout changes. Painted parts ask for the theme at each paint,
 * while icons set on buttons and labels keep the colour they were made with. Size hints and paint
 * code share the same pixel sums and must change together.
 */
#include "shared/chrome/workbench_chrome.h"

#include "shared/kit/agent_status_glyph.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_logo.h"
#include "shared/theme/app_style.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorl {

// --- Names, labels and icons ---

QString toName(WorkbenchArea area)
{
    // These names end up in the object names of the rail buttons and the keys of the area menu, so
    // changing one changes those identifiers too.
    switch (area) {
    case WorkbenchArea::repository:
        return QStringLiteral("repository");
    case WorkbenchArea::pipelines:
        return QStringLiteral("pipelines");
    case WorkbenchArea::agents:
        return QStringLiteral("agents");
    }
    // A value outside the enumeration gives an empty name.
    return {};
}

QString labelOf(WorkbenchArea area)
{
    switch (area) {
    case WorkbenchArea::repository:
        return QStringLiteral("Repository");
    case WorkbenchArea::pipelines:
        return QStringLiteral("Pipelines");
    case WorkbenchArea::agents:
        return QStringLiteral("Agents");
    }
    return {};
}

AppIcon iconOf(WorkbenchArea area)
{
    switch (area) {
    case WorkbenchArea::repository:
        return AppIcon::source;
    case WorkbenchArea::pipelines:
        return AppIcon::rocket;
    case WorkbenchArea::agents:
        return AppIcon::agent;
    }
    return AppIcon::source;
}

QString toName(WorkbenchSection section)
{
    // The enumerator's value is the index, so the array must follow the order of the enumeration
    // and have an entry for each section.
    static const char *const names[] = {"changes", "history", "pipelines", "sessions", "activity"};
    return QString::fromLatin1(names[int(section)]);
}

QString labelOf(WorkbenchSection section)
{
    // Indexed in the same way, so it must stay in step with the names above.
    static const char *const labels[] = {"Changes", "History", "Pipelines", "Sessions", "Activity"};
    return QString::fromLatin1(labels[int(section)]);
}

// The lower bound of each range belongs to it: 1200 is wide, 1199 and 720 are medium, 719 is
// narrow.
WorkbenchHeaderLayout workbenchHeaderLayout(int width)
{
    if (width >= 1200)
        return WorkbenchHeaderLayout::wide;
    if (width < 720)
        return WorkbenchHeaderLayout::narrow;
    return WorkbenchHeaderLayout::medium;
}

namespace {

// The icon takes its colour from the parent's theme once, here. The callback is copied into the
// connection, so replacing it later in the caller's options does not reach this button; an empty
// one makes the click do nothing.
QToolButton *chromeIconButton(AppIcon icon, const QString &tooltip, std::function<void()> onPressed, QWidget *parent)
{
    QToolButton *button = flatIconButton(tooltip, parent);
    button->setIcon(appIcon(icon, appThemeOf(parent)->look.secondaryText));
    button->setIconSize(QSize(18, 18));
    QObject::connect(button, &QToolButton::clicked, button, [onPressed] {
        if (onPressed)
            onPressed();
    });
    return button;
}

// The pressed or hovered wash of a custom-painted button, in a rounded rectangle of radius.
void paintButtonWash(QPainter &painter, const QAbstractButton *button, bool pressed, double radius,
                     const BuiltAppTheme &theme)
{
    // The caller says what counts as pressed, so a button whose menu is open can keep its wash
    // after the mouse is released. A disabled button gets none, even under the mouse.
    if (!button->isEnabled() || !(pressed || button->underMouse()))
        return;
    QPainterPath shape;
    // The half-pixel inset keeps the antialiased edge inside the widget.
    shape.addRoundedRect(QRectF(button->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(shape, pressed ? theme.look.pressed : theme.look.hover);
}

// The pixmap is rendered once for the parent's device pixel ratio, so the parent must not be null.
QLabel *chromeIconLabel(AppIcon icon, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(appIcon(icon, color).pixmap(QSize(size, size), parent->devicePixelRatioF()));
    return label;
}

}  // namespace

// --- Brand ---

WorkbenchBrand::WorkbenchBrand(bool compact, Entries entries, std::function<void(QAction *const &)> onSelected,
                               QWidget *parent)
    : AppMenuButton<QAction *>(std::move(entries), std::move(onSelected), parent, AppMenuAlign::start),
      _compact(compact)
{
    setObjectName(QStringLiteral("workbench-main-menu"));
    setAccessibleName(QStringLiteral("Main menu"));
    new CustomTooltip(this, QStringLiteral("Main menu"), true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The size hint depends on the flag, so the layout has to be told as well as the painting.
void WorkbenchBrand::setCompact(bool compact)
{
    _compact = compact;
    updateGeometry();
    update();
}

namespace {

// Used for both measuring and drawing the name, so that the width reserved in sizeHint() fits what
// paintEvent() draws.
QFont brandFont() { return appTextFont(17, QFont::Bold); }
const QString brandName = QStringLiteral("quorl");

// A crumb that acts: a left click, Enter or Space on it.
class CrumbActivation : public QObject {
public:
    // Becomes a child of the crumb and so goes away with it. Installing it is also what makes a
    // crumb focusable and gives it the hand cursor; crumbs without a callback stay plain.
    CrumbActivation(QWidget *crumb, std::function<void(QWidget *)> onActivate)
        : QObject(crumb), _crumb(crumb), _onActivate(std::move(onActivate))
    {
        crumb->installEventFilter(this);
        crumb->setCursor(Qt::PointingHandCursor);
        crumb->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _crumb)
            return false;
        bool act = false;
        // The casts below are valid only because the event type is checked first. The mouse acts
        // on release, the keyboard on press.
        if (event->type() == QEvent::MouseButtonRelease)
            act = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            act = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
        }
        if (!act)
            return false;
        // The callback may replace the crumbs, this one included. That works because
        // _buildCrumbs() deletes the old row later and not during this call.
        _onActivate(_crumb);
        return true;
    }

private:
    QWidget *_crumb;
    std::function<void(QWidget *)> _onActivate;
};

}  // namespace

QSize WorkbenchBrand::sizeHint() const
{
    // Compact is the 22 px logo with 6 px on each side, 34 px in all.
    if (_compact)
        return {22 + 12, 22 + 12};
    // Rounded up with 2 px to spare, so that the name is not elided at its preferred width. A name
    // 50.2 px wide counts as 53, which makes the whole button 62 + 53 = 115 px wide.
    const int name = int(std::ceil(QFontMetricsF(brandFont()).horizontalAdvance(brandName))) + 2;
    return {6 + 22 + 9 + name + 4 + 15 + 6, 34};
}

// Equal to the compact size, so a layout may squeeze the full brand below its hint; paintEvent()
// then elides the name.
QSize WorkbenchBrand::minimumSizeHint() const { return {34, 34}; }

void WorkbenchBrand::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // An open menu counts as pressed, which keeps the wash for as long as the menu shows.
    paintButtonWash(painter, this, isDown() || isMenuOpen(), 6, *theme);
    const double top = (height() - 22) / 2.0;
    // Without a logo image this space stays empty and the name keeps its position.
    if (const std::optional<QImage> logo = AppLogo::image(AppLogo::scaleFor(devicePixelRatioF()))) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(6, top, 22, 22), *logo);
    }
    if (hasFocus())
        paintFocusRing(painter, r.adjusted(3, 3, -3, -3), 6, *theme);
    // The focus ring is drawn before this point, so the compact form has it too; only the name and
    // the chevron are left out.
    if (_compact)
        return;
    const QFont font = brandFont();
    const double chevronLeft = width() - 6 - 15;
    const double nameLeft = 6 + 22 + 9;
    // What remains between the logo and the chevron, never below zero. At a width of 115 the
    // chevron starts at 94, which leaves 94 - 4 - 37 + 2 = 55 px for the name.
    const int available = std::max(0, int(chevronLeft - 4 - nameLeft) + 2);
    painter.setFont(font);
    painter.setPen(theme->color(SchemeRole::onSurface));
    painter.drawText(QRectF(nameLeft, 0, available, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(brandName, Qt::ElideRight, available));
    paintAppIcon(painter, QRectF(chevronLeft, (height() - 15) / 2.0, 15, 15), AppIcon::expandMore,
                 theme->color(SchemeRole::onSurfaceVariant));
}

// --- Header ---

int WorkbenchHeader::height(double sizeOf13)
{
    // Grows with the text size but never below 56 px nor above one and a half times that: 13 gives
    // 56, 16.25 gives 70, and 26 is held at 84.
    const double f = std::clamp(sizeOf13 / 13.0, 1.0, 1.5);
    return int(std::lround(56 * f));
}

// Creates the parts for all layouts once, from the leading edge to the trailing one; _relayout()
// then only shows, hides and resizes them. The crumbs are the exception and are built anew each
// time.
WorkbenchHeader::WorkbenchHeader(WorkbenchHeaderOptions options, QWidget *parent)
    : QWidget(parent), _options(std::move(options))
{
    setObjectName(QStringLiteral("workbench-header"));
    setAutoFillBackground(false);
    new CustomTooltipScope(this);
    _row = new QHBoxLayout(this);
    // The bottom pixel is kept free of children for the border line that paintEvent() draws there.
    _row->setContentsMargins(0, 0, 0, 1);
    _row->setSpacing(0);

    _brandBox = new QWidget(this);
    _brandBox->setObjectName(QStringLiteral("workbench-brand"));
    _brandLayout = new QHBoxLayout(_brandBox);
    _brandLayout->setContentsMargins(8, 0, 8, 0);
    _brand = new WorkbenchBrand(false, _options.menuEntries, _options.onMenu, _brandBox);
    _brandLayout->addWidget(_brand, 0, Qt::AlignLeft | Qt::AlignVCenter);
    _brandLayout->addStretch();
    _row->addWidget(_brandBox);

    _divider = new QWidget(this);
    _divider->setFixedWidth(1);
    _row->addWidget(_divider);
    _projects = chromeIconButton(AppIcon::tree, QStringLiteral("Projects, worktrees and branches"),
                                 _options.onProjects, this);
    _row->addWidget(_projects, 0, Qt::AlignVCenter);

    _crumbArea = new QScrollArea(this);
    _crumbArea->setFrameShape(QFrame::NoFrame);
    _crumbArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _crumbArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The crumb row keeps its own width and is cut off by the area when it is longer, so a long
    // trail cannot widen the header.
    _crumbArea->setWidgetResizable(false);
    _crumbArea->viewport()->setAutoFillBackground(false);
    _crumbArea->setAutoFillBackground(false);
    _crumbArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The only stretching item in the row: it takes the width the other parts leave and pushes the
    // search and the actions to the end.
    _row->addWidget(_crumbArea, 1);

    // Both forms of the search button exist from the start; _relayout() shows one of them at a
    // time.
    _searchIcon = chromeIconButton(AppIcon::search, QStringLiteral("Search files"), _options.onSearch, this);
    _row->addWidget(_searchIcon, 0, Qt::AlignVCenter);
    auto *outlined = new QPushButton(QStringLiteral("Search files"), this);
    outlined->setIcon(appIcon(AppIcon::search, appThemeOf(parent)->look.secondaryText));
    outlined->setIconSize(QSize(16, 16));
    // Reads the callback from the options at the time of the click.
    connect(outlined, &QPushButton::clicked, this, [this] {
        if (_options.onSearch)
            _options.onSearch();
    });
    _searchOutlined = outlined;
    _row->addWidget(_searchOutlined, 0, Qt::AlignVCenter);
    _row->addSpacing(5);
    for (QWidget *action : _options.actions) {
        // The header becomes the parent of each action widget and so deletes it with itself; the
        // pointers must not be null.
        action->setParent(this);
        _row->addWidget(action, 0, Qt::AlignVCenter);
    }
    _row->addSpacing(5);
    _built = true;
    // Called directly because resizeEvent() does so only when the layout changes, and the initial
    // one may already match the width.
    _relayout();
}

// Rebuilds the row at once, so pointers obtained earlier from shownCrumbs() must not be kept
// across this call.
void WorkbenchHeader::setCrumbs(std::vector<WorkbenchCrumb> crumbs)
{
    _options.crumbs = std::move(crumbs);
    _buildCrumbs();
}

QList<QWidget *> WorkbenchHeader::shownCrumbs() const
{
    QList<QWidget *> out;
    if (!_crumbRow)
        return out;
    // The separators are direct children of the row as well, so the object name tells the crumbs
    // apart. In the narrow layout the list holds at most the last two of the trail.
    for (QWidget *w : _crumbRow->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w->objectName() == QLatin1String("workbench-crumb"))
            out << w;
    return out;
}

void WorkbenchHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilding is needed only when a width limit is crossed: from 1100 to 1000 both are medium
    // and nothing happens, while from 730 to 700 the header turns narrow.
    if (workbenchHeaderLayout(width()) != _layout)
        _relayout();
}

void WorkbenchHeader::_relayout()
{
    // Stored first, because _buildCrumbs() reads it below.
    _layout = workbenchHeaderLayout(width());
    const bool wide = _layout == WorkbenchHeaderLayout::wide;
    const bool narrow = _layout == WorkbenchHeaderLayout::narrow;
    // The width given in the options counts only in the wide layout. The narrow 46 px is exactly
    // the compact brand of 34 px plus the 6 px margins set on the next line.
    _brandBox->setFixedWidth(wide ? _options.brandWidth.value_or(220) : narrow ? 46 : 160);
    _brandLayout->setContentsMargins(narrow ? 6 : 8, 0, narrow ? 6 : 8, 0);
    _brand->setCompact(narrow);
    // The divider and the projects button exclude each other: the button appears whenever the
    // header is not wide.
    _divider->setVisible(wide);
    _projects->setVisible(!wide);
    _searchIcon->setVisible(narrow);
    _searchOutlined->setVisible(!narrow);
    // Kept pointing at the form that is visible.
    _search = narrow ? _searchIcon : _searchOutlined;
    // The number of crumbs and the width of their labels depend on the layout, so the row has to
    // be made again.
    _buildCrumbs();
    update();
}

void WorkbenchHeader::_buildCrumbs()
{
    const AppThemeRef theme = appThemeOf(this);
    const bool narrow = _layout == WorkbenchHeaderLayout::narrow;
    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(11, 0, 11, 0);
    layout->setSpacing(0);
    const std::size_t total = _options.crumbs.size();
    // The narrow layout keeps the last two crumbs: with five, it starts at index 3. With two or
    // fewer, or in a wider layout, it starts at 0.
    const std::size_t first = narrow && total > 2 ? total - 2 : 0;
    for (std::size_t i = first; i < total; ++i) {
        const WorkbenchCrumb &crumb = _options.crumbs[i];
        const bool last = i + 1 == total;
        // A separator goes before each shown crumb but the first, so a shortened trail does not
        // begin with a chevron.
        if (i != first) {
            layout->addSpacing(9);
            layout->addWidget(chromeIconLabel(AppIcon::chevronRight, 14, theme->look.secondaryText, row), 0,
                              Qt::AlignVCenter);
            layout->addSpacing(9);
        }
        auto *box = new QWidget(row);
        // shownCrumbs() finds the boxes by this name.
        box->setObjectName(QStringLiteral("workbench-crumb"));
        auto *inner = new QHBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        if (crumb.icon) {
            inner->addWidget(chromeIconLabel(*crumb.icon, 16, theme->look.secondaryText, box), 0, Qt::AlignVCenter);
            inner->addSpacing(7);
        }
        auto *label = new ElidedLabel(crumb.label, box);
        label->setObjectName(QStringLiteral("workbench-crumb-label"));
        // The last crumb stands for the current place and is set apart by weight and ink; it is
        // the last of the whole trail, which is shown in each layout.
        label->setFont(appTextFont(13.5, last ? QFont::DemiBold : QFont::Normal));
        setTextInk(label, theme->color(last ? SchemeRole::onSurface : SchemeRole::onSurfaceVariant));
        label->setMaximumTextWidth(narrow ? 110 : 155);
        label->setMaximumWidth(narrow ? 110 : 155);
        inner->addWidget(label, 0, Qt::AlignVCenter);
        if (crumb.trailing) {
            inner->addSpacing(6);
            inner->addWidget(new AgentStatusGlyph(*crumb.trailing, 13, crumb.trailingLabel, box), 0, Qt::AlignVCenter);
        }
        new CustomTooltip(box, crumb.tooltip);
        if (crumb.onActivate)
            new CrumbActivation(box, crumb.onActivate);
        layout->addWidget(box, 0, Qt::AlignVCenter);
    }
    // The scroll area does not resize its widget, so the row has to take its size from its own
    // layout.
    row->adjustSize();
    // At least the header's height without the border pixel, so that the crumbs are centred in the
    // bar.
    row->setFixedHeight(std::max(row->sizeHint().height(), height() - 1));
    // The old row must be taken out before the new one goes in, because QScrollArea::setWidget()
    // deletes the widget it replaces at once. Deleting it later lets a crumb's event handler that
    // led here finish first.
    QWidget *old = _crumbArea->takeWidget();
    _crumbArea->setWidget(row);
    _crumbRow = row;
    if (old)
        old->deleteLater();
}

void WorkbenchHeader::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(theme->tokens().chromeColor()));
    // Without a border both lines are left out, the one at the bottom and the divider's.
    if (!_options.bordered)
        return;
    const QColor line = theme->color(SchemeRole::outlineVariant);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
    // The divider is a plain widget that only reserves one pixel of width; its line is painted
    // here, in the header's own paint.
    if (_divider->isVisible())
        painter.fillRect(_divider->geometry(), line);
}

// --- Theme menu ---

ThemeMenuButton::ThemeMenuButton(ThemePreference theme, std::function<void(ThemePreference)> onTheme,
                                 std::function<void()> onAppearance, std::optional<double> iconSize, QWidget *parent)
    : AppMenuButton<std::optional<ThemePreference>>(
          [this] { return entriesFor(_theme); },
          [onTheme, onAppearance](const std::optional<ThemePreference> &value) {
              // An entry with a value is a theme choice; the one without a value opens the
              // appearance settings. Either callback may be empty.
              if (value) {
                  if (onTheme)
                      onTheme(*value);
              } else if (onAppearance) {
                  onAppearance();
              }
          },
          parent, AppMenuAlign::end),
      _theme(theme), _iconSize(iconSize.value_or(18))
{
    setObjectName(QStringLiteral("theme-menu"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(int(_iconSize), int(_iconSize)));
    // Created without text; setTheme() below fills it in and needs it to exist.
    new CustomTooltip(this, {});
    setTheme(theme);
}

// Brings the icon, the accessible name and the tooltip in line with the preference. It does not
// call onTheme, so an owner can pass a choice back without causing another one.
void ThemeMenuButton::setTheme(ThemePreference theme)
{
    _theme = theme;
    // The ink is taken from the theme in force now, not at each paint.
    setIcon(appIcon(themeIconOf(theme), appThemeOf(this)->look.secondaryText));
    const QString tip = QStringLiteral("Theme: ") + labelOf(theme);
    setAccessibleName(tip);
    CustomTooltip::set(this, tip);
}

std::vector<AppMenuEntry<std::optional<ThemePreference>>> ThemeMenuButton::entriesFor(ThemePreference theme)
{
    using Value = std::optional<ThemePreference>;
    std::vector<AppMenuEntry<Value>> entries;
    // The one equal to the current preference is checked: with dark, that is the third entry.
    for (ThemePreference preference : {ThemePreference::system, ThemePreference::light, ThemePreference::dark})
        entries.push_back(AppMenuItem<Value>{.value = preference,
                                             .label = labelOf(preference),
                                             .checked = preference == theme,
                                             .key = QStringLiteral("theme-") + toName(preference)});
    entries.push_back(AppMenuDivider{});
    // The missing value is what the selection callback recognises as the appearance entry.
    entries.push_back(AppMenuItem<Value>{.value = std::nullopt,
                                         .label = QStringLiteral("Palette and contrast…"),
                                         .key = QStringLiteral("theme-appearance")});
    return entries;
}

// --- Rail ---

WorkbenchRailAction::WorkbenchRailAction(const QString &label, AppIcon icon, bool selected, int count, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _selected(selected), _count(count)
{
    setAccessibleName(label);
    setCheckable(true);
    setChecked(selected);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // paintEvent() works with fixed coordinates for exactly this size.
    setFixedSize(52, 44);
    // The selection is the rail owner's: a press only reports the area.
    connect(this, &QAbstractButton::toggled, this, [this](bool) {
        // Undoes the toggle a click makes on a checkable button. With _selected false, a press
        // checks it, this unchecks it, and the toggled signal that follows finds both equal and
        // stops. The clicked signal still goes out and reports the area.
        if (isChecked() != _selected)
            setChecked(_selected);
    });
    new CustomTooltip(this, label);
}

void WorkbenchRailAction::setState(const QString &label, bool selected, int count)
{
    if (accessibleName() != label) {
        setAccessibleName(label);
        if (CustomTooltip *tooltip = CustomTooltip::of(this))
            tooltip->setMessage(label);
    }
    // An unchanged button is not repainted; a new label alone needs no repaint, since the label is
    // not drawn.
    if (_selected == selected && _count == count)
        return;
    // Must be set before setChecked(), or the toggled handler would see the old value and turn the
    // check back.
    _selected = selected;
    _count = count;
    setChecked(selected);
    update();
}

QString WorkbenchRailAction::badgeText(int count)
{
    // Zero and negative counts give no badge. 999 is still written out, 1000 becomes "999+".
    if (count <= 0)
        return {};
    return count > 999 ? QStringLiteral("999+") : QString::number(count);
}

void WorkbenchRailAction::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = theme->color(SchemeRole::primary);
    const QRectF cell(0, 2, 52, 40);
    if (_selected) {
        QPainterPath bar;
        // Starts 2 px outside the widget, so its left rounding is cut off and a 3 px strip remains
        // at the edge. The cell's centre is at 22, so the bar runs from 10.5 to 33.5.
        bar.addRoundedRect(QRectF(-2, cell.center().y() - 11.5, 5, 23), 2, 2);
        painter.fillPath(bar, primary);
    }
    // The sums give x = 8 and y = 4, a 36 px square centred in the 52 by 44 button.
    const QRectF tile(3 + (46 - 36) / 2.0, cell.center().y() - 18, 36, 36);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 8, 8);
    // The order sets the priority: a selected button shows neither the pressed nor the hover wash.
    if (_selected)
        painter.fillPath(tilePath, toQColor(theme->tokens().selectedRowColor()));
    else if (isDown())
        painter.fillPath(tilePath, theme->look.pressed);
    else if (underMouse())
        painter.fillPath(tilePath, theme->look.hover);
    const QRectF icon(tile.center() - QPointF(9.5, 9.5), QSizeF(19, 19));
    paintAppIcon(painter, icon, _icon, _selected ? primary : theme->color(SchemeRole::onSurfaceVariant));
    if (hasFocus())
        paintFocusRing(painter, tile, 8, *theme);
    const QString badge = badgeText(_count);
    if (!badge.isEmpty()) {
        QFont font = appTextFont(10, QFont::Bold);
        const QFontMetricsF fm(font);
        // At least as wide as it is high, so a single digit sits in a circle; longer text widens
        // the pill towards the right.
        const double w = std::max(15.0, fm.horizontalAdvance(badge) + 8);
        const QRectF pill(icon.right() - 5, icon.top() - 6, w, 15);
        QPainterPath path;
        path.addRoundedRect(pill, 7.5, 7.5);
        painter.fillPath(path, theme->color(SchemeRole::error));
        painter.setFont(font);
        painter.setPen(theme->color(SchemeRole::onError));
        painter.drawText(pill, Qt::AlignCenter, badge);
    }
}

WorkbenchRail::WorkbenchRail(WorkbenchRailOptions options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _areas(areasOf(_options))
{
    setObjectName(QStringLiteral("workbench-rail"));
    setFixedWidth(52);
    new CustomTooltipScope(this, true);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The spacing takes index 0 and the stretch follows it. makeActions() inserts the buttons
    // between the two, and the theme menu, added after the stretch, is pushed to the bottom.
    _column->addSpacing(9);
    _column->addStretch();
    // The callbacks are read when used, so that new options take effect without a new menu.
    _themeMenu = new ThemeMenuButton(
        _options.theme,
        [this](ThemePreference chosen) {
            if (_options.onTheme)
                _options.onTheme(chosen);
        },
        [this] {
            if (_options.onAppearance)
                _options.onAppearance();
        },
        std::nullopt, this);
    _column->addWidget(_themeMenu, 0, Qt::AlignHCenter);
    _column->addSpacing(8);
    makeActions();
}

std::vector<WorkbenchArea> WorkbenchRail::areasOf(const WorkbenchRailOptions &options)
{
    // With a repository all three areas are listed, whatever showAgents says; that flag matters
    // only without one. If neither is set, the rail has no buttons. The order here is the order
    // from top to bottom.
    if (options.hasRepository)
        return {WorkbenchArea::repository, WorkbenchArea::pipelines, WorkbenchArea::agents};
    if (options.showAgents)
        return {WorkbenchArea::agents};
    return {};
}

QString WorkbenchRail::labelFor(WorkbenchArea area) const
{
    if (area != WorkbenchArea::agents)
        return labelOf(area);
    // The count is part of the label even at zero, "Agents · 0 unread threads", although the badge
    // is then hidden.
    return QStringLiteral("Agents · ") + QString::number(_options.unreadThreads) + QStringLiteral(" unread threads");
}

void WorkbenchRail::makeActions()
{
    // Deleting a button also takes it out of the column, so the positions start again right after
    // the top spacing.
    for (WorkbenchRailAction *action : std::as_const(_actions))
        delete action;
    _actions.clear();
    int position = 1;  // after the top spacing
    for (WorkbenchArea area : _areas) {
        const bool agents = area == WorkbenchArea::agents;
        auto *action = new WorkbenchRailAction(labelFor(area), iconOf(area), area == _options.area,
                                               agents ? _options.unreadThreads : 0, this);
        action->setObjectName(QStringLiteral("rail-") + toName(area));
        // The area is captured by value, while the callback is looked up at the click, so
        // setOptions() can replace it without new buttons.
        connect(action, &QAbstractButton::clicked, this, [this, area] {
            if (_options.onArea)
                _options.onArea(area);
        });
        _column->insertWidget(position++, action);
        _actions.append(action);
    }
}

void WorkbenchRail::setOptions(WorkbenchRailOptions options)
{
    // Stored before anything else, since areasOf(), labelFor() and makeActions() read the new
    // options.
    _options = std::move(options);
    _themeMenu->setTheme(_options.theme);
    std::vector<WorkbenchArea> areas = areasOf(_options);
    // Only a different set of areas needs new buttons. _areas has to be replaced before
    // makeActions() walks over it, and the fresh buttons already carry the current label,
    // selection and count, hence the early return.
    if (areas != _areas) {
        _areas = std::move(areas);
        makeActions();
        return;
    }
    // Buttons and areas share their indexes, because makeActions() appends one button for each
    // area in order.
    for (qsizetype i = 0; i < _actions.size(); ++i) {
        const WorkbenchArea area = _areas[size_t(i)];
        _actions[i]->setState(labelFor(area), area == _options.area,
                              area == WorkbenchArea::agents ? _options.unreadThreads : 0);
    }
}

void WorkbenchRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(appThemeOf(this)->tokens().chromeColor()));
}

// --- Area menu ---

WorkbenchAreaMenu::WorkbenchAreaMenu(WorkbenchArea area, std::function<void(WorkbenchArea)> onSelected,
                                     bool hasRepository, QWidget *parent)
    : AppMenuButton<WorkbenchArea>([this] { return entriesFor(_area, _hasRepository); }, std::move(onSelected), parent,
                                   AppMenuAlign::start),
      _area(area), _hasRepository(hasRepository)
{
    setObjectName(QStringLiteral("compact-sections"));
    setAccessibleName(QStringLiteral("Sections"));
    new CustomTooltip(this, QStringLiteral("Sections"), true);
}

void WorkbenchAreaMenu::setArea(WorkbenchArea area, bool hasRepository)
{
    // Stored before the early return, so that it also takes effect when the area stays the same.
    // It changes only the menu's entries, not the button, so it needs no repaint.
    _hasRepository = hasRepository;
    if (_area == area)
        return;
    _area = area;
    updateGeometry();
    update();
}

std::vector<AppMenuEntry<WorkbenchArea>> WorkbenchAreaMenu::entriesFor(WorkbenchArea area, bool hasRepository)
{
    std::vector<AppMenuEntry<WorkbenchArea>> entries;
    for (WorkbenchArea each : {WorkbenchArea::repository, WorkbenchArea::pipelines, WorkbenchArea::agents}) {
        // Agents is offered in any case; the other two need a repository. The menu is therefore
        // never empty, unlike the rail.
        if (each != WorkbenchArea::agents && !hasRepository)
            continue;
        entries.push_back(AppMenuItem<WorkbenchArea>{.value = each,
                                                     .label = labelOf(each),
                                                     .icon = iconOf(each),
                                                     .checked = each == area,
                                                     .key = QStringLiteral("area-") + toName(each)});
    }
    return entries;
}

QSize WorkbenchAreaMenu::sizeHint() const
{
    const int label = QFontMetrics(appThemeOf(this)->text.buttonLabel).horizontalAdvance(labelOf(_area));
    // In order: margin, icon, gap, label, gap, chevron, margin. A label of 60 px gives 130.
    // paintEvent() walks through the same numbers.
    return {12 + 18 + 7 + label + 5 + 16 + 12, 32};
}

void WorkbenchAreaMenu::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintButtonWash(painter, this, isDown() || isMenuOpen(), 8, *theme);
    // The left edge of the next part, moved on after each one: the icon at 12, the label at 37,
    // the chevron 5 px after the label's end.
    double x = 12;
    const double mid = height() / 2.0;
    paintAppIcon(painter, QRectF(x, mid - 9, 18, 18), iconOf(_area), theme->color(SchemeRole::primary));
    x += 18 + 7;
    const QFont font = theme->text.buttonLabel;
    const int label = QFontMetrics(font).horizontalAdvance(labelOf(_area));
    painter.setFont(font);
    painter.setPen(theme->color(SchemeRole::onSurface));
    // One pixel wider than measured, so that rounding does not cut the last letter.
    painter.drawText(QRectF(x, 0, label + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, labelOf(_area));
    x += label + 5;
    paintAppIcon(painter, QRectF(x, mid - 8, 16, 16), AppIcon::expandMore, theme->color(SchemeRole::onSurfaceVariant));
}

// --- Tabs ---

WorkbenchTab::WorkbenchTab(WorkbenchSection section, bool selected, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _section(section), _selected(selected)
{
    setObjectName(QStringLiteral("tab-") + toName(section));
    setText(labelOf(section));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The click only reports; the tab looks selected once the owner calls setSelectedTab().
    connect(this, &QAbstractButton::clicked, this, [onTap] {
        if (onTap)
            onTap();
    });
}

void WorkbenchTab::setSelectedTab(bool selected)
{
    // A repaint is enough, because the size hint does not depend on the selection.
    _selected = selected;
    update();
}

QSize WorkbenchTab::sizeHint() const
{
    // Measured in the heavier weight of the selected state in both cases, so a tab keeps its width
    // when the selection moves.
    const QFont font = appTextFont(13, QFont::DemiBold);
    return {15 + QFontMetrics(font).horizontalAdvance(labelOf(_section)) + 15, 42};
}

void WorkbenchTab::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    if (isDown())
        painter.fillRect(rect(), theme->look.pressed);
    else if (underMouse())
        painter.fillRect(rect(), theme->look.hover);
    const QColor primary = theme->color(SchemeRole::primary);
    painter.setFont(appTextFont(13, _selected ? QFont::DemiBold : QFont::Medium));
    painter.setPen(_selected ? primary : theme->color(SchemeRole::onSurfaceVariant));
    // The 30 px are the two side margins of 15, the same ones the size hint adds.
    painter.drawText(rect().adjusted(15, 0, -15, 0), Qt::AlignCenter,
                     painter.fontMetrics().elidedText(labelOf(_section), Qt::ElideRight, width() - 30));
    // The selection mark is a 2 px line along the bottom edge, over any wash.
    if (_selected)
        painter.fillRect(QRect(0, height() - 2, width(), 2), primary);
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()).adjusted(4, 6, -4, -6), 6, *theme);
}

// --- Panel ---

namespace {

// Drawn over the panel's child: the corners outside the rounded frame in the colour behind the
// panel, then the border along the same outline.
class PanelFrameOverlay : public QWidget {
public:
    explicit PanelFrameOverlay(QWidget *parent) : QWidget(parent)
    {
        // The overlay covers the whole child, so without this it would take the child's clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        QPainterPath corners;
        corners.addRect(QRectF(rect()));
        // The full rectangle without the rounded shape leaves just the four corner pieces.
        // Painting these over the child makes it look rounded without clipping it.
        corners = corners.subtracted(outline);
        // The overlay's parent is the panel, so the widget behind it is one level further up. It
        // is null when the panel has no parent, and the chrome colour is used then.
        const QWidget *behind = parentWidget()->parentWidget();
        const QColor background = behind ? behind->palette().color(behind->backgroundRole())
                                         : toQColor(theme->tokens().chromeColor());
        painter.fillPath(corners, background);
        const BorderSide side = theme->tokens().popupBorderSide();
        painter.setPen(QPen(toQColor(side.color), side.width));
        // Only the outline may be drawn here; a filled path would hide the child.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
};

}  // namespace

// The panel becomes the child's parent, so the child must not be null and is deleted with the
// panel. The frame is created after it and raised, as it has to lie on top.
WorkbenchPanel::WorkbenchPanel(QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    setObjectName(QStringLiteral("workbench-panel"));
    child->setParent(this);
    _frame = new PanelFrameOverlay(this);
    _frame->raise();
}

// A panel of 400 by 300 gives a frame of 392 by 292, at x = 0 from left to right and at x = 8 from
// right to left.
QRect WorkbenchPanel::frameRect() const
{
    // 8 px at the end and the bottom.
    if (layoutDirection() == Qt::RightToLeft)
        return rect().adjusted(8, 0, 0, -8);
    return rect().adjusted(0, 0, -8, -8);
}

void WorkbenchPanel::resizeEvent(QResizeEvent *)
{
    // The panel has no layout; the child and the overlay are placed by hand and must get the same
    // rectangle for the border to fit.
    _child->setGeometry(frameRect());
    _frame->setGeometry(frameRect());
    // Raised again in case another child has come to lie above it since.
    _frame->raise();
}

void WorkbenchPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills only the frame, so the 8 px margin shows what lies behind the panel.
    painter.fillRect(frameRect(), appThemeOf(this)->color(SchemeRole::surface));
}

// --- Sync badges ---

SyncBadgeAction::SyncBadgeAction(SyncBadgeOptions options, QWidget *parent)
    : QAbstractButton(parent), _options(std::move(options))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMinimumSize(34, 34);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    new CustomTooltip(this, _options.tooltip);
    // Looks the callback up at the click, so the connection made once here stays right after
    // setOptions().
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_options.onPressed)
            _options.onPressed();
    });
    // Applies the object name, the accessible name and the enabled state. The parameter is taken
    // by value, so the member is copied before it is assigned to itself.
    setOptions(_options);
}

void SyncBadgeAction::setOptions(SyncBadgeOptions options)
{
    _options = std::move(options);
    // Follows the label, so a label "Pull" gives "sync-pull"; a new label renames the widget.
    setObjectName(QStringLiteral("sync-") + _options.label.toLower());
    setAccessibleName(_options.label);
    // A button without a callback is disabled, which also changes its colours in paintEvent().
    setEnabled(bool(_options.onPressed));
    CustomTooltip::set(this, _options.tooltip);
    update();
}

QString SyncBadgeAction::badgeText(std::optional<int> count)
{
    // An unknown count, zero and negative numbers all give no badge. 99 is written out, 100
    // becomes "99+".
    if (!count || *count <= 0)
        return {};
    return *count > 99 ? QStringLiteral("99+") : QString::number(*count);
}

void SyncBadgeAction::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    paintButtonWash(painter, this, isDown(), 8, *theme);
    const QRectF box((width() - 24) / 2.0, (height() - 24) / 2.0, 24, 24);
    const QColor ink = enabled ? theme->color(SchemeRole::onSurfaceVariant) : theme->disabledColor();
    paintAppIcon(painter, QRectF(box.center() - QPointF(8.5, 8.5), QSizeF(17, 17)), _options.icon, ink);
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()).adjusted(3, 3, -3, -3), 8, *theme);
    const QString badge = badgeText(_options.count);
    if (badge.isEmpty())
        return;
    QFont font = appTextFont(11, QFont::Bold);
    const QFontMetricsF fm(font);
    // A minimum of 15 matches the height, which makes a short badge round. The pill's right edge
    // is fixed against the icon's box, so a longer text grows to the left.
    const double w = std::max(15.0, fm.horizontalAdvance(badge) + 6);
    // 1 px above the box's top, 7 px beyond its end.
    const QRectF pill(box.right() + 7 - w, box.top() - 1, w, 15);
    QPainterPath path;
    path.addRoundedRect(pill, 7.5, 7.5);
    // When disabled, the badge stays visible in muted colours, so the count can still be read.
    painter.fillPath(path, enabled ? theme->color(SchemeRole::primary) : theme->color(SchemeRole::outlineVariant));
    painter.setFont(font);
    painter.setPen(enabled ? theme->color(SchemeRole::onPrimary) : theme->disabledColor());
    painter.drawText(pill, Qt::AlignCenter, badge);
}

}  // namespace quorl
