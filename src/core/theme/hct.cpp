/*
 * Converts between sRGB colours and hue, chroma and tone, where hue and chroma come from the CAM16
 * colour model and tone is L*. Going forward, a colour's bytes are linearised to a 0 to 100 scale,
 * turned into XYZ and then into CAM16 responses. Going back, a Newton search on lightness J looks
 * for the exact colour, and if sRGB cannot hold it, a bisection over the surface of the RGB cube
 * keeps hue and luminance and gives up chroma. Both directions read one set of viewing conditions,
 * built on first use and constant afterwards, so they stay inverses of each other.
 */
#include "core/theme/hct.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace quorl::hct {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double pi = std::numbers::pi;

// Linear channels run from 0 to 100 here, not 0 to 1. The rows sum to 0.95047, 1 and 1.08883, so
// full white (100, 100, 100) lands on whitePointD65.
constexpr Mat3 srgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr Vec3 whitePointD65 = {95.047, 100.0, 108.883};
constexpr Mat3 xyzToCam16Rgb = {{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

// Computes m times v with v as a column, although the vector is the first argument.
Vec3 multiply(const Vec3 &v, const Mat3 &m)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The product a times b: applying the result to a vector applies b first, then a.
Mat3 multiply(const Mat3 &a, const Mat3 &b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// Divides the transposed cofactors by the determinant. The determinant is not checked for zero, so
// the matrix must be invertible.
Mat3 inverse(const Mat3 &m)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    return {{{A / det, -(b * i - c * h) / det, (b * f - c * e) / det},
             {B / det, (a * i - c * g) / det, -(a * f - c * d) / det},
             {C / det, -(a * h - b * g) / det, (a * e - b * d) / det}}};
}

double signum(double x) { return x < 0 ? -1.0 : x > 0 ? 1.0 : 0.0; }
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double x) { return int(std::floor(x + 0.5)); }

// Masking wraps an out-of-range channel instead of limiting it, so callers clamp first. Alpha is
// always 255, so no result is ever 0, which lets findResultByJ use 0 for "no colour".
Argb argbFromRgb(int r, int g, int b)
{
    return 0xFF000000u | (quint32(r & 255) << 16) | (quint32(g & 255) << 8) | quint32(b & 255);
}

// The clamp absorbs the slight overshoot the solver tolerates, such as a linear value of 100.01.
int delinearizedByte(double linear) { return std::clamp(roundHalfUp(delinearized(linear)), 0, 255); }

Argb argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearizedByte(linrgb[0]), delinearizedByte(linrgb[1]), delinearizedByte(linrgb[2]));
}

// Alpha is ignored.
Vec3 xyzFromArgb(Argb argb)
{
    const Vec3 linear = {linearized(int((argb >> 16) & 255)), linearized(int((argb >> 8) & 255)),
                         linearized(int(argb & 255))};
    return multiply(linear, srgbToXyz);
}

// The cube root and the straight line meet at e, where both give 6/29, so the curve has no jump
// there.
double labF(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16) / 116;
}

// Undoes labF. Cubing first lets the result be tested against the same threshold e. For L* 50, ft
// is 66/116 and its cube about 0.184, so yFromLstar gives about 18.4.
double labInvf(double ft)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116 * ft - 16) / kappa;
}

struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;
    Mat3 scaledDiscountFromLinrgb;
    Mat3 linrgbFromScaledDiscount;
};

