/*
 * Draws a CI job log with line numbers, collapsible sections, search and text selection. CiLogView
 * owns the model, the toolbar and the scroll reporting; CiLogCanvas paints the model's visible
 * rows and turns mouse and key input into selections or section toggles. A row counts what is
 * visible and a line counts the whole log, so collapsing changes rows but not lines, and the two
 * must not be mixed. After a change to the model, _sync refreshes the toolbar and the scroll
 * ranges, then report hands the reading place to the owner. The saved place is restored once,
 * after the first show.
 */
#include "features/pipelines/presentation/ci_log_view.h"

#include "features/pipelines/presentation/ci_view_elements.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/elided_label.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Sizes in pixels. The last two are limits for the layout in _arrange, which multiplies them by
// the text scale.
constexpr int logGutterWidth = 18;
constexpr int logLeftPadding = 8;
constexpr int logCompactHeight = 180;
constexpr int logOneRowToolbar = 550;

QString logLineNumber(qsizetype line) { return QString::number(line + 1).rightJustified(6, u' ') + u"  "_s; }

// The glyph a toolbar button is drawn with, kept for a change of theme.
const char *const logGlyph = "ciLogGlyph";

// Creates the button without an icon. _applyInks draws it from the stored property, at the start
// and after each change of theme.
QToolButton *logToolButton(const QString &key, AppIcon icon, const QString &tooltip, QWidget *parent)
{
    auto *button = flatIconButton(tooltip, parent);
    button->setObjectName(key);
    button->setProperty(logGlyph, int(icon));
    return button;
}

}  // namespace

QString ciLocalTime(Micros time) { return toDateTime(time).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s); }

// Reads the view's inputs and line height, so the view has to create the canvas after those are
// set up.
CiLogCanvas::CiLogCanvas(CiLogView &view, QWidget *parent) : QAbstractScrollArea(parent), _view(view)
{
    setObjectName(u"ci-log-canvas"_s);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::IBeamCursor);
    QFont mono(appMonoFamily);
    mono.setPointSizeF(13 * view._inputs.textScale * 0.75);
    // 13 pixels at scale 1; a scale of 1.5 gives 19.5, rounded to 20.
    mono.setPixelSize(qRound(13 * view._inputs.textScale));
    setFont(mono);
    // One advance stands for all characters, as the font has a fixed width. Painting, hit tests
    // and selection all compute columns from this number, so they agree with each other only while
    // they share it.
    _charWidth = QFontMetricsF(mono).horizontalAdvance(u'0');
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(int(view.lineHeight()));
}

int CiLogCanvas::_numberColumns() const
{
    // Six places and two blanks; a longer log's numbers take the room they need.
    const qsizetype lines = _view._model.log().lines.size();
    return std::max<int>(6, int(QString::number(lines).size())) + 2;
}

// Where the line numbers start, before scrolling: 8 pixels, or 26 when the log has sections and
// needs room for the chevrons.
int CiLogCanvas::_textLeft() const
{
    return logLeftPadding + (_view._model.log().sections.isEmpty() ? 0 : logGutterWidth);
}

// Recomputes the scroll ranges from the visible rows and the viewport. It has to run before a
// scroll position is set, because a scroll bar cuts a value to its current range. With 100 rows of
// 20 pixels in a viewport of 500 the vertical maximum is 1500.
void CiLogCanvas::relayout()
{
    const double scale = _view._inputs.textScale;
    // An estimate from the longest line's character count, so no text is measured: 100 characters
    // at scale 1 give 930 pixels.
    const int natural = int(std::ceil(double(_view._model.longest()) * 8.5 * scale + 80));
    _contentWidth = std::max(natural, viewport()->width());
    const int lineHeight = int(_view.lineHeight());
    const int rows = int(_view._model.visible().size());
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, rows * lineHeight - viewport()->height()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, _contentWidth - viewport()->width()));
    viewport()->update();
}

void CiLogCanvas::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Does not limit the result: a point below the last row gives an index past the end, so callers
// check or clamp it.
qsizetype CiLogCanvas::_rowAt(int y) const
{
    return qsizetype((y + verticalScrollBar()->value()) / _view.lineHeight());
}

