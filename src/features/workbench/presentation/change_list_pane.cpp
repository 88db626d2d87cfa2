/*
 * Shows the changed files with filters, group chips, row actions and the commit composer.
 * ChangeListPane gets its state through setInputs, and rebuild derives the shown changes, the rows
 * and the widgets' looks from it. User actions mostly go the other way: they emit a signal with
 * the wished filter, folders or changes, and the owner answers with new inputs. ChangeListView
 * handles hover, mouse and keyboard, and its delegate paints from the view's fields, so rebuild
 * sets these before it replaces the rows. Row geometry is shared between painting, clicks and
 * tooltips and must stay in step.
 */
#include "features/workbench/presentation/change_list_pane.h"
#include "shared/kit/custom_tooltip.h"

#include "core/platform/async.h"
#include "core/state/errors.h"
#include "features/images/presentation/image_difference_badge.h"
#include "features/workbench/presentation/commit_composer.h"
#include "features/workbench/presentation/panel_controls.h"
#include "shared/kit/app_menu.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace quorl {

namespace {

// A row of widgets that goes on in a new line when the next one does not fit, each at its own size
// hint: the group chips are never cut in a narrow list.
class WrappingRow final : public QLayout {
public:
    explicit WrappingRow(QWidget *parent) : QLayout(parent) {}
    ~WrappingRow() override
    {
        // A layout owns its items but not their widgets, so just the items are deleted here.
        // takeAt returns null once the list is empty, which ends the loop.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    // QList::value gives null for an index out of range, which is how QLayout's own code notices
    // the end of the items.
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same placement as setGeometry without moving anything, so the announced height and
    // the real one cannot differ.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        // Every item on one line.
        const QMargins margins = contentsMargins();
        int width = 0;
        int height = 0;
        for (const QLayoutItem *item : _items) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            // Spacing goes between items, not in front of the first: hints of 40 and 60 with a
            // spacing of 4 make 104.
            width += (width ? spacing() : 0) + hint.width();
            height = std::max(height, hint.height());
        }
        return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
    }
    QSize minimumSize() const override
    {
        // As narrow as the widest item.
        const QMargins margins = contentsMargins();
        QSize size;
        for (const QLayoutItem *item : _items)
            if (!item->isEmpty())
                size = size.expandedTo(item->sizeHint());
        return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    void setGeometry(const QRect &rect) override
    {
        // The base class stores the rectangle that geometry() returns; the items are moved by
        // place.
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // The height the items take in rect's width; moves them there when apply is set.
    int place(const QRect &rect, bool apply) const
    {
        // With side margins of 8, a bottom margin of 4, spacing 4 and a width of 200, the line
        // runs from 8 to 192. Chips of 60, 70 and 80 start at 8, 72 and 146; the third would end
        // at 226, so it moves to a second line. At a chip height of 22 the result is 22 + 4 + 22 +
        // 4 = 52.
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.left();
        int y = area.top();
        int line = 0;
        for (QLayoutItem *item : _items) {
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            // QRect::right() is the last pixel inside, hence the + 1. An item at the start of a
            // line stays there even when it is too wide, since a new line would give it no more
            // room.
            if (x > area.left() && x + hint.width() > area.right() + 1) {
                x = area.left();
                y += line + spacing();
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + spacing();
            line = std::max(line, hint.height());
        }
        return y + line - rect.top() + contentsMargins().bottom();
    }

    QList<QLayoutItem *> _items;
};

// The width and height of a row action's clickable square; the glyph painted in its middle is 15
// px. The label also gives up this width for each button.
constexpr int changeRowButton = 28;
// Shares the menu's int values with the ChangeKind numbers, so it must differ from each of them.
constexpr int changeClearFilters = 100;

// Paints the rows: headers, folders and files, with the hovered row's actions.
class ChangeRowDelegate : public QStyledItemDelegate {
public:
    // Keeps no state of its own: hover, selection, badges and buttons are read from the view on
    // each paint.
    explicit ChangeRowDelegate(ChangeListView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // Row heights differ by kind, so the view is asked per row.
        return QSize(200, _view->rowHeight(index.row()));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The offsets here are repeated in rowButtons and viewportEvent. A change to a margin, the
        // badge's place or the status letter's width has to be made there as well, or clicks and
        // tooltips miss what is drawn.
        const AppThemeRef theme = appThemeOf(_view);
        const AppThemeTokens tokens = theme->tokens();
        const QColor secondary = toQColor(tokens.secondaryTextColor());
        const QColor onSurface = theme->color(SchemeRole::onSurface);
        const QRect rect = option.rect;
        const ChangeListRow &row = _view->rowsModel()->row(index.row());
        // The helpers below leave their font and pen set; the restore at the end keeps them out of
        // the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool hovered = index.row() == _view->hoveredRow();
        const std::optional<ImageDifference> difference = _view->badgeOf(index.row());
        const int badgeWidth = _view->badgeWidth(index.row());
        // Painted in front of the row fills further down only in code order: hover and selection
        // are filled later, over the same rectangle.
        if (difference) {
            // Files keep their status letter at the end; folders and scopes end with the badge.
            const double end = std::holds_alternative<ChangeFileRow>(row) ? rect.right() - 10 - 16 - 6 : rect.right() - 10;
            ImageDifferenceBadges::paint(*painter, QRectF(end - badgeWidth, rect.top(), badgeWidth, rect.height()),
                                         *difference, *theme);
        }
        if (const auto *scope = std::get_if<ChangeScopeRow>(&row)) {
            painter->setFont(appTextFont(12, QFont::DemiBold));
            painter->setPen(secondary);
            painter->drawText(rect.adjusted(10, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              scopeWord(scope->scope) + QStringLiteral(" · ") + QString::number(scope->count));
        } else if (const auto *folder = std::get_if<ChangeFolderRow>(&row)) {
            if (hovered)
                painter->fillRect(rect, toQColor(tokens.rowHoverColor()));
            // The pane leaves this property empty while a text filter is set, so folders are then
            // drawn open, which matches the rows it builds.
            const bool collapsed = _view->property("collapsedKeys").toStringList().contains(folder->id());
            // Each level of depth indents by 15 px. At depth 2 the chevron starts at 41, the
            // folder icon at 59 and the label at 81.
            double x = rect.left() + folder->depth * 15 + 11;
            paintAppIcon(*painter, QRectF(x, rect.center().y() - 8, 16, 16),
                         collapsed ? AppIcon::chevronRight : AppIcon::expandMore, secondary);
            x += 18;
            paintAppIcon(*painter, QRectF(x, rect.center().y() - 8, 16, 16),
                         collapsed ? AppIcon::folder : AppIcon::folderOpen, secondary);
            x += 22;
            const QString count = QString::number(folder->count);
            painter->setFont(appTextFont(11.5));
            const double countWidth = QFontMetricsF(painter->font()).horizontalAdvance(count);
            painter->setPen(secondary);
            painter->drawText(
                QRectF(rect.right() - 10 - badgeWidth - countWidth, rect.top(), countWidth, rect.height()),
                Qt::AlignVCenter, count);
            painter->setFont(appTextFont(13));
            painter->setPen(onSurface);
            // The 16 is the margin of 10 at the end plus a gap of 6 before the count, the same
            // edge from which rowButtons places its buttons.
            const double right = rect.right() - 16 - badgeWidth - countWidth - actionsWidth(index.row());
            painter->drawText(QRectF(x, rect.top(), std::max(0.0, right - x), rect.height()), Qt::AlignVCenter,
                              QFontMetricsF(painter->font()).elidedText(folder->label, Qt::ElideRight,
                                                                        std::max(0.0, right - x)));
        } else {
            const ChangeFileRow &file = std::get<ChangeFileRow>(row);
            // The selection is the id the pane passes in, not the view's current index, so moving
            // by keyboard does not change the highlight.
            const bool selected = _view->selectedId && *_view->selectedId == file.change.id();
            if (selected)
                painter->fillRect(rect, toQColor(tokens.selectedRowColor()));
            else if (hovered)
                painter->fillRect(rect, toQColor(tokens.rowHoverColor()));
            if (selected)
                painter->fillRect(QRect(rect.left(), rect.top(), 3, rect.height()), theme->color(SchemeRole::primary));
            double x = rect.left() + file.depth * 15 + 10;
            paintAppIcon(*painter, QRectF(x, rect.center().y() - 8, 16, 16),
                         file.change.isImage() ? AppIcon::image : AppIcon::file, secondary);
            x += 22;
            const QRectF badge(rect.right() - 10 - 16, rect.top(), 16, rect.height());
            paintChangeStatusBadge(*painter, badge, file.change, *theme);
            // Long paths are elided in front of the badge and the actions. On the row that shows
            // actions the label gets narrower by 28 px per button; elsewhere actionsWidth is 0.
            const double right = badge.left() - 6 - badgeWidth - actionsWidth(index.row());
            paintChangePathLabel(*painter, QRectF(x, rect.top(), std::max(0.0, right - x), rect.height()), file.change,
                                 _view->compactPaths, *theme);
        }
        // The row actions.
        for (const ChangeListView::RowButton &button : _view->rowButtons(index.row())) {
            const AppIcon icon = button.action == ChangeMenuAction::discard ? AppIcon::undo
                                 : button.action == ChangeMenuAction::stage ? AppIcon::add
                                                                            : AppIcon::remove;
            QColor ink = _view->busy ? theme->disabledColor() : onSurface;
            const QRectF glyph(button.rect.center().x() - 7.5, button.rect.center().y() - 7.5, 15, 15);
            paintAppIcon(*painter, glyph, icon, ink);
        }
        painter->restore();
    }

    int actionsWidth(int row) const { return int(_view->rowButtons(row).size()) * changeRowButton; }

private:
    ChangeListView *_view;
};

QToolButton *changeToggle(QWidget *parent, const QString &key, const QString &tooltip, AppIcon icon)
{
    QToolButton *button = panelIconButton(parent, key, tooltip);
    button->setCheckable(true);
    // The icon is kept as a property because its colour is part of the pixmap: styleChangeToggle
    // draws it anew for each state.
    button->setProperty("changeIcon", int(icon));
    return button;
}

// The toggles' one look: primary at 16% behind a selected one, primary ink on it.
void styleChangeToggle(QToolButton *button, bool selected)
{
    const AppThemeRef theme = appThemeOf(button);
    QColor ink = selected ? theme->color(SchemeRole::primary) : theme->color(SchemeRole::onSurfaceVariant);
    if (!button->isEnabled())
        ink = theme->disabledColor();
    // A checkable button flips itself when clicked; this puts it back to what the inputs say. It
    // does not emit clicked, so no new request follows.
    button->setChecked(selected);
    button->setIcon(appIcon(AppIcon(button->property("changeIcon").toInt()), ink));
    QPalette palette = button->palette();
    QColor fill = theme->color(SchemeRole::primary);
    fill.setAlphaF(selected ? 0.16 : 0);
    palette.setColor(QPalette::Button, fill);
    button->setPalette(palette);
    // Without this the palette's button colour would not be filled in behind the button by the
    // widget itself.
    button->setAutoFillBackground(selected);
}

}  // namespace

ChangeListView::ChangeListView(QWidget *parent)
    : QListView(parent), _model(new ChangeListModel(this)), _badges(new ImageDifferenceBadges(this))
{
    // New values repaint the rows of their keys that show, once a frame.
    connect(_badges, &ImageDifferenceBadges::keysChanged, this, [this](const QSet<QString> &keys) {
        // One key can belong to several rows, and _badgeRows may be older than the model, so row
        // numbers are checked against rowCount first. Rows outside the viewport cost no repaint.
        const QRect shown = viewport()->rect();
        QRegion dirty;
        for (const QString &key : keys)
            for (int row : _badgeRows.value(key))
                if (row < _model->rowCount())
                    if (const QRect rect = visualRect(_model->index(row)); rect.intersects(shown))
                        dirty += rect;
        if (!dirty.isEmpty())
            viewport()->update(dirty);
    });
    // A badge's sentence is its row's accessible description.
    _model->describeRow = [this](int row) {
        const std::optional<ImageDifference> difference = badgeOf(row);
        return difference ? difference->description() : QString();
    };
    setObjectName(QStringLiteral("file-list"));
    setModel(_model);
    setItemDelegate(new ChangeRowDelegate(this));
    // Without tracking, Qt sends move events just while a button is held, and hover would not
    // follow the pointer.
    setMouseTracking(true);
    // The highlighted file comes from selectedId; the current index is still used for keyboard
    // actions.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    // Long lists are laid out in portions of 2000 rows, so the first ones can be used while the
    // rest follows.
    setLayoutMode(QListView::Batched);
    setBatchSize(2000);
    verticalScrollBar()->setObjectName(QStringLiteral("file-list-scrollbar"));
}

void ChangeListView::setImageDifferences(ImageDifferenceIndex *index)
{
    if (index == _badges->index())
        return;
    // The index is put in place without keys first, because watchBadges reads it back from _badges
    // before it collects the keys of the current rows.
    _badges->watch(index, {});
    watchBadges();
}

// The key under which a row's badge is looked up, or an empty one for a row without a badge:
// headers of a commit and files that are not images. Scope headers and folders use folder keys, so
// they show a value for what lies below them.
QString ChangeListView::badgeKey(int row) const
{
    const ChangeListRow &value = _model->row(row);
    if (const auto *scope = std::get_if<ChangeScopeRow>(&value))
        return scope->scope == ChangeScope::commit ? QString() : ImageDifferenceIndex::folderKey(scope->scope, QString());
    if (const auto *folder = std::get_if<ChangeFolderRow>(&value))
        return ImageDifferenceIndex::folderKey(folder->scope, folder->fullPath());
    const GitChange &change = std::get<ChangeFileRow>(value).change;
    return change.isImage() ? ImageDifferenceIndex::fileKey(change) : QString();
}

// Has to run after each change of the rows, since _badgeRows stores row numbers. rebuild calls it
// right after setRows.
void ChangeListView::watchBadges()
{
    _badgeRows.clear();
    if (!_badges->index()) {
        _badges->watch(nullptr, {});
        return;
    }
    QStringList keys;
    for (int row = 0; row < _model->rowCount(); ++row) {
        QString key = badgeKey(row);
        if (key.isEmpty())
            continue;
        QList<int> &rows = _badgeRows[key];
        // The first row of a key adds it to the watched list; further rows with the same key just
        // join its row list.
        if (rows.isEmpty())
            keys.push_back(key);
        rows.push_back(row);
    }
    _badges->watch(_badges->index(), keys);
}

std::optional<ImageDifference> ChangeListView::badgeOf(int row) const
{
    // The range check makes this usable with -1 and with row numbers from before a refresh.
    if (!_badges->index() || row < 0 || row >= _model->rowCount())
        return std::nullopt;
    const QString key = badgeKey(row);
    return key.isEmpty() ? std::nullopt : _badges->valueOf(key);
}

int ChangeListView::badgeWidth(int row) const
{
    return int(ImageDifferenceBadges::width(badgeOf(row)));
}

int ChangeListView::rowHeight(int row) const
{
    const ChangeListRow &value = _model->row(row);
    if (std::holds_alternative<ChangeScopeRow>(value))
        return 28;
    if (std::holds_alternative<ChangeFolderRow>(value))
        return 34;
    const GitChange &change = std::get<ChangeFileRow>(value).change;
    // A renamed file shows two lines, so its height grows with the text: 23 * textScale + 12. At
    // scale 1 that is 35 and the usual 42 holds; at 1.5 it is 46.5, rounded up to 47.
    if (change.oldPath)
        return int(std::ceil(std::max(42.0, 12.5 * textScale + 12 + 10.5 * textScale)));
    return 42;
}

int ChangeListView::actionRow() const
{
    // The pointer wins over the keyboard: the focused current row shows its actions just while no
    // row is hovered.
    if (_hovered >= 0)
        return _hovered;
    if (hasFocus() && currentIndex().isValid())
        return currentIndex().row();
    return -1;
}

ChangeMenuTarget ChangeListView::targetOf(int row) const
{
    const ChangeListRow &value = _model->row(row);
    // Scopes and folders are resolved against the shown changes, so the filter in force goes into
    // what their actions cover.
    if (const auto *scope = std::get_if<ChangeScopeRow>(&value))
        return ChangeMenuTarget::ofScope(scope->scope, shown);
    if (const auto *folder = std::get_if<ChangeFolderRow>(&value))
        return ChangeMenuTarget::ofFolder(*folder, shown);
    return ChangeMenuTarget::file(std::get<ChangeFileRow>(value).change);
}

QList<ChangeListView::RowButton> ChangeListView::rowButtons(int row) const
{
    // The one place that works out which actions a row offers and where. Painting, clicks and
    // tooltips call it anew each time instead of storing rectangles, so scrolling or a refresh
    // cannot leave old ones behind.
    QList<RowButton> buttons;
    // _hovered can outlive the row it stood for after a refresh, hence the check against rowCount.
    if (row < 0 || row >= _model->rowCount() || row != actionRow())
        return buttons;
    const ChangeListRow &value = _model->row(row);
    if (const auto *scope = std::get_if<ChangeScopeRow>(&value); scope && scope->scope == ChangeScope::commit)
        return buttons;
    const QRect rect = visualRect(_model->index(row));
    const ChangeMenuTarget target = targetOf(row);
    // Right of the buttons: the badge of a file, the count of a folder, the margin of a header.
    int right = rect.right() - 10 - badgeWidth(row);
    if (std::holds_alternative<ChangeFileRow>(value))
        right -= 22;
    else if (const auto *folder = std::get_if<ChangeFolderRow>(&value))
        right -= int(QFontMetricsF(appTextFont(11.5)).horizontalAdvance(QString::number(folder->count))) + 6;
    struct Entry {
        ChangeMenuAction action;
        QList<GitChange> changes;
        QString label;
    };
    // The order is fixed as discard, stage, unstage; an action without changes is left out and
    // takes no space.
    const Entry entries[] = {{ChangeMenuAction::discard, target.discardable(), target.discardLabel()},
                             {ChangeMenuAction::stage, target.stageable(), target.stageLabel()},
                             {ChangeMenuAction::unstage, target.unstageable(), target.unstageLabel()}};
    QList<RowButton> ordered;
    for (const Entry &entry : entries)
        if (!entry.changes.isEmpty())
            ordered.push_back({QRect(), entry.action, entry.changes, entry.label});
    // The group ends at right and is filled from its left edge. For a file row ending at 299
    // without a badge, right is 267; with discard and stage the buttons start at 211 and 239.
    int x = right - int(ordered.size()) * changeRowButton;
    for (RowButton &button : ordered) {
        button.rect = QRect(x, rect.center().y() - changeRowButton / 2, changeRowButton, changeRowButton);
        x += changeRowButton;
        buttons.push_back(button);
    }
    return buttons;
}

void ChangeListView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const int hovered = index.isValid() ? index.row() : -1;
    if (hovered != _hovered) {
        _hovered = hovered;
        // Repaints the whole viewport, because the old row loses its fill and buttons as the new
        // one gains them, and the focused row may change too.
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

void ChangeListView::leaveEvent(QEvent *event)
{
    // With no row hovered, the actions go back to the current row if the list has the focus.
    _hovered = -1;
    viewport()->update();
    QListView::leaveEvent(event);
}

void ChangeListView::mousePressEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return QListView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // A press can come without a move before it, for example after the rows changed under a
        // still pointer. rowButtons answers for the action row only, so this row must be the
        // hovered one first.
        _hovered = index.row();
        for (const RowButton &button : rowButtons(index.row()))
            if (button.rect.contains(position)) {
                // Returns even while busy, so that a press on a disabled button does not open the
                // row beneath it.
                if (!busy)
                    Q_EMIT buttonPressed(button.action, button.changes);
                return;
            }
        // Keyboard use goes on from the clicked row, so it becomes current and the list takes the
        // focus before anyone hears of the activation.
        setCurrentIndex(index);
        setFocus(Qt::MouseFocusReason);
        Q_EMIT rowActivated(index.row());
        return;
    }
    QListView::mousePressEvent(event);
}

void ChangeListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        Q_EMIT menuRequested(index.row(), event->globalPos());
}

void ChangeListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const bool menuKey = event->key() == Qt::Key_Menu
                         || (event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier));
    if (menuKey && current.isValid()) {
        const QRect rect = visualRect(current);
        Q_EMIT menuRequested(current.row(), viewport()->mapToGlobal(QPoint(rect.left() + 16, rect.bottom())));
        return;
    }
    // The same signal as a click, so Enter and Space review a file or toggle a folder.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && current.isValid()) {
        Q_EMIT rowActivated(current.row());
        return;
    }
    QListView::keyPressEvent(event);
}

