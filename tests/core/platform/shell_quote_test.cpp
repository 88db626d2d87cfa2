// Shell quoting: the exact form of each word, and that /bin/sh reads every word back unchanged.

#include "core/platform/shell_quote.h"

#include "support/qt_printers.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorl;

namespace {

TEST(ShellQuoteTest, QuotesEachTextAsOneWord)
{
    struct Case {
        QString text;
        QString quoted;
    };
    // Between single quotes the shell treats nothing as special but the quote itself. A quote in
    // the text therefore closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    const std::vector<Case> cases = {
        {u""_s, u"''"_s},
        {u"plain"_s, u"'plain'"_s},
        {u"it's"_s, u"'it'\\''s'"_s},
        {u"''"_s, u"''\\'''\\'''"_s},
        {u"/home/me/.ssh/id key"_s, u"'/home/me/.ssh/id key'"_s},
        {u"$HOME `id` \"x\" \\n *"_s, u"'$HOME `id` \"x\" \\n *'"_s},
        {u"line\nbreak"_s, u"'line\nbreak'"_s},
        {u"-rf"_s, u"'-rf'"_s},
        {u"caf\u00e9 \u2192"_s, u"'caf\u00e9 \u2192'"_s},
    };
    QStringList texts;
    for (const Case &c : cases) {
        EXPECT_EQ(shellQuote(c.text), c.quoted) << c.text.toStdString();
        texts.append(c.text);
    }

    // The shell gives back exactly the texts, one word each.
    QProcess shell;
    // printf repeats its format for each remaining argument, and the zero byte ends every word, so
    // empty texts and texts with line breaks stay distinguishable.
    shell.start(u"/bin/sh"_s, {u"-c"_s, u"printf '%s\\0' "_s + shellQuoteJoined(texts)});
    ASSERT_TRUE(shell.waitForFinished(30'000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    QByteArray expected;
    for (const QString &text : texts)
        expected += text.toUtf8() + '\0';
    EXPECT_EQ(shell.readAllStandardOutput(), expected);
}

TEST(ShellQuoteTest, JoinsWithSingleBlanks)
{
    // No words give an empty text, whereas one empty word gives a pair of quotes.
    EXPECT_EQ(shellQuoteJoined({}), u""_s);
    EXPECT_EQ(shellQuoteJoined({u"claude"_s, u"--resume"_s, u"a b"_s}), u"'claude' '--resume' 'a b'"_s);
}

}  // namespace
