/*
 * Turns icon enumerators into glyphs of the icon font and draws them in a given colour at a given
 * size. The lookups index one static table by enumerator value. A QIcon made here carries an
 * engine that stores just the icon and its colour, so each request from Qt draws the glyph afresh
 * instead of stretching a stored bitmap. Direct painting and the engine meet in one drawing
 * routine, which gets its font from appIconFont and so sets off font loading before the first
 * glyph is drawn.
 */
#include "shared/theme/app_icons.h"

#include "shared/theme/app_fonts.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <array>

namespace quorl {

namespace {

// Row n must describe the enumerator with value n, because the lookups below use the enumerator as
// the index and never compare the icon field. A new icon therefore goes at the same position in
// both lists, and the size of 75 grows with it. Too many rows fail to compile, but too few leave
// zeroed rows at the end, with a null name.
constexpr std::array<AppIconGlyph, 75> table = {{
    {AppIcon::check, "check", 0xe5ca},
    {AppIcon::close, "close", 0xe5cd},
    {AppIcon::chevronRight, "chevronRight", 0xe5cc},
    {AppIcon::chevronLeft, "chevronLeft", 0xe5cb},
    {AppIcon::expandMore, "expandMore", 0xe5cf},
    {AppIcon::expandLess, "expandLess", 0xe5ce},
    {AppIcon::arrowDropDown, "arrowDropDown", 0xe5c5},
    {AppIcon::add, "add", 0xe145},
    {AppIcon::remove, "remove", 0xe15b},
    {AppIcon::deleteItem, "deleteItem", 0xe872},
    {AppIcon::edit, "edit", 0xe3c9},
    {AppIcon::search, "search", 0xe8b6},
    {AppIcon::settings, "settings", 0xe8b8},
    {AppIcon::folder, "folder", 0xe2c7},
    {AppIcon::folderOpen, "folderOpen", 0xe2c8},
    {AppIcon::moreVert, "moreVert", 0xe5d4},
    {AppIcon::moreHoriz, "moreHoriz", 0xe5d3},
    {AppIcon::info, "info", 0xe88e},
    {AppIcon::warning, "warning", 0xe002},
    {AppIcon::error, "error", 0xe000},
    {AppIcon::checkCircle, "checkCircle", 0xe86c},
    {AppIcon::refresh, "refresh", 0xe5d5},
    {AppIcon::copy, "copy", 0xe14d},
    {AppIcon::history, "history", 0xe889},
    {AppIcon::sync, "sync", 0xe627},
    {AppIcon::cloud, "cloud", 0xe2bd},
    {AppIcon::upload, "upload", 0xe2c6},
    {AppIcon::download, "download", 0xe2c4},
    {AppIcon::palette, "palette", 0xe40a},
    {AppIcon::lightMode, "lightMode", 0xe518},
    {AppIcon::darkMode, "darkMode", 0xe51c},
    {AppIcon::file, "file", 0xe873},
    {AppIcon::terminal, "terminal", 0xeb8e},
    {AppIcon::branch, "branch", 0xe0b6},
    {AppIcon::merge, "merge", 0xe252},
    {AppIcon::visibility, "visibility", 0xe8f4},
    {AppIcon::lock, "lock", 0xe897},
    {AppIcon::openInNew, "openInNew", 0xe89e},
    {AppIcon::undo, "undo", 0xe166},
    {AppIcon::redo, "redo", 0xe15a},
    {AppIcon::archive, "archive", 0xe149},
    {AppIcon::star, "star", 0xe838},
    {AppIcon::label, "label", 0xe892},
    {AppIcon::menu, "menu", 0xe5d2},
    {AppIcon::filter, "filter", 0xe152},
    {AppIcon::sort, "sort", 0xe164},
    {AppIcon::tree, "tree", 0xe97a},
    {AppIcon::schedule, "schedule", 0xe8b5},
    {AppIcon::person, "person", 0xe7fd},
    {AppIcon::backup, "backup", 0xe864},
    {AppIcon::restore, "restore", 0xe8b3},
    {AppIcon::code, "code", 0xe86f},
    {AppIcon::image, "image", 0xe3f4},
    {AppIcon::link, "link", 0xe157},
    {AppIcon::play, "play", 0xe037},
    {AppIcon::stop, "stop", 0xe047},
    {AppIcon::doneAll, "doneAll", 0xe877},
    {AppIcon::help, "help", 0xe887},
    {AppIcon::notifications, "notifications", 0xe7f4},
    {AppIcon::inbox, "inbox", 0xe156},
    {AppIcon::build, "build", 0xe869},
    {AppIcon::computer, "computer", 0xe30a},
    {AppIcon::dragHandle, "dragHandle", 0xe945},
    {AppIcon::compare, "compare", 0xe915},
    {AppIcon::themeSystem, "themeSystem", 0xe1ab},
    {AppIcon::desktop, "desktop", 0xe30c},
    {AppIcon::arrowDownward, "arrowDownward", 0xe5db},
    {AppIcon::arrowUpward, "arrowUpward", 0xe5d8},
    {AppIcon::source, "source", 0xf1c4},
    {AppIcon::rocket, "rocket", 0xeb9b},
    {AppIcon::agent, "agent", 0xf06c},
    {AppIcon::key, "key", 0xe73c},
    {AppIcon::fingerprint, "fingerprint", 0xe90d},
    {AppIcon::workspace, "workspace", 0xe1a0},
    {AppIcon::circle, "circle", 0xef4a},
}};

class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(AppIcon icon, QColor color) : _icon(icon), _color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = _color;
        // Scales the alpha instead of setting it, so a colour that is already translucent fades
        // further: 0.5 becomes 0.19. The other modes use the colour unchanged.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38);
        paintAppIcon(*painter, rect, _icon, color);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new QPixmap has undefined contents, so it is cleared before the glyph is drawn on it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(), size * scale), mode, state);
        }
        // The ratio is set only after the inner block has ended the painter. With size 16 x 16 and
        // scale 2, the glyph is drawn in a plain 32 x 32 rectangle; a ratio set earlier would make
        // the painter scale that rectangle a second time.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(_icon, _color); }