// Finds the text position nearest to a point, for selecting. The row is clamped to the log, so a
// drag beyond the edges still selects. The column is rounded to the closest gap between
// characters: with 8 pixel characters, x = 21 is 2.6 columns and gives 3. It may lie past the end
// of the line; selectedText cuts it there.
CiLogCanvas::Spot CiLogCanvas::_spotAt(QPoint point) const
{
    const qsizetype rows = qsizetype(_view._model.visible().size());
    Spot spot;
    spot.row = std::clamp<qsizetype>(_rowAt(point.y()), 0, std::max<qsizetype>(0, rows - 1));
    const double x = point.x() + horizontalScrollBar()->value() - _textLeft() - _numberColumns() * _charWidth;
    spot.column = std::max<qsizetype>(0, qsizetype(std::lround(x / _charWidth)));
    return spot;
}

// The rectangle is in viewport coordinates and moves with both scroll bars. It is empty for an
// unknown section, for a header that has no visible row and for one scrolled out vertically. An
// empty rectangle contains no point, so the hit tests need no extra case.
QRect CiLogCanvas::chevronRect(qsizetype section) const
{
    const CiLogViewModel &model = _view._model;
    if (section < 0 || section >= model.log().sections.size())
        return {};
    const qsizetype row = model.rowOf(model.log().sections[section].start);
    if (row < 0)
        return {};
    const int lineHeight = int(_view.lineHeight());
    const int y = int(row * lineHeight) - verticalScrollBar()->value();
    if (y + lineHeight <= 0 || y >= viewport()->height())
        return {};
    return QRect(logLeftPadding - horizontalScrollBar()->value(), y, logGutterWidth, lineHeight);
}

void CiLogCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const AppThemeRef theme = appThemeOf(this);
    const CiLogViewModel &model = _view._model;
    const CiLog &log = model.log();
    const std::vector<qint32> &visible = model.visible();
    const double lineHeight = _view.lineHeight();
    const int top = verticalScrollBar()->value();
    const int dx = horizontalScrollBar()->value();
    // Only rows that touch the viewport are painted, which keeps the cost independent of the log's
    // length. With 20 pixel rows, a scroll value of 410 and a height of 500, rows 20 to 45 are
    // drawn, the first and last partly. An empty log gives last = -1 and the loop does not run.
    const qsizetype first = qsizetype(top / lineHeight);
    const qsizetype last =
        std::min<qsizetype>(qsizetype(visible.size()) - 1, qsizetype((top + viewport()->height()) / lineHeight));
    const QColor secondary = theme->look.secondaryText;
    const QColor ink = theme->color(SchemeRole::onSurface);
    QColor current = theme->color(SchemeRole::primaryContainer);
    // Used when the theme has no valid colour for the container role.
    if (!current.isValid())
        current = theme->color(SchemeRole::primary);
    QColor selection = theme->color(SchemeRole::primary);
    selection.setAlphaF(0.25);
    const std::optional<qsizetype> currentLine = model.currentLine();
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font());
    // Centres the font's height in the row: a row of 20 with a font height of 16 and an ascent of
    // 12 puts the baseline at 14.
    const double baseline = (lineHeight - metrics.height()) / 2 + metrics.ascent();
    const int textLeft = _textLeft() - dx;
    const double numberWidth = _numberColumns() * _charWidth;
    std::optional<Spot> from, to;
    // Dragging upwards leaves the cursor before the anchor, so the ends are sorted here. Equal
    // spots are a plain click and select nothing.
    if (_anchor && _cursor && *_anchor != *_cursor) {
        from = std::min(*_anchor, *_cursor);
        to = std::max(*_anchor, *_cursor);
    }
    const QIcon expanded = appIcon(AppIcon::expandMore, secondary);
    const QIcon collapsedIcon = appIcon(AppIcon::chevronRight, secondary);
    for (qsizetype row = std::max<qsizetype>(0, first); row <= last; ++row) {
        const qsizetype line = visible[std::size_t(row)];
        const double y = row * lineHeight - top;
        const QRectF band(0, y, viewport()->width(), lineHeight);
        // The current match is painted first and the translucent selection over it, then the text,
        // so all three stay visible.
        if (currentLine && *currentLine == line)
            painter.fillRect(band, current);
        if (from && row >= from->row && row <= to->row) {
            // The first row is filled from its start column and the last up to its end column;
            // rows between are filled to the viewport's edge. With the start scrolled out on the
            // right, x1 - x0 turns negative and the width is cut to 0.
            const double x0 =
                row == from->row ? textLeft + numberWidth + from->column * _charWidth : textLeft + numberWidth;
            const double x1 = row == to->row ? textLeft + numberWidth + to->column * _charWidth : viewport()->width();
            painter.fillRect(QRectF(x0, y, std::max(0.0, x1 - x0), lineHeight), selection);
        }
        painter.setFont(font());
        painter.setPen(secondary);
        const QString number = logLineNumber(line);
        painter.drawText(QPointF(textLeft, y + baseline), number);
        const qsizetype section = model.headerAt(line);
        const QString &text = log.lines[line];
        // Only what can be seen of a long line is laid out.
        const qsizetype skip = std::max<qsizetype>(0, qsizetype((dx - textLeft - numberWidth) / _charWidth) - 1);
        const qsizetype take = qsizetype(viewport()->width() / _charWidth) + 3;
        const double textX = textLeft + numberWidth + skip * _charWidth;
        painter.setPen(ink);
        if (section >= 0) {
            const QRect chevron(logLeftPadding - dx, int(y), logGutterWidth, int(lineHeight));
            (model.collapsed(section) ? collapsedIcon : expanded).paint(&painter, chevron.adjusted(0, 2, 0, -2));
            painter.setFont(bold);
        }
        if (skip < text.size())
            painter.drawText(QPointF(textX, y + baseline), text.mid(skip, take));
        if (section >= 0) {
            if (const auto duration = log.sections[section].duration) {
                // Placed after the full header text plus two blanks, counted from the text's
                // length. The duration is only painted: it is not in the log line, so it cannot be
                // selected or copied.
                const double after =
                    textLeft + numberWidth + text.size() * _charWidth + QFontMetricsF(bold).horizontalAdvance(u"  "_s);
                painter.setFont(font());
                painter.setPen(secondary);
                painter.drawText(QPointF(after, y + baseline), ciDuration(double(*duration)));
            }
        }
    }
}

