/*
 * Presents a saved pull's record with the ways on from it, and a banner that points to such a
 * record. The dialog keeps record, busy flag and error in a bloc, and each publication redraws it.
 * Restoring and finishing both go through _run(), which marks the dialog busy, informs the
 * caller's callback and turns a failure into the error text; while busy, closing and further
 * actions are refused. The banner reads its record asynchronously when its inputs change and
 * ignores answers that a newer change has overtaken.
 */
#include "features/git_workflow/presentation/pull_recovery_dialog.h"

#include "core/platform/async.h"
#include "core/state/failures.h"
#include "core/workflows/saved_pull_service.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr int recoveryWidth = 580;

// Text is filled in later. Selectable labels are those a user may want to copy from: the message,
// the stash and the error.
QLabel *recoveryText(QWidget *parent, const QString &key, bool selectable = false)
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

PullRecoveryDialog::PullRecoveryDialog(SavedPullService *service, GitRepository repository, SavedPullRecord record,
                                       std::function<void(bool)> busy, QWidget *parent)
    : BusyDialog(parent), _service(service), _repository(std::move(repository)), _busy(std::move(busy)),
      _feature(std::make_shared<PullRecoveryDialogBloc>(PullRecoveryDialogData{std::move(record), false, std::nullopt}))
{
    setObjectName(u"pull-recovery-dialog"_s);
    setModal(true);
    setFixedWidth(recoveryWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    _title = recoveryText(this, u"pull-recovery-title"_s);
    _title->setFont(appTextFont(17, QFont::DemiBold));
    column->addWidget(_title);
    _progress = new QProgressBar(this);
    _progress->setObjectName(u"pull-recovery-progress"_s);
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *text = new QVBoxLayout(content);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(10);
    _message = recoveryText(content, u"pull-recovery-message"_s, true);
    _branch = recoveryText(content, u"pull-recovery-branch"_s);
    _backup = recoveryText(content, u"pull-recovery-backup"_s);
    _stash = recoveryText(content, u"pull-recovery-stash"_s, true);
    _restoreNote = recoveryText(content, u"pull-recovery-restore-note"_s);
    // This text never changes; _render() only hides it once the record is complete.
    _restoreNote->setText(u"Restore here requires a clean checkout on the same branch at the saved base or pulled "
                          u"commit. If files have changed or conflicts exist, review them or use Backups to recover "
                          u"into a separate folder. No stash is removed automatically."_s);
    _error = recoveryText(content, u"pull-recovery-error"_s, true);
    for (QLabel *label : {_message, _branch, _backup, _stash, _restoreNote, _error})
        text->addWidget(label);
    text->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumHeight(220);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _close = dialogButton(u"Close"_s, u"pull-recovery-close"_s, false, this);
    _review = dialogButton(u"Review changes"_s, u"pull-recovery-review"_s, false, this);
    _backups = dialogButton(u"Backups…"_s, u"pull-recovery-backups"_s, false, this);
    _copyStash = dialogButton(u"Copy stash ID"_s, u"pull-recovery-copy-stash"_s, false, this);
    _restoreHere = dialogButton(u"Restore saved changes here"_s, u"pull-recovery-restore"_s, false, this);
    _done = dialogButton(QString(), u"pull-recovery-done"_s, true, this);
    // Two rows, so that the dialog's width holds every label: the ways out, then the actions.
    buttons->addWidget(_close);
    buttons->addStretch(1);
    for (QPushButton *button : {_review, _backups, _copyStash})
        buttons->addWidget(button);
    column->addLayout(buttons);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    actions->addWidget(_restoreHere);
    actions->addWidget(_done);
    column->addLayout(actions);

    // The restore and finish handlers are coroutines that can outlive the dialog, so they get a
    // guarded pointer. The other handlers finish within the click and can use this.
    QPointer<PullRecoveryDialog> self(this);
    connect(_close, &QPushButton::clicked, this, [this] { _closeWith(std::nullopt); });
    connect(_review, &QPushButton::clicked, this, [this] { _closeWith(u"review"_s); });
    connect(_backups, &QPushButton::clicked, this, [this] {
        // Checked here as well as in _closeWith(), because the signal below goes out first and
        // must not be sent for a close that would then be refused.
        if (data().busy)
            return;
        Q_EMIT backupsRequested();
        _closeWith(u"backups"_s);
    });
    connect(_copyStash, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString> stash = data().record.stash())
            QGuiApplication::clipboard()->setText(*stash);
    });
    connect(_restoreHere, &QPushButton::clicked, this, [self] { detach(_restore(self)); });
    connect(_done, &QPushButton::clicked, this, [self] { detach(_finish(self)); });
    // Later updates of the bloc arrive through this connection; the direct call after it draws the
    // initial state.
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    _render();
}

