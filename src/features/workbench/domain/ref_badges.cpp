/*
 * Turns a repository snapshot into labels grouped by commit id, and commit dates into short texts.
 * The labels are built in four passes: the window's own HEAD, the other local branches,
 * remote-tracking branches with tags, and detached worktrees. The first two passes record the
 * references they have already named in a shared set, which later passes skip, so their order
 * decides which badge a reference ends up in. Dates keep the written calendar fields beside the
 * absolute instant, one for display and the other for measuring age.
 */
#include "features/workbench/domain/ref_badges.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <chrono>

namespace quorl {

QString toName(RefBadgeKind kind)
{
    switch (kind) {
    case RefBadgeKind::head:
        return QStringLiteral("head");
    case RefBadgeKind::branch:
        return QStringLiteral("branch");
    case RefBadgeKind::worktree:
        return QStringLiteral("worktree");
    case RefBadgeKind::remote:
        return QStringLiteral("remote");
    case RefBadgeKind::tag:
        return QStringLiteral("tag");
    }
    return {};
}

QString toName(RefOffer offer)
{
    switch (offer) {
    case RefOffer::none:
        return QStringLiteral("none");
    case RefOffer::switchBranch:
        return QStringLiteral("switchBranch");
    case RefOffer::openWorktree:
        return QStringLiteral("openWorktree");
    case RefOffer::track:
        return QStringLiteral("track");
    }
    return {};
}

QString RefBadge::toString() const { return toName(kind) + u':' + label; }

// Covers the same eight fields as the defaulted equality, so equal badges hash alike. A missing
// optional hashes like an empty string, which can only cause a collision, since equality still
// tells them apart.
size_t qHash(const RefBadge &badge, size_t seed) noexcept
{
    return qHashMulti(seed, int(badge.kind), badge.label, badge.tooltip, badge.worktreePath.value_or(QString()),
                      badge.fullRef.value_or(QString()), int(badge.offer), badge.localBranch.value_or(QString()),
                      badge.note.value_or(QString()));
}

// "refs/remotes/origin/main" becomes "origin/main"; a name outside the three namespaces, such as
// "refs/stash", is returned whole.
QString shortRefName(const QString &name)
{
    for (const QLatin1StringView prefix : {QLatin1StringView("refs/heads/"), QLatin1StringView("refs/remotes/"),
                                           QLatin1StringView("refs/tags/")}) {
        if (name.startsWith(prefix))
            return name.mid(prefix.size());
    }
    return name;
}

QString folderNameOf(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Skipping empty parts makes a trailing separator harmless: "/work/app/" gives "app", and "/"
    // alone gives an empty string.
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QHash<QString, QList<RefBadge>> refBadges(const GitSnapshot &snapshot, const QString &folder)
{
    // Keyed by full reference name, and the values are looked up among the references as well, so
    // both sides must be full names such as "refs/remotes/origin/main".
    QHash<QString, QString> upstreams;
    for (const GitBranch &branch : snapshot.branches)
        if (!branch.isRemote && branch.upstream)
            upstreams.insert(branch.fullRef, *branch.upstream);
    QHash<QString, QString> targets;
    for (const GitReference &reference : snapshot.references)
        targets.insert(reference.name, reference.oid);
    // These pointers refer into the snapshot and are used only during this call; the badges copy
    // the strings they need. The window's own worktree is left out by an exact comparison of
    // paths.
    QList<const GitWorktree *> others;
    for (const GitWorktree &worktree : snapshot.worktrees)
        if (worktree.path != folder)
            others.push_back(&worktree);
    // Stays empty on a detached HEAD, even when a branch points at the same commit. That branch
    // then gets its own badge in the next pass.
    std::optional<QString> current;
    if (!snapshot.detached()) {
        for (const GitBranch &branch : snapshot.branches)
            if (branch.isHead && !branch.isRemote) {
                current = branch.fullRef;
                break;
            }
    }
    QSet<QString> shown;
    // The upstream of a branch when it names the same commit as the branch.
    auto upstreamAtSameCommit = [&](const QString &name) -> std::optional<QString> {
        const auto upstream = upstreams.constFind(name);
        if (upstream == upstreams.cend())
            return std::nullopt;
        const auto own = targets.constFind(name);
        const auto theirs = targets.constFind(*upstream);
        // An upstream that is configured but absent from the references is not joined.
        if (own == targets.cend() || theirs == targets.cend() || *own != *theirs)
            return std::nullopt;
        return *upstream;
    };
    auto worktreeWith = [&](const QString &fullRef) -> const GitWorktree * {
        for (const GitWorktree *worktree : others)
            if (worktree->fullBranchRef() == fullRef)
                return worktree;
        return nullptr;
    };
    QHash<QString, QList<RefBadge>> badges;

    if (snapshot.head) {
        RefBadge head;
        head.kind = RefBadgeKind::head;
        if (!current) {
            head.label = QStringLiteral("HEAD");
            head.tooltip = QStringLiteral("Detached HEAD: this worktree is on no branch");
        } else {
            // Claiming the branch here keeps the next pass from giving it a second badge.
            shown.insert(*current);
            const QString name = shortRefName(*current);
            head.label = QStringLiteral("HEAD → ") + name;
            head.tooltip = QStringLiteral("HEAD: this worktree is on ") + name;
            // The upstream joins the badge when it stands at HEAD's commit.
            const auto upstream = upstreams.constFind(*current);
            // An upstream without a reference yields an empty id here, which does not equal a real
            // HEAD commit.
            if (upstream != upstreams.cend() && targets.value(*upstream) == *snapshot.head) {
                shown.insert(*upstream);
                head.label += QStringLiteral(" ↔ ") + shortRefName(*upstream);
                head.tooltip += QStringLiteral("\nSame commit as ") + shortRefName(*upstream);
            }
            head.fullRef = current;
        }
        badges[*snapshot.head].push_back(std::move(head));
    }

    for (const GitReference &reference : snapshot.references) {
        if (!reference.name.startsWith(u"refs/heads/") || shown.contains(reference.name))
            continue;
        RefBadge badge;
        badge.kind = RefBadgeKind::branch;
        const QString name = shortRefName(reference.name);
        badge.label = name;
        badge.tooltip = QStringLiteral("Branch ") + name;
        // If "main" and "origin/main" share a commit, the label is "main ↔ origin/main" and the
        // remote gets no badge of its own. Two local branches at the commit of one common upstream
        // both name it, because the shown set is not consulted here.
        if (const std::optional<QString> upstream = upstreamAtSameCommit(reference.name)) {
            shown.insert(*upstream);
            badge.label += QStringLiteral(" ↔ ") + shortRefName(*upstream);
            badge.tooltip += QStringLiteral("\nSame commit as ") + shortRefName(*upstream);
        }
        // Git normally refuses to check out one branch in two worktrees, so a branch held
        // elsewhere offers that worktree instead of a switch.
        const GitWorktree *holder = worktreeWith(reference.name);
        if (holder) {
            badge.tooltip += QStringLiteral("\nChecked out in ") + holder->path;
            badge.worktreePath = holder->path;
            badge.offer = RefOffer::openWorktree;
        } else {
            badge.offer = RefOffer::switchBranch;
            badge.localBranch = name;
        }
        badge.fullRef = reference.name;
        badges[reference.oid].push_back(std::move(badge));
    }

    for (const GitReference &reference : snapshot.references) {
        const bool remote = reference.name.startsWith(u"refs/remotes/");
        if ((!remote && !reference.name.startsWith(u"refs/tags/")) || shown.contains(reference.name))
            continue;
        RefBadge badge;
        badge.kind = remote ? RefBadgeKind::remote : RefBadgeKind::tag;
        const QString name = shortRefName(reference.name);
        badge.label = name;
        badge.tooltip = (remote ? QStringLiteral("Remote-tracking branch\n") : QStringLiteral("Tag\n")) + name;
        // The first local branch with this upstream counts; further ones tracking the same remote
        // branch are not mentioned.
        const GitBranch *tracking = nullptr;
        if (remote) {
            for (const GitBranch &branch : snapshot.branches)
                if (!branch.isRemote && branch.upstream == reference.name) {
                    tracking = &branch;
                    break;
                }
        }
        const GitWorktree *holder = tracking ? worktreeWith(tracking->fullRef) : nullptr;
        // Tags, and the remote branch tracked by the current branch, offer nothing. An untracked
        // remote branch can be tracked; otherwise the offer concerns its local branch, which is
        // opened where it is checked out or switched to.
        if (!remote || (tracking && current == tracking->fullRef))
            badge.offer = RefOffer::none;
        else if (!tracking)
            badge.offer = RefOffer::track;
        else if (holder)
            badge.offer = RefOffer::openWorktree;
        else
            badge.offer = RefOffer::switchBranch;
        // With 2 ahead and 1 behind, the note for "main" reads "main is 2 ahead, 1 behind". A zero
        // count is left out, and with two zeros there is no note.
        if (tracking && (tracking->ahead > 0 || tracking->behind > 0)) {
            QStringList parts;
            if (tracking->ahead > 0)
                parts << QString::number(tracking->ahead) + QStringLiteral(" ahead");
            if (tracking->behind > 0)
                parts << QString::number(tracking->behind) + QStringLiteral(" behind");
            badge.note = tracking->name + QStringLiteral(" is ") + parts.join(QStringLiteral(", "));
        }
        if (tracking)
            badge.tooltip += QStringLiteral("\nTracked by ") + tracking->name;
        if (holder) {
            badge.tooltip += QStringLiteral("\nChecked out in ") + holder->path;
            badge.worktreePath = holder->path;
        }
        badge.fullRef = reference.name;
        // The tracking branch is not null here, since a missing one leads to none or track above.
        if (badge.offer == RefOffer::switchBranch)
            badge.localBranch = tracking->name;
        badges[reference.oid].push_back(std::move(badge));
    }

    for (const GitWorktree *worktree : others) {
        // A worktree on a branch is already covered by that branch's badges, and one without a
        // head has no commit to be listed under.
        if (worktree->fullBranchRef() || !worktree->head || worktree->head->isEmpty())
            continue;
        RefBadge badge;
        badge.kind = RefBadgeKind::worktree;
        badge.label = folderNameOf(worktree->path);
        badge.tooltip = QStringLiteral("Detached HEAD of the worktree at ") + worktree->path;
        badge.worktreePath = worktree->path;
        badge.offer = RefOffer::openWorktree;
        badges[*worktree->head].push_back(std::move(badge));
    }
    return badges;
}

std::optional<CommitDate> CommitDate::tryParse(const QString &text)
{
    // The pattern has no end anchor: seconds and offset are left to the full parse below, and both
    // must succeed.
    static const QRegularExpression start(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}:\\d{2})"));
    const QRegularExpressionMatch match = start.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<Micros> instant = parseIso8601(text);
    if (!instant)
        return std::nullopt;
    CommitDate date;
    date.instant = *instant;
    // The fields come from the text, not from the instant. "2026-12-15T23:30:00-05:00" keeps day
    // 15 and "23:30", although the instant is already December 16 in UTC.
    date.year = match.captured(1).toInt();
    date.month = match.captured(2).toInt();
    date.day = match.captured(3).toInt();
    date.time = match.captured(4);
    return date;
}

QString CommitDate::label() const
{
    // Padding keeps the width fixed: month 3 and day 7 give "03-07".
    return QStringLiteral("%1-%2-%3 %4")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(time);
}

QString CommitDate::age(Micros now, int currentYear) const
{
    using namespace std::chrono;
    const auto difference = now - instant;
    // A commit dated after now, for instance from a clock running ahead, skips the relative forms
    // and shows its date.
    if (difference >= microseconds(0)) {
        if (difference < minutes(1))
            return QStringLiteral("now");
        if (difference < hours(1))
            return QString::number(duration_cast<minutes>(difference).count()) + u'm';
        if (difference < hours(24))
            return QString::number(duration_cast<hours>(difference).count()) + u'h';
        // Units are cut off, not rounded: 47 hours give "1d", and 6 days 23 hours give "6d". From
        // exactly seven days on, the date is used.
        if (difference < hours(24 * 7))
            return QString::number(duration_cast<hours>(difference).count() / 24) + u'd';
    }
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The clamp keeps the index within the table: a default-built date has month 0, and the
    // pattern in tryParse accepts two digits of any value.
    QString text = QLatin1StringView(months[std::clamp(month, 1, 12) - 1]) + u' ' + QString::number(day);
    if (year != currentYear)
        text += QStringLiteral(", ") + QString::number(year);
    return text;
}

// The current year is taken in the local time zone, while the commit's year stays in its own
// offset, so around New Year the two can differ.
QString CommitDate::age(Micros now) const { return age(now, toDateTime(now).toLocalTime().date().year()); }

}  // namespace quorl
