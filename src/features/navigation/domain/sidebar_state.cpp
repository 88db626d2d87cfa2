/*
 * Applies the sidebar's edits to its stored preferences. Each edit builds a complete replacement
 * through SidebarPreferences::make, carrying over the fields it does not change, and hands it to
 * store(), which calls setValue only if sameSidebar finds a difference. Collapsed keys count as a
 * set in both comparison and hash, with keySet giving them one form.
 */
#include "features/navigation/domain/sidebar_state.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quorl {

namespace {

// Sorted, without repeats.
QStringList keySet(QStringList keys)
{
    // Sorting must come first, since std::unique drops only neighbouring repeats: b, a, b becomes
    // a, b, b and then a, b.
    keys.sort();
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Stores next unless it equals the current value.
void store(SidebarState &state, SidebarPreferences next)
{
    if (sameSidebar(state.value(), next))
        return;
    state.setValue(std::move(next));
}

}  // namespace

bool sameSidebar(const SidebarPreferences &a, const SidebarPreferences &b)
{
    return a.query == b.query && a.scrollOffset == b.scrollOffset && a.width == b.width
           && keySet(a.collapsed) == keySet(b.collapsed);
}

size_t qHash(const SidebarPreferences &preferences, size_t seed)
{
    size_t keys = 0;
    // Going through keySet matters here: XOR would cancel a key that occurs twice, and equal
    // preferences could then hash differently.
    for (const QString &key : keySet(preferences.collapsed))
        keys ^= ::qHash(key, 0);
    return qHashMulti(seed, preferences.query, keys, preferences.scrollOffset, preferences.width);
}

void search(SidebarState &state, const QString &query)
{
    const SidebarPreferences &current = state.value();
    if (query == current.query)
        return;
    store(state, SidebarPreferences::make(query, current.collapsed, 0, current.width));
}

void toggle(SidebarState &state, const QString &key)
{
    const SidebarPreferences &current = state.value();
    QStringList keys = keySet(current.collapsed);
    if (keys.contains(key))
        keys.removeAll(key);
    else
        keys.insert(std::lower_bound(keys.begin(), keys.end(), key), key);
    store(state, SidebarPreferences::make(current.query, std::move(keys), current.scrollOffset, current.width));
}

SidebarPreferences resize(SidebarState &state, double width)
{
    const SidebarPreferences &current = state.value();
    store(state, SidebarPreferences::make(current.query, current.collapsed, current.scrollOffset, width));
    // Read back after store(), so the caller gets the value actually held, whether or not anything
    // was written.
    return state.value();
}

SidebarPreferences scrollTo(SidebarState &state, double offset)
{
    const SidebarPreferences &current = state.value();
    store(state, SidebarPreferences::make(current.query, current.collapsed, offset, current.width));
    return state.value();
}

}  // namespace quorl
