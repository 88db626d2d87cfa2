#include "core/ci/ci_log.h"

#include <QHash>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr char16_t escChar = 0x1b;
constexpr char16_t belChar = 0x07;

// A code unit that sanitising removes: C0 controls but tab and line feed, DEL and the C1 range.
inline bool isLogControl(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n') || char16_t(c - 0x7f) <= 0x20;
}

struct LineScan {
    bool controls = false;  // any code unit that sanitising removes
    bool escape = false;
    bool carriageReturn = false;
    bool hash = false;        // a "#", which a GitHub group line needs
    bool underscore = false;  // a "_", which a GitLab marker needs
};

LineScan scanLine(QStringView text)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    // One branch-free pass: most lines hold no control character and no marker at all.
    unsigned controls = 0;
    unsigned hash = 0;
    unsigned underscore = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        controls |= unsigned(c < 0x20 && c != u'\t' && c != u'\n') | unsigned(char16_t(c - 0x7f) <= 0x20);
        hash |= unsigned(c == u'#');
        underscore |= unsigned(c == u'_');
    }
    LineScan scan;
    scan.hash = hash;
    scan.underscore = underscore;
    if (!controls)
        return scan;
    scan.controls = true;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == escChar)
            scan.escape = true;
        else if (p[i] == u'\r')
            scan.carriageReturn = true;
    }
    return scan;
}

// The removals below work in place on a buffer of n code units and return the new length; each is
// one left-to-right pass that, like a global regular-expression replacement, tries a match at every
// position and goes on after the end of a match.

qsizetype dropCarriageReturns(char16_t *d, qsizetype n)
{
    qsizetype w = 0;
    for (qsizetype r = 0; r < n; ++r) {
        if (d[r] != u'\r')
            d[w++] = d[r];
    }
    return w;
}

// ESC ] ... up to BEL, ESC \ or the end of the text.
qsizetype dropOperatingSystemCommands(char16_t *d, qsizetype n)
{
    qsizetype w = 0;
    qsizetype r = 0;
    while (r < n) {
        if (d[r] == escChar && r + 1 < n && d[r + 1] == u']') {
            qsizetype j = r + 2;
            while (j < n && d[j] != belChar && d[j] != escChar)
                ++j;
            if (j == n) {
                r = n;
                continue;
            }
            if (d[j] == belChar) {
                r = j + 1;
                continue;
            }
            if (j + 1 < n && d[j + 1] == u'\\') {
                r = j + 2;
                continue;
            }
        }
        d[w++] = d[r++];
    }
    return w;
}

// ESC P, ESC ^, ESC _ or ESC X, then the shortest run up to ESC \ or the end of the text.
qsizetype dropControlStrings(char16_t *d, qsizetype n)
{
    qsizetype w = 0;
    qsizetype r = 0;
    while (r < n) {
        if (d[r] == escChar && r + 1 < n
            && (d[r + 1] == u'P' || d[r + 1] == u'^' || d[r + 1] == u'_' || d[r + 1] == u'X')) {
            qsizetype j = r + 2;
            while (j < n && !(d[j] == escChar && j + 1 < n && d[j + 1] == u'\\'))
                ++j;
            r = j < n ? j + 2 : n;
            continue;
        }
        d[w++] = d[r++];
    }
    return w;
}

// ESC [, parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E.
qsizetype dropControlSequences(char16_t *d, qsizetype n)
{
    qsizetype w = 0;
    qsizetype r = 0;
    while (r < n) {
        if (d[r] == escChar && r + 1 < n && d[r + 1] == u'[') {
            qsizetype j = r + 2;
            while (j < n && d[j] >= 0x30 && d[j] <= 0x3f)
                ++j;
            while (j < n && d[j] >= 0x20 && d[j] <= 0x2f)
                ++j;
            if (j < n && d[j] >= 0x40 && d[j] <= 0x7e) {
                r = j + 1;
                continue;
            }
        }
        d[w++] = d[r++];
    }
    return w;
}

qsizetype dropControls(char16_t *d, qsizetype n)
{
    qsizetype w = 0;
    for (qsizetype r = 0; r < n; ++r) {
        if (!isLogControl(d[r]))
            d[w++] = d[r];
    }
    return w;
}

// The sanitised text, with carriage returns taken out before anything else when asked (display
// lines drop them first, so that an escape sequence split by one is still recognised).
QString sanitized(QStringView text, const LineScan &scan, bool carriageReturnsFirst)
{
    QString out = text.toString();
    if (!scan.controls)
        return out;
    auto *d = reinterpret_cast<char16_t *>(out.data());
    qsizetype n = out.size();
    if (scan.escape) {
        if (carriageReturnsFirst && scan.carriageReturn)
            n = dropCarriageReturns(d, n);
        n = dropOperatingSystemCommands(d, n);
        n = dropControlStrings(d, n);
        n = dropControlSequences(d, n);
    }
    n = dropControls(d, n);
    out.truncate(n);
    return out;
}

