/*
 * Writes the workspace catalog as a JSON text and brings such a text back in.
 * _parseWorkspaceMetadata checks the size, the header, the fields and then the references, and
 * yields an ImportedMetadata only when all of it holds. _mergeWorkspaceMetadata relies on those
 * checks and adds what is new to the caller's containers, leaving the accounts and projects that
 * are already there unchanged. It counts its work in a WorkspaceImportSummary, which describe
 * turns into sentences for the user.
 */
#include "core/settings/workspace_metadata.h"

#include "core/platform/text.h"
#include "core/state/errors.h"
#include "core/storage/settings_json.h"

#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorl {

namespace sj = settings_json;

namespace {

// Counted in UTF-16 units after trimming, so 80 pass and 81 do not.
constexpr qsizetype workspaceNameLimit = 80;

const QString notAnExport = u"This file is not an quorl workspace export."_s;

// Adds the prefix and the final full stop, so reasons are passed without one. As it does not
// return, the checks below can simply go on after calling it.
[[noreturn]] void damaged(const QString &reason)
{
    throw FormatError(u"The workspace export is damaged: "_s + reason + u'.');
}

// "1 workspace", "0 workspaces", "2 workspaces".
QString countOf(int count, const QString &word)
{
    // Only adds an s, so it suits words with a regular plural.
    return QString::number(count) + u' ' + word + (count == 1 ? u""_s : u"s"_s);
}

// The version as the refusal shows it: a number in decimal, a text without quotes, null when absent.
QString versionText(const Json *value)
{
    if (!value)
        return u"null"_s;
    if (value->is_string())
        return fromStd(value->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*value));
}

ChatLink chatLinkFromJson(const Json &entry)
{
    if (!entry.is_object())
        sj::wrongType("chatLinks", "an array of objects");
    // Matched to the ChatLink fields by position; all four are texts, so a changed order would not
    // be noticed by the compiler.
    return ChatLink{sj::text(entry, "cwd"), sj::text(entry, "title"), sj::text(entry, "url"),
                    sj::text(entry, "workspaceId")};
}

