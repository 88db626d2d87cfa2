/*
 * Lets the user pick backup copies and turns a confirmed selection into a BackupCleanupChoice. The
 * widgets are built once in the constructor from a fixed overview; after that, ticking changes the
 * bloc, its published signal calls _render, and _render writes the state back into the widgets.
 * The lists behind the quick sets are derived again on each use, since they depend on the clock
 * and the store's limits. _confirm is the one place that fills the choice, and it does so before
 * accept(), so askBackupCleanup can read it once the dialog has finished.
 */
#include "features/git_workflow/presentation/backup_cleanup_dialog.h"

#include "core/backups/repository_backups.h"
#include "core/platform/async.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/format_bytes.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroSignal>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace backup_texts;

// Replaces the selection instead of adding to it, so pressing two quick buttons in turn leaves
// just the second set ticked. Going through a QSet drops duplicate folders.
void BackupCleanupBloc::select(const QStringList &folders)
{
    update(data()->withSelected(QSet<QString>(folders.cbegin(), folders.cend())));
}

void BackupCleanupBloc::toggle(const QString &folder)
{
    QSet<QString> selected = data()->selected;
    // QSet::remove reports whether the folder was there, so one lookup decides the direction: a
    // ticked folder is dropped, an unticked one is added.
    if (!selected.remove(folder))
        selected.insert(folder);
    update(data()->withSelected(std::move(selected)));
}

void BackupCleanupBloc::setRemovePins(bool value) { update(data()->withRemovePins(value)); }

namespace {

// Builds the dialog's labels as plain text, so a backup reason or path containing angle brackets
// or ampersands appears literally and is not read as rich text.
QLabel *cleanupLabel(const QString &text, QWidget *parent, const QString &key = {})
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

}  // namespace

