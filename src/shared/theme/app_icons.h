#pragma once

// The one table of the icons the app uses, each a glyph of the embedded icon font.

#include "core/theme/theme_preferences.h"

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <span>

class QPainter;

namespace quorl {

enum class AppIcon {
    check,
    close,
    chevronRight,
    chevronLeft,
    expandMore,
    expandLess,
    arrowDropDown,
    add,
    remove,
    deleteItem,
    edit,
    search,
    settings,
    folder,
    folderOpen,
    moreVert,
    moreHoriz,
    info,
    warning,
    error,
    checkCircle,
    refresh,
    copy,
    history,
    sync,
    cloud,
    upload,
    download,
    palette,
    lightMode,
    darkMode,
    file,
    terminal,
    branch,
    merge,
    visibility,
    lock,
    openInNew,
    undo,
    redo,
    archive,
    star,
    label,
    menu,
    filter,
    sort,
    tree,
    schedule,
    person,
    backup,
    restore,
    code,
    image,
    link,
    play,
    stop,
    doneAll,
    help,
    notifications,
    inbox,
    build,
    computer,
    dragHandle,
    compare,
    themeSystem,
    desktop,
    arrowDownward,
    arrowUpward,
    source,
    rocket,
    agent,
    key,
    fingerprint,
    workspace,
    circle,
};

struct AppIconGlyph {
    AppIcon icon;
    const char *name;
    char16_t codepoint;
};

// Every icon in enumeration order.
std::span<const AppIconGlyph> appIconTable();
QChar appIconGlyph(AppIcon icon);
QString appIconName(AppIcon icon);

// The icon font at a pixel size.
QFont appIconFont(double pixelSize);
// Draws the glyph centred in rect, sized to the rect's smaller side.
void paintAppIcon(QPainter &painter, const QRectF &rect, AppIcon icon, const QColor &color);
// A scalable icon in one colour (the disabled mode at 38% alpha).
QIcon appIcon(AppIcon icon, const QColor &color);
// The icon of a light-or-dark choice: the computer for system, the sun and the moon.
AppIcon themeIconOf(ThemePreference preference);

}  // namespace quorl
