// Linked worktrees removed after a backup of what only they hold, and Git's records of missing
// worktrees pruned while its dry run is unchanged and no detached HEAD would be lost.

#include "core/workflows/git_workflow.h"

#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/git_snapshot.h"
#include "core/git/record_ids.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/storage/no_follow.h"

#include <QDir>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

const QString protectedWorktree = u"The current, main or locked worktree cannot be removed here."_s;

QString commitsText(int count) { return QString::number(count) + (count == 1 ? u" commit"_s : u" commits"_s); }

// The fixed order lets _removeSteps compare two listings with a plain inequality.
QStringList sortedIgnored(const QByteArray &output)
{
    QStringList paths = gitbytes::nulPaths(output);
    paths.sort();
    return paths;
}

// The submodule repositories a worktree's own Git folder holds ("modules/<name>", and the ones
// nested in them), each as its name and folder. Removing or pruning the worktree deletes them.
struct SubmoduleRepository {
    QString name;
    QString folder;
};

// Lists a repository before the ones nested in it. "modules/libs/zip" is reported as "libs/zip",
// and its own "modules/core" as "libs/zip/core". Each part of a name and each nesting takes one
// level of depth, and levels past 16 are not entered.
void collectSubmoduleRepositories(const QString &modules, const QString &prefix, int depth,
                                  QList<SubmoduleRepository> &out)
{
    if (depth > 16 || !isRealFolder(modules))
        return;
    QStringList names = listFolderNoFollow(modules);
    // Sorting keeps the names in the refusal text in the same order from run to run.
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QString folder = modules + u'/' + name;
        if (!isRealFolder(folder))
            continue;
        const QString label = prefix + name;
        // A HEAD file beside an "objects" folder marks a repository; a folder without both is
        // taken as the first part of a longer name.
        if (kindOf(folder + u"/HEAD"_s) == EntryKind::file && isRealFolder(folder + u"/objects"_s)) {
            out.append(SubmoduleRepository{label, folder});
            collectSubmoduleRepositories(folder + u"/modules"_s, label + u'/', depth + 1, out);
        } else {
            // A submodule name with "/" is a folder path here.
            collectSubmoduleRepositories(folder, label + u'/', depth + 1, out);
        }
    }
}

QList<SubmoduleRepository> submoduleRepositories(QString gitDir)
{
    QList<SubmoduleRepository> found;
    collectSubmoduleRepositories(gitDir + u"/modules"_s, QString(), 0, found);
    return found;
}

// The job owns both values, so it needs nothing from the coroutine that waits for it.
struct EmbeddedInput {
    QString worktree;
    QByteArray index;  // "ls-files --stage -z"
};

// The submodules of the index whose repository is a ".git" folder inside their checkout, and the
// ones that repository holds: a forced removal deletes them with the worktree's files.
QList<SubmoduleRepository> embeddedSubmoduleRepositories(EmbeddedInput input)
{
    QList<SubmoduleRepository> found;
    gitbytes::NulItems records(input.index);
    QByteArrayView record;
    while (records.next(record)) {
        // A record reads "<mode> <id> <stage>", a tab, then the path. Mode 160000 is Git's mark
        // for a submodule entry, so ordinary files are passed over.
        const qsizetype tab = record.indexOf('\t');
        if (tab < 0 || !record.startsWith("160000 "))
            continue;
        const QString path = decodePath(record.sliced(tab + 1));
        const QString folder = input.worktree + u'/' + path + u"/.git"_s;
        // A submodule whose ".git" is a file is skipped here: its repository lives elsewhere,
        // normally under the "modules" folder that submoduleRepositories scans.
        if (!isRealFolder(folder) || kindOf(folder + u"/HEAD"_s) != EntryKind::file)
            continue;
        found.append(SubmoduleRepository{path, folder});
        // Depth starts at 1 because this repository is already one level, and the prefix gives
        // nested ones names such as "libs/zip/core".
        collectSubmoduleRepositories(folder + u"/modules"_s, path + u'/', 1, found);
    }
    return found;
}

