/*
 * Answers what the artifact dialog lists, labels and steps through, computed afresh on each call
 * from the two file maps, the failures and the current choice. allPaths() merges the maps,
 * images() filters that list, and stepTarget() walks either the images or the failure names, as
 * failuresView says. Nothing here changes the data: stepTarget() only returns an entry and leaves
 * selecting it to the caller.
 */
#include "features/pipelines/bloc/artifact_dialog_data.h"

#include "features/images/presentation/remote_preview.h"

#include <QRegularExpression>

#include <algorithm>

namespace quorl {

using namespace Qt::StringLiterals;

// Both map pointers are dereferenced unchecked, so "no files" has to be an empty map, not a null
// pointer.
QStringList ArtifactDialogData::allPaths() const
{
    QStringList paths;
    paths.reserve(files->size() + baseline->size());
    for (const auto &entry : *baseline)
        paths.append(entry.first);
    // A path in both maps is listed once: a baseline of a, b and files of b, c give a, b, c.
    for (const auto &entry : *files)
        if (!baseline->contains(entry.first))
            paths.append(entry.first);
    std::sort(paths.begin(), paths.end());
    return paths;
}

QStringList ArtifactDialogData::images() const
{
    QStringList out;
    for (const QString &path : allPaths())
        if (isPreviewImagePath(path))
            out.append(path);
    return out;
}

// The pointer leads into failures and holds only while that list is unchanged. A selected name
// that is no longer in the list gives null.
const GoldenFailure *ArtifactDialogData::shownFailure() const
{
    if (!selectedFailure)
        return nullptr;
    for (const GoldenFailure &failure : failures)
        if (failure.name == *selectedFailure)
            return &failure;
    return nullptr;
}

QString ArtifactDialogData::fileLabel(const QString &path) const
{
    const bool inFiles = files->contains(path);
    if (baseline->contains(path) && !inFiles)
        return path + u" · Deleted"_s;
    // Without the check for an empty baseline, every file would read as added while no comparison
    // is loaded.
    if (inFiles && !baseline->isEmpty() && !baseline->contains(path))
        return path + u" · Added"_s;
    return path;
}

int ArtifactDialogData::stepCount() const { return failuresView ? int(failures.size()) : int(images().size()); }

std::optional<QString> ArtifactDialogData::stepTarget(int delta) const
{
    QStringList entries;
    if (failuresView) {
        for (const GoldenFailure &failure : failures)
            entries.append(failure.name);
        // Failures are stepped through by name, not in the order of the list.
        std::sort(entries.begin(), entries.end());
    } else {
        entries = images();
    }
    if (entries.size() < 2)
        return std::nullopt;
    const std::optional<QString> &current = failuresView ? selectedFailure : selected;
    // No selection, or one that is no longer listed, counts as -1, so a step of 1 lands on the
    // first entry.
    const qsizetype index = current ? entries.indexOf(*current) : -1;
    const qsizetype count = entries.size();
    // The remainder of a negative number is negative in C++, hence the added count: from index 0
    // of 3, a step of -1 gives -1, then 2, the last entry.
    const qsizetype next = ((index + delta) % count + count) % count;
    return entries[next];
}

QString goldenFailureLabel(const GoldenFailure &failure)
{
    if (!failure.paths.contains(GoldenFailureView::expected))
        return failure.name + u" · Missing expected"_s;
    if (!failure.paths.contains(GoldenFailureView::actual))
        return failure.name + u" · Missing actual"_s;
    return failure.name;
}

QString goldenFailureViewLabel(GoldenFailureView view)
{
    switch (view) {
    case GoldenFailureView::compare:
        return u"Expected ↔ Actual"_s;
    case GoldenFailureView::expected:
        return u"Expected"_s;
    case GoldenFailureView::actual:
        return u"Actual"_s;
    case GoldenFailureView::isolatedDiff:
        return u"Isolated diff"_s;
    case GoldenFailureView::maskedDiff:
        return u"Masked diff"_s;
    }
    return {};
}

std::pair<std::optional<QByteArray>, std::optional<QByteArray>>
goldenFailureBytes(const GoldenFailure &failure, const ArtifactFiles &files, GoldenFailureView view)
{
    // Empty both when the failure has no path for that side and when files lacks the path.
    const auto fileOf = [&](GoldenFailureView side) -> std::optional<QByteArray> {
        const auto path = failure.paths.constFind(side);
        if (path == failure.paths.constEnd())
            return std::nullopt;
        if (const QByteArray *bytes = files.find(*path))
            return *bytes;
        return std::nullopt;
    };
    if (view == GoldenFailureView::compare)
        return {fileOf(GoldenFailureView::expected), fileOf(GoldenFailureView::actual)};
    // A single view fills only the second place; the first stays empty.
    return {std::nullopt, fileOf(view)};
}

}  // namespace quorl
