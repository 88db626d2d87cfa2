/*
 * Converts a window's page to JSON and back, checking stored data before it becomes a page. toJson
 * fills in placeholders where a part is missing. fromJson throws FormatError for a missing or
 * mistyped required member, uses defaults for optional ones and clamps sizes into their ranges.
 * Changes and the window context pass through changeFromJson and contextFromJson, which check
 * paths and Git revisions. Both directions spell the member names out separately, so a renamed key
 * has to change in both.
 */
#include "app/page/saved_page.h"

#include "core/storage/json.h"
#include "core/state/errors.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

// Never returns, so code after a failed check can rely on the value without an else branch.
[[noreturn]] void invalid(const char *sentence) { throw FormatError(QString::fromUtf8(sentence)); }

// want is a pointer to one of Json's type tests, such as &Json::is_string, which savedMember calls
// on the member it finds.
const Json &member(const Json &object, const char *key, bool (Json::*want)() const noexcept, const char *sentence)
{
    return savedMember(object, key, want, sentence);
}

// Accepts HEAD, ":" or a full object id of 40 or 64 lower-case hex digits. A branch name or a
// shortened id does not match.
const QRegularExpression &revisionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(?:HEAD|:|[a-f0-9]{40}|[a-f0-9]{64})$"));
    return pattern;
}

QString safeRelativePath(const Json &value)
{
    if (!value.is_string())
        invalid("Invalid saved window");
    QString path = fromStd(value.get<std::string>());
    // The path is split so that only a whole ".." segment is refused: "a/../b" fails, while
    // "a..b/c" passes.
    if (path.startsWith(u'/') || path.contains(QChar(u'\0')) || path.split(u'/').contains(QStringLiteral("..")))
        invalid("Invalid saved file path");
    return path;
}

// Absent and null both mean no revision; a present value of another type or form fails the load.
std::optional<QString> revision(const Json &change, const char *key)
{
    const Json *value = jsonMember(change, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        invalid("Invalid saved window");
    QString text = fromStd(value->get<std::string>());
    if (!revisionPattern().match(text).hasMatch())
        invalid("Invalid saved Git revision");
    return text;
}

// HEAD and ":" can stand for different content later, unlike an object id. No revision compares
// unequal to both and so is not movable.
bool movable(const std::optional<QString> &ref) { return ref == QStringLiteral("HEAD") || ref == QStringLiteral(":"); }

// Null keeps "none" apart from an empty text, which is written as "".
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

// A change is written only together with a path, because contextFromJson turns a context without a
// path into the home context and drops the change.
Json contextToJson(const WindowContext &context)
{
    return Json{{"workspaceId", toStd(context.workspaceId)},
                {"path", optionalText(context.path)},
                {"change", context.path ? changeToJson(context.change) : Json(nullptr)}};
}

Json SavedPage::toJson() const &
{
    // The copy lets the other overload move the JSON parts out while this page stays intact.
    SavedPage copy = *this;
    return std::move(copy).toJson();
}

// Moves ciSelection, ciLog and reviewDrafts out of the page, so those members must not be relied
// on afterwards.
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
    // Anything but an object is replaced, since fromJson would refuse an array or a text here and
    // the whole page with it.
    page["ciSelection"] = ciSelection.is_object() ? std::move(ciSelection) : emptyCiSelection();
    page["ciLog"] = ciLog ? std::move(*ciLog) : Json(nullptr);
    page["reviewDrafts"] = reviewDrafts.is_object() ? std::move(reviewDrafts) : Json::object();
    page["selected"] = changeToJson(ui.selected);
    page["historySelected"] = changeToJson(ui.historySelected);
    page["commit"] = commitToJson(ui.commit);
    page["historyRef"] = optionalText(historyRef);
    // Sizes are written as they are; the limits are applied on loading.
    page["sidebarWidth"] = sizes.sidebarWidth;
    page["fileWidth"] = sizes.fileWidth;
    page["composerWidth"] = sizes.composerWidth;
    page["historyHeight"] = sizes.historyHeight;
    page["ciRunsWidth"] = sizes.ciRunsWidth;
    page["ciJobsWidth"] = sizes.ciJobsWidth;
    page["ciJobsHeight"] = sizes.ciJobsHeight;
    return page;
}

