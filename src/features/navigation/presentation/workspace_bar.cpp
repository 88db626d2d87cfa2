/*
 * Shows the current workspace in a narrow strip, offers a switch to another one and opens the
 * manager. setInputs and the store's changed signal both lead to _render, which compares the state
 * to show with the last one shown and leaves options, value and count alone when they agree. Width
 * changes go to _applyWidth instead. The bar decides no switch itself: choices go out through the
 * switchTo callback, and the shown workspace comes from the inputs.
 */
#include "features/navigation/presentation/workspace_bar.h"

#include "core/platform/async.h"
#include "core/settings/git_workspace.h"
#include "shared/kit/app_select.h"
#include "shared/kit/small_controls.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpacerItem>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace quorl {

WorkspaceBar::WorkspaceBar(WorkspaceBarInputs inputs, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"workspace-bar"_s);
    setFixedHeight(32);
    _row = new QHBoxLayout(this);
    _row->setSpacing(4);
    _caption = new QLabel(u"Workspace"_s, this);
    _caption->setObjectName(u"workspace-bar-caption"_s);
    _caption->setFont(appTextFont(12));
    _row->addWidget(_caption);
    _switcher = new AppSelect<QString>(this);
    _switcher->setObjectName(u"workspace-switcher"_s);
    _switcher->setSemanticLabel(u"Workspace"_s);
    _switcher->setPlaceholder(u"Removed workspace"_s);
    _switcher->setFixedHeight(32);
    // Reads _inputs at the time of the choice, so a callback replaced by setInputs takes effect
    // without connecting again.
    _switcher->connectChangeRequested(this, [this](const QString &id) {
        if (_inputs.switchTo)
            _inputs.switchTo(id);
    });
    _switcher->setEnabled(false);
    _row->addWidget(_switcher, 1);
    _gap = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    _row->addItem(_gap);
    _count = new QLabel(this);
    _count->setObjectName(u"workspace-project-count"_s);
    _count->setFont(appTextFont(12));
    _row->addWidget(_count);
    _manage = flatIconButton(u"Manage workspace"_s, this);
    _manage->setObjectName(u"manage-workspace"_s);
    _row->addWidget(_manage);
    connect(_manage, &QToolButton::clicked, this, [this] { detach(manage()); });
    // Forced, because _wide may already equal the computed state and the margins would then never
    // be set. setInputs comes last since _render needs all the widgets above.
    _applyWidth(true);
    setInputs(std::move(inputs));
}

// QObject would drop the connection only after this class's members are destroyed; ending it here
// keeps a late signal from reaching _render in between.
WorkspaceBar::~WorkspaceBar() { disconnect(_storeSubscription); }

void WorkspaceBar::setInputs(WorkspaceBarInputs inputs)
{
    // Compared before the inputs are moved in. Keeping a live connection to the same store avoids
    // a second one, which would render twice for each change.
    const bool newStore = inputs.store != _inputs.store || !_storeSubscription;
    _inputs = std::move(inputs);
    if (newStore) {
        disconnect(_storeSubscription);
        _storeSubscription = {};
        if (_inputs.store)
            _storeSubscription = connect(_inputs.store, &GitWorkspace::changed, this, [this] { _render(); });
    }
    _render();
}

