/*
 * Builds and paints small form controls whose shown value changes only when their owner sets it.
 * In the segmented control a click or an arrow key goes from the segment button to the base
 * widget, on to segmentChosen and from there out as a request; the owner's answer comes back
 * through setSegments, which updates or rebuilds the buttons. The checkbox and the switch keep
 * their own _value beside Qt's checked state and put Qt's state back whenever a click or call
 * makes the two differ. Painted colours are read from the theme at each paint, while label colours
 * are set when the labels are built or their state changes.
 */
#include "shared/kit/small_controls.h"

#include "shared/kit/custom_tooltip.h"
#include "shared/kit/provider_mark.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_style.h"
#include "shared/theme/app_theme_builder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorl {

QPushButton *dialogButton(const QString &text, const QString &key, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    // In a QDialog a push button is auto-default unless told otherwise, and the focused one would
    // then take Return.
    button->setAutoDefault(false);
    if (filled)
        button->setProperty("filled", true);
    return button;
}

void clearLayoutLater(QLayout *layout)
{
    // takeAt(0) moves the remaining items down, so index 0 is taken until it returns null.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Without a name, the outgoing widget cannot be found in place of a new one built
            // under the same key before the deletion runs.
            widget->setObjectName(QString());
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item to the caller. Deleting a widget's item does not delete the
        // widget, which stays alive until deleteLater takes effect.
        delete item;
    }
}

namespace {

// Presents a segment to assistive tools as a radio button, reading selection and text from the
// live button at each query. The casts below hold because the constructor accepts nothing but an
// AppSegmentButton.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(AppSegmentButton *button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The segment button is never made checkable in Qt's sense, so both flags are filled in
        // here; the base state supplies the rest, such as focus and disabled.
        s.checkable = true;
        s.checked = static_cast<AppSegmentButton *>(widget())->isSelectedSegment();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        // The generic widget interface knows nothing of a button's text, so the name is answered
        // here and other kinds of text are left to the base.
        if (t == QAccessible::Name)
            return static_cast<AppSegmentButton *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// Qt calls this for objects of other classes too; null tells it to go on to the next factory. A
// returned interface belongs to Qt's accessibility cache.
QAccessibleInterface *segmentAccessible(const QString &, QObject *object)
{
    if (auto *button = qobject_cast<AppSegmentButton *>(object))
        return new SegmentAccessible(button);
    return nullptr;
}

}  // namespace

AppSegmentedBase::AppSegmentedBase(QWidget *parent, bool expand) : QWidget(parent), _expand(expand)
{
    // A function-local static runs its initialiser once, so the factory is installed by the first
    // control built and not again by later ones.
    static const bool installed = [] {
        QAccessible::installFactory(segmentAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(2, 2, 2, 2);
    _row->setSpacing(0);
    setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The 28 px segment height plus the 2 px margins above and below.
    setMinimumHeight(32);
}

// Called for each change of value or interactivity, so it has a cheap path that keeps the buttons
// and a full path that replaces them. Keeping them preserves the keyboard focus and lets the
// selection fade.
void AppSegmentedBase::setSegments(const std::vector<AppSegmentView> &segments, std::optional<int> selected,
                                   bool interactive)
{
    _selected = selected;
    // The same segments: only the selection changes (a key or click handler may be running on one).
    bool same = _views.size() == segments.size() && _interactive == interactive;
    // The first difference in count, interactivity, label, key, icon or mark clears same and ends
    // the loop.
    for (std::size_t i = 0; same && i < segments.size(); ++i)
        same = _views[i].label == segments[i].label && _views[i].key == segments[i].key &&
               _views[i].icon == segments[i].icon && _views[i].mark == segments[i].mark;
    if (same) {
        // With no selection the comparison is false for each button, so all of them are
        // deselected.
        for (int i = 0; i < _buttons.size(); ++i)
            _buttons[i]->setSelectedSegment(selected && *selected == i);
        return;
    }
    for (AppSegmentButton *button : _buttons) {
        // The old buttons vanish at once but are deleted later, since this call may come from
        // inside one of their own handlers.
        button->hide();
        button->deleteLater();
    }
    _buttons.clear();
    _views = segments;
    _interactive = interactive;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // A new button starts fully selected or fully unselected, so a rebuild shows no fade.
        auto *button = new AppSegmentButton(this, segments[i], selected && *selected == int(i), interactive);
        _row->addWidget(button, _expand ? 1 : 0);
        _buttons.append(button);
    }
}

// The bounds check also drops the -1 that indexOf gives for a button already taken out of _buttons
// by a rebuild.
void AppSegmentedBase::choose(int index)
{
    if (_interactive && index >= 0 && index < _buttons.size())
        segmentChosen(index);
}

// Does not wrap around: with three segments and index 1 selected, Right asks for 2, and a further
// Right from 2 gives 3, which is out of range and returns false.
bool AppSegmentedBase::handleArrow(int key, bool pressOrRepeat)
{
    if (!_interactive || !pressOrRepeat || (key != Qt::Key_Right && key != Qt::Key_Left) || _buttons.isEmpty())
        return false;
    int next;
    // With nothing selected there is no place to step from: Right enters at the first segment and
    // Left is not used.
    if (!_selected) {
        if (key != Qt::Key_Right)
            return false;
        next = 0;
    } else {
        next = *_selected + (key == Qt::Key_Right ? 1 : -1);
        if (next < 0 || next >= _buttons.size())
            return false;
    }
    segmentChosen(next);
    // segmentChosen may have led the owner to replace or shorten the segments, so the index is
    // checked again and the button is looked up only now. Focus moves even if the owner kept the
    // old value.
    if (next < _buttons.size())
        _buttons[next]->setFocus(key == Qt::Key_Right ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AppSegmentedBase::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(toQColor(theme->tokens().insetColor()));
    painter.setPen(QPen(theme->look.popupBorder.color, theme->look.popupBorder.width));
    // A pen is centred on its path; the half-pixel inset keeps a one-pixel border sharp and inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

AppSegmentButton::AppSegmentButton(AppSegmentedBase *owner, const AppSegmentView &view, bool selected,
                                   bool interactive)
    : QAbstractButton(owner), _owner(owner), _view(view), _selected(selected), _interactive(interactive),
      _selectedness(selected ? 1 : 0)
{
    _fade.setDuration(120);
    _fade.setEasingCurve(QEasingCurve::Linear);
    // Each animation step stores the strength that paintEvent multiplies into the colours, then
    // asks for a repaint.
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _selectedness = value.toDouble();
        update();
    });
    setText(view.label);
    setObjectName(view.key);
    setEnabled(interactive);
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse test in paintEvent
    // depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The index is looked up at click time, so the button need not store its position. A click on
    // the selected segment asks for nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_interactive && !_selected)
            _owner->choose(int(_owner->segmentButtons().indexOf(this)));
    });
}

