/*
 * Keeps the last known health of the tracked worktrees and the overlaps between them. A new set of
 * paths, the service's change signal and the periodic timer all go through _schedule, which
 * restarts one single-shot timer that starts _refresh. A refresh reads the paths one by one, has
 * the summary worked out on the background pool, then replaces the stored state and signals.
 * _generation ties this together: a refresh that finds another number after a suspension has been
 * overtaken and applies nothing. The free functions at the end word a single health without
 * needing the index.
 */
#include "core/workflows/worktree_health_index.h"

#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/platform/background.h"

#include <QCoroFuture>

#include <QSet>

#include <exception>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Stands for a missing value in the signature, so that "unknown" and 0 give different text.
const QString absent = u"-"_s;

QString optionalNumber(const std::optional<qint64> &value) { return value ? QString::number(*value) : absent; }

// "5 hours" under a day, else "3 days".
QString age(std::chrono::microseconds elapsed)
{
    using namespace std::chrono;
    // Rounds down: 23 hours 59 minutes is "23 hours", and 71 hours is 71 / 24 = "2 days".
    const qint64 days = duration_cast<hours>(elapsed).count() / 24;
    if (days < 1) {
        const qint64 wholeHours = duration_cast<hours>(elapsed).count();
        return QString::number(wholeHours) + (wholeHours == 1 ? u" hour"_s : u" hours"_s);
    }
    return QString::number(days) + (days == 1 ? u" day"_s : u" days"_s);
}

std::optional<QString> untouchedWord(const WorktreeHealth &health, Micros now, bool active)
{
    // forgotten needs at least one idle hour, so the age never reads "0 hours". With changes and 5
    // hours 40 minutes idle, the result is "Untouched 5 hours · review".
    const std::optional<Micros> last = health.lastActivity();
    if (!last || !health.forgotten(now, active))
        return std::nullopt;
    return u"Untouched "_s + age(now - *last) + u" · review"_s;
}

// The singular text brings its own number: 1 gives "1 commit" as passed in, 3 gives "3 commits".
QString plural(qint64 count, const QString &one, const QString &many)
{
    return count == 1 ? one : QString::number(count) + u' ' + many;
}

}  // namespace

WorktreeHealthIndex::WorktreeHealthIndex(GitService &service, QObject *parent)
    : WorktreeHealthIndex(service, Options{}, parent)
{
}

WorktreeHealthIndex::WorktreeHealthIndex(GitService &service, Options options, QObject *parent)
    : QObject(parent), _service(service), _options(std::move(options))
{
    if (!_options.clock)
        _options.clock = [] { return nowMicros(); };
    if (!_options.read) {
        // The reader can be called after the service is gone, so it holds a guarded pointer
        // instead of the reference.
        QPointer<GitService> git(&service);
        _options.read = [git](QString path) -> QCoro::Task<WorktreeHealth> {
            // Thrown inside the coroutine, this reaches _refresh when it awaits the task and is
            // handled there like any failed read.
            if (!git)
                throw std::runtime_error("The Git service has closed.");
            WorktreeHealth health = co_await WorktreeHealthReads::worktreeHealth(*git, path);
            co_return health;
        };
    }
    _debounce.setSingleShot(true);
    connect(&_debounce, &QTimer::timeout, this, [this] { detach(_refresh()); });
    connect(&_periodic, &QTimer::timeout, this, [this] { _schedule(); });
    _changes = connect(&service, &GitService::changes, this, [this] { _schedule(); });
}

WorktreeHealthIndex::~WorktreeHealthIndex() { dispose(); }

void WorktreeHealthIndex::track(const QStringList &paths)
{
    if (_disposed)
        return;
    // Compared as sets, so a new order or a repeated path neither restarts the timers nor discards
    // a running refresh.
    const QSet<QString> next(paths.begin(), paths.end());
    const QSet<QString> current(_order.begin(), _order.end());
    if (next == current)
        return;
    // A refresh still reading the old set must not bring its paths back.
    ++_generation;
    _order.clear();
    // Repeats are dropped and the first position kept: a, b, a becomes a, b.
    for (const QString &path : paths) {
        if (!_order.contains(path))
            _order.append(path);
    }
    for (auto it = _health.begin(); it != _health.end();) {
        if (next.contains(it.key()))
            ++it;
        else
            it = _health.erase(it);
    }
    // Overlaps relate worktrees to each other, so removing one can change the entries of those
    // that stay. They are rebuilt at once from the healths still known; a newly added path joins
    // with its first successful read.
    QList<WorktreeHealth> remaining;
    remaining.reserve(_health.size());
    for (const QString &path : std::as_const(_order)) {
        if (const auto it = _health.constFind(path); it != _health.cend())
            remaining.append(*it);
    }
    _overlaps = worktreeOverlaps(remaining);
    // Restarted so that the next tick is a full interval after the change of the set. With an
    // empty set, a pending refresh is cancelled as well.
    _periodic.stop();
    if (!_order.isEmpty())
        _periodic.start(_options.refreshInterval);
    else
        _debounce.stop();
    // Zero delay still goes through the timer, so the refresh starts from the event loop after
    // track has returned.
    _schedule(true);
}

