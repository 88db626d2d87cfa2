/*
 * Shows branches as a flat list of headings, notes and branch rows, and turns clicks and menu
 * choices into the caller's callbacks. BranchIndex makes the rows from the snapshot, the query and
 * the context; rebuild hands them to BranchListModel, which updates its old rows in place where it
 * can, and BranchRowDelegate paints them. A branch row refers to its branch by position in the
 * index, so index and rows have to be replaced together. Row clicks, buttons and menu choices end
 * in act, which checks an action again before running it.
 */
#include "features/navigation/presentation/branch_list.h"

#include "core/platform/async.h"
#include "shared/kit/app_menu.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <vector>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int buttonSize = 22;
constexpr int branchRowHeight = 38;
constexpr int headingRowHeight = 26;
constexpr int noteRowHeight = 22;

// The places of a branch row that answer on their own: the leading icon, the switch or open
// button and the menu button.
struct RowZones {
    QRect icon;
    QRect quick;  // empty when the row has no switch or open button
    QRect menu;
};

// Local branches other than the current checkout.
bool hasQuickButton(const GitBranch &branch) { return !branch.isRemote && !branch.isHead; }

// Shared by painting, tooltips and clicks, so what is drawn is what answers. In a row 300 wide and
// 38 high at 0,0 the menu button covers x 271 to 292 and the quick button, moved 24 to the left,
// 247 to 268. Without a quick button its rectangle stays empty and contains no point, so callers
// can test it without asking first.
RowZones zonesOf(const QRect &rect, const GitBranch &branch)
{
    RowZones zones;
    zones.icon = QRect(rect.left() + 10, rect.center().y() - 8, 16, 16);
    zones.menu = QRect(rect.right() - 6 - buttonSize, rect.center().y() - buttonSize / 2, buttonSize, buttonSize);
    if (hasQuickButton(branch))
        zones.quick = zones.menu.translated(-buttonSize - 2, 0);
    return zones;
}

// A branch that a worktree already holds is opened there, since Git by default refuses to check
// out one branch twice. The same owner test picks the button's icon and the click's action.
QString quickTooltip(const BranchIndex &index, const GitBranch &branch)
{
    if (const GitWorktree *owner = index.owner(branch))
        return u"Open worktree: "_s + owner->path;
    return u"Switch to "_s + branch.name + u"…"_s;
}