private:
    AppIcon _icon;
    QColor _color;
};

}  // namespace

std::span<const AppIconGlyph> appIconTable() { return table; }

// The table stores char16_t, so a glyph always fits one QChar and needs no surrogate pair. The
// index is not checked: icon must be a declared enumerator.
QChar appIconGlyph(AppIcon icon) { return QChar(table[std::size_t(icon)].codepoint); }

QString appIconName(AppIcon icon) { return QString::fromLatin1(table[std::size_t(icon)].name); }

QFont appIconFont(double pixelSize)
{
    // Comes before the family is asked for, and runs on every call, so callers need no font setup
    // of their own.
    loadAppFonts();
    QFont font(appIconFamily());
    // QFont takes only pixel sizes above zero, so an empty or tiny rect still gives 1: 0.3 rounds
    // to 0 and is raised to 1, while 15.5 becomes 16.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void paintAppIcon(QPainter &painter, const QRectF &rect, AppIcon icon, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The smaller side sets the size, so a 24 x 16 rect gets a 16 px glyph centred across its
    // width.
    painter.setFont(appIconFont(qMin(rect.width(), rect.height())));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString(appIconGlyph(icon)));
    painter.restore();
}

// The QIcon takes ownership of the engine, so nothing here deletes it.
QIcon appIcon(AppIcon icon, const QColor &color) { return QIcon(new GlyphIconEngine(icon, color)); }

AppIcon themeIconOf(ThemePreference preference)
{
    // Without a default label the compiler can warn when a preference is added but not handled.
    // The system choice leaves the switch and shares the final return with any value outside the
    // enumeration.
    switch (preference) {
    case ThemePreference::system:
        break;
    case ThemePreference::light:
        return AppIcon::lightMode;
    case ThemePreference::dark:
        return AppIcon::darkMode;
    }
    return AppIcon::themeSystem;
}

}  // namespace quorl
