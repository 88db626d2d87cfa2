#pragma once

// The bordered groups of rows of settings pages, and the selectable row of the app's lists.

#include "shared/theme/app_icons.h"
#include "shared/theme/app_theme_builder.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

class QLabel;
class QVBoxLayout;

namespace quorl {

class SettingsRow : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString title;
        QString description;
        std::optional<AppIcon> icon;
        QWidget *trailing = nullptr;
        std::optional<int> trailingWidth;
        QWidget *below = nullptr;
        bool enabled = true;
        // Hovered and clicked, the row reports tapped().
        bool tappable = false;
        // The glyph in the theme's error colour (a row of a danger zone).
        bool errorIcon = false;
        // One line cut with "…" instead of wrapping.
        bool singleLineDescription = false;
    };

    explicit SettingsRow(Fields fields, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return _title; }
    QLabel *descriptionLabel() const { return _description; }
    QLabel *iconLabel() const { return _icon; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    Fields _fields;
    QLabel *_title = nullptr;
    QLabel *_description = nullptr;
    QLabel *_icon = nullptr;
    bool _hovered = false;
};

class SettingsGroup : public QWidget {
    Q_OBJECT

public:
    SettingsGroup(QString title, QString description, QWidget *trailing, QList<QWidget *> children,
                  QWidget *parent = nullptr);

    // The y of every separator line, in the box's coordinates.
    QList<int> separatorPositions() const;
    QWidget *box() const { return _box; }

private:
    QWidget *_box = nullptr;
    QList<QWidget *> _children;
};

class AppListItem : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString title;
        QString subtitle;
        std::optional<AppIcon> leading;
        QWidget *trailing = nullptr;
        bool selected = false;
        bool enabled = true;
        // The row reports tapped() (a button) and doubleTapped().
        bool tappable = false;
        bool doubleTappable = false;
        bool focusable = false;
    };

    explicit AppListItem(Fields fields, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return _fields.selected; }
    bool isButton() const { return _fields.tappable; }
    bool isRowEnabled() const { return _fields.enabled; }

    // At least 32 high, and never lower than its title and subtitle lines need.
    QSize minimumSizeHint() const override;

signals:
    void tapped();
    void doubleTapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // The inks follow the theme of the window the row is shown in.
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyInks();

    Fields _fields;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    AppThemeRef _inked;
    QTimer _singleTap;
    bool _hovered = false;
    bool _doubleTapped = false;
};

}  // namespace quorl