class BranchRowDelegate : public QStyledItemDelegate {
public:
    explicit BranchRowDelegate(BranchList *list) : QStyledItemDelegate(list), _list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // These heights have to match the sum in rebuild, or a list fitted to its content would be
        // cut off or leave a gap. The default covers both kinds of heading.
        switch (_list->model()->row(index.row()).kind) {
        case BranchListRow::Kind::branch:
            return QSize(160, branchRowHeight);
        case BranchListRow::Kind::note:
            return QSize(160, noteRowHeight);
        default:
            return QSize(160, headingRowHeight);
        }
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AppThemeRef theme = appThemeOf(_list);
        const AppThemeTokens tokens = theme->tokens();
        const QColor secondary = toQColor(tokens.secondaryTextColor());
        const QColor onSurface = theme->color(SchemeRole::onSurface);
        const BranchListRow &row = _list->model()->row(index.row());
        const QRect rect = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Measures with the painter's current font, so the font has to be set before each call, or
        // the text is elided to the wrong width.
        const auto line = [&](const QRect &box, const QString &text, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
            painter->drawText(box, flags, QFontMetrics(painter->font()).elidedText(text, Qt::ElideRight, box.width()));
        };
        switch (row.kind) {
        case BranchListRow::Kind::heading: {
            QFont font = appTextFont(10, QFont::DemiBold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
            painter->setFont(font);
            painter->setPen(secondary);
            line(rect.adjusted(10, 0, -8, 0), row.text);
            break;
        }
        case BranchListRow::Kind::groupHeading:
            painter->setFont(appTextFont(11, QFont::DemiBold));
            painter->setPen(secondary);
            line(rect.adjusted(18, 0, -8, 0), row.text);
            break;
        case BranchListRow::Kind::note:
            painter->setFont(appTextFont(11));
            painter->setPen(secondary);
            line(rect.adjusted(18, 0, -8, 0), row.text);
            break;
        case BranchListRow::Kind::branch: {
            const GitBranch &branch = _list->index().branches()[row.branch];
            if (row.inspected)
                painter->fillRect(rect, toQColor(tokens.selectedRowColor()));
            else if (option.state & QStyle::State_MouseOver)
                painter->fillRect(rect, toQColor(tokens.rowHoverColor()));
            const RowZones zones = zonesOf(rect, branch);
            paintAppIcon(*painter, zones.icon,
                         branch.isHead ? AppIcon::checkCircle : (branch.isRemote ? AppIcon::cloud : AppIcon::branch),
                         branch.isHead ? theme->color(SchemeRole::primary) : secondary);
            // The text ends 4 pixels before the leftmost button: in a row 300 wide it runs from 33
            // to 243 with a quick button and to 267 without one. The name takes 18 pixels from y 3
            // and the details 15 from y 20, ending at 35 of 38.
            const int textLeft = zones.icon.right() + 8;
            const int textRight = (zones.quick.isEmpty() ? zones.menu.left() : zones.quick.left()) - 4;
            painter->setFont(appTextFont(13));
            painter->setPen(onSurface);
            line(QRect(textLeft, rect.top() + 3, textRight - textLeft, 18), row.text);
            painter->setFont(appTextFont(11));
            painter->setPen(secondary);
            line(QRect(textLeft, rect.top() + 20, textRight - textLeft, 15), row.details);
            QColor buttons = secondary;
            // Has to be the same choice as in the click handler, or the button would look enabled
            // for an action that act refuses. The menu icon isn't dimmed, as the menu opens while
            // busy too.
            const BranchAction quick =
                _list->index().owner(branch) ? BranchAction::openWorktree : BranchAction::switchBranch;
            if (_list->context().busy || !_list->offers(quick))
                buttons = theme->disabledColor();
            if (!zones.quick.isEmpty())
                paintAppIcon(*painter, QRectF(zones.quick).adjusted(3, 3, -3, -3),
                             _list->index().owner(branch) ? AppIcon::openInNew : AppIcon::chevronRight, buttons);
            paintAppIcon(*painter, QRectF(zones.menu).adjusted(3, 3, -3, -3), AppIcon::moreHoriz, secondary);
            break;
        }
        }
        painter->restore();
    }

    // Starts from the row's own tooltip and lets a zone replace it, even with an empty text: an
    // icon without a tip shows nothing rather than the row's tooltip.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        const BranchListRow &row = _list->model()->row(index.row());
        QString tip = row.tooltip;
        if (row.kind == BranchListRow::Kind::branch) {
            const GitBranch &branch = _list->index().branches()[row.branch];
            const RowZones zones = zonesOf(option.rect, branch);
            if (zones.icon.contains(event->pos()))
                tip = row.iconTip;
            else if (zones.quick.contains(event->pos()))
                tip = quickTooltip(_list->index(), branch);
            else if (zones.menu.contains(event->pos()))
                tip = u"Branch actions for "_s + branch.name;
        }
        if (tip.isEmpty())
            return false;
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

private:
    BranchList *_list;
};

// An item without an action stands for a divider.
std::vector<AppMenuEntry<BranchAction>> menuEntries(const QList<BranchMenuItem> &items)
{
    std::vector<AppMenuEntry<BranchAction>> entries;
    for (const BranchMenuItem &item : items) {
        if (!item.action) {
            entries.emplace_back(AppMenuDivider{});
            continue;
        }
        AppMenuItem<BranchAction> entry{*item.action, item.label};
        entry.enabled = item.enabled;
        entry.destructive = item.destructive;
        entry.tooltip = item.tooltip;
        entries.emplace_back(std::move(entry));
    }
    return entries;
}

}  // namespace

int BranchListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant BranchListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const BranchListRow &row = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case Qt::ToolTipRole:
        return row.tooltip;
    case Qt::AccessibleTextRole:
        // The details are painted by the delegate and aren't part of the display text, so a screen
        // reader gets them here, after the name and a comma.
        return row.kind == BranchListRow::Kind::branch ? row.text + u", "_s + row.details : row.text;
    case Qt::AccessibleDescriptionRole:
        return row.kind == BranchListRow::Kind::branch ? u"Inspect history"_s : QString();
    default:
        return {};
    }
}

// Returns true when it had to reset the model, false when it changed the rows in place. From A B C
// D to A X C D E, B is removed, the kept A C D are found in order, X is inserted at 1 and E at 4.
// Rows are matched by key, so the keys within one list have to differ.
bool BranchListModel::setRows(QList<BranchListRow> rows)
{
    QHash<QString, int> next;
    next.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        next.insert(rows[i].key, i);
    // Removals, last range first.
    int end = int(_rows.size());
    while (end > 0) {
        if (next.contains(_rows[end - 1].key)) {
            --end;
            continue;
        }
        // Widens the run over neighbors that are gone too, so they leave with one signal. Working
        // from the end keeps the positions still to be visited valid.
        int start = end - 1;
        while (start > 0 && !next.contains(_rows[start - 1].key))
            --start;
        beginRemoveRows({}, start, end - 1);
        _rows.remove(start, end - start);
        endRemoveRows();
        end = start;
    }
    // The kept rows must keep their order; otherwise the whole list is new.
    int last = -1;
    for (const BranchListRow &row : std::as_const(_rows)) {
        // After the removals each shown key is in the new list. From A B to B A, A maps to 1 and B
        // to 0; the step down can't be made by inserting, hence the reset.
        const int at = next.value(row.key);
        if (at < last) {
            beginResetModel();
            _rows = std::move(rows);
            endResetModel();
            return true;
        }
        last = at;
    }
    int i = 0;
    while (i < rows.size()) {
        if (i < _rows.size() && _rows[i].key == rows[i].key) {
            // Only a row whose content differs is announced; an equal one sends no signal.
            if (!(_rows[i] == rows[i])) {
                _rows[i] = rows[i];
                Q_EMIT dataChanged(index(i), index(i));
            }
            ++i;
            continue;
        }
        int stop = i;
        // The new rows run up to the next kept one, whose key lies further on because the order
        // was checked above; with no kept row left, the rest is inserted. rows[i] itself isn't
        // that row, so the range holds at least one, as beginInsertRows requires.
        const QString resume = i < _rows.size() ? _rows[i].key : QString();
        while (stop < rows.size() && (i >= _rows.size() || rows[stop].key != resume))
            ++stop;
        beginInsertRows({}, i, stop - 1);
        _rows = _rows.mid(0, i) + rows.mid(i, stop - i) + _rows.mid(i);
        endInsertRows();
        i = stop;
    }
    return false;
}