PullRecoveryDialog::~PullRecoveryDialog()
{
    // Cut before the bloc is closed, so that a publication during closing cannot call _render() on
    // a partly destroyed dialog.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    // Closing may outlast this destructor. The bloc is therefore moved into the coroutine's
    // parameter, which keeps it alive until close() ends, and the lambda captures nothing because
    // its closure dies here.
    auto closing = [](std::shared_ptr<PullRecoveryDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

// Redraws everything from the current data, so no other method needs to touch the widgets.
// complete() selects between two forms: an open record shows the restore note, the restore button
// and "Finish review…", while a complete one hides the first two and shows "Done".
void PullRecoveryDialog::_render()
{
    const PullRecoveryDialogData &d = data();
    const SavedPullRecord &record = d.record;
    const bool done = record.complete();
    const AppThemeRef theme = appThemeOf(this);
    setWindowTitle(pullRecoveryTitle(record));
    _title->setText(pullRecoveryTitle(record));
    _progress->setVisible(d.busy);
    _message->setText(record.message());
    _branch->setText(u"Branch: "_s + record.branch());
    const std::optional<QString> backup = record.backupId();
    _backup->setText(backup ? u"Verified backup: "_s + *backup : u"No file backup was created."_s);
    const std::optional<QString> stash = record.stash();
    // A record without a stash ID can still be restored, so the line says how the stash will be
    // found and only the copy button is hidden.
    _stash->setText(stash ? u"Saved stash: "_s + *stash
                          : u"The stash will be located by this operation’s unique marker when restoring."_s);
    _restoreNote->setVisible(!done);
    _error->setVisible(d.error.has_value());
    _error->setText(d.error.value_or(QString()));
    setTextInk(_error, theme->color(SchemeRole::error));

    _backups->setVisible(backup.has_value());
    _copyStash->setVisible(stash.has_value());
    _restoreHere->setVisible(!done);
    _done->setText(done ? u"Done"_s : u"Finish review…"_s);
    // The whole row is locked during an action, matching the busy checks in the handlers and in
    // refusesClose().
    for (QPushButton *button : {_close, _review, _backups, _copyStash, _restoreHere, _done})
        button->setEnabled(!d.busy);
}

void PullRecoveryDialog::_closeWith(std::optional<QString> answer)
{
    if (data().busy)
        return;
    _answer = std::move(answer);
    // Calls the QDialog version directly, past any override, as the busy check is already done. An
    // answer such as "review" gives Accepted and none gives Rejected. _answer is set first because
    // finished wakes showPullRecoveryDialog(), which reads it.
    QDialog::done(_answer ? QDialog::Accepted : QDialog::Rejected);
}

// Qt sends Escape and the window's close button here. While busy nothing happens; otherwise any
// earlier answer is dropped, so the caller sees a plain close.
void PullRecoveryDialog::reject()
{
    if (refusesClose())
        return;
    _answer.reset();
    BusyDialog::reject();
}

bool PullRecoveryDialog::refusesClose() const { return data().busy; }

// Runs one action between busy on and busy off and returns true when it did not fail. The result
// concerns the action alone: it can be true although the dialog has gone, so callers test self
// again.
QCoro::Task<bool> PullRecoveryDialog::_run(QPointer<PullRecoveryDialog> self, std::function<QCoro::Task<>()> action)
{
    // Copied out of the dialog, because the callback must still receive its false after the wait
    // if the dialog was destroyed meanwhile.
    std::function<void(bool)> busy = self->_busy;
    // Published before the action starts, so a second click finds the dialog busy, and the error
    // of an earlier attempt disappears.
    self->feature().update(self->data().withBusy(true).withError(std::nullopt));
    if (busy)
        busy(true);
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(action));
    const std::optional<QString> failure = co_await guarded;
    // The error is published while still busy, so the buttons come back with the message already
    // in view.
    if (self && failure)
        self->feature().update(self->data().withError(*failure));
    if (busy)
        busy(false);
    // Tested anew, since the callback just called is outside code and may have led to the dialog's
    // destruction.
    if (self)
        self->feature().update(self->data().withBusy(false));
    co_return !failure;
}

// Restores the saved changes and keeps the dialog open on the resulting record. A failure leaves
// the old record in place with the error under it, so the user can try again.
QCoro::Task<> PullRecoveryDialog::_restore(QPointer<PullRecoveryDialog> self)
{
    if (!self || self->data().busy || !self->_service)
        co_return;
    // Everything the action needs is copied here, so that it does not reach into the dialog, which
    // may go while the restore is under way.
    QPointer<SavedPullService> service = self->_service;
    const GitRepository repository = self->_repository;
    const QString id = self->data().record.id();
    // The restored record, handed over by the action.
    auto restored = std::make_shared<std::optional<SavedPullRecord>>();
    // The action returns nothing to _run(), so the new record travels through a shared slot that
    // both the action and this coroutine hold.
    std::function<QCoro::Task<>()> action = [service, repository, id, restored]() -> QCoro::Task<> {
        SavedPullService &pulls = requireOwner(service);
        QCoro::Task<SavedPullRecord> restoring = pulls.restoreSaved(repository, id);
        *restored = co_await restoring;
    };
    QCoro::Task<bool> running = _run(self, action);
    const bool succeeded = co_await running;
    if (self && succeeded && *restored)
        self->feature().update(self->data().withRecord(**restored));
}

// Acknowledges the record and closes. A complete record goes straight through; an open one first
// needs the user's confirmation, and declining leaves everything as it was.
QCoro::Task<> PullRecoveryDialog::_finish(QPointer<PullRecoveryDialog> self)
{
    if (!self || self->data().busy || !self->_service)
        co_return;
    if (!self->data().record.complete()) {
        ConfirmOptions options;
        options.message = u"This allows future pulls and branch switches. It does not restore, discard or resolve any "
                          u"files. The stash and any backup remain. Continue only after reviewing your local work."_s;
        options.confirmKey = u"pull-recovery-confirm-finish"_s;
        QCoro::Task<bool> asking =
            confirmAction(self, u"Finish reviewing this pull?"_s, u"I have reviewed the files"_s, false, options);
        const bool confirmed = co_await asking;
        // The dialog can disappear while the question is open, so self is tested before its
        // members are read below.
        if (!confirmed || !self)
            co_return;
    }
    QPointer<SavedPullService> service = self->_service;
    const GitRepository repository = self->_repository;
    const QString id = self->data().record.id();
    std::function<QCoro::Task<>()> action = [service, repository, id]() -> QCoro::Task<> {
        SavedPullService &pulls = requireOwner(service);
        QCoro::Task<> closing = pulls.acknowledge(repository, id);
        co_await closing;
    };
    QCoro::Task<bool> running = _run(self, action);
    const bool succeeded = co_await running;
    // Works only after _run() has cleared the busy flag, because _closeWith() ignores calls while
    // busy. On failure the dialog stays open with the error.
    if (self && succeeded)
        self->_closeWith(std::nullopt);
}

QCoro::Task<std::optional<QString>> showPullRecoveryDialog(QPointer<QWidget> parent, SavedPullService *service,
                                                           GitRepository repository, SavedPullRecord record,
                                                           std::function<void(bool)> busy,
                                                           std::function<void()> backups)
{
    if (!parent)
        co_return std::nullopt;
    QPointer<PullRecoveryDialog> dialog =
        new PullRecoveryDialog(service, std::move(repository), std::move(record), std::move(busy), parent);
    // Queued, so the callback runs from the event loop after the click handler has also closed
    // this dialog, not in the middle of it. With parent as the receiver, the call is dropped if
    // the parent goes first.
    if (backups)
        QObject::connect(dialog.data(), &PullRecoveryDialog::backupsRequested, parent.data(), std::move(backups),
                         Qt::QueuedConnection);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> answer;
    if (dialog) {
        // Copied before the deletion is scheduled; if the dialog went with its window, the answer
        // stays none.
        answer = dialog->answer();
        dialog->deleteLater();
    }
    co_return answer;
}

// ---- the banner ----

SavedPullNotice::SavedPullNotice(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"saved-pull-banner"_s);
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    _sentence = recoveryText(this, u"saved-pull-banner-text"_s);
    row->addWidget(_sentence, 1);
    _button = dialogButton(u"Review saved pull"_s, u"saved-pull-banner-review"_s, false, this);
    row->addWidget(_button, 0, Qt::AlignVCenter);
    // Looks up _review at the moment of the click, so a callback replaced by setInputs() takes
    // effect without reconnecting.
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_review)
            _review();
    });
    // Stays hidden until a read has produced a sentence.
    hide();
}

