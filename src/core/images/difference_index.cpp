/*
 * Works out in the background how many pixels differ between the two versions of each listed
 * image, and adds the results up per folder. schedule() replaces the list and fills a queue; a
 * single _drain() coroutine takes changes from it, asks for a stamp of the versions, reuses the
 * result stored under that stamp or calculates one, then updates the file's value, its folders'
 * totals and the notifiers. While _drain() awaits, schedule() or dispose() may run, so it checks
 * afterwards whether the index still lives and the change is still wanted.
 */
#include "core/images/difference_index.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/partial_clone.h"
#include "core/images/image_service.h"
#include "core/platform/async.h"
#include "core/state/describe_error.h"
#include "core/state/errors.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

const QString noMessage = u"Pixel difference unavailable."_s;
const QString conflictMessage = u"Resolve the conflict to calculate a two-version pixel difference."_s;

// The longest the worker loop keeps the event loop waiting: changes whose results are cached
// finish without awaiting anything, so after a new status read the loop could go through the whole
// list in one stretch.
constexpr qint64 sliceMs = 4;

// Sentences of the Git runner for a command that did not come to an answer.
const QString gitRunSentences[] = {
    u"Git timed out."_s,
    u"Git stalled:"_s,
    u"quorl lost track of a Git command"_s,
    u"Cannot start Git."_s,
};

// p with exactly two decimals, rounded to the nearest on p's exact binary value, ties upwards.
QString twoDecimals(double p)
{
    // A percentage of at most 100 takes 3 digits, the point, 60 decimals and the terminator, 65
    // bytes in all.
    char digits[96];
    std::snprintf(digits, sizeof digits, "%.60f", p);  // exact for the values a label shows
    std::string text(digits);
    const size_t point = text.find('.');
    // The digits without the point: 12.375 leaves "1237" here, and the next digit, 5, rounds it up
    // to "1238", shown as 12.38.
    std::string kept = text.substr(0, point) + text.substr(point + 1, 2);
    const bool up = text.size() > point + 3 && text[point + 3] >= '5';
    // Carries by hand through trailing nines: 99.996 gives "9999", which turns into "0000" and
    // gets a leading 1, so the result is 100.00 with one digit more.
    if (up) {
        int i = int(kept.size()) - 1;
        while (i >= 0 && kept[size_t(i)] == '9') {
            kept[size_t(i)] = '0';
            --i;
        }
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[size_t(i)];
    }
    const QString whole = QString::fromLatin1(kept.substr(0, kept.size() - 2));
    return whole + u'.' + QString::fromLatin1(kept.substr(kept.size() - 2));
}

// The id alone does not settle it: the same file listed again with another status or object counts
// as a different change, which makes work begun for the old one stale.
bool sameChange(const std::optional<GitChange> &first, const GitChange &second)
{
    return first && first->id() == second.id() && first->status == second.status && first->oldPath == second.oldPath
           && first->beforeAbsent == second.beforeAbsent && first->afterAbsent == second.afterAbsent
           && first->beforeObject == second.beforeObject && first->afterObject == second.afterObject;
}

void appendField(QString &out, const QString &text)
{
    // The length keeps neighbouring fields apart: "a", "bc" becomes "1:a2:bc", while "ab", "c"
    // becomes "2:ab1:c".
    out += QString::number(text.size());
    out += u':';
    out += text;
}

void appendField(QString &out, const std::optional<QString> &text)
{
    // A missing text is written as "-" and an empty one as "0:", so the two give different
    // signatures.
    if (text)
        appendField(out, *text);
    else
        out += u'-';
}

// Every part of a schedule that decides its work, each field length-prefixed.
QString signatureOf(const GitRepository &repository, qint64 stamp, const QString &filter,
                    const QList<const GitChange *> &images)
{
    QString out;
    out.reserve(64 + images.size() * 96);
    appendField(out, repository.path);
    appendField(out, QString::number(stamp));
    appendField(out, filter);
    for (const GitChange *change : images) {
        appendField(out, change->id());
        appendField(out, change->status);
        appendField(out, change->oldPath);
        out += change->beforeAbsent ? u'1' : u'0';
        out += change->afterAbsent ? u'1' : u'0';
        appendField(out, change->beforeObject);
        appendField(out, change->afterObject);
    }
    return out;
}

