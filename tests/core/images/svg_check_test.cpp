// What an SVG may hold before the renderer sees it.

#include "core/images/svg_check.h"

#include "core/git/git_failure.h"
#include "core/state/errors.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// The refusal sentences are written out in full, so a change of wording in the validator has to be
// repeated here.
const QString scripts = u"SVG scripts, CSS and resource references are disabled."_s;
const QString external = u"SVG external resources are disabled."_s;

QString unsupported(const QString &name)
{
    return u"SVG contains unsupported content ("_s + name
           + u"). Use a self-contained static SVG with shapes and presentation attributes."_s;
}

// "passes", the GitFailure's sentence, or "format: " and a FormatError's.
QString verdict(const QByteArray &bytes)
{
    // Turns the three outcomes into one string, so that a table row can state what it expects. A
    // refusal of the content arrives as GitFailure and input that cannot be decoded or parsed as
    // FormatError. The prefix keeps the two apart.
    try {
        const QString text = validateSvg(bytes);
        // A passing document must come back as the same text. A validator that rewrote or dropped
        // anything would give the second verdict and fail the row.
        return text == QString::fromUtf8(bytes) ? u"passes"_s : u"passes with another text"_s;
    } catch (const GitFailure &failure) {
        return failure.message;
    } catch (const FormatError &error) {
        return u"format: "_s + error.message;
    }
}

// Wraps content in a namespaced root element. Root attributes are appended straight after the
// closing quote of xmlns, so they must start with their own space.
QByteArray svg(const QByteArray &inside, const QByteArray &rootAttributes = {})
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"" + rootAttributes + ">" + inside + "</svg>";
}

// One document and its expected verdict. The bare word "format" accepts whatever sentence a
// FormatError carries, and other verdicts must match in full.
struct SvgCase {
    const char *name;
    QByteArray bytes;
    QString verdict;
};

class SvgRules : public ::testing::TestWithParam<SvgCase> {};

TEST_P(SvgRules, Verdict)
{
    const QString found = verdict(GetParam().bytes);
    // The wording of these errors is left open, so the row only asks for the kind of failure.
    if (GetParam().verdict == u"format"_s)
        EXPECT_TRUE(found.startsWith(u"format: "_s)) << found.toStdString();
    else
        EXPECT_EQ(found, GetParam().verdict);
}

