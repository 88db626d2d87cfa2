#pragma once

// The diff of one change: a header naming the file and the two sides compared, a line for a
// conflict, and the text diff (or, for an image change, the images) below. It follows the live
// repository through the revision its host hands in.

#include "features/workbench/domain/diff_pane_bloc.h"
#include "shared/state/feature_view_state.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quorl {

class ImageReview;
class ImageReviewPreferences;
class TextDiff;

class DiffPane : public FeatureViewState<DiffPaneData> {
    Q_OBJECT

public:
    DiffPane(RepositoryModel *model, GitChange change, int revision, QWidget *parent = nullptr);

    // The host's new inputs.
    void setInputs(RepositoryModel *model, GitChange change, int revision);
    DiffPaneBloc &bloc() { return static_cast<DiffPaneBloc &>(feature()); }
    // The host's holder of the image views' choices (or none: the view keeps its own).
    void setImagePreferences(ImageReviewPreferences *preferences);

    // The header's two lines.
    static QString pathText(const GitChange &change);
    static QString sidesText(const GitChange &change);

    QLabel *pathLabel() const { return _path; }
    QLabel *sidesLabel() const { return _sides; }
    QLabel *conflictLabel() const { return _conflict; }
    // Shown beside the conflict line; opens the conflict dialog through resolveConflictRequested.
    QPushButton *resolveConflictButton() const { return _resolveConflict; }
    QLabel *errorLabel() const { return _error; }
    // The comparison of an image change once its versions have loaded; none before.
    ImageReview *imageReview() const { return _review; }
    QToolButton *sourceButton() const { return _source; }
    QToolButton *refreshButton() const { return _refresh; }
    TextDiff *textDiff() const { return _diff; }
    QProgressBar *spinner() const { return _spinner; }
    // The body shown now: the spinner, the error, the image comparison or the text diff.
    QWidget *currentBody() const;

Q_SIGNALS:
    // The user asked to resolve the shown conflict.
    void resolveConflictRequested(const GitChange &change);

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;

private:
    RepositoryModel *_initialModel;
    GitChange _initialChange;
    int _initialRevision;
    QLabel *_icon;
    QLabel *_path;
    QLabel *_sides;
    QToolButton *_source;
    QToolButton *_refresh;
    QLabel *_conflict;
    QPushButton *_resolveConflict;
    QStackedWidget *_body;
    QWidget *_spinnerBox;
    QProgressBar *_spinner;
    QLabel *_error;
    ImageReview *_review = nullptr;
    QPointer<ImageReviewPreferences> _imagePreferences;
    TextDiff *_diff;
};

}  // namespace quorl
