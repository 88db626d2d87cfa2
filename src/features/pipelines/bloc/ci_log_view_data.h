#pragma once

// What the job log view shows of one fetched log: the lines left visible by the collapsed
// sections, the lines that match the search and the current match, and the place the reader is
// at as a CiLogPosition. No widgets: the view paints from it and the benchmarks drive it.

#include "core/ci/ci_log.h"
#include "core/ci/ci_selection.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace quorl {

struct CiLogViewData {
    qsizetype match = -1;           // index into matches, -1 for none
    QList<qsizetype> matches;       // lines holding the search text, ascending
    QMap<QString, bool> overrides;  // by section key; true = collapsed

    CiLogViewData copyWith(std::optional<qsizetype> match, std::optional<QList<qsizetype>> matches = std::nullopt,
                           std::optional<QMap<QString, bool>> overrides = std::nullopt) const
    {
        CiLogViewData next = *this;
        if (match)
            next.match = *match;
        if (matches)
            next.matches = std::move(*matches);
        if (overrides)
            next.overrides = std::move(*overrides);
        return next;
    }

    bool operator==(const CiLogViewData &) const = default;
};

// The longest line the layout makes room for, in characters.
inline constexpr qsizetype ciLogLongestMin = 80;

class CiLogViewModel {
public:
    CiLogViewModel(std::shared_ptr<const CiLog> log, QString positionKey, std::optional<CiLogPosition> position);

    const CiLog &log() const { return *_log; }
    const CiLogViewData &data() const { return _data; }
    const QString &query() const { return _query; }
    const QString &positionKey() const { return _positionKey; }
    // The saved position when it belongs to this log.
    const std::optional<CiLogPosition> &restored() const { return _restored; }

    // Line indexes shown, in order.
    const std::vector<qint32> &visible() const { return _visible; }
    // The section whose header is line, or -1; the later section wins when several start there.
    qsizetype headerAt(qsizetype line) const
    {
        return line >= 0 && line < qsizetype(_headers.size()) ? _headers[line] : -1;
    }
    bool collapsed(qsizetype section) const;
    // Longest line in characters, clamped to 80..20000.
    qsizetype longest() const { return _longest; }

    void toggle(qsizetype section);
    void setAll(bool collapsed);
    // Every line whose lower-case text holds the lower-case query; no current match afterwards.
    void search(const QString &query);
    // Moves the current match by +1 or -1, wrapping, and expands the sections hiding it; the line
    // of the new match, none without matches.
    std::optional<qsizetype> jump(int delta);
    // The current match's line, none without one.
    std::optional<qsizetype> currentLine() const;
    // Restores the saved match after the saved search ran.
    void setMatch(qsizetype match);

    // Row of line in visible, -1 when hidden.
    qsizetype rowOf(qsizetype line) const;
    // Row of the first visible line at or after line; the last row when none is.
    qsizetype rowAtOrAfter(qsizetype line) const;

    CiLogPosition position(qsizetype line, bool atEnd) const;

private:
    void _layout();

    std::shared_ptr<const CiLog> _log;
    QString _positionKey;
    std::optional<CiLogPosition> _restored;
    CiLogViewData _data;
    QString _query;
    std::vector<qint32> _headers;  // by line
    std::vector<qint32> _visible;
    // All lines lower-cased code unit by code unit, joined by line feeds, and where each starts.
    QString _lowered;
    std::vector<qsizetype> _starts;
    qsizetype _longest = ciLogLongestMin;
};

}  // namespace quorl