void WorktreeHealthIndex::_schedule(bool now)
{
    if (_order.isEmpty() || _disposed)
        return;
    // Starting a running timer begins its wait anew, so a burst gives one refresh: with the
    // default 400 ms, changes at 0, 100 and 300 ms lead to a refresh at 700 ms.
    _debounce.start(now ? std::chrono::milliseconds(0) : _options.debounce);
}

QCoro::Task<> WorktreeHealthIndex::_refresh()
{
    QPointer<WorktreeHealthIndex> self(this);
    // Raising the number also overtakes any earlier refresh still waiting for a read, so only the
    // newest one can apply its result.
    const quint64 generation = ++_generation;
    // A copy, because track may replace _order while a read is suspended.
    const QStringList paths = _order;
    // A coroutine lambda reaches its captures through its closure object. The copy in this frame
    // keeps that object alive during a read even if the index and its options are destroyed.
    const Read read = _options.read;
    QList<WorktreeHealth> fresh;
    fresh.reserve(paths.size());
    for (const QString &path : paths) {
        std::optional<WorktreeHealth> health;
        try {
            QCoro::Task<WorktreeHealth> reading = read(path);
            WorktreeHealth value = co_await std::move(reading);
            health = std::move(value);
        } catch (...) {
            health.reset();
        }
        // The order of the tests matters: self is null once the index has been destroyed, and no
        // member may be touched before that is known.
        if (!self || self->_disposed || self->_generation != generation)
            co_return;
        if (!health) {
            // A failed read keeps what was known.
            if (const auto it = _health.constFind(path); it != _health.cend())
                health = *it;
        }
        if (health) {
            // The path is the key for the stored map, the overlaps and the signature, so it is set
            // to the tracked spelling whatever the reader returned.
            health->path = path;
            fresh.append(std::move(*health));
        }
    }
    // The overlaps and the signature of many worktrees' paths are worked out off the main thread.
    QFuture<BackgroundOutcome<Summary>> summing = startInBackground(&summarize, fresh, _options.clock());
    BackgroundOutcome<Summary> summed = co_await summing;
    // The index may have been destroyed, disposed or given other paths while the summary was
    // worked out, so the same test is needed again.
    if (!self || self->_disposed || self->_generation != generation)
        co_return;
    Summary summary = summed.take();
    // Replaced as a whole; a path whose read failed and which had no earlier health stays absent.
    _health.clear();
    for (const WorktreeHealth &health : std::as_const(fresh))
        _health.insert(health.path, health);
    _overlaps = std::move(summary.overlaps);
    // Compared before the new signature is moved into place. State and signature are both complete
    // before the signals, so a slot that calls of or overlapsOf gets the new values.
    const bool changedNow = summary.signature != _signatureText;
    _signatureText = std::move(summary.signature);
    if (changedNow)
        Q_EMIT changed();
    // A slot connected to changed may have deleted the index.
    if (self)
        Q_EMIT refreshed();
}

WorktreeHealthIndex::Summary WorktreeHealthIndex::summarize(QList<WorktreeHealth> fresh, Micros now)
{
    // Runs on a pool thread, so it is static and works only on its arguments. The overlaps come
    // first because the signature includes their descriptions.
    Summary summary;
    summary.overlaps = worktreeOverlaps(fresh);
    summary.signature = signature(fresh, summary.overlaps, now);
    return summary;
}

