#pragma once

// The artifacts of a run (GitHub attaches them to the run) or of a job (GitLab attaches them to
// jobs), listed in a dialog from which one artifact is downloaded into the artifact dialog.

#include "core/pipelines/pipeline_controller.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorl {

// The artifacts dialog: valid while the controller still shows the run (and, at job level, the
// job) it was opened on; rebuilt on every change of the controller.
class ArtifactListDialog : public QDialog {
    Q_OBJECT

public:
    // runLevel: the artifacts of the controller's run, loaded when the dialog opens; else those of
    // its selected job.
    // openLink opens a provider page ("Open in …"); none leaves that action out.
    ArtifactListDialog(PipelineController &ci, bool runLevel, QWidget *parent = nullptr,
                       std::function<void(QString)> openLink = {});

    bool runLevel() const { return _runLevel; }
    bool valid() const;

private:
    void _render();

    QPointer<PipelineController> _ci;
    bool _runLevel;
    CiRun _run;
    std::optional<CiJob> _job;
    std::optional<QString> _scope;
    std::function<void(QString)> _openLink;
    QLabel *_title = nullptr;
    QPushButton *_openButton = nullptr;
    QVBoxLayout *_rows = nullptr;
};

// Opens the artifacts dialog over parent and completes when it closes.
QCoro::Task<> openArtifactList(QPointer<QWidget> parent, QPointer<PipelineController> ci, bool runLevel,
                               std::function<void(QString)> openLink = {});

}  // namespace quorl
