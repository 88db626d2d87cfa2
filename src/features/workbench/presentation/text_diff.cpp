/*
 * Shows a parsed diff as a grid of equally high rows and lets its text be selected and copied.
 * setText fills _parsed and measure takes the cell size; painting, hit testing and scroll ranges
 * are worked out from these two, so updateScrollBars has to run after either changes. The
 * selection is a pair of places, _anchor where it began and _cursor where it ends, in either
 * order, and its readers sort them first. Pointer positions become places through placeAt, and
 * paintEvent turns places back into pixels through columnX; both count columns with
 * diffColumnCount, which keeps the highlight under the pointer.
 */
#include "features/workbench/presentation/text_diff.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr int diffRowPadding = 2;
constexpr int diffBottomSpace = 16;

// Counts by dividing by ten: 1234 passes 123, 12 and 1, which gives 4. Zero has one digit.
int decimalDigits(int value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The columns of the first index code units of line.
int columnsBefore(const QString &line, int index)
{
    return diffColumnCount(QStringView(line).left(std::clamp<qsizetype>(index, 0, line.size())));
}

// The text as painted, with four spaces for each tab. Highlights and clicks take their widths from
// diffColumnCount, so the spaces put in here must match what it counts for a tab. Copying reads
// the row's own text and so keeps the tabs.
QString displayedDiffText(const QString &line)
{
    if (line.isEmpty())
        return QStringLiteral(" ");
    if (!line.contains(u'\t'))
        return line;
    QString shown = line;
    shown.replace(u'\t', QStringLiteral("    "));
    return shown;
}

}  // namespace

TextDiff::TextDiff(const QString &text, QWidget *parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    _font = appMonoFont(12);
    // Has to come before setText, whose updateScrollBars needs the row height and character width
    // of this font.
    measure();
    _text = QStringLiteral("\x01");  // differs from every text, so the first setText parses
    setText(text);
}

void TextDiff::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    // Only the parsed rows hold the message for an empty diff; _text stays empty, so text() still
    // returns what was set.
    _parsed = ParsedTextDiff::of(text.isEmpty() ? emptyTextDiffMessage() : text);
    // Old places may name rows or indexes that the new text does not have.
    _anchor = _cursor = Place{};
    updateScrollBars();
    viewport()->update();
}

void TextDiff::measure()
{
    const QFontMetricsF metrics(_font, this);
    _charWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    // The height is rounded up to whole pixels so that row tops are exact multiples of it;
    // paintEvent and placeAt both divide by it to find a row.
    _rowHeight = int(std::ceil(metrics.height())) + 2 * diffRowPadding;
    _ascent = int(std::ceil(metrics.ascent()));
}

double TextDiff::numberColumnWidth() const
{
    // One character more than the largest number needs, and at least 32 px. At 7 px a character,
    // 999 needs 4 * 7 = 28 and gets 32, while 1234 gets 5 * 7 = 35.
    return std::max(32.0, (decimalDigits(_parsed.largestNumber) + 1) * _charWidth);
}

double TextDiff::contentWidth() const
{
    // The 24 px are the 12 px gap that textLeft puts before the text and as much again after it.
    // With 100 columns of 7 px and number columns of 35 px: 700 + 70 + 24 = 794.
    const double grid = _parsed.widestColumns * _charWidth + 2 * numberColumnWidth() + 24;
    return std::max<double>(viewport()->width(), grid);
}

void TextDiff::updateScrollBars()
{
    const int width = int(std::ceil(contentWidth()));
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(int(_charWidth * 4));
    // Multiplied in 64 bits, as many rows could overflow an int. 1000 rows of 20 px give 20016
    // with the bottom space, so a viewport 500 px high scrolls up to 19516.
    const qint64 height = qint64(_parsed.lines.size()) * _rowHeight + diffBottomSpace;
    verticalScrollBar()->setRange(0, int(std::max<qint64>(0, height - viewport()->height())));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(_rowHeight);
}