// A left press on a chevron toggles the section and starts no selection. Elsewhere it sets both
// ends to the same spot, which also drops the former selection. Other buttons leave the selection
// alone, so the context menu can still copy it.
void CiLogCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype row = _rowAt(event->position().toPoint().y());
    const CiLogViewModel &model = _view._model;
    if (row >= 0 && row < qsizetype(model.visible().size())) {
        const qsizetype section = model.headerAt(model.visible()[std::size_t(row)]);
        if (section >= 0 && chevronRect(section).contains(event->position().toPoint())) {
            _view.toggle(section);
            return;
        }
    }
    _anchor = _spotAt(event->position().toPoint());
    _cursor = _anchor;
    viewport()->update();
}

void CiLogCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !_anchor)
        return;
    _cursor = _spotAt(event->position().toPoint());
    viewport()->update();
}

// Collects the selected part of each visible row, without the line numbers; lines inside collapsed
// sections are left out. Columns are cut to each line's length. For the lines "build" and "test",
// a selection from row 0, column 2 to row 1, column 1 gives "ild", a line break and "t".
QString CiLogCanvas::selectedText() const
{
    if (!_anchor || !_cursor || *_anchor == *_cursor)
        return {};
    const Spot from = std::min(*_anchor, *_cursor);
    const Spot to = std::max(*_anchor, *_cursor);
    const CiLogViewModel &model = _view._model;
    QStringList parts;
    for (qsizetype row = from.row; row <= to.row && row < qsizetype(model.visible().size()); ++row) {
        const QString &line = model.log().lines[model.visible()[std::size_t(row)]];
        const qsizetype start = row == from.row ? std::min(from.column, line.size()) : 0;
        const qsizetype end = row == to.row ? std::min(to.column, line.size()) : line.size();
        parts.append(line.mid(start, std::max<qsizetype>(0, end - start)));
    }
    return parts.join(u'\n');
}

void CiLogCanvas::selectAll()
{
    const qsizetype rows = qsizetype(_view._model.visible().size());
    if (rows == 0)
        return;
    _anchor = Spot{0, 0};
    // The column only has to lie beyond the end of the last line; selectedText reduces it to the
    // real length.
    _cursor = Spot{rows - 1, CiLog::lineLimit + 64};
    viewport()->update();
}

void CiLogCanvas::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        // Copying with nothing selected leaves the clipboard as it was, but the key still counts
        // as handled.
        if (const QString text = selectedText(); !text.isEmpty())
            QApplication::clipboard()->setText(text);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// The menu does not block and deletes itself when closed. Whether Copy is enabled is decided on
// opening, while the text is read when the entry is chosen.
void CiLogCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(u"Copy"_s, this, [this] { QApplication::clipboard()->setText(selectedText()); });
    copy->setEnabled(!selectedText().isEmpty());
    menu->addAction(u"Select all"_s, this, [this] { selectAll(); });
    menu->popup(event->globalPos());
}

