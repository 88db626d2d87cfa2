/*
 * Restyles Qt's standard widgets on top of the Fusion style, taking colours, radii and sizes from
 * the current theme. Qt first asks for sizes and sub-rectangles, then calls the draw methods with
 * the resulting rectangles, so measuring and drawing must agree on the same margins. Controls
 * reserve a strip around their visible body where the focus halo is painted. The theme is read
 * afresh on each call, so a replaced theme shows at the next paint, while sizes change once
 * layouts ask again. Whatever is not handled here goes on to Fusion.
 */
#include "shared/theme/app_style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

namespace quorl {

namespace {

// Picks the tint laid over a control's background. The order matters: a pressed or checked control
// is usually also under the mouse, and the pressed tint has to win. Transparent means that no tint
// is painted.
QColor overlay(const ComponentLook &look, const QStyleOption *option)
{
    const bool enabled = option->state & QStyle::State_Enabled;
    if (!enabled)
        return Qt::transparent;
    if (option->state & (QStyle::State_Sunken | QStyle::State_On))
        return look.pressed;
    if (option->state & QStyle::State_MouseOver)
        return look.hover;
    return Qt::transparent;
}

// Qt sets State_KeyboardFocusChange when focus has been moved with the keyboard, so a button that
// merely got focus from a click shows no halo.
bool hasKeyboardFocus(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// Shrinks a widget's rectangle to the path of its border. The whole pixels leave room for the
// halo, and the extra half pixel puts a 1 px pen on pixel centres, which keeps it sharp under
// antialiasing. With the margin of 3, a 100 x 38 rectangle gives a 93 x 31 path starting at (3.5,
// 3.5).
QRectF inner(const QRect &rect) { return QRectF(rect).adjusted(AppStyle::haloMargin + 0.5, AppStyle::haloMargin + 0.5,
                                                               -AppStyle::haloMargin - 0.5, -AppStyle::haloMargin - 0.5); }

}  // namespace

// The proxy takes ownership of the Fusion style it wraps. The theme must not be null, since the
// methods dereference it without a check.
AppStyle::AppStyle(AppThemeRef theme) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), _theme(std::move(theme))
{
}

void AppStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // WA_Hover makes Qt repaint the widget when the mouse enters or leaves. Without it the hover
    // tint could appear late or linger.
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget) || qobject_cast<QLineEdit *>(widget))
        widget->setAttribute(Qt::WA_Hover);
    if (auto *menu = qobject_cast<QMenu *>(widget)) {
        // The menu panel is drawn with rounded corners, so the window behind them has to be
        // see-through and without a system frame; otherwise the corners would show as filled
        // squares.
        menu->setAttribute(Qt::WA_TranslucentBackground);
        menu->setWindowFlag(Qt::FramelessWindowHint);
    }
}

void AppStyle::unpolish(QWidget *widget) { QProxyStyle::unpolish(widget); }

