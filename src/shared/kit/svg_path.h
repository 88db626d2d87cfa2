#pragma once

// SVG path data ("M 2 2 L 10 2 a 4 4 0 0 1 4 4 Z") turned into a painter path, without an SVG
// renderer: M, L, H, V, C, S, Q, T, A and Z in both cases.

#include "core/state/errors.h"

#include <QPainterPath>
#include <QString>

#include <optional>

namespace quorl {

// Malformed path data: the message, the whole data, and for number and flag errors the position.
class SvgPathError : public FormatError {
public:
    SvgPathError(QString message, QString source, std::optional<qsizetype> position = std::nullopt);
    QString source;
    std::optional<qsizetype> position;
};

// Throws SvgPathError "Path data must start with a command", "Unsupported path command X",
// "Expected a number" or "Expected an arc flag".
QPainterPath parseSvgPath(const QString &data);

}  // namespace quorl