// The chevrons are painted, not widgets, so their tooltips are found by hit test. Anywhere else a
// tooltip request hides the one still showing.
bool CiLogCanvas::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const CiLogViewModel &model = _view._model;
        const qsizetype row = _rowAt(help->pos().y());
        if (row >= 0 && row < qsizetype(model.visible().size())) {
            const qsizetype section = model.headerAt(model.visible()[std::size_t(row)]);
            if (section >= 0 && chevronRect(section).contains(help->pos())) {
                const QString &title = model.log().sections[section].title;
                QToolTip::showText(help->globalPos(),
                                   (model.collapsed(section) ? u"Expand "_s : u"Collapse "_s) + title, viewport());
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// The model is built from _inputs, so _inputs has to be declared before _model: members are
// initialised in the order of their declaration. The log stays the same for the life of the view,
// so labels such as the line count and the notices on cut text are made once here.
CiLogView::CiLogView(CiLogViewInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _model(_inputs.log, _inputs.positionKey, _inputs.position)
{
    setObjectName(u"ci-log-view"_s);
    const AppThemeRef theme = appThemeOf(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _top = new QWidget(this);
    _top->setObjectName(u"ci-log-toolbar"_s);
    auto *topColumn = new QVBoxLayout(_top);
    topColumn->setContentsMargins(10, 6, 10, 6);
    topColumn->setSpacing(4);
    _firstRow = new QHBoxLayout;
    _firstRow->setSpacing(12);
    _secondRow = new QHBoxLayout;
    // Normally empty. _arrange moves the button group here when the toolbar is narrow, and the
    // stretch keeps it on the right.
    _secondRow->addStretch(1);
    _search = new QLineEdit(_top);
    _search->setObjectName(u"ci-log-search"_s);
    _search->setPlaceholderText(u"Find in log"_s);
    _search->setMaximumWidth(360);
    // The icon stays empty until _applyInks draws it in the theme's colour.
    _searchGlyph = _search->addAction(QIcon(), QLineEdit::LeadingPosition);
    _clear = logToolButton(u"ci-log-clear"_s, AppIcon::close, u"Clear log search"_s, _top);
    _clear->hide();
    _count = new QLabel(_top);
    _count->setObjectName(u"ci-log-count"_s);
    _count->setFont(theme->text.bodySmall);
    _buttons = new QWidget(_top);
    auto *buttons = new QHBoxLayout(_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    _previous = logToolButton(u"ci-log-previous"_s, AppIcon::arrowUpward, u"Previous match"_s, _buttons);
    _next = logToolButton(u"ci-log-next"_s, AppIcon::arrowDownward, u"Next match"_s, _buttons);
    _end = logToolButton(u"ci-log-end"_s, AppIcon::arrowDropDown, u"Jump to end of log"_s, _buttons);
    _collapseAll = logToolButton(u"ci-log-collapse-all"_s, AppIcon::expandLess, u"Collapse all sections"_s, _buttons);
    _expandAll = logToolButton(u"ci-log-expand-all"_s, AppIcon::expandMore, u"Expand all sections"_s, _buttons);
    for (QToolButton *button : {_previous, _next, _end, _collapseAll, _expandAll})
        buttons->addWidget(button);
    const bool sectioned = !_model.log().sections.isEmpty();
    _collapseAll->setVisible(sectioned);
    _expandAll->setVisible(sectioned);
    _firstRow->addWidget(_search, 1);
    _firstRow->addWidget(_clear);
    _firstRow->addWidget(_count);
    _firstRow->addWidget(_buttons);
    topColumn->addLayout(_firstRow);
    topColumn->addLayout(_secondRow);
    const QString provider = _inputs.provider == CiProvider::github ? u"GitHub"_s : u"GitLab"_s;
    if (_model.log().truncated) {
        auto *cut = new QLabel(
            u"First 2 MiB only. Search covers this preview; open "_s + provider + u" for the complete log."_s, _top);
        cut->setObjectName(u"ci-log-truncated"_s);
        cut->setWordWrap(true);
        topColumn->addWidget(cut);
    }
    if (_model.log().clipped) {
        auto *clipped =
            new QLabel(u"Long lines clipped at 20,000 characters. Open "_s + provider + u" for the full text."_s, _top);
        clipped->setObjectName(u"ci-log-clipped"_s);
        clipped->setWordWrap(true);
        topColumn->addWidget(clipped);
    }
    _statusLine = new QWidget(_top);
    auto *status = new QHBoxLayout(_statusLine);
    status->setContentsMargins(0, 0, 0, 0);
    auto *lines = new QLabel(QString::number(_model.log().lines.size()) + u" lines"_s, _statusLine);
    lines->setObjectName(u"ci-log-lines"_s);
    auto *snapshot = new ElidedLabel(u"Snapshot "_s + ciLocalTime(_inputs.fetchedAt), _statusLine);
    snapshot->setObjectName(u"ci-log-snapshot"_s);
    snapshot->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->addWidget(lines);
    status->addWidget(snapshot, 1);
    topColumn->addWidget(_statusLine);
    column->addWidget(_top);
    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    column->addWidget(rule);

    _canvas = new CiLogCanvas(*this, this);
    column->addWidget(_canvas, 1);
    // Waits until scrolling has paused for 150 ms, since each new value restarts the timer. A long
    // drag thus leads to one report instead of one per step. Moves made by the code set _restoring
    // and do not start the timer.
    _scrollEnd = new QTimer(this);
    _scrollEnd->setSingleShot(true);
    _scrollEnd->setInterval(150);
    connect(_scrollEnd, &QTimer::timeout, this, [this] { report(); });
    connect(_canvas->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!_restoring)
            _scrollEnd->start();
    });

    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) { search(text, true); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { jump(+1); });
    // Clearing the field emits textChanged, which runs the empty search, so no separate call is
    // needed.
    connect(_clear, &QToolButton::clicked, this, [this] { _search->clear(); });
    connect(_previous, &QToolButton::clicked, this, [this] { jump(-1); });
    connect(_next, &QToolButton::clicked, this, [this] { jump(+1); });
    connect(_end, &QToolButton::clicked, this, [this] { jumpToEnd(); });
    connect(_collapseAll, &QToolButton::clicked, this, [this] { setAll(true); });
    connect(_expandAll, &QToolButton::clicked, this, [this] { setAll(false); });

    if (const auto &restored = _model.restored(); restored && !restored->query.isEmpty()) {
        // Without the blocker, filling in the saved query would run search and report the place at
        // once. The view is still at the top then, so the owner would be told that place before
        // _restore has returned to the saved one.
        const QSignalBlocker quiet(_search);
        _search->setText(restored->query);
    }
    _applyInks();
    _sync();
}

// Gives icons, labels and the log's background their theme colours. It can be repeated, and
// changeEvent calls it again when the theme changes.
void CiLogView::_applyInks()
{
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = theme->look.secondaryText;
    _searchGlyph->setIcon(appIcon(AppIcon::search, secondary));
    // Tool buttons without the stored glyph property are skipped, so only those from logToolButton
    // are redrawn.
    for (QToolButton *button : _top->findChildren<QToolButton *>())
        if (const QVariant glyph = button->property(logGlyph); glyph.isValid())
            button->setIcon(appIcon(AppIcon(glyph.toInt()), secondary));
    for (const QString &name : {u"ci-log-count"_s, u"ci-log-lines"_s, u"ci-log-snapshot"_s})
        if (auto *label = _top->findChild<QLabel *>(name))
            setTextInk(label, secondary);
    QPalette inset = _canvas->viewport()->palette();
    inset.setColor(QPalette::Base, toQColor(theme->tokens().insetColor()));
    _canvas->viewport()->setPalette(inset);
}

void CiLogView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (ciThemeChanged(event))
        _applyInks();
}

// Has to follow each change of the model's search or collapsed sections, because the number of
// rows, and with it the scroll range, may have changed.
void CiLogView::_sync()
{
    const qsizetype lines = _model.log().lines.size();
    const qsizetype matches = _model.data().matches.size();
    _count->setText(QString::number(matches) + u" matching lines"_s);
    // Repeats what the status line says, so the facts can still be read when _arrange hides that
    // line.
    setAppTooltip(_count, QString::number(lines) + u" lines · Snapshot "_s + ciLocalTime(_inputs.fetchedAt));
    _clear->setVisible(!_search->text().isEmpty());
    _previous->setEnabled(matches > 0);
    _next->setEnabled(matches > 0);
    _end->setEnabled(lines > 0);
    _canvas->relayout();
}

// Fits the toolbar to the size. Below 180 pixels of height, times the text scale, the view is
// compact: one row and no status line, however narrow it is. Otherwise the buttons share the
// search row from a width of 550 times the scale, which is 825 at scale 1.5.
void CiLogView::_arrange()
{
    _compact = height() < logCompactHeight * _inputs.textScale;
    const bool oneRow = _compact || _top->width() >= logOneRowToolbar * _inputs.textScale;
    // The group is moved only when it is not yet in the wanted row, so most resizes leave the
    // layouts untouched.
    if (oneRow && _firstRow->indexOf(_buttons) < 0) {
        _secondRow->removeWidget(_buttons);
        _firstRow->addWidget(_buttons);
    } else if (!oneRow && _secondRow->indexOf(_buttons) < 0) {
        _firstRow->removeWidget(_buttons);
        _secondRow->addWidget(_buttons);
    }
    _statusLine->setVisible(!_compact);
    // The toolbar leaves room for at least one row of the log.
    _top->setMaximumHeight(std::max(0, height() - int(lineHeight())));
}

void CiLogView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _arrange();
}

void CiLogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_restored)
        return;
    // Set before the timer fires, so hiding and showing the view again does not throw the user
    // back to the saved place.
    _restored = true;
    // After the first frame, when the scroll extent is known.
    QPointer<CiLogView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_restore();
    });
}

// Returns to the saved place, if there is one. A place at the end goes to the present maximum, so
// it holds even if the viewport has another height now. Otherwise the saved line is looked up as a
// row, taking a later one when the line itself is not visible. The owner is not told, as it
// supplied this place.
void CiLogView::_restore()
{
    const auto &restored = _model.restored();
    if (!restored)
        return;
    _restoring = true;
    _canvas->relayout();
    QScrollBar *bar = _canvas->verticalScrollBar();
    if (restored->atEnd)
        bar->setValue(bar->maximum());
    else
        _scrollToRow(_model.rowAtOrAfter(restored->line));
    _restoring = false;
}

// Puts the row at the top of the viewport as far as the range allows: row 90 of 20 pixels asks for
// 1800 and stops at a maximum of 1500.
void CiLogView::_scrollToRow(qsizetype row)
{
    QScrollBar *bar = _canvas->verticalScrollBar();
    bar->setValue(int(std::clamp<double>(double(row) * lineHeight(), 0, bar->maximum())));
}

// The order matters here and in the methods below: the model changes first, _sync brings the
// scroll range up to date, and only then does report read the place from the scroll bar.
void CiLogView::toggle(qsizetype section)
{
    _model.toggle(section);
    _sync();
    report();
}

