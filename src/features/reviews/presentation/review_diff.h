#pragma once

// The text view of a request file in the review panel's Diff tab: the patch rows with their old
// and new line numbers, changed lines coloured and marked, painted as the list scrolls.

#include "features/reviews/bloc/review_panel_data.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

class QListView;

namespace quorl {

class ReviewDiffModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // The rows of a new patch; the same patch again changes nothing.
    void setPatch(const QString &patch);
    const QList<ReviewLine> &lines() const { return _lines; }
    const ReviewLine *line(int row) const { return row >= 0 && row < _lines.size() ? &_lines[row] : nullptr; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QString _patch;
    bool _set = false;
    QList<ReviewLine> _lines;
};

class ReviewDiffDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int numberWidth = 76;
    static constexpr int markerSize = 16;

    ReviewDiffDelegate(QListView *view, ReviewDiffModel *model);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QRect textRect(int width) const;

    QListView *_view;
    ReviewDiffModel *_model;
};

// A list view of the rows that wraps long lines and lays them out again when its width changes.
QListView *makeReviewDiffView(ReviewDiffModel *model, QWidget *parent);

}  // namespace quorl
