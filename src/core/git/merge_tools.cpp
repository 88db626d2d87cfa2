/*
 * Finds the merge tools a user can run and keeps which one is wanted by default and per
 * repository. Discovery reads Git's configuration through the service, parses it into settings
 * keyed by tool, then looks for a program for each known tool and a shell for each command Git
 * defines. Choices live apart from that: they are loaded from JSON, changed only after the save
 * hook has succeeded, and combined with a discovery result to name the tool in effect. Both sides
 * share the same identifiers, so a stored choice can be looked up among the discovered statuses.
 */
#include "core/git/merge_tools.h"

#include "core/git/git_bytes.h"
#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QPointer>
#include <QProcessEnvironment>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// The folders searched after the PATH's own, and where applications install a tool outside it.
#ifdef Q_OS_MACOS
const QStringList extraSearchFolders = {u"/opt/homebrew/bin"_s, u"/usr/local/bin"_s};
// Callers pass the lists for both systems, so the table of tools stays one piece of code; the
// build picks which argument is returned.
QStringList installedAt(QStringList onMac, QStringList) { return onMac; }
#else
const QStringList extraSearchFolders = {u"/usr/local/bin"_s, u"/usr/bin"_s};
QStringList installedAt(QStringList, QStringList elsewhere) { return elsewhere; }
#endif

// Leaves gitCommand unset, which is what makes isGitDefined() false for table entries, and leaves
// trustExitCode at its default of true.
MergeTool knownTool(QString id, QString name, QString note, QString downloadPage, QString requirement,
                    QStringList executables, QStringList applicationPaths, QStringList aliases, QStringList arguments)
{
    MergeTool tool;
    tool.id = std::move(id);
    tool.name = std::move(name);
    tool.note = std::move(note);
    tool.downloadPage = std::move(downloadPage);
    tool.requirement = std::move(requirement);
    tool.executables = std::move(executables);
    tool.applicationPaths = std::move(applicationPaths);
    tool.aliases = std::move(aliases);
    tool.arguments = std::move(arguments);
    return tool;
}

// A regular file after following links with any execute bit set.
bool isExecutableFile(const QString &path)
{
    // The empty path is turned away first, which lets discover pass in a configured path that may
    // be missing.
    struct stat status {};
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
           && (status.st_mode & 0111) != 0;
}

// The first known tool whose aliases hold the name.
const MergeTool *knownToolNamed(const QString &name)
{
    // The comparison is case-sensitive and goes by alias, not id: "bc4" finds the tool whose id is
    // "bc". The pointer stays valid because the table is a static that is never changed.
    for (const MergeTool &tool : MergeTools::knownTools())
        if (tool.aliases.contains(name))
            return &tool;
    return nullptr;
}

// What one reading of Git's configuration yields. Paths are keyed by the known tool's id, so
// different aliases share one entry; commands, origins and trust are keyed by the name exactly as
// the configuration spells it.
struct GitToolSettings {
    QMap<QString, QString> paths;  // known tool id -> configured path
    QStringList commandNames;      // in Git's order
    QMap<QString, QString> commands;
    QMap<QString, QString> origins;
    QMap<QString, bool> trust;
};

// "git config -z --show-origin --get-regexp" records: origin NUL key LF value NUL.
GitToolSettings parseMergeToolSettings(const QByteArray &output)
{
    GitToolSettings settings;
    gitbytes::NulItems items(output);
    QByteArrayView origin;
    QByteArrayView record;
    // Origin and record must be taken in pairs; skipping one item would shift all later pairs. An
    // origin without a record ends the loop.
    while (items.next(origin) && items.next(record)) {
        // Git writes a key that has no value without a line feed, so there is nothing to read from
        // such a record.
        const qsizetype newline = record.indexOf('\n');
        if (newline < 0)
            continue;
        const QString key = decodePath(record.first(newline));
        const QString value = decodePath(record.sliced(newline + 1));
        // The name lies between the first and the last dot because it may hold dots itself. For
        // "mergetool.my.tool.cmd" the dots are at 9 and 17, which gives the name "my.tool" and the
        // variable "cmd". A key with a single dot has no name and is skipped.
        const qsizetype first = key.indexOf(u'.');
        const qsizetype last = key.lastIndexOf(u'.');
        if (first < 0 || last <= first)
            continue;
        const QString name = key.mid(first + 1, last - first - 1);
        const QString variable = key.mid(last + 1);
        const MergeTool *known = knownToolNamed(name);
        // Git prints section and variable names in lower case, so plain comparison is enough. A
        // path counts only for a known tool and a command only for an unknown name; a command
        // under a known alias does not replace the table's arguments.
        if (variable == u"path"_s && known) {
            settings.paths.insert(known->id, value);
        } else if (variable == u"cmd"_s && !known) {
            // A repeated command keeps the place of its first appearance, while the later value
            // and origin replace the earlier ones, so the last definition wins.
            if (!settings.commands.contains(name))
                settings.commandNames.append(name);
            settings.commands.insert(name, value);
            settings.origins.insert(name, decodePath(origin));
        } else if (variable == u"trustexitcode"_s) {
            settings.trust.insert(name, value.trimmed().compare(u"true"_s, Qt::CaseInsensitive) == 0);
        }
    }
    return settings;
}

}  // namespace

