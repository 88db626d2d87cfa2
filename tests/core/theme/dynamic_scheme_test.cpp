/*
 * Compares the colour solver and the scheme generator with stored reference values. The fixture is
 * parsed once and shared by the tests, which walk its lists and recompute each entry from its
 * inputs. Hue, chroma and tone are compared as numbers, and finished colours as hex text so that a
 * failure can be read directly. Edge cases of the solver are written out by hand.
 */
#include "core/storage/json.h"
#include "core/theme/dynamic_scheme.h"
#include "core/theme/hct.h"
#include "support/test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::hct;

namespace {

const Json &reference()
{
    // Runs on first use and keeps the parsed value for the rest of the process, so the returned
    // reference stays valid. If the file cannot be opened the exception leaves the value unset,
    // and the next call tries again.
    static const Json value = [] {
        QFile file(test::fixturesFolder() + QStringLiteral("/material-dynamic-colour.json"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("missing colour fixture");
        return parseJson(file.readAll());
    }();
    return value;
}

// Drops the leading '#' and adds an opaque alpha: "#102030" becomes 0xFF102030.
Argb argbOf(const Json &hex) { return 0xFF000000u | quint32(std::stoul(hex.get<std::string>().substr(1), nullptr, 16)); }

// Leaves out alpha, so comparisons made through this text cover the three colour channels alone.
// The digits are upper case to match the fixture's spelling.
std::string hexOf(Argb argb)
{
    char text[10];
    std::snprintf(text, sizeof text, "#%06X", argb & 0xFFFFFFu);
    return text;
}

SchemeVariant variantOf(const std::string &name)
{
    if (name == "fidelity")
        return SchemeVariant::fidelity;
    if (name == "monochrome")
        return SchemeVariant::monochrome;
    // Any name not listed above counts as tonalSpot, so a variant added to the fixture must also
    // be added here or its colours are compared with the wrong scheme.
    return SchemeVariant::tonalSpot;
}

TEST(Hct, ColoursGiveTheReferenceHueChromaAndTone)
{
    for (const Json &entry : reference()["hctFromColor"]) {
        const Hct hct = Hct::fromArgb(argbOf(entry["color"]));
        SCOPED_TRACE(entry["color"].get<std::string>());
        // These are unrounded doubles, so the tolerance allows for little more than floating-point
        // noise.
        EXPECT_NEAR(hct.hue(), entry["hue"].get<double>(), 1e-9);
        EXPECT_NEAR(hct.chroma(), entry["chroma"].get<double>(), 1e-9);
        EXPECT_NEAR(hct.tone(), entry["tone"].get<double>(), 1e-9);
        // Solving the colour's own hue, chroma and tone gives the colour back.
        EXPECT_EQ(hexOf(solveToArgb(hct.hue(), hct.chroma(), hct.tone())), entry["color"].get<std::string>());
    }
}

TEST(Hct, SolvingHueChromaAndToneGivesTheReferenceColour)
{
    for (const Json &entry : reference()["hctSolve"]) {
        const Argb solved = solveToArgb(entry["hue"].get<double>(), entry["chroma"].get<double>(), entry["tone"].get<double>());
        // The solver returns whole 8-bit channels, so the match has to be exact.
        EXPECT_EQ(hexOf(solved), entry["color"].get<std::string>())
            << "hue " << entry["hue"] << " chroma " << entry["chroma"] << " tone " << entry["tone"];
    }
}

TEST(Hct, GreysAndTheEndsOfToneNeedNoSearch)
{
    // Chroma below the solver's threshold, or a tone at either end, is the grey of that tone.
    struct Case { double hue, chroma, tone; Argb expected; };
    // Tone 0 is black and tone 100 is white whatever the hue, even with a chroma of 80. The third
    // case has a chroma too small to matter and must equal the grey of tone 50.
    const Case cases[] = {{120, 0, 0, 0xFF000000u}, {300, 80, 100, 0xFFFFFFFFu}, {10, 0.00001, 50, argbFromLstar(50)}};
    for (const Case &c : cases)
        EXPECT_EQ(hexOf(solveToArgb(c.hue, c.chroma, c.tone)), hexOf(c.expected));
    // A request beyond sRGB keeps its hue and tone and gives way in chroma.
    const Hct capped = Hct::from(250, 200, 40);
    EXPECT_LT(capped.chroma(), 200);
    // Rounding to 8-bit channels shifts the tone slightly, hence the wide tolerance.
    EXPECT_NEAR(capped.tone(), 40, 0.5);
}

TEST(DynamicScheme, EveryRoleOfEveryReferenceSchemeMatches)
{
    const Json &schemes = reference()["schemes"];
    // A shortened fixture would otherwise pass, since the loop checks whatever entries it finds.
    ASSERT_EQ(schemes.size(), 648u);
    for (const Json &entry : schemes) {
        const std::string label = entry["seed"].get<std::string>() + " " + entry["variant"].get<std::string>() + " " +
                                  entry["brightness"].get<std::string>() + " " + entry["contrastLevel"].dump();
        const GeneratedScheme scheme = generateScheme(argbOf(entry["seed"]), entry["brightness"] == "dark",
                                                      variantOf(entry["variant"]), entry["contrastLevel"].get<double>());
        // Role values double as indexes into the generated roles, so they have to run from 0
        // without gaps.
        for (std::size_t i = 0; i < schemeRoleCount; ++i) {
            const std::string name(roleName(SchemeRole(i)));
            // Asserted before the lookup below, so a role absent from the fixture is reported by
            // its name.
            ASSERT_TRUE(entry["roles"].contains(name)) << name;
            EXPECT_EQ(hexOf(scheme.roles[i]), entry["roles"][name].get<std::string>()) << label << " " << name;
        }
        // A single role, computed alone, is the same as in the whole scheme.
        for (SchemeRole role : {SchemeRole::primary, SchemeRole::tertiaryContainer, SchemeRole::onSecondaryFixed}) {
            // Uses the same four inputs as the full scheme, so a difference comes from the path
            // that computes one role by itself.
            const Argb alone = generateRole(argbOf(entry["seed"]), entry["brightness"] == "dark",
                                            variantOf(entry["variant"]), entry["contrastLevel"].get<double>(), role);
            EXPECT_EQ(alone, scheme[role]) << label << " " << roleName(role);
        }
    }
}

}  // namespace