// Asks for exactly one @ with something on both sides, and no spaces or angle brackets: "a@b"
// passes, "a@b@c" and "A <a@b>" do not. The Unicode option makes \s cover spaces outside ASCII
// too.
bool isAuthorEmail(const QString &email)
{
    static const QRegularExpression pattern =
        anchoredPattern(u"[^\\s<>@]+@[^\\s<>@]+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return matchesWhole(pattern, email);
}

// Looks within one list only, so a project and an account may share an id.
template<typename Record>
bool idsRepeat(const QList<Record> &records)
{
    QSet<QString> seen;
    for (const Record &record : records) {
        if (seen.contains(record.id))
            return true;
        seen.insert(record.id);
    }
    return false;
}

// Throws at the first problem. The order matters: ids are known to be unique and well formed
// before the reference checks gather them into sets.
void checkMetadata(const ImportedMetadata &metadata)
{
    using workspace_metadata::isMetadataId;
    using workspace_metadata::isPortableAbsolute;

    if (metadata.workspaces.isEmpty())
        damaged(u"it has no workspaces"_s);
    if (idsRepeat(metadata.workspaces) || idsRepeat(metadata.projects) || idsRepeat(metadata.accounts))
        damaged(u"identifiers repeat"_s);
    const auto badId = [](const auto &records) {
        return std::any_of(records.begin(), records.end(), [](const auto &record) { return !isMetadataId(record.id); });
    };
    if (badId(metadata.workspaces) || badId(metadata.projects) || badId(metadata.accounts))
        damaged(u"an identifier has unsupported characters"_s);
    for (const WorkspaceProfile &workspace : metadata.workspaces) {
        // The merge stores the trimmed name of a new workspace, so the trimmed name is the one to
        // measure.
        const QString name = workspace.name.trimmed();
        if (name.isEmpty() || name.size() > workspaceNameLimit)
            damaged(u"a workspace name is empty or too long"_s);
    }
    for (const ProjectProfile &project : metadata.projects) {
        if (!isPortableAbsolute(project.path))
            damaged(u"a project path is not an absolute path"_s);
    }

    // The sets come from the file alone. A reference to something that exists only on this
    // computer still fails, so an export has to carry everything that its workspaces name.
    QSet<QString> projectIds;
    for (const ProjectProfile &project : metadata.projects)
        projectIds.insert(project.id);
    QSet<QString> accountIds;
    for (const AccountProfile &account : metadata.accounts)
        accountIds.insert(account.id);
    // A choice passes when absent, when it is the reserved word, or when it names an account here.
    const auto choiceKnown = [&](const std::optional<QString> &choice, const QString &reserved) {
        return !choice || *choice == reserved || accountIds.contains(*choice);
    };
    for (const WorkspaceProfile &workspace : metadata.workspaces) {
        // Each kind of choice has its own reserved word: "repository" stands for an identity and
        // "installed" for a transport. Swapped, they pass only if an account in the file has that
        // id.
        bool complete = choiceKnown(workspace.identityId, u"repository"_s)
                        && choiceKnown(workspace.transportId, u"installed"_s);
        for (const QString &accountId : workspace.accountIds)
            complete = complete && accountIds.contains(accountId);
        for (const WorkspaceProject &member : workspace.projects) {
            complete = complete && projectIds.contains(member.projectId) && isPortableAbsolute(member.path)
                       && choiceKnown(member.identityId, u"repository"_s) && choiceKnown(member.ciAccountId, QString())
                       && choiceKnown(member.transportId, u"installed"_s);
        }
        if (!complete)
            damaged(u"a workspace refers to a project or account that is not in the file"_s);
    }

    // Every account needs a label; only those of the git provider also need an author name and an
    // address.
    for (const AccountProfile &account : metadata.accounts) {
        bool complete = !account.label.trimmed().isEmpty();
        if (account.provider == AccountProvider::git)
            complete = complete && !account.authorName.trimmed().isEmpty() && isAuthorEmail(account.authorEmail);
        if (!complete)
            damaged(u"an account profile is incomplete"_s);
    }

    QSet<QString> workspaceIds;
    for (const WorkspaceProfile &workspace : metadata.workspaces)
        workspaceIds.insert(workspace.id);
    for (const ChatLink &link : metadata.chatLinks) {
        if (!workspaceIds.contains(link.workspaceId) || !link.url.startsWith(u"https://"_s))
            damaged(u"a chat link is invalid"_s);
    }
}

}  // namespace

// ---- WorkspaceImportSummary ----

bool WorkspaceImportSummary::bringsAnything() const
{
    // Projects already known, differing accounts and missing folders do not count, as they add
    // nothing to the catalog.
    return workspacesAdded + workspacesExtended + projectsAdded + accountsAdded > 0 || chatLinksAdded > 0;
}

// Zero counts still appear in the first three sentences: one new workspace with two new projects
// reads "Imported 1 workspace, added projects or accounts to 0 existing workspaces. 2 projects
// added, 0 projects already known." The later sentences appear only when their count is above
// zero.
QString WorkspaceImportSummary::describe() const
{
    if (!bringsAnything())
        return u"Nothing new to import: every workspace, project and account profile is already here."_s;
    QStringList sentences;
    sentences.append(u"Imported "_s + countOf(workspacesAdded, u"workspace"_s) + u", added projects or accounts to "_s
                     + countOf(workspacesExtended, u"existing workspace"_s) + u'.');
    sentences.append(countOf(projectsAdded, u"project"_s) + u" added, "_s + countOf(projectsKnown, u"project"_s)
                     + u" already known."_s);
    QString accounts = countOf(accountsAdded, u"account profile"_s) + u" added"_s;
    if (accountsDiffering > 0)
        accounts += u", "_s + countOf(accountsDiffering, u"differing profile"_s) + u" kept as it was here"_s;
    sentences.append(accounts + u'.');
    if (chatLinksAdded > 0)
        sentences.append(countOf(chatLinksAdded, u"chat link"_s) + u" added."_s);
    if (foldersMissing > 0)
        sentences.append(countOf(foldersMissing, u"project folder"_s)
                         + u" missing on this computer: use Locate folder… in the sidebar."_s);
    if (accountsToReconnect > 0)
        sentences.append(u"Tokens are never exported: connect "_s
                         + countOf(accountsToReconnect, u"imported provider account"_s) + u" again in Pipelines."_s);
    return sentences.join(u' ');
}