QString sanitizedPiece(QStringView text) { return sanitized(text, scanLine(text), false); }

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A sanitised line that is a GitHub group line: "##[group]" or "##[endgroup]", optionally after a
// time stamp and one blank. rest is what follows the marker.
enum class GroupLine { none, group, endgroup };

GroupLine matchGroupLine(QStringView line, QStringView &rest)
{
    const char16_t *p = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
    if (n > 0 && isAsciiDigit(p[0])) {
        // \d{4}-\d\d-\d\dT[0-9:.]+Z and a blank
        auto digits = [&](qsizetype count) {
            for (qsizetype k = 0; k < count; ++k, ++i) {
                if (i >= n || !isAsciiDigit(p[i]))
                    return false;
            }
            return true;
        };
        auto one = [&](char16_t c) {
            if (i >= n || p[i] != c)
                return false;
            ++i;
            return true;
        };
        if (!(digits(4) && one(u'-') && digits(2) && one(u'-') && digits(2) && one(u'T')))
            return GroupLine::none;
        const qsizetype from = i;
        while (i < n && (isAsciiDigit(p[i]) || p[i] == u':' || p[i] == u'.'))
            ++i;
        if (i == from || !one(u'Z') || !one(u' '))
            return GroupLine::none;
    }
    const QStringView tail = line.sliced(i);
    if (tail.startsWith(u"##[group]")) {
        rest = tail.sliced(9);
        return GroupLine::group;
    }
    if (tail.startsWith(u"##[endgroup]")) {
        rest = tail.sliced(12);
        return GroupLine::endgroup;
    }
    return GroupLine::none;
}

bool isSectionNameChar(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || isAsciiDigit(c) || c == u'_' || c == u'.'
           || c == u'-';
}

// One GitLab marker in a raw line:
// section_(start|end):(\d+):([A-Za-z0-9_.\-]+)(?:\[([^\]\r\n]*)\])?\r?(?:\x1b\[0?K)?
struct Marker {
    qsizetype from = 0;
    qsizetype to = 0;
    bool start = false;
    QStringView digits;
    QStringView name;
    QStringView options;
};

bool matchMarker(QStringView line, qsizetype at, Marker &m)
{
    const char16_t *p = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = at + 8;  // past "section_"
    const QStringView rest = line.sliced(i);
    if (rest.startsWith(u"start:")) {
        m.start = true;
        i += 6;
    } else if (rest.startsWith(u"end:")) {
        m.start = false;
        i += 4;
    } else {
        return false;
    }
    const qsizetype digitsFrom = i;
    while (i < n && isAsciiDigit(p[i]))
        ++i;
    if (i == digitsFrom || i >= n || p[i] != u':')
        return false;
    m.digits = line.sliced(digitsFrom, i - digitsFrom);
    ++i;
    const qsizetype nameFrom = i;
    while (i < n && isSectionNameChar(p[i]))
        ++i;
    if (i == nameFrom)
        return false;
    m.name = line.sliced(nameFrom, i - nameFrom);
    m.options = {};
    if (i < n && p[i] == u'[') {
        qsizetype j = i + 1;
        while (j < n && p[j] != u']' && p[j] != u'\r' && p[j] != u'\n')
            ++j;
        if (j < n && p[j] == u']') {
            m.options = line.sliced(i + 1, j - i - 1);
            i = j + 1;
        }
    }
    if (i < n && p[i] == u'\r')
        ++i;
    if (i + 2 < n && p[i] == escChar && p[i + 1] == u'[') {
        if (p[i + 2] == u'K')
            i += 3;
        else if (p[i + 2] == u'0' && i + 3 < n && p[i + 3] == u'K')
            i += 4;
    }
    m.from = at;
    m.to = i;
    return true;
}

// Every marker of a raw line, left to right; each search goes on after the end of the last match.
void findMarkers(QStringView line, QList<Marker> &markers)
{
    markers.clear();
    qsizetype from = 0;
    while (true) {
        // "section_" is found through its underscore, which a fast character search finds.
        const qsizetype underscore = line.indexOf(u'_', from + 7);
        if (underscore < 0)
            return;
        const qsizetype at = underscore - 7;
        Marker m;
        if (line.sliced(at, 7) == u"section" && matchMarker(line, at, m)) {
            markers.append(m);
            from = m.to;
        } else {
            from = at + 1;
        }
    }
}

