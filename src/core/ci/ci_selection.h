#pragma once

// What a page's Pipelines panel showed, kept with the window: the selected connection, filters,
// run, attempt, job and followed linked pipelines, and the place in one job log.

#include "core/ci/ci_model.h"
#include "core/storage/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl {

struct CiSelection {
    static constexpr qsizetype downstreamLimit = 12;

    // Texts are stored trimmed by the panel; empty means not set.
    QString host;
    QString project;
    QString account;
    QString ref;
    QString sha;
    QString status;
    QString runId;  // the root run while linked pipelines are followed
    QString jobId;
    QString actor;
    QString event;
    QString workflow;
    CiProvider provider = CiProvider::gitlab;
    std::optional<qint64> attempt;  // positive
    QStringList downstream;          // trigger job ids followed from the root run, at most 12

    CiRunFilters filters() const { return CiRunFilters{actor, event, workflow}; }

    Json toJson() const;
    // Null reads as the defaults. A text member of another type throws FormatError (the saved page
    // it belongs to fails); every other malformed or out-of-range value falls back to its default.
    static CiSelection fromJson(const Json &value);

    bool operator==(const CiSelection &) const = default;
};

struct CiLogPosition {
    static constexpr qsizetype keyLimit = 400;
    static constexpr qsizetype queryLimit = 200;
    static constexpr qint64 matchLimit = 1'048'576;
    static constexpr qint64 lineLimit = 16'777'216;
    static constexpr qsizetype overrideLimit = 2000;

    QString key;     // the job log it belongs to, 1 to 400 characters
    QString query;   // the log view's search text
    qint64 match = -1;  // the current search match, -1 for none
    qint64 line = 0;    // the first visible display line
    bool atEnd = false;
    QMap<QString, bool> overrides;  // by CiLogSection key; true = collapsed

    Json toJson() const;
    // None for null or a position without a usable key; other values are clamped or defaulted.
    static std::optional<CiLogPosition> fromJson(const Json &value);

    bool operator==(const CiLogPosition &) const = default;
};

}  // namespace quorl
