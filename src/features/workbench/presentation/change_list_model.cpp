/*
 * Holds the change list's rows for the views and paints the parts of a row that show a change's
 * status and path. setRows gives each new row a key and edits the current list towards the new one
 * in three passes: removals, a check of the order, then insertions and value changes. _rows and
 * _keys run in parallel and must change together between the begin and end calls; _index maps keys
 * to rows and is rebuilt at the end. The painting functions set font and pen without restoring
 * them, which is left to the caller.
 */
#include "features/workbench/presentation/change_list_model.h"

#include "features/workbench/domain/change_menu.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quorl {

QString changeRowKey(const ChangeListRow &row)
{
    if (const auto *scope = std::get_if<ChangeScopeRow>(&row))
        return QStringLiteral("scope-") + toName(scope->scope);
    if (const auto *folder = std::get_if<ChangeFolderRow>(&row))
        return QStringLiteral("folder-") + folder->id();
    // std::get throws for another alternative, so a new kind of row needs its own branch above.
    return std::get<ChangeFileRow>(row).change.id();
}

int ChangeListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ChangeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(_rows.size()))
        return {};
    if (role == KeyRole)
        return _keys[std::size_t(index.row())];
    if (role == Qt::AccessibleDescriptionRole)
        return describeRow ? describeRow(index.row()) : QString();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const ChangeListRow &row = _rows[std::size_t(index.row())];
        if (const auto *scope = std::get_if<ChangeScopeRow>(&row))
            return scopeWord(scope->scope) + QStringLiteral(" · ") + QString::number(scope->count);
        if (const auto *folder = std::get_if<ChangeFolderRow>(&row))
            return folder->label;
        const GitChange &change = std::get<ChangeFileRow>(row).change;
        // Joined for screen readers as path, old path if there is one, status and scope, such as
        // "b.txt, renamed from a.txt, Renamed, Unstaged".
        QStringList parts{change.path};
        if (change.oldPath)
            parts << QStringLiteral("renamed from ") + *change.oldPath;
        parts << change.statusLabel() << scopeWord(change.scope);
        return parts.join(QStringLiteral(", "));
    }
    return {};
}

void ChangeListModel::reindex()
{
    _index.clear();
    _index.reserve(int(_keys.size()));
    for (std::size_t i = 0; i < _keys.size(); ++i)
        _index.insert(_keys[i], int(i));
}

bool ChangeListModel::setRows(std::vector<ChangeListRow> rows)
{
    std::vector<QString> keys;
    keys.reserve(rows.size());
    // The difference relies on unique keys: of a key that comes twice, this map keeps just the
    // later position.
    QHash<QString, int> next;
    next.reserve(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        keys.push_back(changeRowKey(rows[i]));
        next.insert(keys.back(), int(i));
    }
    // Removals, last range first.
    int end = int(_keys.size());
    // Working from the end keeps the positions in front valid. From A B C D to A X C D E, D and C
    // are skipped and B goes as the range 1 to 1.
    while (end > 0) {
        if (next.contains(_keys[std::size_t(end - 1)])) {
            --end;
            continue;
        }
        int start = end - 1;
        while (start > 0 && !next.contains(_keys[std::size_t(start - 1)]))
            --start;
        beginRemoveRows({}, start, end - 1);
        _rows.erase(_rows.begin() + start, _rows.begin() + end);
        _keys.erase(_keys.begin() + start, _keys.begin() + end);
        endRemoveRows();
        end = start;
    }
    // The kept rows must keep their order; otherwise the whole list is new.
    int last = -1;
    for (const QString &key : _keys) {
        const int at = next.value(key);
        if (at < last) {
            beginResetModel();
            _rows = std::move(rows);
            _keys = std::move(keys);
            // Done before endResetModel, so slots of modelReset already find keys at their new
            // rows.
            reindex();
            endResetModel();
            return true;
        }
        last = at;
    }
    // Insertions, in ranges, then the changed values of kept rows.
    std::size_t i = 0;
    // Up to i both lists agree. In the example X goes in at 1, in front of C, and E at 4, behind
    // the last kept row.
    while (i < keys.size()) {
        if (i < _keys.size() && _keys[i] == keys[i]) {
            if (!(_rows[i] == rows[i])) {
                _rows[i] = rows[i];
                const QModelIndex changed = index(int(i));
                Q_EMIT dataChanged(changed, changed);
            }
            ++i;
            continue;
        }
        std::size_t stop = i;
        // The run of new rows ends at the next kept key. The order check above guarantees that
        // this key is still ahead; with no kept row left, the rest is inserted in one range.
        const QString &resume = i < _keys.size() ? _keys[i] : QString();
        while (stop < keys.size() && (i >= _keys.size() || keys[stop] != resume))
            ++stop;
        beginInsertRows({}, int(i), int(stop) - 1);
        _rows.insert(_rows.begin() + std::ptrdiff_t(i), rows.begin() + std::ptrdiff_t(i), rows.begin() + std::ptrdiff_t(stop));
        _keys.insert(_keys.begin() + std::ptrdiff_t(i), keys.begin() + std::ptrdiff_t(i), keys.begin() + std::ptrdiff_t(stop));
        endInsertRows();
        i = stop;
    }
    // Each range shifts the rows behind it, so the map is rebuilt once, after the last one.
    reindex();
    return false;
}

