// Stashes listed, saved and applied, the configured remotes, and two commits compared.

#include "core/workflows/git_workflow.h"

#include "core/git/background.h"
#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_history.h"
#include "core/git/git_service.h"
#include "core/git/partial_content.h"
#include "core/platform/async.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Runs Git's stash, remote and diff commands and turns their separated output into values. Saving
// and applying a stash hand their steps to _workflow as a callback that holds the service through
// a QPointer; the steps call requireOwner after an await before they use the service again. Both
// sequences read the stash list before and after Git changes something, because the list shows
// what really happened. Listing stashes or remotes and comparing two commits run without
// _workflow.
const QString defaultStashMessage = u"quorl saved changes"_s;

// Expects three NUL-ended fields for an entry: commit, selector, subject. Output for two entries
// splits into seven items, the last one empty; the loop takes those at 0 and 3 and stops at 6,
// since 6 + 3 exceeds 7. Empty output splits into one empty item and gives an empty list.
QList<StashEntry> parseStashes(const QByteArray &bytes)
{
    const QString text = gitbytes::strictUtf8(bytes, u"Git's stash list is not valid UTF-8."_s);
    const QStringList items = text.split(u'\0');
    QList<StashEntry> entries;
    entries.reserve(items.size() / 3);
    for (qsizetype at = 0; at + 3 <= items.size(); at += 3) {
        if (items[at].isEmpty())
            continue;
        StashEntry entry;
        entry.commit = items[at].trimmed();
        entry.selector = items[at + 1];
        entry.subject = items[at + 2];
        entries.append(std::move(entry));
    }
    return entries;
}

}  // namespace

// Takes the list before and after the push and compares the two sizes, so the first listing has to
// finish before the push starts.
QCoro::Task<> GitWorkflow::_createStashSteps(QPointer<GitService> self, GitRepository repository, QString message)
{
    QCoro::Task<> idle = _idle(*self, repository, false);
    co_await keepActionContext(std::move(idle));
    requireOwner(self);
    QCoro::Task<QList<StashEntry>> listing = GitWorkflow::stashes(*self, repository);
    const QList<StashEntry> before = co_await keepActionContext(std::move(listing));
    requireOwner(self);
    const QString text = message.isEmpty() ? defaultStashMessage : message;
    // Untracked files are saved too, while ignored ones stay where they are. The message is an
    // argument of its own after -m, so spaces or a leading dash in it need no quoting.
    const QStringList arguments{u"stash"_s, u"push"_s, u"--include-untracked"_s, u"-m"_s, text};
    QCoro::Task<QByteArray> pushing = self->run(repository.path, arguments);
    co_await keepActionContext(std::move(pushing));
    requireOwner(self);
    // Git exits 0 when there is nothing to save; only a new entry shows that something was.
    QCoro::Task<QList<StashEntry>> relisting = GitWorkflow::stashes(*self, repository);
    const QList<StashEntry> after = co_await keepActionContext(std::move(relisting));
    // With two entries before, two after means nothing was saved and three means success.
    if (after.size() <= before.size())
        throw GitFailure(u"No local changes to save."_s);
}

namespace {

// Matches on the commit id, as a selector such as stash@{0} names a position that moves with each
// push or drop. If a commit is listed twice, the entry nearer the top wins.
std::optional<StashEntry> entryOf(const QList<StashEntry> &entries, const QString &commit)
{
    for (const StashEntry &entry : entries)
        if (entry.commit == commit)
            return entry;
    return std::nullopt;
}

}  // namespace

// A pop is done as an apply followed by a separate drop. Once the apply has succeeded, a failed
// check on the entry leaves both the applied changes and the entry in place, which is why the
// later messages begin by saying that the stash was applied.
QCoro::Task<> GitWorkflow::_applyStashSteps(QPointer<GitService> self, GitRepository repository, StashEntry entry,
                                            bool pop)
{
    QCoro::Task<> idle = _idle(*self, repository, true);
    co_await keepActionContext(std::move(idle));
    requireOwner(self);
    QCoro::Task<QList<StashEntry>> listing = GitWorkflow::stashes(*self, repository);
    const QList<StashEntry> entries = co_await keepActionContext(std::move(listing));
    // Git would apply a stash commit by its id even after its entry was dropped, so membership in
    // the list has to be checked here.
    if (!entryOf(entries, entry.commit))
        throw GitFailure(u"The selected stash no longer exists."_s);
    requireOwner(self);
    // By commit id: the selector may have shifted since the review.
    const QStringList apply{u"stash"_s, u"apply"_s, u"--index"_s, entry.commit};
    // The --index option restores what was staged as staged, not just the file contents. An
    // exception from this run leaves the method before the drop, so the entry survives.
    QCoro::Task<QByteArray> applying = self->run(repository.path, apply);
    co_await keepActionContext(std::move(applying));
    if (!pop)
        co_return;
    requireOwner(self);
    // The drop needs a selector, and the reviewed one may be stale: an entry seen as stash@{0} is
    // at stash@{1} after another push. The fresh list gives its present position.
    QCoro::Task<QList<StashEntry>> relisting = GitWorkflow::stashes(*self, repository);
    const QList<StashEntry> now = co_await keepActionContext(std::move(relisting));
    const std::optional<StashEntry> current = entryOf(now, entry.commit);
    if (!current)
        throw GitFailure(u"Stash applied; its stack entry changed. Review the stash list."_s);
    requireOwner(self);
    const QStringList verify{u"rev-parse"_s, u"--verify"_s, current->selector};
    QCoro::Task<QString> verifying = self->text(repository.path, verify, true);
    const QString named = co_await keepActionContext(std::move(verifying));
    // Asks Git once more which commit the selector names, immediately before dropping by it. Any
    // other answer, an empty one included, keeps the entry.
    if (named != entry.commit)
        throw GitFailure(u"Stash applied; the stack changed, so its entry was retained."_s);
    requireOwner(self);
    const QStringList drop{u"stash"_s, u"drop"_s, current->selector};
    QCoro::Task<QByteArray> dropping = self->run(repository.path, drop);
    co_await keepActionContext(std::move(dropping));
}

