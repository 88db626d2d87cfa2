/*
 * Turns a full clone, in place, into one that fetches old file contents on demand, and estimates
 * beforehand how large it would then be. New packs are written beside the old ones, the old ones
 * are moved to an aside folder, and they are deleted once history walks and a trial download have
 * passed; a failure in those checks tries to move them back. Progress lives on disk, in a record
 * file and in the existence of the aside folder, and the next run chooses its path from these two.
 * The order of record writes, renames and deletions is therefore part of the contract.
 */
#include "core/workflows/partial_conversion.h"

#include "core/git/background.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/partial_clone.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/state/describe_error.h"
#include "core/state/enum_names.h"
#include "core/storage/atomic_file.h"
#include "core/storage/json.h"
#include "core/storage/no_follow.h"
#include "core/workflows/git_workflow.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

const Named<LighterStep> lighterStepNames[] = {
    {LighterStep::fetching, u"fetching"_s},     {LighterStep::packing, u"packing"_s},
    {LighterStep::verifying, u"verifying"_s},   {LighterStep::downloading, u"downloading"_s},
    {LighterStep::removing, u"removing"_s},
};

// The object listings and blob measures may go through millions of objects.
constexpr qint64 lighterListingLimit = 536'870'912;  // 512 MiB
// Half an hour. It bounds the object listings and also the verifying walks, which print nothing
// but still visit every object in their range.
constexpr std::chrono::milliseconds lighterListingTimeout{1'800'000};
// Two hours for each pack-objects run; a conversion makes up to three of them, each with its own
// limit.
constexpr std::chrono::milliseconds lighterPackTimeout{7'200'000};

// The version named here has to agree with the comparison in _lighterRemote.
const QString lighterVersionSentence = u"Making a clone lighter needs Git 2.44 or newer."_s;
const QString lighterPartialSentence = u"This clone already downloads old versions on demand."_s;
// This sentence and the next end in a space because _finish appends the reason of the failure.
// Which one is used depends on what _undo returns.
const QString lighterUndoneSentence = u"Could not make this clone lighter; it is as it was. "_s;
const QString lighterKeptSentence =
    u"Could not finish making this clone lighter. Its old packs are gone, so its new ones were kept; try again. "_s;

// Paths start at commonDir, not at the worktree's own folder, because linked worktrees share one
// object store.
QString lighterObjectsFolder(const GitRepository &repository) { return repository.commonDir + u"/objects"_s; }
QString lighterPackFolder(const GitRepository &repository) { return lighterObjectsFolder(repository) + u"/pack"_s; }
// Beside the pack folder, so setting a pack aside is a rename and not a copy, and outside it, so
// Git does not read objects from the packs while the checks run.
QString lighterAsideFolder(const GitRepository &repository)
{
    return lighterObjectsFolder(repository) + u'/' + QString::fromLatin1(PartialConversion::asideName);
}
// The record also sits in the common folder, so a run interrupted in one worktree is found from
// any other.
QString lighterRecordPath(const GitRepository &repository)
{
    return repository.commonDir + u'/' + QString::fromLatin1(PartialConversion::recordName);
}

// Options for commands whose input or output grows with the number of objects. Without an input
// argument the optional stays empty.
GitRunOptions lighterListing(std::optional<QByteArray> input = std::nullopt)
{
    GitRunOptions options;
    options.limit = lighterListingLimit;
    options.timeout = lighterListingTimeout;
    options.input = std::move(input);
    return options;
}

// Non-empty lines, each once, in first-seen order.
QStringList lighterDistinctLines(const QByteArray &output)
{
    QStringList lines;
    QSet<QString> seen;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        if (!seen.contains(text)) {
            seen.insert(text);
            lines.append(text);
        }
    }
    return lines;
}

// Joins lines for a command's stdin, each ended by a newline. With the prefix "^" the list a, b
// becomes "^a\n^b\n", which revision commands read as "not reachable from a or b".
QByteArray lighterInputLines(const QStringList &lines, const char *prefix = "")
{
    QByteArray input;
    for (const QString &line : lines)
        input += prefix + line.toUtf8() + '\n';
    return input;
}

// The sum of the numbers after "blob " of a batch check's lines.
qint64 lighterBlobSum(QByteArray output)
{
    // Scans the buffer in place, since splitting millions of lines would allocate an array for
    // each. For "blob 120\ntree 40\nblob 30" the sum is 150: other types and "missing" lines lack
    // the prefix, and the last line counts even without a newline.
    qint64 sum = 0;
    qsizetype start = 0;
    while (start < output.size()) {
        qsizetype end = output.indexOf('\n', start);
        if (end < 0)
            end = output.size();
        const QByteArrayView line(output.constData() + start, end - start);
        if (line.startsWith("blob ")) {
            bool ok = false;
            const qint64 bytes = line.sliced(5).toLongLong(&ok);
            if (ok)
                sum += bytes;
        }
        start = end + 1;
    }
    return sum;
}

using LighterIds = QSet<QByteArray>;

// The first field of every line of at least 40 characters of a rev-list --objects listing.
LighterIds lighterListedIds(QByteArray output)
{
    // Commits are listed as a bare id, trees and blobs as an id followed by a path, so the line is
    // cut at the first space. The length test drops the empty line after the last newline, and the
    // set merges objects listed more than once.
    LighterIds ids;
    qsizetype start = 0;
    while (start < output.size()) {
        qsizetype end = output.indexOf('\n', start);
        if (end < 0)
            end = output.size();
        if (end - start >= 40) {
            const QByteArrayView line(output.constData() + start, end - start);
            const qsizetype space = line.indexOf(' ');
            ids.insert((space < 0 ? line : line.first(space)).toByteArray());
        }
        start = end + 1;
    }
    return ids;
}

// The reverse of lighterListedIds: one id per line, in no particular order. The reserve counts 40
// characters and a newline for each id; longer ids still work, the buffer just grows.
QByteArray lighterIdInput(LighterIds ids)
{
    QByteArray input;
    input.reserve(ids.size() * 41);
    for (const QByteArray &id : std::as_const(ids))
        input += id + '\n';
    return input;
}

