#pragma once

// The app's logo at 22 x 22 logical pixels, from three bitmaps (1x, 2x, 3x) loaded once.

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <optional>

namespace quorl {

class AppLogo : public QWidget {
    Q_OBJECT

public:
    explicit AppLogo(QWidget *parent = nullptr);

    // Loads the bitmaps of scales 1, 2 and 3 that are not loaded yet, in that order; fails with
    // the first read or decode error, keeping the scales loaded before it.
    static QCoro::Task<> load();
    // The bitmap of a scale, when loaded.
    static std::optional<QImage> image(int scale);
    // The bitmap a device pixel ratio uses: rounded up, clamped to 1..3 (1 without a ratio).
    static int scaleFor(double devicePixelRatio);
    // Where a scale's bitmap is read from (tests swap the folder).
    static QString assetPath(int scale);
    static void setAssetFolder(const QString &folder);
    static void forgetImages();

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

}  // namespace quorl