BranchList::BranchList(BranchListActions actions, QWidget *parent)
    : QWidget(parent), _actions(std::move(actions)), _model(new BranchListModel(this)), _view(new QListView(this))
{
    _view->setObjectName(u"branchList"_s);
    _view->setModel(_model);
    _view->setItemDelegate(new BranchRowDelegate(this));
    _view->setMouseTracking(true);
    // The highlight comes from a row's inspected flag, set through setInspectedRef, and not from a
    // selection of the view.
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse events arrive at the viewport. The filter installed last runs first, so the position
    // is recorded before the view handles the release and emits clicked.
    _view->viewport()->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);

    connect(_view, &QListView::clicked, this, [this](const QModelIndex &at) {
        const BranchListRow &row = _model->row(at.row());
        if (row.kind != BranchListRow::Kind::branch)
            return;
        const GitBranch &branch = _index.branches()[row.branch];
        // clicked carries an index but no position, so the point comes from eventFilter; it is
        // where the button was released.
        const QPoint local = _pressed;
        const RowZones zones = zonesOf(_view->visualRect(at), branch);
        if (zones.menu.contains(local)) {
            showMenu(row.branch, _view->viewport()->mapToGlobal(zones.menu.bottomLeft()));
        } else if (zones.quick.contains(local)) {
            act(_index.owner(branch) ? BranchAction::openWorktree : BranchAction::switchBranch, row.branch);
        } else {
            act(BranchAction::inspect, row.branch);
        }
    });
    connect(_view, &QListView::customContextMenuRequested, this, [this](const QPoint &position) {
        const QModelIndex at = _view->indexAt(position);
        if (!at.isValid() || _model->row(at.row()).kind != BranchListRow::Kind::branch)
            return;
        showMenu(_model->row(at.row()).branch, _view->viewport()->mapToGlobal(position));
    });
    rebuild();
}

// Records the point and passes the event on; swallowing it would keep the view from emitting
// clicked.
bool BranchList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _view->viewport() && event->type() == QEvent::MouseButtonRelease)
        _pressed = static_cast<QMouseEvent *>(event)->position().toPoint();
    return QWidget::eventFilter(watched, event);
}

// Query, inspected ref and busy flag outlive a new snapshot. rebuild has to follow the new index
// at once: until then the rows hold positions into the old branches.
void BranchList::setSnapshot(const GitSnapshot &snapshot, const QString &currentPath)
{
    _context.currentPath = currentPath;
    _index = BranchIndex(snapshot, currentPath);
    rebuild();
}

void BranchList::setQuery(const QString &query)
{
    if (query == _query)
        return;
    _query = query;
    rebuild();
}

void BranchList::setInspectedRef(const std::optional<QString> &fullRef)
{
    if (fullRef == _context.inspectedRef)
        return;
    _context.inspectedRef = fullRef;
    rebuild();
}

void BranchList::setBusy(bool busy)
{
    if (busy == _context.busy)
        return;
    _context.busy = busy;
    // A repaint is enough: paint reads the busy flag from the context, and a menu takes it when it
    // is built.
    _view->viewport()->update();
}

void BranchList::rebuild()
{
    _model->setRows(_index.rows(_query, _context));
    if (!_fitsContent)
        return;
    // One heading, two branches and a note make 26 + 2 * 38 + 22 = 124 pixels, plus the frame
    // above and below.
    int height = 0;
    for (const BranchListRow &row : _model->rows())
        height += row.kind == BranchListRow::Kind::branch ? branchRowHeight
                  : row.kind == BranchListRow::Kind::note ? noteRowHeight
                                                          : headingRowHeight;
    _view->setFixedHeight(height + 2 * _view->frameWidth());
}

