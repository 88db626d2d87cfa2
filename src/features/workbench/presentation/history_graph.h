#pragma once

// The loaded history as fixed-height rows, one per commit: the lane graph painted per row, the
// subject, the ref badges, the short id and author, the age and a menu button; then a footer that
// loads older commits. Only the rows in view are painted. Keyboard: arrows, pages, Home and End,
// Alt+Down to the first parent, Alt+Up to a child, Enter, copy and the menu key.

#include "core/git/graph_layout.h"
#include "features/workbench/domain/commit_menu.h"
#include "features/workbench/domain/ref_badges.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPainterPath>

#include <functional>
#include <optional>

namespace quorl {

// The numbers a row cell is painted from.
struct GraphCellGeometry {
    struct Edge {
        QPointF start;
        QPointF end;
        int color = 0;  // lane colour index, already reduced to the palette
        QPainterPath path() const;
    };
    QList<Edge> edges;  // upper half first
    QPointF node;
    double nodeRadius = 4;
    bool headRing = false;
    std::optional<double> selectionRing;  // its radius, when selected
    int nodeColor = 0;

    // The cell of row in a column of width w and height h over `lanes` lanes.
    static GraphCellGeometry of(const GraphRow &row, int lanes, double w, double h, bool isHead, bool selected,
                                int colors = 5);
    // 16 × lanes + 16, kept within 48..240.
    static double columnWidth(int lanes);
    // 54 × the text scale kept within 1.0..1.6.
    static double rowHeight(double textScale);
    // The x of a lane.
    static double laneX(int lane, double w, int lanes);
};

class HistoryGraph : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit HistoryGraph(QWidget *parent = nullptr);

    // Why an action cannot be taken here; none when it can. Unset: every action can.
    void setUnavailable(std::function<std::optional<QString>(CommitAction)> unavailable)
    {
        _unavailable = std::move(unavailable);
    }
    // The inputs of a build. canLoadOlder false: no page can be loaded now.
    void setHistory(const QList<GitCommit> &commits, QHash<QString, QList<RefBadge>> badges,
                    std::optional<QString> head, bool loading, bool canLoadOlder);
    void setSelected(std::optional<QString> id);
    void setTextScale(double scale);

    const QList<GraphRow> &rows() const { return _rows; }
    int lanes() const { return _lanes; }
    double columnWidth() const { return GraphCellGeometry::columnWidth(_lanes); }
    int rowHeightPixels() const;
    double rowHeight() const { return GraphCellGeometry::rowHeight(_textScale); }
    const std::optional<QString> &selected() const { return _selected; }
    int indexOf(const std::optional<QString> &id) const;
    // The footer's text, and whether it can be pressed; none while nothing is shown.
    std::optional<QString> footerText() const;
    bool footerEnabled() const { return _canLoadOlder && !_loading; }
    // "No commits on this branch." when nothing is loaded or loading.
    bool showsEmptyText() const { return _rows.isEmpty() && !_loading; }

    // Asks for the commit at index (clamped) to be selected, or only reveals it when already selected.
    void selectIndex(int index);
    // Scrolls the selected commit into view.
    void reveal(int attempts = 3);
    // The whole rows in view less one, at least 1.
    int pageRows() const;
    // The row under a viewport position, or -1; the footer is rows().size().
    int rowAt(QPoint viewportPosition) const;
    // The menu of the commit at a global position; the choice is carried out.
    void contextMenu(QPoint globalPosition, const GitCommit &commit);
    // The menu's entries for a commit.
    std::vector<AppMenuEntry<CommitChoice>> menuItems(const GitCommit &commit) const;
    std::optional<QString> unavailable(CommitAction action) const;
    // Carries out a chosen entry.
    void act(const CommitChoice &choice, const GitCommit &commit);
    // The rectangle of the row's menu button, in viewport coordinates.
    QRect menuButtonRect(int row) const;

    static std::exception_ptr closedError();

Q_SIGNALS:
    // The user chose a commit; the owner selects it through setSelected().
    void selectRequested(const GitCommit &commit);
    void openRequested(const GitCommit &commit);
    void offerRequested(const RefBadge &badge);
    // A chosen menu entry other than the copies, which the graph does itself.
    void actionRequested(const CommitChoice &choice, const GitCommit &commit);
    // The footer was pressed while older commits can be loaded.
    void olderRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct BadgeHit {
        QRectF rect;
        RefBadge badge;
    };
    void updateScrollBars();
    // The badges of a row with where they are painted, in viewport coordinates.
    QList<BadgeHit> badgeRects(int row) const;
    bool handleKey(QKeyEvent *event);

    QList<GitCommit> _commits;
    QList<GraphRow> _rows;
    QHash<QString, int> _index;
    QHash<QString, QList<RefBadge>> _badges;
    std::optional<QString> _head;
    std::optional<QString> _selected;
    bool _loading = false;
    bool _canLoadOlder = false;
    std::function<std::optional<QString>(CommitAction)> _unavailable;
    int _lanes = 1;
    double _textScale = 1.0;
    int _hovered = -1;
};

}  // namespace quorl