// Accepts full SHA-1 (40) or SHA-256 (64) ids in lowercase hex. Abbreviated ids, uppercase ones
// and reference names are refused, so text taken from state files or from the record cannot reach
// Git as some other kind of argument.
bool lighterIsObjectId(QStringView word)
{
    if (word.size() != 40 && word.size() != 64)
        return false;
    for (const QChar c : word)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// The object ids written in the files that name commits outside the references: ORIG_HEAD,
// FETCH_HEAD, MERGE_HEAD and the other "*_HEAD" files, MERGE_AUTOSTASH, AUTO_MERGE, and the state
// of the sequencer and of a rebase (its autostash holds uncommitted changes), of every worktree.
QStringList lighterPseudoRefIds(QString commonDir)
{
    // Linked worktrees keep their own HEAD files and rebase state under worktrees/<name>, so each
    // of those folders is searched just like the common one.
    QStringList folders{commonDir};
    const QString worktrees = commonDir + u"/worktrees"_s;
    if (isRealFolder(worktrees))
        for (const QString &name : listFolderNoFollow(worktrees))
            if (isRealFolder(worktrees + u'/' + name))
                folders.append(worktrees + u'/' + name);

    QStringList files;
    for (const QString &folder : folders) {
        for (const QString &name : listFolderNoFollow(folder))
            if ((name.endsWith(u"_HEAD"_s) || name == u"MERGE_AUTOSTASH"_s || name == u"AUTO_MERGE"_s)
                && kindOf(folder + u'/' + name) == EntryKind::file)
                files.append(folder + u'/' + name);
        for (const QString &state : {u"rebase-merge"_s, u"rebase-apply"_s, u"sequencer"_s}) {
            const QString stateFolder = folder + u'/' + state;
            if (!isRealFolder(stateFolder))
                continue;
            for (const QString &name : listFolderNoFollow(stateFolder))
                if (kindOf(stateFolder + u'/' + name) == EntryKind::file)
                    files.append(stateFolder + u'/' + name);
        }
    }

    // The files have different layouts, so every word is tested instead of parsing each format. A
    // FETCH_HEAD line gives its id, while its branch text fails the test. A word that merely looks
    // like an id is harmless here, because lighterExtraRoots later drops ids the clone does not
    // hold. At most 1 MiB of each file is read.
    static const QRegularExpression space(u"\\s+"_s);
    QStringList ids;
    QSet<QString> seen;
    for (const QString &file : files) {
        const QString text = QString::fromUtf8(readFilePrefix(file, 1'048'576));
        for (const QString &word : text.split(space, Qt::SkipEmptyParts)) {
            if (lighterIsObjectId(word) && !seen.contains(word)) {
                seen.insert(word);
                ids.append(word);
            }
        }
    }
    return ids;
}

// One answer of cat-file --batch-check: the full object name and its type.
struct LighterTyped {
    QString id;
    QString type;
};

// The type of each id that exists; ids that do not exist are left out.
QCoro::Task<QList<LighterTyped>> lighterObjectTypes(QPointer<GitService> self, QString folder, QStringList ids)
{
    QList<LighterTyped> typed;
    // Nothing to ask, so no process is started.
    if (ids.isEmpty())
        co_return typed;
    const QStringList arguments{u"cat-file"_s, u"--batch-check=%(objectname) %(objecttype)"_s};
    QCoro::Task<QByteArray> checking = requireOwner(self).run(folder, arguments, lighterListing(lighterInputLines(ids)));
    const QByteArray output = co_await keepActionContext(std::move(checking));
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        // A known id answers "<id> commit", an unknown one "<id> missing". The second kind is
        // dropped, which is how callers filter a list down to the objects this clone holds.
        const QByteArray type = line.mid(space + 1);
        if (type != "missing" && !type.contains(' '))
            typed.append(LighterTyped{QString::fromLatin1(line.first(space)), QString::fromLatin1(type)});
    }
    co_return typed;
}

// The objects that pseudo-refs and unfinished-operation state name and the clone holds: walked as
// references are, so what only they reach is kept.
QCoro::Task<QStringList> lighterExtraRoots(QPointer<GitService> self, GitRepository repository)
{
    QCoro::Task<QStringList> reading = inBackground(&lighterPseudoRefIds, repository.commonDir);
    const QStringList candidates = co_await keepActionContext(std::move(reading));
    QCoro::Task<QList<LighterTyped>> typing = lighterObjectTypes(self, repository.path, candidates);
    const QList<LighterTyped> typed = co_await keepActionContext(std::move(typing));
    // Objects of any type are kept, not just commits: AUTO_MERGE, for one, names a tree.
    QStringList roots;
    for (const LighterTyped &object : typed)
        roots.append(object.id);
    co_return roots;
}

// The folder walk runs in the background, so a large object store does not block the calling
// thread.
QCoro::Task<qint64> lighterFolderBytes(QString folder)
{
    QCoro::Task<qint64> measuring = inBackground(&treeBytes, std::move(folder));
    co_return co_await keepActionContext(std::move(measuring));
}

// Adds up the space blobs take on disk in the whole store, reachable or not. It uses the stored
// size, after compression and deltas, because estimate() subtracts it from the size of the folder.
QCoro::Task<qint64> lighterStoreBlobBytes(QPointer<GitService> self, QString folder)
{
    const QStringList arguments{u"cat-file"_s, u"--batch-all-objects"_s,
                                u"--batch-check=%(objecttype) %(objectsize:disk)"_s};
    QCoro::Task<QByteArray> listing = requireOwner(self).run(folder, arguments, lighterListing());
    QByteArray output = co_await keepActionContext(std::move(listing));
    QCoro::Task<qint64> summing = inBackground(&lighterBlobSum, std::move(output));
    co_return co_await keepActionContext(std::move(summing));
}

// The same measure as lighterStoreBlobBytes but for the given ids, so the two sums can be set
// against each other. The ids may include commits and trees; lighterBlobSum ignores those.
QCoro::Task<qint64> lighterBlobBytesOf(QPointer<GitService> self, QString folder, LighterIds ids)
{
    if (ids.isEmpty())
        co_return 0;
    QCoro::Task<QByteArray> joining = inBackground(&lighterIdInput, std::move(ids));
    QByteArray input = co_await keepActionContext(std::move(joining));
    const QStringList arguments{u"cat-file"_s, u"--batch-check=%(objecttype) %(objectsize:disk)"_s};
    QCoro::Task<QByteArray> checking = requireOwner(self).run(folder, arguments, lighterListing(std::move(input)));
    QByteArray output = co_await keepActionContext(std::move(checking));
    QCoro::Task<qint64> summing = inBackground(&lighterBlobSum, std::move(output));
    co_return co_await keepActionContext(std::move(summing));
}

