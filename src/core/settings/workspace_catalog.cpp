/*
 * Turns the catalog records into JSON objects and back. Nested records convert themselves, so a
 * workspace builds its project array from the members' own toJson and reads it through their
 * fromJson. Reading goes field by field through settings_json and stops at the first wrong type,
 * so a caller gets a whole record or an exception. A key changed in a toJson must be changed in
 * its fromJson too.
 */
#include "core/settings/workspace_catalog.h"

#include "core/state/errors.h"
#include "core/storage/settings_json.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace sj = settings_json;

// ---- ChatLink ----

Json ChatLink::toJson() const
{
    Json object = Json::object();
    object["cwd"] = toStd(cwd);
    object["title"] = toStd(title);
    object["url"] = toStd(url);
    object["workspaceId"] = toStd(workspaceId);
    return object;
}

// ---- WorkspaceProject ----

Json WorkspaceProject::toJson() const
{
    Json object = Json::object();
    object["projectId"] = toStd(projectId);
    object["path"] = toStd(path);
    object["identityId"] = jsonOptional(identityId);
    object["ciAccountId"] = jsonOptional(ciAccountId);
    object["transportId"] = jsonOptional(transportId);
    return object;
}

WorkspaceProject WorkspaceProject::fromJson(const Json &object)
{
    // The error names the array that holds the entry, since the entry itself has no key of its
    // own.
    if (!object.is_object())
        sj::wrongType("projects", "an array of objects");
    WorkspaceProject project;
    project.projectId = sj::text(object, "projectId");
    project.path = sj::text(object, "path");
    project.identityId = sj::optionalText(object, "identityId");
    project.ciAccountId = sj::optionalText(object, "ciAccountId");
    project.transportId = sj::optionalText(object, "transportId");
    return project;
}

// ---- WorkspaceProfile ----

const WorkspaceProject *WorkspaceProfile::membershipOf(const QString &projectId) const
{
    // Null when the project is not listed. The pointer leads into projects and does not survive a
    // change to that list.
    for (const WorkspaceProject &project : projects) {
        if (project.projectId == projectId)
            return &project;
    }
    return nullptr;
}

// Gives write access to the membership inside the list, so edits through it change this workspace
// directly.
WorkspaceProject *WorkspaceProfile::membershipOf(const QString &projectId)
{
    for (WorkspaceProject &project : projects) {
        if (project.projectId == projectId)
            return &project;
    }
    return nullptr;
}

Json WorkspaceProfile::toJson() const
{
    Json members = Json::array();
    for (const WorkspaceProject &project : projects)
        members.push_back(project.toJson());
    Json accounts = Json::array();
    for (const QString &accountId : accountIds)
        accounts.push_back(toStd(accountId));
    Json object = Json::object();
    object["id"] = toStd(id);
    object["name"] = toStd(name);
    object["color"] = color;
    object["projects"] = std::move(members);
    object["accountIds"] = std::move(accounts);
    object["identityId"] = jsonOptional(identityId);
    object["transportId"] = jsonOptional(transportId);
    return object;
}

WorkspaceProfile WorkspaceProfile::fromJson(const Json &object)
{
    if (!object.is_object())
        sj::wrongType("workspaces", "an array of objects");
    WorkspaceProfile workspace;
    workspace.id = sj::text(object, "id");
    workspace.name = sj::text(object, "name");
    // Read as 64 bits and checked before narrowing: 4294967296 would otherwise turn into 0 without
    // a word. The default 0xFF7292F5 is already 4285698805, more than a signed 32-bit value can
    // hold.
    const qint64 color = sj::integer(object, "color");
    if (color < 0 || color > 0xFFFFFFFFll)
        sj::wrongType("color", "a 32-bit ARGB integer");
    workspace.color = quint32(color);
    const Json &members = sj::array(object, "projects");
    workspace.projects.reserve(qsizetype(members.size()));
    // One bad member makes the whole workspace fail; members are not skipped.
    for (const Json &member : members)
        workspace.projects.append(WorkspaceProject::fromJson(member));
    workspace.accountIds = sj::texts(sj::array(object, "accountIds"), "accountIds");
    workspace.identityId = sj::optionalText(object, "identityId");
    workspace.transportId = sj::optionalText(object, "transportId");
    return workspace;
}

// ---- ProjectProfile ----

Json ProjectProfile::toJson() const
{
    Json object = Json::object();
    object["id"] = toStd(id);
    object["name"] = toStd(name);
    object["path"] = toStd(path);
    object["commonDir"] = toStd(commonDir);
    return object;
}

ProjectProfile ProjectProfile::fromJson(const Json &object)
{
    if (!object.is_object())
        sj::wrongType("projects", "an array of objects");
    // The values are matched to the struct by position, and all four are QString, so reordering
    // the fields in ProjectProfile would still compile but mix them up.
    return ProjectProfile{sj::text(object, "id"), sj::text(object, "name"), sj::text(object, "path"),
                          sj::text(object, "commonDir")};
}

}  // namespace quorl
