/*
 * Commits two PNG files, changes both in the worktree and shows them one after the other in the
 * repository page. Each selection brings up a new diff pane with its own image review. A mode
 * picked in the first review must therefore be found again in the second, which was never touched.
 */
#include "page_fixture.h"
#include "core/images/review_preferences.h"
#include "features/images/presentation/image_review.h"
#include "features/workbench/presentation/diff_pane.h"
#include "support/qt_printers.h"

#include "features/images/review_driver.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Encodes in memory a picture of one colour. The size is fixed, so the two sides of a comparison
// differ in colour alone.
QByteArray solidPng(QColor colour)
{
    QImage image(24, 16, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// The comparison's choices belong to the page: the next image opens in the mode the last one was left in.
TEST(PageImageChoices, TheNextImageKeepsTheModeChosenForTheLast)
{
    PageFixture f;
    f.repo.commitFile(u"one.png"_s, solidPng(Qt::red), u"one"_s);
    f.repo.commitFile(u"two.png"_s, solidPng(Qt::blue), u"two"_s);
    f.repo.write(u"one.png"_s, solidPng(Qt::green));
    f.repo.write(u"two.png"_s, solidPng(Qt::yellow));
    f.settle();
    f.reread();
    // Returns a copy of the change at the path, or an empty change when the snapshot has none.
    auto changeAt = [&](const QString &path) {
        for (const GitChange &change : f.model().snapshot()->changes)
            if (change.path == path)
                return change;
        return GitChange{};
    };
    auto show = [&](const QString &path) -> ImageReview * {
        // Guarded: a new pane may take the address of the one it replaces.
        const QPointer<DiffPane> before = f.page()->diffPane();
        f.session->bloc().add(std::make_shared<UpdateUi>(WindowUi::Changes{.selected = changeAt(path)}));
        ImageReview *review = nullptr;
        // The page is rendered on each poll, and a review counts only when it sits in another pane
        // than before. Otherwise the old image's review would be returned.
        EXPECT_TRUE(waitUntil([&] {
            f.page()->render();
            DiffPane *pane = f.page()->diffPane();
            review = pane && pane != before.data() ? pane->imageReview() : nullptr;
            return review != nullptr;
        }));
        return review;
    };

    ImageReview *first = show(u"one.png"_s);
    ASSERT_TRUE(first);
    const ReviewMode chosen = ReviewMode::overlay;
    // The chosen mode must differ from the one a review starts in, or the final check would pass
    // with nothing carried over.
    ASSERT_NE(first->painter().mode, chosen);
    ASSERT_TRUE(pickMode(*first, chosen));
    EXPECT_EQ(first->painter().mode, chosen);

    ImageReview *second = show(u"two.png"_s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->painter().mode, chosen);
}
