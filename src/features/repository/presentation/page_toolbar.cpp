/*
 * Lays out the toolbar's controls once and afterwards only switches their visibility, selection
 * and icon colour from the value given to render. The area menu is the exception, being created
 * when first needed. Presses leave as signals and change nothing here, so a tab looks selected
 * only after the page renders with the new section.
 */
#include "features/repository/presentation/page_toolbar.h"

#include "features/repository/domain/workbench_layout.h"
#include "features/repository/presentation/page_controls.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace quorl {

PageToolbar::PageToolbar(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"workbench-toolbar"_s);
    setFixedHeight(int(toolbarHeight));
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(4);
    // The area menu takes a new area or repository state in place.
    _areaMenuSlot = new QWidget(this);
    // The slot holds the menu's place at the start of the row, so a menu made later still comes
    // before the tabs.
    auto *areaSlotLayout = new QHBoxLayout(_areaMenuSlot);
    areaSlotLayout->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(_areaMenuSlot);
    _changesTab = new WorkbenchTab(
        WorkbenchSection::changes, true, [this] { Q_EMIT sectionChosen(WorkbenchSection::changes); }, this);
    _historyTab = new WorkbenchTab(
        WorkbenchSection::history, false, [this] { Q_EMIT sectionChosen(WorkbenchSection::history); }, this);
    bar->addWidget(_changesTab);
    bar->addWidget(_historyTab);
    // The stretch pushes the buttons added after it to the far end of the row.
    bar->addStretch(1);
    _backToCommits = pageIconButton(AppIcon::chevronLeft, u"Back to commits"_s, this);
    connect(_backToCommits, &QToolButton::clicked, this, &PageToolbar::backToCommitsRequested);
    _backToFiles = pageIconButton(AppIcon::chevronLeft, u"Back to files"_s, this);
    connect(_backToFiles, &QToolButton::clicked, this, &PageToolbar::backToFilesRequested);
    _openDiff = pageIconButton(AppIcon::openInNew, u"Open diff in separate window"_s, this);
    bar->addWidget(_backToCommits);
    bar->addWidget(_backToFiles);
    bar->addWidget(_openDiff);
}

void PageToolbar::render(const PageToolbarValue &value)
{
    setVisible(value.shown);
    _areaMenuSlot->setVisible(value.areaMenuShown);
    const std::pair<WorkbenchArea, bool> areaMenu{value.area, value.hasRepository};
    // The pair is compared and stored only while the menu is shown, so a change that comes while
    // it is hidden is applied at the next showing.
    if (value.areaMenuShown && (!_areaMenu || _areaMenuShown != areaMenu)) {
        _areaMenuShown = areaMenu;
        if (_areaMenu) {
            _areaMenu->setArea(value.area, value.hasRepository);
        } else {
            _areaMenu = new WorkbenchAreaMenu(
                value.area, [this](const WorkbenchArea &chosen) { Q_EMIT areaChosen(chosen); }, value.hasRepository,
                _areaMenuSlot);
            _areaMenuSlot->layout()->addWidget(_areaMenu);
        }
    }
    _changesTab->setVisible(value.sectionTabsShown);
    _historyTab->setVisible(value.sectionTabsShown);
    // Both tabs are set from the one flag, so exactly one of them is selected.
    _changesTab->setSelectedTab(!value.history);
    _historyTab->setSelectedTab(value.history);
    _backToCommits->setVisible(value.backToCommits);
    _backToFiles->setVisible(value.backToFiles);
    _openDiff->setVisible(value.openDiff);
    const AppThemeRef theme = appThemeOf(this);
    // The icons are set at each render because their colour comes from the current theme.
    for (QToolButton *button : {_backToCommits, _backToFiles, _openDiff})
        setPageIcon(button, theme->look.secondaryText);
}

}  // namespace quorl
