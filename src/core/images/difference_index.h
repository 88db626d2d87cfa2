#pragma once

// The per-page index of original-pixel differences (tolerance 0) of every image change in the
// change list: computed in the background one change at a time, cached by the version stamp of
// the two versions, with running totals for every folder and scope root above the files.
//
// Everything here belongs to the UI thread; the comparisons themselves run as background jobs of
// the shared image queues.

#include "core/git/git_model.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorl {

class GitService;

enum class ImageDifferenceStatus { pending, ready, unavailable };

struct ImageDifference {
    ImageDifferenceStatus status = ImageDifferenceStatus::pending;
    // Pixel counts, 0 unless ready.
    qint64 changed = 0;
    qint64 total = 0;
    // Why it is unavailable.
    std::optional<QString> message;

    static ImageDifference pending() { return {}; }
    static ImageDifference ready(qint64 changed, qint64 total)
    {
        return {ImageDifferenceStatus::ready, changed, total, std::nullopt};
    }
    static ImageDifference unavailable(std::optional<QString> message)
    {
        return {ImageDifferenceStatus::unavailable, 0, 0, std::move(message)};
    }

    // "…", "—", or the percentage: "0%", "100%", two decimals, or "<0.01%".
    QString label() const;
    // The sentence for the tooltip and accessibility.
    QString description() const;

    bool operator==(const ImageDifference &) const = default;
};

size_t qHash(const ImageDifference &difference, size_t seed = 0) noexcept;

// The listenable value of one key (none: the key counts nothing now). Tells its listeners through
// changed() when the value changes; an equal value tells nobody.
class ImageDifferenceNotifier : public QObject {
    Q_OBJECT

public:
    explicit ImageDifferenceNotifier(std::optional<ImageDifference> value, QObject *parent = nullptr)
        : QObject(parent), _value(std::move(value))
    {
    }

    const std::optional<ImageDifference> &value() const { return _value; }
    void setValue(std::optional<ImageDifference> value);
    bool hasListeners() const;

signals:
    void changed();

private:
    std::optional<ImageDifference> _value;
};

// Keys in the order first put, each with a value; finding, replacing and removing a key take
// constant time, so a list of thousands of changes costs no more per key than a short one.
template<typename Value>
class InsertionOrdered {
public:
    using Item = std::pair<QString, Value>;

    bool contains(const QString &key) const { return _at.contains(key); }
    bool empty() const { return _items.empty(); }
    size_t size() const { return _items.size(); }
    const Item &front() const { return _items.front(); }
    auto begin() const { return _items.cbegin(); }
    auto end() const { return _items.cend(); }

    // Replaces the key's value in its place, or appends the key.
    void put(const QString &key, Value value)
    {
        const auto found = _at.constFind(key);
        if (found != _at.cend()) {
            (*found)->second = std::move(value);
            return;
        }
        _items.emplace_back(key, std::move(value));
        _at.insert(key, std::prev(_items.end()));
    }
    void remove(const QString &key)
    {
        const auto found = _at.find(key);
        if (found == _at.end())
            return;
        _items.erase(*found);
        _at.erase(found);
    }
    Item takeFront()
    {
        Item item = std::move(_items.front());
        _items.pop_front();
        _at.remove(item.first);
        return item;
    }
    template<typename Keep>
    void keepOnly(Keep keep)
    {
        for (auto it = _items.begin(); it != _items.end();) {
            if (keep(it->first)) {
                ++it;
                continue;
            }
            _at.remove(it->first);
            it = _items.erase(it);
        }
    }
    void clear()
    {
        _items.clear();
        _at.clear();
    }

private:
    std::list<Item> _items;
    QHash<QString, typename std::list<Item>::iterator> _at;
};

class ImageDifferenceIndex : public QObject {
    Q_OBJECT

public:
    // Unreferenced results kept at most by default; the oldest go first.
    static constexpr int evictableLimit = 256;

    explicit ImageDifferenceIndex(QObject *parent = nullptr);
    ~ImageDifferenceIndex() override;

