/*
 * Shows the backups of a repository and runs the actions on them: create, verify, restore, export,
 * import, move, delete and clean up. A button starts a static coroutine that first asks what it
 * needs and then hands an Action to _run, which marks the dialog busy, awaits the action, reads
 * the overview again and shows a failure as text. The state lives in a bloc; _set publishes a
 * changed state and _render redraws from it. Cards are rebuilt only when the overview pointer
 * changes, which _refresh avoids when the content is the same. Coroutines hold the dialog through
 * a QPointer and test it again after waiting, since it can be destroyed meanwhile.
 */
#include "features/git_workflow/presentation/backups_dialog.h"

#include "core/platform/async.h"
#include "core/platform/desktop_open.h"
#include "core/settings/git_workspace.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"
#include "core/state/failures.h"
#include "core/storage/json.h"
#include "features/git_workflow/presentation/backup_cleanup_dialog.h"
#include "features/git_workflow/presentation/recovery_destination_dialog.h"
#include "shared/kit/card_box.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/custom_tooltip.h"
#include "shared/kit/format_bytes.h"
#include "shared/kit/settings_rows.h"
#include "shared/kit/small_controls.h"
#include "shared/platform/file_panels.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace backup_texts;

namespace {

// The wanted size of the dialog and the margin kept to the parent window on each side;
// _fitToWindow applies them.
constexpr int backupsWidth = 740;
constexpr int backupsHeight = 680;
constexpr int backupsInset = 12;

// Plain text matters here, because the lines carry paths, backup reasons and error messages that
// must not be read as markup. The key becomes the object name when given.
QLabel *backupLine(const QString &text, QWidget *parent, const QString &key = {})
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

// A framed row of the dialog: the card colour inside a rounded border, as the settings group draws it.
class BackupPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintCardBox(painter, this, 8);
    }
};

QFrame *backupFrame(const QString &key, QWidget *parent)
{
    auto *frame = new BackupPanel(parent);
    frame->setObjectName(key);
    return frame;
}

// Counts the entries of a manifest array. A member that is absent or is not an array counts as 0,
// so an unusual manifest still gets a card.
qsizetype manifestArraySize(const Json &manifest, const char *key)
{
    const Json *member = jsonMember(manifest, key);
    return member && member->is_array() ? qsizetype(member->size()) : 0;
}

// The fourth line of a card: files, ignored files, submodules and the base.
QString backupContentsLine(const RepositoryBackup &copy)
{
    const Json &manifest = copy.manifest();
    QString line = QString::number(manifestArraySize(manifest, "working")) + u" files"_s;
    // The ignored count depends on the member being present and not on its size: an empty array
    // gives "0 ignored", while a manifest without the member says nothing about ignored files.
    if (jsonMember(manifest, "ignored"))
        line += u" · "_s + QString::number(manifestArraySize(manifest, "ignored")) + u" ignored"_s;
    // Submodules are counted from the gitlinks of the index, and the part is left out at zero.
    if (const qsizetype submodules = copy.gitlinks(u"index"_s).size(); submodules > 0)
        line += u" · "_s + QString::number(submodules) + u" submodules"_s;
    const std::optional<QString> head = copy.head();
    // The base is cut to the first 8 characters of the commit id. A copy with 12 files, 3 ignored
    // files and a head starting 1a2b3c4d reads "12 files · 3 ignored · Base 1a2b3c4d".
    line += u" · "_s + (head ? u"Base "_s + head->left(8) : u"Before first commit"_s);
    return line;
}

// The storage settings: the folder and the two retention limits, saved through the workspace.
struct BackupStorageData {
    // Empty while there is nothing to report; the label is hidden then.
    std::optional<QString> error;
    bool operator==(const BackupStorageData &) const = default;
};

// Parses a typed limit in base 10 after trimming: " 30 " gives 30 and "010" gives 10, while an
// empty field, "3.5" or a number too large for 64 bits throws. A sign is accepted, so this checks
// the form and not the range. saveStorage catches the exception and shows its text in the dialog.
qint64 wholeNumber(const QString &typed)
{
    bool ok = false;
    const QString text = typed.trimmed();
    const qint64 value = text.toLongLong(&ok, 10);
    // The message quotes the text as typed, before trimming, so the user recognises the input.
    if (!ok)
        throw FormatError(u"“"_s + typed + u"” is not a whole number."_s);
    return value;
}