// ---- identifiers and paths ----

bool workspace_metadata::isMetadataId(const QString &id)
{
    // Refuses the empty text, anything over 100 characters, and spaces, dots and slashes.
    static const QRegularExpression pattern = anchoredPattern(u"[A-Za-z0-9_-]{1,100}"_s);
    return matchesWhole(pattern, id);
}

// Accepts both path styles on every platform, because an export may come from another system:
// "/home/x", "C:\work" and "C:/work" pass, while "C:work" and "work/x" do not. Whether the folder
// exists is not asked here.
bool workspace_metadata::isPortableAbsolute(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(u'\0')) || path.contains(u'\n'))
        return false;
    if (path.startsWith(u'/'))
        return true;
    static const QRegularExpression drive(u"\\A[A-Za-z]:[\\\\/]"_s);
    return drive.match(path).hasMatch();
}

// ---- export ----

QString _exportWorkspaceMetadata(const OrderedMap<WorkspaceProfile> &workspaces,
                                 const OrderedMap<ProjectProfile> &projects,
                                 const OrderedMap<AccountProfile> &accounts, const QList<ChatLink> &chatLinks,
                                 const QString &exportedAt)
{
    // The map keys are left out, since each record writes its own id.
    const auto records = [](const auto &map) {
        Json array = Json::array();
        for (const auto &[id, record] : map)
            array.push_back(record.toJson());
        return array;
    };
    Json links = Json::array();
    for (const ChatLink &link : chatLinks)
        links.push_back(link.toJson());
    Json document = Json::object();
    // The reader tests these two first; a change to either makes it refuse the text before looking
    // at any record.
    document["format"] = workspace_metadata::format;
    document["version"] = workspace_metadata::version;
    document["exportedAt"] = toStd(exportedAt);
    document["workspaces"] = records(workspaces);
    document["projects"] = records(projects);
    document["accounts"] = records(accounts);
    document["chatLinks"] = std::move(links);
    return QString::fromUtf8(dumpJson(document, 2));
}

// ---- parsing ----

ImportedMetadata _parseWorkspaceMetadata(const QString &text)
{
    // The limit applies to the UTF-8 bytes, not to the characters of the QString: an é counts as
    // two. A text of exactly the limit passes.
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > workspace_metadata::sizeLimit)
        throw FormatError(u"The workspace export is larger than 4 MiB."_s);
    Json document;
    try {
        document = sj::parseDocument(bytes);
    } catch (const FormatError &) {
        // The parser's own message is replaced, so a text that is not JSON and a JSON file of
        // another kind give the same answer.
        throw FormatError(notAnExport);
    }
    // is_object is tested before any key is looked up. The format comes before the version, so a
    // foreign file is called foreign rather than too new.
    const Json *format = document.is_object() ? sj::present(document, "format") : nullptr;
    if (!format || !format->is_string() || format->get_ref<const std::string &>() != workspace_metadata::format)
        throw FormatError(notAnExport);
    const Json *version = sj::present(document, "version");
    // The number must be an integer: the version as a text is refused even if its digits match. An
    // absent version is shown as null.
    if (!version || !version->is_number_integer() || version->get<qint64>() != workspace_metadata::version)
        throw FormatError(u"This export uses format version "_s + versionText(version)
                          + u", which this quorl cannot read. Update quorl first."_s);

    ImportedMetadata metadata;
    // The first three arrays are required, while chatLinks may be absent. Errors from the record
    // readers lose their detail here and become one message.
    try {
        for (const Json &entry : sj::array(document, "workspaces"))
            metadata.workspaces.append(WorkspaceProfile::fromJson(entry));
        for (const Json &entry : sj::array(document, "projects"))
            metadata.projects.append(ProjectProfile::fromJson(entry));
        for (const Json &entry : sj::array(document, "accounts"))
            metadata.accounts.append(AccountProfile::fromJson(entry));
        if (const Json *links = sj::optionalArray(document, "chatLinks")) {
            // Links beyond the limit are dropped, not refused, and are not even read, so a
            // malformed entry out there does no harm to the import.
            const std::size_t count = std::min<std::size_t>(links->size(), workspace_metadata::chatLinkLimit);
            for (std::size_t i = 0; i < count; ++i)
                metadata.chatLinks.append(chatLinkFromJson((*links)[i]));
        }
    } catch (const FormatError &) {
        damaged(u"a required field is missing"_s);
    } catch (const ArgumentError &) {
        damaged(u"a required field is missing"_s);
    }
    checkMetadata(metadata);
    return metadata;
}