bool ChangeListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        // The most specific text wins: a button's label, then the badge's sentence, then the
        // status or path of a file or the full path of a folder.
        QString tip;
        if (index.isValid()) {
            for (const RowButton &button : rowButtons(index.row()))
                if (button.rect.contains(help->pos()))
                    tip = button.label;
            const ChangeListRow &row = _model->row(index.row());
            if (const std::optional<ImageDifference> difference = badgeOf(index.row()); tip.isEmpty() && difference) {
                const QRect rect = visualRect(index);
                // The same right edge as in paint: 32 is the margin of 10, the letter's 16 and a
                // gap of 6. A badge 40 px wide on a file row therefore answers from 71 to 32 px
                // left of the row's right edge.
                const int end = std::holds_alternative<ChangeFileRow>(row) ? rect.right() - 32 : rect.right() - 10;
                if (help->pos().x() <= end && help->pos().x() > end - badgeWidth(index.row()))
                    tip = difference->description();
            }
            if (tip.isEmpty()) {
                if (const auto *file = std::get_if<ChangeFileRow>(&row)) {
                    const QRect rect = visualRect(index);
                    tip = help->pos().x() > rect.right() - 30 ? changeStatusTooltip(file->change)
                                                               : file->change.displayPath();
                } else if (const auto *folder = std::get_if<ChangeFolderRow>(&row)) {
                    tip = folder->fullPath();
                }
            }
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Reported as handled, so the base class does not go on to look for a tooltip in the
        // model.
        return true;
    }
    return QListView::viewportEvent(event);
}

