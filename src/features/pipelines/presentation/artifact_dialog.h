#pragma once

// ArtifactDialog: one CI artifact. It downloads the artifact's ZIP, reads it in the background,
// lets the user browse its files in a before/after preview, groups golden-test failure images and
// shows them in the image review, compares the artifact with a ZIP opened from disk and saves the
// downloaded ZIP.

#include "core/platform/async.h"
#include "features/pipelines/bloc/artifact_dialog_data.h"
#include "shared/state/feature_view_state.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorl {

template<typename T>
class AppSelect;
class ImageReviewPreferences;
class RemotePreview;

struct ArtifactDialogInputs {
    // The artifact's name: the title and the suggested file name.
    QString name;
    // The ZIP's bytes.
    std::function<QCoro::Task<QByteArray>()> download;
};

// The dialog's content, the screen over ArtifactDialogBloc.
class ArtifactDialogView : public FeatureViewState<ArtifactDialogData> {
    Q_OBJECT

public:
    explicit ArtifactDialogView(ArtifactDialogInputs inputs, QWidget *parent = nullptr);
    ~ArtifactDialogView() override;

    ArtifactDialogBloc &bloc() { return feature(); }
    const ArtifactDialogData &data() { return *feature().data(); }
    RemotePreview *preview() const { return _preview; }
    ImageReviewPreferences *imagePreferences() const { return _imagePreferences.get(); }

    // The actions; each one runs through run() and does nothing while another one runs.
    void compare();
    void save();
    void stepImage(int delta);
    void setFailuresView(bool on);
    void setSelected(std::optional<QString> path);
    void setSelectedFailure(std::optional<QString> name);
    void setFailureView(GoldenFailureView view);

Q_SIGNALS:
    void closeRequested();

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;

private:
    using Self = QPointer<ArtifactDialogView>;
    using Action = std::function<QCoro::Task<>(Self)>;
    static QCoro::Task<> _run(Self self, Action action);
    static QCoro::Task<> _open(Self self);
    static QCoro::Task<> _compare(Self self);
    static QCoro::Task<> _save(Self self);
    void _set(ArtifactDialogData next);
    void _renderBody(const ArtifactDialogData &data);

    ArtifactDialogInputs _inputs;
    std::unique_ptr<ImageReviewPreferences> _imagePreferences;
    QProgressBar *_progress = nullptr;
    QLabel *_issue = nullptr;
    QPushButton *_saveButton = nullptr;
    QPushButton *_compareButton = nullptr;
    QPushButton *_allChip = nullptr;
    QPushButton *_failuresChip = nullptr;
    AppSelect<QString> *_failureSelect = nullptr;
    AppSelect<GoldenFailureView> *_viewSelect = nullptr;
    AppSelect<QString> *_fileSelect = nullptr;
    QLabel *_message = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
    RemotePreview *_preview = nullptr;
    QString _previewKey;
};

class ArtifactDialog : public QDialog {
    Q_OBJECT

public:
    explicit ArtifactDialog(ArtifactDialogInputs inputs, QWidget *parent = nullptr);

    ArtifactDialogView *view() const { return _view; }

private:
    ArtifactDialogView *_view;
};

// Shows the artifact dialog over parent and completes when it closes.
QCoro::Task<> openArtifactDialog(QPointer<QWidget> parent, ArtifactDialogInputs inputs);

}  // namespace quorl
