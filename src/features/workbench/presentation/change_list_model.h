#pragma once

// The rows of the change list as an item model that is updated in place: a new list of rows is
// applied as removals, insertions and changes keyed by each row's identity, so views keep their
// selection, hover and scroll position across refreshes.

#include "features/workbench/domain/change_rows.h"

#include <QAbstractListModel>
#include <QColor>
#include <QRectF>

#include <functional>
#include <vector>

class QPainter;

namespace quorl {

struct BuiltAppTheme;

// The identity of a row: "scope-" + name, "folder-" + id, or the change's id.
QString changeRowKey(const ChangeListRow &row);

class ChangeListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Roles { KeyRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const std::vector<ChangeListRow> &rows() const { return _rows; }
    const ChangeListRow &row(int index) const { return _rows[std::size_t(index)]; }
    int indexOfKey(const QString &key) const { return _index.value(key, -1); }
    // The accessible description of a row (none: no description).
    std::function<QString(int row)> describeRow;

    // Applies the new rows as a keyed difference (a reset only when the order of kept rows
    // changed). Returns whether it had to reset.
    bool setRows(std::vector<ChangeListRow> rows);

private:
    void reindex();

    std::vector<ChangeListRow> _rows;
    std::vector<QString> _keys;
    QHash<QString, int> _index;
};

// The colour of a change's status letter: success for added and untracked, error for deleted and
// conflicted, primary for renamed and copied, warning otherwise.
QColor changeStatusColor(const BuiltAppTheme &theme, const GitChange &change);
// The status letter in its colour, 11 px semi-bold, centred in rect.
void paintChangeStatusBadge(QPainter &painter, const QRectF &rect, const GitChange &change, const BuiltAppTheme &theme);
// The path (the file name when compact), struck through for a deletion, and for a rename or copy
// "from " and the old path on a second line.
void paintChangePathLabel(QPainter &painter, const QRectF &rect, const GitChange &change, bool compact,
                          const BuiltAppTheme &theme);
// "Modified · Unstaged".
QString changeStatusTooltip(const GitChange &change);

}  // namespace quorl
