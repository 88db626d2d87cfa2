#include "features/workbench/domain/change_rows.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace quorl {

namespace {

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Lower-cases only when needed: most paths are lower-case ASCII already.
QString loweredPath(const QString &path)
{
    for (QChar c : path) {
        if (c.unicode() >= 0x80 || (c.unicode() >= u'A' && c.unicode() <= u'Z'))
            return path.toLower();
    }
    return path;
}

// The natural order as a text compared by code units: the lower-cased path with every digit run
// written as "0", its length without leading zeros in two units, then those digits. A run meets a
// non-digit as its first digit would (every digit sorts the same against a non-digit), two runs
// compare by length and then digit by digit, and a text that ends first is smaller.
QString naturalKey(const QString &path)
{
    const QString lowered = loweredPath(path);
    const auto *units = reinterpret_cast<const char16_t *>(lowered.utf16());
    const qsizetype size = lowered.size();
    bool digits = false;
    for (qsizetype i = 0; i < size && !digits; ++i)
        digits = isAsciiDigit(units[i]);
    if (!digits)
        return lowered;
    QString key;
    key.reserve(size + 8);
    for (qsizetype i = 0; i < size;) {
        if (!isAsciiDigit(units[i])) {
            key.append(QChar(units[i++]));
            continue;
        }
        qsizetype end = i;
        while (end < size && isAsciiDigit(units[end]))
            ++end;
        qsizetype start = i;
        while (start < end && units[start] == u'0')
            ++start;
        const auto length = quint32(end - start);
        key.append(QChar(u'0'));
        key.append(QChar(char16_t(length >> 16)));
        key.append(QChar(char16_t(length & 0xffff)));
        key.append(QStringView(units + start, end - start));
        i = end;
    }
    return key;
}

// A text with its natural key, compared many times while sorting.
struct SortKey {
    QString original;
    QString key;

    explicit SortKey(const QString &text) : original(text), key(naturalKey(text)) {}
    int compare(const SortKey &other) const
    {
        const int natural = QStringView(key).compare(QStringView(other.key), Qt::CaseSensitive);
        if (natural != 0)
            return natural < 0 ? -1 : 1;
        const int plain = QStringView(original).compare(QStringView(other.original), Qt::CaseSensitive);
        return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
    }
    bool operator<(const SortKey &other) const { return compare(other) < 0; }
};

// One folder of a scope's tree; index 0 is the root.
struct TreeFolder {
    QString path;
    QString name;
    std::vector<int> children;  // folder indexes, in the order first seen
    std::vector<int> files;     // change indexes, in path order
    int count = 0;
};

class ScopeTree {
public:
    ScopeTree(const std::vector<const GitChange *> &changes, ChangeScope scope, const QSet<QString> &collapsed,
              std::vector<ChangeListRow> &rows)
        : _changes(changes), _scopePrefix(toName(scope) + u':'), _scope(scope), _collapsed(collapsed), _rows(rows)
    {
        _folders.emplace_back();
        _byPath.reserve(qsizetype(changes.size()));
        for (int index = 0; index < int(changes.size()); ++index)
            _add(index);
    }

    void appendRows() { _append(0, 0); }

private:
    void _add(int index)
    {
        const QString &path = _changes[std::size_t(index)]->path;
        // Sorted paths mostly share their folders with the one before: those are taken from the
        // last chain without a lookup.
        qsizetype same = 0;
        const qsizetype shorter = std::min(path.size(), _lastPath.size());
        while (same < shorter && path[same] == _lastPath[same])
            ++same;
        std::size_t kept = 0;
        while (kept < _lastChain.size() && _lastChain[kept].slash < same)
            ++kept;
        _lastChain.resize(kept);
        int folder = kept == 0 ? 0 : _lastChain.back().folder;
        qsizetype start = kept == 0 ? 0 : _lastChain.back().slash + 1;
        for (const ChainStep &step : _lastChain)
            ++_folders[std::size_t(step.folder)].count;
        for (qsizetype slash = path.indexOf(u'/', start); slash >= 0; slash = path.indexOf(u'/', start)) {
            // The folder's path is the change path up to this slash: looked up without a copy.
            const QStringView folderPath = QStringView(path).left(slash);
            auto found = _byPath.constFind(folderPath);
            int child;
            if (found != _byPath.cend()) {
                child = found.value();
            } else {
                child = int(_folders.size());
                TreeFolder made;
                made.path = folderPath.toString();
                made.name = path.mid(start, slash - start);
                _folders.push_back(std::move(made));
                _folders[std::size_t(folder)].children.push_back(child);
                // The key views the stored path, which lives as long as the tree.
                _byPath.insert(QStringView(_folders[std::size_t(child)].path), child);
            }
            ++_folders[std::size_t(child)].count;
            _lastChain.push_back({slash, child});
            folder = child;
            start = slash + 1;
        }
        _lastPath = path;
        _folders[std::size_t(folder)].files.push_back(index);
    }

