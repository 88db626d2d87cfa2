#pragma once

// The one rule of a commit message that the composer's button and the commit itself share.

#include <QString>
#include <QStringView>

namespace quorl {

// Whether the message's first line has text once trimmed: a message that starts with a line
// break has no summary.
inline bool commitMessageReady(const QString &text)
{
    const qsizetype end = text.indexOf(u'\n');
    return !QStringView(text).left(end < 0 ? text.size() : end).trimmed().isEmpty();
}

}  // namespace quorl
