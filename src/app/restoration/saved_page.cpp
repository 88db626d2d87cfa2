/*
 * Turns a page's state into one JSON object with a fixed set of keys. Small helpers convert the
 * change, the commit and the context, and toJson() puts their results beside the panel flags,
 * drafts and sizes. Absent values are written as null rather than left out, so a reader finds the
 * same keys for every page. The refresh counter in the page's UI state is not written.
 */
#include "app/restoration/saved_page.h"

namespace quorl {

namespace {

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

Json commitToJson(const std::optional<GitCommit> &commit)
{
    if (!commit)
        return nullptr;
    Json parents = Json::array();
    for (const QString &parent : commit->parents)
        parents.push_back(toStd(parent));
    return Json{{"oid", toStd(commit->oid)},
                {"parents", std::move(parents)},
                {"author", toStd(commit->author)},
                {"date", toStd(commit->date)},
                {"subject", toStd(commit->subject)}};
}

}  // namespace

// Stands in when a page has no selection object of its own. Text fields are empty strings, not
// null; only the attempt is null, and downstream is an empty array.
Json emptyCiSelection()
{
    Json selection = Json::object();
    for (const char *key : {"host", "project", "account", "ref", "sha", "status", "actor", "event", "workflow",
                            "runId", "jobId"})
        selection[key] = "";
    selection["provider"] = "gitlab";
    selection["attempt"] = nullptr;
    selection["downstream"] = Json::array();
    return selection;
}

// No change gives null. An absent old path or ref is null as well, which keeps it distinct from an
// empty string.
Json changeToJson(const std::optional<GitChange> &change)
{
    if (!change)
        return nullptr;
    return Json{{"path", toStd(change->path)},
                {"oldPath", optionalText(change->oldPath)},
                {"scope", toStd(toName(change->scope))},
                {"status", toStd(change->status)},
                {"beforeRef", optionalText(change->beforeRef)},
                {"afterRef", optionalText(change->afterRef)},
                {"beforeAbsent", change->beforeAbsent},
                {"afterAbsent", change->afterAbsent}};
}

Json contextToJson(const WindowContext &context)
{
    // A change only has meaning inside a repository, so without a path it is written as null even
    // if one is set. This matches the context's key, which also ignores it.
    return Json{{"workspaceId", toStd(context.workspaceId)},
                {"path", optionalText(context.path)},
                {"change", context.path ? changeToJson(context.change) : Json(nullptr)}};
}

// Leaves this page intact by working on a copy, because the other overload empties some members.
// The move is what selects that overload; without it this method would call itself without end.
Json SavedPage::toJson() const &
{
    SavedPage copy = *this;
    return std::move(copy).toJson();
}

// Moves the CI selection, the CI log and the review drafts into the result instead of copying
// them, so the page must not be used for those values afterwards.
Json SavedPage::toJson() &&
{
    Json kinds = Json::array();
    for (ChangeKind kind : ui.changeKinds)
        kinds.push_back(toStd(toName(kind)));
    Json page = Json::object();
    page["context"] = contextToJson(context);
    page["projectId"] = optionalText(projectId);
    page["commonDir"] = optionalText(commonDir);
    page["draft"] = toStd(draft);
    page["filter"] = toStd(ui.filter);
    page["imagesOnly"] = ui.imagesOnly;
    page["changeKinds"] = std::move(kinds);
    page["changeGroup"] = toStd(toName(ui.changeGroup));
    page["filesTree"] = ui.filesTree;
    page["history"] = ui.history;
    page["sessions"] = ui.sessions;
    page["pipelines"] = ui.pipelines;
    page["activity"] = ui.activity;
    // Anything but an object, such as a null value, is replaced, so the saved value is an object
    // in either case. The review drafts below follow the same rule.
    page["ciSelection"] = ciSelection.is_object() ? std::move(ciSelection) : emptyCiSelection();
    page["ciLog"] = ciLog ? std::move(*ciLog) : Json(nullptr);
    page["reviewDrafts"] = reviewDrafts.is_object() ? std::move(reviewDrafts) : Json::object();
    page["selected"] = changeToJson(ui.selected);
    page["historySelected"] = changeToJson(ui.historySelected);
    page["commit"] = commitToJson(ui.commit);
    page["historyRef"] = optionalText(historyRef);
    page["sidebarWidth"] = sizes.sidebarWidth;
    page["fileWidth"] = sizes.fileWidth;
    page["composerWidth"] = sizes.composerWidth;
    page["historyHeight"] = sizes.historyHeight;
    page["ciRunsWidth"] = sizes.ciRunsWidth;
    page["ciJobsWidth"] = sizes.ciJobsWidth;
    page["ciJobsHeight"] = sizes.ciJobsHeight;
    return page;
}

}  // namespace quorl
