#pragma once

// Times in microseconds since the Unix epoch, and their ISO-8601 UTC text.

#include <QString>
#include <QStringView>

#include <chrono>
#include <ctime>
#include <optional>

class QDateTime;

namespace quorl {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

Micros nowMicros();
qint64 toEpochMicros(Micros time);
Micros fromEpochMicros(qint64 micros);
// A file time as stat reports it, in whole microseconds since the epoch (rounded down).
inline qint64 epochMicros(const struct timespec &time) { return qint64(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000; }

// "2026-12-15T10:11:12.123456Z": always UTC, always six fractional digits.
QString toIso8601(Micros time);
// Reads ISO-8601 date-times: "YYYY-MM-DDTHH:MM:SS" with an optional fraction (up to 9 digits; beyond
// microseconds is cut), then "Z", "+HH:MM", "-HH:MM", "+HHMM" or nothing (taken as UTC). Also a space
// in place of "T". Anything else gives none.
std::optional<Micros> parseIso8601(QStringView text);

// For the UI only (milliseconds).
QDateTime toDateTime(Micros time);

}  // namespace quorl
