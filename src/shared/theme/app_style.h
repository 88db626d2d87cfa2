#pragma once

// Draws Qt's standard widgets in the app's look from the theme's component table.

#include "shared/theme/app_theme_builder.h"

#include <QProxyStyle>

namespace quorl {

// The focus ring of a custom-painted control: a 1 px primary outline of radius with the halo
// just outside it.
void paintFocusRing(QPainter &painter, const QRectF &rect, double radius, const BuiltAppTheme &theme);

class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    explicit AppStyle(AppThemeRef theme);

    const AppThemeRef &theme() const { return _theme; }
    void setTheme(AppThemeRef theme) { _theme = std::move(theme); }

    // How far the focus halo reaches outside a control's 1 px border: controls keep this margin.
    static constexpr int haloMargin = 3;

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;

private:
    void drawButtonPanel(const QStyleOption *option, QPainter *painter, bool flat, bool primary) const;
    void drawFieldFrame(const QStyleOption *option, QPainter *painter, bool error) const;

    AppThemeRef _theme;
};

}  // namespace quorl
