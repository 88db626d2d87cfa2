#pragma once

// The one view of a unified diff: a monospace grid of rows with an old and a new line-number
// column, coloured by kind, scrolling sideways by its widest line. Only the rows in view are
// painted; the text is parsed once per distinct text. The diff text (never the numbers) can be
// selected with the pointer and copied.

#include "features/workbench/domain/text_diff_lines.h"

#include <QAbstractScrollArea>
#include <QFont>

namespace quorl {

class TextDiff : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextDiff(const QString &text = {}, QWidget *parent = nullptr);

    // Parses again only when text differs from the current one; an empty text shows the
    // empty-diff message as one metadata row.
    void setText(const QString &text);
    const QString &text() const { return _text; }
    const ParsedTextDiff &parsed() const { return _parsed; }

    // Measures of the current text and font.
    double characterWidth() const { return _charWidth; }
    double numberColumnWidth() const;
    // The grid's full width: the viewport, or the widest row with both number columns and the gap.
    double contentWidth() const;
    int rowHeight() const { return _rowHeight; }

    // A place in the text: a row and a UTF-16 index into that row's text.
    struct Place {
        int row = 0;
        int index = 0;
        auto operator<=>(const Place &) const = default;
    };
    void setSelection(Place anchor, Place cursor);
    void selectAll();
    void clearSelection();
    // The selected rows' text, lines joined by "\n", without line numbers.
    QString selectedText() const;
    // The place under a viewport position.
    Place placeAt(QPoint viewportPosition) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void measure();
    void updateScrollBars();
    double textLeft() const { return 2 * numberColumnWidth() + 12; }
    // The x of a UTF-16 index of a row's text, from the row's text start.
    double columnX(const QString &line, int index) const;

    QString _text;
    ParsedTextDiff _parsed;
    QFont _font;
    double _charWidth = 7;
    int _rowHeight = 20;
    int _ascent = 12;
    Place _anchor;
    Place _cursor;
    bool _selecting = false;
};

}  // namespace quorl