BackupCleanupDialog::BackupCleanupDialog(RepositoryBackups *store, GitRepository repository,
                                         std::shared_ptr<const BackupOverview> overview, std::function<Micros()> clock,
                                         QWidget *parent)
    : QDialog(parent), _store(store), _repository(std::move(repository)), _overview(std::move(overview)),
      _clock(clock ? std::move(clock) : std::function<Micros()>(&nowMicros)),
      _feature(std::make_shared<BackupCleanupBloc>())
{
    setObjectName(u"backup-cleanup-dialog"_s);
    setModal(true);
    setWindowTitle(u"Clean up backups"_s);
    setFixedWidth(620);
    const AppThemeRef theme = appThemeOf(parent ? parent : this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    auto *title = cleanupLabel(u"Clean up backups"_s, this);
    title->setFont(appTextFont(17, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(cleanupLabel(u"Deletes the ticked copies of this worktree and of removed worktrees. Original "
                                   "files and recovered folders stay in place."_s,
                                   this));

    // Used while building, for what stays fixed afterwards: whether there is a box for ticking
    // everything and which copy is pinned. The click handlers call lists() again, because a copy
    // can pass an age limit while the dialog is open.
    const BackupCleanupLists derived = lists();
    auto *quick = new QHBoxLayout;
    quick->setSpacing(8);
    auto *tick = cleanupLabel(u"Tick"_s, this);
    tick->setWordWrap(false);
    tick->setFont(appTextFont(12));
    setTextInk(tick, secondary);
    quick->addWidget(tick);
    auto quickButton = [this, quick](const QString &text, const QString &key) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(key);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one of them.
        button->setAutoDefault(false);
        quick->addWidget(button);
        return button;
    };
    _older = quickButton(u"Older than 30 days"_s, u"backup-cleanup-older"_s);
    _removed = quickButton(u"Removed worktrees"_s, u"backup-cleanup-removed"_s);
    // Without a count or age limit nothing can be past retention, so the button is not created.
    // _retention then stays null, and later uses have to test it.
    if (_store && (_store->backupKeepCount > 0 || _store->backupKeepDays > 0))
        _retention = quickButton(u"Past retention"_s, u"backup-cleanup-retention"_s);
    quick->addStretch(1);
    column->addLayout(quick);
    connect(_older, &QPushButton::clicked, this, [this] { _feature->select(foldersOf(lists().older)); });
    connect(_removed, &QPushButton::clicked, this, [this] { _feature->select(foldersOf(lists().removed)); });
    if (_retention)
        connect(_retention, &QPushButton::clicked, this,
                [this] { _feature->select(foldersOf(lists().pastRetention)); });

    auto *summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(8);
    if (!derived.selectable.isEmpty()) {
        _all = new QCheckBox(this);
        _all->setObjectName(u"backup-cleanup-all"_s);
        // The third state is needed to show a partial selection. It also makes a user's click step
        // through three states, which the handler below overrides.
        _all->setTristate(true);
        _all->setAccessibleName(u"Tick every copy"_s);
        summaryRow->addWidget(_all);
        // Listens to clicked, which programmatic changes do not emit, so setCheckState in _render
        // cannot call back into this handler.
        connect(_all, &QCheckBox::clicked, this, [this] {
            const BackupCleanupLists now = lists();
            // The click acts on the selection and ignores the state the box has moved to. With 5
            // selectable copies and 2 ticked it ticks all 5; with 5 of 5 ticked it clears them.
            const bool allTicked = now.ticked(data().selected).size() == now.selectable.size();
            _feature->select(allTicked ? QStringList() : foldersOf(now.selectable));
            _render();  // the box shows the selection, not its own cycle
        });
    }
    _summary = cleanupLabel(QString(), this, u"backup-cleanup-summary"_s);
    summaryRow->addWidget(_summary, 1);
    column->addLayout(summaryRow);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"backup-cleanup-list"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget(scroll);
    auto *rowLayout = new QVBoxLayout(rows);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    for (const RepositoryBackup &copy : _overview->listing.backups) {
        const QString id = copy.id();
        const bool pinned = derived.pinned && id == *derived.pinned;
        auto *row = new QWidget(rows);
        row->setObjectName(u"backup-cleanup-row-"_s + id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *box = new QCheckBox(row);
        box->setObjectName(u"backup-cleanup-box-"_s + id);
        // The pinned copy stays visible with its explanation, but its box cannot be ticked.
        box->setEnabled(!pinned);
        line->addWidget(box, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = cleanupLabel(reasonOf(copy), row);
        name->setWordWrap(false);
        name->setFont(appTextFont(13, QFont::DemiBold));
        texts->addWidget(name);
        QString subtitle;
        if (pinned) {
            subtitle = u"Kept for the saved pull until you review it"_s;
        } else {
            QStringList parts;
            if (const std::optional<Micros> created = copy.created())
                parts.append(backup_texts::created(*created));
            // A copy counts as belonging to a removed worktree when its recorded worktree differs
            // from this repository's path; the disk is not consulted here.
            if (worktreeOf(copy) != _repository.path)
                parts.append(u"Removed worktree"_s);
            if (imported(copy))
                parts.append(u"Imported"_s);
            if (const std::optional<QString> older = olderPlace(*_overview, _repository, copy.folder()))
                parts.append(*older);
            subtitle = parts.join(u" · "_s);
        }
        auto *sub = cleanupLabel(subtitle, row);
        sub->setFont(appTextFont(12));
        // Caps the subtitle at two lines plus a small margin: with a line spacing of 15 the limit
        // is 2 * 15 + 2 = 32 pixels. Longer text is cut off, so one row cannot push the others
        // away.
        sub->setMaximumHeight(2 * sub->fontMetrics().lineSpacing() + 2);
        setTextInk(sub, secondary);
        texts->addWidget(sub);
        line->addLayout(texts, 1);
        // This is what deleting this copy alone would free. The summary asks freedBy about the
        // ticked folders together and does not add up these row figures.
        auto *size = cleanupLabel(formatBytes(_overview->freedBy({copy.folder()})), row);
        size->setWordWrap(false);
        size->setFont(appMonoFont(12));
        size->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(size, 0, Qt::AlignTop);
        rowLayout->addWidget(row);
        // Leaving the pinned copy out of _boxes means _render never ticks its box and no handler
        // can toggle its folder.
        if (!pinned) {
            _boxes.insert(copy.folder(), box);
            const QString folder = copy.folder();
            connect(box, &QCheckBox::clicked, this, [this, folder] { _feature->toggle(folder); });
        }
    }
    rowLayout->addStretch(1);
    scroll->setWidget(rows);
    // Reserves 44 pixels a row plus 8, up to 360: 3 copies ask for 140, 8 reach exactly 360, and
    // from there on the list scrolls.
    scroll->setMinimumHeight(std::min<int>(360, int(_overview->listing.backups.size()) * 44 + 8));
    column->addWidget(scroll, 1);

    const qsizetype orphans = _overview->orphanPins.size();
    if (orphans > 0) {
        // The box exists just when there are orphaned references to remove; otherwise _pins stays
        // null and _render skips it.
        _pins = new QCheckBox(u"Remove "_s + references(orphans) + u" left by deleted copies"_s, this);
        _pins->setObjectName(u"backup-cleanup-pins"_s);
        column->addWidget(_pins);
        auto *why = cleanupLabel(u"Copies deleted outside quorl, for example with their folder, leave references that "
                                 "keep old commits from Git’s garbage collection."_s,
                                 this);
        why->setFont(appTextFont(12));
        setTextInk(why, secondary);
        column->addWidget(why);
        connect(_pins, &QCheckBox::clicked, this, [this](bool checked) { _feature->setRemovePins(checked); });
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(u"Cancel"_s, this);
    cancel->setObjectName(u"backup-cleanup-cancel"_s);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    _start = new QPushButton(this);
    _start->setObjectName(u"backup-cleanup-start"_s);
    _start->setAutoDefault(false);
    applyDestructiveButtonStyle(_start);
    buttons->addWidget(_start);
    column->addLayout(buttons);
    // Focus starts on Cancel, so a stray press of Space closes the dialog and does not begin a
    // deletion.
    cancel->setFocus(Qt::OtherFocusReason);
    setFocusProxy(cancel);

    // _confirm can outlive the dialog while it waits for an answer, so it gets a guarded pointer
    // and not this.
    QPointer<BackupCleanupDialog> self(this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_start, &QPushButton::clicked, this, [self] { detach(_confirm(self)); });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    // Nothing has been published yet, so the first state has to be drawn by hand.
    _render();
}

BackupCleanupDialog::~BackupCleanupDialog()
{
    // Cut the connection before _feature is moved away: the bloc lives on until close() finishes,
    // and a late signal would make _render read an empty pointer.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    // The bloc is passed as a parameter, not captured, because parameters are kept in the
    // coroutine frame. That holds the bloc until close() is done, although the lambda itself is
    // gone by then.
    auto closing = [](std::shared_ptr<BackupCleanupBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

BackupCleanupLists BackupCleanupDialog::lists() const
{
    // The callback holds a guarded pointer, so if the store has been destroyed the set of expired
    // copies is simply empty.
    QPointer<RepositoryBackups> store = _store;
    auto expired = [store](const QList<RepositoryBackup> &copies, const std::optional<QString> &protectedId,
                           Micros now) {
        return store ? store->expired(copies, protectedId, now) : QList<RepositoryBackup>();
    };
    return BackupCleanupLists::of(*_overview, _repository.path, _clock(), expired);
}

// The stored wish to remove references counts only while there are orphaned ones. Rendering and
// confirming both ask here, so the button and the question agree.
bool BackupCleanupDialog::_removalEffective() const { return data().removePins && !_overview->orphanPins.isEmpty(); }

void BackupCleanupDialog::_render()
{
    const BackupCleanupLists now = lists();
    const BackupCleanupData &d = data();
    const QList<RepositoryBackup> ticked = now.ticked(d.selected);
    _older->setEnabled(!now.older.isEmpty());
    _removed->setEnabled(!now.removed.isEmpty());
    if (_retention)
        _retention->setEnabled(!now.pastRetention.isEmpty());
    if (_all) {
        // The empty case is tested first: with nothing selectable, 0 ticked equals 0 selectable
        // and the box would otherwise look fully checked.
        const Qt::CheckState state = ticked.isEmpty()                         ? Qt::Unchecked
                                     : ticked.size() == now.selectable.size() ? Qt::Checked
                                                                              : Qt::PartiallyChecked;
        _all->setCheckState(state);
    }
    if (now.selectable.isEmpty())
        _summary->setText(u"No copies to delete."_s);
    else
        _summary->setText(QString::number(ticked.size()) + u" of "_s + copies(now.selectable.size())
                          + u" ticked · frees "_s + formatBytes(_overview->freedBy(foldersOf(ticked))));
    // Writes the selection back to the row boxes, which is how a quick set becomes visible.
    // setChecked does not emit clicked, so this does not toggle the folders again.
    for (auto it = _boxes.cbegin(); it != _boxes.cend(); ++it)
        it.value()->setChecked(d.selected.contains(it.key()));
    const bool removal = _removalEffective();
    if (_pins)
        _pins->setChecked(removal);
    // Copies take precedence in the label; references are named only when they are the sole thing
    // to remove.
    if (!ticked.isEmpty())
        _start->setText(u"Delete "_s + copies(ticked.size()) + u"…"_s);
    else if (removal)
        _start->setText(u"Remove references…"_s);
    else
        _start->setText(u"Delete…"_s);
    // The button is off while the question is open, so a second one cannot be started from it.
    _start->setEnabled((!ticked.isEmpty() || removal) && !_confirming);
}

// Asks for confirmation and, on yes, stores the choice and closes the dialog. It is static and
// works through a QPointer because the dialog may be destroyed while the question is open, so self
// is tested again after the wait.
QCoro::Task<> BackupCleanupDialog::_confirm(QPointer<BackupCleanupDialog> self)
{
    if (!self || self->_confirming)
        co_return;
    // The selection is captured before asking, and the same copies and byte count go into the
    // choice, so what is returned is what the question described.
    const QList<RepositoryBackup> ticked = self->lists().ticked(self->data().selected);
    const bool removal = self->_removalEffective();
    if (ticked.isEmpty() && !removal)
        co_return;
    const qint64 bytes = self->_overview->freedBy(foldersOf(ticked));
    // Zero stands for not removing references; the message and choice.removePins below both depend
    // on it.
    const qsizetype refs = removal ? self->_overview->orphanPins.size() : 0;
    const QString title =
        !ticked.isEmpty() ? u"Delete "_s + copies(ticked.size()) + u"?"_s : u"Remove "_s + references(refs) + u"?"_s;
    const QString button = !ticked.isEmpty() ? u"Delete "_s + copies(ticked.size()) : u"Remove references"_s;
    QStringList sentences;
    if (!ticked.isEmpty())
        sentences.append(
            u"Frees "_s + formatBytes(bytes)
            + u". Deleted copies cannot be restored; original files and recovered folders stay in place."_s);
    if (refs > 0)
        sentences.append(u"Git may then remove the commits that "_s + references(refs)
                         + u" kept for copies that are gone."_s);
    ConfirmOptions options;
    options.message = sentences.join(u' ');
    options.confirmKey = u"backup-cleanup-confirm"_s;
    // Set before the wait, so another call returns at the top. It is reset once the answer
    // arrives, whichever way it went.
    self->_confirming = true;
    self->_render();
    QCoro::Task<bool> asking = confirmAction(self, title, button, true, options);
    const bool confirmed = co_await asking;
    if (!self)
        co_return;
    self->_confirming = false;
    self->_render();
    // A dialog closed while the question was open is no longer visible, and a late yes then has no
    // effect.
    if (!confirmed || !self->isVisible())
        co_return;
    BackupCleanupChoice choice;
    choice.bytes = bytes;
    choice.copies = ticked;
    choice.removePins = refs > 0;
    // The choice must be stored before accept(), because accept() emits finished and the waiting
    // askBackupCleanup then reads choice().
    self->_choice = std::move(choice);
    self->accept();
}

QCoro::Task<std::optional<BackupCleanupChoice>> askBackupCleanup(QPointer<QWidget> parent, RepositoryBackups *store,
                                                                 GitRepository repository,
                                                                 std::shared_ptr<const BackupOverview> overview,
                                                                 std::function<Micros()> clock)
{
    // The parent owns the dialog and may destroy it during the wait. The QPointer then turns null
    // and the result is no choice, the same as after Cancel.
    QPointer<BackupCleanupDialog> dialog =
        new BackupCleanupDialog(store, std::move(repository), std::move(overview), std::move(clock), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // open() returns at once, so the wait for finished is set up before the user can close the
    // dialog.
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<BackupCleanupChoice> choice;
    if (dialog) {
        choice = dialog->choice();
        // Deletion is left to the event loop, since this coroutine may be resumed from within the
        // dialog's own finished signal. The choice has already been copied out.
        dialog->deleteLater();
    }
    co_return choice;
}

}  // namespace quorl