SavedPullNotice::~SavedPullNotice() = default;

void SavedPullNotice::setInputs(SavedPullService *service, std::optional<GitRepository> repository, int readCount,
                                std::function<void()> review)
{
    // The callback is replaced on every call, but a new read starts only when the service, the
    // repository path or readCount differs. Going from 3 to 4 with the same repository therefore
    // forces a fresh read.
    _review = std::move(review);
    const std::optional<QString> path = repository ? std::optional<QString>(repository->path) : std::nullopt;
    if (service != _service || path != _path || readCount != _readCount) {
        _service = service;
        _path = path;
        _readCount = readCount;
        // Raised even when there is nothing to read, which also invalidates a read in progress. If
        // read 1 answers after the number became 2, it finds 2 instead of 1 and is dropped.
        const int generation = ++_generation;
        if (!service || !repository)
            _text.reset();
        else
            detach(
                _read(QPointer<SavedPullNotice>(this), QPointer<SavedPullService>(service), *repository, generation));
    }
    // While a new read is pending, the previous sentence stays visible; only the button follows
    // the new callback at once.
    _render();
}

QCoro::Task<> SavedPullNotice::_read(QPointer<SavedPullNotice> self, QPointer<SavedPullService> service,
                                     GitRepository repository, int generation)
{
    std::optional<SavedPullRecord> record;
    bool failed = false;
    try {
        // The service is resolved inside the try, so a failure there counts as a failed read too.
        QCoro::Task<std::optional<SavedPullRecord>> reading = requireOwner(service).read(repository);
        record = co_await reading;
    } catch (...) {
        failed = true;
    }
    // A newer read replaced this one, or the banner went.
    if (!self || self->_generation != generation)
        co_return;
    // A failure is passed on as a flag instead of being swallowed, and the sentence is chosen from
    // both values; none hides the banner.
    self->_text = savedPullNoticeText(record, failed);
    self->_render();
}

void SavedPullNotice::_render()
{
    setVisible(_text.has_value());
    if (!_text)
        return;
    _sentence->setText(*_text);
    _button->setEnabled(bool(_review));
    const AppThemeRef theme = appThemeOf(this);
    // The colours depend on the opening words of the sentence. If that wording changes in
    // savedPullNoticeText(), this prefix must change with it, or the banner loses its error
    // colours.
    const bool attention = _text->startsWith(u"Saved pull needs attention"_s);
    QPalette fill = palette();
    const SchemeRole surface = attention ? SchemeRole::errorContainer : SchemeRole::secondaryContainer;
    const SchemeRole ink = attention ? SchemeRole::onErrorContainer : SchemeRole::onSecondaryContainer;
    // The Window colour becomes the background because the constructor turned on
    // autoFillBackground.
    fill.setColor(QPalette::Window, theme->color(surface));
    fill.setColor(QPalette::WindowText, theme->color(ink));
    setPalette(fill);
    setTextInk(_sentence, theme->color(ink));
}

}  // namespace quorl
