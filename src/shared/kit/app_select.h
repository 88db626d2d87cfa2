#pragma once

// The app's one drop-down choice: a field showing the chosen option and a list below it. The
// control never changes its own value: a real change calls onChanged and the owner sets the new
// value.

#include "shared/theme/app_icons.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace quorl {

// A view painted in front of a label, in a box of appSelectLeadingSize; it replaces the icon.
using AppSelectLeading = std::function<void(QPainter &painter, const QRectF &box)>;
inline constexpr int appSelectLeadingSize = 20;

// One row of the list, untyped.
struct AppSelectRow {
    QString label;
    std::optional<AppIcon> icon;
    AppSelectLeading leading;
    QString description;
    bool enabled = true;
    QString key;
};

// Where the list opens: 4 px below the field, as wide as it, at most 320 px high; above the field
// when it does not fit below inside the available area.
QRect appSelectPopupGeometry(const QRect &field, int contentHeight, const QRect &available);

class AppSelectPopup;

class AppSelectBase : public QWidget {
    Q_OBJECT

public:
    explicit AppSelectBase(QWidget *parent);
    ~AppSelectBase() override;

    // The widest label on one line in the select's text style, plus 56, plus 22 with an icon.
    static int compactWidth(const QStringList &labels, bool icon);

    void setPlaceholder(const QString &placeholder);
    void setFieldIcon(std::optional<AppIcon> icon);
    void setCompact(bool compact);
    void setSemanticLabel(const QString &label);

    // The text the field shows.
    QString displayText() const;
    // The key of every row, in order.
    QStringList rowKeys() const;
    // The description of every row, in order.
    QStringList rowDescriptions() const;
    const QString &placeholder() const { return _placeholder; }
    bool isPopupOpen() const;
    QWidget *popup() const;
    // Opens the list when the control is enabled.
    void openPopup();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user asks for the value of the option at index; the owner sets it.
    void changeRequested(int index);

protected:
    void setRows(std::vector<AppSelectRow> rows, std::optional<std::size_t> chosen);
    virtual void rowChosen(std::size_t index) = 0;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateWidth();

    std::vector<AppSelectRow> _rows;
    std::optional<std::size_t> _chosen;
    QString _placeholder;
    std::optional<AppIcon> _icon;
    bool _compact = false;
    QPointer<AppSelectPopup> _popup;
};

template<typename T>
struct AppSelectOption {
    T value;
    QString label;
    std::optional<AppIcon> icon;
    AppSelectLeading leading;
    QString description;
    bool enabled = true;
    QString key;
};

template<typename T>
class AppSelect : public AppSelectBase {
public:
    explicit AppSelect(QWidget *parent = nullptr) : AppSelectBase(parent) { setEnabled(false); }

    void setOptions(std::vector<AppSelectOption<T>> options)
    {
        _options = std::move(options);
        refresh();
    }
    void setValue(const T &value)
    {
        _value = value;
        refresh();
    }
    const std::optional<T> &value() const { return _value; }
    const T &valueAt(int index) const { return _options.at(std::size_t(index)).value; }

    // Enables the control (it starts disabled) and connects changeRequested to slot(const T &value)
    // for as long as context lives.
    template<typename Slot>
    QMetaObject::Connection connectChangeRequested(const QObject *context, Slot slot)
    {
        setEnabled(true);
        return connect(this, &AppSelectBase::changeRequested, context, [this, slot = std::move(slot)](int index) {
            // A copy: the slot may change the control.
            const T value = valueAt(index);
            slot(value);
        });
    }

    // The first matching option's label, else the placeholder, else empty.
    QString format(const T &value) const
    {
        for (const auto &option : _options)
            if (option.value == value)
                return option.label;
        return placeholder();
    }

protected:
    void rowChosen(std::size_t index) override
    {
        if (index >= _options.size() || !isEnabled())
            return;
        if (_value && _options[index].value == *_value)
            return;
        emit changeRequested(int(index));
    }

private:
    void refresh()
    {
        std::vector<AppSelectRow> rows;
        std::optional<std::size_t> chosen;
        for (std::size_t i = 0; i < _options.size(); ++i) {
            const auto &o = _options[i];
            rows.push_back({o.label, o.icon, o.leading, o.description, o.enabled, o.key});
            if (!chosen && _value && o.value == *_value)
                chosen = i;
        }
        setRows(std::move(rows), chosen);
    }

    std::vector<AppSelectOption<T>> _options;
    std::optional<T> _value;
};

}  // namespace quorl
