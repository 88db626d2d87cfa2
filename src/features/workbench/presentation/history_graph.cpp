/*
 * Draws a commit history as a scrolling list of equal-height rows, each with a lane graph cell, a
 * subject, badges, a short id, an author and an age, and turns mouse and keyboard input into
 * signals. A new commit list is laid out into rows and an id-to-row index; painting, hit testing
 * and key handling then read those, with the scroll value and the rounded row height as their
 * common measure. Row number _rows.size() stands for the footer, so code that takes a row from a
 * position must tell it from a commit. Input does not change the selection directly: it emits a
 * request, and the selection moves when setSelected is called.
 */
#include "features/workbench/presentation/history_graph.h"

#include "core/platform/async.h"
#include "core/platform/time.h"
#include "core/state/errors.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr double graphBadgeIcon = 10;
constexpr int graphMenuWidth = 28;
constexpr int graphMenuHeight = 32;
constexpr int graphRowRight = 8;

// Selection changes the weight of the subject, so text must be measured with the same flag it is
// drawn with. The vertical layout uses the unselected font throughout.
QFont graphSubjectFont(bool selected) { return appTextFont(13, selected ? QFont::DemiBold : QFont::Medium); }
QFont graphDetailFont() { return appTextFont(11.5); }
QFont graphBadgeFont(bool head) { return appTextFont(11, head ? QFont::Bold : QFont::DemiBold); }

std::optional<AppIcon> badgeKindIcon(RefBadgeKind kind)
{
    switch (kind) {
    case RefBadgeKind::worktree:
        return AppIcon::folder;
    case RefBadgeKind::remote:
        return AppIcon::cloud;
    case RefBadgeKind::tag:
        return AppIcon::label;
    case RefBadgeKind::head:
    case RefBadgeKind::branch:
        return std::nullopt;
    }
    return std::nullopt;
}

// Both badgeWidth and the painting code ask this, so that room is reserved exactly when the
// trailing icon is drawn.
bool hasTrailingMarker(const RefBadge &badge)
{
    return badge.kind == RefBadgeKind::branch && badge.worktreePath.has_value();
}

// Must add up to what paintEvent draws: 5 pixels of padding on each side, the label, and 13 pixels
// for each icon (10 plus a gap of 3). A remote badge with a 40 pixel label is 40 + 10 + 13 = 63
// wide.
double badgeWidth(const RefBadge &badge)
{
    const QFontMetricsF metrics(graphBadgeFont(badge.kind == RefBadgeKind::head));
    double width = metrics.horizontalAdvance(badge.label) + 10;
    if (badgeKindIcon(badge.kind))
        width += graphBadgeIcon + 3;
    if (hasTrailingMarker(badge))
        width += graphBadgeIcon + 3;
    return width;
}

// The chip's tooltip with the hint of its double-click action.
QString badgeTooltip(const RefBadge &badge, bool withAction)
{
    QString tip = badge.tooltip;
    if (!withAction)
        return tip;
    // The local branch is named when the badge has one, since it can differ from the label shown
    // on the chip.
    if (badge.offer == RefOffer::switchBranch)
        tip += QStringLiteral("\nDouble-click to switch to ") + badge.localBranch.value_or(badge.label);
    else if (badge.offer == RefOffer::openWorktree)
        tip += QStringLiteral("\nDouble-click to open its worktree");
    return tip;
}

// Gates both the double-click and its tooltip hint. An offer on a badge of another kind is ignored
// here.
bool badgeHasAction(const RefBadge &badge)
{
    return badge.kind == RefBadgeKind::branch && badge.offer != RefOffer::none;
}

}  // namespace

// Both control points sit at half height, straight below the start and above the end, so the curve
// leaves and arrives vertically and joins the next piece without a kink. With equal x values it is
// a straight line.
QPainterPath GraphCellGeometry::Edge::path() const
{
    QPainterPath path(start);
    const double middle = (start.y() + end.y()) / 2;
    path.cubicTo(QPointF(start.x(), middle), QPointF(end.x(), middle), end);
    return path;
}

