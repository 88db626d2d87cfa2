/*
 * Turns SVG path text into a QPainterPath. A reader walks forward through the text and hands out
 * numbers and arc flags, while parseSvgPath handles one command per pass and carries the current
 * point, the start of the subpath and the last control point from pass to pass. Arcs have no
 * direct counterpart in endpoint form, so they are converted to cubic curves. Malformed text ends
 * the parse with an SvgPathError, and no partial path is returned.
 */
#include "shared/kit/svg_path.h"

#include <QTransform>

#include <charconv>
#include <cmath>
#include <numbers>

namespace quorl {

// The position is left empty by the errors below that concern a command and not a place in the
// text.
SvgPathError::SvgPathError(QString message, QString source, std::optional<qsizetype> position)
    : FormatError(std::move(message)), source(std::move(source)), position(position)
{
}

namespace {

// Holds a reference to the text, not a copy, so the string must outlive the reader.
class SvgPathReader {
public:
    explicit SvgPathReader(const QString &data) : _data(data) {}

    bool atEnd() const { return _position >= _data.size(); }
    // Must not be called at the end of the text; callers test atEnd first.
    QChar peek() const { return _data.at(_position); }
    void advance() { ++_position; }

    // Commas count as plain white space, so a run of them is skipped like a run of blanks.
    void skipSeparators()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c != u' ' && c != u',' && c != u'\n' && c != u'\t' && c != u'\r')
                return;
            ++_position;
        }
    }

    // A number of the form [-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?, scanned by hand: a pattern
    // matched at an offset would re-check the whole remaining text each time.
    double number()
    {
        skipSeparators();
        const qsizetype start = _position;
        qsizetype p = _position;
        const qsizetype n = _data.size();
        auto digit = [&](qsizetype i) { return i < n && _data.at(i) >= u'0' && _data.at(i) <= u'9'; };
        if (p < n && (_data.at(p) == u'-' || _data.at(p) == u'+'))
            ++p;
        // Scanning stops where the number can no longer continue, so numbers need no separator:
        // "10-5" reads as 10 and -5, and "1.5.5" as 1.5 and .5.
        if (digit(p)) {
            while (digit(p))
                ++p;
            if (p < n && _data.at(p) == u'.') {
                ++p;
                while (digit(p))
                    ++p;
            }
        } else if (p < n && _data.at(p) == u'.' && digit(p + 1)) {
            ++p;
            while (digit(p))
                ++p;
        } else {
            throw SvgPathError(QStringLiteral("Expected a number"), _data, start);
        }
        if (p < n && (_data.at(p) == u'e' || _data.at(p) == u'E')) {
            qsizetype e = p + 1;
            if (e < n && (_data.at(e) == u'-' || _data.at(e) == u'+'))
                ++e;
            // The exponent is taken only if a digit follows. Otherwise p stays before the letter,
            // which is then left for the next read.
            if (digit(e)) {
                while (digit(e))
                    ++e;
                p = e;
            }
        }
        _position = p;
        // Only ASCII digits, signs, points and exponents: narrowed into a buffer for from_chars.
        char buffer[64];
        const qsizetype length = p - start;
        // The buffer takes up to 63 characters; longer numbers go through Qt's own conversion.
        if (length >= qsizetype(sizeof buffer))
            return QStringView(_data).mid(start, length).toDouble();
        for (qsizetype i = 0; i < length; ++i)
            buffer[i] = char(_data.at(start + i).unicode());
        // from_chars accepts a leading minus but not a plus. The scan has found at least one
        // digit, so buffer[0] is set.
        const char *first = buffer + (buffer[0] == '+' ? 1 : 0);
        double value = 0;
        std::from_chars(first, buffer + length, value);
        return value;
    }

    // Reads exactly one character, since flags may be packed against what follows: "0110" gives
    // the flags 0 and 1 and then the number 10.
    bool flag()
    {
        skipSeparators();
        if (atEnd() || (peek() != u'0' && peek() != u'1'))
            throw SvgPathError(QStringLiteral("Expected an arc flag"), _data, _position);
        const bool value = peek() == u'1';
        ++_position;
        return value;
    }

private:
    const QString &_data;
    qsizetype _position = 0;
};