    // "file:" and the change's id.
    static QString fileKey(const GitChange &change);
    // "folder:", the scope's name, ":" and the folder's path from the repository root ("" for
    // the scope's root, else segments joined by "/").
    static QString folderKey(ChangeScope scope, const QString &folder);

    // Called after every frame with the page's change list (narrowed by group and kinds, not by
    // the filter text), the filter text and the repository model's read counter. enabled false
    // drops every value of the list and stops using the results of work already started.
    void schedule(GitService &git, GitRepository repository, const QList<GitChange> &changes, bool enabled,
                  const QString &filter, qint64 stamp);

    // The key's notifier, made on first use with the key's current value; the same object until
    // the index drops it (a later schedule that no longer counts the key while it has no
    // listeners, or dispose). Owned by the index.
    ImageDifferenceNotifier *value(const QString &key);

    // Stops all work and clears everything; final.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // A failure that may pass on its own (a Git time-out, a lost process worker, the budget, a
    // missing download) is not cached: the change is tried again after this delay, doubled on each
    // further such failure of the same change, up to 64 times the delay. Default 5 seconds.
    void setRetryDelay(std::chrono::milliseconds delay) { _retryDelay = delay; }
    // How many unreferenced results are kept at most; evictableLimit unless set.
    void setEvictableBound(int bound) { _evictableBound = bound; }
    int evictableBound() const { return _evictableBound; }

    // Whether the worker loop runs.
    bool isRunning() const { return _running; }
    // How many comparisons the index has started.
    int calculations() const { return _calculations; }
    // How many results it keeps.
    int cachedResults() const { return int(_results.size()); }

    // Whether a failure is a definite answer about the two versions (a refused or undecodable
    // image, a version beyond the limits), which the index caches under the versions' stamp.
    // Failures of running Git (a time-out, a lost process worker, Git's own failure), the budget,
    // partial-clone downloads, the file system and anything unknown are not.
    static bool isDefiniteFailure(std::exception_ptr error);

private:
    struct Total {
        qint64 pending = 0;
        qint64 changed = 0;
        qint64 total = 0;
        // Message text to count, in the order first counted.
        std::vector<std::pair<QString, qint64>> messages;

        void add(const ImageDifference &difference, int sign);
        ImageDifference value() const;
    };

    std::optional<ImageDifference> _aggregate(const QString &key) const;
    void _notify(const QString &key);
    void _retainStamp(const QString &key, const QString &stamp);
    void _dropStamp(const QString &key);
    void _trim();
    bool _isListed(const QString &key, const GitChange &change) const;
    void _start();
    void _retryLater(const QString &key, const GitChange &change);
    QCoro::Task<> _drain();
    QCoro::Task<ImageDifference> _calculate(GitService &git, GitRepository repository, GitChange change);

    // results and their bookkeeping
    QHash<QString, ImageDifference> _results;
    InsertionOrdered<bool> _evictable;  // oldest first
    QHash<QString, QString> _keyStamps;
    QHash<QString, int> _stampReferences;
    std::map<QString, QPointer<ImageDifferenceNotifier>> _notifiers;
    // file values in insertion order
    QHash<QString, ImageDifference> _fileValues;
    std::map<QString, Total> _folderTotals;
    QHash<QString, QStringList> _fileFolders;
    InsertionOrdered<GitChange> _queued;
    QHash<QString, GitChange> _listed;
    QSet<QString> _batched;
    std::optional<QString> _signature;
    std::optional<QString> _currentKey;
    std::optional<GitChange> _currentChange;
    bool _running = false;
    QPointer<GitService> _git;
    GitRepository _repository;
    bool _hasRepository = false;
    qint64 _generation = 0;
    bool _disposed = false;
    // failures in a row per key that were not cached, for the retry delay
    QHash<QString, int> _retries;
    std::chrono::milliseconds _retryDelay = std::chrono::seconds(5);
    int _evictableBound = evictableLimit;
    int _calculations = 0;
};

}  // namespace quorl