// The objects rev-list --objects lists for arguments, with the revisions read from input (a clone
// may have more of them than a command line holds).
QCoro::Task<LighterIds> lighterObjectsOf(QPointer<GitService> self, QString folder, QStringList arguments,
                                         QByteArray input)
{
    // The options come before --stdin, and the revisions follow on the input, where a leading "^"
    // excludes what a revision reaches.
    QStringList line{u"rev-list"_s, u"--objects"_s};
    line += arguments;
    line << u"--stdin"_s;
    QCoro::Task<QByteArray> listing = requireOwner(self).run(folder, line, lighterListing(std::move(input)));
    QByteArray output = co_await keepActionContext(std::move(listing));
    QCoro::Task<LighterIds> parsing = inBackground(&lighterListedIds, std::move(output));
    co_return co_await keepActionContext(std::move(parsing));
}

// The commits of every worktree's HEAD and of every reference under "refs/quorl/", each once.
QCoro::Task<QStringList> lighterCheckoutTips(QPointer<GitService> self, QString folder)
{
    const QStringList worktrees{u"worktree"_s, u"list"_s, u"--porcelain"_s};
    GitRunOptions listing;
    listing.limit = listingOutputLimit;
    QCoro::Task<QByteArray> reading = requireOwner(self).run(folder, worktrees, listing);
    const QByteArray output = co_await keepActionContext(std::move(reading));
    // A worktree whose branch has no commit yet reports an id made of zeros. Such a line has as
    // many zeros as characters after "HEAD " (40 of 40, say) and is skipped, because no object has
    // that name and a walk given it would fail.
    QByteArray heads;
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("HEAD ") && line.mid(5).count('0') != line.size() - 5)
            heads += line.mid(5) + '\n';
    // Each head above was ended by a newline, so this output can be appended directly. A commit
    // that is both a HEAD and a pin is then reduced to one entry.
    const QStringList pins{u"for-each-ref"_s, u"--format=%(objectname)"_s, u"refs/quorl/"_s};
    QCoro::Task<QByteArray> pinning = requireOwner(self).run(folder, pins, listing);
    heads += co_await keepActionContext(std::move(pinning));
    co_return lighterDistinctLines(heads);
}

// The tips as the last fetch left them. The analysis uses these so that it needs no network,
// whereas _convert asks the remote itself. The slash after the remote's name keeps "origin" from
// also matching "origin2".
QCoro::Task<QStringList> lighterRemoteTips(QPointer<GitService> self, QString folder, QString remote)
{
    const QStringList arguments{u"for-each-ref"_s, u"--format=%(objectname)"_s, u"refs/remotes/"_s + remote + u'/'};
    GitRunOptions listing;
    listing.limit = listingOutputLimit;
    QCoro::Task<QByteArray> reading = requireOwner(self).run(folder, arguments, listing);
    const QByteArray output = co_await keepActionContext(std::move(reading));
    co_return lighterDistinctLines(output);
}

// The revisions of the walk over everything this clone names: the extra roots, then the tips
// negated.
QByteArray lighterKeptInput(const QStringList &roots, const QStringList &tips)
{
    return lighterInputLines(roots) + lighterInputLines(tips, "^");
}

// The callback may be empty, as callers need not follow the progress.
void lighterReport(const std::function<void(LighterStep)> &onStep, LighterStep step)
{
    if (onStep)
        onStep(step);
}

}  // namespace

QString toName(LighterStep step) { return nameIn(lighterStepNames, step); }

// Takes all blobs out of the store's size and adds back those that stay: with 1000 bytes of
// objects, 800 of blobs and 100 kept, the estimate is 300. Sizes on disk are approximate, so the
// result is held between zero and the present size. The inner max keeps the upper bound from
// falling below the lower one, which std::clamp does not allow.
qint64 LighterAnalysis::estimate() const
{
    return std::clamp(objectBytes + keptBytes - blobBytes, qint64(0), std::max(objectBytes, qint64(0)));
}

// ---- analysis ----

QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>>
PartialConversion::_lighterRemote(GitService &service, GitRepository repository)
{
    using Answer = std::pair<std::optional<QString>, std::optional<QString>>;
    // Each return fills exactly one half of the pair: the first holds a refusal to show to the
    // user, the second the remote to download from. Callers test the first and may then
    // dereference the second.
    QPointer<GitService> self(&service);
    const QStringList version{u"version"_s};
    QCoro::Task<QByteArray> versionRead = service.run(std::nullopt, version);
    const QByteArray versionText = co_await keepActionContext(std::move(versionRead));
    // "git version 2.44.1" gives 2 and 44, compared as numbers, so 2.9 counts as older than 2.44.
    // Text without a version number gives 0 and is refused.
    static const QRegularExpression number(u"(\\d+)\\.(\\d+)"_s);
    const QRegularExpressionMatch match = number.match(QString::fromUtf8(versionText));
    const int major = match.hasMatch() ? match.captured(1).toInt() : 0;
    const int minor = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (major < 2 || (major == 2 && minor < 44))
        co_return Answer{lighterVersionSentence, std::nullopt};

    const QStringList shallow{u"rev-parse"_s, u"--is-shallow-repository"_s};
    QCoro::Task<QByteArray> shallowRead = requireOwner(self).run(repository.path, shallow);
    const QByteArray shallowText = co_await keepActionContext(std::move(shallowRead));
    if (shallowText.trimmed() == "true")
        co_return Answer{u"A shallow clone cannot be made lighter."_s, std::nullopt};

    // Anything at this path counts, even a link or an empty file.
    if (kindOf(repository.commonDir + u"/objects/info/alternates"_s) != EntryKind::absent)
        co_return Answer{u"This clone borrows objects from another repository (alternates), so it cannot be made lighter."_s,
                         std::nullopt};

    const QStringList remotes{u"remote"_s};
    QCoro::Task<QByteArray> remoteRead = requireOwner(self).run(repository.path, remotes);
    const QByteArray remoteText = co_await keepActionContext(std::move(remoteRead));
    QStringList names;
    for (const QByteArray &line : remoteText.split('\n'))
        if (!line.trimmed().isEmpty())
            names.append(decodePath(line.trimmed()));
    // "origin" wins even among several remotes; otherwise a remote is chosen when it is the only
    // one. A name with a leading dash is not accepted, since a command line could take it for an
    // option.
    std::optional<QString> chosen;
    if (names.contains(u"origin"_s))
        chosen = u"origin"_s;
    else if (names.size() == 1)
        chosen = names.first();
    if (chosen && !chosen->startsWith(u'-'))
        co_return Answer{std::nullopt, chosen};
    if (names.isEmpty())
        co_return Answer{u"This repository has no remote to download old versions from."_s, std::nullopt};
    co_return Answer{u"Several remotes and none is called origin: rename the one to download old versions from."_s,
                     std::nullopt};
}