// Collects the storage folder and limits as text and shows an error. It does not save:
// _storageSettings connects the save button to saveStorage, which reads the public fields and
// closes the dialog on success.
class BackupStorageDialog : public QDialog {
public:
    BackupStorageDialog(const RepositoryBackups &store, QWidget *parent)
        : QDialog(parent), _feature(std::make_shared<FeatureBloc<BackupStorageData>>(BackupStorageData{}))
    {
        setObjectName(u"backup-storage-dialog"_s);
        setModal(true);
        setWindowTitle(u"Backup storage and retention"_s);
        setFixedWidth(520);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 16, 20, 16);
        column->setSpacing(10);
        auto *title = backupLine(u"Backup storage and retention"_s, this);
        title->setFont(appTextFont(17, QFont::DemiBold));
        column->addWidget(title);
        const QColor secondary = toQColor(appThemeOf(parent)->tokens().secondaryTextColor());
        // Adds a labelled input and its hint to the column, so the order of the calls below is the
        // order on screen. It captures by reference and is used only during construction.
        auto field = [&](const QString &label, const QString &key, const QString &value, const QString &hint) {
            auto *edit = new QLineEdit(value, this);
            edit->setObjectName(key);
            column->addWidget(new LabeledField(label, edit, false, this));
            auto *note = backupLine(hint, this);
            note->setFont(appTextFont(12));
            setTextInk(note, secondary);
            column->addWidget(note);
            return edit;
        };
        folder =
            field(u"Storage folder"_s, u"backup-storage-folder"_s, store.backupStoragePath.value_or(QString()),
                  u"Empty keeps copies in quorl/backups inside the repository's Git folder, where Git never lists, "
                  "commits or cleans them. Existing copies remain available."_s);
        count = field(u"Maximum copies per worktree"_s, u"backup-keep-count"_s, QString::number(store.backupKeepCount),
                      u"0 keeps every copy."_s);
        // This is a hint for input methods such as on-screen keyboards and does not validate, so
        // wholeNumber still checks what was typed.
        count->setInputMethodHints(Qt::ImhDigitsOnly);
        days = field(u"Maximum age in days"_s, u"backup-keep-days"_s, QString::number(store.backupKeepDays),
                     u"0 disables expiry. Newest and unfinished-operation copies are protected."_s);
        days->setInputMethodHints(Qt::ImhDigitsOnly);
        error = backupLine(QString(), this, u"backup-storage-error"_s);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextInk(error, appThemeOf(parent)->color(SchemeRole::error));
        column->addWidget(error);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = dialogButton(u"Cancel"_s, u"backup-storage-cancel"_s, false, this);
        buttons->addWidget(cancel);
        save = dialogButton(u"Save"_s, u"backup-storage-save"_s, true, this);
        buttons->addWidget(save);
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(_feature.get(), &QWBlocBase::published, this, [this] { render(); });
        render();
    }

    ~BackupStorageDialog() override
    {
        // The bloc outlives the dialog until close() has finished, so its signals are cut before
        // the pointer is moved out and render() would have nothing to read.
        QObject::disconnect(_feature.get(), nullptr, this, nullptr);
        auto closing = [](std::shared_ptr<FeatureBloc<BackupStorageData>> bloc) -> QCoro::Task<> {
            co_await bloc->close();
        };
        detach(closing(std::move(_feature)));
    }

    // Publishes through the bloc, and the published signal then calls render().
    void setError(std::optional<QString> text) { _feature->update(BackupStorageData{std::move(text)}); }

    QLineEdit *folder = nullptr;
    QLineEdit *count = nullptr;
    QLineEdit *days = nullptr;
    QLabel *error = nullptr;
    QPushButton *save = nullptr;

private:
    void render()
    {
        const std::optional<QString> &text = _feature->data()->error;
        // A hidden label takes no room in the layout, so the buttons move down only when there is
        // an error.
        error->setVisible(text.has_value());
        error->setText(text.value_or(QString()));
    }

    std::shared_ptr<FeatureBloc<BackupStorageData>> _feature;
};

// Saves the typed settings and, on success, closes the storage dialog and refreshes the backups
// dialog behind it. The three pointers are guarded because any of these objects may be gone by the
// time the save finishes.
QCoro::Task<> saveStorage(QPointer<BackupStorageDialog> dialog, QPointer<BackupsDialog> owner,
                          QPointer<GitWorkspace> workspace)
{
    if (!dialog || !workspace)
        co_return;
    try {
        // The fields are read and parsed before the first wait, while the dialog is known to
        // exist. A bad number throws here, before setBackupStorage is called, so nothing is saved
        // from a half-valid form.
        const qint64 count = wholeNumber(dialog->count->text());
        const qint64 days = wholeNumber(dialog->days->text());
        const QString folder = dialog->folder->text();
        QCoro::Task<> saving = workspace->setBackupStorage(count, days, folder);
        co_await saving;
    } catch (...) {
        // On failure the dialog stays open with the typed values, ready to be corrected.
        if (dialog)
            dialog->setError(describeError(std::current_exception()));
        co_return;
    }
    // The dialog and its owner are tested separately: by now the settings are saved, so the list
    // behind needs a refresh even if the storage dialog has gone.
    if (dialog)
        dialog->accept();
    if (owner) {
        QCoro::Task<> reading = owner->refresh();
        co_await reading;
    }
}

}  // namespace

