/*
 * Runs the make-lighter conversation: measure the clone, show what would change, convert on
 * request, then report the result or the failure. The state is one MakeLighterData value in a
 * bloc; the coroutines _measure and _start replace it with changed copies, and each publication
 * leads to _render, which rebuilds the body and buttons for the current phase. The phase also
 * decides what is allowed: start() works only from a ready analysis that permits it, and closing
 * is refused while running. Both coroutines may outlive the dialog, so they hold it through a
 * QPointer and check it after waiting.
 */
#include "features/git_workflow/presentation/make_lighter_dialog.h"

#include "core/platform/async.h"
#include "core/state/failures.h"
#include "features/git_workflow/presentation/kept_work.h"
#include "shared/kit/format_bytes.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroSignal>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Width of the body in pixels; the scroll area is made 12 wider, 572, which leaves space beside
// the content for a vertical scroll bar.
constexpr int lighterWidth = 560;

}  // namespace

// Each phase returns inside the switch; the last return only serves a value outside the
// enumeration.
QString toName(LighterPhase phase)
{
    switch (phase) {
    case LighterPhase::measuring:
        return u"measuring"_s;
    case LighterPhase::ready:
        return u"ready"_s;
    case LighterPhase::running:
        return u"running"_s;
    case LighterPhase::done:
        return u"done"_s;
    case LighterPhase::failed:
        return u"failed"_s;
    }
    return u"measuring"_s;
}

// Stands in with a neutral phrase while there is no analysis yet, or when the analysis names no
// remote, so that sentences built from it still read well.
QString MakeLighterData::remoteName() const
{
    return analysis && analysis->remote ? *analysis->remote : u"the remote"_s;
}

// An interrupted earlier run doesn't block starting: it is finished by the same action, only under
// another button label. A partial clone or a refusal does block it.
bool MakeLighterData::mayStart() const
{
    return phase == LighterPhase::ready && analysis && !analysis->partial && !analysis->refusal;
}

// The with functions return a copy with one field replaced and leave the rest alone, so a change
// of phase keeps the analysis, which remoteName still needs in the later phases.
MakeLighterData MakeLighterData::withPhase(LighterPhase value) const
{
    MakeLighterData next = *this;
    next.phase = value;
    return next;
}

MakeLighterData MakeLighterData::withAnalysis(std::optional<LighterAnalysis> value) const
{
    MakeLighterData next = *this;
    next.analysis = std::move(value);
    return next;
}

MakeLighterData MakeLighterData::withStep(std::optional<LighterStep> value) const
{
    MakeLighterData next = *this;
    next.step = value;
    return next;
}

MakeLighterData MakeLighterData::withResult(std::optional<LighterResult> value) const
{
    MakeLighterData next = *this;
    next.result = std::move(value);
    return next;
}

MakeLighterData MakeLighterData::withError(std::optional<QString> value) const
{
    MakeLighterData next = *this;
    next.error = std::move(value);
    return next;
}

// No step yet counts as fetching, so the line has a text from the moment the run begins. Fetching
// breaks out to the return at the end.
QString lighterStepLabel(std::optional<LighterStep> step, const QString &remote)
{
    switch (step.value_or(LighterStep::fetching)) {
    case LighterStep::fetching:
        break;
    case LighterStep::packing:
        return u"Writing commits, folders and your own work…"_s;
    case LighterStep::verifying:
        return u"Checking that nothing of yours is missing…"_s;
    case LighterStep::downloading:
        return u"Downloading one removed version from "_s + remote + u"…"_s;
    case LighterStep::removing:
        return u"Removing earlier versions…"_s;
    }
    return u"Fetching from "_s + remote + u"…"_s;
}