// Changes nothing in the clone and contacts no remote itself. It returns early for a clone that is
// already partial, for a refusal and for an interrupted run, and the blob sums and the local work
// then stay at their defaults. Callers have to look at partial, refusal and interrupted before
// they use the estimate.
QCoro::Task<LighterAnalysis> PartialConversion::analyzeLighter(GitService &service, GitRepository repository)
{
    QPointer<GitService> self(&service);
    LighterAnalysis analysis;
    analysis.interrupted = kindOf(lighterRecordPath(repository)) != EntryKind::absent;
    QCoro::Task<qint64> measuring = lighterFolderBytes(lighterObjectsFolder(repository));
    analysis.objectBytes = co_await measuring;
    // An interrupted run may already have marked the remote as a promisor. Asking then would
    // report a finished partial clone and hide that the run still has to be completed.
    if (!analysis.interrupted) {
        QCoro::Task<std::optional<QString>> promisor = PartialClone::of(requireOwner(self)).promisorRemote(repository);
        const std::optional<QString> remote = co_await promisor;
        if (remote) {
            analysis.remote = remote;
            analysis.partial = true;
            co_return analysis;
        }
    }
    QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> choosing =
        _lighterRemote(requireOwner(self), repository);
    const std::pair<std::optional<QString>, std::optional<QString>> choice = co_await choosing;
    const std::optional<QString> remote = choice.second;
    analysis.remote = remote;
    analysis.refusal = choice.first;
    if (!analysis.refusal) {
        // The kept set cannot hold what an unfinished operation is about to make.
        try {
            QCoro::Task<> idle = GitWorkflow::_idle(requireOwner(self), repository, false);
            co_await idle;
        } catch (const GitFailure &failure) {
            analysis.refusal = failure.message;
        }
    }
    // No estimate after an interruption: old and new packs may both be present, so the sums would
    // not describe the clone as it was.
    if (analysis.refusal || analysis.interrupted)
        co_return analysis;

    const QString folder = repository.path;
    QCoro::Task<qint64> blobMeasure = lighterStoreBlobBytes(self, folder);
    analysis.blobBytes = co_await blobMeasure;
    QCoro::Task<QStringList> tipRead = lighterRemoteTips(self, folder, *remote);
    const QStringList tips = co_await tipRead;
    QCoro::Task<QStringList> checkoutRead = lighterCheckoutTips(self, folder);
    const QStringList checkouts = co_await checkoutRead;
    QCoro::Task<QStringList> rootRead = lighterExtraRoots(self, repository);
    const QStringList roots = co_await rootRead;
    // With --no-walk the listing holds the trees and files of the checked-out commits but not
    // their parents. --indexed-objects adds what is staged, which no commit need contain yet.
    const QStringList checkoutArguments{u"--no-walk"_s, u"--indexed-objects"_s};
    QCoro::Task<LighterIds> checkoutListing =
        lighterObjectsOf(self, folder, checkoutArguments, lighterInputLines(checkouts));
    LighterIds kept = co_await checkoutListing;
    // Everything reachable from references, reflogs, the index and the extra roots, less what the
    // remote's tips reach. What remains is work the remote may not have, so its blobs have to
    // stay. The union with the checkout's objects counts a blob found in both once.
    const QStringList allArguments{u"--all"_s, u"--reflog"_s, u"--indexed-objects"_s};
    QCoro::Task<LighterIds> localListing = lighterObjectsOf(self, folder, allArguments, lighterKeptInput(roots, tips));
    const LighterIds local = co_await localListing;
    kept.unite(local);
    QCoro::Task<qint64> keptMeasure = lighterBlobBytesOf(self, folder, std::move(kept));
    analysis.keptBytes = co_await keptMeasure;
    QCoro::Task<LocalWork> reading = LocalWorkReads::localWork(requireOwner(self), repository, *remote);
    analysis.work = co_await reading;
    co_return analysis;
}

// ---- the record ----

std::optional<PartialConversion::Record> PartialConversion::_readRecord(const GitRepository &repository)
{
    const QString path = lighterRecordPath(repository);
    const std::optional<QByteArray> bytes = readWholeFileIfExists(path, 268'435'456);
    if (!bytes)
        return std::nullopt;
    const std::optional<Json> json = parseOrderedJson(*bytes);
    // A record that is not a JSON object or names no remote cannot be resumed. It is deleted, and
    // the caller goes on as if there were none.
    const std::optional<QString> remote = json && json->is_object() ? jsonString(*json, "remote") : std::nullopt;
    if (!remote) {
        removeFileIfExists(path);
        return std::nullopt;
    }
    // Only commit ids and pack names are taken: a name that is neither never reaches Git or a path.
    const auto strings = [&](const char *key, bool packs) {
        QStringList list;
        if (const Json *member = jsonMember(*json, key); member && member->is_array())
            for (const Json &item : *member) {
                if (!item.is_string())
                    continue;
                const QString value = fromStd(item.get<std::string>());
                // For packs the prefix test comes first, so that sliced(5) cannot run past the end
                // of a short string. "pack-" followed by 40 or 64 hex digits passes; a name with a
                // slash or an extension does not.
                if (packs ? value.startsWith(u"pack-"_s) && lighterIsObjectId(QStringView(value).sliced(5))
                          : lighterIsObjectId(value))
                    list.append(value);
            }
        return list;
    };
    Record record;
    record.remote = *remote;
    record.tips = strings("tips", false);
    record.old = strings("old", true);
    record.created = strings("created", true);
    // The two flags are written just when they are true, so an absent member means false.
    record.configured = jsonBool(*json, "configured").value_or(false);
    record.finished = jsonBool(*json, "finished").value_or(false);
    return record;
}

