#pragma once

// The artifacts of a run (GitHub attaches them to the run) or of a job (GitLab attaches them to
// jobs), listed in a dialog from which one artifact is downloaded into the artifact dialog; and the
// small run pane of the Pipelines panel that opens them: the run shown, its jobs, and the
// artifacts of the run and of the selected job.

#include "core/pipelines/pipeline_controller.h"

#include <QDialog>
#include <QPointer>

#include <QCoroTask>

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
    ArtifactListDialog(PipelineController &ci, bool runLevel, QWidget *parent = nullptr);

    bool runLevel() const { return _runLevel; }
    bool valid() const;

private:
    void _render();

    QPointer<PipelineController> _ci;
    bool _runLevel;
    CiRun _run;
    std::optional<CiJob> _job;
    std::optional<QString> _scope;
    QLabel *_title = nullptr;
    QVBoxLayout *_rows = nullptr;
};

// Opens the artifacts dialog over parent and completes when it closes.
QCoro::Task<> openArtifactList(QPointer<QWidget> parent, QPointer<PipelineController> ci, bool runLevel);

// The run pane: the run shown with its jobs and the entries to its artifacts.
class CiRunArtifactsPane : public QWidget {
    Q_OBJECT

public:
    explicit CiRunArtifactsPane(QWidget *parent = nullptr);

    // Brings the pane up to date with the controller.
    void render(PipelineController &ci);

private:
    // What the pane was last built from; the same again rebuilds nothing.
    struct Shown {
        std::optional<CiRun> run;
        QList<CiJob> jobs;
        std::optional<QString> jobId;
        std::optional<QString> jobsError;
        bool busy = false;
        bool runArtifacts = false;
        bool operator==(const Shown &) const = default;
    };

    QPointer<PipelineController> _ci;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    std::optional<Shown> _shown;
};

}  // namespace quorl