// The names of the given submodule repositories with commits that no remote-tracking branch of
// theirs contains (a stash and a detached HEAD count).
QCoro::Task<QStringList> withOwnCommits(QPointer<GitService> self, QList<SubmoduleRepository> repositories)
{
    QStringList names;
    for (const SubmoduleRepository &submodule : repositories) {
        GitRunOptions options;
        // Its checkout may be gone: Git runs in the repository folder alone.
        options.environment.insert(u"GIT_DIR"_s, submodule.folder);
        // A submodule's configuration usually names its checkout in core.worktree. GIT_WORK_TREE
        // takes precedence over that, so a checkout that is gone does not stop the command.
        options.environment.insert(u"GIT_WORK_TREE"_s, submodule.folder);
        // Counts what any ref or HEAD reaches, minus what remote-tracking branches reach: a branch
        // two commits ahead of its remote gives "2". With no remote-tracking branch at all, every
        // reachable commit counts.
        const QStringList arguments{u"rev-list"_s, u"--count"_s, u"--all"_s, u"--not"_s, u"--remotes"_s};
        std::optional<QString> failure;
        QByteArray output;
        try {
            // The service is looked up again on each pass, since it can be destroyed while an
            // earlier run is awaited. Only a GitFailure marks the submodule as unreadable; another
            // exception leaves this coroutine and so ends the removal or prune that asked.
            QCoro::Task<QByteArray> counting = requireOwner(self).run(submodule.folder, arguments, options);
            output = co_await keepActionContext(std::move(counting));
        } catch (const GitFailure &error) {
            failure = error.message;
        }
        // One that cannot be read is kept as if it had commits of its own.
        if (failure || output.trimmed() != "0")
            names.append(printablePath(submodule.name));
    }
    co_return names;
}

// The same for the submodule repositories in the Git folder gitDir.
QCoro::Task<QStringList> submodulesWithOwnCommits(QPointer<GitService> self, QString gitDir)
{
    // The folder scan runs in the background and its finished list is then checked one repository
    // at a time.
    QCoro::Task<QList<SubmoduleRepository>> finding = inBackground(&submoduleRepositories, std::move(gitDir));
    QList<SubmoduleRepository> repositories = co_await keepActionContext(std::move(finding));
    QCoro::Task<QStringList> checking = withOwnCommits(self, std::move(repositories));
    co_return co_await keepActionContext(std::move(checking));
}

// Builds one sentence whose noun and verb agree with the number of names. Both callers check that
// the list is not empty, since an empty one would read as a plural with no names.
QString submoduleRefusal(const QString &start, const QStringList &names)
{
    const bool one = names.size() == 1;
    return start + (one ? u" the repository of the submodule "_s : u" the repositories of the submodules "_s)
           + names.join(u", "_s) + (one ? u", which has"_s : u", which have"_s)
           + u" commits that no remote has. Push them from the submodule first."_s;
}

// The worktree folders a prune would delete, from its dry run's "Removing worktrees/<id>:" lines.
QStringList prunedGitDirs(const GitRepository &repository, const QString &preview)
{
    QStringList folders;
    // The line "Removing worktrees/feature: <reason>" yields "<commonDir>/worktrees/feature".
    // Lines with another start are ignored.
    for (const QString &line : preview.split(u'\n')) {
        static const QString start = u"Removing worktrees/"_s;
        if (!line.startsWith(start))
            continue;
        // Without a colon the length passed to mid is -1, which takes the rest of the line as the
        // id.
        const qsizetype colon = line.indexOf(u':', start.size());
        const QString id = line.mid(start.size(), colon < 0 ? -1 : colon - start.size());
        // An id must be one plain segment, so the joined folder always lies directly inside
        // "worktrees".
        if (!id.isEmpty() && !id.contains(u'/') && id != u".."_s && id != u"."_s)
            folders.append(repository.commonDir + u"/worktrees/"_s + id);
    }
    return folders;
}