// The folders a change counts in, from the scope's root down to the file's own folder.
QStringList foldersOf(const GitChange &change)
{
    // For "art/ui/icon.png" this gives the keys of the root, "art" and "art/ui"; the loop stops
    // before the last segment, the file's name.
    QStringList folders{ImageDifferenceIndex::folderKey(change.scope, QString())};
    const QStringList segments = change.path.split(u'/');
    QString prefix;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        if (!prefix.isEmpty())
            prefix += u'/';
        prefix += segments[i];
        folders.append(ImageDifferenceIndex::folderKey(change.scope, prefix));
    }
    return folders;
}

}  // namespace

// ---- values ----

QString ImageDifference::label() const
{
    switch (status) {
    case ImageDifferenceStatus::pending:
        return u"…"_s;
    case ImageDifferenceStatus::unavailable:
        return u"—"_s;
    case ImageDifferenceStatus::ready:
        break;
    }
    // Only an exact 0 or 100 gets the short form. 1 of 100,000 pixels is 0.001 and shows "<0.01%",
    // while 99,999 of 100,000 rounds to "100.00%", which still differs from the "100%" of a full
    // change. A total of 0 counts as no change and avoids the division.
    const double p = total == 0 ? 0.0 : double(changed) * 100.0 / double(total);
    if (p == 0.0)
        return u"0%"_s;
    if (p == 100.0)
        return u"100%"_s;
    if (total != 0 && p >= 0.01)
        return twoDecimals(p) + u'%';
    return u"<0.01%"_s;
}

QString ImageDifference::description() const
{
    switch (status) {
    case ImageDifferenceStatus::pending:
        return u"Calculating original-pixel difference…"_s;
    case ImageDifferenceStatus::unavailable:
        return message.value_or(noMessage);
    case ImageDifferenceStatus::ready:
        break;
    }
    return QString::number(changed) + u" / "_s + QString::number(total) + u" pixels changed ("_s + label()
           + u"). Original RGBA, threshold 0."_s;
}

size_t qHash(const ImageDifference &difference, size_t seed) noexcept
{
    // has_value() keeps a missing message apart from an empty one, which value_or() alone would
    // fold together.
    return qHashMulti(seed, int(difference.status), difference.changed, difference.total,
                      difference.message.value_or(QString()), difference.message.has_value());
}

void ImageDifferenceNotifier::setValue(std::optional<ImageDifference> value)
{
    if (value == _value)
        return;
    // Stored before the signal, so that a listener reading the notifier sees the new value.
    _value = std::move(value);
    emit changed();
}

bool ImageDifferenceNotifier::hasListeners() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&ImageDifferenceNotifier::changed));
}

// ---- folder totals ----

void ImageDifferenceIndex::Total::add(const ImageDifference &difference, int sign)
{
    // A sign of -1 takes back an earlier +1, so it must come with the very value that was added;
    // with another one the counts would drift. Pixels are summed, not percentages: 10 of 100 and 0
    // of 300 make 10 of 400, shown as 2.50%.
    switch (difference.status) {
    case ImageDifferenceStatus::pending:
        pending += sign;
        return;
    case ImageDifferenceStatus::ready:
        changed += sign * difference.changed;
        total += sign * difference.total;
        return;
    case ImageDifferenceStatus::unavailable:
        break;
    }
    const QString text = difference.message.value_or(noMessage);
    auto found = std::find_if(messages.begin(), messages.end(), [&](const auto &entry) { return entry.first == text; });
    if (found == messages.end()) {
        messages.emplace_back(text, 0);
        found = messages.end() - 1;
    }
    found->second += sign;
    // Entries at zero have to go, because value() takes a non-empty list to mean that some file is
    // unavailable.
    if (found->second == 0)
        messages.erase(found);
}

ImageDifference ImageDifferenceIndex::Total::value() const
{
    // One pending file keeps the whole folder pending, and one unavailable file hides the sums,
    // since they would cover only part of the folder. Of several messages the one at the front,
    // the earliest added that still counts, is shown.
    if (pending > 0)
        return ImageDifference::pending();
    if (messages.empty())
        return ImageDifference::ready(changed, total);
    return ImageDifference::unavailable(messages.front().first);
}

// ---- the index ----

