// Renders the image comparison view in each of its seven modes, light and dark, into a folder of
// PNG files: image-review-<mode>-<light|dark>.png, an added file's single image, the toolbar wide
// (one row), in two rows and narrow (compact tools), and the options popover. The pair is drawn
// here: a small badge whose after version moves a mark and changes a colour.

#include "core/images/image_pair.h"
#include "core/platform/async.h"
#include "features/images/presentation/image_review.h"
#include "features/images/presentation/image_review_options.h"
#include "features/images/presentation/image_review_toolbar.h"
#include "shared/kit/app_menu.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QTimer>

using namespace quorl;

namespace {

DecodedImage badge(bool after)
{
    QImage image(480, 320, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(16, 16, 448, 288), 28, 28);
    painter.fillPath(card, after ? QColor(36, 112, 168) : QColor(44, 128, 96));
    painter.setBrush(QColor(250, 246, 236));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(after ? QPointF(150, 160) : QPointF(130, 160), 70, 70);
    painter.setBrush(QColor(240, 190, 60));
    painter.drawRect(after ? QRectF(260, 110, 150, 40) : QRectF(260, 110, 120, 40));
    painter.drawRect(QRectF(260, 180, 150, 30));
    painter.end();
    return DecodedImage{image, PixelPlane(image)};
}

// Lets the event loop run until done holds or a second has passed.
void settle(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 2000) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool save(QWidget *widget, const QString &path)
{
    if (widget->grab().save(path)) {
        QTextStream(stdout) << path << "\n";
        return true;
    }
    QTextStream(stderr) << "Could not write " << path << ".\n";
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    if (argc < 2) {
        QTextStream(stderr) << "Usage: quorl-image-shots <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    std::shared_ptr<ImagePair> pair = ImagePair::make(QStringLiteral("before:after"), badge(false), badge(true), {});
    std::shared_ptr<ImagePair> added = ImagePair::make(QStringLiteral("absent:after"), std::nullopt, badge(true), {});
    int failed = 0;
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const QString tone = brightness == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget window;
        applyAppTheme(&window, buildAppTheme(brightness, AppThemeContrast::standard));
        window.resize(1100, 640);
        // Away from the pointer, so that no control is hovered.
        window.move(400, 300);
        QCursor::setPos(0, 0);
        ImageReviewPreferences prefs;
        prefs.setHighlight(true);
        ImageReviewInputs inputs;
        inputs.pair = pair;
        inputs.beforeLabel = QStringLiteral("HEAD");
        inputs.afterLabel = QStringLiteral("Working tree");
        inputs.preferences = &prefs;
        inputs.showPresence = true;
        inputs.compareEnabled = true;
        inputs.imageIdentity = ImageIdentity{QStringLiteral("/sample"), QStringLiteral("badge.png")};
        auto *view = new ImageReview(inputs, &window);
        view->setGeometry(0, 0, 1100, 640);
        window.show();
        settle([&] { return view->hasFeature() && view->bloc().data()->pixels; });
        // The canvas holds the focus, as after a click on it; no control shows its tooltip.
        view->canvas()->setFocus(Qt::MouseFocusReason);
        settle([] { return false; });
        for (const ReviewMode mode : reviewModes) {
            view->setMode(mode);
            prefs.setBackground(mode == ReviewMode::overlay ? QStringLiteral("Light") : QStringLiteral("Checkerboard"));
            if (mode == ReviewMode::swipe)
                prefs.setAmount(0.4);
            settle([] { return false; });
            if (mode == ReviewMode::blink) {
                view->toggleBlink();
                settle([&] { return view->bloc().data()->blinkAfter; });
            }
            failed += !save(&window, QStringLiteral("%1/image-review-%2-%3.png").arg(folder, toName(mode), tone));
        }
        view->stopBlink();

        // The toolbar: one row, two rows, and narrow with compact tools.
        const struct {
            const char *name;
            int width;
            ReviewMode mode;
        } bars[] = {{"wide", 1100, ReviewMode::sideBySide},
                    {"two-rows", 720, ReviewMode::swipe},
                    {"narrow", 420, ReviewMode::blink}};
        for (const auto &bar : bars) {
            view->setMode(bar.mode);
            window.resize(bar.width, 640);
            view->setGeometry(0, 0, bar.width, 640);
            settle([] { return false; });
            failed += !save(view->toolbar(), QStringLiteral("%1/image-review-toolbar-%2-%3.png")
                                                 .arg(folder, QString::fromLatin1(bar.name), tone));
            failed += !save(&window, QStringLiteral("%1/image-review-%2-%3.png")
                                         .arg(folder, QString::fromLatin1(bar.name), tone));
        }
        window.resize(1100, 640);
        view->setGeometry(0, 0, 1100, 640);
        view->setMode(ReviewMode::sideBySide);
        settle([] { return false; });

        // The options popover, open over the side-by-side view.
        prefs.setShowOptions(true);
        settle([&] { return view->options()->isOpen(); });
        settle([] { return false; });
        if (AppMenu *menu = view->options()->menu())
            failed += !save(menu, QStringLiteral("%1/image-review-options-%2.png").arg(folder, tone));
        prefs.setShowOptions(false);
        settle([] { return false; });

        // An added file: the after image alone, with its "new" badge.
        ImageReviewInputs single = inputs;
        single.pair = added;
        single.imageIdentity = ImageIdentity{QStringLiteral("/sample"), QStringLiteral("new-badge.png")};
        view->setInputs(single);
        settle([] { return false; });
        failed += !save(&window, QStringLiteral("%1/image-review-added-%2.png").arg(folder, tone));

        delete view;
        detach(prefs.close());
    }
    return failed == 0 ? 0 : 1;
}
