#include "core/platform/text.h"

namespace quorl {

QRegularExpression anchoredPattern(const QString &pattern, QRegularExpression::PatternOptions options)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern), options);
}

bool matchesWhole(const QRegularExpression &anchored, QStringView text) { return anchored.match(text).hasMatch(); }

qsizetype codePointCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString hexLower(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toHex()); }

}  // namespace quorl

namespace quorl {

namespace {

// scheme "://", then user information up to the last "@" before the host's end.
const QRegularExpression &urlUserInfoPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^\s/?#@]*@)"));
    return pattern;
}

}  // namespace

QString withoutUrlUserInfo(const QString &text)
{
    if (!text.contains(u'@'))
        return text;
    QString result = text;
    result.replace(urlUserInfoPattern(), QStringLiteral("\\1"));
    return result;
}

bool hasUrlUserInfo(const QString &url) { return urlUserInfoPattern().match(url).hasMatch(); }

}  // namespace quorl
