/*
 * Turns a LocalWork value into a flat list of rows and draws them under a header. keptWorkEntries
 * does the choosing and wording with no widget involved: branches, deleted branches, tags and
 * worktrees go through group, which caps each kind, while stashes and backups are summed up in one
 * row apiece. The KeptWork constructor then builds its labels once from that list and keeps it for
 * entries(). The flag for work that was already checked comes from the caller and changes only
 * wording and tick marks, not which rows appear.
 */
#include "features/git_workflow/presentation/kept_work.h"

#include "core/theme/theme_extensions.h"
#include "shared/kit/elided_label.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Limit per kind, not for the panel: with four kinds passing through group, each may add up to
// four rows and a counting row.
constexpr int shownPerKind = 4;

// Callers name Item explicitly because a lambda can't be deduced as a std::function parameter;
// with Item given, the lambdas convert implicitly.
template<typename Item>
void group(QList<KeptWorkEntry> &entries, const QList<Item> &items,
           const std::function<KeptWorkEntry(const Item &)> &entry, const std::function<QString(qsizetype)> &more,
           AppIcon icon)
{
    // Both bounds are needed: an empty or short list ends at its own size, a long one at the
    // limit.
    for (qsizetype i = 0; i < items.size() && i < shownPerKind; ++i)
        entries.append(entry(items[i]));
    // Six items give four rows and then "2 more"; five give four rows and "1 more"; exactly four
    // give no counting row. That row has an empty detail, so the widget draws it with a title
    // only.
    if (items.size() > shownPerKind)
        entries.append(KeptWorkEntry{QString(), icon, more(items.size() - shownPerKind)});
}

// Only a count of exactly 1 takes the singular, so 0 reads as plural.
QString plural(qsizetype count, const QString &one, const QString &many)
{
    return QString::number(count) + u' ' + (count == 1 ? one : many);
}

// The last non-empty segment of the path, backslashes read as slashes.
QString folderName(const QString &path)
{
    // Works on a copy, since the untouched path is the fallback. "C:\work\app\" becomes
    // "C:/work/app/" and yields "app", as the empty part after the last slash is skipped; a path
    // of slashes alone has no parts and is returned as it came.
    QString normal = path;
    normal.replace(u'\\', u'/');
    const QStringList segments = normal.split(u'/', Qt::SkipEmptyParts);
    return segments.isEmpty() ? path : segments.last();
}

QLabel *iconLabel(AppIcon icon, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(appIcon(icon, color).pixmap(16, 16));
    label->setFixedSize(16, 16);
    return label;
}

}  // namespace

// The commit counts are qint64, and this wording is also embedded in longer details such as "3
// commits not on origin".
QString keptCommits(qint64 count) { return count == 1 ? u"1 commit"_s : QString::number(count) + u" commits"_s; }

// The order of the blocks below is the order on screen, and a kind without items adds nothing, so
// empty work gives an empty list.
QList<KeptWorkEntry> keptWorkEntries(const LocalWork &work, const QString &remote)
{
    QList<KeptWorkEntry> entries;
    // The lambdas may hold remote by reference because group calls them before it returns and
    // stores none of them.
    group<LocalRefWork>(
        entries, work.branches,
        [&remote](const LocalRefWork &branch) {
            return KeptWorkEntry{keptCommits(branch.commits) + u" not on "_s + remote, AppIcon::branch, branch.name};
        },
        [](qsizetype count) {
            return QString::number(count) + u" more "_s + (count == 1 ? u"branch"_s : u"branches"_s);
        },
        AppIcon::branch);
    group<LocalRefWork>(
        entries, work.deleted,
        [](const LocalRefWork &branch) {
            return KeptWorkEntry{u"Deleted on the server · "_s + keptCommits(branch.commits) + u" stay here"_s,
                                 AppIcon::deleteItem, branch.name};
        },
        [](qsizetype count) { return QString::number(count) + u" more deleted on the server"_s; }, AppIcon::deleteItem);
    group<LocalRefWork>(
        entries, work.tags,
        [&remote](const LocalRefWork &tag) {
            return KeptWorkEntry{u"Tag on "_s + keptCommits(tag.commits) + u" not on "_s + remote, AppIcon::label,
                                 tag.name};
        },
        [](qsizetype count) { return QString::number(count) + u" more "_s + (count == 1 ? u"tag"_s : u"tags"_s); },
        AppIcon::label);
    // Stashes share one row: the title counts all of them, the detail quotes at most the first
    // two. Three stashes read "3 stashes" with two descriptions joined by a dot; mid stops at the
    // end of the list when there is just one.
    if (!work.stashes.isEmpty())
        entries.append(KeptWorkEntry{work.stashes.mid(0, 2).join(u" · "_s), AppIcon::inbox,
                                     plural(work.stashes.size(), u"stash"_s, u"stashes"_s)});
    group<LocalWorktreeWork>(
        entries, work.worktrees,
        [](const LocalWorktreeWork &worktree) {
            QStringList parts;
            // The two counts are independent, so a worktree can show both parts, one, or neither;
            // with neither, the detail is empty and no second line is drawn.
            if (worktree.changes > 0)
                parts << plural(worktree.changes, u"uncommitted change"_s, u"uncommitted changes"_s);
            if (worktree.detached > 0)
                parts << keptCommits(worktree.detached) + u" on no branch"_s;
            // A worktree without a branch value is titled with the word "detached" after its
            // folder name, whatever its count of detached commits.
            return KeptWorkEntry{parts.join(u" · "_s), AppIcon::folder,
                                 folderName(worktree.path) + u" · "_s + worktree.branch.value_or(u"detached"_s)};
        },
        [](qsizetype count) {
            return QString::number(count) + u" more "_s + (count == 1 ? u"worktree"_s : u"worktrees"_s);
        },
        AppIcon::folder);
    // Recovery copies arrive as a bare count, so there is nothing to list one by one.
    if (work.backups > 0)
        entries.append(KeptWorkEntry{u"quorl backups keep the files of the commits they pin"_s, AppIcon::backup,
                                     plural(work.backups, u"recovery copy"_s, u"recovery copies"_s)});
    return entries;
}

