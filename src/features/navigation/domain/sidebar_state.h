#pragma once

// What the sidebar does to its trail's SidebarState: searching, collapsing a section, scrolling and
// resizing. Each stores a normalised copy and notifies only when the value really changed.

#include "app/page/trail_preferences.h"

#include <QString>

#include <cstddef>

namespace quorl {

// The same query, collapsed keys (order and repeats aside), offset and width.
bool sameSidebar(const SidebarPreferences &a, const SidebarPreferences &b);
// Agrees with sameSidebar: the collapsed keys are hashed without their order.
size_t qHash(const SidebarPreferences &preferences, size_t seed = 0);

// A new query resets the scroll offset; the current one changes nothing.
void search(SidebarState &state, const QString &query);
// Removes the key from the collapsed set when present, else adds it.
void toggle(SidebarState &state, const QString &key);
SidebarPreferences resize(SidebarState &state, double width);
SidebarPreferences scrollTo(SidebarState &state, double offset);

}  // namespace quorl