// Replaces the whole record whenever the run advances: before packing, after each new pack, after
// the configuration and before the old packs are deleted. A later run relies on it to know which
// packs are old and which it may remove.
void PartialConversion::_writeRecord(const GitRepository &repository, const Record &record)
{
    const auto strings = [](const QStringList &list) {
        Json array = Json::array();
        for (const QString &item : list)
            array.push_back(toStd(item));
        return array;
    };
    Json object = Json::object();
    appendJsonMember(object, "remote", toStd(record.remote));
    appendJsonMember(object, "tips", strings(record.tips));
    appendJsonMember(object, "old", strings(record.old));
    appendJsonMember(object, "created", strings(record.created));
    if (record.configured)
        appendJsonMember(object, "configured", true);
    if (record.finished)
        appendJsonMember(object, "finished", true);
    writeFileAtomically(lighterRecordPath(repository), dumpJson(object));
}

// ---- the conversion ----

QCoro::Task<LighterResult> PartialConversion::makeLighter(GitService &service, GitRepository repository,
                                                          std::function<void(LighterStep)> onStep,
                                                          std::optional<GitTransport> transport)
{
    QPointer<GitService> self(&service);
    // The lambda copies what it needs, since exclusive may run it after this call has suspended.
    // It is not a coroutine itself: _makeLighterSteps takes its values into its own frame, so the
    // task does not depend on the lambda's captures.
    std::function<QCoro::Task<LighterResult>()> action = [self, repository, onStep, transport]() {
        return _makeLighterSteps(requireOwner(self), repository, onStep, transport);
    };
    QCoro::Task<LighterResult> running = service.exclusive(repository, std::move(action));
    co_return co_await running;
}

QCoro::Task<LighterResult> PartialConversion::_makeLighterSteps(GitService &service, GitRepository repository,
                                                                std::function<void(LighterStep)> onStep,
                                                                std::optional<GitTransport> transport)
{
    QPointer<GitService> self(&service);
    const QString folder = repository.path;
    LighterResult result;
    // Measured before anything else. On a resumed run the total includes packs that already lie in
    // the aside folder, because that folder is inside the objects folder.
    QCoro::Task<qint64> measuringBefore = lighterFolderBytes(lighterObjectsFolder(repository));
    result.before = co_await keepActionContext(std::move(measuringBefore));
    // What an unfinished merge, rebase, cherry-pick or revert holds is not all in references yet.
    QCoro::Task<> idle = GitWorkflow::_idle(service, repository, false);
    co_await keepActionContext(std::move(idle));
    std::optional<Record> record = _readRecord(repository);
    // Without a record, a promisor remote means the clone is already partial. With one, the
    // setting may come from the interrupted run, so the test is left out.
    if (!record) {
        QCoro::Task<std::optional<QString>> promisor = PartialClone::of(requireOwner(self)).promisorRemote(repository);
        const std::optional<QString> partial = co_await keepActionContext(std::move(promisor));
        if (partial)
            throw GitFailure(lighterPartialSentence);
    }
    QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> choosing =
        _lighterRemote(requireOwner(self), repository);
    const std::pair<std::optional<QString>, std::optional<QString>> choice =
        co_await keepActionContext(std::move(choosing));
    if (choice.first)
        throw GitFailure(*choice.first);
    const std::optional<QString> remote = choice.second;

    Conversion conversion;
    // Four states are told apart. Finished: only cleaning up is left. No aside folder but an old
    // pack missing: undoing is impossible, so the run is completed. No record, or a record with
    // all old packs in place: start afresh, after undoing. An aside folder with a record: the new
    // packs were already written, so only checking and deleting remain.
    if (record && record->finished) {
        // Only the final repack and the record's removal were left.
        conversion.tips = record->tips;
        lighterReport(onStep, LighterStep::removing);
        removeTreeNoFollow(lighterAsideFolder(repository));
    } else if (record && !isRealFolder(lighterAsideFolder(repository)) && !_oldPacksPresent(repository, *record)) {
        // The new packs are the only copies of what the missing old ones held: finish the run.
        conversion.tips = record->tips;
        QCoro::Task<> configuring = _configure(requireOwner(self), repository, *record);
        co_await keepActionContext(std::move(configuring));
        QCoro::Task<> finishing = _finish(requireOwner(self), repository, *record, transport, onStep);
        co_await keepActionContext(std::move(finishing));
    } else if (!record || !isRealFolder(lighterAsideFolder(repository))) {
        if (record) {
            // The result can be ignored: the branches above took the finished record and the
            // missing old packs, the two cases in which _undo gives up.
            QCoro::Task<bool> undoing = _undo(requireOwner(self), repository, *record);
            co_await keepActionContext(std::move(undoing));
        }
        QCoro::Task<Conversion> converting = _convert(requireOwner(self), repository, *remote, transport, onStep);
        conversion = co_await keepActionContext(std::move(converting));
    } else {
        // The aside folder is made after _configure has saved its record, so neither packing nor
        // configuring has to be repeated here. The tips come from the record because the packs
        // were built against those.
        conversion.tips = record->tips;
        QCoro::Task<> finishing = _finish(requireOwner(self), repository, *record, transport, onStep);
        co_await keepActionContext(std::move(finishing));
    }

    // Merges the packs of the run, which may share objects, and removes loose copies of packed
    // objects.
    try {
        const QStringList repack{u"repack"_s, u"-a"_s, u"-d"_s, u"-q"_s};
        QCoro::Task<QByteArray> repacking = requireOwner(self).run(folder, repack);
        co_await keepActionContext(std::move(repacking));
        const QStringList prune{u"prune-packed"_s, u"-q"_s};
        QCoro::Task<QByteArray> pruning = requireOwner(self).run(folder, prune);
        co_await keepActionContext(std::move(pruning));
    } catch (const GitFailure &) {
        // The conversion is complete without them.
    }
    // Up to this point an interruption leaves a finished record, and the next run repeats just the
    // cleaning and the repack.
    removeFileIfExists(lighterRecordPath(repository));

    QCoro::Task<LocalWork> reading = LocalWorkReads::localWork(requireOwner(self), repository, *remote,
                                                               conversion.tips);
    result.work = co_await keepActionContext(std::move(reading));
    result.work.deleted = conversion.deleted;
    QCoro::Task<qint64> measuringAfter = lighterFolderBytes(lighterObjectsFolder(repository));
    result.after = co_await keepActionContext(std::move(measuringAfter));
    co_return result;
}

