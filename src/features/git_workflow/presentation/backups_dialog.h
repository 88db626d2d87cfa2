#pragma once

// BackupsDialog: the recovery backups of one worktree. It shows where copies are kept and how much
// room they take, lists the copies of this worktree and of removed worktrees of the same
// repository, and offers create, verify, restore into a new folder, export, import, delete, moving
// copies from older places, the automatic-backups switch, the storage and retention settings and
// the clean-up. Each action is one call into the backup store or the settings; the dialog keeps no
// files itself. It closes with the folder of a restored copy when the user opens it.

#include "core/backups/repository_backups.h"
#include "core/git/git_model.h"
#include "core/platform/time.h"
#include "core/state/feature_bloc.h"
#include "features/git_workflow/bloc/backups_dialog_data.h"
#include "shared/kit/busy_dialog.h"

#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class AppSwitch;
class GitWorkspace;
class SettingsRow;

// What the window hands the dialog, fixed for its life.
struct BackupsDialogInputs {
    GitWorkspace *workspace = nullptr;
    // The backup store; none takes the workspace's.
    RepositoryBackups *store = nullptr;
    GitRepository repository;
    // Told true when an action starts and false when it ends.
    std::function<void(bool)> busy;
    // A folder panel given the text of its confirm button; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString confirmText)> pickFolder;
    // Opens a folder in the file manager.
    std::function<QCoro::Task<>(QString path)> openFolder;
    std::function<Micros()> clock;
};

using BackupsDialogBloc = FeatureBloc<BackupsDialogData>;

class BackupsDialog : public BusyDialog {
    Q_OBJECT

public:
    explicit BackupsDialog(BackupsDialogInputs inputs, QWidget *parent = nullptr);
    ~BackupsDialog() override;

    // "The backups dialog was closed.": what an action finds when its dialog went meanwhile.
    static std::exception_ptr closedError();

    BackupsDialogBloc &feature() { return *_feature; }
    const BackupsDialogData &data() const { return *_feature->data(); }
    RepositoryBackups *store() const { return _store; }
    // The restored copy's folder when "Open recovered copy" closed the dialog.
    const std::optional<QString> &opened() const { return _opened; }

    // Reads the overview again; never fails (a failure becomes the error).
    QCoro::Task<> refresh();

protected:
    // Closing is refused while an action runs.
    bool refusesClose() const override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Action = std::function<QCoro::Task<>(QPointer<BackupsDialog> self)>;

    static QCoro::Task<> _refresh(QPointer<BackupsDialog> self);
    static QCoro::Task<> _run(QPointer<BackupsDialog> self, Action action);
    static QCoro::Task<> _restore(QPointer<BackupsDialog> self, RepositoryBackup copy);
    static QCoro::Task<> _export(QPointer<BackupsDialog> self, RepositoryBackup copy);
    static QCoro::Task<> _import(QPointer<BackupsDialog> self);
    static QCoro::Task<> _delete(QPointer<BackupsDialog> self, RepositoryBackup copy);
    static QCoro::Task<> _moveHere(QPointer<BackupsDialog> self);
    static QCoro::Task<> _cleanUp(QPointer<BackupsDialog> self);
    static QCoro::Task<> _toggle(QPointer<BackupsDialog> self);
    static QCoro::Task<> _storageSettings(QPointer<BackupsDialog> self);
    static QCoro::Task<> _openStorage(QPointer<BackupsDialog> self);
    // Publishes only a change.
    void _set(BackupsDialogData next);
    RepositoryBackups &_requireStore() const;
    bool _removed(const RepositoryBackup &copy) const;
    void _render();
    void _renderStorage();
    void _renderCards();
    QWidget *_card(const RepositoryBackup &copy, QWidget *parent);
    void _fitToWindow();

    BackupsDialogInputs _inputs;
    QPointer<RepositoryBackups> _store;
    std::shared_ptr<BackupsDialogBloc> _feature;
    std::optional<QString> _opened;
    bool _shown = false;
    std::shared_ptr<const BackupOverview> _cardsOf;
    bool _cardsRendered = false;

    QLabel *_icon = nullptr;
    QPushButton *_close = nullptr;
    QProgressBar *_progress = nullptr;
    SettingsRow *_switchRow = nullptr;
    AppSwitch *_switch = nullptr;
    QToolButton *_contentsToggle = nullptr;
    QWidget *_contents = nullptr;
    QFrame *_storage = nullptr;
    QLabel *_storageIcon = nullptr;
    QLabel *_location = nullptr;
    QLabel *_usage = nullptr;
    QPushButton *_openLocation = nullptr;
    QFrame *_elsewhereRow = nullptr;
    QLabel *_elsewhere = nullptr;
    QPushButton *_move = nullptr;
    QPushButton *_settings = nullptr;
    QPushButton *_cleanUpButton = nullptr;
    QPushButton *_create = nullptr;
    QPushButton *_importButton = nullptr;
    QPushButton *_refreshButton = nullptr;
    QLabel *_error = nullptr;
    QLabel *_notice = nullptr;
    QFrame *_restored = nullptr;
    QLabel *_restoredPath = nullptr;
    QPushButton *_openRecovered = nullptr;
    QLabel *_loading = nullptr;
    QVBoxLayout *_problems = nullptr;
    QLabel *_empty = nullptr;
    QVBoxLayout *_cards = nullptr;
    QList<QPushButton *> _cardButtons;
};

// Shows the dialog over parent and awaits it: the folder of a restored copy to open, or none.
QCoro::Task<std::optional<QString>> runBackupsDialog(QPointer<QWidget> parent, BackupsDialogInputs inputs);

}  // namespace quorl
