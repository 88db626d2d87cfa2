#pragma once

// The hue-chroma-tone colour space: CAM16 hue and chroma under fixed viewing conditions, with CIE
// L* as tone, and the solver that finds the sRGB colour nearest to a requested hue, chroma and
// tone. Colours are 32-bit ARGB values.

#include <QtGlobal>

#include <array>

namespace quorl::hct {

using Argb = quint32;

// sRGB transfer on the 0..100 linear scale used throughout.
double linearized(int component);
double delinearized(double linear);  // 0..255, not rounded
double lstarFromArgb(Argb argb);
double lstarFromY(double y);
double yFromLstar(double lstar);
Argb argbFromLstar(double lstar);
std::array<double, 3> labFromArgb(Argb argb);
double sanitizeDegrees(double degrees);

// CAM16 appearance of a colour under the default viewing conditions (D65, 50 L* background,
// average surround).
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;

    static Cam16 fromArgb(Argb argb);
};

class Hct {
public:
    Hct() = default;
    static Hct fromArgb(Argb argb);
    // The colour nearest to the request; hue, chroma and tone are then those of that colour.
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    double tone() const { return _tone; }
    Argb toArgb() const { return _argb; }

private:
    double _hue = 0;
    double _chroma = 0;
    double _tone = 0;
    Argb _argb = 0xFF000000u;
};

// The sRGB colour of the given hue and tone whose chroma is nearest the given one.
Argb solveToArgb(double hueDegrees, double chroma, double lstar);

}  // namespace quorl::hct
