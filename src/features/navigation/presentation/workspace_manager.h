#pragma once

// The settings dialog of one workspace: a header that renames it and creates new workspaces, a
// page switch over its projects, its accounts and the workspace itself (export, import, removal),
// and one gate that runs every change, one at a time, with progress, a banner with Retry for a
// failure and a notice for a result. Every change goes through the settings store; the dialog
// shows what the store holds, again after each of its notifications. When the workspace goes
// away meanwhile it turns into the "Workspace removed" alert. It closes with the id of a workspace
// it created, else with nothing.

#include "core/state/feature_bloc.h"
#include "features/navigation/domain/workspace_manager_data.h"
#include "features/navigation/presentation/workspace_manager_page.h"
#include "shared/kit/busy_dialog.h"

#include <QCoroTask>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QToolButton;

namespace quorl {

template<typename T>
class AppSegmented;
class ProgressEdge;

// Asks where to save, suggesting a file name; none when cancelled.
using WorkspaceSavePicker = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
// Asks for a file to open; none when cancelled.
using WorkspaceOpenPicker = std::function<QCoro::Task<std::optional<QString>>()>;

struct WorkspaceManagerInputs {
    QPointer<GitWorkspace> store;
    QString workspaceId;
    // The repository window's action that opens its dialog for opening a repository.
    std::function<void()> openRepository;
    WorkspaceSavePicker pickSave;
    WorkspaceOpenPicker pickOpen;
};

using WorkspaceManagerBloc = FeatureBloc<WorkspaceManagerData>;

// Makes the manager's page of the projects or the accounts.
WorkspaceManagerPage *makeManagerPage(WorkspaceSettingsPage page, WorkspaceManagerPageHost &host, QWidget *parent);

class WorkspaceManager : public BusyDialog, public WorkspaceManagerPageHost {
    Q_OBJECT

public:
    static constexpr QSize preferredSize{780, 580};
    // Room kept between the dialog and the edges of the window it opens over.
    static constexpr int windowInset = 20;
    // From this width on the frame and its pages are laid out wide.
    static constexpr int wideWidth = 620;
    // The largest workspace export that is read.
    static constexpr qint64 importLimit = 4'194'304;
    static constexpr QStringView exportName = u"quorl-workspaces.json";

    // Which of its three forms the dialog shows.
    enum class Shape { settings, removed, finishing };

    explicit WorkspaceManager(WorkspaceManagerInputs inputs, QWidget *parent = nullptr);
    ~WorkspaceManager() override;

    // "The workspace manager was closed.": what an action finds when its dialog went meanwhile.
    static std::exception_ptr closedError();

    WorkspaceManagerBloc &feature() { return *_feature; }
    const WorkspaceManagerData &data() const { return *_feature->data(); }
    // The id of the workspace it created, once it closed after creating one.
    const std::optional<QString> &createdWorkspace() const { return _result; }
    Shape shape() const { return _shape; }
    bool isWide() const { return _wide; }
    // The page widget of each page.
    WorkspaceManagerPage *pageWidget(WorkspaceSettingsPage page) const;

    // ---- WorkspaceManagerPageHost ----
    GitWorkspace &store() const override;
    QString workspaceId() const override { return _inputs.workspaceId; }
    bool busy() const override { return data().busy; }
    void run(Action action) override;
    // Closes the manager with no result, then opens the repository window's dialog.
    void openRepository() override;
    QWidget *dialogParent() const override;

    // The manager's own actions, each behind its dialog or confirmation.
    QCoro::Task<> editWorkspace(bool create = false);
    QCoro::Task<> deleteWorkspace();
    QCoro::Task<> importMetadata();
    QCoro::Task<> exportMetadata();

protected:
    // Escape and the window's close button do nothing while an action runs.
    bool refusesClose() const override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether the dialog is still there for a result: shown and not closing.
    bool _live() const;
    void _set(WorkspaceManagerData next);
    void _finish(std::optional<QString> result);
    void _storeChanged();
    void _render();
    void _renderHeader();
    void _renderBanner();
    void _placeBanner();
    void _fit();
    void _setWide(bool wide);
    QWidget *_buildSettings();
    QWidget *_buildRemoved();
    QWidget *_buildFinishing();

    static QCoro::Task<> _run(QPointer<WorkspaceManager> self, Action action);
    static QCoro::Task<> _edit(QPointer<WorkspaceManager> self, bool create);
    static QCoro::Task<> _delete(QPointer<WorkspaceManager> self);
    static QCoro::Task<> _create(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store, QString name,
                                 quint32 color);
    static QCoro::Task<> _update(QPointer<GitWorkspace> store, QString workspaceId, QString name, quint32 color);
    static QCoro::Task<> _remove(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store, QString workspaceId);
    static QCoro::Task<> _import(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store,
                                 WorkspaceOpenPicker pick);
    static QCoro::Task<> _export(QPointer<WorkspaceManager> self, QPointer<GitWorkspace> store,
                                 WorkspaceSavePicker pick);

    WorkspaceManagerInputs _inputs;
    std::shared_ptr<WorkspaceManagerBloc> _feature;
    std::optional<QString> _result;
    bool _closing = false;
    Shape _shape = Shape::settings;
    bool _wide = true;
    std::optional<bool> _pagesBusy;

    QStackedLayout *_shapes = nullptr;
    QWidget *_settings = nullptr;
    QWidget *_removed = nullptr;
    QWidget *_finishing = nullptr;
    // Header.
    QLabel *_glyph = nullptr;
    QLabel *_name = nullptr;
    QToolButton *_rename = nullptr;
    QPushButton *_newWide = nullptr;
    QToolButton *_newNarrow = nullptr;
    QToolButton *_close = nullptr;
    AppSegmented<WorkspaceSettingsPage> *_pageSwitch = nullptr;
    // Pages.
    QWidget *_pageArea = nullptr;
    ProgressEdge *_edge = nullptr;
    QStackedWidget *_pages = nullptr;
    std::array<WorkspaceManagerPage *, 3> _pageWidgets{};
    // Banner.
    QWidget *_banner = nullptr;
    QLabel *_bannerGlyph = nullptr;
    QLabel *_bannerText = nullptr;
    QPushButton *_retry = nullptr;
    QToolButton *_dismiss = nullptr;
};

// Shows the manager as a window-modal dialog over parent's window; the id of the workspace it
// created, or none.
QCoro::Task<std::optional<QString>> showWorkspaceManager(QWidget *parent, WorkspaceManagerInputs inputs);

// The app's file panels for the manager: JSON files, with a save panel that says what an export
// holds.
WorkspaceSavePicker workspaceExportPicker();
WorkspaceOpenPicker workspaceImportPicker();

}  // namespace quorl