ChangeListPane::ChangeListPane(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *toolbar = new QWidget(this);
    auto *toolbarRow = new QHBoxLayout(toolbar);
    toolbarRow->setContentsMargins(10, 6, 6, 2);
    toolbarRow->setSpacing(2);
    _title = new QLabel(toolbar);
    _title->setObjectName(QStringLiteral("change-title"));
    _title->setFont(appTextFont(12, QFont::DemiBold));
    // The title's own width is ignored, so a long one is cut off instead of pushing the buttons
    // out of a narrow pane.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    toolbarRow->addWidget(_title, 1);
    // The entries are built by a callback from the current inputs; the chosen value is a
    // ChangeKind as int or changeClearFilters.
    _status = new AppMenuButton<int>([this] { return statusMenuEntries(); },
                                     [this](const int &value) {
                                         if (value == changeClearFilters)
                                             clearFilters();
                                         else
                                             toggleKind(ChangeKind(value));
                                     },
                                     toolbar, AppMenuAlign::end);
    _status->setObjectName(QStringLiteral("status-filter"));
    _status->setAutoRaise(true);
    _status->setFixedSize(28, 28);
    _status->setProperty("changeIcon", int(AppIcon::filter));
    _images = changeToggle(toolbar, QStringLiteral("images-only"), QStringLiteral("Images only"), AppIcon::image);
    _tree = changeToggle(toolbar, QStringLiteral("file-tree"), QStringLiteral("File tree"), AppIcon::tree);
    toolbarRow->addWidget(_status);
    toolbarRow->addWidget(_images);
    toolbarRow->addWidget(_tree);
    column->addWidget(toolbar);
    connect(_images, &QToolButton::clicked, this, [this] {
        // The wish is worked out from the inputs, not from the button's checked state, which has
        // already flipped by now.
        ChangeFilter next = _inputs.filter;
        next.imagesOnly = !next.imagesOnly;
        Q_EMIT filterChanged(next);
    });
    connect(_tree, &QToolButton::clicked, this, [this] { Q_EMIT treeChanged(!_inputs.tree); });

    auto *filterRow = new QWidget(this);
    auto *filterLayout = new QHBoxLayout(filterRow);
    filterLayout->setContentsMargins(8, 2, 8, 4);
    _filter = new QLineEdit(filterRow);
    _filter->setObjectName(QStringLiteral("filter"));
    _filter->setPlaceholderText(QStringLiteral("Filter files"));
    _filter->addAction(appIcon(AppIcon::search, toQColor(appThemeOf(this)->tokens().secondaryTextColor())),
                       QLineEdit::LeadingPosition);
    _filterClear = new QToolButton(filterRow);
    _filterClear->setObjectName(QStringLiteral("filter-clear"));
    setAppTooltip(_filterClear, QStringLiteral("Clear file filter"));
    _filterClear->setAutoRaise(true);
    _filterClear->setFixedSize(24, 24);
    _filterClear->setVisible(false);
    filterLayout->addWidget(_filter, 1);
    filterLayout->addWidget(_filterClear);
    column->addWidget(filterRow);
    // textEdited fires for typing but not for setText, so the text written by rebuild does not
    // come back as a new filter.
    connect(_filter, &QLineEdit::textEdited, this, [this](const QString &text) {
        ChangeFilter next = _inputs.filter;
        next.text = text;
        Q_EMIT filterChanged(next);
    });
    connect(_filterClear, &QToolButton::clicked, this, [this] {
        // clear() does not emit textEdited either, which is why the new filter is sent by hand.
        _filter->clear();
        ChangeFilter next = _inputs.filter;
        next.text.clear();
        Q_EMIT filterChanged(next);
    });

    _counters = new QWidget(this);
    auto *chipRow = new WrappingRow(_counters);
    chipRow->setContentsMargins(8, 0, 8, 4);
    chipRow->setSpacing(4);
    // This order fixes the indexes in _chips; groupChip and the arrays in rebuild rely on it.
    const ChangeGroup groups[] = {ChangeGroup::all, ChangeGroup::unstaged, ChangeGroup::staged};
    for (int i = 0; i < 3; ++i) {
        auto *chip = new QToolButton(_counters);
        chip->setObjectName(QStringLiteral("change-group-") + toName(groups[i]));
        chip->setCheckable(true);
        chip->setAutoRaise(true);
        chip->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const ChangeGroup group = groups[i];
        connect(chip, &QToolButton::clicked, this, [this, group] { chooseGroup(group); });
        chipRow->addWidget(chip);
        _chips[i] = chip;
    }
    column->addWidget(_counters);

    _body = new QStackedWidget(this);
    _list = new ChangeListView(_body);
    connect(_list, &ChangeListView::menuRequested, this, [this](int row, QPoint position) { openMenu(row, position); });
    connect(_list, &ChangeListView::buttonPressed, this,
            [this](ChangeMenuAction action, const QList<GitChange> &changes) {
                // The button brings its changes along, so path and change stay unset. That is
                // enough for stage, unstage and discard, the actions a row button can have.
                ChangeMenuTarget target;
                target.changes = changes;
                act(action, target);
            });
    connect(_list, &ChangeListView::rowActivated, this, [this](int row) {
        // Scope headers match neither branch, so activating one does nothing.
        const ChangeListRow &value = _list->rowsModel()->row(row);
        if (const auto *file = std::get_if<ChangeFileRow>(&value)) {
            Q_EMIT reviewRequested(file->change);
        } else if (const auto *folder = std::get_if<ChangeFolderRow>(&value)) {
            toggleFolder(*folder);
        }
    });
    _emptyBox = new QWidget(_body);
    auto *emptyColumn = new QVBoxLayout(_emptyBox);
    emptyColumn->addStretch(1);
    _empty = new QLabel(_emptyBox);
    _empty->setObjectName(QStringLiteral("change-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    emptyColumn->addWidget(_empty);
    _emptyClear = new QToolButton(_emptyBox);
    _emptyClear->setObjectName(QStringLiteral("empty-clear-filters"));
    _emptyClear->setText(QStringLiteral("Clear filters"));
    _emptyClear->setAutoRaise(true);
    emptyColumn->addWidget(_emptyClear, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    connect(_emptyClear, &QToolButton::clicked, this, [this] { clearFilters(); });
    _loadingBox = centredSpinner(_body);
    _body->addWidget(_list);
    _body->addWidget(_emptyBox);
    _body->addWidget(_loadingBox);
    column->addWidget(_body, 1);

    _composerBox = new QScrollArea(this);
    // The casts here and in setComposer hold because the box is created as a QScrollArea just
    // above.
    static_cast<QScrollArea *>(_composerBox)->setWidgetResizable(true);
    static_cast<QScrollArea *>(_composerBox)->setFrameShape(QFrame::NoFrame);
    _composerBox->setVisible(false);
    column->addWidget(_composerBox);
    // Comes last, since it touches nearly each widget made above; before the first inputs it shows
    // the empty list.
    rebuild();
}

std::exception_ptr ChangeListPane::closedError()
{
    return std::make_exception_ptr(StateError(QStringLiteral("The change list was closed.")));
}

QToolButton *ChangeListPane::groupChip(ChangeGroup group) const
{
    switch (group) {
    case ChangeGroup::all:
        return _chips[0];
    case ChangeGroup::unstaged:
        return _chips[1];
    case ChangeGroup::staged:
        return _chips[2];
    }
    return _chips[0];
}

void ChangeListPane::setComposer(CommitComposer *composer)
{
    _composer = composer;
    auto *area = static_cast<QScrollArea *>(_composerBox);
    // The scroll area takes ownership of the composer and deletes the widget it held before. A
    // null composer leaves that widget in place, and rebuild hides the box.
    if (composer)
        area->setWidget(composer);
    rebuild();
}

void ChangeListPane::setInputs(ChangeListInputs inputs)
{
    // Inputs are replaced as a whole, local changes such as the kinds set by toggleKind included.
    // rebuild finds out what really differs.
    _inputs = std::move(inputs);
    rebuild();
}

QString ChangeListPane::titleText() const
{
    const qsizetype all = _inputs.changes.size();
    // Reads "5 changed files", or "1 commit file" in the history, while nothing is filtered out,
    // and "2 of 5 files" otherwise. _shown must be up to date, so rebuild fills it first.
    if (_shown.size() == all)
        return QString::number(all) + (_inputs.filter.history ? QStringLiteral(" commit ") : QStringLiteral(" changed "))
               + (all == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    return QString::number(_shown.size()) + QStringLiteral(" of ") + QString::number(all) + QStringLiteral(" files");
}

QString ChangeListPane::emptyText() const
{
    if (!_shown.isEmpty())
        return {};
    // Comes before the test for an empty list, which would otherwise claim that a commit has no
    // changes when none is chosen yet.
    if (_inputs.filter.history && !_inputs.commitChosen)
        return QStringLiteral("Choose a commit in the graph.");
    if (_inputs.filter.history && _inputs.changes.isEmpty())
        return QStringLiteral("No file changes in this commit.");
    if (!_inputs.filter.history && _inputs.changes.isEmpty())
        return QStringLiteral("Working tree clean");
    return QStringLiteral("No matching files.");
}

std::vector<AppMenuEntry<int>> ChangeListPane::statusMenuEntries() const
{
    std::vector<AppMenuEntry<int>> entries;
    entries.push_back(AppMenuHeader{QStringLiteral("Status")});
    const ChangeKindCounts counts = countChangeKinds(_inputs.changes, _inputs.filter);
    bool any = false;
    for (ChangeKind kind : allChangeKinds) {
        const bool chosen = _inputs.filter.kinds.contains(kind);
        // A chosen kind stays listed at a count of 0; otherwise the user could not untick it here.
        if (counts.of(kind) == 0 && !chosen)
            continue;
        any = true;
        AppMenuItem<int> item;
        item.value = int(kind);
        item.label = changeKindLabel(kind);
        item.detail = QString::number(counts.of(kind));
        item.checked = chosen;
        item.keepOpen = true;
        item.key = QStringLiteral("change-kind-") + toName(kind);
        entries.push_back(std::move(item));
    }
    // Without a kind to list, a line of text stands in, so the menu does not show a bare header.
    if (!any)
        entries.push_back(AppMenuContent{[](QWidget *parent) -> QWidget * {
                                             auto *line = new QLabel(QStringLiteral("No changed files"), parent);
                                             line->setContentsMargins(12, 6, 12, 6);
                                             return line;
                                         },
                                         QStringLiteral("no-changed-files")});
    entries.push_back(AppMenuDivider{});
    AppMenuItem<int> clear;
    clear.value = changeClearFilters;
    clear.label = QStringLiteral("Clear all filters");
    clear.enabled = _inputs.filter.active();
    clear.key = QStringLiteral("clear-file-filters");
    entries.push_back(std::move(clear));
    return entries;
}

void ChangeListPane::toggleKind(ChangeKind kind)
{
    ChangeFilter next = _inputs.filter;
    if (next.kinds.contains(kind))
        next.kinds.removeAll(kind);
    else
        next.kinds.push_back(kind);
    // The menu stays open: it reads the new kinds at once.
    _inputs.filter.kinds = next.kinds;
    Q_EMIT filterChanged(next);
}

void ChangeListPane::chooseGroup(ChangeGroup group)
{
    ChangeFilter next = _inputs.filter;
    // A click on the active group goes back to showing all groups, so a chip works as a switch.
    next.group = group == _inputs.filter.group ? ChangeGroup::all : group;
    Q_EMIT filterChanged(next);
    rebuild();  // the chips show the inputs until new ones arrive
}

void ChangeListPane::clearFilters()
{
    // Starts from the current filter instead of a new one, so its history flag survives the reset.
    ChangeFilter next = _inputs.filter;
    next.text.clear();
    next.group = ChangeGroup::all;
    next.imagesOnly = false;
    next.kinds.clear();
    Q_EMIT filterChanged(next);
}

void ChangeListPane::toggleFolder(const ChangeFolderRow &row)
{
    // With a text filter rebuild opens the folders whatever the collapsed set says, so a toggle
    // would change the set without a visible effect.
    if (!_inputs.filter.text.isEmpty())
        return;
    QSet<QString> next = _inputs.collapsed;
    // remove tells whether the id was there: a collapsed folder is opened by removing it, an open
    // one is collapsed by adding it.
    if (!next.remove(row.id()))
        next.insert(row.id());
    Q_EMIT collapsedChanged(next);
}

void ChangeListPane::act(ChangeMenuAction action, const ChangeMenuTarget &target)
{
    // Built from the repository's path and the target's relative one; the cases that use it check
    // target.path first.
    const QString absolute = target.path ? _inputs.repositoryPath + u'/' + *target.path : QString();
    switch (action) {
    case ChangeMenuAction::review:
        if (target.change)
            Q_EMIT reviewRequested(*target.change);
        return;
    case ChangeMenuAction::openWindow:
        if (target.change)
            Q_EMIT openWindowRequested(*target.change);
        return;
    case ChangeMenuAction::stage:
        // busy is tested here as well as when the menu is built, because work can start while the
        // menu is open. The same holds for unstage and discard.
        if (!_inputs.busy && !target.stageable().isEmpty())
            Q_EMIT stageRequested(target.stageable());
        return;
    case ChangeMenuAction::unstage:
        if (!_inputs.busy && !target.unstageable().isEmpty())
            Q_EMIT unstageRequested(target.unstageable());
        return;
    case ChangeMenuAction::discard:
        if (!_inputs.busy && !target.discardable().isEmpty())
            Q_EMIT discardRequested(target.discardable());
        return;
    case ChangeMenuAction::openFile:
        if (target.path)
            Q_EMIT openFileRequested(absolute);
        return;
    case ChangeMenuAction::reveal:
        if (target.path)
            Q_EMIT revealRequested(absolute);
        return;
    case ChangeMenuAction::toggleFolder:
        return;  // handled by the menu, which knows the row
    case ChangeMenuAction::copyRelative:
        if (target.path)
            QGuiApplication::clipboard()->setText(*target.path);
        return;
    case ChangeMenuAction::copyAbsolute:
        if (target.path)
            QGuiApplication::clipboard()->setText(absolute);
        return;
    case ChangeMenuAction::copyOld:
        if (target.change && target.change->oldPath)
            QGuiApplication::clipboard()->setText(*target.change->oldPath);
        return;
    }
}

void ChangeListPane::openMenu(int row, QPoint globalPosition)
{
    const ChangeMenuTarget target = _list->targetOf(row);
    // A copy, not a reference: folder points into it, and it stays valid whatever happens to the
    // model's rows.
    const ChangeListRow value = _list->rowsModel()->row(row);
    const auto *folder = std::get_if<ChangeFolderRow>(&value);
    const bool canToggle = folder && _inputs.filter.text.isEmpty();
    const bool collapsed = folder && _inputs.collapsed.contains(folder->id());
    std::vector<AppMenuEntry<ChangeMenuAction>> entries = changeMenuItems(target, _inputs.busy, canToggle, collapsed);
    if (entries.empty())
        return;
    // Row numbers can shift while the menu is open, so the row is found again by its key.
    const QString key = changeRowKey(value);
    // Captures nothing: the parameters are copied into the coroutine's frame and last through the
    // wait, which captures of this local lambda would not. The target is a copy too, so the choice
    // applies to the changes the menu was opened for.
    auto show = [](QPointer<ChangeListPane> self, std::vector<AppMenuEntry<ChangeMenuAction>> entries, QPoint position,
                   ChangeMenuTarget target, QString key, std::optional<ChangeFolderRow> folder) -> QCoro::Task<> {
        QCoro::Task<std::optional<ChangeMenuAction>> menu =
            showAppContextMenu<ChangeMenuAction>(self.data(), entries, position);
        const std::optional<ChangeMenuAction> chosen = co_await menu;
        ChangeListPane &pane = requireOwner(self);
        // Only while the row is still on screen.
        if (!chosen || pane._list->rowsModel()->indexOfKey(key) < 0)
            co_return;
        if (*chosen == ChangeMenuAction::toggleFolder && folder)
            pane.toggleFolder(*folder);
        else
            pane.act(*chosen, target);
    };
    // The folder goes along by value, since the pointer into the local copy ends with this
    // function.
    std::optional<ChangeFolderRow> folderRow;
    if (folder)
        folderRow = *folder;
    detach(show(QPointer<ChangeListPane>(this), std::move(entries), globalPosition, target, key, folderRow));
}

void ChangeListPane::rebuild()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    // A text filter shows its matches with the folders open. The set in the inputs is untouched,
    // so clearing the text brings the collapsed folders back.
    const QSet<QString> collapsed = _inputs.filter.text.isEmpty() ? _inputs.collapsed : QSet<QString>();
    // A refresh that brings the same changes under the same filter keeps the rows as they are.
    const bool rowsCurrent = _built && _built->changes == _inputs.changes && _built->filter == _inputs.filter
                             && _built->tree == _inputs.tree && _built->collapsed == collapsed;
    if (!rowsCurrent && !_inputs.filter.active()) {
        // Every change is shown: the same list, not a copy of it.
        _shown = _inputs.changes;
    } else if (!rowsCurrent) {
        _shown.clear();
        _shown.reserve(_inputs.changes.size());
        for (const GitChange &change : std::as_const(_inputs.changes))
            if (_inputs.filter.includes(change))
                _shown.push_back(change);
    }

    _title->setText(titleText());
    const int kinds = int(_inputs.filter.kinds.size());
    setAppTooltip(_status, kinds ? QStringLiteral("Filter by status (%1 selected)").arg(kinds)
                              : QStringLiteral("Filter by status"));
    styleChangeToggle(_images, _inputs.filter.imagesOnly);
    styleChangeToggle(_tree, _inputs.tree);
    {
        QColor ink = kinds ? theme->color(SchemeRole::primary) : theme->color(SchemeRole::onSurfaceVariant);
        _status->setIcon(appIcon(AppIcon::filter, ink));
    }
    // Setting the text moves the cursor to its end, so it is skipped when nothing differs;
    // otherwise typing in the middle of the filter would be disturbed.
    if (_filter->text() != _inputs.filter.text)
        _filter->setText(_inputs.filter.text);
    _filterClear->setIcon(appIcon(AppIcon::close, secondary));
    _filterClear->setVisible(!_inputs.filter.text.isEmpty());

    _counters->setVisible(!_inputs.filter.history);
    // The counts depend on the changes and the filter, both part of the comparison above, so they
    // are kept as long as the rows are.
    if (!rowsCurrent || !_counts)
        _counts = countChangeGroups(_inputs.changes, _inputs.filter);
    const ChangeGroupCounts counts = *_counts;
    const int values[] = {counts.all(), counts.unstaged, counts.staged};
    const ChangeGroup groups[] = {ChangeGroup::all, ChangeGroup::unstaged, ChangeGroup::staged};
    for (int i = 0; i < 3; ++i) {
        _chips[i]->setText(changeGroupLabel(groups[i]) + u' ' + QString::number(values[i]));
        _chips[i]->setChecked(_inputs.filter.group == groups[i]);
    }

    // Set before setRows, because the view asks for row heights and paints from these fields once
    // the model reports new rows.
    _list->shown = _shown;
    _list->busy = _inputs.busy;
    _list->selectedId = _inputs.selectedId;
    _list->textScale = _inputs.textScale;
    _list->compactPaths = _inputs.tree;
    QStringList collapsedKeys(collapsed.cbegin(), collapsed.cend());
    _list->setProperty("collapsedKeys", collapsedKeys);
    if (!rowsCurrent) {
        _list->rowsModel()->setRows(buildChangeRows(_shown, _inputs.tree, collapsed));
        // After setRows, as it records the new row numbers of the badge keys.
        _list->watchBadges();
        _built = BuiltRows{_inputs.changes, _inputs.filter, _inputs.tree, collapsed};
    }
    // Selection, busy state and the collapsed property change no model data, so no signal would
    // repaint them.
    _list->viewport()->update();

    // Loading comes first: while a commit's files are being read the list may still be empty, and
    // the empty text would be wrong.
    if (_inputs.filter.history && _inputs.historyLoading) {
        _body->setCurrentWidget(_loadingBox);
    } else if (_shown.isEmpty()) {
        _empty->setText(emptyText());
        setTextInk(_empty, secondary);
        // Offered when there are changes that a filter hides; in a clean tree clearing filters
        // would bring nothing back.
        _emptyClear->setVisible(!_inputs.changes.isEmpty() && _inputs.filter.active());
        _body->setCurrentWidget(_emptyBox);
    } else {
        _body->setCurrentWidget(_list);
    }
    _composerBox->setVisible(_composer && !_inputs.filter.history);
    fitComposer();
}

void ChangeListPane::fitComposer()
{
    // The composer gets the height it asks for, up to half the pane but with a limit no lower than
    // 120, and scrolls beyond it. In a pane of 600, a hint of 180 stays 180 and one of 400 becomes
    // 300; in a pane of 200 the limit is 120.
    if (_composer)
        _composerBox->setFixedHeight(std::min(_composer->sizeHint().height(), std::max(120, height() / 2)));
}

void ChangeListPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The limit depends on the pane's height, so it is worked out again on each resize.
    fitComposer();
}

}  // namespace quorl