void WorkspaceBar::_render()
{
    if (const AppThemeRef theme = appThemeOf(this); theme != _inked) {
        _inked = theme;
        setTextInk(_caption, theme->look.secondaryText);
        setTextInk(_count, theme->look.secondaryText);
        _manage->setIcon(appIcon(AppIcon::settings, theme->look.secondaryText));
    }

    Shown shown;
    const GitWorkspace *store = _inputs.store;
    if (store) {
        for (const auto &[id, workspace] : store->workspaces())
            shown.options.append({id, workspace.name, workspace.color, workspace.projects.size()});
        shown.exists = store->workspaces().contains(_inputs.workspaceId);
        // The profile is looked up only in a store that holds at least one workspace.
        if (store->workspaces().size() > 0)
            shown.projects = store->profile(_inputs.workspaceId).projects.size();
    }
    shown.switchable = bool(_inputs.switchTo);
    // An id the store does not have gives an empty value, for which the switcher has its "Removed
    // workspace" placeholder.
    const QString value = shown.exists ? _inputs.workspaceId : QString();

    _switcher->setEnabled(shown.switchable);
    if (_shown == shown && _shownValue == value)
        return;
    // Going from one workspace to another changes the value but not the list, so the options are
    // rebuilt only when they differ themselves.
    if (!_shown || _shown->options != shown.options) {
        std::vector<AppSelectOption<QString>> options;
        options.reserve(std::size_t(shown.options.size()));
        for (const Option &option : std::as_const(shown.options)) {
            const QColor ink = QColor::fromRgba(option.color);
            // Centers a 16 by 16 icon: in a 24 by 24 box at the origin the center is 12, so it
            // spans 4 to 20 both ways. The color is captured by value because painting happens
            // later.
            AppSelectLeading glyph = [ink](QPainter &painter, const QRectF &box) {
                paintAppIcon(painter, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)), AppIcon::workspace, ink);
            };
            options.push_back({option.id, option.name, std::nullopt, std::move(glyph),
                               projectCountText(option.projects), true, u"workspace-option-"_s + option.id});
        }
        _switcher->setOptions(std::move(options));
    }
    _switcher->setValue(value);
    _count->setText(projectCountText(shown.projects));
    _manage->setEnabled(shown.exists);
    _shown = std::move(shown);
    _shownValue = value;
}

void WorkspaceBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyWidth();
}

void WorkspaceBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ParentChange) {
        // Both memories are cleared so that _render sets the inks and options again; with
        // unchanged inputs it would otherwise return early and keep the old look.
        _inked.reset();
        _shown.reset();
        _render();
    }
}

// Acts only when the width crosses wideWidth, unless forced. The narrow form drops the side
// margins, caption and count, and leaves the switcher without a width limit.
void WorkspaceBar::_applyWidth(bool always)
{
    const bool wide = width() >= wideWidth;
    if (wide == _wide && !always)
        return;
    _wide = wide;
    const int side = wide ? 12 : 0;
    _row->setContentsMargins(side, 0, side, 0);
    _caption->setVisible(wide);
    _count->setVisible(wide);
    // The switcher takes the room up to its limit, the gap what is left over.
    _switcher->setMaximumWidth(wide ? switcherWidth : QWIDGETSIZE_MAX);
    _gap->changeSize(0, 0, wide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A layout does not notice changeSize on a spacer it already holds, so it has to be told to
    // compute again.
    _row->invalidate();
}

QCoro::Task<> WorkspaceBar::manage() { return _openManager(QPointer<WorkspaceBar>(this)); }

// Works through self instead of this, and after the wait uses only its own copy of the callback,
// so the bar may be gone by the time the manager closes.
QCoro::Task<> WorkspaceBar::_openManager(QPointer<WorkspaceBar> self)
{
    if (!self || !self->_inputs.store || !self->_inputs.store->workspaces().contains(self->_inputs.workspaceId))
        co_return;
    // The switch of the bar that opened the manager: none while the page was busy then.
    const std::function<void(QString)> switchTo = self->_inputs.switchTo;
    WorkspaceManagerInputs inputs;
    inputs.store = self->_inputs.store;
    inputs.workspaceId = self->_inputs.workspaceId;
    inputs.openRepository = self->_inputs.openRepository;
    inputs.pickSave = self->_inputs.pickSave ? self->_inputs.pickSave : workspaceExportPicker();
    inputs.pickOpen = self->_inputs.pickOpen ? self->_inputs.pickOpen : workspaceImportPicker();
    QCoro::Task<std::optional<QString>> showing = showWorkspaceManager(self.data(), std::move(inputs));
    const std::optional<QString> created = co_await showing;
    // A workspace created in the manager is switched to at once; without a callback the result is
    // dropped.
    if (created && switchTo)
        switchTo(*created);
}

}  // namespace quorl
