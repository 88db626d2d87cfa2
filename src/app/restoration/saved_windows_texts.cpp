/*
 * Produces the texts of the saved-windows list and decides which windows match a search or can be
 * forgotten in one go. The functions keep no state of the list; names and open marks come from
 * functions the caller passes in. The search runs over the same title that the row shows, so what
 * the user reads can also be found.
 */
#include "app/restoration/saved_windows_texts.h"

#include <QRegularExpression>

namespace quorl {

namespace {

// Only exactly one takes the singular: 0 gives "0 drafts", 1 gives "1 draft".
QString counted(qsizetype count, const char *one, const char *many)
{
    return QString::number(count) + u' ' + QString::fromUtf8(count == 1 ? one : many);
}

}  // namespace

QString savedWindowTitle(const SavedWindow &window, const WorkspaceName &workspaceName)
{
    const WindowContext &current = window.current;
    QStringList parts{workspaceName(current.workspaceId)};
    if (current.path) {
        QString path = *current.path;
        // Backslashes become slashes first, so that C:\work\app and /work/app both end in "app".
        path.replace(u'\\', u'/');
        parts << path.section(u'/', -1);
    } else {
        parts << QStringLiteral("Home");
    }
    if (current.change)
        parts << current.change->path;
    return parts.join(QStringLiteral(" · "));
}

bool savedWindowMatches(const SavedWindow &window, const QString &query, const WorkspaceName &workspaceName)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Empty parts are skipped, so a query of blanks alone has no terms and matches every window.
    const QStringList terms = query.toLower().split(space, Qt::SkipEmptyParts);
    if (terms.isEmpty())
        return true;
    QStringList lines{savedWindowTitle(window, workspaceName)};
    for (const SavedPage &page : window.pages)
        if (page.context.path)
            lines << *page.context.path;
    lines << window.id;
    // Terms hold no white space, so the line breaks keep a term from matching across the end of
    // one line and the start of the next. For a title "Team · app", the query "APP team" matches,
    // as order and case do not count.
    const QString text = lines.join(u'\n').toLower();
    return std::all_of(terms.cbegin(), terms.cend(), [&](const QString &term) { return text.contains(term); });
}

QString savedWindowsSummary(const QList<SavedWindow> &windows)
{
    if (windows.isEmpty())
        return QStringLiteral("Windows and drafts are saved as you work.");
    // Adds up the drafts of all windows: two windows with 1 and 2 drafts give "2 saved windows · 3
    // drafts".
    qsizetype drafts = 0;
    for (const SavedWindow &window : windows)
        drafts += window.savedTextCount();
    return counted(windows.size(), "saved window", "saved windows") + QStringLiteral(" · ")
           + counted(drafts, "draft", "drafts") + QStringLiteral(". Choose one to reopen it.");
}

// Returns two lines, which the dialog joins with a line break. The time is converted to local
// time, and no drafts reads "no drafts" instead of "0 drafts".
QStringList savedWindowSubtitle(const SavedWindow &window, bool open)
{
    const int drafts = window.savedTextCount();
    QString second = window.updatedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                     + QStringLiteral(" · ") + counted(window.pages.size(), "page", "pages") + QStringLiteral(" · ")
                     + (drafts == 0 ? QStringLiteral("no drafts") : counted(drafts, "draft", "drafts"));
    if (open)
        second += QStringLiteral(" · open now");
    return {window.current.path.value_or(QStringLiteral("Workspace home")), second};
}

// A window must be both closed and without drafts. The result keeps the order of the input and may
// be empty, in which case the dialog hides its button.
QList<SavedWindow> spareWindows(const QList<SavedWindow> &windows, const std::function<bool(const QString &)> &isOpen)
{
    QList<SavedWindow> spare;
    for (const SavedWindow &window : windows)
        if (!isOpen(window.id) && window.savedTextCount() == 0)
            spare.append(window);
    return spare;
}

QString forgetOneText(const SavedWindow &window, const QString &title)
{
    // The warning that this cannot be undone appears only when drafts would be lost.
    const int drafts = window.savedTextCount();
    if (drafts == 0)
        return QStringLiteral("Forget “") + title + QStringLiteral("”? Its navigation and layout are removed. It has no drafts.");
    return QStringLiteral("Forget “") + title + QStringLiteral("”? Its ") + QString::number(drafts) + u' '
           + (drafts == 1 ? QStringLiteral("draft is") : QStringLiteral("drafts are"))
           + QStringLiteral(" deleted with its navigation and layout. This cannot be undone.");
}

// The promise that no drafts are lost holds because the dialog passes the size of a list made by
// spareWindows().
QString forgetSpareText(qsizetype count)
{
    return QStringLiteral("Forget ") + counted(count, "closed window", "closed windows")
           + QStringLiteral(" without drafts? Their navigation and layout are removed; no drafts are lost.");
}

// A single title is quoted, while several are reduced to their number to keep the message short.
QString forgotText(const QStringList &titles)
{
    if (titles.size() == 1)
        return QStringLiteral("Forgot “") + titles.first() + QStringLiteral("”.");
    return QStringLiteral("Forgot ") + QString::number(titles.size()) + QStringLiteral(" saved windows.");
}

}  // namespace quorl
