/*
 * Gives the store's operations common refusal texts, JSON builders for lists of records, and a
 * lookup that throws instead of returning null. The builders keep the order of their input, and an
 * empty input gives an empty array, not null.
 */
#pragma once

// Pieces that the settings store's operations share across its source files.

#include "core/settings/ordered_map.h"
#include "core/settings/workspace_catalog.h"
#include "core/state/errors.h"
#include "core/storage/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl::workspace_edit {

inline QString workspaceGone() { return QStringLiteral("Workspace no longer exists."); }
inline QString projectGone() { return QStringLiteral("Project no longer exists."); }
inline QString projectNotLinked() { return QStringLiteral("Project is no longer linked to this workspace."); }


// Only the records are written, not the map keys, so a record has to carry its own id for the map
// to be rebuilt.
template<typename Record>
Json recordsJson(const OrderedMap<Record> &records)
{
    Json array = Json::array();
    for (const auto &[id, record] : records)
        array.push_back(record.toJson());
    return array;
}

inline Json textsJson(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(toStd(text));
    return array;
}

// The links, leaving out those of the workspace leaveOut.
inline Json chatLinksJson(const QList<ChatLink> &links, const std::optional<QString> &leaveOut = std::nullopt)
{
    Json array = Json::array();
    for (const ChatLink &link : links) {
        if (!leaveOut || link.workspaceId != *leaveOut)
            array.push_back(link.toJson());
    }
    return array;
}

// The reference leads into the map: use it before a workspace is added or removed, and do not hold
// it across a suspension where that could happen.
inline WorkspaceProfile &requireWorkspace(OrderedMap<WorkspaceProfile> &workspaces, const QString &workspaceId)
{
    WorkspaceProfile *workspace = workspaces.find(workspaceId);
    if (!workspace)
        throw StateError(workspaceGone());
    return *workspace;
}

}  // namespace quorl::workspace_edit