QCoro::Task<QList<StashEntry>> GitWorkflow::stashes(GitService &service, GitRepository repository)
{
    // The %x00 puts a NUL between the fields and -z ends each entry with one, so a subject may
    // hold spaces or colons without upsetting parseStashes, which relies on this field order.
    const QStringList arguments{u"stash"_s, u"list"_s, u"-z"_s, u"--format=%H%x00%gd%x00%gs"_s};
    QCoro::Task<QByteArray> listing = service.run(repository.path, arguments);
    QByteArray output = co_await keepActionContext(std::move(listing));
    co_return parseStashes(output);
}

QCoro::Task<QStringList> GitWorkflow::remoteNames(GitService &service, GitRepository repository)
{
    const QStringList arguments{u"remote"_s};
    QCoro::Task<QString> listing = service.text(repository.path, arguments);
    const QString output = co_await keepActionContext(std::move(listing));
    QStringList names;
    // Git prints one name a line; the empty piece after the last newline is skipped, so no remotes
    // gives an empty list.
    for (const QString &line : output.split(u'\n'))
        if (!line.isEmpty())
            names.append(line);
    co_return names;
}

QCoro::Task<> GitWorkflow::createStash(GitService &service, GitRepository repository, QString message,
                                       WorkflowPlan plan)
{
    QPointer<GitService> self(&service);
    // The lambda is a plain function, not a coroutine: its captures are copied into the parameters
    // of the steps' coroutine, which then no longer depends on the lambda object. The QPointer
    // lets requireOwner notice a service destroyed before the action starts.
    std::function<QCoro::Task<>()> action = [self, repository, message]() -> QCoro::Task<> {
        requireOwner(self);
        return _createStashSteps(self, repository, message);
    };
    QCoro::Task<> running = _workflow(service, repository, std::move(plan), u"Before saving stash"_s, std::move(action));
    co_await running;
}

QCoro::Task<> GitWorkflow::applyStash(GitService &service, GitRepository repository, StashEntry entry,
                                      WorkflowPlan plan, bool pop)
{
    QPointer<GitService> self(&service);
    // Of the entry only the commit id is used by the steps; its selector and subject may be out of
    // date.
    std::function<QCoro::Task<>()> action = [self, repository, entry, pop]() -> QCoro::Task<> {
        requireOwner(self);
        return _applyStashSteps(self, repository, entry, pop);
    };
    QCoro::Task<> running =
        _workflow(service, repository, std::move(plan), u"Before applying stash"_s, std::move(action));
    co_await running;
}

// Resolves both names to commit ids first, so the diff and the parsed result refer to the same two
// commits even if a branch moves meanwhile.
QCoro::Task<QList<GitChange>> GitWorkflow::compareChanges(GitService &service, GitRepository repository,
                                                          QString first, QString second)
{
    QPointer<GitService> self(&service);
    QCoro::Task<QString> resolvingFirst = service.resolveCommit(repository, first);
    const QString from = co_await keepActionContext(std::move(resolvingFirst));
    requireOwner(self);
    QCoro::Task<QString> resolvingSecond = self->resolveCommit(repository, second);
    const QString to = co_await keepActionContext(std::move(resolvingSecond));
    requireOwner(self);
    PartialContent::ArgumentBuilder build = [from, to](QString renameOption) -> QStringList {
        return {u"diff"_s, u"--name-status"_s, u"-z"_s, renameOption, from, to, u"--"_s};
    };
    // The local shared pointer keeps this object alive while the coroutine is suspended in the
    // read.
    const std::shared_ptr<PartialContent> content = self->partialContent();
    QCoro::Task<QByteArray> reading = content->runWithRenames(repository, std::move(build), from, to, GitRunOptions());
    QByteArray output = co_await keepActionContext(std::move(reading));
    CommitChangesOutput parsed;
    parsed.bytes = std::move(output);
    // The first commit stands in the parent's place, so changes read as going from first to
    // second.
    parsed.parent = from;
    parsed.commit = to;
    QCoro::Task<QList<GitChange>> parsing = inBackground(&parseCommitChanges, std::move(parsed));
    co_return co_await keepActionContext(std::move(parsing));
}

}  // namespace quorl
