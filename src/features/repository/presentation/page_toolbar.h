#pragma once

// The workbench toolbar of a repository page: the area menu of narrow windows, the Changes and
// History tabs, and the buttons back to the commits, back to the files and to the diff's own
// window. It renders from one PageToolbarValue; the area menu is made on its first showing and
// takes another area or repository state in place.

#include "shared/chrome/workbench_chrome.h"

#include <QFrame>
#include <QPointer>

#include <utility>

class QToolButton;

namespace quorl {

// What the toolbar shows at one build.
struct PageToolbarValue {
    bool shown = true;
    bool areaMenuShown = false;
    WorkbenchArea area = WorkbenchArea::repository;
    bool hasRepository = false;
    bool sectionTabsShown = false;
    // The History tab is the chosen one, else the Changes tab.
    bool history = false;
    bool backToCommits = false;
    bool backToFiles = false;
    bool openDiff = false;
};

class PageToolbar : public QFrame {
    Q_OBJECT

public:
    explicit PageToolbar(QWidget *parent = nullptr);

    void render(const PageToolbarValue &value);
    // "Open diff in separate window": the page binds it to its Detach command.
    QToolButton *openDiffButton() const { return _openDiff; }

Q_SIGNALS:
    void areaChosen(WorkbenchArea area);
    void sectionChosen(WorkbenchSection section);
    void backToCommitsRequested();
    void backToFilesRequested();

private:
    QWidget *_areaMenuSlot = nullptr;
    QPointer<WorkbenchAreaMenu> _areaMenu;
    std::pair<WorkbenchArea, bool> _areaMenuShown{WorkbenchArea::repository, false};
    WorkbenchTab *_changesTab = nullptr;
    WorkbenchTab *_historyTab = nullptr;
    QToolButton *_backToCommits = nullptr;
    QToolButton *_backToFiles = nullptr;
    QToolButton *_openDiff = nullptr;
};

}  // namespace quorl