// All four paths are plain strings and merged comes before remote here, so a swapped pair would
// still compile.
QStringList MergeTool::argumentsFor(const QString &base, const QString &local, const QString &merged,
                                    const QString &remote) const
{
    QStringList result;
    result.reserve(arguments.size());
    // Only an item that equals a placeholder as a whole is replaced; one that merely contains it
    // passes unchanged. Each item stays a separate argument, so paths with spaces need no quoting.
    for (const QString &item : arguments) {
        if (item == u"$BASE"_s)
            result.append(base);
        else if (item == u"$LOCAL"_s)
            result.append(local);
        else if (item == u"$REMOTE"_s)
            result.append(remote);
        else if (item == u"$MERGED"_s)
            result.append(merged);
        else
            result.append(item);
    }
    return result;
}

std::optional<MergeToolStatus> MergeToolDiscovery::status(const QString &id) const
{
    for (const MergeToolStatus &entry : statuses)
        if (entry.tool.id == id)
            return entry;
    return std::nullopt;
}

MergeTools::MergeTools(GitService *service, QMap<QString, QString> repositories)
    : _service(service), _repositories(std::move(repositories))
{
}

const QList<MergeTool> &MergeTools::knownTools()
{
    // Built once on first use and then shared. The order of the entries becomes the order of the
    // discovered statuses. The arguments follow each program's own command line, so the
    // placeholders stand in a different order from tool to tool.
    static const QList<MergeTool> tools = {
        knownTool(u"vscode"_s, u"Visual Studio Code"_s, u"Free"_s, u"https://code.visualstudio.com/download"_s, {},
                  {u"code"_s},
                  installedAt(QStringList{u"/Applications/Visual Studio Code.app/Contents/Resources/app/bin/code"_s},
                                  (QStringList{u"/usr/share/code/bin/code"_s, u"/snap/bin/code"_s})),
                  {u"vscode"_s, u"code"_s},
                  {u"--wait"_s, u"--new-window"_s, u"--merge"_s, u"$LOCAL"_s, u"$REMOTE"_s, u"$BASE"_s, u"$MERGED"_s}),
        knownTool(u"meld"_s, u"Meld"_s, u"Free, GPL"_s, u"https://meldmerge.org/"_s, {}, {u"meld"_s},
                  installedAt(QStringList{u"/Applications/Meld.app/Contents/MacOS/Meld"_s},
                                  QStringList{u"/usr/bin/meld"_s}),
                  {u"meld"_s}, {u"--output"_s, u"$MERGED"_s, u"$LOCAL"_s, u"$BASE"_s, u"$REMOTE"_s}),
        knownTool(u"kdiff3"_s, u"KDiff3"_s, u"Free, GPL"_s, u"https://apps.kde.org/kdiff3/"_s, {}, {u"kdiff3"_s},
                  installedAt(QStringList{u"/Applications/kdiff3.app/Contents/MacOS/kdiff3"_s},
                                  QStringList{u"/usr/bin/kdiff3"_s}),
                  {u"kdiff3"_s},
                  {u"$BASE"_s, u"$LOCAL"_s, u"$REMOTE"_s, u"-o"_s, u"$MERGED"_s, u"--L1"_s, u"Base"_s, u"--L2"_s,
                   u"Ours"_s, u"--L3"_s, u"Theirs"_s}),
        knownTool(u"bc"_s, u"Beyond Compare"_s, u"Commercial; trial available"_s,
                  u"https://www.scootersoftware.com/download"_s, {}, {u"bcomp"_s, u"bcompare"_s},
                  installedAt(QStringList{u"/Applications/Beyond Compare.app/Contents/MacOS/bcomp"_s},
                                  QStringList{u"/usr/lib/beyondcompare/bcomp"_s}),
                  {u"bc"_s, u"bc3"_s, u"bc4"_s, u"beyondcompare"_s}, {u"$LOCAL"_s, u"$REMOTE"_s, u"$BASE"_s, u"$MERGED"_s}),
        knownTool(u"p4merge"_s, u"P4Merge"_s, u"Free with a Perforce account"_s,
                  u"https://www.perforce.com/downloads/visual-merge-tool"_s, {}, {u"p4merge"_s},
                  installedAt(QStringList{u"/Applications/p4merge.app/Contents/Resources/launchp4merge"_s},
                                  QStringList{u"/opt/p4v/bin/p4merge"_s}),
                  {u"p4merge"_s}, {u"$BASE"_s, u"$LOCAL"_s, u"$REMOTE"_s, u"$MERGED"_s}),
        knownTool(u"smerge"_s, u"Sublime Merge"_s, u"Commercial; evaluation available"_s,
                  u"https://www.sublimemerge.com/download"_s, {}, {u"smerge"_s},
                  installedAt(QStringList{u"/Applications/Sublime Merge.app/Contents/SharedSupport/bin/smerge"_s},
                                  QStringList{u"/opt/sublime_merge/sublime_merge"_s}),
                  {u"smerge"_s, u"sublimemerge"_s},
                  {u"mergetool"_s, u"$BASE"_s, u"$LOCAL"_s, u"$REMOTE"_s, u"-o"_s, u"$MERGED"_s}),
        knownTool(u"idea"_s, u"IntelliJ IDEA"_s, u"Community edition free; Ultimate commercial"_s,
                  u"https://www.jetbrains.com/idea/download/"_s, {}, {u"idea"_s},
                  installedAt((QStringList{u"/Applications/IntelliJ IDEA.app/Contents/MacOS/idea"_s,
                                               u"/Applications/IntelliJ IDEA CE.app/Contents/MacOS/idea"_s}),
                                  (QStringList{u"/snap/bin/intellij-idea-ultimate"_s,
                                               u"/snap/bin/intellij-idea-community"_s})),
                  {u"idea"_s, u"intellij"_s}, {u"merge"_s, u"$LOCAL"_s, u"$REMOTE"_s, u"$BASE"_s, u"$MERGED"_s}),
        // Only on the Mac, inside the full Xcode app; never looked for on the PATH.
        knownTool(u"opendiff"_s, u"FileMerge (Xcode)"_s, u"Included with Xcode"_s,
                  u"https://developer.apple.com/xcode/"_s,
                  u"Requires the full Xcode app, not only the command line tools."_s, {},
                  installedAt(QStringList{u"/Applications/Xcode.app/Contents/Developer/usr/bin/opendiff"_s},
                                  QStringList{}),
                  {u"opendiff"_s},
                  {u"$LOCAL"_s, u"$REMOTE"_s, u"-ancestor"_s, u"$BASE"_s, u"-merge"_s, u"$MERGED"_s}),
    };
    return tools;
}

