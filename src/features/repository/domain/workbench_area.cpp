/*
 * Turns the window's flags into one area and one section by testing them in a fixed order, with
 * the repository as the fallback.
 */
#include "features/repository/domain/workbench_area.h"

#include "app/page/window_ui.h"

namespace quorl {

WorkbenchArea currentArea(const WindowUi &ui)
{
    if (ui.sessions || ui.activity)
        return WorkbenchArea::agents;
    if (ui.pipelines)
        return WorkbenchArea::pipelines;
    return WorkbenchArea::repository;
}

WorkbenchSection currentSection(const WindowUi &ui)
{
    // Activity is tested first, so it wins when sessions is set too.
    if (ui.activity)
        return WorkbenchSection::activity;
    if (ui.sessions)
        return WorkbenchSection::sessions;
    if (ui.pipelines)
        return WorkbenchSection::pipelines;
    return ui.history ? WorkbenchSection::history : WorkbenchSection::changes;
}

}  // namespace quorl