void CiLogView::setAll(bool collapsed)
{
    _model.setAll(collapsed);
    _sync();
    report();
}

void CiLogView::search(const QString &query, bool reporting)
{
    _model.search(query);
    _sync();
    if (reporting)
        report();
}

// Moves to another match, forward for a positive delta. Without a target nothing changes. The
// guard around the scrolling keeps the timer from starting, since the new place is reported
// directly afterwards.
void CiLogView::jump(int delta)
{
    const std::optional<qsizetype> target = _model.jump(delta);
    if (!target)
        return;
    _sync();
    const qsizetype row = _model.rowOf(*target);
    _restoring = true;
    // A line without a visible row has a negative row and falls back to the top.
    _scrollToRow(std::max<qsizetype>(0, row));
    _restoring = false;
    report();
}

void CiLogView::jumpToEnd()
{
    _canvas->relayout();
    QScrollBar *bar = _canvas->verticalScrollBar();
    _restoring = true;
    bar->setValue(bar->maximum());
    _restoring = false;
    report();
}

// Gives the line at the top of the viewport and whether the log is read to its end. A line, unlike
// a row, keeps its meaning when sections are collapsed or expanded. Within one line height of the
// maximum counts as the end: with a maximum of 1500 and rows of 20, that starts at 1480. A log
// that fits the viewport is at its end as well; one with no visible rows is not.
std::pair<qsizetype, bool> CiLogView::place() const
{
    const std::vector<qint32> &visible = _model.visible();
    if (visible.empty())
        return {0, false};
    const QScrollBar *bar = _canvas->verticalScrollBar();
    const qsizetype row =
        std::clamp<qsizetype>(qsizetype(bar->value() / lineHeight()), 0, qsizetype(visible.size()) - 1);
    return {visible[std::size_t(row)], bar->value() >= bar->maximum() - lineHeight()};
}

void CiLogView::report()
{
    // Drops a report still waiting from scrolling, as this one already covers it.
    _scrollEnd->stop();
    if (!_inputs.onPosition)
        return;
    const auto [line, atEnd] = place();
    _inputs.onPosition(_model.position(line, atEnd));
}

}  // namespace quorl
