#pragma once

// The file list of a repository page until the change list pane takes its place: the rows of the
// changes, updated by replacing only the stretch of rows that differs, so that selection and
// scroll survive a refresh.

#include "features/workbench/domain/change_rows.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace quorl {

class PageChangeRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    static constexpr int depthRole = Qt::UserRole + 1;
    static constexpr int kindRole = Qt::UserRole + 2;  // 0 scope, 1 folder, 2 file

    // tree: files show their own name, else their whole path.
    void setRows(std::vector<ChangeListRow> rows, bool tree);
    const ChangeListRow *row(int at) const;
    // The row of the file with that change id, or -1.
    int rowOfChange(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    static QString scopeTitle(ChangeScope scope);

private:
    std::vector<ChangeListRow> _rows;
    std::vector<QString> _keys;
    bool _tree = false;
};

// Indents rows by depth and draws scope headers in the secondary colour.
class PageRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

}  // namespace quorl
