/*
 * Decides whether an SVG may go on to rendering and returns its decoded text. The cheap checks
 * come first: byte size, strict UTF-8, then a text search for document types and entities. After
 * that a streaming parse tests each start tag and its attributes against a list of permitted
 * elements and a set of refused attributes. The first refusal is only remembered during the parse
 * and thrown once the text has proved well-formed.
 */
#include "core/images/svg_check.h"

#include "core/git/git_failure.h"
#include "core/platform/text.h"
#include "core/state/errors.h"
#include "core/storage/encoding.h"

#include <QSet>
#include <QXmlStreamReader>

#include <optional>

namespace quorl {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumBytes = 2'097'152;
constexpr int maximumElements = 20'000;

const QString scriptsRefused = u"SVG scripts, CSS and resource references are disabled."_s;

// The name after its prefix: the part after the first ":" unless the colon comes first.
QStringView localName(QStringView name)
{
    // "svg:rect" gives "rect", "a:b:c" gives "b:c", and ":rect" stays whole.
    const qsizetype colon = name.indexOf(u':');
    return colon > 0 ? name.mid(colon + 1) : name;
}

bool allowedElement(QStringView name)
{
    // The comparison is case-sensitive, so "linearGradient" is found and "lineargradient" is not.
    // An element missing from this set refuses the whole document.
    static const QSet<QString> names{u"svg"_s,     u"g"_s,          u"defs"_s,           u"path"_s,
                                     u"rect"_s,    u"circle"_s,     u"ellipse"_s,        u"line"_s,
                                     u"polyline"_s, u"polygon"_s,   u"linearGradient"_s, u"radialGradient"_s,
                                     u"stop"_s,    u"clipPath"_s,   u"mask"_s,           u"title"_s,
                                     u"desc"_s};
    return names.contains(name.toString());
}

QString unsupported(QStringView name)
{
    return u"SVG contains unsupported content ("_s + name.toString()
           + u"). Use a self-contained static SVG with shapes and presentation attributes."_s;
}

// The sentence for the first attribute of the element that is refused, or none.
std::optional<QString> refusedAttribute(const QXmlStreamAttributes &attributes)
{
    static const QRegularExpression localReference = anchoredPattern(u"url\\(#[a-zA-Z_][\\w.:-]*\\)"_s);
    for (const QXmlStreamAttribute &attribute : attributes) {
        // Dropping the prefix and the case lets one test cover several spellings: "xlink:href"
        // becomes "href" and "onClick" becomes "onclick".
        const QString name = localName(attribute.qualifiedName()).toString().toLower();
        const QStringView value = attribute.value().trimmed();
        // A backslash is refused because a CSS escape could spell "url" without those letters and
        // so slip past the search below.
        if (name.startsWith(u"on"_s) || name == u"style"_s || name == u"href"_s || name == u"src"_s
            || value.contains(u'\\'))
            return scriptsRefused;
        // A reference must start with "#" right after the parenthesis: "url(#fade)" passes,
        // "url(other.svg#fade)" is refused.
        if (value.contains(u"url"_s, Qt::CaseInsensitive) && !localReference.match(value).hasMatch())
            return u"SVG external resources are disabled."_s;
    }
    return std::nullopt;
}

}  // namespace

QString validateSvg(QByteArrayView bytes)
{
    if (bytes.size() > maximumBytes)
        throw GitFailure(u"SVG exceeds the 2 MiB vector complexity limit."_s);
    QString text = decodeUtf8Strict(bytes);
    if (text.contains(u"<!DOCTYPE"_s, Qt::CaseInsensitive) || text.contains(u"<!ENTITY"_s, Qt::CaseInsensitive))
        throw GitFailure(u"SVG entities and document types are not supported."_s);

    // The whole text is parsed even after a refusal: a document that is not well-formed is
    // reported as such first.
    QXmlStreamReader reader(text);
    // Prefixes are then not resolved, so an undeclared one is no error here; localName does the
    // splitting.
    reader.setNamespaceProcessing(false);
    std::optional<QString> refusal;
    std::optional<QString> root;
    int elements = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (refusal)
            continue;
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = localName(reader.qualifiedName());
            if (!root)
                root = name.toString();
            // The count rises before the name is tested, so element 20,001 is refused even when
            // its name is permitted.
            if (++elements > maximumElements || !allowedElement(name)) {
                refusal = unsupported(name);
                continue;
            }
            refusal = refusedAttribute(reader.attributes());
        } else if (token == QXmlStreamReader::ProcessingInstruction
                   && reader.processingInstructionTarget().compare(u"xml-stylesheet"_s, Qt::CaseInsensitive) == 0) {
            // The renderer would load this style sheet.
            refusal = scriptsRefused;
        }
    }
    if (reader.hasError())
        throw FormatError(u"SVG is not well-formed XML (line "_s + QString::number(reader.lineNumber()) + u", column "_s
                          + QString::number(reader.columnNumber()) + u"): "_s + reader.errorString());
    if (refusal)
        throw GitFailure(*refusal);
    // Reached only when every element is permitted, for example a document whose root is "g".
    if (root != u"svg"_s)
        throw GitFailure(u"Not an SVG document."_s);
    return text;
}

}  // namespace quorl