// Every check comes before the prune, and each one throws, so a refusal leaves Git's records
// untouched. The order is: the list is unchanged, no detached HEAD would be lost, no submodule
// repository with commits of its own would be deleted.
QCoro::Task<> pruneSteps(QPointer<GitService> self, GitRepository repository, QString preview)
{
    QCoro::Task<QString> previewing = GitWorkflow::previewPrune(requireOwner(self), repository);
    const QString now = co_await keepActionContext(std::move(previewing));
    // preview is the text the caller passed in. It is compared whole, so a worktree that became
    // missing since then stops the prune just as one that came back does.
    if (now != preview)
        throw GitFailure(u"Worktree metadata changed. Review the prune list again."_s);
    QCoro::Task<QList<StrandedHead>> finding = GitWorkflow::strandedHeads(requireOwner(self), repository);
    const QList<StrandedHead> stranded = co_await keepActionContext(std::move(finding));
    if (!stranded.isEmpty())
        throw GitFailure(StrandedHead::refusal(stranded));
    // Names are gathered over all the folders first, so that a single refusal lists every
    // submodule concerned.
    QStringList kept;
    for (const QString &gitDir : prunedGitDirs(repository, now)) {
        QCoro::Task<QStringList> checking = submodulesWithOwnCommits(self, gitDir);
        kept += co_await keepActionContext(std::move(checking));
    }
    if (!kept.isEmpty())
        throw GitFailure(submoduleRefusal(u"Pruning would delete"_s, kept));
    // Apart from the missing "--dry-run", these are the arguments of previewPrune. They have to
    // stay alike, or the checked list would no longer describe what is deleted.
    const QStringList arguments{u"worktree"_s, u"prune"_s, u"--verbose"_s, u"--expire"_s, u"now"_s};
    QCoro::Task<QByteArray> pruning = requireOwner(self).run(repository.path, arguments);
    co_await keepActionContext(std::move(pruning));
    // Only a prune that ran is announced.
    GitService::Announcement{self, repository.commonDir}();
}

}  // namespace

// ---- stranded heads ----

QString StrandedHead::folder() const
{
    // Both separators are accepted: "C:\work\feature\" gives "feature". An empty path or a lone
    // "/" has no segment and falls back to the short head.
    QString normalised = path;
    normalised.replace(u'\\', u'/');
    const QStringList segments = normalised.split(u'/', Qt::SkipEmptyParts);
    return segments.isEmpty() ? shortHead() : segments.last();
}

QString StrandedHead::shortHead() const { return head.left(7); }

QString StrandedHead::describe() const
{
    return path + u": detached HEAD "_s + shortHead() + u" has "_s + commitsText(count)
           + u" that no branch, tag or remote contains"_s;
}

QString StrandedHead::refusal(const QList<StrandedHead> &heads)
{
    QStringList lines;
    lines.reserve(heads.size());
    for (const StrandedHead &head : heads)
        lines.append(u"• "_s + head.describe());
    return u"Pruning would let Git delete commits that only a missing worktree reaches. Create a branch at each of these HEADs first:\n"_s
           + lines.join(u'\n');
}

// ---- reads ----

QCoro::Task<QStringList> GitWorkflow::ignoredFiles(GitService &service, GitRepository repository)
{
    // "--others --ignored" lists untracked files that the standard exclude rules match. With "-z"
    // the names are NUL-separated and unquoted, so one containing a line break stays whole.
    const QStringList arguments{u"ls-files"_s, u"--others"_s, u"--ignored"_s, u"--exclude-standard"_s, u"-z"_s};
    GitRunOptions options;
    options.limit = listingOutputLimit;
    QCoro::Task<QByteArray> listing = service.run(repository.path, arguments, options);
    QByteArray output = co_await keepActionContext(std::move(listing));
    QCoro::Task<QStringList> sorting = inBackground(&sortedIgnored, std::move(output));
    co_return co_await keepActionContext(std::move(sorting));
}

// The text is returned as it comes, because it serves twice: pruneSteps compares it with a later
// run and reads the worktree ids from it. "--expire now" leaves out the grace period, so recently
// lost worktrees are listed too.
QCoro::Task<QString> GitWorkflow::previewPrune(GitService &service, GitRepository repository)
{
    const QStringList arguments{u"worktree"_s, u"prune"_s, u"--dry-run"_s, u"--verbose"_s, u"--expire"_s, u"now"_s};
    QCoro::Task<QString> previewing = service.textWithErrors(repository.path, arguments);
    co_return co_await keepActionContext(std::move(previewing));
}

QCoro::Task<QList<StrandedHead>> GitWorkflow::strandedHeads(GitService &service, GitRepository repository)
{
    QPointer<GitService> self(&service);
    const QStringList arguments{u"worktree"_s, u"list"_s, u"--porcelain"_s, u"-z"_s};
    QCoro::Task<QByteArray> listing = service.run(repository.path, arguments);
    const QByteArray output = co_await keepActionContext(std::move(listing));
    QList<StrandedHead> stranded;
    for (const GitWorktree &worktree : parseWorktrees(output)) {
        // What remains are prunable, unlocked worktrees with a detached HEAD. Git does not prune
        // locked ones, and a HEAD on a branch is kept by that branch. The id is checked before it
        // is passed on to the counting call.
        if (!worktree.prunable || worktree.locked || worktree.branchRef || !worktree.head || !isObjectId(*worktree.head))
            continue;
        QCoro::Task<QString> counting = _headOnlyCount(self, repository.path, *worktree.head, true);
        const QString text = co_await keepActionContext(std::move(counting));
        bool ok = false;
        const int count = text.toInt(&ok);
        // A HEAD that something else reaches counts 0 and is left out, which keeps
        // StrandedHead::count at 1 or more.
        if (ok && count > 0)
            stranded.append(StrandedHead{worktree.path, *worktree.head, count});
    }
    co_return stranded;
}

