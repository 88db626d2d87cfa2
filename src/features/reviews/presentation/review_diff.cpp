/*
 * Shows a patch as a list in which each row is painted rather than built as a widget. The model
 * parses the patch into rows, and the delegate fetches them by index from that same model for both
 * measuring and painting. Measuring and painting share one text rectangle and the same wrap flags,
 * which keeps row heights in step with the drawn text. The factory at the end joins model,
 * delegate and view.
 */
#include "features/reviews/presentation/review_diff.h"

#include "core/theme/theme_extensions.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QListView>
#include <QPainter>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int padY = 2;
constexpr int gap = 8;

QFont numberFont() { return appMonoFont(11); }
QFont lineFont() { return appMonoFont(12); }

QString numbers(const ReviewLine &line)
{
    return (line.oldLine ? QString::number(*line.oldLine) : QString()) + u"  "_s
           + (line.newLine ? QString::number(*line.newLine) : QString());
}

}  // namespace

void ReviewDiffModel::setPatch(const QString &patch)
{
    // The flag tells "never set" from "set to an empty patch", so a first empty patch still resets
    // the model. Skipping an equal patch spares the view a new layout on repeated renders.
    if (_set && patch == _patch)
        return;
    // The rows must change between the begin and end calls, since a view may hold indexes into the
    // old ones.
    beginResetModel();
    _set = true;
    _patch = patch;
    _lines = reviewLines(patch);
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int ReviewDiffModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_lines.size()); }

QVariant ReviewDiffModel::data(const QModelIndex &index, int role) const
{
    const ReviewLine *row = line(index.row());
    if (!row)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return row->text;
    if (role == Qt::ToolTipRole && row->commentable())
        return u"Draft an inline comment"_s;
    return {};
}

ReviewDiffDelegate::ReviewDiffDelegate(QListView *view, ReviewDiffModel *model)
    : QStyledItemDelegate(view), _view(view), _model(model)
{
}

// The column between the numbers and the marker, with its height left at zero for the callers to
// fill. A width of 400 gives left 84 and 400 - 84 - 16 - 16 = 284; narrow views keep at least 40.
QRect ReviewDiffDelegate::textRect(int width) const
{
    const int left = numberWidth + gap;
    return QRect(left, 0, std::max(40, width - left - markerSize - 2 * gap), 0);
}

QSize ReviewDiffDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const ReviewLine *line = _model->line(index.row());
    // The viewport width is used, not the option's, because height depends on where the text
    // wraps. It leaves out a visible vertical scroll bar.
    const int width = _view->viewport()->width();
    const QFontMetrics metrics(lineFont());
    int height = metrics.lineSpacing();
    if (line && !line->text.isEmpty()) {
        // The large height only leaves room for wrapping downwards; the measured bounds give the
        // real height. Font and flags must match those in paint, or long lines would be cut off or
        // leave gaps.
        const QRect bounds = metrics.boundingRect(textRect(width).adjusted(0, 0, 0, 100000),
                                                  Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop, line->text);
        height = std::max(height, bounds.height());
    }
    return QSize(width, height + 2 * padY);
}

void ReviewDiffDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ReviewLine *line = _model->line(index.row());
    if (!line)
        return;
    const AppThemeRef theme = appThemeOf(_view);
    const StatusColors status = StatusColors::ofTheme(theme->theme);
    painter->save();
    QColor ink = theme->color(SchemeRole::onSurface);
    if (line->text.startsWith(u'+')) {
        painter->fillRect(option.rect, toQColor(status.addedLine));
        ink = toQColor(status.success);
    } else if (line->text.startsWith(u'-')) {
        painter->fillRect(option.rect, toQColor(status.removedLine));
        ink = toQColor(status.error);
    }
    // Painted after the added or removed fill, which would otherwise cover it, and before the
    // text. Only rows that accept a comment respond to the pointer.
    if (option.state & QStyle::State_MouseOver && line->commentable()) {
        QColor hover = theme->look.hover;
        painter->fillRect(option.rect, hover);
    }
    const QRect row = option.rect.adjusted(0, padY, 0, -padY);
    painter->setFont(numberFont());
    painter->setPen(theme->look.secondaryText);
    // One text line high, so on a wrapped row the numbers stay beside its first line instead of
    // being centred over the whole row.
    painter->drawText(QRect(row.left() + 4, row.top(), numberWidth - 4, QFontMetrics(lineFont()).lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter, numbers(*line));
    painter->setFont(lineFont());
    painter->setPen(ink);
    QRect text = textRect(row.width());
    text.moveTopLeft(QPoint(row.left() + text.left(), row.top()));
    text.setHeight(row.height());
    painter->drawText(text, Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop, line->text);
    // A line such as "+++ b/name" above the first hunk counts as changed but has no number, so its
    // marker takes the hint colour instead of the text colour.
    if (line->changed()) {
        const QIcon marker = appIcon(AppIcon::edit, line->commentable() ? ink : theme->look.hint);
        const QRect box(row.right() - markerSize - gap, row.top() + 1, markerSize, markerSize);
        marker.paint(painter, box);
    }
    painter->restore();
}

QListView *makeReviewDiffView(ReviewDiffModel *model, QWidget *parent)
{
    auto *view = new QListView(parent);
    view->setObjectName(u"review-diff"_s);
    view->setModel(model);
    // The view does not take ownership of a delegate; here the delegate's parent is the view, so
    // it goes when the view does. The model is only borrowed and has to outlive both.
    view->setItemDelegate(new ReviewDiffDelegate(view, model));
    // Row heights depend on the width, so a resize has to lay the rows out again.
    view->setResizeMode(QListView::Adjust);
    // Rows are laid out 200 at a time with event processing in between, so a long patch does not
    // block the window.
    view->setLayoutMode(QListView::Batched);
    view->setBatchSize(200);
    // Wrapped rows differ in height, so the view must ask for the size of each one.
    view->setUniformItemSizes(false);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setMouseTracking(true);
    view->setFrameShape(QFrame::NoFrame);
    return view;
}

}  // namespace quorl