QCoro::Task<PartialConversion::Conversion> PartialConversion::_convert(GitService &service, GitRepository repository,
                                                                      QString remote,
                                                                      std::optional<GitTransport> transport,
                                                                      std::function<void(LighterStep)> onStep)
{
    // The service may be destroyed while a command runs. After a suspension it is therefore
    // reached through the guarded pointer and requireOwner, not through the reference.
    QPointer<GitService> self(&service);
    const QString folder = repository.path;
    lighterReport(onStep, LighterStep::fetching);
    QCoro::Task<GitTransportInvocation> invoking = transportInvocation(service, transport);
    const GitTransportInvocation invocation = co_await keepActionContext(std::move(invoking));
    GitRunOptions network;
    network.environment = invocation.environment;
    // Zero leaves on-demand fetching enabled for these commands and replaces any value the
    // transport's environment brought along.
    network.environment.insert(u"GIT_NO_LAZY_FETCH"_s, u"0"_s);

    // No automatic maintenance: a repack started by the fetch would change the packs under the run.
    QStringList fetch = invocation.options;
    fetch << u"fetch"_s << u"--no-auto-maintenance"_s << u"--"_s << remote;
    QCoro::Task<QByteArray> fetching = requireOwner(self).run(folder, fetch, network);
    co_await keepActionContext(std::move(fetching));

    // Asks for the branches the remote has now, because tracking references also remain for
    // branches deleted there. The fetch comes first so that the clone holds the commits these
    // branches point to.
    QStringList listRemote = invocation.options;
    listRemote << u"ls-remote"_s << u"--heads"_s << u"--"_s << remote;
    GitRunOptions listing = network;
    listing.limit = listingOutputLimit;
    QCoro::Task<QByteArray> listingRemote = requireOwner(self).run(folder, listRemote, listing);
    const QByteArray heads = co_await keepActionContext(std::move(listingRemote));
    QStringList listed;
    QSet<QString> branches;
    for (const QByteArray &line : heads.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        listed.append(QString::fromLatin1(line.first(tab)));
        // The offset 11 is the length of "refs/heads/", so "refs/heads/fix/a" gives "fix/a".
        if (line.mid(tab + 1).startsWith("refs/heads/"))
            branches.insert(decodePath(line.mid(tab + 1 + 11)));
    }

    Conversion conversion;
    // A branch that moved between the fetch and this listing may point to a commit the clone
    // lacks. Such an id is dropped from the tips, while the branch name stays in the set above, so
    // it is not taken for a deleted branch.
    QCoro::Task<QList<LighterTyped>> typing = lighterObjectTypes(self, folder, listed);
    const QList<LighterTyped> typed = co_await keepActionContext(std::move(typing));
    QSet<QString> seenTips;
    for (const LighterTyped &object : typed) {
        if (object.type == u"commit"_s && !seenTips.contains(object.id)) {
            seenTips.insert(object.id);
            conversion.tips.append(object.id);
        }
    }

    // Looks for tracking references whose branch is gone from the remote. If "feature" still holds
    // 3 commits that no tip reaches, it is reported as 3 commits under "<remote>/feature". The
    // remote's HEAD entry is skipped because it is an alias, not a branch.
    const QString prefix = u"refs/remotes/"_s + remote + u'/';
    const QStringList tracking{u"for-each-ref"_s, u"--format=%(refname)"_s, prefix};
    GitRunOptions refListing;
    refListing.limit = listingOutputLimit;
    QCoro::Task<QByteArray> trackingRead = requireOwner(self).run(folder, tracking, refListing);
    const QByteArray trackingRefs = co_await keepActionContext(std::move(trackingRead));
    for (const QByteArray &line : trackingRefs.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString name = decodePath(line);
        const QString branch = name.mid(prefix.size());
        if (branch == u"HEAD"_s || branches.contains(branch))
            continue;
        QCoro::Task<qint64> counting =
            LocalWorkReads::commitsNotReached(requireOwner(self), folder, name, conversion.tips);
        const qint64 commits = co_await keepActionContext(std::move(counting));
        if (commits > 0)
            conversion.deleted.append(LocalRefWork{commits, remote + u'/' + branch});
    }

    // Without a tip nothing could be excluded as held by the remote, so every blob would be packed
    // again. Stopping before the record is written also keeps a later run from seeing an
    // interrupted conversion.
    if (conversion.tips.isEmpty())
        throw GitFailure(remote + u" has no branches to download old versions from. Nothing changed."_s);

    const QString packFolder = lighterPackFolder(repository);
    Record record;
    record.remote = remote;
    record.tips = conversion.tips;
    // Lists the packs to replace before any new one exists. A pack with a .keep file is left out,
    // so it is neither moved nor deleted.
    for (const QString &name : listFolderNoFollow(packFolder)) {
        if (!name.endsWith(u".pack"_s))
            continue;
        const QString base = name.chopped(5);
        if (kindOf(packFolder + u'/' + base + u".keep"_s) == EntryKind::absent)
            record.old.append(base);
    }
    // From here on an interrupted run can be recognised. The record has to exist before the first
    // new pack, or a later run could not tell old packs from new ones.
    _writeRecord(repository, record);

    lighterReport(onStep, LighterStep::packing);
    QCoro::Task<QStringList> rooting = lighterExtraRoots(self, repository);
    const QStringList roots = co_await keepActionContext(std::move(rooting));
    // First pack: commits and trees of all history, without the contents of files.
    const QStringList treesOnly{u"--all"_s, u"--reflog"_s, u"--indexed-objects"_s, u"--filter=blob:none"_s};
    QCoro::Task<> first = _pack(requireOwner(self), repository, record, treesOnly, lighterInputLines(roots));
    co_await keepActionContext(std::move(first));
    // Second pack: complete objects, blobs included, of what the remote's tips do not reach. The
    // roots stand before the "--not" line and are wanted; the tips after it are excluded.
    const QStringList everything{u"--all"_s, u"--reflog"_s, u"--indexed-objects"_s};
    const QByteArray localOnly =
        lighterInputLines(roots) + "--not\n" + lighterInputLines(conversion.tips);
    QCoro::Task<> second = _pack(requireOwner(self), repository, record, everything, localOnly);
    co_await keepActionContext(std::move(second));
    QCoro::Task<QStringList> checkoutRead = lighterCheckoutTips(self, folder);
    const QStringList checkouts = co_await keepActionContext(std::move(checkoutRead));
    if (!checkouts.isEmpty()) {
        // Third pack: the files of each checkout and pin, which the first pack left out and the
        // second omits when the remote has them.
        const QStringList checkoutArguments{u"--no-walk"_s, u"--indexed-objects"_s};
        QCoro::Task<LighterIds> objectListing =
            lighterObjectsOf(self, folder, checkoutArguments, lighterInputLines(checkouts));
        LighterIds objects = co_await keepActionContext(std::move(objectListing));
        QCoro::Task<QByteArray> joining = inBackground(&lighterIdInput, std::move(objects));
        const QByteArray objectInput = co_await keepActionContext(std::move(joining));
        // With no revision options pack-objects reads plain object ids from its input and packs
        // exactly those, so the list has to be complete.
        const QStringList none;
        QCoro::Task<> third = _pack(requireOwner(self), repository, record, none, objectInput);
        co_await keepActionContext(std::move(third));
    }

    // The remote has to be marked before old packs leave the folder; otherwise Git would treat the
    // blobs that then go missing as damage.
    QCoro::Task<> configuring = _configure(requireOwner(self), repository, record);
    co_await keepActionContext(std::move(configuring));

    const QString aside = lighterAsideFolder(repository);
    // From the moment this folder exists, the next run goes straight to the checks, so it must not
    // be made before all new packs are recorded.
    makePrivateFolder(aside);
    for (const QString &name : listFolderNoFollow(packFolder)) {
        // A multi-pack index refers to packs that are about to move, so it moves as well. The
        // added dot makes "pack-<hash>." match the .pack, .idx, .rev and other files of that pack
        // and nothing else.
        bool moves = name.startsWith(u"multi-pack-index"_s);
        for (qsizetype i = 0; !moves && i < record.old.size(); ++i)
            moves = name.startsWith(record.old[i] + u'.');
        if (moves)
            renameFile(packFolder + u'/' + name, aside + u'/' + name);
    }

    QCoro::Task<> finishing = _finish(requireOwner(self), repository, record, transport, onStep);
    co_await keepActionContext(std::move(finishing));
    co_return conversion;
}

