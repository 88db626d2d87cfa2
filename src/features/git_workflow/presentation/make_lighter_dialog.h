#pragma once

// MakeLighterDialog: turns a full clone into a blob-less partial clone in front of the user. It
// measures the clone, explains what goes and what stays with three size figures and the work only
// this clone has, runs the conversion while naming each step, and ends with the space freed and
// the work that was checked and kept. It reaches the measuring and the conversion only through
// the callbacks it is given.

#include "core/state/feature_bloc.h"
#include "core/workflows/partial_conversion.h"
#include "shared/kit/busy_dialog.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorl {

enum class LighterPhase { measuring, ready, running, done, failed };

QString toName(LighterPhase phase);

struct MakeLighterData {
    LighterPhase phase = LighterPhase::measuring;
    std::optional<LighterAnalysis> analysis;
    std::optional<LighterStep> step;
    std::optional<LighterResult> result;
    std::optional<QString> error;

    // The analysis's remote, else "the remote".
    QString remoteName() const;
    // Ready with an analysis of a full clone that reports no problem.
    bool mayStart() const;

    // Copies with one field replaced; the four optional ones can be set back to none.
    MakeLighterData withPhase(LighterPhase value) const;
    MakeLighterData withAnalysis(std::optional<LighterAnalysis> value) const;
    MakeLighterData withStep(std::optional<LighterStep> value) const;
    MakeLighterData withResult(std::optional<LighterResult> value) const;
    MakeLighterData withError(std::optional<QString> value) const;

    bool operator==(const MakeLighterData &) const = default;
};

using MakeLighterBloc = FeatureBloc<MakeLighterData>;

// The line shown while the conversion runs; no step yet reads as fetching.
QString lighterStepLabel(std::optional<LighterStep> step, const QString &remote);
// Before minus after, at least 0 and at most before.
qint64 lighterFreedBytes(const LighterResult &result);

struct MakeLighterInputs {
    QString name;  // the repository's folder name
    std::function<QCoro::Task<LighterAnalysis>()> analyse;
    // Given a step callback, converts and returns the result.
    std::function<QCoro::Task<LighterResult>(std::function<void(LighterStep)>)> convert;
    // Told true when the conversion starts and false when it has ended, whatever the end.
    std::function<void(bool)> busy;
};

class MakeLighterDialog : public BusyDialog {
    Q_OBJECT

public:
    explicit MakeLighterDialog(MakeLighterInputs inputs, QWidget *parent = nullptr);
    ~MakeLighterDialog() override;

    MakeLighterBloc &feature() { return *_feature; }
    const MakeLighterData &data() const { return *_feature->data(); }

    // Runs the conversion when it may start; the "Make lighter" and "Finish" buttons.
    void start();

protected:
    // Closing is refused while the conversion runs.
    bool refusesClose() const override;
    // accept() and done() still close it.
    bool refusesDone(int) const override { return false; }

private:
    static QCoro::Task<> _measure(QPointer<MakeLighterDialog> self);
    static QCoro::Task<> _start(QPointer<MakeLighterDialog> self);
    void _render();
    void _renderReady(const MakeLighterData &d, QVBoxLayout *into);
    QPushButton *_button(const QString &label, const QString &key, bool filled);
    QLabel *_text(const QString &text, const QString &key, bool small = false);

    MakeLighterInputs _inputs;
    std::shared_ptr<MakeLighterBloc> _feature;
    std::optional<MakeLighterData> _shown;
    bool _closed = false;
    QLabel *_title = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
    QWidget *_buttonRow = nullptr;
    QPointer<QLabel> _stepLine;
};

// Shows the dialog over parent's window, so that a click outside does not close it; completes
// when it has closed.
QCoro::Task<> showMakeLighterDialog(QPointer<QWidget> parent, MakeLighterInputs inputs);

}  // namespace quorl
