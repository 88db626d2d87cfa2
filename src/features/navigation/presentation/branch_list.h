#pragma once

// The sidebar's list of the repository's branches: local and remote-tracking sections over the
// latest snapshot, filtered by the sidebar's search text. It runs no Git command: every action goes
// to the window's callbacks, after the action's conditions were checked again.

#include "features/navigation/domain/branch_list_rows.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorl {

struct BranchListActions {
    std::function<void(const QString &fullRef)> inspect;
    std::function<void(const GitBranch &)> switchBranch;
    std::function<void(const QString &path)> openWorktree;
    std::function<void(const GitBranch &)> rename;
    std::function<void(const GitBranch &)> changeUpstream;
    std::function<void(const GitBranch &)> deleteBranch;
    std::function<void(const GitBranch &)> compare;
    std::function<void(const GitBranch &)> track;
};

// The list's rows, updated in place by a difference keyed by each row's key.
class BranchListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QList<BranchListRow> &rows() const { return _rows; }
    const BranchListRow &row(int index) const { return _rows[index]; }
    // Returns whether it had to reset.
    bool setRows(QList<BranchListRow> rows);

private:
    QList<BranchListRow> _rows;
};

class BranchList : public QWidget {
    Q_OBJECT

public:
    explicit BranchList(BranchListActions actions, QWidget *parent = nullptr);

    void setSnapshot(const GitSnapshot &snapshot, const QString &currentPath);
    void setQuery(const QString &query);
    void setInspectedRef(const std::optional<QString> &fullRef);
    void setBusy(bool busy);
    // Takes the height of all its rows instead of scrolling, for a list inside a scrolling view.
    void setFitsContent(bool fits);
    // Whether the window offers the action at all; entries of actions it does not are disabled.
    bool offers(BranchAction action) const;

    const BranchIndex &index() const { return _index; }
    const BranchListContext &context() const { return _context; }
    BranchListModel *model() const { return _model; }
    QListView *view() const { return _view; }

    // Runs the action on the branch of the given index when its conditions still hold.
    bool act(BranchAction action, int branch);
    // The branch menu of a row, as the menu button and the context menu show it.
    QList<BranchMenuItem> menuOf(int branch) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void showMenu(int branch, QPoint globalPosition);

    BranchListActions _actions;
    BranchIndex _index;
    BranchListContext _context;
    QString _query;
    BranchListModel *_model;
    QListView *_view;
    QPoint _pressed;  // where the last click was released, in the viewport
    bool _fitsContent = false;
};

}  // namespace quorl