std::optional<qint64> markerTime(QStringView digits)
{
    qint64 value = 0;
    for (QChar c : digits) {
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

class LogParser {
public:
    explicit LogParser(qsizetype lineCount) { _lines.reserve(lineCount); }

    void line(QStringView raw)
    {
        const qsizetype n = _lines.size();
        const LineScan scan = scanLine(raw);
        // A group line needs "#", which sanitising never makes.
        if (scan.hash) {
            const QString clean = scan.controls ? sanitized(raw, scan, false) : QString();
            QStringView rest;
            switch (matchGroupLine(scan.controls ? QStringView(clean) : raw, rest)) {
            case GroupLine::group: {
                QString title = rest.trimmed().toString();
                if (title.isEmpty())
                    push({std::nullopt, true, u"group"_s, n, u"Group"_s});
                else
                    push({std::nullopt, true, title, n, title});
                _lines.append(std::move(title));
                return;
            }
            case GroupLine::endgroup:
                if (!_open.isEmpty())
                    closeTop(n, std::nullopt);
                _lines.append(QString());
                return;
            case GroupLine::none:
                break;
            }
        }
        if (scan.underscore && raw.size() >= 8)
            findMarkers(raw, _markers);
        else
            _markers.clear();
        if (_markers.isEmpty()) {
            _lines.append(sanitized(raw, scan, true));
            return;
        }
        markedLine(raw, n);
    }

    std::pair<QStringList, QList<CiLogSection>> finish()
    {
        while (!_open.isEmpty())
            closeTop(_lines.size(), std::nullopt);
        // Enclosing sections before the ones they hold: by start, then the longer first.
        std::stable_sort(_sections.begin(), _sections.end(), [](const CiLogSection &a, const CiLogSection &b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        return {std::move(_lines), std::move(_sections)};
    }

private:
    struct Open {
        std::optional<qint64> at;
        bool collapsed;
        QString name;
        qsizetype start;
        QString title;
    };

    void markedLine(QStringView raw, qsizetype n)
    {
        QString out;
        out.reserve(raw.size());
        bool bare = true;
        qsizetype previous = 0;
        for (qsizetype k = 0; k < _markers.size(); ++k) {
            const Marker &m = _markers[k];
            const QStringView between = raw.sliced(previous, m.from - previous);
            out += between;
            if (bare && !sanitizedPiece(between).trimmed().isEmpty())
                bare = false;
            const std::optional<qint64> time = markerTime(m.digits);
            const QString name = m.name.toString();
            if (m.start) {
                const qsizetype headerEnd = k + 1 < _markers.size() ? _markers[k + 1].from : raw.size();
                QString title = sanitizedPiece(raw.sliced(m.to, headerEnd - m.to)).trimmed();
                if (title.isEmpty())
                    title = name;
                push({time, m.options.contains(u"collapsed=true"), name, n, std::move(title)});
            } else {
                end(name, bare ? n : n + 1, time);
            }
            previous = m.to;
        }
        out += raw.sliced(previous);
        _lines.append(sanitized(out, scanLine(out), true));
    }

    void push(Open record)
    {
        _byName[record.name].append(_open.size());
        _open.append(std::move(record));
    }

    // Closes the nearest open section of that name and every section opened after it.
    void end(const QString &name, qsizetype endLine, std::optional<qint64> time)
    {
        const auto it = _byName.constFind(name);
        if (it == _byName.constEnd() || it->isEmpty())
            return;
        const qsizetype found = it->last();
        while (_open.size() > found)
            closeTop(endLine, time);
    }

    void closeTop(qsizetype endLine, std::optional<qint64> time)
    {
        Open record = _open.takeLast();
        auto positions = _byName.find(record.name);
        positions->removeLast();
        if (positions->isEmpty())
            _byName.erase(positions);
        if (_sections.size() >= CiLog::sectionLimit || _open.size() >= CiLog::depthLimit)
            return;
        std::optional<qint64> duration;
        if (record.at && time && *time >= *record.at)
            duration = *time - *record.at;
        _sections.append(CiLogSection{std::move(record.name), std::move(record.title), record.start,
                                      std::max(endLine, record.start + 1), record.collapsed, duration});
    }

    QStringList _lines;
    QList<CiLogSection> _sections;
    QList<Open> _open;
    // Positions in _open of the open sections of each name, innermost last.
    QHash<QString, QList<qsizetype>> _byName;
    QList<Marker> _markers;
};

}  // namespace

QString CiLogSection::key(qsizetype index, const QString &name) { return QString::number(index) + u':' + name; }

std::pair<QStringList, QList<CiLogSection>> parseCiLog(QStringView text)
{
    LogParser parser(text.count(u'\n') + 1);
    qsizetype from = 0;
    while (true) {
        const qsizetype feed = text.indexOf(u'\n', from);
        if (feed < 0) {
            parser.line(text.sliced(from));
            break;
        }
        parser.line(text.sliced(from, feed - from));
        from = feed + 1;
    }
    return parser.finish();
}

QString sanitizeLog(QStringView text) { return sanitized(text, scanLine(text), false); }

CiLog::CiLog(QStringView text, bool truncated) : truncated(truncated)
{
    auto [parsedLines, parsedSections] = parseCiLog(text);
    lines = std::move(parsedLines);
    sections = std::move(parsedSections);
    for (QString &line : lines) {
        if (line.size() > lineLimit) {
            line.truncate(lineLimit);
            line += clipMark;
            clipped = true;
        }
    }
}

}  // namespace quorl
