/*
 * Keeps the entries in a vector and, beside it, a hash from each key to its position there.
 * Lookups go through the hash, while iteration and comparison use the vector. The two must change
 * together: a position that no longer fits its entry would make find return another key's value.
 */
#pragma once

// A map from text keys that keeps its entries in insertion order: putting an existing key replaces
// its value in place, a new key goes to the end.

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace quorl {

template<typename V>
class OrderedMap {
public:
    using Entry = std::pair<QString, V>;

    qsizetype size() const { return qsizetype(_entries.size()); }
    bool isEmpty() const { return _entries.empty(); }
    bool contains(const QString &key) const { return _index.contains(key); }

    // The pointer leads into the vector, so adding a new key, removing one or clearing can leave
    // it dangling.
    const V *find(const QString &key) const
    {
        auto it = _index.constFind(key);
        return it == _index.constEnd() ? nullptr : &_entries[std::size_t(*it)].second;
    }
    V *find(const QString &key)
    {
        auto it = _index.constFind(key);
        return it == _index.constEnd() ? nullptr : &_entries[std::size_t(*it)].second;
    }
    // The position of a key, or -1.
    qsizetype indexOf(const QString &key) const { return _index.value(key, -1); }

    void insert(const QString &key, V value)
    {
        if (auto it = _index.constFind(key); it != _index.constEnd()) {
            _entries[std::size_t(*it)].second = std::move(value);
            return;
        }
        // The size before the append is the position that the new entry gets, so this line must
        // come before emplace_back.
        _index.insert(key, qsizetype(_entries.size()));
        _entries.emplace_back(key, std::move(value));
    }

    bool remove(const QString &key)
    {
        auto it = _index.constFind(key);
        if (it == _index.constEnd())
            return false;
        const qsizetype at = *it;
        _entries.erase(_entries.begin() + at);
        _index.erase(it);
        // Entries behind the gap moved down by one: removing a from a, b, c leaves b at 0 and c at
        // 1. The cost grows with the number of entries behind it.
        for (std::size_t i = std::size_t(at); i < _entries.size(); ++i)
            _index[_entries[i].first] = qsizetype(i);
        return true;
    }

    void clear()
    {
        _entries.clear();
        _index.clear();
    }

    // Needs a map that is not empty.
    const Entry &first() const { return _entries.front(); }
    const Entry &entryAt(qsizetype i) const { return _entries[std::size_t(i)]; }

    QStringList keys() const
    {
        QStringList keys;
        keys.reserve(size());
        for (const Entry &entry : _entries)
            keys.append(entry.first);
        return keys;
    }

    // Values may be changed through these iterators, but changing a key would leave the hash
    // pointing from the old one.
    auto begin() { return _entries.begin(); }
    auto end() { return _entries.end(); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

    // Order counts: the same pairs inserted in another order compare unequal.
    bool operator==(const OrderedMap &other) const { return _entries == other._entries; }

private:
    std::vector<Entry> _entries;
    QHash<QString, qsizetype> _index;
};

}  // namespace quorl