// Takes the record by reference so that the caller goes on with the changed lists. Setting the
// same values twice has no further effect, which lets a resumed run call it again.
QCoro::Task<> PartialConversion::_configure(GitService &service, GitRepository repository, Record &record)
{
    QPointer<GitService> self(&service);
    const QString folder = repository.path;
    const QStringList promisor{u"config"_s, u"remote."_s + record.remote + u".promisor"_s, u"true"_s};
    QCoro::Task<QByteArray> marking = service.run(folder, promisor);
    co_await keepActionContext(std::move(marking));
    const QStringList filter{u"config"_s, u"remote."_s + record.remote + u".partialclonefilter"_s, u"blob:none"_s};
    QCoro::Task<QByteArray> filtering = requireOwner(self).run(folder, filter);
    co_await keepActionContext(std::move(filtering));

    // pack-objects may produce a pack under a name that was there before. It is then one of the
    // new packs and must not be moved aside and deleted with the old ones.
    for (const QString &created : std::as_const(record.created))
        record.old.removeAll(created);
    record.configured = true;
    _writeRecord(repository, record);
}

// Writes one pack from the given options and input, marks it and adds it to the record. The record
// is a reference, so the names pile up over the calls and _undo can remove every pack listed.
QCoro::Task<> PartialConversion::_pack(GitService &service, GitRepository repository, Record &record,
                                       QStringList arguments, QByteArray input)
{
    const QString packFolder = lighterPackFolder(repository);
    QStringList line{u"pack-objects"_s, u"-q"_s, u"--non-empty"_s};
    line += arguments;
    line << packFolder + u"/pack"_s;
    GitRunOptions options;
    options.input = std::move(input);
    options.timeout = lighterPackTimeout;
    QCoro::Task<QByteArray> packing = service.run(repository.path, line, options);
    const QByteArray output = co_await keepActionContext(std::move(packing));
    const QString hash = QString::fromLatin1(output.trimmed());
    // --non-empty writes no pack when there is nothing to put in it, for example when the clone
    // has no work of its own, and then no name is printed.
    if (hash.isEmpty())
        co_return;
    // The empty .promisor file tells Git that this pack belongs to a partial clone, so objects it
    // refers to may be absent. It is written before the record mentions the pack.
    writeNewFileFlushed(packFolder + u"/pack-"_s + hash + u".promisor"_s, QByteArrayView(), 0644);
    record.created.append(u"pack-"_s + hash);
    _writeRecord(repository, record);
}

QCoro::Task<> PartialConversion::_finish(GitService &service, GitRepository repository, Record record,
                                         std::optional<GitTransport> transport,
                                         std::function<void(LighterStep)> onStep)
{
    QPointer<GitService> self(&service);
    // The failure is carried out of the handlers as text because undoing has to be awaited, and
    // C++ does not allow co_await inside a catch block.
    std::optional<QString> reason;
    try {
        QCoro::Task<> verifying = _verifyAndTry(service, repository, record, transport, onStep);
        co_await keepActionContext(std::move(verifying));
    } catch (const GitFailure &failure) {
        reason = failure.message;
    } catch (...) {
        reason = describeError(std::current_exception());
    }
    if (reason) {
        QCoro::Task<bool> undoing = _undo(requireOwner(self), repository, record);
        // True means the old packs are back in place and the clone is as before; false means the
        // new packs had to stay. The message differs, but the call fails either way.
        const bool undone = co_await keepActionContext(std::move(undoing));
        throw GitFailure((undone ? lighterUndoneSentence : lighterKeptSentence) + *reason);
    }
    lighterReport(onStep, LighterStep::removing);
    // No later run may undo once the old packs start to go; the record goes after the final repack.
    record.finished = true;
    _writeRecord(repository, record);
    removeTreeNoFollow(lighterAsideFolder(repository));
}

