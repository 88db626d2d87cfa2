// Git object ids held as their bytes.

#include "core/git/record_ids.h"

#include "support/object_ids.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quorl;
using namespace Qt::StringLiterals;

// Exactly the texts that isObjectId accepts are ids, read alike from either form of text, and each
// is written back as the very text it was read from.
TEST(ObjectId, ReadsExactlyTheIdTextsAndWritesThemBack)
{
    const QString sha1 = u"0123456789abcdef0123456789abcdef01234567"_s;
    const QString sha256 = u"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"_s;
    struct Case {
        const char *name;
        QString text;
        qsizetype size;  // 0: not an id
    };
    const Case cases[] = {
        {"sha1", sha1, 20},
        {"sha256", sha256, 32},
        {"all zeros", QString(40, u'0'), 20},
        {"upper case", sha1.toUpper(), 0},
        {"one digit short", sha1.chopped(1), 0},
        {"one digit more", sha1 + u'0', 0},
        {"between the lengths", QString(50, u'a'), 0},
        {"a letter past f", sha1.chopped(1) + u'g', 0},
        {"a space", sha1.chopped(1) + u' ', 0},
        {"a digit of another script", sha1.chopped(1) + u'\u0660', 0},
        {"a NUL", sha1.chopped(1) + QChar(0), 0},
        {"empty", QString(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ObjectId> fromText = ObjectId::fromHex(QStringView(c.text));
        const std::optional<ObjectId> fromBytes = ObjectId::fromHex(QByteArrayView(c.text.toUtf8()));
        EXPECT_EQ(fromText.has_value(), c.size > 0);
        EXPECT_EQ(fromText.has_value(), isObjectId(c.text));
        EXPECT_EQ(fromText, fromBytes);
        if (!fromText)
            continue;
        const ObjectId &id = *fromText;
        EXPECT_EQ(id.size(), c.size);
        EXPECT_EQ(id.toString(), c.text);
        EXPECT_EQ(id.toHex(), c.text.toLatin1());
        EXPECT_EQ(id.toStdString(), c.text.toStdString());
        QByteArray appended = "x";
        id.appendHex(appended);
        EXPECT_EQ(appended, "x" + c.text.toLatin1());
        EXPECT_TRUE(id == QStringView(c.text));
        EXPECT_FALSE(id == QStringView(c.text.toUpper()) && c.text != c.text.toUpper());
        EXPECT_FALSE(id == QStringView(c.text.chopped(1)));
        EXPECT_EQ(id.isOf(u"sha1"), c.size == 20);
        EXPECT_EQ(id.isOf(u"sha256"), c.size == 32);
        EXPECT_FALSE(id.isOf(u"md5"));
    }
    // The empty id is no id of any format, and writes nothing.
    EXPECT_TRUE(ObjectId().isEmpty());
    EXPECT_FALSE(ObjectId().isOf(u"sha1"));
    EXPECT_EQ(ObjectId().toString(), QString());
    EXPECT_TRUE(ObjectId() == QStringView());
}

// Ids compare, order and hash by their bytes: equal texts give equal ids, a SHA-1 id never equals
// a SHA-256 one that begins with its bytes.
TEST(ObjectId, ComparesAndHashesByItsBytes)
{
    const ObjectId a = objectId(u"1111111111111111111111111111111111111111"_s);
    const ObjectId b = objectId(u"2222222222222222222222222222222222222222"_s);
    const ObjectId longA = objectId(u"1111111111111111111111111111111111111111000000000000000000000000"_s);
    EXPECT_EQ(a, objectId(a.toString()));
    EXPECT_NE(a, b);
    EXPECT_NE(a, longA);
    EXPECT_LT(a, b);
    EXPECT_LT(b, longA);
    EXPECT_EQ(qHash(a), qHash(objectId(a.toString())));
    const QSet<ObjectId> set{a, b, longA, objectId(a.toString())};
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(set.contains(objectId(u"2222222222222222222222222222222222222222"_s)));
}
