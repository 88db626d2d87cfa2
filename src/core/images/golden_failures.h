#pragma once

// The failure images of golden-image tests, grouped per failed test. A failing test writes up to
// four PNG files next to each other, named after the test with a suffix: "_masterImage.png" (the
// expected image), "_testImage.png" (the actual one), "_isolatedDiff.png" and "_maskedDiff.png".

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace quorl {

// compare: expected against actual; the others: that one file.
enum class GoldenFailureView { compare, expected, actual, isolatedDiff, maskedDiff };

QString toName(GoldenFailureView view);
std::optional<GoldenFailureView> goldenFailureViewFromName(QStringView name);

struct GoldenFailure {
    // The test's file name with its folders and ".png" ("test/failures/button.png").
    QString name;
    // The file of each view found (never compare); at least one.
    QMap<GoldenFailureView, QString> paths;

    // compare: expected or actual is present; any other view: that view is present.
    bool available(GoldenFailureView view) const;
    // view when available, else the first available of compare, expected, actual, isolatedDiff,
    // maskedDiff.
    GoldenFailureView fallback(GoldenFailureView view) const;
    // The (before, after) bytes of a view: compare gives (expected, actual), any other view
    // (none, its file). A view without a file, or a file missing from files, gives none.
    std::pair<std::optional<QByteArray>, std::optional<QByteArray>> bytes(const QHash<QString, QByteArray> &files,
                                                                           GoldenFailureView view) const;

    bool operator==(const GoldenFailure &) const = default;
};

// One failure per test among the paths (archive entries or paths below a worktree), in the order
// in which the tests first appear among the paths sorted by code unit. A path counts when it ends,
// in any letter case, in one of the four suffixes after a base that is neither empty nor ends in
// "/"; only the last suffix counts. A test for which two paths give the same view (names that
// differ only in letter case) is left out entirely.
QList<GoldenFailure> groupGoldenFailures(QStringList paths);

}  // namespace quorl
