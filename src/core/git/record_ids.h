#pragma once

// The id forms that stored records share: Git object ids, and the time-and-random ids that name
// recovery backups and saved pulls.

#include <QStringView>

namespace quorl {

// Exactly length lower-case hexadecimal digits.
bool isLowerHex(QStringView text, qsizetype length);
// "^\d+-[a-f0-9]+$" with ASCII digits only: decimal digits, "-", lower-case hexadecimal digits.
bool isBackupId(QStringView text);
// 40 or 64 lower-case hexadecimal digits.
bool isObjectId(QStringView text);
// Exactly 40 (sha1) or 64 (sha256) lower-case hexadecimal digits; any other format matches nothing.
bool isObjectIdOf(QStringView text, QStringView objectFormat);

}  // namespace quorl