void BranchList::setFitsContent(bool fits)
{
    if (fits == _fitsContent)
        return;
    // Set before rebuild, which fixes the height only while this is true.
    _fitsContent = fits;
    _view->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // Inside another view the list shows that view's background.
    _view->viewport()->setAutoFillBackground(!fits);
    if (fits) {
        rebuild();
    } else {
        // setFixedHeight set both limits, so both have to be lifted, or the list would keep its
        // last fitted height.
        _view->setMinimumHeight(0);
        _view->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

// An action is offered when its callback was given; copying needs just the clipboard.
bool BranchList::offers(BranchAction action) const
{
    switch (action) {
    case BranchAction::inspect:
        return bool(_actions.inspect);
    case BranchAction::copyRef:
    case BranchAction::copyHash:
        return true;
    case BranchAction::switchBranch:
        return bool(_actions.switchBranch);
    case BranchAction::openWorktree:
        return bool(_actions.openWorktree);
    case BranchAction::rename:
        return bool(_actions.rename);
    case BranchAction::upstream:
        return bool(_actions.changeUpstream);
    case BranchAction::deleteBranch:
        return bool(_actions.deleteBranch);
    case BranchAction::compare:
        return bool(_actions.compare);
    case BranchAction::track:
        return bool(_actions.track);
    }
    return false;
}

// The index judges by the branch, the loop below by the callbacks. An entry without a callback is
// disabled rather than left out, and the tooltip set here replaces the one from the index.
QList<BranchMenuItem> BranchList::menuOf(int branch) const
{
    if (branch < 0 || branch >= _index.branches().size())
        return {};
    QList<BranchMenuItem> items = _index.menu(_index.branches()[branch], _context);
    for (BranchMenuItem &item : items) {
        if (item.action && !offers(*item.action)) {
            item.enabled = false;
            item.tooltip = u"Not available from this window yet."_s;
        }
    }
    return items;
}

bool BranchList::act(BranchAction action, int index)
{
    if (index < 0 || index >= _index.branches().size())
        return false;
    // A copy, since a callback may lead to setSnapshot, which replaces the index and would leave a
    // reference dangling.
    const GitBranch branch = _index.branches()[index];
    // Judged at the moment of acting, because the list may have become busy or got another
    // snapshot since a menu was opened.
    if (!offers(action) || !_index.allows(action, branch, _context))
        return false;
    const auto call = [&](const auto &callback, const auto &value) {
        if (callback)
            callback(value);
    };
    switch (action) {
    case BranchAction::inspect:
        call(_actions.inspect, branch.fullRef);
        break;
    case BranchAction::copyRef:
        QApplication::clipboard()->setText(branch.fullRef);
        break;
    case BranchAction::copyHash:
        QApplication::clipboard()->setText(branch.oid);
        break;
    case BranchAction::switchBranch:
        call(_actions.switchBranch, branch);
        break;
    case BranchAction::openWorktree:
        call(_actions.openWorktree, _index.owner(branch)->path);
        break;
    case BranchAction::rename:
        call(_actions.rename, branch);
        break;
    case BranchAction::upstream:
        call(_actions.changeUpstream, branch);
        break;
    case BranchAction::deleteBranch:
        call(_actions.deleteBranch, branch);
        break;
    case BranchAction::compare:
        call(_actions.compare, branch);
        break;
    case BranchAction::track:
        call(_actions.track, branch);
        break;
    }
    return true;
}

void BranchList::showMenu(int branch, QPoint globalPosition)
{
    QPointer<BranchList> self(this);
    // Remembered beside the position, which may mean another branch after a rebuild: if the branch
    // at 3 is deleted while the menu is open, the next one moves to 3, and the choice is dropped
    // rather than run on it.
    const QString fullRef = _index.branches()[branch].fullRef;
    // Captures nothing and takes its values as parameters: those are copied into the coroutine's
    // frame, while captures would go with the lambda when showMenu returns, before the menu is
    // answered.
    auto showing = [](QPointer<BranchList> list, std::vector<AppMenuEntry<BranchAction>> entries, QPoint at,
                      int branch, QString fullRef) -> QCoro::Task<> {
        QCoro::Task<std::optional<BranchAction>> menu = showAppContextMenu<BranchAction>(list, std::move(entries), at);
        const std::optional<BranchAction> chosen = co_await std::move(menu);
        // The list may have gone or been rebuilt while the menu was open.
        if (!chosen || !list || branch >= list->_index.branches().size()
            || list->_index.branches()[branch].fullRef != fullRef)
            co_return;
        list->act(*chosen, branch);
    };
    std::vector<AppMenuEntry<BranchAction>> entries = menuEntries(menuOf(branch));
    detach(showing(self, std::move(entries), globalPosition, branch, fullRef));
}

}  // namespace quorl