// Paints the background shared by push buttons, tool buttons and combo boxes. A primary button is
// filled, a flat one has no background of its own, and the rest are outlined. The tint and the
// halo follow in that order, so both lie above the fill.
void AppStyle::drawButtonPanel(const QStyleOption *option, QPainter *painter, bool flat, bool primary) const
{
    const ComponentLook &look = _theme->look;
    const QRectF r = inner(option->rect);
    const double radius = look.buttonRadius;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = option->state & State_Enabled;
    if (primary) {
        // A Button colour equal to the theme's control colour counts as not customised and is
        // replaced by the primary colour. Any other colour in the widget's palette is used as the
        // fill, which is how a single button can get its own.
        QColor fill = option->palette.color(QPalette::Button) == look.control ? _theme->color(SchemeRole::primary)
                                                                               : option->palette.color(QPalette::Button);
        if (!enabled)
            fill = QColor(_theme->color(SchemeRole::onSurface)), fill.setAlphaF(0.12);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(r, radius, radius);
    } else if (!flat) {
        painter->setBrush(look.control);
        const OutlineSide side = hasKeyboardFocus(option) ? look.outlinedButtonFocusedSide : look.outlinedButtonSide;
        painter->setPen(QPen(side.color, side.width));
        // Keeps the outer edge in place whatever the border's width, so a button does not seem to
        // grow on focus. At width 1 nothing moves; at width 2 the path goes in by 0.5 while the
        // pen reaches 1 px outwards, which ends at the same half pixel outside r.
        painter->drawRoundedRect(r.adjusted(side.width / 2 - 0.5, side.width / 2 - 0.5, 0.5 - side.width / 2,
                                            0.5 - side.width / 2),
                                 radius, radius);
    }
    const QColor over = overlay(look, option);
    if (over.alpha() > 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(over);
        painter->drawRoundedRect(r, radius, radius);
    }
    if (hasKeyboardFocus(option)) {
        // An outlined button has already drawn its focused border above, so its halo gets a
        // transparent side. Filled and flat buttons have no border and get a 1 px primary one
        // here.
        FocusHaloInputBorder halo{{Qt::transparent, 1}, radius, 4, look.focusHalo, 2};
        if (primary || flat)
            halo.side = {_theme->color(SchemeRole::primary), 1};
        halo.paint(*painter, r);
    }
    painter->restore();
}