const QStringList &MergeTools::knownToolIds()
{
    static const QStringList ids = [] {
        QStringList list;
        for (const MergeTool &tool : knownTools())
            list.append(tool.id);
        return list;
    }();
    return ids;
}

bool MergeTools::isAcceptedToolId(const QString &id)
{
    if (id == u"builtin"_s || knownToolIds().contains(id))
        return true;
    // The prefix takes four characters, so the minimum of five demands a name of at least one.
    // Whether Git still defines that command is not checked here; a choice may outlast the
    // configuration it came from.
    if (!id.startsWith(u"git:"_s) || id.size() < 5 || id.size() > 200)
        return false;
    for (QChar c : id) {
        if (c.unicode() < 0x20)
            return false;
    }
    return true;
}

QStringList MergeTools::searchFolders(const QString &path)
{
    QStringList folders;
    // Empty entries must go: joined with "/" and a program name, one would turn into a path at the
    // root, such as "/meld".
    for (const QString &entry : path.split(u':'))
        if (!entry.isEmpty())
            folders.append(entry);
    // Added last, so a program found through the PATH wins over one in these folders.
    folders.append(extraSearchFolders);
    return folders;
}

bool MergeTools::load(const Json *value)
{
    // The result is gathered in locals and assigned at the end, so earlier choices are always
    // replaced, even when the value is missing or unusable.
    std::optional<QString> chosenDefault;
    QMap<QString, QString> chosen;
    bool usable = true;
    if (value && !value->is_null() && !value->is_object())
        usable = false;
    if (value && value->is_object()) {
        if (const std::optional<QString> id = jsonString(*value, "default"); id && isAcceptedToolId(*id))
            chosenDefault = id;
        if (const Json *repositories = jsonMember(*value, "repositories"); repositories && !repositories->is_null()) {
            // This also discards a default that was read successfully: {"default": "meld",
            // "repositories": []} leaves no choices at all and returns false. A single bad entry
            // inside a proper object is merely skipped and the result stays true.
            if (!repositories->is_object())
                usable = false;
            else
                for (const auto &[key, tool] : repositories->items()) {
                    if (!tool.is_string())
                        continue;
                    const QString id = fromStd(tool.get_ref<const std::string &>());
                    if (isAcceptedToolId(id))
                        chosen.insert(fromStd(key), id);
                }
        }
    }
    if (!usable) {
        // A value of the wrong shape is dropped whole.
        chosenDefault.reset();
        chosen.clear();
    }
    _default = std::move(chosenDefault);
    _repositories = std::move(chosen);
    return usable;
}

