/*
 * Quotes texts for a POSIX shell, one word per text.
 */
#include "core/platform/shell_quote.h"

using namespace Qt::StringLiterals;

namespace quorl {

QString shellQuote(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, written escaped and
        // reopened: it's becomes 'it'\''s'.
        if (c == u'\'')
            quoted += u"'\\''"_s;
        else
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

QString shellQuoteJoined(const QStringList &texts)
{
    QStringList words;
    words.reserve(texts.size());
    for (const QString &text : texts)
        words.append(shellQuote(text));
    return words.join(u' ');
}

}  // namespace quorl
