#pragma once

// Readable test failure messages for Qt texts, lists of texts and bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *out) { *out << '[' << list.join(u", ").toStdString() << ']'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << "bytes(\"" << bytes.toPercentEncoding(" /").toStdString() << "\")";
}
QT_END_NAMESPACE