Json MergeTools::toJson() const
{
    Json repositories = Json::object();
    for (auto it = _repositories.constBegin(); it != _repositories.constEnd(); ++it)
        repositories[toStd(it.key())] = toStd(it.value());
    Json object = Json::object();
    object["default"] = _default ? Json(toStd(*_default)) : Json(nullptr);
    object["repositories"] = std::move(repositories);
    return object;
}

QCoro::Task<> MergeTools::choose(std::optional<QString> toolId, std::optional<GitRepository> repository)
{
    if (toolId && !isAcceptedToolId(*toolId))
        throw ArgumentError(u"Not a merge tool this app can use."_s, u"toolId"_s, *toolId);
    // The change is made on copies, because the fields must keep the old choices until the save
    // has succeeded.
    std::optional<QString> nextDefault = _default;
    QMap<QString, QString> nextRepositories = _repositories;
    if (!repository)
        nextDefault = toolId;
    else if (toolId)
        nextRepositories.insert(repository->commonDir, *toolId);
    else
        nextRepositories.remove(repository->commonDir);

    if (saveHook) {
        // Has the same shape as toJson(), but is built from the pending choices, which the fields
        // do not hold yet.
        Json value = Json::object();
        value["default"] = nextDefault ? Json(toStd(*nextDefault)) : Json(nullptr);
        Json stored = Json::object();
        for (auto it = nextRepositories.constBegin(); it != nextRepositories.constEnd(); ++it)
            stored[toStd(it.key())] = toStd(it.value());
        value["repositories"] = std::move(stored);
        // Taken before the await, since this object may be destroyed during it. Afterwards the
        // local weak pointer is checked before any member is touched. If the save throws, the
        // exception leaves here and both assignments are skipped.
        const std::weak_ptr<bool> alive = _alive;
        QCoro::Task<> saving = saveHook(std::move(value));
        co_await saving;
        if (alive.expired())
            std::rethrow_exception(GitService::closedError());
    }
    _default = std::move(nextDefault);
    _repositories = std::move(nextRepositories);
}

std::optional<QString> MergeTools::effective(const GitRepository &repository, const MergeToolDiscovery &discovery) const
{
    std::optional<QString> id;
    // A repository's own "builtin" counts as a choice and hides the default: with "meld" as
    // default, such a repository still gets none. The identifier returned may belong to a tool
    // that is not installed.
    if (const auto found = _repositories.constFind(repository.commonDir); found != _repositories.constEnd())
        id = *found;
    else if (_default)
        id = _default;
    else
        id = discovery.gitDefault;
    if (id == u"builtin"_s)
        return std::nullopt;
    return id;
}

