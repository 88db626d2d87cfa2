#pragma once

// A comparison view in a themed window, over pairs the fixture disposes, with shared preferences.

#include "features/images/presentation/image_review.h"
#include "features/images/presentation/image_review_options.h"
#include "features/images/presentation/image_review_toolbar.h"
#include "features/images/presentation/review_controls.h"
#include "shared/theme/app_theme_builder.h"

#include "support/run_task.h"

#include "review_driver.h"
#include "test_images.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl::test {

class ImageReviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(800, 560);
        window.show();
        window.activateWindow();
        frontmost();
    }
    void TearDown() override
    {
        view.reset();
        for (auto &pair : pairs)
            pair->dispose();
        runTask(prefs.close());
    }

    ImageReviewInputs inputs(std::shared_ptr<ImagePair> pair, QString id = QStringLiteral("a.png"))
    {
        pairs.push_back(pair);
        ImageReviewInputs in;
        in.pair = std::move(pair);
        in.beforeLabel = QStringLiteral("HEAD");
        in.afterLabel = QStringLiteral("Working tree");
        in.preferences = &prefs;
        in.showPresence = true;
        in.compareEnabled = true;
        in.imageIdentity = ImageIdentity{QStringLiteral("/repo"), id};
        return in;
    }
    ImageReview &open(ImageReviewInputs in, QSize size = QSize(800, 560))
    {
        view = std::make_unique<ImageReview>(std::move(in), &window);
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->show();
        return *view;
    }
    const ImageReviewData &data() { return *view->bloc().data(); }
    bool compared() { return view->hasFeature() && data().pixels && !data().computing; }
    // Compared, laid out and fitted.
    bool settled() { return compared() && !data().fitPending && view->canvas()->frames() > 0; }
    ReviewButton *button(const QString &key) { return view->findChild<ReviewButton *>(key); }
    QLabel *label(const QString &key) { return view->findChild<QLabel *>(key); }
    ReviewPercentField *percent() { return view->percentField(); }
    void click(const QString &key)
    {
        ReviewButton *target = button(key);
        ASSERT_NE(target, nullptr) << key.toStdString();
        ASSERT_TRUE(target->isVisible()) << key.toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
    }
    // Renders now, as the next turn of the event loop would.
    void render()
    {
        view->render();
        view->canvas()->repaint();
    }
    // Waits until the window is in front again (a closed popup hands the activation back later).
    bool frontmost() { return quorl::test::frontmost(&window); }
    // A key on the canvas, which takes the focus first.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        view->canvas()->setFocus();
        QTest::keyClick(view->canvas(), Qt::Key(key), modifiers);
    }

    QWidget window;
    ImageReviewPreferences prefs;
    std::vector<std::shared_ptr<ImagePair>> pairs;
    std::unique_ptr<ImageReview> view;
};

}  // namespace quorl::test