namespace {

// A member that is present but null passes here; the type tests of the callers then refuse it.
const Json &requiredMember(const Json &object, const char *key)
{
    const Json *member = jsonMember(object, key);
    if (!member)
        throw FormatError(QStringLiteral("Invalid saved page"));
    return *member;
}

QString requiredText(const Json &object, const char *key)
{
    const Json &member = requiredMember(object, key);
    if (!member.is_string())
        throw FormatError(QStringLiteral("Invalid saved page"));
    return fromStd(member.get<std::string>());
}

bool requiredBool(const Json &object, const char *key)
{
    const Json &member = requiredMember(object, key);
    if (!member.is_boolean())
        throw FormatError(QStringLiteral("Invalid saved page"));
    return member.get<bool>();
}

// A member that may be absent or null (both give none); any other type but want fails.
const Json *nullable(const Json &object, const char *key, bool (Json::*want)() const noexcept)
{
    const Json *member = jsonMember(object, key);
    if (!member || member->is_null())
        return nullptr;
    if (!(member->*want)())
        throw FormatError(QStringLiteral("Invalid saved page"));
    return member;
}

std::optional<QString> nullableText(const Json &object, const char *key)
{
    const Json *member = nullable(object, key, &Json::is_string);
    return member ? std::optional<QString>(fromStd(member->get<std::string>())) : std::nullopt;
}

// Absent or null reads as false, so a page saved without the member still loads.
bool nullableBool(const Json &object, const char *key)
{
    const Json *member = nullable(object, key, &Json::is_boolean);
    return member && member->get<bool>();
}

// For sidebarWidth (fallback 188, range 160 to 320) a stored 500 gives 320, a stored 100 gives 160
// and a missing member gives 188. A member that is not a number fails the load.
double size(const Json &object, const char *key, double fallback, double low, double high)
{
    const Json *member = nullable(object, key, &Json::is_number);
    double value = member ? member->get<double>() : fallback;
    // Tested before clamping, because NaN compares false with both limits and would come through
    // std::clamp unchanged. An infinite value also takes the fallback, not the nearer limit.
    if (!std::isfinite(value))
        value = fallback;
    return std::clamp(value, low, high);
}

// Narrower than revisionPattern: a commit and its parents need real ids, so HEAD and ":" fail.
const QRegularExpression &objectIdPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(?:[a-f0-9]{40}|[a-f0-9]{64})$"));
    return pattern;
}

QString commitId(const Json &value)
{
    if (!value.is_string())
        throw FormatError(QStringLiteral("Invalid saved commit"));
    QString id = fromStd(value.get<std::string>());
    if (!objectIdPattern().match(id).hasMatch())
        throw FormatError(QStringLiteral("Invalid saved commit"));
    return id;
}

std::optional<GitCommit> commitFromJson(const Json &page)
{
    const Json *member = nullable(page, "commit", &Json::is_object);
    if (!member)
        return std::nullopt;
    const Json *oid = jsonMember(*member, "oid");
    const Json *parents = jsonMember(*member, "parents");
    // An empty parents array is accepted, as a root commit has no parents.
    if (!oid || !parents || !parents->is_array())
        throw FormatError(QStringLiteral("Invalid saved commit"));
    GitCommit commit;
    commit.oid = commitId(*oid);
    for (const Json &parent : *parents)
        commit.parents.append(commitId(parent));
    commit.author = requiredText(*member, "author");
    commit.date = requiredText(*member, "date");
    commit.subject = requiredText(*member, "subject");
    return commit;
}

}  // namespace

