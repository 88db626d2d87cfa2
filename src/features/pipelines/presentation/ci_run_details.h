#pragma once

// The details of the selected run: its summary, then its jobs grouped by stage beside (700 px
// and wider) or above the log of the selected job, or its linked pipelines; in the narrow frame
// the jobs or the log alone. The steps dialog of a job lives here too.

#include "features/pipelines/bloc/pipelines_panel_bloc.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QBoxLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace quorl {

class CiEmptyState;
class CiLogView;
class CiRunSummary;
class PanelDivider;
class WindowBloc;

// The seconds of a step in the shortest decimal form with a digit after the point: 12.0s, 3.25s.
QString ciStepSeconds(double seconds);

// Jobs pane bounds for a details body of the given size.
struct CiJobsSplit {
    bool sideBySide = true;
    double min = 0;
    double max = 0;
    double value = 0;
};
CiJobsSplit ciJobsSplit(QSize body, double savedWidth, double savedHeight);

class CiJobsPane : public QWidget {
    Q_OBJECT

public:
    explicit CiJobsPane(QWidget *parent = nullptr);
    void render(PipelinesPanelBloc &bloc);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Shown {
        QList<CiStage> stages;
        QSet<QString> collapsed;
        std::optional<QString> jobId;
        std::optional<qint64> next;
        std::optional<QString> error;
        bool busy = false;
        qsizetype count = 0;
        QString provider;
        bool operator==(const Shown &) const = default;
    };
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    std::optional<Shown> _shown;
};

class CiJobLogPane : public QWidget {
    Q_OBJECT

public:
    explicit CiJobLogPane(QWidget *parent = nullptr);
    void render(PipelinesPanelBloc &bloc, bool compact);
    CiLogView *logView() const { return _log; }

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Shown {
        std::optional<CiJob> job;
        bool compact = false;
        bool busy = false;
        bool hasLog = false;
        std::optional<QString> logError;
        QString viewKey;
        bool operator==(const Shown &) const = default;
    };
    QVBoxLayout *_column = nullptr;
    QWidget *_header = nullptr;
    QWidget *_body = nullptr;
    CiLogView *_log = nullptr;
    QString _logKey;
    std::optional<Shown> _shown;
};

class CiLinkedRuns : public QWidget {
    Q_OBJECT

public:
    explicit CiLinkedRuns(QWidget *parent = nullptr);
    void render(PipelinesPanelBloc &bloc);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Shown {
        QList<CiTrigger> triggers;
        std::optional<qint64> next;
        std::optional<QString> error;
        bool busy = false;
        bool operator==(const Shown &) const = default;
    };
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    std::optional<Shown> _shown;
};

class CiRunDetails : public QWidget {
    Q_OBJECT

public:
    CiRunDetails(WindowBloc *page, QWidget *parent = nullptr);

    void render(PipelinesPanelBloc &bloc, bool compact);
    bool sideBySide() const { return _split.sideBySide; }
    CiJobLogPane *logPane() const { return _logPane; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _arrange();

    QPointer<WindowBloc> _page;
    QPointer<PipelinesPanelBloc> _bloc;
    bool _compact = false;
    CiEmptyState *_empty = nullptr;
    QWidget *_shownRun = nullptr;
    CiRunSummary *_summary = nullptr;
    QLabel *_notice = nullptr;
    QWidget *_body = nullptr;
    QBoxLayout *_splitLayout = nullptr;
    CiJobsPane *_jobs = nullptr;
    PanelDivider *_widthDivider = nullptr;
    PanelDivider *_heightDivider = nullptr;
    CiJobLogPane *_logPane = nullptr;
    CiLinkedRuns *_linked = nullptr;
    CiJobsSplit _split;
};

// The steps of a job: valid while the controller still shows the job it was opened on.
class CiStepsDialog : public QDialog {
    Q_OBJECT

public:
    CiStepsDialog(PipelineController &ci, QWidget *parent = nullptr);
    bool valid() const;

private:
    void _render();

    QPointer<PipelineController> _ci;
    CiJob _job;
    std::optional<QString> _scope;
    QLabel *_title = nullptr;
    QVBoxLayout *_rows = nullptr;
};

QCoro::Task<> openCiSteps(QPointer<QWidget> parent, QPointer<PipelineController> ci);

}  // namespace quorl
