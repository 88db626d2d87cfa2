#pragma once

// The preferences a window keeps per workspace trail: the sidebar's and the activity panel's. Each
// is a value that notifies its listeners when it changes, and is written into the window archive.

#include "core/storage/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorl {

struct SidebarPreferences {
    static constexpr double defaultWidth = 188;

    QString query;
    QStringList collapsed;  // the keys of collapsed groups; make() and fromJson() keep them sorted, each once
    double scrollOffset = 0;
    double width = defaultWidth;

    // Width: missing or not finite gives 188, then 160 to 320; offset: 0, then 0 to 10,000,000.
    static SidebarPreferences make(QString query, QStringList collapsed, std::optional<double> scrollOffset,
                                   std::optional<double> width);
    // {"query", "collapsed" (sorted), "scrollOffset", "width"}
    Json toJson() const;
    // Members of other types read as absent.
    static SidebarPreferences fromJson(const Json &object);

    bool operator==(const SidebarPreferences &) const = default;
};

enum class ActivityView { needsYou, ready, errors, all };

QString toName(ActivityView view);
std::optional<ActivityView> activityViewFromName(QStringView name);

struct ActivityPreferences {
    ActivityView view = ActivityView::all;
    QString query;
    bool workspaceOnly = false;
    bool unreadOnly = false;
    double scroll = 0;

    // {"view", "query", "workspaceOnly", "unreadOnly", "scroll"}
    Json toJson() const;
    // An unknown view gives all; flags are true only when true; scroll 0 to 10,000,000, else 0.
    static ActivityPreferences fromJson(const Json &object);

    bool operator==(const ActivityPreferences &) const = default;
};

// A value that tells its listeners when it changes.
class PreferenceNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

template<typename T>
class ValueNotifier : public PreferenceNotifier {
public:
    // initial: none gives the default value; onChanged: a listener from the start.
    explicit ValueNotifier(std::optional<T> initial = std::nullopt, std::function<void()> onChanged = {})
        : _value(initial.value_or(T{}))
    {
        if (onChanged)
            connect(this, &PreferenceNotifier::changed, this, std::move(onChanged));
    }

    const T &value() const { return _value; }
    // An equal value changes nothing.
    void setValue(T value)
    {
        if (value == _value)
            return;
        _value = std::move(value);
        Q_EMIT changed();
    }

private:
    T _value;
};

using SidebarState = ValueNotifier<SidebarPreferences>;
using ActivityNavigation = ValueNotifier<ActivityPreferences>;

}  // namespace quorl