QColor changeStatusColor(const BuiltAppTheme &theme, const GitChange &change)
{
    const StatusColors status = StatusColors::ofTheme(theme.theme);
    const QString letter = change.statusLetter();
    if (letter == u"A" || letter == u"?")
        return toQColor(status.success);
    if (letter == u"D" || letter == u"U")
        return toQColor(status.error);
    if (letter == u"R" || letter == u"C")
        return theme.color(SchemeRole::primary);
    return toQColor(status.warning);
}

QString changeStatusTooltip(const GitChange &change)
{
    return change.statusLabel() + QStringLiteral(" · ") + scopeWord(change.scope);
}

void paintChangeStatusBadge(QPainter &painter, const QRectF &rect, const GitChange &change, const BuiltAppTheme &theme)
{
    painter.setFont(appTextFont(11, QFont::DemiBold));
    painter.setPen(changeStatusColor(theme, change));
    painter.drawText(rect, Qt::AlignCenter, change.statusLetter());
}

void paintChangePathLabel(QPainter &painter, const QRectF &rect, const GitChange &change, bool compact,
                          const BuiltAppTheme &theme)
{
    QFont pathFont = appTextFont(13);
    // Set before the metrics are taken, so that text is measured and elided with the font it is
    // drawn in.
    pathFont.setStrikeOut(change.isDeleted());
    const QFontMetricsF pathMetrics(pathFont);
    const std::optional<QString> old = change.oldPathLabel(compact);
    const QFont oldFont = appTextFont(11);
    const QFontMetricsF oldMetrics(oldFont);
    const double pathHeight = 13 * 1.2;
    // One or two lines are centred as a block. In a row of 42 px a lone path starts 13.2 px down,
    // (42 - 15.6) / 2; with an old path 14 px high it starts 6.2 px down.
    const double total = pathHeight + (old ? oldMetrics.height() : 0);
    double y = rect.top() + (rect.height() - total) / 2;
    painter.setFont(pathFont);
    painter.setPen(changeStatusColor(theme, change));
    painter.drawText(QRectF(rect.left(), y, rect.width(), pathHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     pathMetrics.elidedText(change.pathLabel(compact), Qt::ElideRight, rect.width()));
    if (old) {
        y += pathHeight;
        painter.setFont(oldFont);
        painter.setPen(toQColor(theme.tokens().secondaryTextColor()));
        painter.drawText(QRectF(rect.left(), y, rect.width(), oldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         oldMetrics.elidedText(QStringLiteral("from ") + *old, Qt::ElideRight, rect.width()));
    }
}

}  // namespace quorl