// Empty work is tested first and wins over checked: after a conversion that had nothing to carry
// over, the header still says that everything is on the remote.
QString keptWorkTitle(const LocalWork &work, const QString &remote, bool checked)
{
    if (work.isEmpty())
        return u"Everything in this clone is also on "_s + remote;
    return checked ? u"Checked and kept"_s : u"Only in this clone · kept"_s;
}

// The theme is looked up through parent, and colours and fonts are taken once here; a change of
// theme needs a new panel.
KeptWork::KeptWork(LocalWork work, QString remote, bool checked, QWidget *parent) : QFrame(parent)
{
    setObjectName(u"kept-work"_s);
    const AppThemeRef theme = appThemeOf(parent);
    const QColor success = toQColor(StatusColors::ofTheme(theme->theme).success);
    const QColor secondary = theme->look.secondaryText;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(AppIcon::checkCircle, success, this), 0, Qt::AlignTop);
    auto *title = new QLabel(keptWorkTitle(work, remote, checked), this);
    title->setObjectName(u"kept-work-title"_s);
    title->setWordWrap(true);
    title->setFont(appTextFont(13.5, QFont::DemiBold));
    header->addWidget(title, 1);
    column->addLayout(header);
    // For empty work the panel is just the icon and title, and _entries stays empty.
    if (work.isEmpty())
        return;

    auto *explanation = new QLabel(
        checked ? u"Every object of this work was found in the lighter clone after the old versions were removed."_s
                : u"A fresh clone or git repack --filter would lose these. quorl carries them into the lighter clone "
                  u"and checks every object before deleting anything."_s,
        this);
    explanation->setObjectName(u"kept-work-explanation"_s);
    explanation->setWordWrap(true);
    explanation->setFont(theme->text.bodySmall);
    setTextInk(explanation, secondary);
    column->addWidget(explanation);

    // Kept as a member so that entries() returns exactly the rows drawn below.
    _entries = keptWorkEntries(work, remote);
    int index = 0;
    for (const KeptWorkEntry &entry : _entries) {
        auto *row = new QWidget(this);
        // The index runs across all kinds and starts at 0, so an object name tells a row's
        // position in the panel, not within its kind.
        row->setObjectName(u"kept-work-entry-"_s + QString::number(index++));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(iconLabel(entry.icon, secondary, row), 0, Qt::AlignTop);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        // The title is elided to stay on one line, while the detail below it may wrap.
        auto *name = new ElidedLabel(entry.title, row);
        name->setObjectName(u"kept-work-entry-title"_s);
        text->addWidget(name);
        // Skipping the label for an empty detail also avoids the 2 pixel gap and a blank line
        // under the title.
        if (!entry.detail.isEmpty()) {
            auto *detail = new QLabel(entry.detail, row);
            detail->setObjectName(u"kept-work-entry-detail"_s);
            detail->setWordWrap(true);
            detail->setFont(theme->text.bodySmall);
            setTextInk(detail, secondary);
            // At most two lines.
            detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing() + 2);
            text->addWidget(detail);
        }
        line->addLayout(text, 1);
        // The tick follows the flag alone, so rows that only count the rest carry it as well.
        if (checked)
            line->addWidget(iconLabel(AppIcon::check, success, row), 0, Qt::AlignVCenter);
        column->addWidget(row);
    }
}

}  // namespace quorl
