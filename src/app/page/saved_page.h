#pragma once

// The saved form of one page of a window: what survives a restart. Written as the page object of
// the window archive; a page compares its text to know when the archive must be saved again.

#include "app/page/window_context.h"
#include "app/page/window_ui.h"
#include "core/storage/json.h"

#include <optional>

namespace quorl {

// The seven layout sizes of a page, in logical pixels.
struct PageSizes {
    double sidebarWidth = 188;
    double fileWidth = 282;
    double historyHeight = 260;
    double composerWidth = 282;
    double ciRunsWidth = 260;
    double ciJobsWidth = 260;
    double ciJobsHeight = 200;

    bool operator==(const PageSizes &) const = default;
};

// The CI selection of a page with nothing chosen: empty texts, provider gitlab, no attempt, no
// downstream runs.
Json emptyCiSelection();

struct SavedPage {
    WindowContext context;
    std::optional<QString> projectId;
    std::optional<QString> commonDir;
    std::optional<QString> historyRef;
    QString draft;
    WindowUi ui;
    Json ciSelection = emptyCiSelection();
    std::optional<Json> ciLog;
    Json reviewDrafts = Json::object();
    PageSizes sizes;

    // The page object, keys in their written order; sizes as JSON doubles.
    Json toJson() const &;
    // The same, taking the JSON members of this page instead of copying them.
    Json toJson() &&;

    // A draft or review drafts to lose.
    bool hasSavedText() const { return !draft.isEmpty() || (reviewDrafts.is_object() && !reviewDrafts.empty()); }

    // Reads a page object: required members must have their type, sizes are clamped to their ranges
    // and unknown names fall back to defaults. Throws FormatError.
    static SavedPage fromJson(const Json &object);

    bool operator==(const SavedPage &) const = default;
};

// {"workspaceId", "path", "change"}.
Json contextToJson(const WindowContext &context);
// The kept fields of a change, or null.
Json changeToJson(const std::optional<GitChange> &change);

// The context object's reader: a context without "path" is a workspace home.
WindowContext contextFromJson(const Json &object);
// The change object's reader; null gives none. Throws FormatError for unsafe paths and revisions.
std::optional<GitChange> changeFromJson(const Json &value);
// The member of a saved object, of the type wanted; else FormatError with the sentence.
const Json &savedMember(const Json &object, const char *key, bool (Json::*want)() const noexcept, const char *sentence);

}  // namespace quorl
