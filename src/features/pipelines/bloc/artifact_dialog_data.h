#pragma once

// The data of the artifact dialog: the downloaded ZIP and its files, the files of a comparison ZIP
// opened from disk, the golden-test failures among the files and what the user has chosen. The two
// file maps are shared, never copied, so that a new state costs nothing however large they are.

#include "core/images/golden_failures.h"
#include "core/pipelines/artifact_archive.h"
#include "core/state/feature_bloc.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace quorl {

using ArtifactFilesRef = std::shared_ptr<const ArtifactFiles>;

struct ArtifactDialogData {
    std::optional<QByteArray> archive;
    ArtifactFilesRef files = std::make_shared<const ArtifactFiles>();
    ArtifactFilesRef baseline = std::make_shared<const ArtifactFiles>();
    QList<GoldenFailure> failures;
    bool failuresView = false;
    std::optional<QString> selectedFailure;
    GoldenFailureView failureView = GoldenFailureView::compare;
    std::optional<QString> selected;
    std::optional<QString> issue;
    bool busy = false;
    // How many comparison ZIPs were loaded.
    int revision = 0;

    // The paths of both maps, sorted by code unit.
    QStringList allPaths() const;
    // The paths of allPaths() with an image ending.
    QStringList images() const;
    // The failure named selectedFailure, or none.
    const GoldenFailure *shownFailure() const;
    // The files select's label of a path: " · Deleted" when only the comparison has it, " · Added"
    // when only the artifact has it while a comparison is loaded.
    QString fileLabel(const QString &path) const;
    // The entry stepImage moves to, or none when fewer than two can be stepped through.
    std::optional<QString> stepTarget(int delta) const;
    // What the steps of the current view go through: images, or failure names.
    int stepCount() const;

    bool operator==(const ArtifactDialogData &) const = default;
};

// The failures select's label: the name, then " · Missing expected" or " · Missing actual".
QString goldenFailureLabel(const GoldenFailure &failure);
// "Expected ↔ Actual", "Expected", "Actual", "Isolated diff", "Masked diff".
QString goldenFailureViewLabel(GoldenFailureView view);
// The (before, after) bytes of a failure's view taken from files.
std::pair<std::optional<QByteArray>, std::optional<QByteArray>>
goldenFailureBytes(const GoldenFailure &failure, const ArtifactFiles &files, GoldenFailureView view);

// ArtifactDialogBloc.
using ArtifactDialogBloc = FeatureBloc<ArtifactDialogData>;

}  // namespace quorl
