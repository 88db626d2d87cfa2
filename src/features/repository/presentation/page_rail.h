#pragma once

// The rail of a repository page: the areas, the theme menu and the appearance entry down the
// window's edge. It renders from one PageRailValue; the rail is made on its first showing and
// takes what it shows in place when that changes.

#include "core/theme/theme_preferences.h"
#include "shared/chrome/workbench_chrome.h"

#include <QPointer>
#include <QWidget>

namespace quorl {

// What the rail shows at one build.
struct PageRailValue {
    bool shown = false;
    WorkbenchArea area = WorkbenchArea::repository;
    ThemePreference theme = ThemePreference::system;
    bool hasRepository = false;
};

class PageRail : public QWidget {
    Q_OBJECT

public:
    explicit PageRail(QWidget *parent = nullptr);

    void render(const PageRailValue &value);
    WorkbenchRail *rail() const { return _rail; }

Q_SIGNALS:
    void areaChosen(WorkbenchArea area);
    void themeChosen(ThemePreference theme);
    void appearanceRequested();

private:
    QPointer<WorkbenchRail> _rail;
    PageRailValue _shown;
};

}  // namespace quorl