// Derives every constant that depends only on the surroundings: a D65 white, a mid-grey background
// of L* 50 and a surround of 2. That surround makes f equal 1.0 and c equal 0.69.
ViewingConditions makeDefaultConditions()
{
    const double adaptingLuminance = 200.0 / pi * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;
    const Vec3 white = multiply(whitePointD65, xyzToCam16Rgb);
    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    // Gains for partial adaptation to the white: d = 1 would bring each white channel to 100, d =
    // 0 would leave the channels unscaled.
    const Vec3 rgbD = {d * (100.0 / white[0]) + 1.0 - d, d * (100.0 / white[1]) + 1.0 - d,
                       d * (100.0 / white[2]) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    const double n = yFromLstar(backgroundLstar) / whitePointD65[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    Vec3 rgbA{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(fl * rgbD[i] * white[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    // The response of white itself. Cam16::fromArgb weights its channels in the same proportions
    // and divides by this, which is what puts white at J = 100.
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;

    // The values follow the declaration order of the fields. ncb takes the same value as nbb, and
    // nc takes f.
    ViewingConditions vc{n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD, {}, {}};
    Mat3 discount{};
    for (int i = 0; i < 3; ++i)
        discount[i][i] = rgbD[i] * fl / 100.0;
    // Folds the RGB to CAM16 change, the adaptation gains and the fl / 100 factor into one matrix,
    // so chromaticAdaptation must not apply fl again. The inverse takes the solver back to linear
    // RGB.
    vc.scaledDiscountFromLinrgb = multiply(discount, multiply(xyzToCam16Rgb, srgbToXyz));
    vc.linrgbFromScaledDiscount = inverse(vc.scaledDiscountFromLinrgb);
    return vc;
}

// A local static is built once, on the first call, even when several threads arrive together.
const ViewingConditions &conditions()
{
    static const ViewingConditions vc = makeDefaultConditions();
    return vc;
}

// The solver works in linear RGB on a plane of constant Y and moves along the edges of the RGB
// cube between the sRGB quantisation planes.

const std::array<double, 255> &criticalPlanes()
{
    // Entry i is the linear value halfway between bytes i and i + 1, where rounding switches from
    // one to the other. Entry 0 stands for 0.5 / 255 and is about 0.0152. Valid indices are 0 to
    // 254.
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> out{};
        for (int i = 0; i < 255; ++i) {
            const double v = (i + 0.5) / 255.0;
            out[std::size_t(i)] = (v <= 0.040449936 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)) * 100.0;
        }
        return out;
    }();
    return planes;
}

// Must equal the Y row of srgbToXyz, or solved colours would miss the tone that lstarFromArgb
// measures.
constexpr Vec3 yFromLinrgb = {0.2126, 0.7152, 0.0722};

// Adding four full turns keeps the fmod argument positive for the angle differences used here, so
// the result lies from 0 up to 2 pi.
double sanitizeRadians(double angle) { return std::fmod(angle + pi * 8, pi * 2); }

// Keeps the fractional byte value, because bisectToLimit has to know on which side of a half-byte
// plane it falls.
double trueDelinearized(double component)
{
    const double normalized = component / 100.0;
    const double v = normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

double chromaticAdaptation(double component)
{
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Gives radians from -pi to pi, while solveToArgb passes targets from 0 to 2 pi. The two can be
// mixed because hues are compared only through areInCyclicOrder.
double hueOf(const Vec3 &linrgb)
{
    const Vec3 scaled = multiply(linrgb, conditions().scaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// True if turning from a towards larger angles meets b before c. With a = 6, b = 0.2 and c = 1 the
// distances are about 0.48 and 1.28, so it holds across the wrap. If a equals c it is false.
bool areInCyclicOrder(double a, double b, double c)
{
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// The point on the line through source and target whose given axis equals coordinate. The two must
// differ on that axis. If they share a luminance, the result has it too, since Y is linear in RGB.
Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, int axis)
{
    const double t = (coordinate - source[std::size_t(axis)]) / (target[std::size_t(axis)] - source[std::size_t(axis)]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// The nth of the twelve edges of the RGB cube cut by the plane of luminance y, or none.
std::optional<Vec3> nthVertex(double y, int n)
{
    const double kR = yFromLinrgb[0], kG = yFromLinrgb[1], kB = yFromLinrgb[2];
    // n / 4 picks the channel to solve for (R, G, then B), while coordA and coordB run through the
    // four corner values of the other two. For y = 50 and n = 6, b is 100 and r is 0, so g is
    // about 59.8 and the vertex counts. For n = 0, r would be 235, so there is none.
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA, b = coordB, r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? std::optional<Vec3>(Vec3{r, g, b}) : std::nullopt;
    }
    if (n < 8) {
        const double b = coordA, r = coordB, g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? std::optional<Vec3>(Vec3{r, g, b}) : std::nullopt;
    }
    const double r = coordA, g = coordB, b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? std::optional<Vec3>(Vec3{r, g, b}) : std::nullopt;
}

// Finds two vertices whose hues enclose the target by shrinking an arc as each vertex is visited.
// The (-1, -1, -1) pair is returned only if the plane cuts no edge.
std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue)
{
    Vec3 left{-1, -1, -1}, right = left;
    double leftHue = 0, rightHue = 0;
    bool initialized = false, uncut = true;
    for (int n = 0; n < 12; ++n) {
        const std::optional<Vec3> mid = nthVertex(y, n);
        if (!mid)
            continue;
        const double midHue = hueOf(*mid);
        if (!initialized) {
            left = right = *mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        // After the first vertex both ends coincide and the cyclic test cannot succeed, so uncut
        // forces the second vertex to split the full circle.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = *mid;
                rightHue = midHue;
            } else {
                left = *mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// Narrows the segment one axis at a time until its ends sit between neighbouring quantisation
// planes. Every point on it has luminance y, so only hue needs testing.
Vec3 bisectToLimit(double y, double targetHue)
{
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (int axis = 0; axis < 3; ++axis) {
        const auto ax = std::size_t(axis);
        if (left[ax] == right[ax])
            continue;
        int lPlane, rPlane;
        // Rounds outwards so that the planes enclose both ends. Byte values 10.2 and 20.8 give
        // planes 9 and 21, at 9.5 and 21.5. Values 0 and 255 give -1 and 255, outside the table,
        // but mPlane always lies strictly between the two and stays a valid index.
        if (left[ax] < right[ax]) {
            lPlane = int(std::floor(trueDelinearized(left[ax]) - 0.5));
            rPlane = int(std::ceil(trueDelinearized(right[ax]) - 0.5));
        } else {
            lPlane = int(std::ceil(trueDelinearized(left[ax]) - 0.5));
            rPlane = int(std::floor(trueDelinearized(right[ax]) - 0.5));
        }
        // The widest span, -1 to 255, is 256 planes, which eight halvings reduce to 1.
        for (int i = 0; i < 8; ++i) {
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const Vec3 mid = setCoordinate(left, criticalPlanes()[std::size_t(mPlane)], right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2, (left[1] + right[1]) / 2, (left[2] + right[2]) / 2};
}

// Solves the compression in chromaticAdaptation for its input. Above 400 the quotient turns
// negative, and the max keeps pow from returning NaN.
double inverseChromaticAdaptation(double adapted)
{
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// Newton steps on J for the exact hue and chroma; 0 when the colour is outside sRGB.
Argb findResultByJ(double hueRadians, double chroma, double y)
{
    const ViewingConditions &vc = conditions();
    double j = std::sqrt(y) * 11.0;
    // Cancels the factor that depends on n in the chroma formula of Cam16::fromArgb. Like the hue
    // terms below, it does not depend on J and stays outside the loop.
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // Zero chroma or zero J gives alpha 0, which also avoids dividing by zero.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        // The length of the (a, b) vector that yields the wanted chroma at this J. With the hue
        // fixed, it determines all three responses.
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                             inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = multiply(scaled, vc.linrgbFromScaledDiscount);
        // A negative channel means the colour lies outside the cube, so the search ends and
        // solveToArgb falls back to bisectToLimit.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj = yFromLinrgb[0] * linrgb[0] + yFromLinrgb[1] * linrgb[1] + yFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        // The fifth round is accepted whatever error in Y remains. The upper limit is tested only
        // here, because an earlier J may overshoot and still converge.
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // The Newton step treats Y as proportional to J squared, so its slope is 2 * fnj / j. With
        // j = 50, fnj = 25 and y = 20, the next j is 45.
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

}  // namespace

double linearized(int component)
{
    const double normalized = component / 255.0;
    return normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                     : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Inverse of linearized: takes 0 to 100 and returns 0 to 255 without rounding or clamping.
double delinearized(double linear)
{
    const double normalized = linear / 100.0;
    const double v = normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return v * 255.0;
}

double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

double lstarFromArgb(Argb argb) { return lstarFromY(xyzFromArgb(argb)[1]); }

// With equal channels Y equals the linear value, so one channel is enough. L* 50 gives byte 119.
Argb argbFromLstar(double lstar)
{
    const int component = delinearizedByte(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

std::array<double, 3> labFromArgb(Argb argb)
{
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / whitePointD65[0]);
    const double fy = labF(xyz[1] / whitePointD65[1]);
    const double fz = labF(xyz[2] / whitePointD65[2]);
    return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// fmod keeps the sign of its input, hence the correction: -30 becomes 330 and 750 becomes 30.
double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// Follows the same route as hueOf but through XYZ, and also derives chroma and J. For black every
// response is 0, and the 0.305 keeps the division for t defined, so chroma and J come out as 0.
Cam16 Cam16::fromArgb(Argb argb)
{
    const ViewingConditions &vc = conditions();
    const Vec3 xyz = xyzFromArgb(argb);
    const Vec3 rgbC = multiply(xyz, xyzToCam16Rgb);
    Vec3 rgbA{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double d = vc.rgbD[i] * rgbC[i];
        const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
        rgbA[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * rgbA[0] + -12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
    const double atanDegrees = std::atan2(b, a) * 180.0 / pi;
    const double hue = atanDegrees < 0 ? atanDegrees + 360.0 : atanDegrees >= 360 ? atanDegrees - 360.0 : atanDegrees;
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

Argb solveToArgb(double hueDegrees, double chroma, double lstar)
{
    // Near black or white, or with almost no chroma, hue has no visible effect, so a grey of that
    // tone is returned without a search.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    hueDegrees = sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180.0 * pi;
    const double y = yFromLstar(lstar);
    const Argb exact = findResultByJ(hueRadians, chroma, y);
    if (exact != 0)
        return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

Hct Hct::fromArgb(Argb argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    Hct out;
    out._hue = cam.hue;
    out._chroma = cam.chroma;
    out._tone = lstarFromArgb(argb);
    out._argb = argb;
    return out;
}

// The solved colour is measured again, so the stored values describe the actual 8-bit colour, not
// the request. Chroma may be much lower if sRGB cannot reach it, and a grey asked for at tone 50
// reports about 50.03.
Hct Hct::from(double hue, double chroma, double tone) { return fromArgb(solveToArgb(hue, chroma, tone)); }

}  // namespace quorl::hct
