/*
 * Paints a provider's mark as one filled vector path scaled from a 24-unit square, with a badge
 * holding a desktop icon added for claudeDesktop. The widget is a thin shell around the static
 * paint(), which also serves callers with a painter and a box of their own. Size and drawing both
 * take the badge's place from providerBadgeRect(), so the room that sizeHint() reserves matches
 * what paint() covers.
 */
#include "shared/kit/provider_mark.h"

#include "shared/kit/custom_tooltip.h"
#include "shared/kit/svg_path.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QPainter>

#include <cmath>

namespace quorl {

namespace {

// A rounded diamond with a round window in it.
const char *const rhombusMarkData =
    "M12 1.8 C12.6 1.8 13.1 2 13.5 2.4 L21.6 10.5 C22.4 11.3 22.4 12.7 21.6 13.5 L13.5 21.6 "
    "C12.7 22.4 11.3 22.4 10.5 21.6 L2.4 13.5 C1.6 12.7 1.6 11.3 2.4 10.5 L10.5 2.4 C10.9 2 11.4 1.8 12 1.8 Z "
    "M12 8.2 A3.8 3.8 0 0 0 12 15.8 A3.8 3.8 0 0 0 12 8.2 Z";
// A prompt in a rounded frame: a chevron and a cursor bar.
const char *const promptMarkData =
    "M7 2 H17 A5 5 0 0 1 22 7 V17 A5 5 0 0 1 17 22 H7 A5 5 0 0 1 2 17 V7 A5 5 0 0 1 7 2 Z "
    "M7.2 3.8 A3.4 3.4 0 0 0 3.8 7.2 V16.8 A3.4 3.4 0 0 0 7.2 20.2 H16.8 A3.4 3.4 0 0 0 20.2 16.8 V7.2 "
    "A3.4 3.4 0 0 0 16.8 3.8 Z "
    "M6.6 8.4 L8 7 L13 12 L8 17 L6.6 15.6 L10.2 12 Z M12.5 15.4 H17.5 V17.2 H12.5 Z";

}  // namespace

ProviderMark::ProviderMark(AgentProvider provider, double size, QWidget *parent)
    : QWidget(parent), _provider(provider), _size(size)
{
    setObjectName(QStringLiteral("provider-mark-") + toName(provider));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setAccessibleName(labelOf(provider));
    new CustomTooltip(this, labelOf(provider), true);
}

const QPainterPath &ProviderMark::path(AgentProvider provider)
{
    // Both paths are parsed on the first call, whichever provider it asks for, and live until the
    // program ends, so the returned reference stays valid.
    static const QPainterPath rhombus = parseSvgPath(QString::fromLatin1(rhombusMarkData));
    static const QPainterPath prompt = parseSvgPath(QString::fromLatin1(promptMarkData));
    return provider == AgentProvider::codex ? prompt : rhombus;
}

QColor ProviderMark::colorOf(AgentProvider provider, const BuiltAppTheme &theme)
{
    if (provider == AgentProvider::codex)
        return theme.color(SchemeRole::onSurface);
    return QColor(0xD9, 0x77, 0x57);  // the same in both brightnesses
}

QColor ProviderMark::color() const { return colorOf(_provider, *appThemeOf(this)); }

namespace {

// The badge is placed by its lower right corner, which lies 0.3 of the size beyond the box to the
// right and 0.25 below it. For a 20 px box at the origin the diameter is 12.4 and the badge starts
// at (13.6, 12.6).
QRectF providerBadgeRect(const QRectF &box)
{
    const double size = box.width();
    const double diameter = 0.62 * size;
    return {box.right() + 0.3 * size - diameter, box.bottom() + 0.25 * size - diameter, diameter, diameter};
}

}  // namespace

QRectF ProviderMark::badgeRect() const { return providerBadgeRect(markRect()); }

void ProviderMark::paint(QPainter &painter, const QRectF &box, AgentProvider provider, const BuiltAppTheme &theme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.fillPath(path(provider), colorOf(provider, theme));
    painter.restore();
    if (provider != AgentProvider::claudeDesktop)
        return;
    const QRectF badge = providerBadgeRect(box);
    // The scaling to 24 units ended with the restore above, so the badge is drawn in the caller's
    // coordinates, like box itself.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(SchemeRole::surface));
    painter.drawEllipse(badge);
    const double icon = 0.46 * box.width();
    paintAppIcon(painter, QRectF(badge.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), AppIcon::desktop,
                 theme.color(SchemeRole::onSurfaceVariant));
    painter.restore();
}

QSize ProviderMark::sizeHint() const
{
    // The badge overhangs the square: the widget reaches far enough to paint it.
    const QRectF box = hasBadge() ? markRect().united(badgeRect()) : markRect();
    // Rounded up so that a fractional edge is not cut: an 18 px mark with a badge reaches 23.4 by
    // 22.5 and gets 24 by 23.
    return {int(std::ceil(box.width())), int(std::ceil(box.height()))};
}

void ProviderMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, markRect(), _provider, *appThemeOf(this));
}

}  // namespace quorl
