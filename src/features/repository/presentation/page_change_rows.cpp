/*
 * Serves a flat list of scope, folder and file rows as a Qt list model and paints them indented.
 * setRows compares the keys of the incoming rows with the stored ones, removes and inserts the
 * stretch between the common start and end, then announces kept rows whose contents changed. data
 * answers from the stored rows, and the delegate reads depth and kind back through the model's
 * roles. _rows and _keys run in parallel, one key for each row, and must be resized together.
 */
#include "features/repository/presentation/page_change_rows.h"

#include "shared/theme/app_theme_builder.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The key stands for a row's identity, not its contents: a scope whose count goes from 3 to 4
// keeps its key and is updated in place.
QString pageRowKey(const ChangeListRow &row)
{
    if (const auto *scope = std::get_if<ChangeScopeRow>(&row))
        return u"scope-"_s + toName(scope->scope);
    if (const auto *folder = std::get_if<ChangeFolderRow>(&row))
        return u"folder-"_s + folder->id();
    return std::get<ChangeFileRow>(row).change.id();
}

}  // namespace

void PageChangeRows::setRows(std::vector<ChangeListRow> rows, bool tree)
{
    // A file's label depends on _tree, which is no part of the row, so the comparison at the end
    // can't notice a switch. The old rows are announced here, while their indexes still fit _rows.
    if (tree != _tree) {
        _tree = tree;
        if (!_rows.empty())
            Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
    }
    std::vector<QString> keys;
    keys.reserve(rows.size());
    for (const ChangeListRow &row : rows)
        keys.push_back(pageRowKey(row));
    std::size_t prefix = 0;
    while (prefix < keys.size() && prefix < _keys.size() && keys[prefix] == _keys[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // Stopping short of the prefix keeps a row from counting twice. Old keys A A against the new
    // key A give prefix 1 and suffix 0, so one row goes; without the limit newMiddle would be 1 -
    // 1 - 1 = -1.
    while (suffix < keys.size() - prefix && suffix < _keys.size() - prefix
           && keys[keys.size() - 1 - suffix] == _keys[_keys.size() - 1 - suffix])
        ++suffix;
    // Old keys A B C D and new keys A X D give prefix 1 and suffix 1: rows 1 to 2 are removed and
    // one row is inserted at 1.
    const int oldMiddle = int(_keys.size() - prefix - suffix);
    const int newMiddle = int(keys.size() - prefix - suffix);
    const auto at = std::ptrdiff_t(prefix);
    if (oldMiddle > 0) {
        beginRemoveRows({}, int(prefix), int(prefix) + oldMiddle - 1);
        _rows.erase(_rows.begin() + at, _rows.begin() + at + oldMiddle);
        _keys.erase(_keys.begin() + at, _keys.begin() + at + oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows({}, int(prefix), int(prefix) + newMiddle - 1);
        // Copied, not moved, since the loop below still compares rows with _rows.
        _rows.insert(_rows.begin() + at, rows.begin() + at, rows.begin() + at + newMiddle);
        _keys.insert(_keys.begin() + at, keys.begin() + at, keys.begin() + at + newMiddle);
        endInsertRows();
    }
    // Rows kept by key may still show other counts or statuses.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(rows[i] == _rows[i])) {
            _rows[i] = std::move(rows[i]);
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
}

const ChangeListRow *PageChangeRows::row(int at) const
{
    // The pointer leads into _rows, so it must not be kept across a setRows.
    return at >= 0 && std::size_t(at) < _rows.size() ? &_rows[std::size_t(at)] : nullptr;
}

int PageChangeRows::rowOfChange(const QString &id) const
{
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (const auto *file = std::get_if<ChangeFileRow>(&_rows[i]); file && file->change.id() == id)
            return int(i);
    }
    return -1;
}

int PageChangeRows::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant PageChangeRows::data(const QModelIndex &index, int role) const
{
    const ChangeListRow *at = row(index.row());
    if (!at)
        return {};
    // The variant's position is the kind, so the order of the alternatives in ChangeListRow must
    // match the numbers listed at kindRole.
    if (role == kindRole)
        return int(at->index());
    if (const auto *scope = std::get_if<ChangeScopeRow>(at)) {
        if (role == Qt::DisplayRole)
            return scopeTitle(scope->scope) + u"  "_s + QString::number(scope->count);
        if (role == depthRole)
            return 0;
    } else if (const auto *folder = std::get_if<ChangeFolderRow>(at)) {
        if (role == Qt::DisplayRole)
            return folder->label + u"/  "_s + QString::number(folder->count);
        if (role == depthRole)
            return folder->depth;
    } else if (const auto *file = std::get_if<ChangeFileRow>(at)) {
        if (role == Qt::DisplayRole)
            return file->change.statusLetter() + u"   "_s + file->change.pathLabel(_tree);
        if (role == Qt::ToolTipRole)
            return file->change.displayPath();
        if (role == depthRole)
            return file->depth;
    }
    return {};
}

QString PageChangeRows::scopeTitle(ChangeScope scope)
{
    switch (scope) {
    case ChangeScope::staged:
        return u"Staged"_s;
    case ChangeScope::unstaged:
        return u"Unstaged"_s;
    case ChangeScope::untracked:
        return u"Untracked"_s;
    case ChangeScope::conflict:
        return u"Conflicts"_s;
    case ChangeScope::commit:
        return u"Commit files"_s;
    }
    return {};
}

void PageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem shifted = option;
    const int depth = index.data(PageChangeRows::depthRole).toInt();
    // Depth 2 moves the left edge by 8 + 2 * 14 = 36 pixels.
    shifted.rect.adjust(8 + depth * 14, 0, 0, 0);
    if (index.data(PageChangeRows::kindRole).toInt() == 0) {
        // data returns nothing for the font and foreground roles, so the base delegate keeps these
        // settings.
        shifted.font.setWeight(QFont::DemiBold);
        shifted.palette.setColor(QPalette::Text, appThemeOf(option.widget)->look.secondaryText);
    }
    QStyledItemDelegate::paint(painter, shifted, index);
}

QSize PageRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(28);
    return size;
}

}  // namespace quorl