void TextDiff::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TextDiff::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::FontChange) {
        // _font stays the one chosen in the constructor; only its metrics are taken again, and the
        // scroll ranges follow from them.
        measure();
        updateScrollBars();
    }
}

double TextDiff::columnX(const QString &line, int index) const { return columnsBefore(line, index) * _charWidth; }

void TextDiff::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const AppThemeRef theme = appThemeOf(this);
    const StatusColors status = StatusColors::ofTheme(theme->theme);
    const QColor onSurface = theme->color(SchemeRole::onSurface);
    const QColor numbers = theme->color(SchemeRole::onSurfaceVariant);
    const QColor inset = toQColor(theme->tokens().insetColor());
    QColor selection = theme->color(SchemeRole::primary);
    // Translucent, because the selection is laid over the added and removed colours and these
    // should still show through.
    selection.setAlphaF(0.28);
    painter.fillRect(viewport()->rect(), theme->color(SchemeRole::surface));
    painter.setFont(_font);

    const int scrollY = verticalScrollBar()->value();
    const int left = -horizontalScrollBar()->value();
    const double width = contentWidth();
    const double numberWidth = numberColumnWidth();
    const double textX = left + textLeft();
    const qsizetype count = _parsed.lines.size();
    const qsizetype first = std::clamp<qsizetype>(scrollY / _rowHeight, 0, count);
    // One past the last row in view, counting a row that is cut off at the bottom. Scrolled to 45
    // in a viewport of 100 px with rows of 20 px, first is 2 and last is 145 / 20 + 1 = 8, so rows
    // 2 to 7 are painted.
    const qsizetype last = std::clamp<qsizetype>((scrollY + viewport()->height()) / _rowHeight + 1, 0, count);
    const Place from = std::min(_anchor, _cursor);
    const Place to = std::max(_anchor, _cursor);
    const bool selected = from != to;
    for (qsizetype i = first; i < last; ++i) {
        const DiffLine &line = _parsed.lines[i];
        // The product is taken in qsizetype and only the offset within the viewport is narrowed to
        // int.
        const int top = int(i * _rowHeight - scrollY);
        const QRectF rowRect(left, top, width, _rowHeight);
        QColor ink = onSurface;
        switch (line.kind) {
        case DiffLineKind::added:
            painter.fillRect(rowRect, toQColor(status.addedLine));
            ink = toQColor(status.success);
            break;
        case DiffLineKind::removed:
            painter.fillRect(rowRect, toQColor(status.removedLine));
            ink = toQColor(status.error);
            break;
        case DiffLineKind::hunk:
            painter.fillRect(rowRect, inset);
            break;
        case DiffLineKind::context:
        case DiffLineKind::metadata:
            break;
        }
        if (selected && i >= from.row && i <= to.row) {
            const double start = i == from.row ? columnX(line.text, from.index) : 0;
            // A row the selection runs past is marked one character beyond its text, which stands
            // for the line break and keeps an empty row visible in the selection.
            const double end = i == to.row ? columnX(line.text, to.index)
                                           : std::max(columnX(line.text, int(line.text.size())) + _charWidth, _charWidth);
            painter.fillRect(QRectF(textX + start, top, end - start, _rowHeight), selection);
        }
        const int baseline = top + diffRowPadding + _ascent;
        painter.setPen(numbers);
        if (line.oldLine) {
            const QString number = QString::number(*line.oldLine);
            // Right-aligned with half a character to spare: in a 35 px column with 7 px
            // characters, "42" starts at 35 - 14 - 3.5 = 17.5.
            painter.drawText(QPointF(left + numberWidth - number.size() * _charWidth - _charWidth / 2, baseline), number);
        }
        if (line.newLine) {
            const QString number = QString::number(*line.newLine);
            painter.drawText(QPointF(left + 2 * numberWidth - number.size() * _charWidth - _charWidth / 2, baseline),
                             number);
        }
        painter.setPen(ink);
        painter.drawText(QPointF(textX, baseline), displayedDiffText(line.text));
    }
}

