/*
 * Wraps the chrome's rail so that a render with unchanged values costs nothing. A changed value
 * becomes a fresh set of options, whose callbacks turn the rail's choices into this widget's
 * signals.
 */
#include "features/repository/presentation/page_rail.h"

#include "features/repository/domain/workbench_layout.h"

#include <QVBoxLayout>

namespace quorl {

PageRail::PageRail(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(int(railWidth));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void PageRail::render(const PageRailValue &value)
{
    setVisible(value.shown);
    // The value last given to the rail is the measure, and hidden renders do not update it. An
    // area changed while hidden is therefore still seen as a difference at the next showing.
    const bool same =
        value.area == _shown.area && value.theme == _shown.theme && value.hasRepository == _shown.hasRepository;
    if (!value.shown || (_rail && same))
        return;
    _shown = value;
    WorkbenchRailOptions options;
    options.area = value.area;
    options.onArea = [this](WorkbenchArea chosen) { Q_EMIT areaChosen(chosen); };
    options.theme = value.theme;
    options.onTheme = [this](ThemePreference chosen) { Q_EMIT themeChosen(chosen); };
    options.onAppearance = [this] { Q_EMIT appearanceRequested(); };
    options.hasRepository = value.hasRepository;
    // No activity inbox yet: the agents area has no entry of its own.
    options.showAgents = false;
    if (_rail) {
        _rail->setOptions(std::move(options));
    } else {
        _rail = new WorkbenchRail(std::move(options), this);
        layout()->addWidget(_rail);
    }
}

}  // namespace quorl
