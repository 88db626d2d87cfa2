#pragma once

// The file list of a repository window: the toolbar (file count, status filter, images only, file
// tree), the filter field, the group counters and the rows of the working changes grouped by scope
// (or of one commit's files), each with its hover actions and context menu; below them, when asked,
// the compact commit composer. Fed by plain inputs; what the user asks for goes out as its signals.

#include "app/page/change_filter.h"
#include "features/workbench/domain/change_menu.h"
#include "features/workbench/presentation/change_list_model.h"

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace quorl {

template<typename T>
class AppMenuButton;
class CommitComposer;
class ImageDifferenceBadges;
class ImageDifferenceIndex;
struct ImageDifference;

struct ChangeListInputs {
    QList<GitChange> changes;  // the snapshot's changes, or in history mode the commit's files
    ChangeFilter filter;
    bool tree = false;
    bool historyLoading = false;
    bool commitChosen = true;  // history mode: a commit is chosen
    QSet<QString> collapsed;   // the page's collapsed folders
    std::optional<QString> selectedId;
    bool busy = false;
    QString repositoryPath;
    double textScale = 1.0;
};

// The painted rows with their hover actions.
class ChangeListView : public QListView {
    Q_OBJECT

public:
    explicit ChangeListView(QWidget *parent = nullptr);

    ChangeListModel *rowsModel() const { return _model; }
    // The row whose actions show: the hovered one, else the current one while the list has focus.
    int actionRow() const;
    int hoveredRow() const { return _hovered; }
    std::optional<QString> selectedId;
    bool busy = false;
    double textScale = 1.0;
    bool compactPaths = false;
    QList<GitChange> shown;

    // The action buttons of a row, right to left from its end: (rect, action, changes).
    struct RowButton {
        QRect rect;
        ChangeMenuAction action;
        QList<GitChange> changes;
        QString label;
    };
    QList<RowButton> rowButtons(int row) const;
    ChangeMenuTarget targetOf(int row) const;
    int rowHeight(int row) const;

    // The index whose difference badges the rows show (none: no badges).
    void setImageDifferences(ImageDifferenceIndex *index);
    // Binds the rows' badge keys again; the pane calls it after each new set of rows.
    void watchBadges();
    // The badge key of a row: an image file, a folder, or a scope other than a commit's; else empty.
    QString badgeKey(int row) const;
    std::optional<ImageDifference> badgeOf(int row) const;
    // The width the row's badge takes at its end (0 without one).
    int badgeWidth(int row) const;

Q_SIGNALS:
    void menuRequested(int row, QPoint globalPosition);
    // A row's action button, pressed while the list is not busy.
    void buttonPressed(ChangeMenuAction action, const QList<GitChange> &changes);
    // A row clicked, or Return, Enter or Space on the current row.
    void rowActivated(int row);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    ChangeListModel *_model;
    int _hovered = -1;
    ImageDifferenceBadges *_badges;
    // Badge key to its rows.
    QHash<QString, QList<int>> _badgeRows;
};

class ChangeListPane : public QWidget {
    Q_OBJECT

public:
    explicit ChangeListPane(QWidget *parent = nullptr);

    void setInputs(ChangeListInputs inputs);
    const ChangeListInputs &inputs() const { return _inputs; }
    // Shows the composer under the list (none: no composer); the pane takes ownership.
    void setComposer(CommitComposer *composer);
    // The index whose difference badges the rows show; the page owns it.
    void setImageDifferences(ImageDifferenceIndex *index) { _list->setImageDifferences(index); }

    // "3 changed files", "1 commit file", "0 of 12 files".
    QString titleText() const;
    // "Working tree clean", "No matching files.", "Choose a commit in the graph.", ...; empty while
    // rows are shown.
    QString emptyText() const;
    const QList<GitChange> &shown() const { return _shown; }

    // Runs a menu entry for a target.
    void act(ChangeMenuAction action, const ChangeMenuTarget &target);
    void toggleFolder(const ChangeFolderRow &row);
    void clearFilters();
    // The status menu: choosing a kind toggles it.
    void toggleKind(ChangeKind kind);
    void chooseGroup(ChangeGroup group);
    std::vector<AppMenuEntry<int>> statusMenuEntries() const;

    ChangeListView *list() const { return _list; }
    QLineEdit *filterField() const { return _filter; }
    QLabel *titleLabel() const { return _title; }
    QLabel *emptyLabel() const { return _empty; }
    QToolButton *emptyClearButton() const { return _emptyClear; }
    QToolButton *groupChip(ChangeGroup group) const;
    QToolButton *imagesToggle() const { return _images; }
    QToolButton *treeToggle() const { return _tree; }
    AppMenuButton<int> *statusButton() const { return _status; }
    QWidget *countersRow() const { return _counters; }

    static std::exception_ptr closedError();

Q_SIGNALS:
    void filterChanged(const ChangeFilter &filter);
    void treeChanged(bool tree);
    void reviewRequested(const GitChange &change);
    void openWindowRequested(const GitChange &change);
    void collapsedChanged(const QSet<QString> &collapsed);
    // The repository actions, asked for only while the inputs are not busy and with changes to act on.
    void stageRequested(const QList<GitChange> &changes);
    void unstageRequested(const QList<GitChange> &changes);
    void discardRequested(const QList<GitChange> &changes);
    void openFileRequested(const QString &path);  // an absolute path
    void revealRequested(const QString &path);    // an absolute path

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    // The composer takes its own height, at most half the pane's.
    void fitComposer();
    void openMenu(int row, QPoint globalPosition);

    ChangeListInputs _inputs;
    QList<GitChange> _shown;
    // What the rows were last built from.
    struct BuiltRows {
        QList<GitChange> changes;
        ChangeFilter filter;
        bool tree = false;
        QSet<QString> collapsed;
    };
    std::optional<BuiltRows> _built;
    std::optional<ChangeGroupCounts> _counts;
    QLabel *_title;
    AppMenuButton<int> *_status;
    QToolButton *_images;
    QToolButton *_tree;
    QLineEdit *_filter;
    QToolButton *_filterClear;
    QWidget *_counters;
    QToolButton *_chips[3];
    QStackedWidget *_body;
    ChangeListView *_list;
    QWidget *_emptyBox;
    QLabel *_empty;
    QToolButton *_emptyClear;
    QWidget *_loadingBox;
    QWidget *_composerBox;
    QPointer<CommitComposer> _composer;
};

}  // namespace quorl
