#pragma once

// Git object ids from their text in tests, and their printing in failure messages.

#include "core/git/record_ids.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <ostream>

namespace quorl {

// The id of 40 or 64 lower-case hexadecimal digits; the empty id for any other text.
inline ObjectId objectId(QStringView hex) { return ObjectId::fromHex(hex).value_or(ObjectId()); }
inline ObjectId objectId(const QString &hex) { return objectId(QStringView(hex)); }
// The same for an optional text: none stays none.
inline std::optional<ObjectId> optionalObjectId(const std::optional<QString> &hex)
{
    return hex ? std::optional<ObjectId>(objectId(*hex)) : std::nullopt;
}

inline void PrintTo(const ObjectId &id, std::ostream *out) { *out << (id.isEmpty() ? "(empty id)" : id.toStdString()); }

}  // namespace quorl