// Grows by 16 pixels per lane between the two limits: 1 lane gives 32, raised to 48; 5 lanes give
// 96; 14 lanes reach 240. Beyond that laneX squeezes the lanes together instead.
double GraphCellGeometry::columnWidth(int lanes) { return std::clamp(16.0 * lanes + 16, 48.0, 240.0); }

// The scale counts only between 1 and 1.6, so a row is 54 to 86.4 pixels high.
double GraphCellGeometry::rowHeight(double textScale) { return 54 * std::clamp(textScale, 1.0, 1.6); }

// Keeps 12 pixels free at both sides and spreads the lanes between them, at most 16 apart. With 20
// lanes in 240 pixels the step is 216 / 19, about 11.4, and the last lane lands on 228. Fewer than
// two lanes use a divisor of 1 to avoid dividing by zero.
double GraphCellGeometry::laneX(int lane, double w, int lanes)
{
    const double d = lanes < 2 ? 1 : lanes - 1;
    const double step = std::clamp((w - 24) / d, 0.0, 16.0);
    return 12 + lane * step;
}

// Coordinates are relative to the row's own top left corner. Top edges run from the upper border
// to the middle and bottom edges from the middle to the lower border, so the pieces of
// neighbouring rows meet at their shared border. The number of colors must be at least 1, because
// it is used as a divisor.
GraphCellGeometry GraphCellGeometry::of(const GraphRow &row, int lanes, double w, double h, bool isHead, bool selected,
                                        int colors)
{
    // The remainder of a negative number is negative in C++, so the count is added and the
    // remainder taken again: with 6 colors, lane -1 becomes 5 and lane 7 becomes 1.
    auto color = [colors](int lane) { return ((lane % colors) + colors) % colors; };
    GraphCellGeometry cell;
    cell.edges.reserve(row.top.size() + row.bottom.size());
    for (const GraphEdge &edge : row.top)
        cell.edges.push_back({QPointF(laneX(edge.from, w, lanes), 0), QPointF(laneX(edge.to, w, lanes), h / 2),
                              color(edge.color)});
    for (const GraphEdge &edge : row.bottom)
        cell.edges.push_back({QPointF(laneX(edge.from, w, lanes), h / 2), QPointF(laneX(edge.to, w, lanes), h),
                              color(edge.color)});
    cell.node = QPointF(laneX(row.lane, w, lanes), h / 2);
    cell.nodeColor = color(row.lane);
    cell.headRing = isHead;
    // Head takes precedence over merge: a head commit that is also a merge gets radius 6, not 5.
    cell.nodeRadius = isHead ? 6 : isMergeCommit(row.commit) ? 5 : 4;
    if (selected)
        cell.selectionRing = cell.nodeRadius + 3;
    return cell;
}

HistoryGraph::HistoryGraph(QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("history-graph-focus"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and the hover highlight
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
}

std::exception_ptr HistoryGraph::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The history graph was closed.")));
}

// Whole pixels keep painting, scrolling and hit testing in step; mixing in the unrounded height
// would make rows drift apart further down the list.
int HistoryGraph::rowHeightPixels() const { return int(std::round(rowHeight())); }

void HistoryGraph::setTextScale(double scale)
{
    _textScale = scale;
    updateScrollBars();
    viewport()->update();
}

