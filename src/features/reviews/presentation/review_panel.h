#pragma once

// The "Pull / merge requests" panel: the connect form, the request list, and an open request with
// its Diff and Review tabs. It renders its ReviewPanelBloc and hands every input to it. The panel
// sits in ReviewPanelDialog, a modal dialog that closes only through the panel's own close, which
// saves the drafts first.

#include "features/reviews/bloc/review_panel_bloc.h"
#include "shared/state/feature_view_state.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace quorl {

class ImageReviewPreferences;
class RemotePreview;
class ReviewDiffModel;
class ReviewOverview;
class WindowBloc;
template<typename T>
class AppSelect;

class ReviewPanel : public FeatureViewState<ReviewPanelData> {
    Q_OBJECT

public:
    // Hooks left empty get the panel's own dialogs.
    ReviewPanel(WindowBloc &page, ReviewPanelHooks hooks = {}, QWidget *parent = nullptr);
    ~ReviewPanel() override;

    ReviewPanelBloc &bloc() { return static_cast<ReviewPanelBloc &>(feature()); }
    ImageReviewPreferences *imagePreferences() const { return _preferences.get(); }
    RemotePreview *preview() const { return _preview; }
    QListView *diffView() const { return _diff; }
    // Saves the drafts and then closes; nothing while an action runs.
    void requestClose();

Q_SIGNALS:
    // The panel may go; notice, when set, tells what became of drafts that could not be saved.
    void closed(std::optional<QString> notice);

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;

private:
    QWidget *_buildConnect();
    QWidget *_buildList();
    QWidget *_buildRequest();
    QWidget *_buildDiffTab();
    void _renderConnect(const ReviewPanelData &data);
    void _renderList(const ReviewPanelData &data);
    void _renderRequest(const ReviewPanelData &data);
    void _renderFile(const ReviewPanelData &data);
    void _run(std::function<QCoro::Task<>(ReviewPanelBloc &)> action);

    QPointer<WindowBloc> _page;
    ReviewPanelHooks _hooks;
    std::unique_ptr<ImageReviewPreferences> _preferences;
    bool _closing = false;

    QLabel *_title = nullptr;
    QToolButton *_close = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_issue = nullptr;
    QStackedWidget *_body = nullptr;
    // Not connected.
    QWidget *_connectPage = nullptr;
    QLineEdit *_url = nullptr;
    AppSelect<QString> *_account = nullptr;
    QPushButton *_connect = nullptr;
    // The list.
    QWidget *_listPage = nullptr;
    QLineEdit *_query = nullptr;
    AppSelect<QString> *_state = nullptr;
    QToolButton *_refresh = nullptr;
    QListWidget *_requests = nullptr;
    QPushButton *_moreRequests = nullptr;
    QLabel *_noRequests = nullptr;
    QList<ReviewRequest> _shownRequests;
    // The open request.
    QWidget *_requestPage = nullptr;
    QPushButton *_back = nullptr;
    QLabel *_requestTitle = nullptr;
    QPushButton *_refreshVersion = nullptr;
    QWidget *_unknown = nullptr;
    QPushButton *_acknowledge = nullptr;
    QTabWidget *_tabs = nullptr;
    AppSelect<QString> *_file = nullptr;
    QPushButton *_moreFiles = nullptr;
    QLabel *_fileCount = nullptr;
    QStackedWidget *_fileView = nullptr;
    QLabel *_noFiles = nullptr;
    QListView *_diff = nullptr;
    ReviewDiffModel *_diffModel = nullptr;
    QWidget *_previewSlot = nullptr;
    RemotePreview *_preview = nullptr;
    QString _previewKey;
    ReviewOverview *_overview = nullptr;
    bool _wasOpen = false;
};

// The modal dialog around the panel, 1160 by 760; every way of closing it asks the panel.
class ReviewPanelDialog : public QDialog {
    Q_OBJECT

public:
    ReviewPanelDialog(WindowBloc &page, ReviewPanelHooks hooks, QWidget *parent = nullptr);

    ReviewPanel *panel() const { return _panel; }

Q_SIGNALS:
    void noticed(QString notice);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ReviewPanel *_panel = nullptr;
};

}  // namespace quorl