QString WorktreeHealthIndex::signature(const QList<WorktreeHealth> &fresh,
                                       const QHash<QString, QList<WorktreeOverlap>> &overlaps, Micros now)
{
    // The untouched word belongs to the signature: its age moves on with the clock, not with Git.
    QStringList lines;
    // One line for each worktree, in tracked order. Only what is joined here can raise changed, so
    // a new fact that listeners must follow has to be added to the fields.
    lines.reserve(fresh.size());
    for (const WorktreeHealth &health : fresh) {
        QStringList fields{health.path,
                           health.detached ? u"1"_s : u"0"_s,
                           optionalNumber(health.unpushed),
                           QString::number(health.changedCount),
                           QString::number(health.ownPathCount),
                           health.defaultBranch ? health.defaultBranch->ref() : absent};
        const std::optional<Micros> last = health.lastActivity();
        // Microseconds are cut to milliseconds: 1,500,999 becomes 1500.
        fields << (last ? QString::number(toEpochMicros(*last) / 1000) : absent);
        // The index does not know which worktree is active, so the word is worked out as if none
        // were.
        fields << untouchedWord(health, now, false).value_or(absent);
        for (const WorktreeOverlap &overlap : overlaps.value(health.path))
            fields << overlap.describe();
        lines << fields.join(u'|');
    }
    return lines.join(u'\n');
}

std::optional<WorktreeHealth> WorktreeHealthIndex::of(const QString &path) const
{
    // A tracked path has no entry until one of its reads has succeeded.
    if (const auto it = _health.constFind(path); it != _health.cend())
        return *it;
    return std::nullopt;
}

QList<WorktreeOverlap> WorktreeHealthIndex::overlapsOf(const QString &path) const { return _overlaps.value(path); }

void WorktreeHealthIndex::dispose()
{
    // The destructor calls this again after an explicit disposal, which then does nothing.
    if (_disposed)
        return;
    _disposed = true;
    // Makes a refresh suspended at this moment fail its generation test when it resumes.
    ++_generation;
    _debounce.stop();
    _periodic.stop();
    disconnect(_changes);
    // Drops all listeners of both signals, so they hear nothing more even while the object itself
    // lives on.
    disconnect(this, &WorktreeHealthIndex::changed, nullptr, nullptr);
    disconnect(this, &WorktreeHealthIndex::refreshed, nullptr, nullptr);
}

QStringList worktreeHealthWords(const WorktreeHealth &health, Micros now, bool active)
{
    QStringList words;
    // An unknown count is treated like 0 and gives no word.
    const qint64 unpushed = health.unpushed.value_or(0);
    if (unpushed > 0)
        words << QString::number(unpushed) + (health.detached ? u" not on any branch"_s : u" not pushed"_s);
    // Needs both no uncommitted changes and no differing paths of its own. Unpushed commits do not
    // prevent it, so "3 not pushed" and "In main" can stand together.
    if (health.defaultBranch && health.changedCount == 0 && health.ownPathCount == 0)
        words << u"In "_s + health.defaultBranch->branch;
    if (health.hasRemotes && !health.defaultBranch)
        words << u"No default branch"_s;
    if (const std::optional<QString> untouched = untouchedWord(health, now, active))
        words << *untouched;
    return words;
}

QStringList worktreeOverlapWords(const QList<WorktreeOverlap> &overlaps)
{
    QStringList words;
    words.reserve(overlaps.size());
    for (const WorktreeOverlap &overlap : overlaps)
        words << overlap.describe();
    return words;
}

std::optional<QString> worktreeHealthSentence(const WorktreeHealth &health)
{
    const qint64 unpushed = health.unpushed.value_or(0);
    const qint64 own = health.ownPathCount;
    // Tested before the commit count: after a squash merge the commits themselves are on no
    // remote, yet their content is, and this sentence is the one given.
    if (health.defaultBranch && own == 0 && health.changedCount == 0) {
        const QString &name = health.defaultBranch->branch;
        return u"Already in "_s + name + u": nothing here is missing from "_s + name + u"."_s;
    }
    QStringList parts;
    if (unpushed > 0)
        parts << plural(unpushed, u"1 commit"_s, u"commits"_s)
                     + (health.detached ? u" not on any branch"_s : u" no remote has"_s);
    // With two unpushed commits and one own file against main, the sentence is "2 commits no
    // remote has, 1 file of its own against main."
    if (health.defaultBranch && own > 0)
        parts << plural(own, u"1 file of its own"_s, u"files of its own"_s) + u" against "_s
                     + health.defaultBranch->branch;
    if (!parts.isEmpty())
        return parts.join(u", "_s) + u'.';
    if (!health.defaultBranch && health.hasRemotes)
        return u"No default branch to compare with."_s;
    // Reached, for example, without any remotes, or when uncommitted changes are all that the
    // worktree holds.
    return std::nullopt;
}

}  // namespace quorl
