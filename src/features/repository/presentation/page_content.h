#pragma once

// The content of a repository page: one pane at a time of the workbench, the workspace home, the
// note of a page without an open repository, the loading pane, the recovery pane of a repository
// that went missing (with the saved commit draft) and the agents note. It renders from one
// PageContentValue; the page adds the workbench and the workspace home it makes itself.

#include <QStackedWidget>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorl {

// What the content shows at one build.
struct PageContentValue {
    enum class Pane { workbench, workspaceHome, home, loading, recovery, agents };
    Pane pane = Pane::workbench;
    QString homeText;
    QString loadingText;
    bool retryLoadingShown = false;
    QString recoveryText;
    bool retryRestorationShown = false;
};

class PageContent : public QStackedWidget {
    Q_OBJECT

public:
    explicit PageContent(QWidget *parent = nullptr);

    void setWorkbench(QWidget *workbench);
    void setWorkspaceHome(QWidget *home);
    void render(const PageContentValue &value);
    // The recovery pane's copy of the commit draft, set only when it differs.
    void showDraft(const QString &text);
    // "Open another repository" of the recovery pane: the page binds it to its Open command.
    QPushButton *openAnotherButton() const { return _openAnother; }

Q_SIGNALS:
    void retryLoadingRequested();
    void retryRestorationRequested();
    void copyDraftRequested();
    // The user edited the recovery pane's copy of the draft.
    void draftEdited(const QString &text);

private:
    QWidget *_workbench = nullptr;
    QWidget *_workspaceHome = nullptr;
    QWidget *_homePane = nullptr;
    QLabel *_homeText = nullptr;
    QWidget *_loadingPane = nullptr;
    QPushButton *_retryLoading = nullptr;
    QLabel *_loadingText = nullptr;
    QWidget *_recoveryPane = nullptr;
    QLabel *_recoveryText = nullptr;
    QPushButton *_retryRestoration = nullptr;
    QPushButton *_openAnother = nullptr;
    QPlainTextEdit *_recoveryDraft = nullptr;
    QWidget *_agentsPane = nullptr;
};

}  // namespace quorl