// ---- merging ----

WorkspaceImportSummary _mergeWorkspaceMetadata(const ImportedMetadata &metadata, const QSet<QString> &existingFolders,
                                               OrderedMap<WorkspaceProfile> &workspaces,
                                               OrderedMap<ProjectProfile> &projects,
                                               OrderedMap<AccountProfile> &accounts, QList<ChatLink> &chatLinks)
{
    // The order is fixed by what refers to what: projects fill localIds, which the workspace
    // members need, and accounts are in place before any workspace links them. The containers are
    // changed directly, so a caller that may still have to give up should pass copies.
    WorkspaceImportSummary summary;

    for (const AccountProfile &account : metadata.accounts) {
        // Accounts are matched by id alone and the one here wins. A difference in the JSON form is
        // only counted, for the summary.
        if (const AccountProfile *here = accounts.find(account.id)) {
            if (here->toJson() != account.toJson())
                ++summary.accountsDiffering;
            continue;
        }
        accounts.insert(account.id, account);
        ++summary.accountsAdded;
        // Counted only for accounts added just now, not for those that were here before.
        if (account.verifiedUserId || account.httpsToken)
            ++summary.accountsToReconnect;
    }

    // The first project here of each common Git folder and of each path, kept up to date as
    // projects are added, so that a large file merges in linear time.
    QHash<QString, qsizetype> byCommonDir;
    QHash<QString, qsizetype> byPath;
    const auto index = [&](const ProjectProfile &project, qsizetype at) {
        // Taking the smaller position keeps the first project: if 2 and 5 share a folder, the
        // entry stays at 2, although QHash::insert replaces values. Projects without a common
        // folder are skipped, or they would all match one another.
        if (!project.commonDir.isEmpty())
            byCommonDir.insert(project.commonDir, std::min(byCommonDir.value(project.commonDir, at), at));
        byPath.insert(project.path, std::min(byPath.value(project.path, at), at));
    };
    for (qsizetype at = 0; at < projects.size(); ++at)
        index(projects.entryAt(at).second, at);

    // Maps each project id in the file to the id that the project has here; for a project that is
    // new, the two are the same.
    QHash<QString, QString> localIds;
    for (const ProjectProfile &project : metadata.projects) {
        std::optional<QString> local;
        // The same id settles it. Otherwise the earliest project with the same path or common Git
        // folder is taken: a path match at 4 and a folder match at 1 give 1.
        if (projects.contains(project.id)) {
            local = project.id;
        } else {
            qsizetype at = byPath.value(project.path, -1);
            if (!project.commonDir.isEmpty()) {
                const qsizetype sameFolder = byCommonDir.value(project.commonDir, -1);
                if (sameFolder >= 0 && (at < 0 || sameFolder < at))
                    at = sameFolder;
            }
            if (at >= 0)
                local = projects.entryAt(at).first;
        }
        // The project here keeps its own name and path; only the link from the file's id to the
        // local one is recorded.
        if (local) {
            localIds.insert(project.id, *local);
            ++summary.projectsKnown;
            continue;
        }
        projects.insert(project.id, project);
        // Indexed right after the insert, when its position is the last one. A later project in
        // the file with the same path or common folder then joins this one instead of being added
        // as well.
        index(project, projects.size() - 1);
        localIds.insert(project.id, project.id);
        ++summary.projectsAdded;
        if (!existingFolders.contains(project.path))
            ++summary.foldersMissing;
    }

    // Switches a member to the local project id. If its folder is not on this computer, it takes
    // the path of the project here, which is useful when the repository is known under another
    // path.
    const auto translated = [&](const WorkspaceProject &member) {
        WorkspaceProject local = member;
        local.projectId = localIds.value(member.projectId, member.projectId);
        if (!existingFolders.contains(member.path)) {
            if (const ProjectProfile *project = projects.find(local.projectId))
                local.path = project->path;
        }
        return local;
    };

    for (const WorkspaceProfile &workspace : metadata.workspaces) {
        WorkspaceProfile *here = workspaces.find(workspace.id);
        const bool added = here == nullptr;
        if (added) {
            // A new workspace starts without projects, so that its members go through the same
            // translation and duplicate check as those of an existing one. Its accounts are copied
            // whole.
            WorkspaceProfile record{.id = workspace.id,
                                    .name = workspace.name.trimmed(),
                                    .color = workspace.color,
                                    .projects = {},
                                    .accountIds = workspace.accountIds,
                                    .identityId = workspace.identityId,
                                    .transportId = workspace.transportId};
            workspaces.insert(workspace.id, std::move(record));
            // Looked up again because the record was moved into the map. The pointer holds for the
            // rest of this round, as no other workspace is inserted meanwhile.
            here = workspaces.find(workspace.id);
        }
        QSet<QString> listed;
        for (const WorkspaceProject &member : here->projects)
            listed.insert(member.projectId);
        QSet<QString> linked(here->accountIds.cbegin(), here->accountIds.cend());
        bool extended = false;
        for (const WorkspaceProject &member : workspace.projects) {
            WorkspaceProject local = translated(member);
            // Compared by local id, so two projects of the file that became one here give a single
            // membership, from the first. A membership already here keeps its path and choices.
            if (listed.contains(local.projectId))
                continue;
            listed.insert(local.projectId);
            here->projects.append(std::move(local));
            extended = true;
        }
        // Leaves before the account loop, since a new workspace already has its accounts from the
        // record.
        if (added) {
            ++summary.workspacesAdded;
            continue;
        }
        // Account ids need no translation, because the first loop keeps or adds every account
        // under its id from the file.
        for (const QString &accountId : workspace.accountIds) {
            if (linked.contains(accountId))
                continue;
            linked.insert(accountId);
            here->accountIds.append(accountId);
            extended = true;
        }
        // Counts the workspace once, however much was added. Its name, color and defaults stay as
        // they were here.
        if (extended)
            ++summary.workspacesExtended;
    }

    for (const ChatLink &link : metadata.chatLinks) {
        // The links already here count towards the limit, so a full list takes no more from the
        // file.
        if (chatLinks.size() >= workspace_metadata::chatLinkLimit)
            break;
        // The title is not compared, so a link that differs only there counts as known and keeps
        // its title here. As chatLinks grows during the loop, repeats within the file are caught
        // too.
        const bool known = std::any_of(chatLinks.cbegin(), chatLinks.cend(), [&](const ChatLink &here) {
            return here.url == link.url && here.workspaceId == link.workspaceId && here.cwd == link.cwd;
        });
        if (known)
            continue;
        chatLinks.append(link);
        ++summary.chatLinksAdded;
    }
    return summary;
}

}  // namespace quorl