// Builds the widgets once and leaves their content to _render. The store comes from the inputs,
// else from the workspace, else it is null; with no store the dialog still opens, but the buttons
// that need one are disabled. _store reads the member _inputs because the parameter has already
// been moved from.
BackupsDialog::BackupsDialog(BackupsDialogInputs inputs, QWidget *parent)
    : BusyDialog(parent), _inputs(std::move(inputs)),
      _store(_inputs.store ? _inputs.store : (_inputs.workspace ? _inputs.workspace->backupStore() : nullptr)),
      _feature(std::make_shared<BackupsDialogBloc>(BackupsDialogData{}))
{
    // The optional callbacks are filled in here, so the coroutines can call them without a test.
    if (!_inputs.clock)
        _inputs.clock = &nowMicros;
    if (!_inputs.pickFolder)
        _inputs.pickFolder = [](QString confirmText) { return pickFolder(std::move(confirmText)); };
    if (!_inputs.openFolder)
        _inputs.openFolder = [](QString path) { return openFolder(std::move(path)); };
    setObjectName(u"backups-dialog"_s);
    setModal(true);
    const QString name = _inputs.repository.name();
    setWindowTitle(u"Backups · "_s + name);
    QPointer<BackupsDialog> self(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    _icon = new QLabel(this);
    header->addWidget(_icon);
    auto *title = backupLine(u"Backups · "_s + name, this, u"backups-title"_s);
    title->setFont(appTextFont(17, QFont::DemiBold));
    header->addWidget(title, 1);
    _close = new QPushButton(this);
    _close->setObjectName(u"backups-close"_s);
    _close->setFlat(true);
    _close->setAutoDefault(false);
    _close->setAccessibleName(u"Close backups"_s);
    setAppTooltip(_close, u"Close backups"_s);
    header->addWidget(_close, 0, Qt::AlignTop);
    outer->addLayout(header);

    _progress = new QProgressBar(this);
    _progress->setObjectName(u"backups-progress"_s);
    // A range from 0 to 0 makes QProgressBar show an endless busy indicator, as the actions report
    // no percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    outer->addWidget(_progress);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"backups-scroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);

    _switch = new AppSwitch(_store ? _store->backupsEnabled : true, u"Automatic backups"_s, body);
    // The requested value is ignored: the switch and its row both go to _toggle, which derives the
    // new setting from the store.
    connect(_switch, &AppSwitch::changeRequested, this, [self](bool) { detach(_toggle(self)); });
    _switch->setObjectName(u"automatic-backups"_s);
    _switchRow = new SettingsRow({.title = u"Automatic backups"_s,
                                  .description = u"Before switching branches, discarding, stash, merge, rebase, pull "
                                                 "and other commands that rewrite files. Applies to all workspaces."_s,
                                  .trailing = _switch,
                                  .tappable = true},
                                 body);
    connect(_switchRow, &SettingsRow::tapped, this, [self] { detach(_toggle(self)); });
    _switchRow->setObjectName(u"automatic-backups-row"_s);
    column->addWidget(new SettingsGroup(QString(), QString(), nullptr, {_switchRow}, body));

    column->addWidget(backupLine(u"Recover saved files and staged changes into a new folder. Ignored files are kept "
                                 "only for removed worktrees. Export a copy to move it to another computer."_s,
                                 body));

    _contentsToggle = new QToolButton(body);
    _contentsToggle->setObjectName(u"backup-contents-toggle"_s);
    _contentsToggle->setText(u"Contents, limits and storage"_s);
    _contentsToggle->setCheckable(true);
    _contentsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _contentsToggle->setAutoRaise(true);
    column->addWidget(_contentsToggle);
    _contents = new QWidget(body);
    _contents->setObjectName(u"backup-contents"_s);
    auto *contents = new QVBoxLayout(_contents);
    contents->setContentsMargins(16, 0, 0, 0);
    contents->setSpacing(6);
    contents->addWidget(backupLine(
        u"Copies store changed, staged and untracked files, executable bits and the commit each clean submodule "
        "points to. Unchanged files are taken from the saved commit, which each copy keeps in Git. Recovery starts "
        "from a snapshot of that base; history, remotes, hooks, submodule contents and unfinished Git operations "
        "are not copied."_s,
        _contents));
    contents->addWidget(backupLine(
        u"Copies of every worktree are kept together in quorl/backups inside the repository's Git folder "
        "(.git/quorl/backups in a usual clone), where Git never lists or commits them and git clean never reaches "
        "them. Copies that earlier versions kept in .quorl/backups in the main worktree or in .git/quorl-backups "
        "are still listed and restored there, and can be moved here. Repeated contents are shared between copies. "
        "Storage and expiry are configurable; the newest recovery point and copies needed by saved pull are "
        "protected. Limit: 128 MiB per stored file and 2 GiB per copy."_s,
        _contents, u"backup-contents-storage"_s));
    _contents->setVisible(false);
    column->addWidget(_contents);
    // Whether the section is open is not part of the bloc data, so nothing is published here.
    // _render is called directly to turn the arrow icon.
    connect(_contentsToggle, &QToolButton::toggled, this, [this](bool open) {
        _contents->setVisible(open);
        _render();
    });

    // The storage panel and the row for copies kept elsewhere start with empty texts;
    // _renderStorage fills them and keeps them hidden until an overview has been read.
    _storage = backupFrame(u"backup-storage"_s, body);
    auto *storageLine = new QHBoxLayout(_storage);
    storageLine->setContentsMargins(12, 10, 12, 10);
    storageLine->setSpacing(10);
    _storageIcon = new QLabel(_storage);
    storageLine->addWidget(_storageIcon, 0, Qt::AlignTop);
    auto *storageTexts = new QVBoxLayout;
    storageTexts->setSpacing(2);
    _location = backupLine(QString(), _storage, u"backup-location"_s);
    _location->setFont(appTextFont(13, QFont::DemiBold));
    storageTexts->addWidget(_location);
    _usage = backupLine(QString(), _storage, u"backup-usage"_s);
    _usage->setFont(appTextFont(12));
    storageTexts->addWidget(_usage);
    storageLine->addLayout(storageTexts, 1);
    _openLocation = dialogButton(u"Open in file manager"_s, u"open-backup-location"_s, false, _storage);
    storageLine->addWidget(_openLocation, 0, Qt::AlignVCenter);
    column->addWidget(_storage);
    connect(_openLocation, &QPushButton::clicked, this, [self] { detach(_openStorage(self)); });

    _elsewhereRow = backupFrame(u"backups-elsewhere-row"_s, body);
    auto *elsewhereLine = new QHBoxLayout(_elsewhereRow);
    elsewhereLine->setContentsMargins(12, 10, 12, 10);
    _elsewhere = backupLine(QString(), _elsewhereRow, u"backups-elsewhere"_s);
    elsewhereLine->addWidget(_elsewhere, 1);
    _move = dialogButton(QString(), u"move-backups"_s, false, _elsewhereRow);
    elsewhereLine->addWidget(_move, 0, Qt::AlignVCenter);
    column->addWidget(_elsewhereRow);
    connect(_move, &QPushButton::clicked, this, [self] { detach(_moveHere(self)); });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _settings = dialogButton(u"Storage settings…"_s, u"backup-storage-settings"_s, false, body);
    _cleanUpButton = dialogButton(u"Clean up…"_s, u"clean-up-backups"_s, false, body);
    _create = dialogButton(u"Create backup"_s, u"create-backup"_s, true, body);
    _importButton = dialogButton(u"Import backup…"_s, u"import-backup"_s, false, body);
    _refreshButton = dialogButton(u"Refresh"_s, u"refresh-backups"_s, false, body);
    for (QPushButton *button : {_settings, _cleanUpButton, _create, _importButton, _refreshButton})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(_settings, &QPushButton::clicked, this, [self] { detach(_storageSettings(self)); });
    connect(_cleanUpButton, &QPushButton::clicked, this, [self] { detach(_cleanUp(self)); });
    connect(_create, &QPushButton::clicked, this, [self] {
        // Creating needs no question first, so it goes straight to _run. The refresh that follows
        // the action brings the new copy into the list.
        detach(_run(self, [](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
            RepositoryBackups &store = requireOwner(dialog)._requireStore();
            QCoro::Task<RepositoryBackup> creating = store.create(dialog->_inputs.repository);
            co_await creating;
        }));
    });
    connect(_importButton, &QPushButton::clicked, this, [self] { detach(_import(self)); });
    connect(_refreshButton, &QPushButton::clicked, this, [self] { detach(_refresh(self)); });

    _error = backupLine(QString(), body, u"backups-error"_s);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_error);
    _notice = backupLine(QString(), body, u"backups-notice"_s);
    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_notice);
    _restored = backupFrame(u"backup-restored"_s, body);
    auto *restoredLine = new QHBoxLayout(_restored);
    restoredLine->setContentsMargins(12, 10, 12, 10);
    auto *restoredTexts = new QVBoxLayout;
    auto *verified = backupLine(u"Recovery copy verified"_s, _restored);
    verified->setFont(appTextFont(13, QFont::DemiBold));
    restoredTexts->addWidget(verified);
    _restoredPath = backupLine(QString(), _restored, u"backup-restored-path"_s);
    _restoredPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _restoredPath->setFont(appMonoFont(12));
    restoredTexts->addWidget(_restoredPath);
    restoredLine->addLayout(restoredTexts, 1);
    _openRecovered = dialogButton(u"Open recovered copy"_s, u"open-recovered-copy"_s, true, _restored);
    restoredLine->addWidget(_openRecovered, 0, Qt::AlignVCenter);
    column->addWidget(_restored);
    // Closes the dialog with the recovered path as its result. _opened has to be set before
    // accept(), since runBackupsDialog reads it after finished.
    connect(_openRecovered, &QPushButton::clicked, this, [this] {
        if (data().busy || !data().restoredPath)
            return;
        _opened = data().restoredPath;
        accept();
    });

    _loading = backupLine(u"Loading backups…"_s, body, u"backups-loading"_s);
    column->addWidget(_loading);
    _problems = new QVBoxLayout;
    _problems->setSpacing(4);
    column->addLayout(_problems);
    _empty = backupLine(u"No backups for this worktree yet."_s, body, u"backups-empty"_s);
    column->addWidget(_empty);
    _cards = new QVBoxLayout;
    _cards->setSpacing(8);
    column->addLayout(_cards);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    // Cards and notices added after the dialog is shown grow the body; the scroll area is told.
    body->installEventFilter(this);

    connect(_close, &QPushButton::clicked, this, [this] { reject(); });
    connect(_feature.get(), &QWBlocBase::published, this, [this] { _render(); });
    // The enabled flag and the retention limits are read from the store and are not part of the
    // bloc data, so a change in the workspace needs its own redraw.
    if (_inputs.workspace)
        connect(_inputs.workspace, &GitWorkspace::changed, this, [this] { _render(); });
    // Draws the state before anything is loaded; the first read of the backups waits for
    // showEvent.
    _render();
}

