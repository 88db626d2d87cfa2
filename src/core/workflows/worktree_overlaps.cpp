/*
 * Two separate jobs are done here by reading data already at hand or the file system.
 * worktreeOverlaps flattens the paths of each health into one hash-sorted vector, turns runs of
 * equal paths into pairs of worktree indexes, and groups those pairs into entries stored under
 * both worktrees. WorktreeLocation::find climbs from a folder until it meets a ".git" entry and
 * follows Git's pointer files when that entry is a file; of runs the same walk in the background.
 * No state is kept between calls.
 */
#include "core/workflows/worktree_overlaps.h"

#include "core/platform/background.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QCoroFuture>
#include <QDir>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Only the last segment is compared, with case: "app/yarn.lock" matches, "yarn.lock/notes" does
// not. Without a slash lastIndexOf gives -1, so mid(0) is the whole path.
bool isLockFile(QStringView path)
{
    static constexpr QStringView lockFiles[] = {
        u"pubspec.lock", u"package-lock.json", u"yarn.lock", u"pnpm-lock.yaml",   u"bun.lock",
        u"Cargo.lock",   u"uv.lock",           u"Podfile.lock", u"Package.resolved",
    };
    const QStringView last = path.mid(path.lastIndexOf(u'/') + 1);
    return std::find(std::begin(lockFiles), std::end(lockFiles), last) != std::end(lockFiles);
}

// The small ".git" and "commondir" files; anything larger is not one Git wrote.
constexpr qint64 pointerFileLimit = 64 * 1024;

// The result is joined but not cleaned, so ".." segments stay in it until resolvedPath is called.
QString relativeTo(const QString &base, const QString &path)
{
    return path.startsWith(u'/') ? path : base + u'/' + path;
}

// The common Git folder named by the ".git" file at gitFile in folder, or none.
std::optional<QString> commonDirOfFile(const QString &folder, const QString &gitFile)
{
    const QString text = QString::fromUtf8(readWholeFile(gitFile, pointerFileLimit)).trimmed();
    if (!text.startsWith(u"gitdir:"_s))
        return std::nullopt;
    // 7 is the length of "gitdir:". A relative target counts from the folder that holds the ".git"
    // file.
    const QString gitDir = relativeTo(folder, text.mid(7).trimmed());
    // A linked worktree's Git folder has a "commondir" file, relative to that folder:
    // "/r/.git/worktrees/a" with "../.." leads to "/r/.git". Without the file, as in a submodule,
    // the Git folder is itself the common one.
    const std::optional<QByteArray> common = readWholeFileIfExists(gitDir + u"/commondir"_s, pointerFileLimit);
    if (!common)
        return resolvedPath(gitDir);
    return resolvedPath(relativeTo(gitDir, QString::fromUtf8(*common).trimmed()));
}

}  // namespace

QString WorktreeOverlap::describe() const
{
    // Two paths are spelled out and the rest counted: five paths end in "a, b (+3)".
    QString text = u"Overlaps with "_s + name + u": "_s + paths.mid(0, 2).join(u", "_s);
    if (paths.size() > 2)
        text += u" (+"_s + QString::number(paths.size() - 2) + u')';
    return text;
}

