#pragma once

// Small view elements the CI panes share, so that a status, a selectable row, a pane heading, an
// empty pane and a duration look the same everywhere. They hold no state of their own; each draws
// from its inputs and the window's current theme.

#include "core/ci/ci_model.h"
#include "shared/theme/app_icons.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorl {

// Seconds, whole or fractional, as "59s", "1m 0s" or "25h 1m" (hours are not folded into days).
QString ciDuration(double seconds);

// Whether event tells a widget that its theme changed: what it built in the old inks is built again.
bool ciThemeChanged(const QEvent *event);

// The glyph a status is drawn with.
AppIcon ciStatusGlyph(CiStatus status);

// A frameless scrolling column of tiles: rows take the tiles, then finish() places the column.
struct CiTileColumn {
    QScrollArea *scroll = nullptr;
    QWidget *list = nullptr;
    QVBoxLayout *rows = nullptr;

    explicit CiTileColumn(QWidget *parent);
    // A flat "Load more …" button after the tiles.
    void addLoadMore(const QString &label, const QString &name, bool enabled, std::function<void()> load);
    // Ends the rows and adds the column to layout, taking what height is left.
    void finish(QBoxLayout *layout);
};

// A small pill: the status's glyph and label in its tone, on the tone at 10%.
class CiStatusLabel : public QWidget {
    Q_OBJECT

public:
    explicit CiStatusLabel(CiStatus status, QWidget *parent = nullptr);

    CiStatus status() const { return _status; }
    QString text() const;
    AppIcon glyph() const { return ciStatusGlyph(_status); }
    QColor tone() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    CiStatus _status;
};

// A full-width row around caller-supplied content; selected, it takes the selected-row colour and
// a 3 px bar in the primary colour at its left edge. The bar's room stays when not selected.
class CiSelectionTile : public QWidget {
    Q_OBJECT

public:
    static constexpr int barWidth = 3;

    CiSelectionTile(bool selected, std::function<void()> onTap, QWidget *parent = nullptr);

    // The column the caller fills with rows.
    QVBoxLayout *content() const { return _content; }
    bool selected() const { return _selected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _selected;
    std::function<void()> _onTap;
    QVBoxLayout *_content = nullptr;
};

// The heading strip of a pane: the title with a count, an optional subtitle, a thin line below.
class CiPaneHeading : public QWidget {
    Q_OBJECT

public:
    CiPaneHeading(QString title, int count, std::optional<QString> subtitle, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return _title; }
    QLabel *countLabel() const { return _count; }
    // None without a subtitle.
    QLabel *subtitleLabel() const { return _subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _applyInks();

    QLabel *_title = nullptr;
    QLabel *_count = nullptr;
    QLabel *_subtitle = nullptr;
};

// A pane with nothing to show: a large glyph, a title and a message, centred and scrollable.
class CiEmptyState : public QWidget {
    Q_OBJECT

public:
    CiEmptyState(QString title, QString message, AppIcon glyph, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return _title; }
    QLabel *messageLabel() const { return _message; }
    AppIcon glyph() const { return _glyph; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _applyInks();

    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_message = nullptr;
    AppIcon _glyph;
};

}  // namespace quorl