// Takes a full new state. The layout and index are rebuilt only when the commits differ, while
// badges, head and the loading flags are replaced on each call.
void HistoryGraph::setHistory(const QList<GitCommit> &commits, QHash<QString, QList<RefBadge>> badges,
                              std::optional<QString> head, bool loading, bool canLoadOlder)
{
    // Has to be read before the index is rebuilt. The final check compares against it, so the view
    // scrolls only when the selected commit has just become loaded, and a plain refresh leaves the
    // user's scroll position alone.
    const bool selectedWasLoaded = indexOf(_selected) >= 0;
    if (commits != _commits) {
        _commits = commits;
        layoutGraph(_commits, _rows);
        _index.clear();
        _index.reserve(_rows.size());
        _lanes = 1;
        for (qsizetype i = 0; i < _rows.size(); ++i) {
            // Inserting an id again replaces its entry, so if a commit were listed twice its last
            // row would be the one found.
            _index.insert(_rows[i].commit.oid, int(i));
            // The widest row sets the lane count for all rows, which keeps a lane at the same x
            // from row to row.
            _lanes = std::max(_lanes, _rows[i].width);
        }
    }
    _badges = std::move(badges);
    _head = std::move(head);
    _loading = loading;
    _canLoadOlder = canLoadOlder;
    updateScrollBars();
    viewport()->update();
    if (!selectedWasLoaded && indexOf(_selected) >= 0)
        reveal();
}

// Setting the same id again does nothing, not even scroll. An id that is not loaded is still kept;
// it is revealed once setHistory brings in its row.
void HistoryGraph::setSelected(std::optional<QString> id)
{
    if (id == _selected)
        return;
    _selected = std::move(id);
    viewport()->update();
    reveal();
}

// Gives -1 both for no id and for an id that is not among the loaded rows.
int HistoryGraph::indexOf(const std::optional<QString> &id) const { return id ? _index.value(*id, -1) : -1; }

std::optional<QString> HistoryGraph::footerText() const
{
    if (showsEmptyText())
        return std::nullopt;
    return footerEnabled() ? QStringLiteral("Load older commits") : QStringLiteral("End of loaded history");
}

void HistoryGraph::updateScrollBars()
{
    const int h = rowHeightPixels();
    // One extra row is counted for the footer, also while the first load is running and there are
    // no commits yet. The product is computed in 64 bits so that a long history does not overflow.
    // For example, 100 rows of 54 pixels give 5454, and a 600 pixel viewport then leaves a maximum
    // of 4854.
    const qint64 total = _rows.isEmpty() && !_loading ? 0 : (qint64(_rows.size()) + 1) * h;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, int(std::max<qint64>(0, total - viewport()->height())));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(h);
}

void HistoryGraph::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The range and the page step both depend on the viewport's height.
    updateScrollBars();
}

int HistoryGraph::pageRows() const
{
    // One row less than fits, so that a page step keeps a row of context, but at least 1 so that
    // the keys still move in a tiny view. At 600 pixels and a row height of 54, 11 rows fit and
    // the step is 10.
    return std::max(1, int(viewport()->height() / rowHeight()) - 1);
}

// Maps a viewport position to a row, to _rows.size() for the footer, or to -1 for neither. Callers
// must check for the footer before indexing _rows. Scrolled by 100, a position at y 20 is 120 /
// 54, row 2.
int HistoryGraph::rowAt(QPoint position) const
{
    if (_rows.isEmpty() && !_loading)
        return -1;
    const int y = position.y() + verticalScrollBar()->value();
    // Integer division rounds toward zero, so a position slightly above the first row would
    // otherwise count as row 0.
    if (y < 0)
        return -1;
    const int row = y / rowHeightPixels();
    return row <= _rows.size() ? row : -1;
}

// In viewport coordinates and dependent on the current scroll value, so the result must not be
// kept across a scroll.
QRect HistoryGraph::menuButtonRect(int row) const
{
    const int h = rowHeightPixels();
    const int top = row * h - verticalScrollBar()->value();
    return QRect(viewport()->width() - graphRowRight - graphMenuWidth, top + (h - graphMenuHeight) / 2, graphMenuWidth,
                 graphMenuHeight);
}

