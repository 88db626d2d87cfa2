#pragma once

// The runs pane of the Pipelines panel (a heading over the runs loaded so far, with "Load more
// runs") and the summary bar of the selected run with its attempt chooser. Both render from the
// panel's state holder and its controller and rebuild only when what they show changed.

#include "core/platform/async.h"
#include "features/pipelines/bloc/pipelines_panel_bloc.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quorl {

class CiRunsPane : public QWidget {
    Q_OBJECT

public:
    explicit CiRunsPane(QWidget *parent = nullptr);

    void render(PipelinesPanelBloc &bloc);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Shown {
        QList<CiRun> runs;
        bool more = false;
        bool busy = false;
        std::optional<QString> root;
        std::optional<Micros> refreshedAt;
        bool filtered = false;
        bool operator==(const Shown &) const = default;
    };

    QPointer<PipelinesPanelBloc> _bloc;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    std::optional<Shown> _shown;
};

class CiRunSummary : public QWidget {
    Q_OBJECT

public:
    explicit CiRunSummary(QWidget *parent = nullptr);

    void render(PipelinesPanelBloc &bloc, bool compact);

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Shown {
        CiRun run;
        bool compact = false;
        bool busy = false;
        bool linkedOpen = false;
        bool downstream = false;
        bool runArtifacts = false;
        std::optional<qint64> latest;
        qsizetype trail = 0;
        QString project;
        QString from;
        QString provider;
        bool operator==(const Shown &) const = default;
    };

    QPointer<PipelinesPanelBloc> _bloc;
    QVBoxLayout *_column = nullptr;
    QWidget *_content = nullptr;
    std::optional<Shown> _shown;
};

// "View attempt · Run #…": a number from 1 to latest, or none when cancelled.
class CiAttemptDialog : public QDialog {
    Q_OBJECT

public:
    CiAttemptDialog(const QString &runId, qint64 latest, qint64 current, QWidget *parent = nullptr);

    Future<std::optional<qint64>> result() const { return _done.future(); }
    QLineEdit *field() const { return _field; }

protected:
    void done(int code) override;

private:
    void _submit();

    qint64 _latest;
    QLineEdit *_field = nullptr;
    QLabel *_error = nullptr;
    Completer<std::optional<qint64>> _done;
    std::optional<qint64> _chosen;
};

// Asks for an attempt of the controller's selected run and reloads the run at it.
QCoro::Task<> chooseCiAttempt(QPointer<QWidget> parent, QPointer<PipelinesPanelBloc> bloc);

}  // namespace quorl
