#pragma once

// The small controls of the image comparison's toolbar and options: a painted button (a preset,
// a text button with an icon, or a compact icon button) that shows a selected state, and the zoom
// percent field with its "%" suffix.

#include "shared/theme/app_icons.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <optional>

namespace quorl {

// The toolbar's control text: 13 px, weight 500.
QFont reviewControlFont();
// The laid-out width of text in the control text.
double reviewLabelWidth(const QString &text);

class ReviewButton : public QAbstractButton {
    Q_OBJECT

public:
    // A text button (with an optional 16 px icon before its label), or with an empty text a
    // compact 32 × 32 icon button. tooltip: the app's tooltip and the accessible name.
    ReviewButton(const QString &key, const QString &text, std::optional<AppIcon> icon, const QString &tooltip,
                 QWidget *parent);

    // Drawn on the selected-row colour; reported to accessibility as checked. Pressing the
    // button never changes it: its owner does.
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    void setLabel(const QString &text);
    void setGlyph(std::optional<AppIcon> icon);
    void setTip(const QString &tooltip);
    bool isCompact() const { return text().isEmpty(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    std::optional<AppIcon> _icon;
    bool _keyboardFocus = false;
};

// A line edit that draws its suffix after the text, right-aligned, in the small body style.
class ReviewPercentField : public QLineEdit {
    Q_OBJECT

public:
    explicit ReviewPercentField(QWidget *parent = nullptr);

signals:
    void focusChanged(bool focused);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

}  // namespace quorl
