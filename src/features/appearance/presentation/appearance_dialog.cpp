/*
 * Builds the dialog in which theme, palettes and contrast are chosen and saved palettes are
 * created, edited, imported, exported and deleted. The settings store holds the choices: the
 * controls write to it, its changed signal requests a render, and buildFeature reads the values
 * back into the widgets. The bloc adds only the busy flag and the two result lines. Palette work
 * runs in coroutines that pack their store or file work into an action and hand it to
 * AppearanceDialogBloc::run. The view and the store can go away during a wait, so both are held by
 * QPointer and tested again afterwards.
 */
#include "features/appearance/presentation/appearance_dialog.h"
#include "shared/kit/custom_tooltip.h"

#include "core/settings/git_workspace.h"
#include "core/storage/atomic_file.h"
#include "features/appearance/bloc/appearance_dialog_bloc.h"
#include "features/appearance/presentation/dialog_scroll.h"
#include "features/appearance/presentation/palette_editor_dialog.h"
#include "shared/kit/app_select.h"
#include "shared/kit/confirm_action.h"
#include "shared/kit/small_controls.h"
#include "shared/platform/file_panels.h"
#include "shared/state/feature_view_state.h"
#include "shared/theme/app_style.h"
#include "shared/theme/app_theme_builder.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace quorl {
namespace {

constexpr int appearanceContentWidth = 480;
constexpr int appearanceMargin = 24;

// The palette swatch: a circle split into the surface (left) and the chrome layer (right), with a
// dot of the accent in the centre.
void paintPaletteSwatch(QPainter &painter, const QRectF &box, const PalettePreview &colors, const QColor &border)
{
    const double size = 20;
    const QRectF circle(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(colors.surface));
    // Qt counts pie angles in sixteenths of a degree, counterclockwise from three o'clock.
    // Starting at 90 * 16, the top, and sweeping 180 * 16 covers the left half; the next pie
    // starts at 270 * 16, the bottom, and covers the right half.
    painter.drawPie(circle, 90 * 16, 180 * 16);
    painter.setBrush(toQColor(colors.chrome));
    painter.drawPie(circle, 270 * 16, 180 * 16);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so the half-pixel inset keeps the ring inside the
    // 20 by 20 circle.
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(colors.accent));
    painter.drawEllipse(QRectF(circle.center().x() - 4, circle.center().y() - 4, 8, 8));
}

QLabel *sectionHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = appThemeOf(parent)->text.titleMedium;
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// What a picker is given on every render.
struct PickerView {
    QList<AppPaletteChoice> choices;
    AppPaletteChoice current;
    // The brightness the swatches are previewed in. For the linked picker it is the one the
    // windows show, for the side pickers it is their own side.
    Brightness brightness = Brightness::light;
    // Disables edit, export and delete. The select is not affected by it.
    bool busy = false;
};

// One palette picker: the select with its swatches, the actions of a saved palette and the fallback
// note.
class PalettePicker : public QWidget {
public:
    // The callbacks are assigned after construction. Until then an event has no effect, because
    // the select's handler and act both test for an empty function.
    std::function<void(const QString &id)> onChoose;
    std::function<void(const SavedCustomPalette &)> onEdit;
    std::function<void(const SavedCustomPalette &)> onExport;
    std::function<void(const SavedCustomPalette &)> onDelete;

