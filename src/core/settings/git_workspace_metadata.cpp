// The settings store's side of the workspace metadata file: export of the live catalog, and an
// import that writes the merged catalog first and only then takes it over.

#include "core/settings/git_workspace.h"

#include "core/platform/path_codec.h"
#include "core/platform/time.h"
#include "core/settings/workspace_edit_support.h"
#include "core/storage/no_follow.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

using namespace workspace_edit;

// Reads the live maps, so an edit whose write has not finished is absent from the export.
QString GitWorkspace::exportMetadata() const
{
    return _exportWorkspaceMetadata(_workspaces, _projects, _accounts, _chatLinks, toIso8601(nowMicros()));
}

QCoro::Task<WorkspaceImportSummary> GitWorkspace::importMetadata(QString text)
{
    // Parsing and the folder checks below finish before the import is queued. The resulting set is
    // fixed, so both merges in _runImport judge folders by the same answers.
    ImportedMetadata metadata = _parseWorkspaceMetadata(text);
    QSet<QString> existing;
    for (const ProjectProfile &project : std::as_const(metadata.projects)) {
        if (isFolderFollowingLinks(project.path))
            existing.insert(project.path);
    }
    for (const WorkspaceProfile &workspace : std::as_const(metadata.workspaces)) {
        for (const WorkspaceProject &member : workspace.projects) {
            // Paths already found are not checked again; members can also name folders that no
            // imported project lists.
            if (!existing.contains(member.path) && isFolderFollowingLinks(member.path))
                existing.insert(member.path);
        }
    }
    QCoro::Task<WorkspaceImportSummary> queued =
        _queuePreferences([self = QPointer<GitWorkspace>(this), metadata = std::move(metadata),
                           existing = std::move(existing)]() -> QCoro::Task<WorkspaceImportSummary> {
            requireOwner(self);
            return self->_runImport(metadata, existing);
        });
    co_return co_await queued;
}

QCoro::Task<WorkspaceImportSummary> GitWorkspace::_runImport(ImportedMetadata metadata, QSet<QString> existingFolders)
{
    QPointer<GitWorkspace> self(this);
    OrderedMap<WorkspaceProfile> workspaces = _workspaces;
    OrderedMap<ProjectProfile> projects = _projects;
    OrderedMap<AccountProfile> accounts = _accounts;
    QList<ChatLink> chatLinks = _chatLinks;
    // This trial merge works on copies and yields the summary that is returned; the later merge's
    // result is ignored.
    const WorkspaceImportSummary summary =
        _mergeWorkspaceMetadata(metadata, existingFolders, workspaces, projects, accounts, chatLinks);
    // An import that brings nothing new ends here, with no write and no changed signal.
    if (!summary.bringsAnything())
        co_return summary;

    // Starts from the current document and replaces the four sections a merge can touch.
    Json document = preferencesDocument();
    document["workspaces"] = recordsJson(workspaces);
    document["projects"] = recordsJson(projects);
    document["accounts"] = recordsJson(accounts);
    document["chatLinks"] = chatLinksJson(chatLinks);
    co_await _writePreferences(std::move(document));
    // The store may be gone after the write, so this check must precede the use of its live
    // members below.
    requireOwner(self);
    // Merged again into the live catalog, which an attached repository may have changed meanwhile.
    _mergeWorkspaceMetadata(metadata, existingFolders, _workspaces, _projects, _accounts, _chatLinks);
    Q_EMIT changed();
    co_return summary;
}

}  // namespace quorl
