#include "core/platform/time.h"

#include <QDateTime>

using namespace std::chrono;

namespace quorl {

Micros nowMicros() { return time_point_cast<microseconds>(system_clock::now()); }

qint64 toEpochMicros(Micros time) { return time.time_since_epoch().count(); }

Micros fromEpochMicros(qint64 micros) { return Micros(microseconds(micros)); }

QString toIso8601(Micros time)
{
    const auto days = floor<std::chrono::days>(time);
    const year_month_day ymd{days};
    const hh_mm_ss<microseconds> tod{time - days};
    return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", int(ymd.year()), unsigned(ymd.month()),
                             unsigned(ymd.day()), int(tod.hours().count()), int(tod.minutes().count()),
                             int(tod.seconds().count()), static_cast<long long>(tod.subseconds().count()));
}

namespace {

bool digits(QStringView text, qsizetype at, qsizetype count, int &out)
{
    if (at + count > text.size())
        return false;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    out = value;
    return true;
}

}  // namespace

std::optional<Micros> parseIso8601(QStringView text)
{
    int y, mo, d, h, mi, s;
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != u'-' || !digits(text, 5, 2, mo) || text[7] != u'-'
        || !digits(text, 8, 2, d) || (text[10] != u'T' && text[10] != u't' && text[10] != u' ')
        || !digits(text, 11, 2, h) || text[13] != u':' || !digits(text, 14, 2, mi) || text[16] != u':'
        || !digits(text, 17, 2, s))
        return std::nullopt;
    const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    qsizetype at = 19;
    qint64 fraction = 0;
    if (at < text.size() && (text[at] == u'.' || text[at] == u',')) {
        ++at;
        int count = 0;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            if (count < 6)
                fraction = fraction * 10 + (text[at].unicode() - u'0');
            ++count;
            ++at;
        }
        if (count == 0 || count > 9)
            return std::nullopt;
        for (int i = count; i < 6; ++i)
            fraction *= 10;
    }
    qint64 offsetMinutes = 0;
    if (at < text.size()) {
        const QChar sign = text[at];
        if (sign == u'Z' || sign == u'z') {
            ++at;
        } else if (sign == u'+' || sign == u'-') {
            int oh, om;
            if (!digits(text, at + 1, 2, oh))
                return std::nullopt;
            qsizetype next = at + 3;
            if (next < text.size() && text[next] == u':')
                ++next;
            if (!digits(text, next, 2, om) || oh > 23 || om > 59)
                return std::nullopt;
            offsetMinutes = (oh * 60 + om) * (sign == u'-' ? -1 : 1);
            at = next + 2;
        }
    }
    if (at != text.size())
        return std::nullopt;
    Micros result = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) + microseconds(fraction);
    return result - minutes(offsetMinutes);
}

QDateTime toDateTime(Micros time)
{
    return QDateTime::fromMSecsSinceEpoch(toEpochMicros(time) / 1000, Qt::UTC);
}

}  // namespace quorl