// Some rows pin rules that are easy to miss. The value "curly" is refused because it contains
// "url", and URL(#grad-1) because the permitted local form is lower case. A backslash is refused
// outright, since in CSS u\72l spells url. A parse error wins over a refusal found earlier in the
// document, so <script/> followed by an unclosed rect counts as a format error. Among refusals,
// the first in document order wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgRules,
    ::testing::Values(
        SvgCase{"ShapesGradientsClipsAndMasks",
                svg("<title>t</title><desc>d</desc><defs><linearGradient id=\"grad-1\"><stop offset=\"0\"/>"
                    "</linearGradient><radialGradient id=\"r\"/><clipPath id=\"c\"><rect width=\"2\" height=\"2\"/>"
                    "</clipPath><mask id=\"m\"><circle r=\"1\"/></mask></defs><g clip-path=\"url(#c)\" "
                    "mask=\" url(#m) \"><path d=\"M0 0L1 1\" fill=\"url(#grad-1)\"/><ellipse rx=\"1\" ry=\"2\"/>"
                    "<line x2=\"1\"/><polyline points=\"0,0 1,1\"/><polygon points=\"0,0 1,1 1,0\"/></g>",
                    " width=\"4\" height=\"4\""),
                u"passes"_s},
        SvgCase{"PrefixedRootAndElements",
                "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\"><s:rect width=\"1\" height=\"1\"/></s:svg>",
                u"passes"_s},
        SvgCase{"CommentsTextAndOtherInstructionsNotExamined",
                svg("<!-- <script>x</script> --><title>url(http://x) \\ onload</title><?other href=\"x\"?>"),
                u"passes"_s},
        SvgCase{"RootG", "<g xmlns=\"http://www.w3.org/2000/svg\"><rect/></g>", u"Not an SVG document."_s},
        SvgCase{"Script", svg("<script>alert(1)</script>"), unsupported(u"script"_s)},
        SvgCase{"Image", svg("<image width=\"1\" height=\"1\"/>"), unsupported(u"image"_s)},
        SvgCase{"ElementNamesAreCaseSensitive", svg("<Rect/>"), unsupported(u"Rect"_s)},
        SvgCase{"StyleElement", svg("<style>rect{}</style>"), unsupported(u"style"_s)},
        SvgCase{"EventAttribute", svg("", " onload=\"alert(1)\""), scripts},
        SvgCase{"EventAttributeInCapitals", svg("<rect ONCLICK=\"x\"/>"), scripts},
        SvgCase{"StyleAttribute", svg("<rect style=\"fill:red\"/>"), scripts},
        SvgCase{"XLinkReference", svg("<rect xlink:href=\"#a\"/>", " xmlns:xlink=\"http://www.w3.org/1999/xlink\""),
                scripts},
        SvgCase{"Source", svg("<rect src=\"a.png\"/>"), scripts},
        SvgCase{"Backslash", svg("<rect fill=\"u\\72l(x)\"/>"), scripts},
        SvgCase{"ReferenceIntoAnotherFile", svg("<rect fill=\"url(other.svg#a)\"/>"), external},
        SvgCase{"LocalReferenceInCapitals", svg("<rect fill=\"URL(#grad-1)\"/>"), external},
        SvgCase{"AnyValueThatMentionsUrl", svg("<rect id=\"curly\"/>"), external},
        SvgCase{"StyleSheetInstruction",
                "<?xml-stylesheet type=\"text/css\" href=\"data:text/css,rect{fill:red}\"?>" + svg("<rect/>"), scripts},
        SvgCase{"DocumentType", "<!DOCTYPE svg>" + svg(""), u"SVG entities and document types are not supported."_s},
        SvgCase{"EntityInAnyLetterCase", svg("<!entity x>"), u"SVG entities and document types are not supported."_s},
        SvgCase{"NotUtf8", svg("<title>\xff</title>"), u"format"_s},
        SvgCase{"NotWellFormed", "<svg><rect></svg>", u"format"_s},
        SvgCase{"AParseErrorBeatsAnEarlierRefusal", "<svg><script/><rect></svg>", u"format"_s},
        SvgCase{"TheFirstRefusalInDocumentOrderWins", svg("<rect onload=\"x\"/><image/>"), scripts}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SvgLimits, TwoMebibytesPassOneByteMoreFails)
{
    const QByteArray tail = "</title></svg>";
    QByteArray exact = "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>";
    // The filler makes the document exactly 2 * 1024 * 1024 bytes long. The opening takes 47 bytes
    // and the tail 14, which leaves 2,097,091 for the title text.
    exact += QByteArray(2'097'152 - exact.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(exact.size(), 2'097'152);
    EXPECT_EQ(verdict(exact), u"passes"_s);
    QByteArray over = exact;
    // The extra byte goes into the title, before the tail, so the document stays well formed and
    // its length is the one thing that can refuse it.
    over.insert(over.size() - tail.size(), 'a');
    EXPECT_EQ(verdict(over), u"SVG exceeds the 2 MiB vector complexity limit."_s);
}

TEST(SvgLimits, TwentyThousandElementsPassTheNextIsNamed)
{
    QByteArray body;
    // Starts at 1 because the root counts too: 19,999 groups and the svg element make 20,000. The
    // rect added afterwards is normally allowed, so its refusal comes from the count.
    for (int i = 1; i < 20'000; ++i)
        body += "<g/>";
    EXPECT_EQ(verdict(svg(body)), u"passes"_s);
    EXPECT_EQ(verdict(svg(body + "<rect/>")), unsupported(u"rect"_s));
}

}  // namespace
