#pragma once

// Small controls every form shares: the segmented control, the checkbox and the switch, a field
// with its label above it, a busy bar along the top of a pane and a pane's header bar. All are controlled: they show
// the value they are given and report what the user asks for.

#include "core/agents/agent_status.h"
#include "shared/theme/app_icons.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QLabel;
class QToolButton;

namespace quorl {

// A dialog's push button named key, which Return does not press unless it is the default; filled
// draws it as the dialog's main action.
QPushButton *dialogButton(const QString &text, const QString &key, bool filled, QWidget *parent);

// Empties layout for a rebuild. Its widgets are hidden and nameless at once and deleted after the
// event that led here, which may be a click on one of them.
void clearLayoutLater(QLayout *layout);

struct AppSegmentView {
    QString label;
    std::optional<AppIcon> icon;
    QString key;
    std::optional<AgentProvider> mark;  // shown instead of the icon
};

class AppSegmentButton;

class AppSegmentedBase : public QWidget {
    Q_OBJECT

public:
    AppSegmentedBase(QWidget *parent, bool expand);

    QList<AppSegmentButton *> segmentButtons() const { return _buttons; }
    std::optional<int> selectedIndex() const { return _selected; }
    bool isInteractive() const { return _interactive; }

    // Arrow keys move the selection (and the focus) one segment; false when the key is not used.
    bool handleArrow(int key, bool repeatOrPress);
    // Asks for the segment's value (the owner sets it).
    void choose(int index);

signals:
    // The user asks for the value of the segment at index; the owner sets it.
    void changeRequested(int index);

protected:
    void setSegments(const std::vector<AppSegmentView> &segments, std::optional<int> selected, bool interactive);
    virtual void segmentChosen(int index) = 0;
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *_row;
    std::vector<AppSegmentView> _views;
    QList<AppSegmentButton *> _buttons;
    std::optional<int> _selected;
    bool _interactive = false;
    bool _expand;
};

template<typename T>
struct AppSegment {
    T value;
    QString label;
    std::optional<AppIcon> icon;
    QString key;
    // A provider's mark, shown instead of the icon.
    std::optional<AgentProvider> mark;
};

template<typename T>
class AppSegmented : public AppSegmentedBase {
public:
    AppSegmented(T value, std::vector<AppSegment<T>> segments, QWidget *parent = nullptr, bool expand = false)
        : AppSegmentedBase(parent, expand), _segments(std::move(segments))
    {
        setValue(std::move(value));
    }

    void setValue(T value)
    {
        _value = std::move(value);
        std::vector<AppSegmentView> views;
        std::optional<int> selected;
        for (std::size_t i = 0; i < _segments.size(); ++i) {
            views.push_back({_segments[i].label, _segments[i].icon, _segments[i].key, _segments[i].mark});
            if (!selected && _segments[i].value == _value)
                selected = int(i);
        }
        setSegments(views, selected, _asks);
    }
    const T &value() const { return _value; }
    // A control that is not interactive shows its value and asks for nothing.
    void setInteractive(bool interactive)
    {
        _asks = interactive;
        setValue(_value);
    }
    const T &valueAt(int index) const { return _segments.at(std::size_t(index)).value; }

    // Connects changeRequested to slot(const T &value) for as long as context lives.
    template<typename Slot>
    QMetaObject::Connection connectChangeRequested(const QObject *context, Slot slot)
    {
        return connect(this, &AppSegmentedBase::changeRequested, context, [this, slot = std::move(slot)](int index) {
            // A copy: the slot may change the control.
            const T value = valueAt(index);
            slot(value);
        });
    }

protected:
    void segmentChosen(int index) override
    {
        if (_asks && index >= 0 && std::size_t(index) < _segments.size() && !(_segments[index].value == _value))
            emit changeRequested(index);
    }

private:
    T _value;
    std::vector<AppSegment<T>> _segments;
    bool _asks = true;
};

// One segment: a button that reports its selection and belongs to an exclusive group.
class AppSegmentButton : public QAbstractButton {
    Q_OBJECT

public:
    AppSegmentButton(AppSegmentedBase *owner, const AppSegmentView &view, bool selected, bool interactive);

    bool isSelectedSegment() const { return _selected; }
    void setSelectedSegment(bool selected);
    // How far the selected look has faded in (0 to 1); it follows the selection over 120 ms.
    double selectedness() const { return _selectedness; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    AppSegmentedBase *_owner;
    AppSegmentView _view;
    bool _selected;
    bool _interactive;
    double _selectedness;
    QVariantAnimation _fade;
};

class AppCheckbox : public QWidget {
    Q_OBJECT

public:
    AppCheckbox(bool value, const QString &label = {}, const QString &description = {}, QWidget *trailing = nullptr,
                QWidget *parent = nullptr);

    void setValue(bool value);
    bool value() const { return _value; }
    // A box that is not interactive shows its value greyed and asks for nothing.
    void setInteractive(bool interactive);
    bool isInteractive() const { return _interactive; }
    QCheckBox *box() const { return _box; }
    QLabel *labelWidget() const { return _label; }

signals:
    // The user asks for this value; the owner sets it.
    void changeRequested(bool value);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void request();
    void paintInks();

    bool _value;
    bool _interactive = true;
    QCheckBox *_box = nullptr;
    QLabel *_label = nullptr;
    QLabel *_description = nullptr;
};

// Disabled (setEnabled(false)) it shows its value greyed.
class AppSwitch : public QAbstractButton {
    Q_OBJECT

public:
    AppSwitch(bool value, const QString &semanticsLabel = {}, QWidget *parent = nullptr);

    void setValue(bool value);
    bool value() const { return _value; }
    QSize sizeHint() const override;

signals:
    // The user asks for this value; the owner sets it.
    void changeRequested(bool value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    bool _value;
};

// A flat icon button with the app's tooltip, whose text is also its accessible name.
QToolButton *flatIconButton(const QString &tooltip, QWidget *parent);

// A label above its field; with expand the field takes the remaining height.
class LabeledField : public QWidget {
    Q_OBJECT

public:
    LabeledField(const QString &label, QWidget *child, bool expand = false, QWidget *parent = nullptr);

    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};

// The child, and while busy an indeterminate bar 2 px high across its top edge that leaves the
// child's layout alone and lets the pointer through.
class ProgressEdge : public QWidget {
    Q_OBJECT

public:
    ProgressEdge(QWidget *child, bool busy = false, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    QWidget *bar() const { return _bar; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool _busy = false;
    QWidget *_bar;
    QVariantAnimation _motion;
};

// A bar in the theme's header colour with a thin bottom border, painted behind its children.
class HeaderBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

}  // namespace quorl
