#pragma once

// The workspace metadata file: the catalog (workspaces, projects, account profiles) and the chat
// links as one JSON document of format "quorl-workspace-metadata", version 1, for moving a catalog
// to another computer. No record holds a token, so none is ever in it. Reading checks the whole
// document before anything changes; merging only ever appends to what is here.

#include "core/settings/ordered_map.h"
#include "core/settings/workspace_catalog.h"

#include <QList>
#include <QSet>
#include <QString>

namespace quorl {

// What an import brought; describe() is the sentence for the user.
struct WorkspaceImportSummary {
    int workspacesAdded = 0;
    int workspacesExtended = 0;  // here already, gained a membership or a linked account
    int projectsAdded = 0;
    int projectsKnown = 0;       // matched a project here
    int accountsAdded = 0;
    int accountsDiffering = 0;   // same id here with other contents; the one here is kept
    int chatLinksAdded = 0;
    int foldersMissing = 0;      // added projects whose folder is not on this computer
    int accountsToReconnect = 0; // added accounts that need their token again

    // Whether the import changes the catalog or the chat links.
    bool bringsAnything() const;
    QString describe() const;

    bool operator==(const WorkspaceImportSummary &) const = default;
};

// A parsed metadata document.
struct ImportedMetadata {
    QList<WorkspaceProfile> workspaces;
    QList<ProjectProfile> projects;
    QList<AccountProfile> accounts;
    QList<ChatLink> chatLinks;
};

namespace workspace_metadata {

inline constexpr char format[] = "quorl-workspace-metadata";
inline constexpr int version = 1;
inline constexpr qsizetype sizeLimit = 4'194'304;  // UTF-8 bytes
inline constexpr qsizetype chatLinkLimit = 200;

// 1 to 100 ASCII letters, digits, "_" or "-".
bool isMetadataId(const QString &id);
// Not empty, no NUL or line feed, and either "/…" or a drive letter, a colon and a slash.
bool isPortableAbsolute(const QString &path);

}  // namespace workspace_metadata

// The document for a catalog, indented by two spaces; exportedAt is ISO-8601 UTC.
QString _exportWorkspaceMetadata(const OrderedMap<WorkspaceProfile> &workspaces,
                                 const OrderedMap<ProjectProfile> &projects,
                                 const OrderedMap<AccountProfile> &accounts, const QList<ChatLink> &chatLinks,
                                 const QString &exportedAt);

// Reads and checks a document; every refusal is a FormatError with the user's sentence.
ImportedMetadata _parseWorkspaceMetadata(const QString &text);

// Merges metadata into the given catalog and chat links in place, appending only. existingFolders:
// the paths of the document that are folders on this computer.
WorkspaceImportSummary _mergeWorkspaceMetadata(const ImportedMetadata &metadata, const QSet<QString> &existingFolders,
                                               OrderedMap<WorkspaceProfile> &workspaces,
                                               OrderedMap<ProjectProfile> &projects,
                                               OrderedMap<AccountProfile> &accounts, QList<ChatLink> &chatLinks);

}  // namespace quorl