    // The side is fixed for the picker's life and decides its labels, its object names and its
    // layout: the linked picker puts the actions beside the select, the narrower side pickers put
    // them below it.
    PalettePicker(PaletteSide side, QWidget *parent) : QWidget(parent), _side(side)
    {
        const QString label = side == PaletteSide::both    ? u"Palette"_s
                              : side == PaletteSide::light ? u"Light palette"_s
                                                           : u"Dark palette"_s;
        _select = new AppSelect<QString>(this);
        _select->setSemanticLabel(label);
        _select->connectChangeRequested(this, [this](const QString &id) {
            if (onChoose)
                onChoose(id);
        });
        _field = new LabeledField(label, _select, false, this);
        _actions = new QWidget(this);
        auto *actions = new QHBoxLayout(_actions);
        actions->setContentsMargins(0, 0, 0, AppStyle::haloMargin);
        actions->setSpacing(2);
        _edit = actionButton(u"edit"_s, AppIcon::edit, actions);
        _export = actionButton(u"export"_s, AppIcon::upload, actions);
        _delete = actionButton(u"delete"_s, AppIcon::deleteItem, actions);
        // Below the select the row spans the whole column, so the stretch keeps the three buttons
        // together at its start. Beside the select the row gets no stretch factor and needs none.
        if (side != PaletteSide::both)
            actions->addStretch(1);
        _fallback = new QLabel(this);
        _fallback->setObjectName(u"appearance-fallback-"_s + toName(side));
        _fallback->setWordWrap(true);
        _fallback->setFont(appThemeOf(parent)->text.bodySmall);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        if (side == PaletteSide::both) {
            auto *row = new QHBoxLayout;
            row->setSpacing(4);
            row->addWidget(_field, 1);
            row->addWidget(_actions, 0, Qt::AlignBottom);
            column->addLayout(row);
        } else {
            column->addWidget(_field);
            column->addWidget(_actions);
        }
        column->addWidget(_fallback);
        // The lambdas read the callbacks at the click, not now, since the owner has not assigned
        // them yet.
        connect(_edit, &QToolButton::clicked, this, [this] { act(onEdit); });
        connect(_export, &QToolButton::clicked, this, [this] { act(onExport); });
        connect(_delete, &QToolButton::clicked, this, [this] { act(onDelete); });
    }

    // Brings the whole picker in line with the view and the theme; buildFeature calls it on each
    // render in which the picker is visible. The name hides QWidget::show for this type, so
    // visibility is changed through setVisible.
    void show(const PickerView &view, const BuiltAppTheme &theme)
    {
        const QString side = toName(_side);
        const QColor border = theme.color(SchemeRole::outlineVariant);
        std::vector<AppSelectOption<QString>> options;
        options.reserve(std::size_t(view.choices.size()));
        for (const AppPaletteChoice &choice : view.choices) {
            const PalettePreview colors =
                AppThemePalette::preview(choice.preset, view.brightness, choice.customSeed(view.brightness));
            AppSelectOption<QString> option;
            option.value = choice.id();
            option.label = choice.custom ? choice.custom->palette.name : labelOf(choice.preset);
            // The colours and the border are captured by value because the select paints long
            // after this call, when the view and the theme passed in by reference may be gone.
            option.leading = [colors, border](QPainter &painter, const QRectF &box) {
                paintPaletteSwatch(painter, box, colors, border);
            };
            // The side keeps keys apart when the same palette is offered in two pickers: id "x"
            // becomes "palette-light-x" in one and "palette-dark-x" in the other.
            option.key = u"palette-"_s + side + u"-"_s + option.value;
            options.push_back(std::move(option));
        }
        // The options go in before the value, so the current id is set against the new list and
        // not the previous one.
        _select->setOptions(std::move(options));
        _select->setValue(view.current.id());
        // The object name contains the chosen id and so changes with the choice. Code that finds
        // the select by name has to know the current id.
        _select->setObjectName(u"appearance-palette-"_s + side + u"-"_s + view.current.id());

        // A copy is kept for act, which runs at a later click. It is empty for a built-in preset,
        // and then the whole action row is hidden.
        _current = view.current.custom;
        _actions->setVisible(_current.has_value());
        if (_current) {
            const QString &name = _current->palette.name;
            const QColor ink = theme.look.secondaryText;
            const std::pair<QToolButton *, QString> tips[] = {
                {_edit, u"Edit "_s + name}, {_export, u"Export "_s + name + u"…"_s}, {_delete, u"Delete "_s + name}};
            // Matched to tips by index, so both arrays must keep the order edit, export, delete.
            // The icons are made again on each render because their ink comes from the current
            // theme.
            const AppIcon icons[] = {AppIcon::edit, AppIcon::upload, AppIcon::deleteItem};
            for (std::size_t i = 0; i < 3; ++i) {
                setAppTooltip(tips[i].first, tips[i].second);
                tips[i].first->setAccessibleName(tips[i].second);
                tips[i].first->setIcon(appIcon(icons[i], ink));
                tips[i].first->setEnabled(!view.busy);
            }
        }
        const std::optional<QString> note = paletteFallbackNote(view.current, _side);
        // A hidden label takes no room in the column, so a picker without a note ends right after
        // its select or actions.
        _fallback->setVisible(note.has_value());
        _fallback->setText(note.value_or(QString()));
        setTextInk(_fallback, theme.look.secondaryText);
        setTextInk(_field->label(), theme.look.secondaryText);
    }

private:
    // Makes the button a child of _actions, which must therefore exist before the first call. The
    // name joins kind and side, such as "appearance-palette-edit-light". The icon given here lasts
    // until show draws it in the ink of the theme then in use.
    QToolButton *actionButton(const QString &kind, AppIcon icon, QHBoxLayout *row)
    {
        auto *button = new QToolButton(_actions);
        button->setObjectName(u"appearance-palette-"_s + kind + u"-"_s + toName(_side));
        button->setAutoRaise(true);
        button->setIconSize(QSize(18, 18));
        button->setIcon(appIcon(icon, appThemeOf(this)->look.secondaryText));
        row->addWidget(button);
        return button;
    }