// The page is built in a local, so a caller gets either a complete page or an exception, never a
// half-filled one.
SavedPage SavedPage::fromJson(const Json &object)
{
    if (!object.is_object())
        throw FormatError(QStringLiteral("Invalid saved page"));
    const Json &contextObject = requiredMember(object, "context");
    if (!contextObject.is_object())
        throw FormatError(QStringLiteral("Invalid saved page"));

    SavedPage page;
    page.context = contextFromJson(contextObject);
    page.projectId = nullableText(object, "projectId");
    page.commonDir = nullableText(object, "commonDir");
    page.draft = requiredText(object, "draft");
    page.historyRef = nullableText(object, "historyRef");
    const Json *selection = nullable(object, "ciSelection", &Json::is_object);
    page.ciSelection = selection ? *selection : emptyCiSelection();
    if (const Json *log = nullable(object, "ciLog", &Json::is_object))
        page.ciLog = *log;
    const Json *reviews = nullable(object, "reviewDrafts", &Json::is_object);
    page.reviewDrafts = reviews ? *reviews : Json::object();

    // The numbers are the fallback, the lower and the upper limit. Each fallback lies within its
    // limits, so clamping leaves it unchanged.
    page.sizes.sidebarWidth = size(object, "sidebarWidth", 188, 160, 320);
    page.sizes.fileWidth = size(object, "fileWidth", 282, 220, 720);
    page.sizes.composerWidth = size(object, "composerWidth", 282, 240, 480);
    page.sizes.historyHeight = size(object, "historyHeight", 260, 80, 720);
    page.sizes.ciRunsWidth = size(object, "ciRunsWidth", 260, 220, 360);
    page.sizes.ciJobsWidth = size(object, "ciJobsWidth", 260, 220, 340);
    page.sizes.ciJobsHeight = size(object, "ciJobsHeight", 200, 80, 480);

    WindowUi &ui = page.ui;
    ui.filter = requiredText(object, "filter");
    ui.imagesOnly = requiredBool(object, "imagesOnly");
    // Entries that are not texts, unknown names and repeats are skipped without failing the page:
    // ["added", "added", "x"] gives just added. The order of first appearance is kept.
    if (const Json *kinds = nullable(object, "changeKinds", &Json::is_array)) {
        for (const Json &name : *kinds) {
            if (!name.is_string())
                continue;
            std::optional<ChangeKind> kind = changeKindFromName(fromStd(name.get<std::string>()));
            if (kind && !ui.changeKinds.contains(*kind))
                ui.changeKinds.append(*kind);
        }
    }
    // Read without a type check that throws, so a wrong type or an unknown name falls back to
    // "all" and the page still loads.
    const Json *group = jsonMember(object, "changeGroup");
    std::optional<ChangeGroup> named =
        group && group->is_string() ? changeGroupFromName(fromStd(group->get<std::string>())) : std::nullopt;
    ui.changeGroup = named.value_or(ChangeGroup::all);
    ui.filesTree = nullableBool(object, "filesTree");
    ui.history = requiredBool(object, "history");
    ui.sessions = requiredBool(object, "sessions");
    ui.pipelines = nullableBool(object, "pipelines");
    ui.activity = nullableBool(object, "activity");

    const Json *selectedMember = jsonMember(object, "selected");
    std::optional<GitChange> selected = selectedMember ? changeFromJson(*selectedMember) : std::nullopt;
    const Json *historyMember = jsonMember(object, "historySelected");
    std::optional<GitChange> historySelected = historyMember ? changeFromJson(*historyMember) : std::nullopt;
    // A commit's change stored under "selected" belongs to the history selection. It moves there
    // unless "historySelected" holds a change of its own, which then wins; either way ui.selected
    // ends up empty.
    bool selectedIsCommit = selected && selected->scope == ChangeScope::commit;
    ui.selected = selectedIsCommit ? std::nullopt : selected;
    ui.historySelected = historySelected ? historySelected : (selectedIsCommit ? selected : std::nullopt);
    ui.commit = commitFromJson(object);
    // toJson does not store the revision, so a loaded page starts again at 0.
    ui.revision = 0;
    return page;
}

// The result refers into object, which has to outlive it. A null member fails too, unless want
// accepts null.
const Json &savedMember(const Json &object, const char *key, bool (Json::*want)() const noexcept, const char *sentence)
{
    const Json *found = jsonMember(object, key);
    if (!found || !(found->*want)())
        throw FormatError(QString::fromUtf8(sentence));
    return *found;
}

std::optional<GitChange> changeFromJson(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        invalid("Invalid saved window");
    GitChange change;
    change.path = safeRelativePath(member(value, "path", &Json::is_string, "Invalid saved window"));
    // A renamed file's earlier path gets the same checks as the current one.
    if (const Json *oldPath = jsonMember(value, "oldPath"); oldPath && !oldPath->is_null())
        change.oldPath = safeRelativePath(*oldPath);
    change.beforeRef = revision(value, "beforeRef");
    change.afterRef = revision(value, "afterRef");
    QString scope = fromStd(member(value, "scope", &Json::is_string, "Invalid saved window").get<std::string>());
    // A commit's change must show the same content whenever the window is reopened, so afterRef
    // has to be an object id. beforeRef may be missing but, when present, must be an object id as
    // well.
    if (scope == QStringLiteral("commit") && (!change.afterRef || movable(change.afterRef) || movable(change.beforeRef)))
        invalid("Commit comparisons require immutable revisions");
    // An unknown scope fails the load, whereas an unknown kind in the filter is merely skipped.
    std::optional<ChangeScope> named = changeScopeFromName(scope);
    if (!named)
        invalid("Invalid saved window");
    change.scope = *named;
    change.status = fromStd(member(value, "status", &Json::is_string, "Invalid saved window").get<std::string>());
    change.beforeAbsent = member(value, "beforeAbsent", &Json::is_boolean, "Invalid saved window").get<bool>();
    change.afterAbsent = member(value, "afterAbsent", &Json::is_boolean, "Invalid saved window").get<bool>();
    return change;
}

WindowContext contextFromJson(const Json &object)
{
    if (!object.is_object())
        invalid("Invalid saved window");
    // The change is checked before the path is looked at, so an invalid one fails the load even
    // where the home context would have dropped it.
    const Json *changeMember = jsonMember(object, "change");
    std::optional<GitChange> change = changeMember ? changeFromJson(*changeMember) : std::nullopt;
    QString workspaceId = fromStd(member(object, "workspaceId", &Json::is_string, "Invalid saved window").get<std::string>());
    const Json *path = jsonMember(object, "path");
    if (!path || path->is_null())
        return WindowContext::home(std::move(workspaceId));
    if (!path->is_string())
        invalid("Invalid saved window");
    return {std::move(workspaceId), fromStd(path->get<std::string>()), std::move(change)};
}

}  // namespace quorl
