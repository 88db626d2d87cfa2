#pragma once

// The freedesktop Trash, as the host's "trashItem" answers it on Linux.

#include "core/platform/channel_value.h"
#include "core/platform/method_codec.h"

#include <QString>

#include <optional>

namespace quorl {

// The Trash folder of the user: "Trash" in $XDG_DATA_HOME (default ~/.local/share).
QString homeTrashFolder();

// Makes the user's Trash with its "files" and "info" folders (mode 0700) where they are missing.
// Throws FileSystemError when it cannot.
void ensureHomeTrash();

// Moves the item at an absolute path to the Trash; returns its path in the Trash, or none when
// the system names no place. Throws FileSystemError with the system's description when the move
// fails.
std::optional<QString> moveItemToTrash(const QString &path);

// The host's answer to "trashItem": the item's path in the Trash (or null), the error
// "not_absolute" ("Not an absolute path") for anything but a text beginning with "/", or
// "trash_failed" with the system's description.
MethodResponse answerTrashItem(const ChannelValue &argument);

}  // namespace quorl