BackupsDialog::~BackupsDialog()
{
    // As the bloc lives until close() is done, its signals must stop first: after the move below,
    // data() would read through an empty pointer.
    QObject::disconnect(_feature.get(), nullptr, this, nullptr);
    auto closing = [](std::shared_ptr<BackupsDialogBloc> bloc) -> QCoro::Task<> { co_await bloc->close(); };
    detach(closing(std::move(_feature)));
}

std::exception_ptr BackupsDialog::closedError()
{
    return std::make_exception_ptr(StateError(u"The backups dialog was closed."_s));
}

// Turns a missing store into an exception, which _run then shows as an error text. Actions ask
// again when they start, because the store can vanish while a question is open.
RepositoryBackups &BackupsDialog::_requireStore() const
{
    if (!_store)
        std::rethrow_exception(RepositoryBackups::closedError());
    return *_store;
}

// Compares the recorded worktree path with this repository's path and does not look at the disk.
// The result is passed on to restoreCopy and deleteBackup as well as shown in the title.
bool BackupsDialog::_removed(const RepositoryBackup &copy) const { return worktreeOf(copy) != _inputs.repository.path; }

// An unchanged state is dropped here, which spares a redraw. Changes made by the coroutines go
// through this method.
void BackupsDialog::_set(BackupsDialogData next)
{
    if (next == data())
        return;
    _feature->update(std::move(next));
}

QCoro::Task<> BackupsDialog::refresh() { return _refresh(QPointer<BackupsDialog>(this)); }

// True while _run holds an action, the same flag that disables the close button.
bool BackupsDialog::refusesClose() const { return data().busy; }

void BackupsDialog::showEvent(QShowEvent *event)
{
    _fitToWindow();
    QDialog::showEvent(event);
    // Show events can come more than once, for example after hiding. The size is fitted each time,
    // but the backups are read by this path only on the first.
    if (!_shown) {
        _shown = true;
        detach(_refresh(QPointer<BackupsDialog>(this)));
    }
}

bool BackupsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The scroll body's parent is the viewport and the viewport's parent is the scroll area, hence
    // the two steps up. The request is passed on by postEvent, which takes ownership of the
    // heap-allocated event.
    if (event->type() == QEvent::LayoutRequest && watched->parent())
        if (auto *scroll = qobject_cast<QScrollArea *>(watched->parent()->parent()))
            QCoreApplication::postEvent(scroll, new QEvent(QEvent::LayoutRequest));
    // The event is only observed, so the body still handles its own layout request.
    return QDialog::eventFilter(watched, event);
}

void BackupsDialog::_fitToWindow()
{
    QSize room(backupsWidth, backupsHeight);
    // A parent window of 700 by 600 leaves 676 by 576 after 12 pixels on each side, and the dialog
    // takes that instead of 740 by 680.
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
        room = room.boundedTo(owner->size() - QSize(2 * backupsInset, 2 * backupsInset));
    // The lower bound wins over the parent's size: a window of 400 by 300 would leave 376 by 276,
    // but the dialog still gets 480 by 360.
    resize(room.expandedTo(QSize(480, 360)));
}

// ---- running ----