// ---- removal and pruning ----

QCoro::Task<> GitWorkflow::removeWorktree(GitService &service, RepositoryBackups &backups, GitRepository repository,
                                          GitWorktree worktree, WorkflowPlan plan, bool changesConfirmed,
                                          bool ignoredConfirmed)
{
    // These cases need no Git call. Cleaning both paths makes "/r/wt/" and "/r/wt" compare equal.
    if (worktree.isMain || worktree.locked || QDir::cleanPath(worktree.path) == QDir::cleanPath(repository.path))
        throw GitFailure(protectedWorktree);
    QPointer<GitService> self(&service);
    QPointer<RepositoryBackups> store(&backups);
    QCoro::Task<GitRepository> opening = service.open(worktree.path);
    const GitRepository opened = co_await keepActionContext(std::move(opening));
    // The caller's own folder reached through another name.
    if (opened.path == repository.path)
        throw GitFailure(protectedWorktree);
    // Two worktrees of one repository share their common Git folder, so a difference shows that
    // the path now leads to some other repository.
    if (opened.commonDir != repository.commonDir)
        throw GitFailure(u"This worktree belongs to another repository."_s);
    // The path as Git listed it goes to "worktree remove" later, while opened may spell the same
    // folder differently.
    const QString path = worktree.path;
    // The lambda is no coroutine: it returns the task of _removeSteps, which takes its parameters
    // by value. The captures therefore need not outlive the call.
    std::function<QCoro::Task<>()> action = [self, store, repository, opened, path, plan, changesConfirmed,
                                             ignoredConfirmed]() -> QCoro::Task<> {
        requireOwner(self);
        return _removeSteps(self, store, repository, opened, path, plan, changesConfirmed, ignoredConfirmed);
    };
    // The action above already holds its own copy of the plan, so moving the plan here does not
    // empty that one. Creating the action after this line would.
    QCoro::Task<> running = _workflow(requireOwner(self), opened, std::move(plan), QString(), std::move(action), false);
    co_await running;
}