void AppSegmentButton::setSelectedSegment(bool selected)
{
    if (selected == _selected)
        return;
    _selected = selected;
    _fade.stop();
    // Starts from the strength now on screen, so a change in mid-fade does not jump: deselected at
    // 0.4, it runs from 0.4 down to 0.
    _fade.setStartValue(_selectedness);
    _fade.setEndValue(selected ? 1.0 : 0.0);
    _fade.start();
    update();
}

// Measures in the selected weight whatever the state, so the control does not change width as the
// selection moves. A 40 px label with an icon gives 40 + 26 + 22 = 88; an icon alone gives 0 + 26
// + 16 = 42.
QSize AppSegmentButton::sizeHint() const
{
    const QFontMetrics fm(appTextFont(13, QFont::DemiBold));
    int width = fm.horizontalAdvance(_view.label) + 24 + 2;
    if (_view.icon || _view.mark)
        width += 16 + (_view.label.isEmpty() ? 0 : 6);
    return {width, 28};
}

void AppSegmentButton::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Tests the fade, not _selected, so a segment losing the selection keeps its fill until it
    // reaches 0; the hover fill waits until then.
    if (_selectedness > 0) {
        QColor fill = toQColor(theme->tokens().controlColor());
        fill.setAlphaF(fill.alphaF() * _selectedness);
        QColor border = theme->look.popupBorder.color;
        border.setAlphaF(border.alphaF() * _selectedness);
        painter.setBrush(fill);
        painter.setPen(QPen(border, theme->look.popupBorder.width));
        painter.drawRoundedRect(r, 6, 6);
    } else if (_interactive && underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme->look.hover);
        painter.drawRoundedRect(r, 6, 6);
    }
    // Ink and font weight follow _selected at once, while the background is still fading.
    const QColor ink = !_interactive ? theme->disabledColor()
                       : _selected   ? theme->color(SchemeRole::onSurface)
                                     : theme->look.secondaryText;
    const QFont font = appTextFont(13, _selected ? QFont::DemiBold : QFont::Medium);
    const QFontMetrics fm(font);
    const int iconWidth = _view.icon || _view.mark ? 16 + (_view.label.isEmpty() ? 0 : 6) : 0;
    // Uses the same 24 px padding and icon width as sizeHint. At the hinted 88 px this leaves 42
    // for a 40 px label, so it is not elided; the max keeps a very narrow button from going
    // negative.
    const int available = std::max(0, width() - 24 - iconWidth);
    const QString label = fm.elidedText(_view.label, Qt::ElideRight, available);
    const double contentWidth = iconWidth + fm.horizontalAdvance(label);
    double x = (width() - contentWidth) / 2;
    // A mark wins over an icon. It is 14 px wide, centred in the icon's 16 px slot, so the label
    // starts at the same place for both.
    if (_view.mark) {
        ProviderMark::paint(painter, QRectF(x + 1, height() / 2.0 - 7, 14, 14), *_view.mark, *theme);
        x += iconWidth;
    } else if (_view.icon) {
        paintAppIcon(painter, QRectF(x, height() / 2.0 - 8, 16, 16), *_view.icon, ink);
        x += iconWidth;
    }
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    if (hasFocus() && _interactive) {
        FocusHaloInputBorder halo{{theme->color(SchemeRole::primary), 1}, 6, 4, theme->look.focusHalo, 0};
        halo.paint(painter, r.adjusted(1, 1, -1, -1));
    }
}