ImageDifferenceIndex::ImageDifferenceIndex(QObject *parent) : QObject(parent) {}

ImageDifferenceIndex::~ImageDifferenceIndex() { dispose(); }

// The prefixes let files and folders share one map of notifiers, and _aggregate() picks the table
// to look in by them.
QString ImageDifferenceIndex::fileKey(const GitChange &change) { return u"file:"_s + change.id(); }

QString ImageDifferenceIndex::folderKey(ChangeScope scope, const QString &folder)
{
    return u"folder:"_s + toName(scope) + u':' + folder;
}

// Decides whether a failure may be stored under the stamp like a result. True is for failures that
// the same versions would bring again; what may pass by itself, and anything unknown, gives false
// and leads to a retry.
bool ImageDifferenceIndex::isDefiniteFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GitContentMissing &) {
        return false;
    } catch (const GitFailure &failure) {
        // Git's own failures (an exit status) may come from a lock or a busy repository.
        if (failure.exitCode)
            return false;
        // Matched by their beginning, so text may follow. The wording has to agree with the
        // runner's: a timeout worded otherwise would reach the last return and be taken as
        // definite.
        for (const QString &sentence : gitRunSentences)
            if (failure.message.startsWith(sentence))
                return false;
        // A working file written while it was read.
        return failure.message != u"File grew beyond the preview limit."_s;
    } catch (const FormatError &) {
        return true;  // an SVG that is not well-formed
    } catch (const StateError &error) {
        return error.message.startsWith(u"Comparison exceeds "_s);
    } catch (...) {
        return false;
    }
}

std::optional<ImageDifference> ImageDifferenceIndex::_aggregate(const QString &key) const
{
    if (key.startsWith(u"file:"_s)) {
        const auto found = _fileValues.constFind(key);
        return found == _fileValues.cend() ? std::nullopt : std::optional<ImageDifference>(*found);
    }
    const auto found = _folderTotals.find(key);
    return found == _folderTotals.end() ? std::nullopt : std::optional<ImageDifference>(found->second.value());
}

void ImageDifferenceIndex::_notify(const QString &key)
{
    const auto found = _notifiers.find(key);
    if (found != _notifiers.end() && found->second)
        found->second->setValue(_aggregate(key));
}

// The index owns the notifier. schedule() deletes it once its key is no longer counted and nothing
// is connected, so a pointer kept without a connection can go stale.
ImageDifferenceNotifier *ImageDifferenceIndex::value(const QString &key)
{
    auto found = _notifiers.find(key);
    if (found != _notifiers.end() && found->second)
        return found->second;
    auto *notifier = new ImageDifferenceNotifier(_aggregate(key), this);
    _notifiers[key] = notifier;
    return notifier;
}

// Binds the file to the stamp of its versions. Several files may share a stamp, and while at least
// one is bound to it, its result stays out of _evictable and _trim() cannot remove it.
void ImageDifferenceIndex::_retainStamp(const QString &key, const QString &stamp)
{
    const auto bound = _keyStamps.constFind(key);
    if (bound != _keyStamps.cend() && *bound == stamp)
        return;
    _evictable.remove(stamp);
    // Gives up the file's former stamp first; otherwise its count would never reach zero and its
    // result could not be evicted.
    _dropStamp(key);
    _keyStamps.insert(key, stamp);
    ++_stampReferences[stamp];
}

void ImageDifferenceIndex::_dropStamp(const QString &key)
{
    const auto bound = _keyStamps.find(key);
    if (bound == _keyStamps.end())
        return;
    const QString stamp = *bound;
    _keyStamps.erase(bound);
    const auto references = _stampReferences.find(stamp);
    if (references != _stampReferences.end() && --*references > 0)
        return;
    if (references != _stampReferences.end())
        _stampReferences.erase(references);
    // The result is not removed with its last file but only becomes evictable, so versions that
    // come back soon may still find it.
    if (_results.contains(stamp))
        _evictable.put(stamp, true);
}

void ImageDifferenceIndex::_trim()
{
    while (qsizetype(_evictable.size()) > _evictableBound)
        _results.remove(_evictable.takeFront().first);
}

bool ImageDifferenceIndex::_isListed(const QString &key, const GitChange &change) const
{
    const auto listed = _listed.constFind(key);
    return listed != _listed.cend() && sameChange(*listed, change);
}