// Finds the row by dividing the scrolled y by the row height, then walks the row's text to the
// nearest column edge. Positions outside the text still give a valid place: above the first row
// its start, below the last row the end of the text, left or right of a row that row's start or
// end.
TextDiff::Place TextDiff::placeAt(QPoint position) const
{
    const qsizetype count = _parsed.lines.size();
    if (count == 0)
        return {};
    const int y = position.y() + verticalScrollBar()->value();
    const int row = int(std::clamp<qsizetype>(y / _rowHeight, 0, count - 1));
    if (y < 0)
        return {0, 0};
    const QString &line = _parsed.lines[row].text;
    if (y >= count * _rowHeight)
        return {int(count - 1), int(_parsed.lines[count - 1].text.size())};
    const double x = position.x() + horizontalScrollBar()->value() - textLeft();
    // The index whose column edge lies nearest to x.
    int columns = 0;
    for (int i = 0; i < line.size(); ++i) {
        const int next = columns + diffColumnCount(QStringView(line).mid(i, 1));
        // The middle of a character decides the side. At 7 px the first one spans 0 to 7, so x = 3
        // gives index 0 and x = 4 moves on to index 1.
        if (x < (columns + next) / 2.0 * _charWidth)
            return {row, i};
        columns = next;
    }
    return {row, int(line.size())};
}

// Places are kept as given, without a check against the rows, and the anchor may lie after the
// cursor.
void TextDiff::setSelection(Place anchor, Place cursor)
{
    _anchor = anchor;
    _cursor = cursor;
    viewport()->update();
}

void TextDiff::selectAll()
{
    if (_parsed.lines.isEmpty())
        return;
    setSelection({0, 0}, {int(_parsed.lines.size() - 1), int(_parsed.lines.last().text.size())});
}

// Collapses onto the cursor instead of the start of the text, so a following shift-click extends
// from there.
void TextDiff::clearSelection() { setSelection(_cursor, _cursor); }

// Takes the first row from its start index, the last row up to its end index and the rows between
// whole. For rows "+ab" and "+cd", from {0, 1} to {1, 2} gives "ab", a line break and "+c".
QString TextDiff::selectedText() const
{
    const Place from = std::min(_anchor, _cursor);
    const Place to = std::max(_anchor, _cursor);
    if (from == to || _parsed.lines.isEmpty())
        return {};
    QString out;
    for (int row = from.row; row <= to.row && row < _parsed.lines.size(); ++row) {
        const QString &line = _parsed.lines[row].text;
        const int start = row == from.row ? from.index : 0;
        const int end = row == to.row ? to.index : int(line.size());
        if (row != from.row)
            out += u'\n';
        out += QStringView(line).mid(start, std::max(0, end - start));
    }
    return out;
}

void TextDiff::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const Place place = placeAt(event->position().toPoint());
    // Shift leaves the anchor alone and so extends the selection; a plain press starts an empty
    // one at the place.
    if (event->modifiers() & Qt::ShiftModifier)
        _cursor = place;
    else
        _anchor = _cursor = place;
    _selecting = true;
    viewport()->update();
}

void TextDiff::mouseMoveEvent(QMouseEvent *event)
{
    // The button is checked as well as the flag, so a drag whose release never arrived here does
    // not go on selecting.
    if (!_selecting || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    _cursor = placeAt(event->position().toPoint());
    viewport()->update();
}

void TextDiff::mouseReleaseEvent(QMouseEvent *event)
{
    _selecting = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TextDiff::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The whole row's text, as a line editor selects a word.
    const Place place = placeAt(event->position().toPoint());
    // _selecting stays false here, so moving the pointer before the release does not shrink the
    // selected row.
    setSelection({place.row, 0}, {place.row, int(_parsed.lines.value(place.row).text.size())});
}

void TextDiff::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        // Copying with nothing selected leaves the clipboard as it was, though the key still
        // counts as handled.
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace quorl