void AppSegmentButton::keyPressEvent(QKeyEvent *event)
{
    // The owner may replace this button during the call; deferred deletion keeps it alive until
    // the handler has returned.
    if (_owner->handleArrow(event->key(), true)) {
        event->accept();
        return;
    }
    // An unused arrow goes on to the parent, because QAbstractButton would otherwise move the
    // focus with it.
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) {
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

AppCheckbox::AppCheckbox(bool value, const QString &label, const QString &description, QWidget *trailing,
                         QWidget *parent)
    : QWidget(parent), _value(value)
{
    const AppThemeRef theme = appThemeOf(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *content = new QHBoxLayout;
    content->setSpacing(8);
    _box = new QCheckBox(this);
    _box->setChecked(value);
    _box->setAccessibleName(label);
    // The box shows the given value: a click asks, the owner decides.
    connect(_box, &QCheckBox::clicked, this, [this] {
        // Qt has toggled the box before clicked arrives. With _value false, the box goes back to
        // unchecked and request emits true. setChecked does not emit clicked, so this does not
        // call itself.
        _box->setChecked(_value);
        request();
    });
    content->addWidget(_box, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // An empty text gets no label at all; the pointer stays null, which paintInks tests for.
    if (!label.isEmpty()) {
        _label = new QLabel(label, this);
        _label->setFont(theme->text.bodyMedium);
        _label->setWordWrap(true);
        texts->addWidget(_label);
    }
    if (!description.isEmpty()) {
        _description = new QLabel(description, this);
        _description->setFont(theme->text.bodySmall);
        _description->setWordWrap(true);
        texts->addWidget(_description);
    }
    paintInks();
    content->addLayout(texts, 1);
    row->addLayout(content, 1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignTop);
}

// May be called from a changeRequested handler: setChecked emits no clicked, so no new request
// follows.
void AppCheckbox::setValue(bool value)
{
    _value = value;
    _box->setChecked(value);
}

void AppCheckbox::setInteractive(bool interactive)
{
    if (_interactive == interactive)
        return;
    _interactive = interactive;
    paintInks();
}

void AppCheckbox::paintInks()
{
    const AppThemeRef theme = appThemeOf(this);
    // Disables the box alone, so a trailing widget keeps its own state; request stops clicks on
    // the rest of the row.
    _box->setEnabled(_interactive);
    if (_label)
        setTextInk(_label, _interactive ? theme->color(SchemeRole::onSurface) : theme->disabledColor());
    if (_description)
        setTextInk(_description, _interactive ? theme->look.secondaryText : theme->disabledColor());
}

void AppCheckbox::request()
{
    if (_interactive)
        emit changeRequested(!_value);
}

// Makes the texts and the space around them clickable, since a plain QLabel passes mouse events to
// its parent. Clicks on the box arrive through its own signal. Releasing outside the widget
// cancels.
void AppCheckbox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        request();
    QWidget::mouseReleaseEvent(event);
}

AppSwitch::AppSwitch(bool value, const QString &semanticsLabel, QWidget *parent)
    : QAbstractButton(parent), _value(value)
{
    setCheckable(true);
    // setChecked calls checkStateSet, which compares with _value, so _value has to be initialised
    // before this point.
    setChecked(value);
    setAccessibleName(semanticsLabel);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppSwitch::setValue(bool value)
{
    // The order matters: with the old _value still in place, checkStateSet would undo the
    // setChecked below.
    _value = value;
    setChecked(value);
}

// A 36 by 20 track with room for the focus halo on each side; paintEvent takes the same margin off
// again.
QSize AppSwitch::sizeHint() const { return {36 + 2 * AppStyle::haloMargin, 20 + 2 * AppStyle::haloMargin}; }

// Qt calls this on a click to advance the checked state. The base version, which would toggle it,
// is deliberately not called.
void AppSwitch::nextCheckState()
{
    // Stays as given; the owner sets the new value.
    emit changeRequested(!_value);
}

// Undoes a setChecked that did not come through setValue. With _value false, setChecked(true)
// leads to setChecked(false), whose own call here finds the two equal and stops.
void AppSwitch::checkStateSet()
{
    if (isChecked() != _value)
        setChecked(_value);
}

void AppSwitch::paintEvent(QPaintEvent *)
{
    const AppThemeRef theme = appThemeOf(this);
    const ComponentLook &look = theme->look;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(AppStyle::haloMargin, AppStyle::haloMargin, -AppStyle::haloMargin,
                                                 -AppStyle::haloMargin);
    const bool on = _value;
    const QColor trackColor = !isEnabled() ? look.switchTrackDisabled : on ? look.switchTrackSelected : look.switchTrack;
    const QColor thumbColor = !isEnabled() ? look.switchThumbDisabled : on ? look.switchThumbSelected : look.switchThumb;
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The thumb keeps 3 px from the track's edges. At the hinted size d is 14, and its left edge
    // lies 3 px into the track when off and 36 - 3 - 14 = 19 px when on.
    const double d = track.height() - 6;
    const QRectF thumb(on ? track.right() - 3 - d : track.left() + 3, track.top() + 3, d, d);
    painter.setBrush(thumbColor);
    painter.drawEllipse(thumb);
    if (hasFocus()) {
        FocusHaloInputBorder halo{{Qt::transparent, 0}, track.height() / 2, 4, look.focusHalo, 2};
        halo.paint(painter, track);
    }
}

QToolButton *flatIconButton(const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    setAppTooltip(button, tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

LabeledField::LabeledField(const QString &label, QWidget *child, bool expand, QWidget *parent) : QWidget(parent)
{
    const AppThemeRef theme = appThemeOf(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // For a child that keeps haloMargin clear around itself, the visible gap comes to 6, and the
    // label's left margin lines it up with the child's visible edge.
    column->setSpacing(6 - AppStyle::haloMargin);
    _label = new QLabel(label, this);
    _label->setFont(appTextFont(12, QFont::Medium));
    setTextInk(_label, theme->look.secondaryText);
    _label->setBuddy(child);
    _label->setContentsMargins(AppStyle::haloMargin, 0, 0, 0);
    column->addWidget(_label);
    column->addWidget(child, expand ? 1 : 0);
    // The stretch takes any spare height, so the field stays directly under its label.
    if (!expand)
        column->addStretch();
    // A name the child already has is kept. The child must not be null.
    if (child->accessibleName().isEmpty())
        child->setAccessibleName(label);
    setSizePolicy(QSizePolicy::Preferred, expand ? QSizePolicy::Expanding : QSizePolicy::Fixed);
}

namespace {

// Draws the moving bar from the current value of an animation that it borrows from the
// ProgressEdge around it.
class ProgressBarLayer : public QWidget {
public:
    ProgressBarLayer(QWidget *parent, QVariantAnimation *motion) : QWidget(parent), _motion(motion)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppThemeRef theme = appThemeOf(this);
        QPainter painter(this);
        QColor track = theme->color(SchemeRole::primary);
        track.setAlphaF(0.18);
        painter.fillRect(rect(), track);
        const double t = _motion->currentValue().toDouble();
        const double span = width() * 0.35;
        // Runs from just outside the left edge to just outside the right, so the jump back at each
        // loop is unseen. At width 200 the span is 70, and x goes from -70 through 65 at half time
        // to 200.
        const double x = -span + t * (width() + span);
        painter.fillRect(QRectF(x, 0, span, height()), theme->color(SchemeRole::primary));
    }

private:
    QVariantAnimation *_motion;
};

}  // namespace

ProgressEdge::ProgressEdge(QWidget *child, bool busy, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    _motion.setStartValue(0.0);
    _motion.setEndValue(1.0);
    _motion.setDuration(1400);
    _motion.setLoopCount(-1);
    // Left out of the layout so it takes no space from the child; its geometry is therefore set by
    // hand in setBusy and resizeEvent.
    _bar = new ProgressBarLayer(this, &_motion);
    connect(&_motion, &QVariantAnimation::valueChanged, _bar, [this] { _bar->update(); });
    _bar->hide();
    setBusy(busy);
}

// Can be repeated: start does nothing on a running animation, so a second true does not restart
// the bar. Stopping it when idle also ends the repaints.
void ProgressEdge::setBusy(bool busy)
{
    _busy = busy;
    _bar->setVisible(busy);
    if (busy) {
        _bar->raise();
        _bar->setGeometry(0, 0, width(), 2);
        _motion.start();
    } else {
        _motion.stop();
    }
}

void ProgressEdge::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _bar->setGeometry(0, 0, width(), 2);
}

void HeaderBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const AppThemeRef theme = appThemeOf(this);
    painter.fillRect(rect(), toQColor(theme->tokens().headerBarColor()));
    // Drawn second, over the bottom pixel row of the background.
    painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(theme->tokens().subtleBorderColor()));
}

}  // namespace quorl