// Gives the chips in viewport coordinates for painting, tooltips and double-clicks alike. A row of
// -1 or the footer row gives an empty list, so callers may pass the result of rowAt unchecked.
QList<HistoryGraph::BadgeHit> HistoryGraph::badgeRects(int row) const
{
    QList<BadgeHit> hits;
    if (row < 0 || row >= _rows.size())
        return hits;
    const QList<RefBadge> badges = _badges.value(_rows[row].commit.oid);
    if (badges.isEmpty())
        return hits;
    const int h = rowHeightPixels();
    const double top = row * h - verticalScrollBar()->value();
    const double subjectHeight = QFontMetricsF(graphSubjectFont(false)).height();
    const double chipHeight = std::ceil(11 * 1.35) + 4;
    // The subject line and the chip line are centred in the row as one block. paintEvent repeats
    // this arithmetic for the text, so the two must change together or the chips leave their line.
    const double block = subjectHeight + 3 + chipHeight;
    double x = columnWidth() + 4;
    const double y = top + (h - block) / 2 + subjectHeight + 3;
    // Chips are one space of the detail font apart, the same gap paintEvent leaves before the
    // short id.
    const double space = QFontMetricsF(graphDetailFont()).horizontalAdvance(u' ');
    for (const RefBadge &badge : badges) {
        const double width = badgeWidth(badge);
        hits.push_back({QRectF(x, y, width, chipHeight), badge});
        x += width + space;
    }
    return hits;
}

void HistoryGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const AppThemeRef theme = appThemeOf(this);
    const AppThemeTokens tokens = theme->tokens();
    const StatusColors status = StatusColors::ofTheme(theme->theme);
    const QColor surface = theme->color(SchemeRole::surface);
    const QColor primary = theme->color(SchemeRole::primary);
    const QColor onSurface = theme->color(SchemeRole::onSurface);
    const QColor secondary = toQColor(tokens.secondaryTextColor());
    QList<QColor> laneColors;
    for (const ThemeColor &color : status.series)
        laneColors.push_back(toQColor(color));
    painter.fillRect(viewport()->rect(), surface);

    if (showsEmptyText()) {
        painter.setPen(secondary);
        painter.setFont(appTextFont(13));
        painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("No commits on this branch."));
        return;
    }

    const int h = rowHeightPixels();
    const int scroll = verticalScrollBar()->value();
    const int width = viewport()->width();
    const double column = columnWidth();
    const int count = int(_rows.size());
    const int first = std::max(0, scroll / h);
    // Only rows that touch the viewport are painted. Scrolled by 100 in a 600 pixel view with rows
    // of 54, first is 1 and last is 700 / 54 + 1 = 13, exclusive. The limit to count leaves the
    // footer to its own step below.
    const int last = std::min(count, (scroll + viewport()->height()) / h + 1);
    const Micros now = nowMicros();
    const QFontMetricsF subjectMetrics(graphSubjectFont(false));
    const QFontMetricsF detailMetrics(graphDetailFont());
    const double chipHeight = std::ceil(11 * 1.35) + 4;
    const double block = subjectMetrics.height() + 3 + chipHeight;
    const bool focused = hasFocus();

    for (int i = first; i < last; ++i) {
        const GraphRow &row = _rows[i];
        const GitCommit &commit = row.commit;
        const int top = i * h - scroll;
        const QRect rowRect(0, top, width, h);
        const bool isSelected = _selected && *_selected == commit.oid;
        const bool isHead = _head && *_head == commit.oid;
        QColor background = surface;
        // Selection wins over hover, and its color depends on focus, which is why the focus events
        // repaint the view.
        if (isSelected)
            background = toQColor(focused ? tokens.focusedRowColor() : tokens.selectedRowColor());
        else if (i == _hovered)
            background = toQColor(tokens.rowHoverColor());
        painter.fillRect(rowRect, background);
        if (isSelected)
            painter.fillRect(QRect(0, top, 3, h), primary);

        // The lane cell.
        const GraphCellGeometry cell = GraphCellGeometry::of(row, _lanes, column, h, isHead, isSelected,
                                                             int(laneColors.size()));
        painter.save();
        // The cell's geometry starts at 0, so the painter is moved to the row; the matching
        // restore returns it to viewport coordinates for the text.
        painter.translate(0, top);
        painter.setBrush(Qt::NoBrush);
        for (const GraphCellGeometry::Edge &edge : cell.edges) {
            painter.setPen(QPen(laneColors[edge.color], 2));
            painter.drawPath(edge.path());
        }
        const QColor nodeColor = laneColors[cell.nodeColor];
        // The disc is first filled with the row's background to hide the edges that meet in the
        // node, then outlined, which leaves a hollow ring.
        if (cell.headRing) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(background);
            painter.drawEllipse(cell.node, 6, 6);
            painter.setPen(QPen(nodeColor, 2.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(cell.node, 6, 6);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(nodeColor);
            painter.drawEllipse(cell.node, cell.nodeRadius, cell.nodeRadius);
        }
        if (cell.selectionRing) {
            painter.setPen(QPen(primary, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(cell.node, *cell.selectionRing, *cell.selectionRing);
        }
        painter.restore();

        // The age and the menu button on the right.
        const QRect menu = menuButtonRect(i);
        // The free right border of the text area. It moves further left once the age is drawn; a
        // date that cannot be parsed leaves that room to the subject.
        double right = menu.left() - 6;
        const std::optional<CommitDate> date = CommitDate::tryParse(commit.date);
        painter.setFont(graphDetailFont());
        if (date) {
            const QString age = date->age(now);
            const double ageWidth = detailMetrics.horizontalAdvance(age);
            painter.setPen(secondary);
            painter.drawText(QRectF(right - ageWidth, top, ageWidth, h), Qt::AlignVCenter | Qt::AlignRight, age);
            right -= ageWidth + 10;
        }
        paintAppIcon(painter, QRectF(menu.center().x() - 8, menu.center().y() - 8, 16, 16), AppIcon::moreHoriz,
                     i == _hovered || isSelected ? onSurface : secondary);

        // The subject, then the badges, the short id and the author.
        const double textLeft = column + 4;
        const double textTop = top + (h - block) / 2;
        painter.setFont(graphSubjectFont(isSelected));
        painter.setPen(onSurface);
        // In a narrow view right can fall left of textLeft, so the width is held at zero or more
        // here and in the rectangles below.
        const QString subject = QFontMetricsF(graphSubjectFont(isSelected))
                                    .elidedText(commit.subject, Qt::ElideRight, std::max(0.0, right - textLeft));
        painter.drawText(QRectF(textLeft, textTop, std::max(0.0, right - textLeft), subjectMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, subject);
        double x = textLeft;
        const double chipTop = textTop + subjectMetrics.height() + 3;
        painter.save();
        // Chips are not shortened when space runs out, so the clip keeps them from covering the
        // age and the menu button.
        painter.setClipRect(QRectF(textLeft, top, std::max(0.0, right - textLeft), h));
        for (const BadgeHit &hit : badgeRects(i)) {
            const RefBadge &badge = hit.badge;
            // Inset by half a pixel so that the one pixel outline stays inside the chip's
            // rectangle.
            const QRectF chip = hit.rect.adjusted(0.5, 0.5, -0.5, -0.5);
            QColor ink = secondary;
            if (badge.kind == RefBadgeKind::head) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(primary);
                ink = theme->color(SchemeRole::onPrimary);
            } else if (badge.kind == RefBadgeKind::branch) {
                QColor outline = primary;
                outline.setAlphaF(0.5);
                painter.setPen(QPen(outline, 1));
                painter.setBrush(Qt::NoBrush);
                ink = primary;
            } else {
                painter.setPen(QPen(toQColor(tokens.subtleBorderColor()), 1));
                painter.setBrush(Qt::NoBrush);
            }
            painter.drawRoundedRect(chip, 4, 4);
            // From here cx moves by the same amounts badgeWidth added up: padding, leading icon,
            // label, trailing icon.
            double cx = hit.rect.left() + 5;
            if (const std::optional<AppIcon> icon = badgeKindIcon(badge.kind)) {
                const QColor iconColor = badge.kind == RefBadgeKind::remote ? toQColor(status.warning) : secondary;
                paintAppIcon(painter, QRectF(cx, hit.rect.center().y() - graphBadgeIcon / 2, graphBadgeIcon, graphBadgeIcon),
                             *icon, iconColor);
                cx += graphBadgeIcon + 3;
            }
            const QFont font = graphBadgeFont(badge.kind == RefBadgeKind::head);
            const double labelWidth = QFontMetricsF(font).horizontalAdvance(badge.label);
            painter.setFont(font);
            painter.setPen(ink);
            painter.drawText(QRectF(cx, hit.rect.top(), labelWidth + 1, hit.rect.height()), Qt::AlignVCenter, badge.label);
            cx += labelWidth;
            if (hasTrailingMarker(badge))
                paintAppIcon(painter,
                             QRectF(cx + 3, hit.rect.center().y() - graphBadgeIcon / 2, graphBadgeIcon, graphBadgeIcon),
                             AppIcon::openInNew, ink);
            // After the last chip this is where the id and author start; without badges x stays at
            // the subject's left edge.
            x = hit.rect.right() + detailMetrics.horizontalAdvance(u' ');
        }
        painter.setFont(graphDetailFont());
        painter.setPen(secondary);
        painter.drawText(QRectF(x, chipTop, std::max(0.0, right - x), chipHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         commit.oid.left(8) + QStringLiteral(" · ") + commit.author);
        // Also lifts the clip, which would otherwise cut off the next row's background and graph.
        painter.restore();
    }

    // The footer row.
    if (const std::optional<QString> footer = footerText()) {
        // The footer follows the last commit directly, so its top is the commit count times the
        // row height.
        const int top = count * h - scroll;
        if (top < viewport()->height()) {
            painter.setFont(appTextFont(13, QFont::DemiBold));
            painter.setPen(footerEnabled() ? primary : theme->disabledColor());
            painter.drawText(QRect(0, top, width, h), Qt::AlignCenter, *footer);
        }
    }
}

// Accepts any index and clamps it, so key handlers can step past either end. For a commit that is
// already selected it only scrolls it back into view, without a signal.
void HistoryGraph::selectIndex(int index)
{
    if (_rows.isEmpty())
        return;
    const int clamped = std::clamp(index, 0, int(_rows.size()) - 1);
    const GitCommit &commit = _rows[clamped].commit;
    if (_selected && *_selected == commit.oid) {
        reveal();
        return;
    }
    Q_EMIT selectRequested(commit);
}

// Scrolls as little as needed to show the whole selected row, from the event loop rather than at
// once, so that pending layout can settle first. With rows of 54, row 20 ends at 1134; a 600 pixel
// view at offset 0 moves to 534.
void HistoryGraph::reveal(int attempts)
{
    QPointer<HistoryGraph> self(this);
    QTimer::singleShot(0, this, [self, attempts] {
        if (!self)
            return;
        // Looked up when the timer fires, not when it was set, so a selection that changed in
        // between is the one revealed.
        const int index = self->indexOf(self->_selected);
        if (index < 0)
            return;
        const int h = self->rowHeightPixels();
        const int top = index * h;
        const int bottom = top + h;
        QScrollBar *bar = self->verticalScrollBar();
        const int offset = bar->value();
        const int viewport = self->viewport()->height();
        int target;
        if (top < offset)
            target = top;
        else if (bottom > offset + viewport)
            target = bottom - viewport;
        else
            return;
        // The scroll range does not reach the target yet, so another turn of the event loop is
        // given. When the attempts are used up, the target is clamped to the range as it stands.
        if (target > bar->maximum() && attempts > 0) {
            self->reveal(attempts - 1);
            return;
        }
        bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
    });
}

std::vector<AppMenuEntry<CommitChoice>> HistoryGraph::menuItems(const GitCommit &commit) const
{
    std::vector<AppMenuEntry<CommitChoice>> entries = commitMenuItems(commit, _badges.value(commit.oid), _head, _selected);
    for (AppMenuEntry<CommitChoice> &entry : entries) {
        auto *item = std::get_if<AppMenuItem<CommitChoice>>(&entry);
        if (!item)
            continue;
        // An unavailable action stays in the menu, disabled, with the reason as its tooltip.
        // Entries that are not items are passed over above.
        if (const std::optional<QString> reason = unavailable(item->value.action)) {
            item->enabled = false;
            item->tooltip = *reason;
        }
    }
    return entries;
}

std::optional<QString> HistoryGraph::unavailable(CommitAction action) const
{
    // A reason means the action is blocked. Without a callback every action counts as available.
    return _unavailable ? _unavailable(action) : std::nullopt;
}

// Copying and inspecting are dealt with here; the remaining actions are passed to the host as
// signals.
void HistoryGraph::act(const CommitChoice &choice, const GitCommit &commit)
{
    switch (choice.action) {
    case CommitAction::copyHash:
        QGuiApplication::clipboard()->setText(commit.oid);
        return;
    case CommitAction::copySubject:
        QGuiApplication::clipboard()->setText(commit.subject);
        return;
    case CommitAction::inspect:
        Q_EMIT selectRequested(commit);
        return;
    case CommitAction::offer:
        if (choice.badge)
            Q_EMIT offerRequested(*choice.badge);
        return;
    case CommitAction::cherryPick:
    case CommitAction::revert:
        // A merge commit has more than one parent, so cherry-pick and revert are dropped for it
        // here, whatever the menu offered.
        if (isMergeCommit(commit))
            return;
        break;
    default:
        break;
    }
    Q_EMIT actionRequested(choice, commit);
}

void HistoryGraph::contextMenu(QPoint globalPosition, const GitCommit &commit)
{
    // The lambda captures nothing and takes its arguments by value, so they live in the
    // coroutine's frame while the menu is open. A reference to a commit could dangle by then,
    // because setHistory may replace the rows.
    auto show = [](QPointer<HistoryGraph> self, std::vector<AppMenuEntry<CommitChoice>> entries, QPoint position,
                   GitCommit commit) -> QCoro::Task<> {
        QCoro::Task<std::optional<CommitChoice>> menu = showAppContextMenu<CommitChoice>(self, entries, position);
        const std::optional<CommitChoice> choice = co_await menu;
        // The widget may be gone after the wait, so it is reached again through the guarded
        // pointer and not through this. A menu closed without a choice does nothing.
        HistoryGraph &graph = requireOwner(self);
        if (choice)
            graph.act(*choice, commit);
    };
    detach(show(QPointer<HistoryGraph>(this), menuItems(commit), globalPosition, commit));
}

void HistoryGraph::mousePressEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const int row = rowAt(position);
    if (row < 0)
        return;
    if (row == _rows.size()) {
        if (event->button() == Qt::LeftButton && footerEnabled())
            Q_EMIT olderRequested();
        return;
    }
    // A copy, because code run by the menu or a signal may replace _rows.
    const GitCommit commit = _rows[row].commit;
    if (event->button() == Qt::RightButton) {
        contextMenu(event->globalPosition().toPoint(), commit);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Tested before the selection step, so a click on the menu button opens the menu without
    // selecting the row. A right click leaves the selection alone too.
    if (menuButtonRect(row).contains(position)) {
        const QRect button = menuButtonRect(row);
        contextMenu(viewport()->mapToGlobal(button.bottomRight()), commit);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    selectIndex(row);
}

void HistoryGraph::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const int row = rowAt(position);
    for (const BadgeHit &hit : badgeRects(row))
        if (hit.rect.contains(position) && badgeHasAction(hit.badge) && !unavailable(CommitAction::offer)) {
            Q_EMIT offerRequested(hit.badge);
            return;
        }
    // Qt sends the second press of a quick pair as a double-click only, so it is handled as a
    // normal press; otherwise fast clicks on rows or the footer would be lost.
    mousePressEvent(event);
}

void HistoryGraph::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // The footer and the empty area count as no hover. The view is repainted only when the hovered
    // row changes, not on each move.
    const int hovered = row >= 0 && row < _rows.size() ? row : -1;
    if (hovered != _hovered) {
        _hovered = hovered;
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void HistoryGraph::leaveEvent(QEvent *event)
{
    _hovered = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

void HistoryGraph::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void HistoryGraph::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// Picks the tooltip from the most specific target to the least: a badge, the menu button, the full
// date within the right 120 pixels, then the subject.
bool HistoryGraph::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QPoint position = help->pos();
        const int row = rowAt(position);
        QString tip;
        if (row >= 0 && row < _rows.size()) {
            const GitCommit &commit = _rows[row].commit;
            for (const BadgeHit &hit : badgeRects(row))
                if (hit.rect.contains(position))
                    tip = badgeTooltip(hit.badge, badgeHasAction(hit.badge) && !unavailable(CommitAction::offer));
            if (tip.isEmpty() && menuButtonRect(row).contains(position))
                tip = QStringLiteral("Commit actions for ") + commit.oid.left(8);
            if (tip.isEmpty() && position.x() > viewport()->width() - 120) {
                if (const std::optional<CommitDate> date = CommitDate::tryParse(commit.date))
                    tip = date->label();
            }
            if (tip.isEmpty())
                tip = commit.subject;
        }
        // Over the footer or empty space there is no text, and a tip left from another row must
        // go.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void HistoryGraph::keyPressEvent(QKeyEvent *event)
{
    if (!handleKey(event))
        QAbstractScrollArea::keyPressEvent(event);
}

// Returns whether the key was used; keyPressEvent passes the rest to the base class. With nothing
// selected c is -1, which each case has to allow for.
bool HistoryGraph::handleKey(QKeyEvent *event)
{
    if (_rows.isEmpty())
        return false;
    const int c = indexOf(_selected);
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (event->key()) {
    case Qt::Key_Down:
        if (alt) {
            // Alt+Down follows the first parent. If that parent is not loaded the selection stays,
            // but the key still counts as used, so the view does not scroll instead.
            if (c >= 0 && !_rows[c].commit.parents.isEmpty()) {
                const int parent = indexOf(_rows[c].commit.parents.front());
                if (parent >= 0)
                    selectIndex(parent);
            }
            return true;
        }
        selectIndex(c < 0 ? 0 : c + 1);
        return true;
    case Qt::Key_Up:
        if (alt) {
            if (c >= 0) {
                const QString id = _rows[c].commit.oid;
                // Alt+Up scans upward and stops at the nearest row that lists the selected commit
                // as any of its parents.
                for (int i = c - 1; i >= 0; --i)
                    if (_rows[i].commit.parents.contains(id)) {
                        selectIndex(i);
                        break;
                    }
            }
            return true;
        }
        selectIndex(c < 0 ? 0 : c - 1);
        return true;
    case Qt::Key_PageDown:
        selectIndex(c < 0 ? pageRows() : c + pageRows());
        return true;
    case Qt::Key_PageUp:
        // Needs no check for a missing selection: a negative index is clamped to the first row.
        selectIndex(c - pageRows());
        return true;
    case Qt::Key_Home:
        selectIndex(0);
        return true;
    case Qt::Key_End:
        selectIndex(int(_rows.size()) - 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (c < 0)
            return false;
        Q_EMIT openRequested(_rows[c].commit);
        return true;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // F10 opens the menu only together with Shift; the Menu key needs no modifier.
        if (c < 0 || (event->key() == Qt::Key_F10 && !(event->modifiers() & Qt::ShiftModifier)))
            return false;
        {
            const int h = rowHeightPixels();
            // Held within the widget's height, so the menu still opens over the view when the
            // selected row is scrolled out of sight.
            const int y = std::clamp(c * h - verticalScrollBar()->value() + h / 2, 0, height());
            contextMenu(viewport()->mapToGlobal(QPoint(width() / 2, y)), _rows[c].commit);
        }
        return true;
    default:
        break;
    }
    // Compared as a standard shortcut rather than a fixed key, because the copy keys differ
    // between platforms.
    if (event->matches(QKeySequence::Copy)) {
        if (c < 0)
            return false;
        QGuiApplication::clipboard()->setText(_rows[c].commit.oid);
        return true;
    }
    return false;
}

}  // namespace quorl
