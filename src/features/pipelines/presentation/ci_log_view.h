#pragma once

// One fetched job log: a toolbar with the search and its counter, notices about a cut log, and
// a painted area that draws only the rows in view, with line numbers and the chevrons of the
// log's sections. It reports where the reader is as a CiLogPosition and puts the reader back at
// the saved position when it belongs to this log.

#include "core/ci/ci_model.h"
#include "core/platform/time.h"
#include "features/pipelines/bloc/ci_log_view_data.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace quorl {

class CiLogView;

// The rows in view, painted; text is selected by dragging and copied with the context menu.
class CiLogCanvas : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CiLogCanvas(CiLogView &view, QWidget *parent = nullptr);

    // Where section's chevron is drawn, in viewport coordinates; empty when its row is not in view.
    QRect chevronRect(qsizetype section) const;
    QString selectedText() const;
    void selectAll();
    void relayout();
    int contentWidth() const { return _contentWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Spot {
        qsizetype row = 0;
        qsizetype column = 0;
        auto operator<=>(const Spot &) const = default;
    };
    Spot _spotAt(QPoint point) const;
    qsizetype _rowAt(int y) const;
    int _textLeft() const;
    int _numberColumns() const;

    CiLogView &_view;
    int _contentWidth = 0;
    double _charWidth = 8;
    std::optional<Spot> _anchor;
    std::optional<Spot> _cursor;
};

struct CiLogViewInputs {
    std::shared_ptr<const CiLog> log;
    CiProvider provider = CiProvider::gitlab;
    Micros fetchedAt{};
    QString positionKey;
    std::optional<CiLogPosition> position;
    std::function<void(const CiLogPosition &)> onPosition;
    double textScale = 1;
};

class CiLogView : public QWidget {
    Q_OBJECT

public:
    explicit CiLogView(CiLogViewInputs inputs, QWidget *parent = nullptr);

    CiLogViewModel &model() { return _model; }
    const CiLogViewModel &model() const { return _model; }
    CiLogCanvas *canvas() const { return _canvas; }
    double lineHeight() const { return 24 * _inputs.textScale; }
    bool compact() const { return _compact; }

    // The view's operations.
    void toggle(qsizetype section);
    void setAll(bool collapsed);
    void search(const QString &query, bool report = true);
    void jump(int delta);
    void jumpToEnd();
    void report();

    // The top row's line, and whether the reader is at the end.
    std::pair<qsizetype, bool> place() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class CiLogCanvas;
    void _applyInks();
    void _sync();
    void _arrange();
    void _scrollToRow(qsizetype row);
    void _restore();

    CiLogViewInputs _inputs;
    CiLogViewModel _model;
    bool _compact = false;
    bool _restoring = false;
    bool _restored = false;
    QWidget *_top = nullptr;
    QLineEdit *_search = nullptr;
    QAction *_searchGlyph = nullptr;
    QToolButton *_clear = nullptr;
    QLabel *_count = nullptr;
    QWidget *_buttons = nullptr;
    QToolButton *_previous = nullptr;
    QToolButton *_next = nullptr;
    QToolButton *_end = nullptr;
    QToolButton *_collapseAll = nullptr;
    QToolButton *_expandAll = nullptr;
    QHBoxLayout *_firstRow = nullptr;
    QHBoxLayout *_secondRow = nullptr;
    QWidget *_statusLine = nullptr;
    CiLogCanvas *_canvas = nullptr;
    QTimer *_scrollEnd = nullptr;
};

// The local date-time text of time up to its fractional seconds.
QString ciLocalTime(Micros time);

}  // namespace quorl