QCoro::Task<> BackupsDialog::_refresh(QPointer<BackupsDialog> self)
{
    // Reads the overview and publishes it if it differs. Failures are caught here and shown, so
    // callers do not see an exception from the read. Without a store it returns and leaves the
    // state as it was.
    if (!self || !self->_store)
        co_return;
    // The store and the repository are copied out before the wait, so the call does not reach
    // through the dialog while it is suspended.
    QPointer<RepositoryBackups> store = self->_store;
    const GitRepository repository = self->_inputs.repository;
    try {
        QCoro::Task<BackupOverview> reading = store->overview(repository);
        BackupOverview overview = co_await reading;
        if (!self)
            co_return;
        const std::shared_ptr<const BackupOverview> &held = self->data().overview;
        // An equal overview is thrown away so that the old pointer stays in place. _renderCards
        // compares pointers, so replacing it with an equal one would rebuild the cards for
        // nothing.
        if (!held || !sameOverview(*held, overview)) {
            auto shared = std::make_shared<const BackupOverview>(std::move(overview));
            self->_set(self->data().withOverview(std::move(shared)));
        }
        // A successful read clears an earlier error, including one from a previous failed read.
        self->_set(self->data().withError(std::nullopt));
    } catch (...) {
        // Only the error changes; the last good overview and its cards stay on screen.
        if (self)
            self->_set(self->data().withError(describeError(std::current_exception())));
    }
}

// Runs one action at a time: a call made while busy returns without doing anything. The action is
// taken by value, so it and its captures stay in this coroutine's frame until it has finished.
QCoro::Task<> BackupsDialog::_run(QPointer<BackupsDialog> self, Action action)
{
    if (!self || self->data().busy)
        co_return;
    // The callback is copied because it has to be told false at the end even if the dialog has
    // been destroyed by then.
    const std::function<void(bool)> busy = self->_inputs.busy;
    // The previous error and notice go away as a new action starts. The path of a recovered copy
    // is not touched, so its panel stays usable.
    self->_set(self->data().withBusy(true).withError(std::nullopt).withNotice(std::nullopt));
    if (busy)
        busy(true);
    // Capturing by reference works because this coroutine's frame, which holds self and action,
    // stays alive while it waits for the guarded steps.
    std::function<QCoro::Task<>()> steps = [&]() -> QCoro::Task<> {
        // If the action throws, the refresh after it is skipped. A failing refresh stores its own
        // error and is not reported as a failure of the action, so its error can appear beside the
        // action's notice.
        QCoro::Task<> acting = action(self);
        co_await acting;
        QCoro::Task<> reading = _refresh(self);
        co_await reading;
    };
    QCoro::Task<std::optional<QString>> guarded = failureTextOf(std::move(steps));
    const std::optional<QString> failure = co_await guarded;
    // This comes before the test of self: the caller's busy state must end whether or not the
    // dialog still exists.
    if (busy)
        busy(false);
    if (!self)
        co_return;
    if (failure)
        self->_set(self->data().withError(*failure));
    // Cleared last, so the buttons come back after the new overview or the error is in place.
    self->_set(self->data().withBusy(false));
}

