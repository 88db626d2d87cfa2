#pragma once

// Small text helpers shared by the whole code base.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace quorl {

// A pattern that must match the whole text (never a bare "$", which also matches before a final
// line feed).
QRegularExpression anchoredPattern(const QString &pattern,
                                   QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);
bool matchesWhole(const QRegularExpression &anchored, QStringView text);

// Characters counted as Unicode code points (a surrogate pair is one).
qsizetype codePointCount(QStringView text);

// Lower-case hexadecimal of bytes.
QString hexLower(QByteArrayView bytes);

}  // namespace quorl

namespace quorl {

// The text with the user information of every URL in it ("https://user:token@host") taken out
// ("https://host"), so that a sentence shown or copied carries no secret.
QString withoutUrlUserInfo(const QString &text);
// Whether a URL text carries user information before its host.
bool hasUrlUserInfo(const QString &url);

}  // namespace quorl
