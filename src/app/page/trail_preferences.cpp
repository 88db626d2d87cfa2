/*
 * Turns the sidebar and activity preferences into JSON objects and back, tolerating damaged input:
 * a member that is absent or of the wrong type becomes a default instead of an error. Sidebar
 * values read from JSON go through make(), which normalises the collapsed keys and bounds the
 * numbers. The activity reader applies its defaults member by member and shares the same bounding
 * helper and scroll limit.
 */
#include "app/page/trail_preferences.h"

#include "core/state/enum_names.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr double scrollLimit = 10'000'000;

// These names are what toJson() writes, so renaming one makes views already saved under it read
// back as all.
const Named<ActivityView> activityViewNames[] = {
    {ActivityView::needsYou, u"needsYou"_s},
    {ActivityView::ready, u"ready"_s},
    {ActivityView::errors, u"errors"_s},
    {ActivityView::all, u"all"_s},
};

// A finite number clamped to the range, else the fallback.
double bounded(std::optional<double> value, double fallback, double low, double high)
{
    // NaN must be caught here, since std::clamp would hand it back unchanged; infinity takes the
    // fallback too, not the nearer limit.
    if (!value || !std::isfinite(*value))
        return fallback;
    // For the sidebar width, 500 becomes 320 and 20 becomes 160, while a missing width becomes
    // 188.
    return std::clamp(*value, low, high);
}

}  // namespace

QString toName(ActivityView view) { return nameIn(activityViewNames, view); }
std::optional<ActivityView> activityViewFromName(QStringView name) { return valueIn(activityViewNames, name); }

SidebarPreferences SidebarPreferences::make(QString query, QStringList collapsed, std::optional<double> scrollOffset,
                                            std::optional<double> width)
{
    // The collapsed keys are a set: kept sorted and each once, so equal sets compare equal.
    collapsed.sort();
    collapsed.removeDuplicates();
    return {std::move(query), std::move(collapsed), bounded(scrollOffset, 0, 0, scrollLimit),
            bounded(width, defaultWidth, 160, 320)};
}

Json SidebarPreferences::toJson() const
{
    // The field is public and may have been filled without make(), so a copy is normalised again:
    // b, a, b is written as a, b.
    QStringList sorted = collapsed;
    sorted.sort();
    sorted.removeDuplicates();
    Json keys = Json::array();
    for (const QString &key : sorted)
        keys.push_back(toStd(key));
    return Json{{"query", toStd(query)}, {"collapsed", std::move(keys)}, {"scrollOffset", scrollOffset}, {"width", width}};
}

SidebarPreferences SidebarPreferences::fromJson(const Json &object)
{
    QStringList collapsed;
    if (const Json *keys = jsonMember(object, "collapsed"); keys && keys->is_array()) {
        for (const Json &key : *keys) {
            // An entry that is not a string is skipped and the others are kept.
            if (key.is_string())
                collapsed << fromStd(key.get<std::string>());
        }
    }
    return make(jsonString(object, "query").value_or(QString()), std::move(collapsed),
                jsonNumber(object, "scrollOffset"), jsonNumber(object, "width"));
}

Json ActivityPreferences::toJson() const
{
    return Json{{"view", toStd(toName(view))},
                {"query", toStd(query)},
                {"workspaceOnly", workspaceOnly},
                {"unreadOnly", unreadOnly},
                {"scroll", scroll}};
}

ActivityPreferences ActivityPreferences::fromJson(const Json &object)
{
    ActivityPreferences preferences;
    if (const std::optional<QString> view = jsonString(object, "view"))
        preferences.view = activityViewFromName(*view).value_or(ActivityView::all);
    preferences.query = jsonString(object, "query").value_or(QString());
    preferences.workspaceOnly = jsonBool(object, "workspaceOnly").value_or(false);
    preferences.unreadOnly = jsonBool(object, "unreadOnly").value_or(false);
    preferences.scroll = bounded(jsonNumber(object, "scroll"), 0, 0, scrollLimit);
    return preferences;
}

}  // namespace quorl
