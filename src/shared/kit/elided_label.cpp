/*
 * Draws a label's text with each line cut to the width at hand. Painting and isElided both go
 * through shownText, which works out the cut from the current contents rectangle, so nothing is
 * cached. The size hints ask for the full text up to the optional limit but let the label shrink
 * to a single ellipsis.
 */
#include "shared/kit/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace quorl {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setMaximumTextWidth(int width)
{
    _maxTextWidth = width;
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    const QRect r = contentsRect();
    QStringList lines = text().split(u'\n');
    for (QString &line : lines)
        line = fontMetrics().elidedText(line, Qt::ElideRight, r.width());
    return lines.join(u'\n');
}

QSize ElidedLabel::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    if (_maxTextWidth > 0)
        size.setWidth(std::min(size.width(), _maxTextWidth + contentsMargins().left() + contentsMargins().right()));
    return size;
}

QSize ElidedLabel::minimumSizeHint() const
{
    // As narrow as "…": the text gives way to its neighbours.
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("…")) + contentsMargins().left() +
                  contentsMargins().right());
    return size;
}

// QLabel's own paintEvent is not called, as it would draw the uncut text as well.
void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), option.palette, isEnabled(), shownText(),
                          foregroundRole());
}

}  // namespace quorl