void ImageDifferenceIndex::_start()
{
    if (_running || _queued.empty() || _disposed)
        return;
    // Set before the timer fires, so that a second call in between does not start another
    // _drain(). The timer also keeps the work out of the caller's stack.
    _running = true;
    QTimer::singleShot(0, this, [this] { detach(_drain()); });
}

void ImageDifferenceIndex::schedule(GitService &git, GitRepository repository, const QList<GitChange> &changes,
                                    bool enabled, const QString &filter, qint64 stamp)
{
    if (_disposed)
        return;
    QList<const GitChange *> images;
    if (enabled) {
        images.reserve(changes.size());
        for (const GitChange &change : changes)
            if (change.isImage())
                images.append(&change);
    }
    QString signature = signatureOf(repository, stamp, filter, images);
    if (_signature && *_signature == signature)
        return;
    _signature = std::move(signature);

    // A new generation makes all work under way stale. With the same repository still enabled this
    // is not needed, as _isListed() then judges each change by itself.
    if (!_hasRepository || _repository.path != repository.path || !enabled)
        ++_generation;
    _git = &git;
    _repository = std::move(repository);
    _hasRepository = true;

    // Totals are rebuilt from nothing because list and filter may both have changed. _fileValues
    // keeps the values of files still listed, so those stay visible until they are worked out
    // anew.
    _folderTotals.clear();
    _fileFolders.clear();
    QSet<QString> listedKeys;
    QStringList keys;
    keys.reserve(images.size());
    listedKeys.reserve(images.size());
    for (const GitChange *change : images) {
        keys.append(fileKey(*change));
        listedKeys.insert(keys.back());
    }
    _queued.keepOnly([&](const QString &key) { return listedKeys.contains(key); });
    for (auto it = _fileValues.begin(); it != _fileValues.end();)
        it = listedKeys.contains(it.key()) ? std::next(it) : _fileValues.erase(it);
    for (auto it = _retries.begin(); it != _retries.end();)
        it = listedKeys.contains(it.key()) ? std::next(it) : _retries.erase(it);
    // Collected first, since _dropStamp() erases from the table this loop walks over.
    QStringList unbound;
    for (auto it = _keyStamps.cbegin(); it != _keyStamps.cend(); ++it)
        if (!listedKeys.contains(it.key()))
            unbound.append(it.key());
    for (const QString &key : unbound)
        _dropStamp(key);
    _listed.clear();
    _listed.reserve(images.size());
    for (qsizetype i = 0; i < images.size(); ++i)
        _listed.insert(keys[i], *images[i]);

    for (qsizetype i = 0; i < images.size(); ++i) {
        const GitChange &change = *images[i];
        const QString &key = keys[i];
        const auto fileValue = _fileValues.constFind(key);
        const ImageDifference counted =
            fileValue == _fileValues.cend() ? ImageDifference::pending() : *fileValue;
        QStringList folders;
        // A file outside the filter gets an empty folder list: it is still calculated for its own
        // value but adds to no total.
        if (change.matchesFilter(filter)) {
            folders = foldersOf(change);
            for (const QString &folder : folders)
                _folderTotals[folder].add(counted, +1);
        }
        _fileFolders.insert(key, std::move(folders));
        if (!(_currentKey && *_currentKey == key && sameChange(_currentChange, change)))
            _queued.put(key, change);
        // Matches the pending value counted in the totals above, so _drain() later subtracts just
        // what was added.
        if (fileValue == _fileValues.cend())
            _fileValues.insert(key, ImageDifference::pending());
    }

    for (auto it = _notifiers.begin(); it != _notifiers.end();) {
        ImageDifferenceNotifier *notifier = it->second;
        if (!notifier) {
            it = _notifiers.erase(it);
            continue;
        }
        // A notifier whose key is gone stays while something is connected to it, and is then told
        // that there is no value.
        const bool counted = _fileValues.contains(it->first) || _folderTotals.count(it->first) > 0;
        if (!counted && !notifier->hasListeners()) {
            it = _notifiers.erase(it);
            delete notifier;
            continue;
        }
        notifier->setValue(_aggregate(it->first));
        ++it;
    }

    // Trimmed only when no work is queued: a result without a bound file may be the one a queued
    // change is about to ask for.
    if (_queued.empty())
        _trim();
    _start();
}