QHash<QString, QList<WorktreeOverlap>> worktreeOverlaps(const QList<WorktreeHealth> &healths)
{
    // Every (path, worktree) is sorted by the path's hash, so that each run of equal paths names the
    // worktrees that share it and only the pairs that really meet are visited. The texts are the
    // healths' own, which outlive this call.
    struct Held {
        size_t hash;
        int worktree;
        const QString *path;
    };
    std::vector<Held> held;
    // An upper bound for the reservation, since lock files are counted here but skipped below.
    qsizetype total = 0;
    for (const WorktreeHealth &health : healths)
        total += health.ownPaths.size() + health.changedPaths.size();
    held.reserve(size_t(total));
    for (int worktree = 0; worktree < healths.size(); ++worktree) {
        const WorktreeHealth &health = healths[worktree];
        // A path may stand in both lists of one health; the repeated worktree is dropped when
        // holders is filled.
        for (const QStringList *list : {&health.ownPaths, &health.changedPaths})
            for (const QString &path : *list)
                if (!isLockFile(path))
                    held.push_back(Held{qHash(path), worktree, &path});
    }
    // Ordering equal hashes by worktree keeps holders ascending and puts repeats side by side, so
    // comparing with holders.back() is enough to remove them.
    std::sort(held.begin(), held.end(), [](const Held &a, const Held &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.worktree < b.worktree;
    });

    std::vector<std::tuple<int, int, const QString *>> shared;  // (first worktree, second, path)
    std::vector<int> holders;
    for (size_t start = 0; start < held.size();) {
        size_t end = start + 1;
        while (end < held.size() && held[end].hash == held[start].hash)
            ++end;
        // Equal hashes of different texts are told apart here; runs are short.
        for (size_t first = start; first < end; ++first) {
            // A null path was already gathered with an earlier equal text of this run. The local
            // pointer stays usable after the entry itself is cleared below.
            const QString *path = held[first].path;
            if (!path)
                continue;
            holders.clear();
            for (size_t other = first; other < end; ++other) {
                if (held[other].path && (other == first || *held[other].path == *path)) {
                    if (holders.empty() || holders.back() != held[other].worktree)
                        holders.push_back(held[other].worktree);
                    held[other].path = nullptr;
                }
            }
            // Holders 0, 2 and 5 give the pairs (0, 2), (0, 5) and (2, 5), the lower index first.
            for (size_t a = 0; a + 1 < holders.size(); ++a)
                for (size_t b = a + 1; b < holders.size(); ++b)
                    shared.emplace_back(holders[a], holders[b], path);
        }
        start = end;
    }
    // Brings the paths of one pair together; their own order is settled per group below.
    std::sort(shared.begin(), shared.end(), [](const auto &a, const auto &b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });

    QStringList names;
    for (const WorktreeHealth &health : healths)
        names.append(health.name());
    QHash<QString, QList<WorktreeOverlap>> overlaps;
    for (size_t start = 0; start < shared.size();) {
        const int first = std::get<0>(shared[start]);
        const int second = std::get<1>(shared[start]);
        size_t end = start;
        QStringList paths;
        for (; end < shared.size() && std::get<0>(shared[end]) == first && std::get<1>(shared[end]) == second; ++end)
            paths.append(*std::get<2>(shared[end]));
        std::sort(paths.begin(), paths.end());
        // Each side gets the same paths under the other's name.
        overlaps[healths[first].path].append(WorktreeOverlap{names[second], paths});
        overlaps[healths[second].path].append(WorktreeOverlap{names[first], paths});
        start = end;
    }
    return overlaps;
}

std::optional<WorktreeLocation> WorktreeLocation::find(const QString &folder, int maxDepth)
{
    QString current = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    try {
        // The given folder is step 0, so maxDepth counts parents: 0 looks at the folder alone.
        for (int step = 0; step <= maxDepth; ++step) {
            const QString gitPath = current == u"/"_s ? u"/.git"_s : current + u"/.git"_s;
            const EntryKind kind = kindOf(gitPath);
            if (kind == EntryKind::folder)
                return WorktreeLocation{current, resolvedPath(gitPath)};
            if (kind == EntryKind::file) {
                const std::optional<QString> common = commonDirOfFile(current, gitPath);
                // A broken pointer ends the search; climbing on could assign the folder to an
                // outer repository.
                if (!common)
                    return std::nullopt;
                return WorktreeLocation{current, *common};
            }
            const QString parent = QDir::cleanPath(current + u"/.."_s);
            // A parent equal to the folder itself means that the top has been reached.
            if (parent == current)
                return std::nullopt;
            current = parent;
        }
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<WorktreeLocation>> WorktreeLocation::of(QString folder, int maxDepth)
{
    // The current folder is the process's, so the path is made absolute before the job moves.
    const QString absolute = QDir::current().absoluteFilePath(folder);
    QFuture<BackgroundOutcome<std::optional<WorktreeLocation>>> future =
        startInBackground(&WorktreeLocation::find, absolute, maxDepth);
    BackgroundOutcome<std::optional<WorktreeLocation>> outcome = co_await future;
    co_return outcome.take();
}

}  // namespace quorl