// Asks for a destination and restores the copy there. The question comes before _run, so the
// dialog is not marked busy while the user chooses; _run tests busy again in case another action
// began meanwhile.
QCoro::Task<> BackupsDialog::_restore(QPointer<BackupsDialog> self, RepositoryBackup copy)
{
    if (!self || self->data().busy)
        co_return;
    QCoro::Task<std::optional<QString>> asking = askRecoveryDestination(self.data());
    const std::optional<QString> folder = co_await asking;
    if (!self || !folder)
        co_return;
    const bool removed = self->_removed(copy);
    // The copy, folder and flag are captured by value because the action runs on after the card
    // that started it may have been replaced.
    Action action = [copy, folder = *folder, removed](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
        RepositoryBackups &store = requireOwner(dialog)._requireStore();
        QCoro::Task<GitRepository> restoring = store.restoreCopy(dialog->_inputs.repository, copy, folder, removed);
        const GitRepository restored = co_await restoring;
        // requireOwner is called again after the wait, since the dialog found before it may be
        // gone. Setting the path makes the panel with the open button appear.
        requireOwner(dialog)._set(dialog->data().withRestoredPath(restored.path));
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// Lets the user pick a folder and writes the copy into it. The notice names the path returned by
// exportCopy and not the picked folder.
QCoro::Task<> BackupsDialog::_export(QPointer<BackupsDialog> self, RepositoryBackup copy)
{
    if (!self || self->data().busy)
        co_return;
    // A copy of the callable is kept for the length of the wait, because the one in _inputs
    // disappears with the dialog.
    std::function<QCoro::Task<std::optional<QString>>(QString)> pick = self->_inputs.pickFolder;
    QCoro::Task<std::optional<QString>> picking = pick(u"Export here"_s);
    const std::optional<QString> folder = co_await picking;
    if (!self || !folder)
        co_return;
    Action action = [copy, folder = *folder](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
        RepositoryBackups &store = requireOwner(dialog)._requireStore();
        QCoro::Task<QString> exporting = store.exportCopy(dialog->_inputs.repository, copy, folder);
        const QString written = co_await exporting;
        requireOwner(dialog)._set(dialog->data().withNotice(
            u"Exported to "_s + written + u". Move this folder to the other computer and use Import backup… there."_s));
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// Picks a folder and adds the backup in it to the store. Cancelling the picker ends here without a
// notice or an error.
QCoro::Task<> BackupsDialog::_import(QPointer<BackupsDialog> self)
{
    if (!self || self->data().busy)
        co_return;
    std::function<QCoro::Task<std::optional<QString>>(QString)> pick = self->_inputs.pickFolder;
    QCoro::Task<std::optional<QString>> picking = pick(u"Import backup"_s);
    const std::optional<QString> folder = co_await picking;
    if (!self || !folder)
        co_return;
    Action action = [folder = *folder](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
        RepositoryBackups &store = requireOwner(dialog)._requireStore();
        QCoro::Task<std::optional<RepositoryBackup>> importing = store.importCopy(dialog->_inputs.repository, folder);
        const std::optional<RepositoryBackup> added = co_await importing;
        // An empty result from importCopy is not a failure: it means the backup is already listed,
        // and the notice says so.
        const QString notice =
            added ? u"Imported “"_s + reasonOf(*added) + u"”. Restore it into a new folder to use its files."_s
                  : u"This backup is already in the list."_s;
        requireOwner(dialog)._set(dialog->data().withNotice(notice));
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// Deletes a single copy after a confirmation. As with restoring, the question is asked before
// _run, so declining it causes no busy state and no refresh.
QCoro::Task<> BackupsDialog::_delete(QPointer<BackupsDialog> self, RepositoryBackup copy)
{
    if (!self || self->data().busy)
        co_return;
    ConfirmOptions options;
    options.message =
        u"Delete “"_s + reasonOf(copy) + u"” permanently? Original files and any recovered copies stay in place."_s;
    options.confirmKey = u"confirm-delete-backup"_s;
    QCoro::Task<bool> asking = confirmAction(self, u"Delete this backup?"_s, u"Delete backup"_s, true, options);
    const bool confirmed = co_await asking;
    if (!self || !confirmed)
        co_return;
    const bool removed = self->_removed(copy);
    Action action = [copy, removed](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
        RepositoryBackups &store = requireOwner(dialog)._requireStore();
        QCoro::Task<> deleting = store.deleteBackup(dialog->_inputs.repository, copy, removed);
        co_await deleting;
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

QCoro::Task<> BackupsDialog::_moveHere(QPointer<BackupsDialog> self)
{
    if (!self || self->data().busy)
        co_return;
    // Taken before the move starts, so the notice names the storage place that was on screen when
    // the button was pressed.
    const QString where = place(self->data().overview.get());
    Action action = [where](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
        RepositoryBackups &store = requireOwner(dialog)._requireStore();
        QCoro::Task<int> moving = store.moveHere(dialog->_inputs.repository);
        // The notice uses the count that moveHere returns, not the number shown in the row
        // beforehand.
        const int moved = co_await moving;
        requireOwner(dialog)._set(dialog->data().withNotice(u"Moved "_s + copies(moved) + u" to "_s + where + u'.'));
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// Opens the clean-up dialog and carries out the choice it returns. It needs an overview to list,
// so it does nothing before the first successful read.
QCoro::Task<> BackupsDialog::_cleanUp(QPointer<BackupsDialog> self)
{
    if (!self || self->data().busy || !self->data().overview || !self->_store)
        co_return;
    // The overview is handed over as a shared pointer, so the clean-up dialog keeps its own
    // snapshot even if this dialog takes a newer one.
    QCoro::Task<std::optional<BackupCleanupChoice>> asking = askBackupCleanup(
        self.data(), self->_store, self->_inputs.repository, self->data().overview, self->_inputs.clock);
    const std::optional<BackupCleanupChoice> choice = co_await asking;
    if (!self || !choice)
        co_return;
    Action action = [choice = *choice](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
        RepositoryBackups &store = requireOwner(dialog)._requireStore();
        QCoro::Task<BackupCleanupOutcome> cleaning =
            store.cleanUp(dialog->_inputs.repository, choice.copies, choice.removePins);
        const BackupCleanupOutcome outcome = co_await cleaning;
        // What the clean-up removed on disk, not what the dialog estimated from the earlier read.
        QStringList sentences;
        if (outcome.deleted > 0)
            sentences.append(u"Deleted "_s + copies(outcome.deleted) + u" and freed "_s
                             + formatBytes(outcome.freedBytes) + u'.');
        if (choice.removePins)
            sentences.append(u"Removed the Git references of copies that are gone."_s);
        std::optional<QString> notice;
        // With no sentences the notice stays empty, which hides the line instead of showing a
        // blank one.
        if (!sentences.isEmpty())
            notice = sentences.join(u' ');
        requireOwner(dialog)._set(dialog->data().withNotice(notice));
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// Flips the automatic backups setting through the workspace. Turning it off asks first because
// later Git operations then run without a recovery copy; turning it on goes ahead directly.
QCoro::Task<> BackupsDialog::_toggle(QPointer<BackupsDialog> self)
{
    if (!self || self->data().busy || !self->_store || !self->_inputs.workspace)
        co_return;
    // Decided once, before the question, so the answer applies to the change the question
    // described even if the setting moves meanwhile.
    const bool wanted = !self->_store->backupsEnabled;
    if (!wanted) {
        ConfirmOptions options;
        options.message = u"Git operations will no longer create a recovery copy first. Existing backups stay "
                          "available. This setting applies to every workspace."_s;
        options.confirmKey = u"confirm-backups-off"_s;
        QCoro::Task<bool> asking = confirmAction(self, u"Turn off automatic backups?"_s, u"Turn off"_s, false, options);
        const bool confirmed = co_await asking;
        if (!self || !confirmed)
            co_return;
    }
    QPointer<GitWorkspace> workspace = self->_inputs.workspace;
    // The action works on the workspace alone and ignores the dialog it is given. If the workspace
    // is gone, the exception becomes the error text shown by _run.
    Action action = [workspace, wanted](QPointer<BackupsDialog>) -> QCoro::Task<> {
        if (!workspace)
            std::rethrow_exception(GitWorkspace::closedError());
        QCoro::Task<> setting = workspace->setBackupsEnabled(wanted);
        co_await setting;
    };
    QCoro::Task<> running = _run(self, std::move(action));
    co_await running;
}

// Opens the storage dialog and waits for it to close. Nothing is refreshed here afterwards,
// because saveStorage does that itself after a successful save.
QCoro::Task<> BackupsDialog::_storageSettings(QPointer<BackupsDialog> self)
{
    if (!self || self->data().busy || !self->_store)
        co_return;
    QPointer<BackupStorageDialog> dialog = new BackupStorageDialog(*self->_store, self.data());
    QPointer<GitWorkspace> workspace = self->_inputs.workspace;
    // The storage dialog is the connection's context, so the handler goes with it. The captures
    // are guarded pointers, as a save may still be running when one of the objects is destroyed.
    QObject::connect(dialog->save, &QPushButton::clicked, dialog.data(),
                     [dialog, self, workspace] { detach(saveStorage(dialog, self, workspace)); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    // The dialog may already have been destroyed along with its parent. Otherwise its deletion is
    // deferred, because this point can be reached from inside its finished signal.
    if (dialog)
        dialog->deleteLater();
}

// Opens the storage folder in the file manager. It bypasses _run because it changes no backups, so
// it also works while another action is busy and causes no refresh.
QCoro::Task<> BackupsDialog::_openStorage(QPointer<BackupsDialog> self)
{
    if (!self || !self->data().overview)
        co_return;
    std::function<QCoro::Task<>(QString)> open = self->_inputs.openFolder;
    // Copied out of the overview, which a refresh can replace while the folder is being opened.
    const QString root = self->data().overview->root;
    try {
        QCoro::Task<> opening = open(root);
        co_await opening;
    } catch (...) {
        if (self)
            self->_set(self->data().withError(describeError(std::current_exception())));
    }
}

// ---- rendering ----

void BackupsDialog::_render()
{
    // Every call sets the state of the fixed widgets again, so callers need not say what changed.
    // Only the cards are cached, by _renderCards.
    const BackupsDialogData &d = data();
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    const QColor errorInk = theme->color(SchemeRole::error);
    const bool busy = d.busy;
    _icon->setPixmap(appIcon(AppIcon::backup, secondary).pixmap(20, 20));
    _close->setIcon(appIcon(AppIcon::close, secondary));
    _close->setEnabled(!busy);
    _progress->setVisible(busy);
    // The switch shows the store's setting and not the position the user asked for; without a
    // store it shows on and is disabled below.
    _switch->setValue(_store ? _store->backupsEnabled : true);
    _switch->setEnabled(!busy && _store && _inputs.workspace);
    _switchRow->setEnabled(!busy);
    _contentsToggle->setIcon(
        appIcon(_contentsToggle->isChecked() ? AppIcon::expandLess : AppIcon::expandMore, secondary));

    _renderStorage();

    const BackupOverview *overview = d.overview.get();
    _settings->setEnabled(!busy && _store);
    // Clean-up is offered with no copies at all when orphaned references are left, since the
    // clean-up dialog can remove those by themselves.
    _cleanUpButton->setEnabled(!busy && overview
                               && (!overview->listing.backups.isEmpty() || !overview->orphanPins.isEmpty()));
    _create->setEnabled(!busy && _store);
    _importButton->setEnabled(!busy && _store);
    _refreshButton->setEnabled(!busy && _store);
    _move->setEnabled(!busy);

    _error->setVisible(d.error.has_value());
    _error->setText(d.error.value_or(QString()));
    setTextInk(_error, errorInk);
    _notice->setVisible(d.notice.has_value());
    _notice->setText(d.notice.value_or(QString()));
    _restored->setVisible(d.restoredPath.has_value());
    _restoredPath->setText(d.restoredPath.value_or(QString()));
    _openRecovered->setEnabled(!busy);
    // Shown until the first read ends either way: an overview replaces it with cards or the empty
    // text, an error with the message.
    _loading->setVisible(!overview && !d.error);

    // The cards come first, because building them refills _cardButtons. The loop after it then
    // covers new and kept buttons alike, which matters as cards are often built while _run is
    // still busy.
    _renderCards();
    for (QPushButton *button : std::as_const(_cardButtons))
        button->setEnabled(!busy);
}

void BackupsDialog::_renderStorage()
{
    const BackupOverview *overview = data().overview.get();
    _storage->setVisible(overview != nullptr);
    // The row offering to move copies appears just when some lie outside the current storage
    // folder.
    _elsewhereRow->setVisible(overview && !overview->elsewhere.isEmpty());
    if (!overview)
        return;
    const AppThemeRef theme = appThemeOf(this);
    const QColor secondary = toQColor(theme->tokens().secondaryTextColor());
    _storageIcon->setPixmap(appIcon(AppIcon::folder, secondary).pixmap(20, 20));
    _location->setText(u"Stored in "_s + place(overview));
    // A long location is cut at two lines plus 2 pixels, 34 for a line spacing of 16. The full
    // root is in the tooltip.
    _location->setMaximumHeight(2 * _location->fontMetrics().lineSpacing() + 2);
    setAppTooltip(_location, overview->root);
    // Without a store both limits read as 0, the value that the storage settings use for no limit.
    const qint64 keepCount = _store ? _store->backupKeepCount : 0;
    const qint64 keepDays = _store ? _store->backupKeepDays : 0;
    _usage->setText(formatBytes(overview->totalBytes) + u" on disk for all worktrees · "_s
                    + retention(keepCount, keepDays));
    setTextInk(_usage, secondary);
    _openLocation->setVisible(overview->rootExists);
    if (!overview->elsewhere.isEmpty()) {
        _elsewhere->setText(copies(overview->elsewhere.size()) + u" ("_s
                            + formatBytes(overview->freedBy(overview->elsewhere)) + u") "_s
                            + backup_texts::elsewhere(*overview, _inputs.repository) + u'.');
        // The button names its destination: the Git folder while the root is the default one,
        // otherwise the folder set by the user.
        const bool defaultPlace = overview->root == RepositoryBackups::defaultRoot(_inputs.repository);
        _move->setText(defaultPlace ? u"Move to the Git folder"_s : u"Move to storage folder"_s);
    }
}

void BackupsDialog::_renderCards()
{
    const std::shared_ptr<const BackupOverview> &overview = data().overview;
    // Compares pointers, not contents, which is enough because _refresh keeps the old pointer for
    // an equal overview. The flag is needed for the first call, when the overview and _cardsOf can
    // both be null although nothing has been drawn.
    if (_cardsRendered && overview == _cardsOf)
        return;
    _cardsRendered = true;
    _cardsOf = overview;
    // The old cards are cleared later and may exist for a while beside the new ones. Blanking the
    // names keeps a lookup by object name from finding an outdated button.
    for (QPushButton *button : std::as_const(_cardButtons))
        button->setObjectName(QString());
    // The list is emptied in the same pass, as _render walks through it right afterwards and must
    // not reach buttons on their way out.
    _cardButtons.clear();
    for (QVBoxLayout *list : {_problems, _cards})
        clearLayoutLater(list);
    // The empty text needs an overview without copies; before the first read the loading line is
    // shown instead.
    _empty->setVisible(overview && overview->listing.backups.isEmpty());
    if (!overview)
        return;
    QWidget *body = _empty->parentWidget();
    const QColor errorInk = appThemeOf(this)->color(SchemeRole::error);
    // Problems met while listing are shown in the error colour above the cards, and do not keep
    // the readable copies from being shown.
    for (const QString &problem : overview->listing.problems) {
        auto *line = backupLine(problem, body);
        setTextInk(line, errorInk);
        _problems->addWidget(line);
    }
    for (const RepositoryBackup &copy : overview->listing.backups)
        _cards->addWidget(_card(copy, body));
}

// Builds the card for one copy and adds its buttons to _cardButtons. The overview must be present,
// as it is dereferenced here; _renderCards, the caller, has tested it.
QWidget *BackupsDialog::_card(const RepositoryBackup &copy, QWidget *parent)
{
    const QString id = copy.id();
    const BackupOverview &overview = *data().overview;
    const QColor secondary = toQColor(appThemeOf(this)->tokens().secondaryTextColor());
    QFrame *card = backupFrame(u"backup-card-"_s + id, parent);
    // The texts on the left, the copy's buttons beside them.
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    auto *layout = new QVBoxLayout;
    layout->setSpacing(2);
    row->addLayout(layout, 1);

    // The title grows by the marks that apply, for example the reason followed by "· Removed
    // worktree · Imported".
    QString title = reasonOf(copy);
    if (_removed(copy))
        title += u" · Removed worktree"_s;
    const bool fromImport = imported(copy);
    if (fromImport)
        title += u" · Imported"_s;
    if (const std::optional<QString> older = olderPlace(overview, _inputs.repository, copy.folder()))
        title += u" · "_s + *older;
    auto *heading = backupLine(title, card, u"backup-title-"_s + id);
    heading->setFont(appTextFont(13, QFont::DemiBold));
    layout->addWidget(heading);

    auto detail = [&](const QString &text, const QString &key) {
        auto *line = backupLine(text, card, key);
        line->setFont(appTextFont(12));
        setTextInk(line, secondary);
        layout->addWidget(line);
    };
    if (fromImport) {
        const Json *origin = jsonMember(copy.manifest(), "importedFrom");
        // A missing origin, or one without these members, gives empty strings, so the line is
        // still shown for an imported copy.
        const QString from = origin ? jsonString(*origin, "repositoryPath").value_or(QString()) : QString();
        const QString created = origin ? jsonString(*origin, "created").value_or(QString()) : QString();
        detail(u"From "_s + from + u" · created "_s + importedCreated(created), u"backup-origin-"_s + id);
    }
    const std::optional<Micros> created = copy.created();
    // A copy without a creation time leaves the part before the separator empty and still shows
    // its size.
    detail((created ? backup_texts::created(*created) : QString()) + u" · "_s + formatBytes(copy.bytes()),
           u"backup-created-"_s + id);
    detail(backupContentsLine(copy), u"backup-contents-"_s + id);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    QPointer<BackupsDialog> self(this);
    auto *verify = dialogButton(u"Verify"_s, u"verify-"_s + id, false, card);
    auto *restore = dialogButton(u"Restore to new folder…"_s, u"restore-"_s + id, false, card);
    auto *exportButton = dialogButton(u"Export…"_s, u"export-"_s + id, false, card);
    auto *remove = dialogButton(u"Delete…"_s, u"delete-"_s + id, false, card);
    for (QPushButton *button : {verify, restore, exportButton, remove}) {
        button->setFlat(true);
        buttons->addWidget(button);
        // Registering the buttons lets _render disable them while an action runs, including on
        // cards that are not rebuilt.
        _cardButtons.append(button);
    }
    row->addLayout(buttons);
    row->setAlignment(buttons, Qt::AlignVCenter);
    // The copy is captured by value here and in the handlers below. A refresh can replace the
    // overview that the reference points into while the button or its action is still in use.
    connect(verify, &QPushButton::clicked, this, [self, copy] {
        // Verifying goes through _run like the other actions, so a failed check appears as an
        // error and the list is read again after a successful one.
        detach(_run(self, [copy](QPointer<BackupsDialog> dialog) -> QCoro::Task<> {
            RepositoryBackups &store = requireOwner(dialog)._requireStore();
            QCoro::Task<> verifying = store.verify(copy);
            co_await verifying;
            requireOwner(dialog)._set(dialog->data().withNotice(u"Backup verified: "_s + reasonOf(copy)));
        }));
    });
    connect(restore, &QPushButton::clicked, this, [self, copy] { detach(_restore(self, copy)); });
    connect(exportButton, &QPushButton::clicked, this, [self, copy] { detach(_export(self, copy)); });
    connect(remove, &QPushButton::clicked, this, [self, copy] { detach(_delete(self, copy)); });
    return card;
}

// Shows the dialog and returns the path of a recovered copy the user chose to open. Closing it any
// other way returns nothing, since _opened is set only by that button.
QCoro::Task<std::optional<QString>> runBackupsDialog(QPointer<QWidget> parent, BackupsDialogInputs inputs)
{
    QPointer<BackupsDialog> dialog = new BackupsDialog(std::move(inputs), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    co_await finished;
    std::optional<QString> opened;
    // The parent may have destroyed the dialog during the wait, in which case there is no path to
    // return.
    if (dialog) {
        opened = dialog->opened();
        // The path has been copied out by now. Deletion waits for the event loop because the
        // finished signal of this dialog may still be in progress.
        dialog->deleteLater();
    }
    co_return opened;
}

}  // namespace quorl