QCoro::Task<ImageDifference> ImageDifferenceIndex::_calculate(GitService &git, GitRepository repository,
                                                              GitChange change)
{
    ++_calculations;
    ImageService service;
    QCoro::Task<PixelResult> comparing =
        service.difference(ImageVersionReader::ofGit(git), std::move(repository), std::move(change));
    const PixelResult result = co_await comparing;
    co_return ImageDifference::ready(result.changed, result.compared);
}

QCoro::Task<> ImageDifferenceIndex::_drain()
{
    // The index may be destroyed during an await, while this coroutine goes on. After each await,
    // members may be touched only once self has been tested.
    QPointer<ImageDifferenceIndex> self(this);
    const auto gone = [&self] { return !self || self->_disposed; };
    QElapsedTimer slice;
    slice.start();
    while (true) {
        if (!self)
            co_return;
        if (_disposed || _queued.empty())
            break;
        if (slice.elapsed() >= sliceMs) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            slice.restart();
            // Back to the top, because the pause may have ended the index or emptied the queue.
            continue;
        }
        InsertionOrdered<GitChange>::Item next = _queued.takeFront();
        const QString key = std::move(next.first);
        const GitChange change = std::move(next.second);
        _currentKey = key;
        _currentChange = change;
        // Generation, repository and service are copied, as schedule() may replace all three
        // during an await; the round goes on with what it began with, and stale() notices the
        // change.
        const qint64 generation = _generation;
        const GitRepository repository = _repository;
        const QPointer<GitService> git = _git;
        const auto stale = [&] {
            return gone() || self->_generation != generation || !self->_isListed(key, change);
        };

        // The first file not yet seen asks for the versions of all queued changes in one go. With
        // A, B and C queued, A's round fetches for all three, and B and C skip this block. A file
        // queued later starts a batch of its own.
        if (!_batched.contains(key)) {
            _batched.insert(key);
            QList<GitChange> batch{change};
            batch.reserve(qsizetype(_queued.size()) + 1);
            for (const auto &[queuedKey, queuedChange] : _queued) {
                _batched.insert(queuedKey);
                batch.append(queuedChange);
            }
            if (git) {
                try {
                    QCoro::Task<> downloading = PartialClone::of(*git).ensureVersions(repository, batch);
                    co_await downloading;
                } catch (...) {
                    // a version still missing fails in the comparison with its own sentence
                }
            }
            if (stale())
                continue;
        }

        ImageDifference value;
        std::optional<QString> stamp;
        bool definite = false;
        std::exception_ptr failure;
        try {
            // Thrown into the handler below to share the path of other failures. Having no stamp,
            // it is not stored, and it is not retried either, since only a new list can bring the
            // resolved file.
            if (change.scope == ChangeScope::conflict)
                throw GitFailure(conflictMessage);
            QCoro::Task<QString> stamping = requireOwner(git).imageVersionStamp(repository, change, false);
            QString found = co_await stamping;
            if (stale())
                continue;
            stamp = found;
            // Bound before the comparison, so that a result stored later is held by this file from
            // the start.
            _retainStamp(key, *stamp);
            const auto cached = _results.constFind(*stamp);
            if (cached != _results.cend()) {
                value = *cached;
                definite = true;
            } else {
                QCoro::Task<ImageDifference> calculating = _calculate(requireOwner(git), repository, change);
                value = co_await calculating;
                if (stale())
                    continue;
                // A file may be written while it is compared, and the result would then fit
                // neither state. It is stored only when the stamp is the same before and after.
                QCoro::Task<QString> rechecking = requireOwner(git).imageVersionStamp(repository, change, true);
                const QString fresh = co_await rechecking;
                if (stale())
                    continue;
                if (fresh != *stamp) {
                    value = ImageDifference::pending();  // the versions moved while they were compared
                } else {
                    definite = true;
                    _results.insert(*stamp, value);
                    // Keeps the rule that a stored result is either bound to a file or listed in
                    // _evictable; otherwise _trim() could never reach it.
                    if (!_stampReferences.contains(*stamp))
                        _evictable.put(*stamp, true);
                }
            }
        } catch (...) {
            // Only saved here, because C++ allows no co_await inside a handler and the check below
            // has to await a fresh stamp.
            failure = std::current_exception();
        }
        if (failure) {
            if (!self)
                co_return;
            value = ImageDifference::unavailable(describeError(failure));
            // Storing needs a stamp and a definite failure. Messages that mention a budget or a
            // partial clone are left out even then, so those files are tried again.
            bool keep = stamp && isDefiniteFailure(failure) && !value.message->toLower().contains(u"budget"_s)
                        && !value.message->contains(u"partial clone"_s);
            if (keep) {
                try {
                    QCoro::Task<QString> rechecking = requireOwner(git).imageVersionStamp(repository, change, true);
                    const QString fresh = co_await rechecking;
                    keep = fresh == *stamp;
                } catch (...) {
                    keep = false;
                }
                if (!self)
                    co_return;
            }
            keep = keep && !stale();
            if (keep) {
                _results.insert(*stamp, value);
                if (!_stampReferences.contains(*stamp))
                    _evictable.put(*stamp, true);
                definite = true;
            }
            // A stamp whose failure was not stored has no result to hold, so the file lets go of
            // it.
            if (!stale() && stamp && !(_results.contains(*stamp) && _results.value(*stamp) == value))
                _dropStamp(key);
            if (!keep && !stale() && change.scope != ChangeScope::conflict)
                _retryLater(key, change);
        }
        if (stale())
            continue;
        // Once an outcome is stored, the count starts over, and a later failure begins again with
        // the shortest delay.
        if (definite)
            _retries.remove(key);

        // The old value is copied before the insert replaces it, because the totals need it: a
        // folder with 3 pending files loses one pending count and gains the new pixels, but shows
        // a result only when the count reaches 0.
        const auto previousValue = _fileValues.constFind(key);
        const ImageDifference previous =
            previousValue == _fileValues.cend() ? ImageDifference::pending() : *previousValue;
        _fileValues.insert(key, value);
        _notify(key);
        for (const QString &folder : _fileFolders.value(key)) {
            Total &total = _folderTotals[folder];
            total.add(previous, -1);
            total.add(value, +1);
            _notify(folder);
        }
    }
    _batched.clear();
    // No await lies between the test for an empty queue and this line, so nothing can be queued
    // unnoticed while _running is still set.
    _running = false;
    _currentKey.reset();
    _currentChange.reset();
    _trim();
}

