#pragma once

// POSIX shell quoting: the one way every generated script and command line turns a text into a
// single shell word.

#include <QString>
#include <QStringList>

namespace quorl {

// text as one POSIX shell word: wrapped in single quotes, each single quote inside written as '\''.
// Every text, the empty one included, gives exactly one word that the shell reads back unchanged.
QString shellQuote(const QString &text);

// Each text quoted with shellQuote, joined by single blanks.
QString shellQuoteJoined(const QStringList &texts);

}  // namespace quorl