    // Passes on the palette that was current at the last render. The reference points into
    // _current, which the next render overwrites, so a receiver that waits needs its own copy; the
    // view's coroutines take the palette by value for this reason.
    void act(const std::function<void(const SavedCustomPalette &)> &action)
    {
        if (action && _current)
            action(*_current);
    }

    PaletteSide _side;
    AppSelect<QString> *_select;
    LabeledField *_field;
    QWidget *_actions;
    QToolButton *_edit;
    QToolButton *_export;
    QToolButton *_delete;
    QLabel *_fallback;
    std::optional<SavedCustomPalette> _current;
};

// The light and dark pickers: side by side when there is room, else one above the other.
class SidePickers : public QWidget {
public:
    // Adding the pickers to this layout makes them children of this widget, so hiding it hides
    // both. The equal stretch factors share the width evenly.
    SidePickers(QWidget *light, QWidget *dark, QWidget *parent) : QWidget(parent)
    {
        _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(12);
        _layout->addWidget(light, 1, Qt::AlignTop);
        _layout->addWidget(dark, 1, Qt::AlignTop);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // In the dialog the content is 480 wide with margins of 24 on both sides, which leaves 432
        // and puts the pickers side by side. The choice depends on the width alone, so the extra
        // height of the stacked form cannot switch it back.
        const auto direction = width() >= 400 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // setDirection invalidates the layout, so it is called only when the direction really
        // changes.
        if (_layout->direction() != direction)
            _layout->setDirection(direction);
    }

private:
    QBoxLayout *_layout;
};

