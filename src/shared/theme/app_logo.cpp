/*
 * Loads three bitmaps of the logo into storage shared by all logo widgets and paints the one that
 * suits the screen. Painting never reads files, so load has to run first; until then the widget
 * stays blank. The asset folder lives in the same shared state.
 */
#include "shared/theme/app_logo.h"

#include "core/state/errors.h"

#include <QImageReader>
#include <QPainter>

#include <array>
#include <cmath>

namespace quorl {

namespace {

struct LogoImages {
    std::array<std::optional<QImage>, 3> images;
    QString folder = QStringLiteral(":/assets/icons");
};

LogoImages &logoImages()
{
    static LogoImages images;
    return images;
}

}  // namespace

AppLogo::AppLogo(QWidget *parent) : QWidget(parent)
{
    setFixedSize(22, 22);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString AppLogo::assetPath(int scale)
{
    return logoImages().folder + QStringLiteral("/logo-") + QString::number(22 * scale) + QStringLiteral(".png");
}

// Affects later reads only. Scales already loaded stay until forgetImages clears them, which in
// turn keeps the folder.
void AppLogo::setAssetFolder(const QString &folder) { logoImages().folder = folder; }

void AppLogo::forgetImages() { logoImages().images = {}; }

QCoro::Task<> AppLogo::load()
{
    for (int scale = 1; scale <= 3; ++scale) {
        auto &slot = logoImages().images[std::size_t(scale - 1)];
        if (slot)
            continue;
        const QString path = assetPath(scale);
        QImage decoded;
        {
            QImageReader reader(path);
            // Throwing before the slot is assigned leaves it empty, so a later load tries this
            // scale again.
            if (!reader.read(&decoded))
                throw FormatError(QStringLiteral("The logo %1 could not be read: %2.").arg(path, reader.errorString()));
        }
        slot = decoded;
    }
    co_return;
}

std::optional<QImage> AppLogo::image(int scale)
{
    if (scale < 1 || scale > 3)
        return std::nullopt;
    return logoImages().images[std::size_t(scale - 1)];
}

int AppLogo::scaleFor(double devicePixelRatio)
{
    // Written as a negation so that NaN also gives 1. Otherwise 1.25 gives 2, and 3.5 rounds up to
    // 4 and is clamped to 3.
    if (!(devicePixelRatio > 0))
        return 1;
    return std::clamp(int(std::ceil(devicePixelRatio)), 1, 3);
}

void AppLogo::paintEvent(QPaintEvent *)
{
    const std::optional<QImage> logo = image(scaleFor(devicePixelRatioF()));
    if (!logo)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF fit = QSizeF(logo->size()).scaled(QSizeF(22, 22), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
    painter.drawImage(target, *logo);
}

}  // namespace quorl
