/*
 * Sorts the image paths of golden tests into one GoldenFailure per test and answers what each view
 * of such a failure can show. groupGoldenFailures matches a path's suffix, turns it into a view
 * with viewOfSuffix and collects the paths under the test's name. A GoldenFailure holds paths
 * only: bytes looks their contents up in a map the caller passes in, so an available view can
 * still come back without bytes.
 */
#include "core/images/golden_failures.h"

#include "core/platform/text.h"
#include "core/state/enum_names.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

const Named<GoldenFailureView> viewNames[] = {
    {GoldenFailureView::compare, u"compare"_s},           {GoldenFailureView::expected, u"expected"_s},
    {GoldenFailureView::actual, u"actual"_s},             {GoldenFailureView::isolatedDiff, u"isolatedDiff"_s},
    {GoldenFailureView::maskedDiff, u"maskedDiff"_s},
};

constexpr GoldenFailureView fallbackOrder[] = {GoldenFailureView::compare, GoldenFailureView::expected,
                                               GoldenFailureView::actual, GoldenFailureView::isolatedDiff,
                                               GoldenFailureView::maskedDiff};

GoldenFailureView viewOfSuffix(const QString &suffix)
{
    const QString lower = suffix.toLower();
    if (lower == u"masterimage"_s)
        return GoldenFailureView::expected;
    if (lower == u"testimage"_s)
        return GoldenFailureView::actual;
    if (lower == u"isolateddiff"_s)
        return GoldenFailureView::isolatedDiff;
    // Stands for maskedDiff alone, since the pattern in groupGoldenFailures lets no other suffix
    // through.
    return GoldenFailureView::maskedDiff;
}

}  // namespace

QString toName(GoldenFailureView view) { return nameIn(viewNames, view); }

std::optional<GoldenFailureView> goldenFailureViewFromName(QStringView name) { return valueIn(viewNames, name); }

bool GoldenFailure::available(GoldenFailureView view) const
{
    if (view == GoldenFailureView::compare)
        return paths.contains(GoldenFailureView::expected) || paths.contains(GoldenFailureView::actual);
    return paths.contains(view);
}

GoldenFailureView GoldenFailure::fallback(GoldenFailureView view) const
{
    if (available(view))
        return view;
    // With only isolatedDiff on disk, a request for compare passes over compare, expected and
    // actual and ends at isolatedDiff. The loop finds nothing only when paths is empty.
    for (GoldenFailureView candidate : fallbackOrder) {
        if (available(candidate))
            return candidate;
    }
    return view;
}

std::pair<std::optional<QByteArray>, std::optional<QByteArray>>
GoldenFailure::bytes(const QHash<QString, QByteArray> &files, GoldenFailureView view) const
{
    const auto fileOf = [&](GoldenFailureView side) -> std::optional<QByteArray> {
        const auto path = paths.constFind(side);
        if (path == paths.constEnd())
            return std::nullopt;
        const auto file = files.constFind(*path);
        if (file == files.constEnd())
            return std::nullopt;
        return *file;
    };
    if (view == GoldenFailureView::compare)
        return {fileOf(GoldenFailureView::expected), fileOf(GoldenFailureView::actual)};
    return {std::nullopt, fileOf(view)};
}

QList<GoldenFailure> groupGoldenFailures(QStringList paths)
{
    // The first group is greedy, so the split falls at the last suffix:
    // "a_testImage_maskedDiff.png" gives the base "a_testImage" and the view maskedDiff.
    static const QRegularExpression pattern =
        anchoredPattern(u"(.*)_(masterImage|testImage|isolatedDiff|maskedDiff)\\.png"_s,
                        QRegularExpression::CaseInsensitiveOption);
    std::sort(paths.begin(), paths.end());
    QList<GoldenFailure> found;
    QHash<QString, qsizetype> indexOfName;
    QSet<QString> rejected;
    // Runs parallel to found. A test to be left out is only marked here, because erasing it from
    // found would shift the positions stored in indexOfName.
    QList<bool> dropped;
    for (const QString &path : std::as_const(paths)) {
        const QRegularExpressionMatch match = pattern.match(path);
        if (!match.hasMatch())
            continue;
        const QString base = match.captured(1);
        if (base.isEmpty() || base.endsWith(u'/'))
            continue;
        const QString name = base + u".png"_s;
        if (rejected.contains(name))
            continue;
        const GoldenFailureView view = viewOfSuffix(match.captured(2));
        auto index = indexOfName.constFind(name);
        if (index == indexOfName.constEnd()) {
            index = indexOfName.insert(name, found.size());
            found.append(GoldenFailure{name, {}});
            dropped.append(false);
        }
        GoldenFailure &failure = found[*index];
        // "a_testImage.png" and "a_TESTIMAGE.png" both give actual for "a.png", and neither is
        // preferred. Putting the name into rejected makes the loop skip the test's remaining
        // paths.
        if (failure.paths.contains(view)) {
            dropped[*index] = true;
            rejected.insert(name);
            continue;
        }
        failure.paths.insert(view, path);
    }
    QList<GoldenFailure> failures;
    failures.reserve(found.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (!dropped[i])
            failures.append(std::move(found[i]));
    }
    return failures;
}

}  // namespace quorl