// The dialog's content. It keeps no copy of the settings: handlers send a change to the store, and
// the widgets take their values from the store at a render. Only the busy flag, the notice and the
// error come from the bloc's state.
class AppearanceDialogView : public FeatureViewState<AppearanceDialogData> {
public:
    AppearanceDialogView(QDialog *dialog, GitWorkspace &store, PaletteOpenPicker pickOpen, PaletteSavePicker pickSave)
        // Inside the dialog from the start: its theme and fonts size the content.
        : FeatureViewState<AppearanceDialogData>(dialog), _store(&store), _pickOpen(std::move(pickOpen)),
          _pickSave(std::move(pickSave))
    {
        const AppThemeRef theme = appThemeOf(dialog);
        setFixedWidth(appearanceContentWidth);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(appearanceMargin, 0, appearanceMargin, 8);
        layout->setSpacing(8);

        layout->addWidget(sectionHeading(u"Theme"_s, this));
        std::vector<AppSegment<ThemePreference>> themes;
        for (ThemePreference value : {ThemePreference::system, ThemePreference::light, ThemePreference::dark})
            themes.push_back({value, labelOf(value), themeIconOf(value), u"appearance-theme-"_s + toName(value)});
        _theme = new AppSegmented<ThemePreference>(store.theme(), std::move(themes), this, true);
        // This handler is not a coroutine and cannot await, so the store's task is detached. The
        // control gets its value from the store again in buildFeature.
        _theme->connectChangeRequested(this, [this](const ThemePreference &value) {
            if (_store)
                detach(_store->setTheme(value));
        });
        _theme->setObjectName(u"appearance-theme"_s);
        layout->addWidget(_theme);
        layout->addSpacing(12);

        layout->addWidget(sectionHeading(u"Palette"_s, this));
        auto *linkRow = new QHBoxLayout;
        auto *linkText = new QLabel(u"Same palette in light and dark"_s, this);
        _linked = new AppSwitch(store.palettesLinked(), u"Same palette in light and dark"_s, this);
        connect(_linked, &AppSwitch::changeRequested, this, [this](bool linked) { link(linked); });
        _linked->setObjectName(u"appearance-linked"_s);
        linkRow->addWidget(linkText, 1);
        linkRow->addWidget(_linked);
        layout->addLayout(linkRow);

        // All three pickers are built once and kept. Switching the link only changes which of
        // _both and _sides is visible.
        _both = picker(PaletteSide::both);
        layout->addWidget(_both);
        _light = picker(PaletteSide::light);
        _dark = picker(PaletteSide::dark);
        _sides = new SidePickers(_light, _dark, this);
        layout->addWidget(_sides);

        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        _new = new QPushButton(u"New palette…"_s, this);
        _new->setObjectName(u"appearance-palette-new"_s);
        _import = new QPushButton(u"Import palette…"_s, this);
        _import->setObjectName(u"appearance-palette-import"_s);
        for (QPushButton *button : {_new, _import}) {
            // Push buttons in a QDialog are auto-default, so with the focus on one of these Enter
            // would press it in place of Close, the dialog's default button.
            button->setAutoDefault(false);
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        layout->addLayout(buttons);

        _note = new QLabel(u"Your own palettes are adjusted like the built-in ones until text, accents and status "
                           u"colors read on every surface."_s,
                           this);
        _note->setWordWrap(true);
        layout->addWidget(_note);
        _notice = new QLabel(this);
        _notice->setObjectName(u"appearance-palette-notice"_s);
        _notice->setWordWrap(true);
        // The text can be selected, so a path or a message can be copied out of the dialog. The
        // error line below allows the same.
        _notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(_notice);
        _error = new QLabel(this);
        _error->setObjectName(u"appearance-palette-error"_s);
        _error->setWordWrap(true);
        _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(_error);
        layout->addSpacing(12);

        layout->addWidget(sectionHeading(u"Contrast"_s, this));
        std::vector<AppSegment<ContrastPreference>> contrasts;
        for (ContrastPreference value : {ContrastPreference::system, ContrastPreference::standard,
                                         ContrastPreference::medium, ContrastPreference::high})
            contrasts.push_back({value, labelOf(value), std::nullopt, u"appearance-contrast-"_s + toName(value)});
        _contrast = new AppSegmented<ContrastPreference>(store.contrast(), std::move(contrasts), this, true);
        _contrast->connectChangeRequested(this, [this](const ContrastPreference &value) {
            if (_store)
                detach(_store->setContrast(value));
        });
        _contrast->setObjectName(u"appearance-contrast"_s);
        layout->addWidget(_contrast);
        _contrastHint = new QLabel(this);
        _contrastHint->setObjectName(u"appearance-contrast-hint"_s);
        _contrastHint->setWordWrap(true);
        layout->addWidget(_contrastHint);
        layout->addStretch(1);

        connect(_new, &QPushButton::clicked, this, [this] { detach(createPalette(this)); });
        connect(_import, &QPushButton::clicked, this, [this] { detach(importPalette(this)); });
        // The signal covers changes made anywhere, not just in this dialog, so the controls follow
        // the store even when another part of the program alters it.
        connect(&store, &GitWorkspace::changed, this, [this] { requestRender(); });
    }

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override { return std::make_unique<AppearanceDialogBloc>(); }

    void changeEvent(QEvent *event) override
    {
        FeatureViewState<AppearanceDialogData>::changeEvent(event);
        // The window took another theme: inks and swatch borders follow it.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            requestRender();
    }

    // Copies the store's values and the bloc's state into the widgets and writes nothing back. It
    // runs again for each render, so it sets every changing text, icon and visibility instead of
    // relying on the previous pass. With the store gone it returns early and the widgets stay as
    // they were.
    void buildFeature(const State &state) override
    {
        if (!_store)
            return;
        const AppearanceDialogData &data = *state.data();
        const GitWorkspace &store = *_store;
        const AppThemeRef theme = appThemeOf(this);
        const QColor secondary = theme->look.secondaryText;

        _theme->setValue(store.theme());
        _linked->setValue(store.palettesLinked());
        _contrast->setValue(store.contrast());
        _contrastHint->setText(contrastHintOf(store.contrast()));

        const QList<AppPaletteChoice> choices = paletteChoicesOf(store.customPalettes());
        const Brightness shown = shownBrightness();
        const bool linked = store.palettesLinked();
        // Both sides are resolved even while linked, because the single picker shows whichever of
        // them matches the brightness on screen.
        const AppPaletteChoice light = AppPaletteChoice::resolve(store.lightPalette(), store.customPalettes());
        const AppPaletteChoice dark = AppPaletteChoice::resolve(store.darkPalette(), store.customPalettes());
        _both->setVisible(linked);
        _sides->setVisible(!linked);
        // Only the visible picker or pair is refreshed. The hidden one may hold old options, but
        // the render that makes it visible also fills it. While linked in a dark window, the
        // single picker shows the dark palette with dark swatches.
        if (linked)
            _both->show({choices, shown == Brightness::dark ? dark : light, shown, data.busy}, *theme);
        else {
            _light->show({choices, light, Brightness::light, data.busy}, *theme);
            _dark->show({choices, dark, Brightness::dark, data.busy}, *theme);
        }

        _new->setEnabled(!data.busy);
        _import->setEnabled(!data.busy);
        _new->setIcon(appIcon(AppIcon::add, theme->color(SchemeRole::onSurface)));
        _import->setIcon(appIcon(AppIcon::download, theme->color(SchemeRole::onSurface)));
        _notice->setVisible(data.notice.has_value());
        _notice->setText(data.notice.value_or(QString()));
        _error->setVisible(data.error.has_value());
        _error->setText(data.error.value_or(QString()));
        for (QLabel *label : {_note, _notice, _contrastHint})
            setTextInk(label, secondary);
        setTextInk(_error, theme->color(SchemeRole::error));
    }

private:
    // Creates one picker and connects it to the store and to the palette coroutines. Called from
    // the constructor once for each side.
    PalettePicker *picker(PaletteSide side)
    {
        auto *picker = new PalettePicker(side, this);
        picker->onChoose = [this, side](const QString &id) {
            if (!_store)
                return;
            // The side a picker does not cover is passed as none. For an id "x" the light picker
            // sends ("x", none), the dark picker (none, "x") and the linked picker ("x", "x").
            const std::optional<QString> light = side == PaletteSide::dark ? std::nullopt : std::optional(id);
            const std::optional<QString> dark = side == PaletteSide::light ? std::nullopt : std::optional(id);
            detach(_store->setPalettes(light, dark));
        };
        picker->onEdit = [this](const SavedCustomPalette &saved) { detach(editPalette(this, saved)); };
        picker->onExport = [this](const SavedCustomPalette &saved) { detach(exportPalette(this, saved)); };
        picker->onDelete = [this](const SavedCustomPalette &saved) { detach(deletePalette(this, saved)); };
        return picker;
    }

    // The brightness the windows show: the stored choice, or for system the window's own theme.
    Brightness shownBrightness() const
    {
        return shownBrightnessOf(_store ? _store->theme() : ThemePreference::system, appThemeOf(this)->isDark());
    }

    // The level the editor previews with; the platform's increase-contrast setting cannot be read
    // here, so system counts as standard.
    AppThemeContrast editorContrast() const
    {
        return contrastFor(_store ? _store->contrast() : ContrastPreference::system, false);
    }

    // The names already taken, for uniqueName to avoid. Empty when the store is gone.
    QStringList paletteNames() const
    {
        QStringList names;
        if (_store)
            for (const SavedCustomPalette &saved : _store->customPalettes())
                names.append(saved.palette.name);
        return names;
    }

    // The cast holds because createFeatureBloc makes exactly this type. The QPointer lets run
    // notice a bloc that was destroyed while an action was pending.
    QPointer<AppearanceDialogBloc> bloc() { return static_cast<AppearanceDialogBloc *>(&feature()); }
    // Tested before an editor or a question opens: run would ignore a second action too, but only
    // after the user had finished the work.
    bool isBusy() { return feature().data()->busy; }

    // Hands the store the palette the user is looking at along with the new link state. With A for
    // light and B for dark in a dark window, B is sent, so linking can keep what is on screen. The
    // id is sent when unlinking as well.
    void link(bool linked)
    {
        if (!_store)
            return;
        const QString id = shownBrightness() == Brightness::light ? _store->lightPalette() : _store->darkPalette();
        detach(_store->setPalettesLinked(linked, id));
    }

    // Opens the editor on a start palette and stores the result as a new one. It is static and
    // takes a QPointer because the view can be destroyed while the editor is open; a member
    // coroutine would be left with a dangling this.
    static QCoro::Task<> createPalette(QPointer<AppearanceDialogView> self)
    {
        if (!self || !self->_store || self->isBusy())
            co_return;
        // This reference is used only up to the first co_await. After that the store is reached
        // through the QPointer again.
        GitWorkspace &store = *self->_store;
        const Brightness shown = self->shownBrightness();
        // Fixed before the editor opens, so a change of theme or link during the editing does not
        // alter which sides the new palette is chosen for.
        const PaletteTargets targets = paletteTargetsOf(store.palettesLinked(), shown);
        const QString name = CustomPalette::uniqueName(u"Custom palette"_s, self->paletteNames());
        const CustomPalette start =
            newPaletteStart(name, AppPaletteChoice::resolve(store.lightPalette(), store.customPalettes()),
                            AppPaletteChoice::resolve(store.darkPalette(), store.customPalettes()));
        QCoro::Task<std::optional<CustomPalette>> editing =
            showPaletteEditor(self, self->editorContrast(), true, shown == Brightness::dark, start);
        const std::optional<CustomPalette> edited = co_await editing;
        // Covers a cancelled editor as well as a view or store that went away during the wait. The
        // view must be tested before its _store is read.
        if (!edited || !self || !self->_store)
            co_return;
        // The action captures the store and plain values but nothing of the view, so its work does
        // not depend on the dialog still being there.
        QPointer<GitWorkspace> owner = self->_store;
        const CustomPalette palette = *edited;
        AppearanceAction action = [owner, palette, targets]() -> QCoro::Task<std::optional<QString>> {
            // Captures of a lambda coroutine live in the closure, not in the coroutine frame.
            // Copied into locals before the first co_await, they stay usable even if the closure
            // is destroyed while the action is suspended. The other actions below do the same.
            const QPointer<GitWorkspace> target = owner;
            const CustomPalette saving = palette;
            const PaletteTargets sides = targets;
            // None means no sentence: the action ends without a result line.
            if (!target)
                co_return std::nullopt;
            QCoro::Task<SavedCustomPalette> storing = target->saveCustomPalette(saving, std::nullopt, sides.light, sides.dark);
            const SavedCustomPalette stored = co_await storing;
            // Uses the name in the palette the store returned, not the one that was sent, so the
            // sentence matches what was stored.
            const QString sentence = u"Saved "_s + stored.palette.name + u"."_s;
            co_return sentence;
        };
        QCoro::Task<> running = AppearanceDialogBloc::run(self->bloc(), std::move(action));
        co_await running;
    }

    // The palette is taken by value because the caller's reference leads into a picker, whose
    // _current may change while the editor is open. Unlike createPalette it passes the palette's
    // id to the store and no target sides.
    static QCoro::Task<> editPalette(QPointer<AppearanceDialogView> self, SavedCustomPalette saved)
    {
        if (!self || !self->_store || self->isBusy())
            co_return;
        QCoro::Task<std::optional<CustomPalette>> editing = showPaletteEditor(
            self, self->editorContrast(), false, self->shownBrightness() == Brightness::dark, saved.palette);
        const std::optional<CustomPalette> edited = co_await editing;
        if (!edited || !self || !self->_store)
            co_return;
        QPointer<GitWorkspace> owner = self->_store;
        const CustomPalette palette = *edited;
        const QString id = saved.id;
        AppearanceAction action = [owner, palette, id]() -> QCoro::Task<std::optional<QString>> {
            const QPointer<GitWorkspace> target = owner;
            const CustomPalette saving = palette;
            const QString savedId = id;
            if (!target)
                co_return std::nullopt;
            QCoro::Task<SavedCustomPalette> storing = target->saveCustomPalette(saving, savedId);
            const SavedCustomPalette stored = co_await storing;
            const QString sentence = u"Saved "_s + stored.palette.name + u"."_s;
            co_return sentence;
        };
        QCoro::Task<> running = AppearanceDialogBloc::run(self->bloc(), std::move(action));
        co_await running;
    }

    // Needs no busy test of its own: the file picker opens inside the action, so run turns a
    // second call away before anything is shown, and the busy state also covers the time the file
    // picker is open.
    static QCoro::Task<> importPalette(QPointer<AppearanceDialogView> self)
    {
        if (!self || !self->_store)
            co_return;
        const PaletteTargets targets = paletteTargetsOf(self->_store->palettesLinked(), self->shownBrightness());
        QPointer<GitWorkspace> owner = self->_store;
        // Copied out of the view now, because the action must not reach back into it later.
        PaletteOpenPicker pick = self->_pickOpen;
        AppearanceAction action = [owner, pick, targets]() -> QCoro::Task<std::optional<QString>> {
            const QPointer<GitWorkspace> target = owner;
            const PaletteOpenPicker picker = pick;
            const PaletteTargets sides = targets;
            QCoro::Task<std::optional<QString>> asking = picker();
            const std::optional<QString> path = co_await asking;
            if (!path || !target)
                co_return std::nullopt;
            // An exception from reading or storing leaves the action here, and run shows its
            // wording in the error line.
            QCoro::Task<CustomPalette> reading = readPaletteFile(*path);
            const CustomPalette read = co_await reading;
            // Reading the file was another wait, so the store is tested a second time before it is
            // used.
            if (!target)
                co_return std::nullopt;
            // Collected after the file has been read, so palettes saved during the waits count as
            // taken too.
            QStringList names;
            for (const SavedCustomPalette &saved : target->customPalettes())
                names.append(saved.palette.name);
            const CustomPalette renamed = read.renamed(CustomPalette::uniqueName(read.name, names));
            QCoro::Task<SavedCustomPalette> storing =
                target->saveCustomPalette(renamed, std::nullopt, sides.light, sides.dark);
            const SavedCustomPalette stored = co_await storing;
            const QString sentence = u"Imported "_s + stored.palette.name + u"."_s;
            co_return sentence;
        };
        QCoro::Task<> running = AppearanceDialogBloc::run(self->bloc(), std::move(action));
        co_await running;
    }

    // Works on the copy made at the click and does not need the store. What gets written is the
    // palette as it was then, even if it is edited or deleted while the file picker is open.
    static QCoro::Task<> exportPalette(QPointer<AppearanceDialogView> self, SavedCustomPalette saved)
    {
        if (!self)
            co_return;
        PaletteSavePicker pick = self->_pickSave;
        AppearanceAction action = [pick, saved]() -> QCoro::Task<std::optional<QString>> {
            const PaletteSavePicker picker = pick;
            const CustomPalette palette = saved.palette;
            QCoro::Task<std::optional<QString>> asking = picker(paletteFileName(palette));
            const std::optional<QString> path = co_await asking;
            if (!path)
                co_return std::nullopt;
            // A temporary sibling renamed over the target: a failed write leaves the old file whole.
            writeFileAtomically(*path, palette.encode().toUtf8(), 0644);
            // Reached only when the write did not throw, so the notice cannot name a file that
            // failed to be written.
            const QString sentence = u"Exported "_s + palette.name + u" to "_s + *path + u"."_s;
            co_return sentence;
        };
        QCoro::Task<> running = AppearanceDialogBloc::run(self->bloc(), std::move(action));
        co_await running;
    }

    // Asks first and starts the action only after a yes, so the bloc is not busy while the
    // question is open. Cancelling leaves both result lines as they were.
    static QCoro::Task<> deletePalette(QPointer<AppearanceDialogView> self, SavedCustomPalette saved)
    {
        if (!self || self->isBusy())
            co_return;
        // Kept apart from the store, since the sentence is shown when the palette is no longer
        // there to be asked for its name.
        const QString name = saved.palette.name;
        ConfirmOptions options;
        options.message = u"An appearance that uses it goes back to the quorl palette. Export the palette first to "
                          u"keep a copy."_s;
        options.confirmKey = u"appearance-palette-delete-confirm"_s;
        QCoro::Task<bool> asking = confirmAction(self, u"Delete "_s + name + u"?"_s, u"Delete palette"_s, true, options);
        const bool confirmed = co_await asking;
        if (!confirmed || !self || !self->_store)
            co_return;
        QPointer<GitWorkspace> owner = self->_store;
        const QString id = saved.id;
        AppearanceAction action = [owner, id, name]() -> QCoro::Task<std::optional<QString>> {
            const QPointer<GitWorkspace> target = owner;
            const QString deleting = id;
            // Built before the wait because name is a capture, which may be gone once the action
            // resumes.
            const QString sentence = u"Deleted "_s + name + u"."_s;
            if (!target)
                co_return std::nullopt;
            QCoro::Task<> removing = target->deleteCustomPalette(deleting);
            co_await removing;
            co_return sentence;
        };
        QCoro::Task<> running = AppearanceDialogBloc::run(self->bloc(), std::move(action));
        co_await running;
    }

    // Becomes null when the store is destroyed, which is what the tests in the handlers and
    // coroutines rely on.
    QPointer<GitWorkspace> _store;
    // Both pickers come from the caller, so the import and export steps do not depend on a
    // particular file panel. They answer with a path, or none when cancelled.
    PaletteOpenPicker _pickOpen;
    PaletteSavePicker _pickSave;
    AppSegmented<ThemePreference> *_theme;
    AppSwitch *_linked;
    PalettePicker *_both;
    PalettePicker *_light;
    PalettePicker *_dark;
    SidePickers *_sides;
    QPushButton *_new;
    QPushButton *_import;
    QLabel *_note;
    QLabel *_notice;
    QLabel *_error;
    AppSegmented<ContrastPreference> *_contrast;
    QLabel *_contrastHint;
};

}  // namespace