// Keeps the figure between 0 and the size before. 900 to 300 gives 600; 100 to 130, a clone that
// grew, gives 0. The upper bound is itself raised to at least 0 because std::clamp requires that
// the low bound not exceed the high one.
qint64 lighterFreedBytes(const LighterResult &result)
{
    return std::clamp<qint64>(result.before - result.after, 0, std::max<qint64>(result.before, 0));
}

// The order matters at the end: layouts must exist before _render fills them, and the bloc must be
// connected before _measure can publish an answer. The explicit _render draws the measuring view
// without waiting for a publication.
MakeLighterDialog::MakeLighterDialog(MakeLighterInputs inputs, QWidget *parent)
    : BusyDialog(parent), _inputs(std::move(inputs)), _feature(std::make_shared<MakeLighterBloc>(MakeLighterData{}))
{
    setObjectName(u"make-lighter-dialog"_s);
    setModal(true);
    setWindowTitle(u"Make "_s + _inputs.name + u" lighter"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    _title = new QLabel(windowTitle(), this);
    _title->setObjectName(u"make-lighter-title"_s);
    _title->setWordWrap(true);
    _title->setFont(appThemeOf(parent)->text.titleLarge);
    column->addWidget(_title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _body = new QWidget(scroll);
    // The fixed width settles where the wrapped labels break, and so the height that _render reads
    // from the size hint.
    _body->setFixedWidth(lighterWidth);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    _bodyLayout->setSpacing(12);
    scroll->setWidget(_body);
    scroll->setFixedWidth(lighterWidth + 12);
    _scroll = scroll;
    column->addWidget(scroll, 1);

    _buttonRow = new QWidget(this);
    auto *buttons = new QHBoxLayout(_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    column->addWidget(_buttonRow);
    // Escape closes the dialog through reject(), which refuses while the conversion runs.
    connect(this, &QDialog::finished, this, [this] { _closed = true; });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    _render();
    detach(_measure(QPointer<MakeLighterDialog>(this)));
}

MakeLighterDialog::~MakeLighterDialog()
{
    // Cut first, so that closing the bloc can't call _render on a dialog that is being destroyed.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<MakeLighterBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    // Moving the shared pointer into the coroutine's parameter keeps the bloc alive until its
    // close has finished, after the dialog is gone.
    detach(closing(std::move(_feature)));
}

// Static, with a QPointer instead of this, because the dialog can be closed or deleted while the
// analysis is awaited.
QCoro::Task<> MakeLighterDialog::_measure(QPointer<MakeLighterDialog> self)
{
    // Copied into the coroutine, so the function stays valid if the dialog and its _inputs go
    // away. Without a function the dialog remains in the measuring phase, where Cancel still
    // works.
    std::function<QCoro::Task<LighterAnalysis>()> analyse = self->_inputs.analyse;
    if (!analyse)
        co_return;
    std::optional<LighterAnalysis> analysis;
    // Capturing locals by reference works because they live in this coroutine's frame, which lasts
    // until guarded has been awaited. The answer leaves through analysis, since guarded returns
    // only a failure text.
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        QCoro::Task<LighterAnalysis> measuring = analyse();
        analysis = co_await measuring;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    // An answer after the dialog closed is dropped.
    if (!self || self->_closed)
        co_return;
    // Phase and payload go out in a single update, so _render doesn't see a failed phase without
    // its error or a ready one without its analysis.
    if (failure)
        self->_feature->update(self->data().withPhase(LighterPhase::failed).withError(*failure));
    else
        self->_feature->update(self->data().withPhase(LighterPhase::ready).withAnalysis(analysis));
}

void MakeLighterDialog::start()
{
    // Once the phase is running this test fails, so a second click doesn't begin a second
    // conversion.
    if (data().mayStart())
        detach(_start(QPointer<MakeLighterDialog>(this)));
}

QCoro::Task<> MakeLighterDialog::_start(QPointer<MakeLighterDialog> self)
{
    // Both functions are copied before the first wait, because busy must still be callable at the
    // end when the dialog no longer exists.
    std::function<void(bool)> busy = self->_inputs.busy;
    auto convert = self->_inputs.convert;
    // Set before the conversion is called, so that closing is already refused when its work
    // begins.
    self->_feature->update(self->data().withPhase(LighterPhase::running));
    if (busy)
        busy(true);
    // Holds the QPointer rather than the dialog: a step reported after the dialog closed or was
    // deleted is dropped, and the conversion itself carries on.
    std::function<void(LighterStep)> onStep = [self](LighterStep step) {
        if (self && !self->_closed)
            self->_feature->update(self->data().withStep(step));
    };
    std::optional<LighterResult> result;
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        // Thrown inside the guarded steps so that a missing function takes the same way to the
        // failed phase as an error of the conversion.
        if (!convert)
            throw std::logic_error("no conversion");
        QCoro::Task<LighterResult> converting = convert(onStep);
        result = co_await converting;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    if (self && !self->_closed) {
        if (failure)
            self->_feature->update(self->data().withPhase(LighterPhase::failed).withError(*failure));
        else
            self->_feature->update(self->data().withPhase(LighterPhase::done).withResult(result));
    }
    // Outside the check for the dialog on purpose: the caller was told busy(true) and must get its
    // busy(false) after success and failure alike, even if the dialog is gone.
    if (busy)
        busy(false);
}

// Only the conversion holds the dialog open. Measuring may be abandoned, since its late answer is
// dropped.
bool MakeLighterDialog::refusesClose() const { return data().phase == LighterPhase::running; }

// Appended from left to right after the stretch that _render adds first, so buttons sit at the
// right edge in the order of the calls.
QPushButton *MakeLighterDialog::_button(const QString &label, const QString &key, bool filled)
{
    QPushButton *button = dialogButton(label, key, filled, _buttonRow);
    _buttonRow->layout()->addWidget(button);
    return button;
}

QLabel *MakeLighterDialog::_text(const QString &text, const QString &key, bool small)
{
    auto *label = new QLabel(text, _body);
    label->setObjectName(key);
    label->setWordWrap(true);
    // Names, remotes and error messages are put into these texts, and plain format keeps
    // characters such as < from being read as markup.
    label->setTextFormat(Qt::PlainText);
    if (small) {
        const AppThemeRef theme = appThemeOf(this);
        label->setFont(theme->text.bodySmall);
        setTextInk(label, theme->look.secondaryText);
    }
    _bodyLayout->addWidget(label);
    return label;
}

// Takes one of three ways: nothing for equal data, only the step line for a new step, or a
// complete rebuild. _shown holds the data last drawn and must be updated on both drawing paths, or
// the next comparison would be made against an old state.
void MakeLighterDialog::_render()
{
    const MakeLighterData &d = data();
    if (_shown && *_shown == d)
        return;
    // A new step of a running conversion changes only its line.
    if (_shown && _shown->phase == LighterPhase::running && d.phase == LighterPhase::running && _stepLine) {
        _shown = d;
        // Leaving the other widgets in place also keeps the progress bar's animation from starting
        // over at each step.
        _stepLine->setText(lighterStepLabel(d.step, d.remoteName()));
        return;
    }
    _shown = d;
    // The label belongs to the content cleared next; a pointer left over would let a later step
    // write to a widget that is gone. Only the running phase sets it again.
    _stepLine = nullptr;
    clearLayoutLater(_bodyLayout);
    clearLayoutLater(_buttonRow->layout());
    static_cast<QHBoxLayout *>(_buttonRow->layout())->addStretch(1);
    const AppThemeRef theme = appThemeOf(this);
    const QString remote = d.remoteName();
    auto progress = [this] {
        auto *bar = new QProgressBar(_body);
        bar->setObjectName(u"make-lighter-progress"_s);
        // A range of 0 to 0 makes Qt show a moving busy bar, as no percentage is known.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        _bodyLayout->addWidget(bar);
    };
    QPushButton *focused = nullptr;
    auto closeButton = [this](const QString &label, const QString &key) {
        QPushButton *button = _button(label, key, false);
        connect(button, &QPushButton::clicked, this, &MakeLighterDialog::reject);
        return button;
    };

    switch (d.phase) {
    case LighterPhase::measuring:
        _text(u"Measuring "_s + _inputs.name + u"…"_s, u"make-lighter-measuring"_s);
        progress();
        focused = closeButton(u"Cancel"_s, u"make-lighter-cancel"_s);
        break;
    case LighterPhase::running:
        // This phase adds no button, in line with refusesClose, and so leaves nothing to focus.
        _stepLine = _text(lighterStepLabel(d.step, remote), u"make-lighter-step"_s);
        progress();
        _text(u"This window stays open until the clone is checked. If quorl stops, running Make lighter again "
              u"finishes or undoes the run."_s,
              u"make-lighter-running-note"_s, true);
        break;
    case LighterPhase::done: {
        const LighterResult result = d.result.value_or(LighterResult{});
        QLabel *sizes =
            _text(formatBytes(result.before) + u" → "_s + formatBytes(result.after), u"make-lighter-done"_s);
        sizes->setFont(appTextFont(20, QFont::DemiBold));
        _text(formatBytes(lighterFreedBytes(result)) + u" freed. Earlier versions download from "_s + remote
                  + u" when they are opened."_s,
              u"make-lighter-freed"_s);
        // Shown even for empty work, where the panel reduces to its header saying that everything
        // is on the remote.
        _bodyLayout->addWidget(new KeptWork(result.work, remote, true, _body));
        focused = closeButton(u"Close"_s, u"make-lighter-close"_s);
        break;
    }
    case LighterPhase::failed: {
        QLabel *error = _text(d.error.value_or(QString()), u"make-lighter-error"_s);
        // Lets the user select the message and copy it.
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextInk(error, theme->color(SchemeRole::error));
        focused = closeButton(u"Close"_s, u"make-lighter-close"_s);
        break;
    }
    case LighterPhase::ready:
        _renderReady(d, _bodyLayout);
        // Otherwise, for a partial clone, a refusal or no analysis, Close is the sole button.
        // Inside this branch the analysis is known to exist, so it can be read directly for the
        // label.
        if (d.mayStart()) {
            focused = closeButton(u"Cancel"_s, u"make-lighter-cancel"_s);
            QPushButton *run =
                _button(d.analysis->interrupted ? u"Finish"_s : u"Make lighter"_s, u"make-lighter-start"_s, true);
            connect(run, &QPushButton::clicked, this, &MakeLighterDialog::start);
        } else {
            focused = closeButton(u"Close"_s, u"make-lighter-close"_s);
        }
        break;
    }
    _bodyLayout->addStretch(1);
    // Shown now rather than after the layout's queued show, so that the size below counts them.
    for (QLayout *layout : {static_cast<QLayout *>(_bodyLayout), _buttonRow->layout()})
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget *widget = layout->itemAt(i)->widget())
                widget->show();
    // The area grows with its content up to 520 pixels: a body of 300 gets 300, one of 900 gets
    // 520 and scrolls.
    _scroll->setMinimumHeight(std::min(_body->sizeHint().height(), 520));
    // Focus goes to Cancel or Close, not to the button that starts the conversion. It is set from
    // the event loop, after this rebuild is complete, and the timer's context drops the call if
    // another rebuild has deleted the button by then.
    if (focused) {
        QPointer<QPushButton> target(focused);
        QTimer::singleShot(0, focused, [target] {
            if (target)
                target->setFocus(Qt::OtherFocusReason);
        });
    }
    adjustSize();
}

// Goes from the most limiting case to the normal one, and the first three end after a single
// sentence. _text adds to _bodyLayout whatever into is, so the caller has to pass that same layout
// for texts, figures and panel to appear in order.
void MakeLighterDialog::_renderReady(const MakeLighterData &d, QVBoxLayout *into)
{
    const QString remote = d.remoteName();
    if (!d.analysis)
        return;
    const LighterAnalysis &analysis = *d.analysis;
    if (analysis.partial) {
        _text(u"This clone already keeps earlier file versions on "_s + remote
                  + u" and downloads them when they are opened. It uses "_s + formatBytes(analysis.objectBytes)
                  + u"."_s,
              u"make-lighter-partial"_s);
        return;
    }
    if (analysis.refusal) {
        _text(*analysis.refusal, u"make-lighter-problem"_s);
        return;
    }
    // The figures are left out here, and _render labels the start button "Finish".
    if (analysis.interrupted) {
        _text(u"An earlier run stopped before it finished. Running it again checks this clone, then completes or "
              u"undoes that run; nothing of yours is lost either way."_s,
              u"make-lighter-interrupted"_s);
        return;
    }
    _text(u"Removes earlier versions of files that "_s + remote
              + u" keeps, such as old golden images. They download again when a commit’s diff or image comparison "
                u"opens them."_s,
          u"make-lighter-explanation"_s);
    const AppThemeRef theme = appThemeOf(this);
    auto *figures = new QWidget(_body);
    auto *row = new QHBoxLayout(figures);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    // Captures by reference because it is used only within this call. The cells share the row
    // equally through their stretch of 1, and the size label's name is derived from the key, such
    // as "lighter-now-size".
    auto figure = [&](const QString &label, qint64 bytes, const QString &key) {
        auto *cell = new QWidget(figures);
        cell->setObjectName(key);
        auto *stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        auto *caption = new QLabel(label, cell);
        caption->setFont(theme->text.bodySmall);
        setTextInk(caption, theme->look.secondaryText);
        auto *size = new QLabel(formatBytes(bytes), cell);
        size->setObjectName(key + u"-size"_s);
        size->setFont(appTextFont(17, QFont::DemiBold));
        stack->addWidget(caption);
        stack->addWidget(size);
        row->addWidget(cell, 1);
    };
    figure(u"Now"_s, analysis.objectBytes, u"lighter-now"_s);
    figure(u"All file versions"_s, analysis.blobBytes, u"lighter-content"_s);
    figure(u"After, about"_s, analysis.estimate(), u"lighter-after"_s);
    into->addWidget(figures);
    // Unlike the view after a run, this one leaves the panel out when there is no local work to
    // warn about.
    if (analysis.work && !analysis.work->isEmpty())
        into->addWidget(new KeptWork(*analysis.work, remote, false, _body));
    _text(u"Settings, hooks, reflogs and working files stay as they are. Objects nothing points to any more, such as "
          u"a dropped stash, are not kept, as git gc would remove them."_s,
          u"make-lighter-stays"_s, true);
    _text(u"quorl fetches from "_s + remote
              + u", checks the result and downloads one removed version before it deletes anything; if a step "
                u"fails, the clone stays as it was. Avoid other Git tools on this repository meanwhile."_s,
          u"make-lighter-safety"_s, true);
}

QCoro::Task<> showMakeLighterDialog(QPointer<QWidget> parent, MakeLighterInputs inputs)
{
    // The parent may have been destroyed before this coroutine ran; then no dialog is opened.
    if (!parent)
        co_return;
    QPointer<MakeLighterDialog> dialog = new MakeLighterDialog(std::move(inputs), parent);
    // Narrows the modality set in the constructor, so that the dialog blocks its parent's window
    // and not the whole application.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // open() returns at once, so the end is awaited through the signal. The parent owns the dialog
    // and may delete it meanwhile, hence the check before use; deleteLater lets a finished signal
    // still being delivered complete first.
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    if (dialog)
        dialog->deleteLater();
}

}  // namespace quorl