QCoro::Task<MergeToolDiscovery> MergeTools::discover(GitRepository repository)
{
    // The service may go away while an await is pending, so it is held by a pointer that turns
    // null and is asked for again before each command. After the first await only locals and
    // static functions are used, not this object's members.
    QPointer<GitService> self(_service);
    const QStringList chosen{u"config"_s, u"--get"_s, u"merge.tool"_s};
    QCoro::Task<QString> reading = requireOwner(self).text(repository.path, chosen, true);
    const QString gitTool = (co_await reading).trimmed();
    // With -z, values that contain line feeds survive, and --show-origin supplies the first item
    // of each pair the parser reads.
    const QStringList listing{u"config"_s, u"-z"_s, u"--show-origin"_s, u"--get-regexp"_s,
                              u"^mergetool\\..*\\.(path|cmd|trustexitcode)$"_s};
    // Git exits with an error code when no key matches, which is ordinary for a user without such
    // settings.
    const GitRunOptions optional = GitRunOptions().withOptional(true);
    QCoro::Task<QByteArray> listed = requireOwner(self).run(repository.path, listing, optional);
    const QByteArray output = co_await listed;
    const GitToolSettings settings = parseMergeToolSettings(output);

    MergeToolDiscovery discovery;
    // Aliases are mapped to the table's id, so merge.tool "bc3" becomes "bc". Other names count
    // only if a command was found for them: "mine" becomes "git:mine", or no default at all
    // without one.
    if (const MergeTool *known = knownToolNamed(gitTool); known && !gitTool.isEmpty())
        discovery.gitDefault = known->id;
    else if (!gitTool.isEmpty() && settings.commands.contains(gitTool))
        discovery.gitDefault = u"git:"_s + gitTool;

    const QStringList folders = searchFolders(QProcessEnvironment::systemEnvironment().value(u"PATH"_s));
    for (const MergeTool &tool : knownTools()) {
        MergeToolStatus status;
        status.tool = tool;
        // The first hit wins, in the order configured path, search folders, application paths. A
        // configured path that is not an executable file does not end the search.
        if (const QString configured = settings.paths.value(tool.id); isExecutableFile(configured)) {
            status.executable = configured;
            status.source = u"Git configuration"_s;
        }
        // The order of program names outranks that of folders: "bcomp" in the last folder is
        // preferred to "bcompare" in the first. The break leaves only the inner loop; the test on
        // executable ends the outer one.
        for (qsizetype at = 0; !status.executable && at < tool.executables.size(); ++at) {
            for (const QString &folder : folders) {
                const QString candidate = folder + u'/' + tool.executables[at];
                if (isExecutableFile(candidate)) {
                    status.executable = candidate;
                    status.source = u"PATH"_s;
                    break;
                }
            }
        }
        for (qsizetype at = 0; !status.executable && at < tool.applicationPaths.size(); ++at) {
            if (isExecutableFile(tool.applicationPaths[at])) {
                status.executable = tool.applicationPaths[at];
                status.source = u"Applications"_s;
            }
        }
        discovery.statuses.append(std::move(status));
    }

    // One shell serves all Git-defined commands. If none is found, their executable stays empty
    // and they count as not installed, though they are still listed.
    std::optional<QString> shell;
    if (isExecutableFile(u"/bin/sh"_s))
        shell = u"/bin/sh"_s;
    for (qsizetype at = 0; !shell && at < folders.size(); ++at)
        if (isExecutableFile(folders[at] + u"/sh"_s))
            shell = folders[at] + u"/sh"_s;
    for (const QString &name : settings.commandNames) {
        MergeToolStatus status;
        // The same prefix is used for gitDefault and accepted by isAcceptedToolId, so a stored
        // choice finds this entry through status().
        status.tool.id = u"git:"_s + name;
        status.tool.name = name;
        status.tool.note = u"Command from your Git configuration"_s;
        status.tool.gitCommand = settings.commands.value(name);
        // Set explicitly because the field's own default is true, while a Git command without the
        // setting must not have its exit code trusted.
        status.tool.trustExitCode = settings.trust.value(name, false);
        status.executable = shell;
        status.source = u"Git command"_s;
        status.definedIn = settings.origins.value(name);
        discovery.statuses.append(std::move(status));
        discovery.gitCommands.append(name);
    }
    co_return discovery;
}

}  // namespace quorl
