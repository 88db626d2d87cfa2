/*
 * Turns a byte count into text by dividing by 1024 until the value is below 1024 or the unit is
 * TiB.
 */
#include "shared/kit/format_bytes.h"

#include <array>
#include <cmath>

namespace quorl {

QString formatBytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static constexpr std::array<const char *, 4> units = {"KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes) / 1024;
    std::size_t unit = 0;
    while (v >= 1024 && unit + 1 < units.size()) {
        v /= 1024;
        ++unit;
    }
    // 1536 gives 1.5 KiB, 2048 gives 2 KiB and 153700 gives 150 KiB.
    const int decimals = (v >= 100 || v == std::floor(v)) ? 0 : 1;
    return QString::number(v, 'f', decimals) + ' ' + QLatin1String(units[unit]);
}

}  // namespace quorl
