/*
 * Models a log view: which lines show under folded sections, which lines match a search and which
 * match is current. The constructor builds an index of section headers and one lower-case copy of
 * the whole log with the offset of each line, which search() scans. Folds live in _data as
 * overrides by section key, laid over each section's own default. Whatever changes them must call
 * _layout() afterwards, since rowOf() and rowAtOrAfter() look lines up in the _visible list it
 * builds.
 */
#include "features/pipelines/bloc/ci_log_view_data.h"

#include <algorithm>

namespace quorl {

namespace {

// Lower case one code unit at a time, so that offsets in the copy are offsets in the line.
inline char16_t lowered(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    // Half of a surrogate pair has no case of its own, so characters stored as pairs match only in
    // the case they were typed in.
    if (QChar::isSurrogate(c))
        return c;
    return char16_t(QChar::toLower(char32_t(c)));
}

}  // namespace

CiLogViewModel::CiLogViewModel(std::shared_ptr<const CiLog> log, QString positionKey,
                               std::optional<CiLogPosition> position)
    : _log(std::move(log)), _positionKey(std::move(positionKey))
{
    const QStringList &lines = _log->lines;
    const qsizetype count = lines.size();
    // -1 marks a line that heads no section. When two sections start on the same line, the later
    // one takes it.
    _headers.assign(std::size_t(count), -1);
    for (qsizetype i = 0; i < _log->sections.size(); ++i) {
        const qsizetype start = _log->sections[i].start;
        if (start >= 0 && start < count)
            _headers[std::size_t(start)] = qint32(i);
    }
    qsizetype total = 0;
    qsizetype longest = 0;
    for (const QString &line : lines) {
        total += line.size() + 1;
        longest = std::max(longest, line.size());
    }
    _longest = std::clamp(longest, ciLogLongestMin, CiLog::lineLimit);
    // One entry more than there are lines: the last is the total length, so line i always ends
    // before _starts[i + 1]. Lines "ab" and "c" become "ab\nc\n" with starts 0, 3 and 5.
    _starts.reserve(std::size_t(count) + 1);
    _lowered.resize(total);
    char16_t *out = reinterpret_cast<char16_t *>(_lowered.data());
    qsizetype at = 0;
    for (const QString &line : lines) {
        _starts.push_back(at);
        const char16_t *in = reinterpret_cast<const char16_t *>(line.constData());
        const qsizetype n = line.size();
        for (qsizetype i = 0; i < n; ++i)
            out[at + i] = lowered(in[i]);
        at += n;
        out[at++] = u'\n';
    }
    _starts.push_back(at);

    // A position saved under another key is ignored.
    if (position && position->key == _positionKey)
        _restored = position;
    if (_restored) {
        _data.overrides = _restored->overrides;
        if (!_restored->query.isEmpty()) {
            // search() resets the current match to -1, so the saved one is set after it, and only
            // if the new result still reaches that far.
            search(_restored->query);
            if (_restored->match >= 0 && _restored->match < _data.matches.size())
                _data.match = qsizetype(_restored->match);
        }
    }
    _layout();
}

// The user's override wins over the section's default; an index out of range counts as open.
bool CiLogViewModel::collapsed(qsizetype section) const
{
    if (section < 0 || section >= _log->sections.size())
        return false;
    const CiLogSection &s = _log->sections[section];
    const auto it = _data.overrides.constFind(s.key(section));
    return it != _data.overrides.constEnd() ? *it : s.collapsed;
}

void CiLogViewModel::_layout()
{
    const qsizetype count = _log->lines.size();
    _visible.clear();
    _visible.reserve(std::size_t(count));
    qsizetype i = 0;
    while (i < count) {
        _visible.push_back(qint32(i));
        const qsizetype section = _headers[std::size_t(i)];
        if (section >= 0 && collapsed(section))
            i = std::max(i + 1, _log->sections[section].end);
        else
            ++i;
    }
}

void CiLogViewModel::toggle(qsizetype section)
{
    if (section < 0 || section >= _log->sections.size())
        return;
    QMap<QString, bool> overrides = _data.overrides;
    overrides.insert(_log->sections[section].key(section), !collapsed(section));
    _data = _data.copyWith(std::nullopt, std::nullopt, std::move(overrides));
    _layout();
}

void CiLogViewModel::setAll(bool value)
{
    // Starts from an empty map, so earlier single toggles are dropped and each section gets the
    // same explicit value.
    QMap<QString, bool> overrides;
    for (qsizetype i = 0; i < _log->sections.size(); ++i)
        overrides.insert(_log->sections[i].key(i), value);
    _data = _data.copyWith(std::nullopt, std::nullopt, std::move(overrides));
    _layout();
}

// Collects matching lines, not occurrences: a line with two hits is listed once. An empty query
// clears the matches, and no match is current until one is chosen.
void CiLogViewModel::search(const QString &query)
{
    _query = query;
    QList<qsizetype> matches;
    if (!query.isEmpty()) {
        QString needle(query.size(), Qt::Uninitialized);
        // The query goes through the same lowering as the log; any other would miss lines.
        for (qsizetype i = 0; i < query.size(); ++i)
            needle[i] = QChar(lowered(query[i].unicode()));
        const QStringView haystack(_lowered);
        // One pass: after a match the search goes on at the next line, and the line of a match
        // is found by walking forward, so both stay linear in the log.
        const qsizetype count = qsizetype(_starts.size()) - 1;
        qsizetype from = 0;
        qsizetype line = 0;
        while (line < count) {
            const qsizetype found = haystack.indexOf(needle, from);
            if (found < 0)
                break;
            while (_starts[std::size_t(line) + 1] <= found)
                ++line;
            matches.append(line);
            ++line;
            from = _starts[std::size_t(line)];
        }
    }
    _data = _data.copyWith(-1, std::move(matches));
}

std::optional<qsizetype> CiLogViewModel::jump(int delta)
{
    const qsizetype n = _data.matches.size();
    if (n == 0)
        return std::nullopt;
    qsizetype match;
    // With no current match, any forward step takes the first and any other the last. Otherwise
    // the step wraps: from match 0 of 4, -1 gives 3.
    if (_data.match < 0)
        match = delta > 0 ? 0 : n - 1;
    else
        match = ((_data.match + delta) % n + n) % n;
    const qsizetype target = _data.matches[match];
    QMap<QString, bool> overrides = _data.overrides;
    bool expanded = false;
    for (qsizetype i = 0; i < _log->sections.size(); ++i) {
        const CiLogSection &s = _log->sections[i];
        // A match on the header itself is visible already, so only sections that hold the line
        // below their header are opened, including all nested ones around it.
        if (s.start < target && target < s.end && collapsed(i)) {
            overrides.insert(s.key(i), false);
            expanded = true;
        }
    }
    _data = _data.copyWith(match, std::nullopt, expanded ? std::optional(std::move(overrides)) : std::nullopt);
    if (expanded)
        _layout();
    // This is a line of the log, not a row; rowOf() turns it into one, using the layout just
    // rebuilt.
    return target;
}

std::optional<qsizetype> CiLogViewModel::currentLine() const
{
    if (_data.match < 0 || _data.match >= _data.matches.size())
        return std::nullopt;
    return _data.matches[_data.match];
}

void CiLogViewModel::setMatch(qsizetype match)
{
    // -1 clears the current match; a value out of range leaves it as it was.
    if (match >= -1 && match < _data.matches.size())
        _data = _data.copyWith(match);
}

qsizetype CiLogViewModel::rowOf(qsizetype line) const
{
    // _visible is built in ascending order, which the binary search relies on. A line hidden in a
    // fold gives -1.
    const auto it = std::lower_bound(_visible.begin(), _visible.end(), line);
    if (it == _visible.end() || *it != line)
        return -1;
    return qsizetype(it - _visible.begin());
}

qsizetype CiLogViewModel::rowAtOrAfter(qsizetype line) const
{
    if (_visible.empty())
        return 0;
    const auto it = std::lower_bound(_visible.begin(), _visible.end(), line);
    if (it == _visible.end())
        return qsizetype(_visible.size()) - 1;
    return qsizetype(it - _visible.begin());
}

CiLogPosition CiLogViewModel::position(qsizetype line, bool atEnd) const
{
    CiLogPosition p;
    p.key = _positionKey;
    // The query is kept as typed and the matches are left out, since the constructor searches
    // again.
    p.query = _query;
    p.match = _data.match;
    p.line = line;
    p.atEnd = atEnd;
    p.overrides = _data.overrides;
    return p;
}

}  // namespace quorl