// The order matters. The reads and refusals come first, then the backup, then a second look at
// what may have changed while it was taken, and the removal last. A throw at any step before the
// last leaves the worktree in place.
QCoro::Task<> GitWorkflow::_removeSteps(QPointer<GitService> self, QPointer<RepositoryBackups> store,
                                        GitRepository repository, GitRepository worktree, QString path,
                                        WorkflowPlan plan, bool changesConfirmed, bool ignoredConfirmed)
{
    // Using self directly is fine here because the action checked it just before the call; after
    // each await it goes through requireOwner again.
    QCoro::Task<> idle = _idle(*self, worktree, !changesConfirmed);
    co_await keepActionContext(std::move(idle));
    QCoro::Task<QStringList> listing = ignoredFiles(requireOwner(self), worktree);
    const QStringList ignored = co_await keepActionContext(std::move(listing));
    if (!ignored.isEmpty() && !ignoredConfirmed)
        throw GitFailure(
            u"This worktree contains ignored files. Back them up with the worktree, or move them outside it before removing it."_s);
    // "--untracked-files=all" lists each file inside an untracked folder and overrides a Git
    // setting that would hide untracked files, which would otherwise make the worktree look
    // unchanged.
    const QStringList statusArguments{u"status"_s, u"--porcelain=v2"_s, u"--branch"_s, u"-z"_s,
                                      u"--untracked-files=all"_s};
    QCoro::Task<ParsedStatus> statusRead = _readStatus(self, worktree, statusArguments);
    const ParsedStatus status = co_await keepActionContext(std::move(statusRead));
    QCoro::Task<int> counting = unreferencedHeadCommits(requireOwner(self), worktree);
    const int stranded = co_await keepActionContext(std::move(counting));
    // The backup records only each submodule's HEAD id; the repositories go with the worktree,
    // those in its Git folder and those kept inside a submodule's own folder.
    const QString gitDir = QDir(worktree.path).absoluteFilePath(worktree.gitDir);
    QCoro::Task<QStringList> submoduleCheck = submodulesWithOwnCommits(self, gitDir);
    QStringList ownCommits = co_await keepActionContext(std::move(submoduleCheck));
    // The index names the submodules whose checkout may hold a whole repository, which a scan of
    // the Git folder cannot find.
    const QStringList indexArguments{u"ls-files"_s, u"--stage"_s, u"-z"_s};
    QCoro::Task<QByteArray> indexRead =
        requireOwner(self).run(worktree.path, indexArguments, GitRunOptions().withLimit(listingOutputLimit));
    const QByteArray index = co_await keepActionContext(std::move(indexRead));
    EmbeddedInput embedded{worktree.path, index};
    QCoro::Task<QList<SubmoduleRepository>> findingEmbedded =
        inBackground(&embeddedSubmoduleRepositories, std::move(embedded));
    QList<SubmoduleRepository> inCheckout = co_await keepActionContext(std::move(findingEmbedded));
    QCoro::Task<QStringList> embeddedCheck = withOwnCommits(self, std::move(inCheckout));
    ownCommits += co_await keepActionContext(std::move(embeddedCheck));
    // Neither confirmation flag lifts this refusal, unlike those for changes and ignored files.
    if (!ownCommits.isEmpty())
        throw GitFailure(submoduleRefusal(u"Removing this worktree would delete"_s, ownCommits));

    // A worktree with no changes, no ignored files and no commits of its own skips the backup, and
    // then the backup setting does not matter.
    if (!status.changes.isEmpty() || !ignored.isEmpty() || stranded > 0) {
        RepositoryBackups &backups = requireOwner(store);
        // The two messages differ in the way out. Local changes with no stranded commits need
        // backups; with two stranded commits the second text appears, even if there are changes
        // too, since a branch would also save the commits.
        if (!backups.backupsEnabled && stranded == 0)
            throw GitFailure(u"Enable backups before removing a worktree with local changes or ignored files."_s);
        if (!backups.backupsEnabled)
            throw GitFailure(u"Its detached HEAD has "_s + commitsText(stranded)
                             + u" that no branch, tag or remote contains. Create a branch there, or enable backups, before removing this worktree."_s);
        // The backup pins the HEAD, so the commits only it reached stay reachable.
        QCoro::Task<RepositoryBackup> taking =
            backups.createLocked(worktree, u"Recovery for removed worktree"_s, !ignored.isEmpty());
        co_await keepActionContext(std::move(taking));
    }

    // The backup may have taken a while, so the plan is checked again right before the removal.
    QCoro::Task<> validating = _validatePlan(requireOwner(self), worktree, plan);
    co_await keepActionContext(std::move(validating));
    // Ignored files are not part of the status read above, so they are listed again. Both lists
    // are sorted, so an inequality means that a name was added or removed.
    QCoro::Task<QStringList> relisting = ignoredFiles(requireOwner(self), worktree);
    const QStringList ignoredNow = co_await keepActionContext(std::move(relisting));
    if (ignoredNow != ignored)
        throw GitFailure(u"Ignored files changed while backing up. Nothing was removed; review and try again."_s);

    QStringList arguments{u"worktree"_s, u"remove"_s};
    // Without "--force" Git itself refuses a worktree with modified or untracked files, which also
    // covers ones that appear after the checks. Ignored files do not hold Git back, hence the
    // separate confirmation earlier.
    if (changesConfirmed)
        arguments << u"--force"_s;
    // "--" keeps a path that begins with a dash from being read as an option.
    arguments << u"--"_s << path;
    // Git runs from the repository's folder, because the worktree's own folder is about to
    // disappear.
    QCoro::Task<QByteArray> removing = requireOwner(self).run(repository.path, arguments);
    co_await keepActionContext(std::move(removing));
}

QCoro::Task<> GitWorkflow::pruneWorktrees(GitService &service, GitRepository repository, QString preview)
{
    QPointer<GitService> self(&service);
    // The steps run inside exclusive, so the checks and the prune form one job there. The values
    // are captured by copy because this function's parameters must not be relied on from the
    // callback.
    auto steps = [self, repository, preview]() -> QCoro::Task<> {
        requireOwner(self);
        return pruneSteps(self, repository, preview);
    };
    QCoro::Task<> running = service.exclusive(repository, std::move(steps), true);
    co_await running;
}

}  // namespace quorl