// Paints a text field's background and then one border. Disabled comes first, then focus, then the
// resting state; error picks a variant in the last two but is not shown on a disabled field.
// Unlike on buttons, any focus counts here, also from a mouse click.
void AppStyle::drawFieldFrame(const QStyleOption *option, QPainter *painter, bool error) const
{
    const QRectF r = inner(option->rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = option->state & State_Enabled;
    painter->setPen(Qt::NoPen);
    painter->setBrush(_theme->look.control);
    painter->drawRoundedRect(r, _theme->look.fieldRadius, _theme->look.fieldRadius);
    if (!enabled) {
        // The border is dereferenced unchecked here and in the resting case below, so the theme
        // must supply one for each of these shapes.
        const ShapeLook &b = _theme->disabledFieldBorder;
        painter->setPen(QPen(b.border->color, b.border->width));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r, b.cornerRadius, b.cornerRadius);
    } else if (option->state & State_HasFocus) {
        (error ? _theme->focusedErrorFieldBorder : _theme->focusedFieldBorder).paint(*painter, r);
    } else {
        const ShapeLook &b = error ? _theme->errorFieldBorder : _theme->enabledFieldBorder;
        painter->setPen(QPen(b.border->color, b.border->width));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(r, b.cornerRadius, b.cornerRadius);
    }
    painter->restore();
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    const ComponentLook &look = _theme->look;
    // A case that returns without painting is deliberate: it keeps Fusion from adding its own
    // version of that element.
    switch (element) {
    case PE_PanelButtonCommand: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool flat = button && (button->features & QStyleOptionButton::Flat);
        // Flat wins over the default, destructive and filled marks. CE_PushButtonLabel repeats
        // this rule to choose the text colour, so change both together, or the text may no longer
        // stand out from its background.
        const bool primary = !flat && ((button && (button->features & QStyleOptionButton::DefaultButton)) ||
                                       (widget && (widget->property("destructive").toBool() ||
                                                   widget->property("filled").toBool())));
        drawButtonPanel(option, painter, flat, primary);
        return;
    }
    case PE_PanelButtonTool:
    case PE_PanelButtonBevel:
        // Tool buttons and bevels are treated as flat: they show nothing at rest, and only a tint
        // or halo when their state calls for it.
        drawButtonPanel(option, painter, true, false);
        return;
    case PE_FrameFocusRect:
        // Focus is shown by each control's halo.
        return;
    case PE_PanelLineEdit: {
        const bool error = widget && widget->property("fieldError").toBool();
        // The editor inside an editable combo box paints nothing, because the combo box has
        // already drawn the panel around it.
        if (widget && qobject_cast<const QComboBox *>(widget->parentWidget()))
            return;
        // A frameless field (setFrame(false)) sits inside a frame of its owner's.
        if (const auto *edit = qobject_cast<const QLineEdit *>(widget); edit && !edit->hasFrame())
            return;
        drawFieldFrame(option, painter, error);
        return;
    }
    // The line edit's panel above already includes the border, so a separate frame would be drawn
    // twice.
    case PE_FrameLineEdit:
        return;
    case PE_PanelMenu:
    case PE_FrameMenu: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(look.popup);
        painter->setPen(QPen(look.popupBorder.color, look.popupBorder.width));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), look.menuRadius, look.menuRadius);
        painter->restore();
        return;
    }
    case PE_PanelTipLabel: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(look.popup);
        painter->setPen(QPen(look.popupBorder.color, 1));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->restore();
        return;
    }
    case PE_IndicatorCheckBox: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The indicator metrics give an 18 px square, so the box is 15 px wide and a 1 px pen
        // around it stays on whole pixels.
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        // The partly checked state gets the same filled box as the checked one; only the mark
        // drawn inside differs.
        const bool on = option->state & (State_On | State_NoChange);
        const bool enabled = option->state & State_Enabled;
        QColor accent = enabled ? _theme->color(SchemeRole::primary) : look.disabledFieldBorder;
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
        } else {
            painter->setPen(QPen(enabled ? look.fieldBorder : look.disabledFieldBorder, 1));
            painter->setBrush(look.control);
        }
        painter->drawRoundedRect(box, 4, 4);
        if (option->state & State_On) {
            QPen pen(_theme->color(SchemeRole::onPrimary), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            const QPointF c = box.center();
            // The tick is sized in quarters of the box. For a 15 px box s is 3.75, so it runs from
            // 5.25 left of the centre, down to a corner 4.125 below it, and up to a point 5.625
            // right and 4.125 above.
            const double s = box.width() / 4;
            painter->drawPolyline(QPolygonF{{c.x() - 1.4 * s, c.y()}, {c.x() - 0.3 * s, c.y() + 1.1 * s},
                                            {c.x() + 1.5 * s, c.y() - 1.1 * s}});
        } else if (option->state & State_NoChange) {
            painter->setPen(QPen(_theme->color(SchemeRole::onPrimary), 1.8, Qt::SolidLine, Qt::RoundCap));
            // In a 15 px box the dash is 7 px long, as 4 px are left free on each side.
            painter->drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
        }
        if (hasKeyboardFocus(option)) {
            FocusHaloInputBorder halo{{Qt::transparent, 0}, 4, 4, look.focusHalo, 2};
            halo.paint(*painter, box);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorRadioButton: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool on = option->state & State_On;
        painter->setPen(QPen(on ? _theme->color(SchemeRole::primary) : look.fieldBorder, on ? 1.5 : 1));
        painter->setBrush(look.control);
        painter->drawEllipse(box);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(_theme->color(SchemeRole::primary));
            // Insetting the 15 px circle by 4 on each side leaves a 7 px dot.
            painter->drawEllipse(box.adjusted(4, 4, -4, -4));
        }
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void AppStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const
{
    const ComponentLook &look = _theme->look;
    switch (element) {
    case CE_PushButtonLabel: {
        auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button)
            break;
        // The option is const, so the text colour is changed in a copy, and Fusion then lays out
        // and draws the label from that copy.
        QStyleOptionButton copy = *button;
        const bool flat = button->features & QStyleOptionButton::Flat;
        const bool destructive = widget && widget->property("destructive").toBool();
        const bool primary = !flat && (destructive || (widget && widget->property("filled").toBool()) ||
                                       (button->features & QStyleOptionButton::DefaultButton));
        // A destructive button keeps the text colour of its own palette, matching drawButtonPanel,
        // which can take the fill from the same palette.
        const QColor text = destructive ? option->palette.color(QPalette::ButtonText)
                            : primary   ? _theme->color(SchemeRole::onPrimary)
                                    : (button->features & QStyleOptionButton::Flat ? _theme->color(SchemeRole::primary)
                                                                                     : _theme->color(SchemeRole::onSurface));
        copy.palette.setColor(QPalette::ButtonText, text);
        // An outlined button whose text warns.
        if (!primary && !flat && widget && widget->property("errorInk").toBool())
            copy.palette.setColor(QPalette::ButtonText, _theme->color(SchemeRole::error));
        // Comes last so that the disabled colour replaces whichever one was chosen above,
        // including the error colour.
        if (!(option->state & State_Enabled)) {
            QColor off = _theme->color(SchemeRole::onSurface);
            off.setAlphaF(0.38);
            copy.palette.setColor(QPalette::ButtonText, off);
        }
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    case CE_MenuItem: {
        auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->save();
            painter->setPen(QPen(look.divider, 1));
            // sizeFromContents makes a separator 9 px high, so the line has 4 px above and below
            // it.
            const int y = option->rect.center().y();
            painter->drawLine(option->rect.left() + 4, y, option->rect.right() - 4, y);
            painter->restore();
            return;
        }
        if (item && (item->state & State_Selected) && (item->state & State_Enabled)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(look.hover);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(4, 0, -4, 0), 6, 6);
            painter->restore();
            QStyleOptionMenuItem copy = *item;
            // The rounded highlight is already painted, so the selected flag is removed before
            // Fusion draws the text; otherwise Fusion would cover it with its own highlight. A
            // selected but disabled item skips this branch and is left to Fusion entirely.
            copy.state &= ~State_Selected;
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
        break;
    }
    case CE_MenuBarItem: {
        auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            break;
        painter->save();
        const bool enabled = option->state & State_Enabled;
        if (enabled && (option->state & (State_Selected | State_Sunken))) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(look.hover);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 4, 4);
        }
        QColor ink = _theme->color(SchemeRole::onSurface);
        if (!enabled)
            ink.setAlphaF(0.38);
        painter->setPen(ink);
        // TextShowMnemonic turns the "&" in the item's text into an underline instead of printing
        // it.
        painter->drawText(option->rect, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, item->text);
        painter->restore();
        return;
    }
    case CE_MenuEmptyArea:
    case CE_MenuBarEmptyArea:
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    const ComponentLook &look = _theme->look;
    switch (control) {
    case CC_ComboBox: {
        // A combo box looks like an outlined button. Its current text is not drawn here, since
        // QComboBox draws that as a separate control element.
        drawButtonPanel(option, painter, false, false);
        const QRect arrow = subControlRect(control, option, SC_ComboBoxArrow, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(look.secondaryText, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = QRectF(arrow).center();
        // A chevron 8 px wide and 4 px high, centred in the arrow area that subControlRect
        // reserves.
        painter->drawPolyline(QPolygonF{{c.x() - 4, c.y() - 2}, {c.x(), c.y() + 2}, {c.x() + 4, c.y() - 2}});
        painter->restore();
        return;
    }
    case CC_ScrollBar: {
        auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            break;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        ScrollThumbStates states;
        // These flags belong to the bar as a whole, so hovering over the empty track also
        // highlights the thumb. Only the thumb is painted; track and end buttons stay invisible.
        states.dragged = bar->state & State_Sunken;
        states.hovered = bar->state & State_MouseOver;
        painter->setPen(Qt::NoPen);
        painter->setBrush(toQColor(AppThemePalette::scrollThumb(_theme->scheme(), states)));
        // The 2 px taken off each long side undo the 4 px that pixelMetric adds to the bar's
        // extent, so the thumb comes out as thick as the theme's scrollbarThickness.
        const QRectF thumb = bar->orientation == Qt::Vertical
                                 ? QRectF(handle).adjusted(2, 0, -2, 0)
                                 : QRectF(handle).adjusted(0, 2, 0, -2);
        painter->drawRoundedRect(thumb, 4, 4);
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    const ComponentLook &look = _theme->look;
    switch (metric) {
    case PM_ButtonMargin:
        return int(look.buttonPaddingX) * 2;
    case PM_DefaultFrameWidth:
        if (qobject_cast<const QLineEdit *>(widget))
            return haloMargin + 1;
        break;
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
    case PM_ToolBarIconSize:
        return int(look.iconSize);
    case PM_ScrollBarExtent:
        return int(look.scrollbarThickness) + 4;
    case PM_ScrollBarSliderMin:
        return 24;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        // The check box and radio drawing use fixed insets, so another size here changes the
        // proportions of their marks.
        return 18;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return 8;
    case PM_MenuPanelWidth:
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return 4;
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
        return 8;
    case PM_LayoutLeftMargin:
    case PM_LayoutRightMargin:
    case PM_LayoutTopMargin:
    case PM_LayoutBottomMargin:
        return 12;
    case PM_ToolTipLabelFrameWidth:
        return 6;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                 const QWidget *widget) const
{
    const ComponentLook &look = _theme->look;
    // The halo margin is added on both sides of the theme's height. A buttonHeight of 32 gives 38
    // here; inner then yields a 31 px path, and the 1 px outline brings the visible button back to
    // 32.
    const int outer = int(look.buttonHeight) + 2 * haloMargin;
    switch (type) {
    case CT_PushButton: {
        const int width = size.width() + 2 * int(look.buttonPaddingX) + 2 * haloMargin;
        // The width never falls below the height, so a button with a very short label is at least
        // square.
        return {qMax(width, outer), outer};
    }
    case CT_ToolButton:
        // The visible part is at least buttonHeight in both directions before the margin is added.
        // With a height of 32 and a padding of 4, a 20 px icon needs only 28, so the button
        // becomes 32 + 6 = 38 px square.
        return {qMax(size.width() + 2 * int(look.iconButtonPadding), int(look.buttonHeight)) + 2 * haloMargin,
                qMax(size.height() + 2 * int(look.iconButtonPadding), int(look.buttonHeight)) + 2 * haloMargin};
    case CT_LineEdit:
        return {size.width() + 2 * int(look.fieldPaddingX), qMax(size.height(), outer)};
    case CT_ComboBox: {
        QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
        return {s.width() + 2 * haloMargin + 8, outer};
    }
    case CT_MenuItem: {
        QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
        auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        // Separators need their own height, as they would otherwise take the 28 px of a normal
        // item.
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator)
            return {s.width(), 9};
        return {s.width(), 28};
    }
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                               const QWidget *widget) const
{
    if (control == CC_ComboBox) {
        // Works inside the halo margin, so the parts line up with the visible panel. In a 100 px
        // wide box r covers columns 3 to 96; the arrow takes 72 to 95 and the edit field ends at
        // 70, so the two never overlap. Changing the 24 means changing the 26 as well.
        const QRect r = option->rect.adjusted(haloMargin, haloMargin, -haloMargin, -haloMargin);
        switch (sub) {
        case SC_ComboBoxArrow:
            return QRect(r.right() - 24, r.top(), 24, r.height());
        case SC_ComboBoxEditField:
            return r.adjusted(int(_theme->look.fieldPaddingX), 0, -26, 0);
        case SC_ComboBoxFrame:
            return r;
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                        QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_LineEdit_PasswordCharacter:
        return 0x2022;  // "•"
    case SH_ComboBox_Popup:
        // Zero makes the list drop down from the box instead of opening like a menu over the
        // current item.
        return 0;
    case SH_Menu_Scrollable:
        // A menu too tall for the screen scrolls instead of breaking into several columns.
        return 1;
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;
    case SH_ToolTip_WakeUpDelay:
        return 500;
    default:
        break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// The rectangle is used as given, without the margin that inner takes off, so the caller must
// leave room around it for the halo. The halo's numbers equal those in drawButtonPanel; keep them
// the same so that custom controls match the standard ones.
void paintFocusRing(QPainter &painter, const QRectF &rect, double radius, const BuiltAppTheme &theme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const FocusHaloInputBorder halo{{theme.color(SchemeRole::primary), 1}, radius, 4, theme.look.focusHalo, 2};
    halo.paint(painter, rect);
    painter.restore();
}

}  // namespace quorl