void ImageDifferenceIndex::_retryLater(const QString &key, const GitChange &change)
{
    // The delay doubles with each failure, from 1 to 64 times _retryDelay, and stays there,
    // because the exponent stops at 6 while the count goes on.
    const int attempt = std::min(_retries.value(key), 6);
    _retries.insert(key, _retries.value(key) + 1);
    const std::chrono::milliseconds delay = _retryDelay * (1 << attempt);
    const qint64 generation = _generation;
    QTimer::singleShot(delay, this, [this, key, change, generation] {
        if (_disposed || !_git || _generation != generation || !_isListed(key, change))
            return;
        // Much may have happened during the delay. The file is queued only if it is not waiting or
        // being worked on already and still shows a failure.
        const bool waiting = _queued.contains(key);
        const auto fileValue = _fileValues.constFind(key);
        if (waiting || (_currentKey && *_currentKey == key) || fileValue == _fileValues.cend()
            || fileValue->status != ImageDifferenceStatus::unavailable)
            return;
        _queued.put(key, change);
        _start();
    });
}

void ImageDifferenceIndex::dispose()
{
    if (_disposed)
        return;
    // Set first, so that a _drain() waiting in an await finds the index gone when it resumes and
    // writes nothing more.
    _disposed = true;
    ++_generation;
    _queued.clear();
    _batched.clear();
    _listed.clear();
    _results.clear();
    _evictable.clear();
    _keyStamps.clear();
    _stampReferences.clear();
    _retries.clear();
    for (auto &[key, notifier] : _notifiers) {
        if (!notifier)
            continue;
        // Listeners are cut off at once, but the deletion waits for the event loop, as a notifier
        // may be in the middle of its own signal.
        notifier->disconnect();
        notifier->deleteLater();
    }
    _notifiers.clear();
    _fileValues.clear();
    _folderTotals.clear();
    _fileFolders.clear();
}

}  // namespace quorl
