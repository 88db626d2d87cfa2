// Grouping the failure images of golden tests per test, and the views a failure offers.

#include "core/images/golden_failures.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

using View = GoldenFailureView;

// "name: view=path, ..." for each failure, in order.
QStringList described(const QList<GoldenFailure> &failures)
{
    // Renders each failure as one line of text, so a mismatch prints as two readable lists rather
    // than as nested containers.
    QStringList out;
    for (const GoldenFailure &failure : failures) {
        QStringList views;
        // The paths sit in a QMap, so views come out in key order whatever order the files arrived
        // in. The first case passes isolatedDiff first and still expects it last, after expected
        // and actual.
        for (auto it = failure.paths.cbegin(); it != failure.paths.cend(); ++it)
            views << toName(it.key()) + u'=' + it.value();
        out << failure.name + u": "_s + views.join(u", "_s);
    }
    return out;
}

struct GroupingCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits and underscores only.
    const char *name;
    QStringList paths;
    // One line per failure as described() writes it. An empty list means that no path formed a
    // failure.
    QStringList expected;
};

class GoldenGrouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(GoldenGrouping, GroupsByTest)
{
    EXPECT_EQ(described(groupGoldenFailures(GetParam().paths)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoldenGrouping,
    ::testing::Values(
        GroupingCase{"ThreeViewsOfOneTest",
                     {u"a_isolatedDiff.png"_s, u"a_masterImage.png"_s, u"a_testImage.png"_s},
                     {u"a.png: expected=a_masterImage.png, actual=a_testImage.png, isolatedDiff=a_isolatedDiff.png"_s}},
        GroupingCase{"SuffixesInAnyLetterCaseTheExtensionLowered",
                     {u"dir/Button_TESTIMAGE.PNG"_s},
                     {u"dir/Button.png: actual=dir/Button_TESTIMAGE.PNG"_s}},
        GroupingCase{"ADuplicateViewRejectsTheWholeTest",
                     {u"d_masterImage.png"_s, u"d_MASTERIMAGE.PNG"_s, u"d_testImage.png"_s, u"e_maskedDiff.png"_s},
                     {u"e.png: maskedDiff=e_maskedDiff.png"_s}},
        GroupingCase{"EmptyBasesAndOtherFilesIgnored",
                     {u"_masterImage.png"_s, u"dir/_testImage.png"_s, u"f_other.png"_s, u"f_testImage.jpg"_s,
                      u"f_testImage.png.txt"_s, u"notes.md"_s},
                     {}},
        GroupingCase{"OnlyTheLastSuffixCounts",
                     {u"x_testImage_masterImage.png"_s},
                     {u"x_testImage.png: expected=x_testImage_masterImage.png"_s}},
        GroupingCase{"SameTestNameInTwoFolders",
                     {u"test/failures/b_testImage.png"_s, u"lib/failures/b_testImage.png"_s},
                     {u"lib/failures/b.png: actual=lib/failures/b_testImage.png"_s,
                      u"test/failures/b.png: actual=test/failures/b_testImage.png"_s}},
        GroupingCase{"InTheOrderOfTheSortedPathsWhateverTheInputOrder",
                     {u"z_testImage.png"_s, u"m_maskedDiff.png"_s, u"B_masterImage.png"_s, u"a_testImage.png"_s},
                     {u"B.png: expected=B_masterImage.png"_s, u"a.png: actual=a_testImage.png"_s,
                      u"m.png: maskedDiff=m_maskedDiff.png"_s, u"z.png: actual=z_testImage.png"_s}}),
    [](const auto &info) { return std::string(info.param.name); });

// The name is fixed because the view tests depend on the paths alone.
GoldenFailure goldenFailure(QMap<View, QString> paths) { return GoldenFailure{u"t.png"_s, std::move(paths)}; }

TEST(GoldenFailureViews, AvailabilityAndFallback)
{
    const GoldenFailure threeViews = goldenFailure(
        {{View::expected, u"a_masterImage.png"_s}, {View::actual, u"a_testImage.png"_s},
         {View::isolatedDiff, u"a_isolatedDiff.png"_s}});
    // The compare view has no file of its own and is never a key of the map. It is offered on the
    // strength of the expected and actual files.
    EXPECT_TRUE(threeViews.available(View::compare));
    EXPECT_FALSE(threeViews.available(View::maskedDiff));
    // A view without a file falls back to compare when that can be shown, while an available view,
    // as on the next line, is returned as asked.
    EXPECT_EQ(threeViews.fallback(View::maskedDiff), View::compare);
    EXPECT_EQ(threeViews.fallback(View::isolatedDiff), View::isolatedDiff);

    // With neither an expected nor an actual file there is nothing to compare, so the fallback has
    // to settle on the one view that is left.
    const GoldenFailure maskedOnly = goldenFailure({{View::maskedDiff, u"b_maskedDiff.png"_s}});
    for (View view : {View::compare, View::expected, View::actual, View::isolatedDiff})
        EXPECT_FALSE(maskedOnly.available(view)) << toName(view).toStdString();
    EXPECT_EQ(maskedOnly.fallback(View::compare), View::maskedDiff);

    const GoldenFailure actualOnly = goldenFailure({{View::actual, u"c_testImage.png"_s}});
    // One of the two sides is enough for compare. The fallback for the missing expected view is
    // thus compare, not the actual view that holds the file.
    EXPECT_TRUE(actualOnly.available(View::compare));
    EXPECT_EQ(actualOnly.fallback(View::expected), View::compare);
}

TEST(GoldenFailureViews, BytesOfEachView)
{
    // The path m.png is left out of the files below on purpose, to tell a view with a known path
    // but no bytes from a view without a path.
    const GoldenFailure failure =
        goldenFailure({{View::expected, u"e.png"_s}, {View::actual, u"a.png"_s}, {View::maskedDiff, u"m.png"_s}});
    // Keyed by the same path strings that the failure holds, since bytes() looks the contents up
    // by path.
    const QHash<QString, QByteArray> files{{u"e.png"_s, "expected"}, {u"a.png"_s, "actual"}};
    using Sides = std::pair<std::optional<QByteArray>, std::optional<QByteArray>>;
    // In compare the first element is the expected side and the second the actual one.
    EXPECT_EQ(failure.bytes(files, View::compare), Sides(QByteArray("expected"), QByteArray("actual")));
    // A single view fills the second element only and leaves the first one null.
    EXPECT_EQ(failure.bytes(files, View::actual), Sides(std::nullopt, QByteArray("actual")));
    // A view without a file, and a file the archive did not hold.
    EXPECT_EQ(failure.bytes(files, View::isolatedDiff), Sides(std::nullopt, std::nullopt));
    EXPECT_EQ(failure.bytes(files, View::maskedDiff), Sides(std::nullopt, std::nullopt));

    const GoldenFailure actualOnly = goldenFailure({{View::actual, u"a.png"_s}});
    // A side that is missing from compare stays null instead of failing the whole lookup.
    EXPECT_EQ(actualOnly.bytes(files, View::compare), Sides(std::nullopt, QByteArray("actual")));
}

}  // namespace
