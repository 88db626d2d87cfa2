#pragma once

// The clean-up dialog of the backups dialog: ticks copies of this worktree and of removed
// worktrees (one by one, all at once or by a quick set), shows what the choice frees, confirms and
// hands the choice back. It deletes nothing itself, and never offers the copy a saved pull needs.

#include "core/backups/backup_listing.h"
#include "core/git/git_model.h"
#include "core/platform/time.h"
#include "core/state/feature_bloc.h"
#include "features/git_workflow/bloc/backups_dialog_data.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class RepositoryBackups;

class BackupCleanupBloc : public FeatureBloc<BackupCleanupData> {
public:
    BackupCleanupBloc() : FeatureBloc<BackupCleanupData>(BackupCleanupData{}) {}

    // The selection becomes exactly these folders.
    void select(const QStringList &folders);
    void toggle(const QString &folder);
    void setRemovePins(bool value);
};

class BackupCleanupDialog : public QDialog {
    Q_OBJECT

public:
    BackupCleanupDialog(RepositoryBackups *store, GitRepository repository,
                        std::shared_ptr<const BackupOverview> overview, std::function<Micros()> clock,
                        QWidget *parent = nullptr);
    ~BackupCleanupDialog() override;

    BackupCleanupBloc &feature() { return *_feature; }
    const BackupCleanupData &data() const { return *_feature->data(); }
    // The lists as they stand now.
    BackupCleanupLists lists() const;
    // Set when the confirmed start button closed the dialog.
    const std::optional<BackupCleanupChoice> &choice() const { return _choice; }

private:
    static QCoro::Task<> _confirm(QPointer<BackupCleanupDialog> self);
    void _render();
    bool _removalEffective() const;

    QPointer<RepositoryBackups> _store;
    GitRepository _repository;
    std::shared_ptr<const BackupOverview> _overview;
    std::function<Micros()> _clock;
    std::shared_ptr<BackupCleanupBloc> _feature;
    std::optional<BackupCleanupChoice> _choice;
    bool _confirming = false;

    QPushButton *_older = nullptr;
    QPushButton *_removed = nullptr;
    QPushButton *_retention = nullptr;
    QCheckBox *_all = nullptr;
    QLabel *_summary = nullptr;
    QHash<QString, QCheckBox *> _boxes;  // by copy folder
    QCheckBox *_pins = nullptr;
    QPushButton *_start = nullptr;
};

// Shows the clean-up dialog over parent; the confirmed choice, or none.
QCoro::Task<std::optional<BackupCleanupChoice>> askBackupCleanup(QPointer<QWidget> parent, RepositoryBackups *store,
                                                                 GitRepository repository,
                                                                 std::shared_ptr<const BackupOverview> overview,
                                                                 std::function<Micros()> clock);

}  // namespace quorl
