#include "core/git/record_ids.h"

namespace quorl {

namespace {

bool isLowerHexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

}  // namespace

bool isLowerHex(QStringView text, qsizetype length)
{
    if (text.size() != length)
        return false;
    // Without an early exit, so that the loop runs without branches.
    bool other = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        other |= (char16_t(u - u'0') > 9) & (char16_t(u - u'a') > 5);
    }
    return !other;
}

bool isBackupId(QStringView text)
{
    const qsizetype dash = text.indexOf(u'-');
    if (dash <= 0 || dash == text.size() - 1)
        return false;
    for (qsizetype i = 0; i < dash; ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    for (qsizetype i = dash + 1; i < text.size(); ++i)
        if (!isLowerHexDigit(text[i]))
            return false;
    return true;
}

bool isObjectId(QStringView text) { return isLowerHex(text, 40) || isLowerHex(text, 64); }

bool isObjectIdOf(QStringView text, QStringView objectFormat)
{
    if (objectFormat == u"sha1")
        return isLowerHex(text, 40);
    if (objectFormat == u"sha256")
        return isLowerHex(text, 64);
    return false;
}

}  // namespace quorl