// Runs while the old packs lie in the aside folder, so Git sees what the clone will hold
// afterwards. Any exception leaves through _finish, which then tries to undo.
QCoro::Task<> PartialConversion::_verifyAndTry(GitService &service, GitRepository repository, Record record,
                                               std::optional<GitTransport> transport,
                                               std::function<void(LighterStep)> onStep)
{
    QPointer<GitService> self(&service);
    const QString folder = repository.path;
    lighterReport(onStep, LighterStep::verifying);
    // The tips are those of the record, so a resumed run checks against the same boundary the
    // packs were made with, even if the remote has moved on.
    const QStringList &tips = record.tips;
    // Roots and checkouts are read again and not handed over, because a resumed run has none in
    // memory and a worktree may have changed meanwhile.
    QCoro::Task<QStringList> rooting = lighterExtraRoots(self, repository);
    const QStringList roots = co_await keepActionContext(std::move(rooting));
    QCoro::Task<QStringList> checkoutRead = lighterCheckoutTips(self, folder);
    const QStringList checkouts = co_await keepActionContext(std::move(checkoutRead));

    // One walk that has to succeed. The label begins the message, as in "Files of a checkout would
    // be missing." followed by Git's own words.
    struct Check {
        QString label;
        QStringList arguments;
        QByteArray input;
    };
    QList<Check> checks{
        {u"Commits or folders"_s, {u"--all"_s, u"--reflog"_s, u"--filter=blob:none"_s}, lighterInputLines(roots)},
        {u"Work only this clone has"_s,
         {u"--all"_s, u"--reflog"_s, u"--indexed-objects"_s},
         lighterKeptInput(roots, tips)},
    };
    if (!checkouts.isEmpty())
        checks.append(Check{u"Files of a checkout"_s, {u"--no-walk"_s, u"--indexed-objects"_s},
                            lighterInputLines(checkouts)});
    for (const Check &check : std::as_const(checks)) {
        // With --quiet only the exit status matters, and --missing=error makes an absent object a
        // failure.
        QStringList line{u"rev-list"_s, u"--quiet"_s, u"--objects"_s, u"--missing=error"_s};
        line += check.arguments;
        line << u"--stdin"_s;
        GitRunOptions options;
        options.input = check.input;
        options.timeout = lighterListingTimeout;
        std::optional<QString> missing;
        try {
            QCoro::Task<QByteArray> checking = requireOwner(self).run(folder, line, options);
            co_await keepActionContext(std::move(checking));
        } catch (const GitFailure &failure) {
            missing = failure.message;
        }
        if (missing)
            throw GitFailure(check.label + u" would be missing. "_s + *missing);
    }

    lighterReport(onStep, LighterStep::downloading);
    // A record without usable tips names no history to try, so the trial download is skipped.
    if (tips.isEmpty())
        co_return;
    // Follows the main line of the first tip to find an object that the conversion really left
    // out. Index 0 is the tip itself, so reaching index 128 takes 129 entries.
    const QStringList firstParents{u"rev-list"_s, u"--first-parent"_s, u"--max-count=129"_s, tips.first()};
    QCoro::Task<QByteArray> lineRead = requireOwner(self).run(folder, firstParents);
    const QByteArray lineOutput = co_await keepActionContext(std::move(lineRead));
    const QStringList commits = lighterDistinctLines(lineOutput);
    std::optional<QString> removed;
    // Looks at the ancestors 1, 2, 4 and so on up to 128, since old commits are more likely to
    // hold a file that is gone from the checkout. With 5 commits it tries 1, 2 and 4, and it stops
    // at the first hit.
    for (qsizetype position = 1; position <= 128 && position < commits.size() && !removed; position *= 2) {
        const QStringList objects{u"rev-list"_s, u"--objects"_s, u"--no-walk"_s, u"--missing=print"_s,
                                  commits[position]};
        QCoro::Task<QByteArray> listing = requireOwner(self).run(folder, objects, lighterListing());
        const QByteArray output = co_await keepActionContext(std::move(listing));
        for (const QByteArray &line : output.split('\n')) {
            // --missing=print lists an absent object as "?" and its id, without failing.
            if (line.startsWith('?')) {
                removed = QString::fromLatin1(line.mid(1));
                break;
            }
        }
    }
    // Downloads that one object to show that the remote serves single objects on demand, while the
    // old packs can still be restored. If none was missing, there is nothing to try.
    if (removed) {
        const QStringList ids{*removed};
        // No transport is the installed setup here, not the service's content transport.
        const GitTransport credentials = transport.value_or(GitTransport());
        QCoro::Task<> downloading =
            PartialClone::of(requireOwner(self)).ensureObjects(repository, ids, credentials);
        co_await keepActionContext(std::move(downloading));
    }
}

// Each old pack needs both its data and its index as regular files, since Git cannot use one
// without the other. An empty list gives true, as in a clone that had only loose objects.
bool PartialConversion::_oldPacksPresent(const GitRepository &repository, const Record &record)
{
    const QString packFolder = lighterPackFolder(repository);
    for (const QString &name : record.old)
        for (const QString &extension : {u"pack"_s, u"idx"_s})
            if (kindOf(packFolder + u'/' + name + u'.' + extension) != EntryKind::file)
                return false;
    return true;
}

// Returns true when the old packs are back and the traces of the run are gone, false when the new
// packs have to stay. In the second case the record and the configuration stay too, so a later run
// can complete the work.
QCoro::Task<bool> PartialConversion::_undo(GitService &service, GitRepository repository, Record record)
{
    QPointer<GitService> self(&service);
    const QString packFolder = lighterPackFolder(repository);
    const QString aside = lighterAsideFolder(repository);
    if (isRealFolder(aside)) {
        // Restores by renaming and overwrites nothing: a file whose name is already in the pack
        // folder stays aside and goes with the folder.
        for (const QString &name : listFolderNoFollow(aside))
            if (kindOf(packFolder + u'/' + name) == EntryKind::absent)
                renameFile(aside + u'/' + name, packFolder + u'/' + name);
        removeTreeNoFollow(aside);
    }
    // Without every old pack the new ones may be the only copies of some objects.
    if (record.finished || !_oldPacksPresent(repository, record))
        co_return false;
    // The .pack file goes last, so a stop in between does not leave an index that points to a
    // missing pack.
    for (const QString &name : std::as_const(record.created))
        for (const QString &extension : {u"promisor"_s, u"bitmap"_s, u"rev"_s, u"idx"_s, u"pack"_s})
            removeFileIfExists(packFolder + u'/' + name + u'.' + extension);
    const QString recordPath = lighterRecordPath(repository);
    // The record's existence counts as well, because a run may have stopped after setting a key
    // but before it saved configured. The unsetting is optional since git config --unset exits
    // with an error when the key is not there.
    if (record.configured || kindOf(recordPath) != EntryKind::absent) {
        GitRunOptions optional;
        optional.optional = true;
        const QStringList keys{u"promisor"_s, u"partialclonefilter"_s};
        for (const QString &key : keys) {
            const QStringList unset{u"config"_s, u"--unset"_s, u"remote."_s + record.remote + u'.' + key};
            QCoro::Task<QByteArray> unsetting = requireOwner(self).run(repository.path, unset, optional);
            co_await keepActionContext(std::move(unsetting));
        }
    }
    // Last of all, so that an undo that was itself interrupted is found and repeated by the next
    // run.
    removeFileIfExists(recordPath);
    co_return true;
}

}  // namespace quorl