    void _append(int folderIndex, int depth)
    {
        std::vector<int> children = _folders[std::size_t(folderIndex)].children;
        if (children.size() > 1) {
            std::vector<SortKey> keys;
            keys.reserve(children.size());
            for (int child : children)
                keys.emplace_back(_folders[std::size_t(child)].name);
            std::vector<std::size_t> order(children.size());
            std::iota(order.begin(), order.end(), std::size_t(0));
            std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
            std::vector<int> sorted;
            sorted.reserve(children.size());
            for (std::size_t at : order)
                sorted.push_back(children[at]);
            children = std::move(sorted);
        }
        for (int first : children) {
            int last = first;
            QString label = _folders[std::size_t(first)].name;
            while (_folders[std::size_t(last)].files.empty() && _folders[std::size_t(last)].children.size() == 1) {
                last = _folders[std::size_t(last)].children.front();
                label += u'/';
                label += _folders[std::size_t(last)].name;
            }
            const QString &path = _folders[std::size_t(first)].path;
            _rows.emplace_back(ChangeFolderRow{_scope, path, label, depth, _folders[std::size_t(last)].count});
            if (_collapsed.isEmpty() || !_collapsed.contains(_scopePrefix + path))
                _append(last, depth + 1);
        }
        for (int file : _folders[std::size_t(folderIndex)].files)
            _rows.emplace_back(ChangeFileRow{*_changes[std::size_t(file)], depth});
    }

    const std::vector<const GitChange *> &_changes;
    QString _scopePrefix;
    ChangeScope _scope;
    const QSet<QString> &_collapsed;
    std::vector<ChangeListRow> &_rows;
    std::vector<TreeFolder> _folders;
    QHash<QStringView, int> _byPath;
    // The folders of the path added last, each with the position of the "/" that ends it.
    struct ChainStep {
        qsizetype slash;
        int folder;
    };
    std::vector<ChainStep> _lastChain;
    QString _lastPath;
};

}  // namespace

int compareChangePaths(const QString &a, const QString &b) { return SortKey(a).compare(SortKey(b)); }

QString ChangeFolderRow::id() const { return toName(scope) + u':' + path; }

QString ChangeFolderRow::fullPath() const
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? label : path.left(slash + 1) + label;
}

std::vector<ChangeListRow> buildChangeRows(const QList<GitChange> &changes, bool tree, const QSet<QString> &collapsed)
{
    std::vector<ChangeListRow> rows;
    if (changes.isEmpty())
        return rows;
    // Each path is lower-cased once, not once per comparison.
    std::vector<SortKey> keys;
    keys.reserve(std::size_t(changes.size()));
    for (const GitChange &change : changes)
        keys.emplace_back(change.path);
    std::vector<int> order(std::size_t(changes.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return keys[std::size_t(x)] < keys[std::size_t(y)]; });

    rows.reserve(std::size_t(changes.size()) + std::size(changeListScopeOrder));
    std::vector<const GitChange *> ofScope;
    ofScope.reserve(std::size_t(changes.size()));
    for (ChangeScope scope : changeListScopeOrder) {
        ofScope.clear();
        for (int index : order) {
            if (changes[index].scope == scope)
                ofScope.push_back(&changes[index]);
        }
        if (ofScope.empty())
            continue;
        rows.emplace_back(ChangeScopeRow{scope, int(ofScope.size())});
        if (!tree) {
            for (const GitChange *change : ofScope)
                rows.emplace_back(ChangeFileRow{*change, 0});
            continue;
        }
        ScopeTree built(ofScope, scope, collapsed, rows);
        built.appendRows();
    }
    return rows;
}

}  // namespace quorl
