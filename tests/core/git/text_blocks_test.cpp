// The shared blocks that the large parsers write their texts into.

#include "core/git/git_bytes.h"
#include "core/platform/path_codec.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

// Each text equals the decoding it stands for, whatever its bytes.
TEST(TextBlocks, TextsEqualTheirDecodings)
{
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"ascii", "0123456789abcdef0123456789abcdef01234567"},
        {"empty", ""},
        {"utf-8", "caf\xc3\xa9 \xe2\x86\x92 na\xc3\xafve"},
        {"not utf-8", "bad\xff\xfename"},
        {"latin-1 bytes", "\xe9t\xe9"},
    };
    gitbytes::TextBlocks texts(64);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts.latin1(c.bytes), QString::fromLatin1(c.bytes));
        EXPECT_EQ(texts.lossy(c.bytes), gitbytes::lossyUtf8(c.bytes));
        EXPECT_EQ(texts.path(c.bytes), decodePath(c.bytes));
        EXPECT_EQ(texts.path(c.bytes).isNull(), decodePath(c.bytes).isNull());
    }
}

// Texts outlive their blocks' writer and each other, a change to one leaves its neighbours alone,
// and every text ends in a NUL; also across many blocks and in the large, aligned ones.
TEST(TextBlocks, TextsStayTheirOwnValues)
{
    for (const qsizetype expected : {qsizetype(16), qsizetype(5'000'000)}) {
        SCOPED_TRACE(expected);
        QStringList kept;
        {
            gitbytes::TextBlocks texts(expected);
            QStringList all;
            // More characters than the first block holds in either case.
            for (int i = 0; i < 300'000; ++i)
                all.append(texts.latin1("text number " + QByteArray::number(i)));
            for (int i = 0; i < all.size(); i += 99'999)
                kept.append(all[i]);
        }
        ASSERT_EQ(kept.size(), 4);
        for (int k = 0; k < kept.size(); ++k) {
            const QString want = u"text number "_s + QString::number(k * 99'999);
            EXPECT_EQ(kept[k], want);
            EXPECT_EQ(kept[k].utf16()[kept[k].size()], 0);
        }
        kept[1].append(u" and more"_s);
        kept[2][0] = u'T';
        kept[3].prepend(u"the "_s);
        EXPECT_EQ(kept[0], u"text number 0"_s);
        EXPECT_EQ(kept[1], u"text number 99999 and more"_s);
        EXPECT_EQ(kept[2], u"Text number 199998"_s);
        EXPECT_EQ(kept[3], u"the text number 299997"_s);
    }
}