// The elliptical arc from `from` to `to` (endpoint form), added as cubic curves.
void addSvgArc(QPainterPath &path, QPointF from, double rx, double ry, double rotationDegrees, bool largeArc,
               bool sweep, QPointF to)
{
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // An ellipse without extent in one axis degenerates to a straight line.
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = rotationDegrees * std::numbers::pi / 180.0;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    // Step 1: the midpoint in the ellipse's own axes.
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    // Radii too small for the distance grow until the arc fits.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // For radii of 1 and end points 4 apart without rotation, x1 is 2 in size and lambda is 4, so
    // both radii double to 2 and the centre falls on the midpoint.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    // Step 2: the centre in the ellipse's axes.
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii have grown, rounding can push the numerator slightly below zero; the max
    // keeps the square root from giving NaN.
    double factor = denominator == 0 ? 0 : std::sqrt(std::max(0.0, numerator / denominator));
    // Two ellipses of this size pass through both points, and the sign picks the centre that
    // matches the flags.
    if (largeArc == sweep)
        factor = -factor;
    const double cx1 = factor * rx * y1 / ry;
    const double cy1 = -factor * ry * x1 / rx;
    // Step 3: the centre on the canvas.
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
    // Step 4: the start angle and the sweep.
    auto angle = [](double ux, double uy, double vx, double vy) {
        // The signed angle from u to v, from their cross and dot products, between minus and plus
        // half a turn.
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // The angle above may run against the wanted direction; a full turn corrects it. With sweep
    // set, -90 degrees becomes 270.
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    // Cubic pieces of at most a quarter turn.
    const int pieces = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    // Carries the sign of delta, so the pieces run in the sweep's direction. A half turn gives two
    // pieces of 90 degrees.
    const double step = delta / pieces;
    // The handle length with which a cubic follows an arc of this step on the unit circle, about
    // 0.552 for a quarter turn.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    // A point of the unit circle at angle t, moved by (ox, oy), on the ellipse's canvas.
    auto point = [&](double t, double ox, double oy) {
        const double ex = rx * (std::cos(t) + ox);
        const double ey = ry * (std::sin(t) + oy);
        return QPointF(cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey);
    };
    double t = theta;
    for (int i = 0; i < pieces; ++i) {
        const double t2 = t + step;
        // The handles lie along the circle's tangents, forward from the start of the piece and
        // backward from its end.
        const QPointF c1 = point(t, -k * std::sin(t), k * std::cos(t));
        const QPointF c2 = point(t2, k * std::sin(t2), -k * std::cos(t2));
        // The last piece ends on the exact end point, so rounding leaves no gap before the next
        // command.
        const QPointF end = i + 1 == pieces ? to : point(t2, 0, 0);
        path.cubicTo(c1, c2, end);
        t = t2;
    }
}

}  // namespace

// Empty text, or text of separators alone, gives an empty path.
QPainterPath parseSvgPath(const QString &data)
{
    QPainterPath path;
    SvgPathReader reader(data);
    // Kept between passes so that further arguments repeat the command: "L1 1 2 2" draws two
    // lines.
    std::optional<QChar> command;
    QPointF current(0, 0);
    QPointF subpathStart(0, 0);
    std::optional<QPointF> lastControl;
    while (true) {
        reader.skipSeparators();
        if (reader.atEnd())
            return path;
        const QChar c = reader.peek();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            command = c;
            reader.advance();
        } else if (!command) {
            // Reached for a number at the very start, and also after Z, which clears the command.
            throw SvgPathError(QStringLiteral("Path data must start with a command"), data);
        }
        const QChar letter = *command;
        const bool relative = letter.isLower();
        // Fixed before any argument is read, so all points of a relative curve are measured from
        // where the command began.
        const QPointF origin = relative ? current : QPointF(0, 0);
        auto point = [&] {
            // Two statements, because the order in which function arguments are evaluated is not
            // fixed and x must be read first.
            const double x = reader.number();
            const double y = reader.number();
            return origin + QPointF(x, y);
        };
        // Starts empty on each pass; the curve cases fill it in.
        std::optional<QPointF> control;
        switch (letter.toUpper().unicode()) {
        case u'M': {
            const QPointF to = point();
            path.moveTo(to);
            current = subpathStart = to;
            // Further pairs are lines of the same case.
            command = relative ? QChar(u'l') : QChar(u'L');
            break;
        }
        case u'L': {
            current = point();
            path.lineTo(current);
            break;
        }
        case u'H': {
            const double x = reader.number();
            current = QPointF(relative ? current.x() + x : x, current.y());
            path.lineTo(current);
            break;
        }
        case u'V': {
            const double y = reader.number();
            current = QPointF(current.x(), relative ? current.y() + y : y);
            path.lineTo(current);
            break;
        }
        case u'C':
        case u'S': {
            // S: the first control point mirrors the last one through the current point.
            const bool smooth = letter.toUpper() == u'S';
            // With the current point at (10, 0) and the last control at (8, 3), the mirrored one
            // is (12, -3). Without a last control it is the current point itself.
            const QPointF c1 = !smooth ? point() : lastControl ? 2 * current - *lastControl : current;
            const QPointF c2 = point();
            const QPointF to = point();
            path.cubicTo(c1, c2, to);
            control = c2;
            current = to;
            break;
        }
        case u'Q':
        case u'T': {
            // T: the control point mirrors the last one through the current point.
            const bool smooth = letter.toUpper() == u'T';
            const QPointF c1 = !smooth ? point() : lastControl ? 2 * current - *lastControl : current;
            const QPointF to = point();
            path.quadTo(c1, to);
            control = c1;
            current = to;
            break;
        }
        case u'A': {
            const double rx = reader.number();
            const double ry = reader.number();
            const double rotation = reader.number();
            // The flags must be read with flag: number would swallow packed flags and the
            // coordinate after them as one value.
            const bool largeArc = reader.flag();
            const bool sweep = reader.flag();
            const QPointF to = point();
            addSvgArc(path, current, rx, ry, rotation, largeArc, sweep, to);
            current = to;
            break;
        }
        case u'Z': {
            path.closeSubpath();
            // Drawing goes on from the start of the closed subpath, which a following relative
            // command measures from.
            current = subpathStart;
            command.reset();
            break;
        }
        default:
            throw SvgPathError(QStringLiteral("Unsupported path command ") + letter, data);
        }
        // Any command other than a curve leaves this empty, so a smooth curve after a line has
        // nothing to mirror.
        lastControl = control;
    }
}

}  // namespace quorl
