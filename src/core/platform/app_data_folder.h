#pragma once

// The folder that holds the app's settings and state: on Linux "quorl" in $XDG_DATA_HOME (default
// ~/.local/share), on macOS "quorl" in ~/Library/Application Support.

#include <QString>

namespace quorl {

QString appDataFolder();

}  // namespace quorl