AppearanceDialog::AppearanceDialog(GitWorkspace &store, PaletteOpenPicker pickOpen, PaletteSavePicker pickSave,
                                   QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"appearance-dialog"_s);
    setWindowTitle(u"Appearance"_s);
    // The window's theme reaches the dialog, again whenever the window takes another.
    setAttribute(Qt::WA_WindowPropagation);
    auto *layout = new QVBoxLayout(this);
    // No side margins here: the heading, the view and the button row each bring their own 24, so
    // the scroll area can reach the dialog's edges.
    layout->setContentsMargins(0, 20, 0, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(u"Appearance"_s, this);
    heading->setFont(appThemeOf(this)->text.titleLarge);
    heading->setContentsMargins(appearanceMargin, 0, appearanceMargin, 0);
    layout->addWidget(heading);

    auto *view = new AppearanceDialogView(this, store, std::move(pickOpen), std::move(pickSave));
    // The view is rendered once before the scroll area is built around it, so its texts and
    // visibility are already in place.
    view->feature();
    view->render();
    QScrollArea *scroll = dialogScrollArea(view, appearanceContentWidth, this);
    // The only stretch in the column: spare height goes to the scroll area, while the heading and
    // Close stay in view.
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(appearanceMargin, 0, appearanceMargin, 0);
    buttons->addStretch(1);
    auto *close = new QPushButton(u"Close"_s, this);
    close->setObjectName(u"appearance-close"_s);
    close->setDefault(true);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Choices go to the store as they are made, so there is nothing left to apply and accept
    // merely ends the dialog.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Opens the dialog modal to its window and completes once it has finished, whether accepted or
// rejected. The store reference is used only to construct the dialog, before the wait.
QCoro::Task<> showAppearanceDialog(QWidget *parent, GitWorkspace &store, PaletteOpenPicker pickOpen,
                                   PaletteSavePicker pickSave)
{
    QPointer<AppearanceDialog> dialog = new AppearanceDialog(store, std::move(pickOpen), std::move(pickSave), parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // open returns at once and the dialog can finish only through later events, so the signal is
    // not missed by awaiting it after opening. The cast gives the pointer the class that declares
    // the signal.
    auto finished = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await finished;
    // The parent may have deleted the dialog during the wait. Otherwise deletion is deferred, as
    // this can resume while the dialog is still emitting finished.
    if (dialog)
        dialog->deleteLater();
}

// The form for normal use: it supplies the program's own file panels and leaves the rest to the
// other overload.
QCoro::Task<> showAppearanceDialog(QWidget *parent, GitWorkspace &store)
{
    PaletteOpenPicker pickOpen = [] { return pickPaletteFile(); };
    PaletteSavePicker pickSave = [](QString suggested) { return pickJsonSaveFile(std::move(suggested)); };
    QCoro::Task<> showing = showAppearanceDialog(parent, store, std::move(pickOpen), std::move(pickSave));
    co_await showing;
}

}  // namespace quorl
