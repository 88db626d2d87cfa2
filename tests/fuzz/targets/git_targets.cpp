// Targets of the parsers of Git's output: status, references, the worktree list, the log and a
// commit's changes.
//
// The first byte of an input picks its mode. Even: the rest is Git's output as read, and what the
// parser returns must be consistent with those bytes. Odd: the rest is a list of fields (split at
// NUL) from which the target writes the output Git would print, and the parser must give back
// exactly those fields.

#include "targets/fuzz_targets.h"

#include "core/git/git_history.h"
#include "core/git/git_snapshot.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <QSet>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype fieldLimit = 64;

QList<QByteArray> nulItems(QByteArrayView bytes) { return bytes.toByteArray().split('\0'); }

// The non-empty fields of a generated input, at most fieldLimit.
QList<QByteArray> fields(QByteArrayView bytes)
{
    QList<QByteArray> out;
    for (const QByteArray &field : nulItems(bytes)) {
        if (!field.isEmpty())
            out.append(field);
        if (out.size() == fieldLimit)
            break;
    }
    return out;
}

// Fields that are valid UTF-8 (the parts of Git's output that are not paths are text).
QList<QByteArray> textFields(QByteArrayView bytes)
{
    QList<QByteArray> out;
    for (const QByteArray &field : fields(bytes))
        if (QString::fromUtf8(field).toUtf8() == field)
            out.append(field);
    return out;
}

// An object id made from a number, 40 hexadecimal digits.
QByteArray oidOf(qsizetype n)
{
    return QByteArray::number(qulonglong(n) * 2654435761u + 17, 16).rightJustified(40, '0').right(40);
}

// A path that the parser gave: it must encode back to bytes that decode to it again, and those bytes
// must be the whole of one output item (or, with a prefix, its end).
void checkPathFrom(const QString &path, const QList<QByteArray> &items, bool suffix, const std::string &what)
{
    const QByteArray bytes = encodePath(path);
    QUORL_FUZZ_CHECK(decodePath(bytes) == path, what + " " + quoted(bytes));
    const bool found = std::any_of(items.begin(), items.end(), [&](const QByteArray &item) {
        return suffix ? item.endsWith(bytes) : item == bytes;
    });
    QUORL_FUZZ_CHECK(found, what + " " + quoted(bytes) + " is not in the output");
}

template<typename Parse>
auto parsedOrNone(Parse parse) -> std::optional<decltype(parse())>
{
    try {
        return parse();
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// ---- status ----

void checkStatusOutput(QByteArrayView bytes)
{
    const QByteArray output = bytes.toByteArray();
    const auto parsed = parsedOrNone([&] { return parseStatus(output); });
    if (!parsed)
        return;
    const QList<QByteArray> items = nulItems(bytes);
    QUORL_FUZZ_CHECK(parsed->changes.size() <= 2 * items.size(), quoted(bytes));
    for (const GitChange &change : parsed->changes) {
        QUORL_FUZZ_CHECK(!change.path.isEmpty(), "an empty path from " + quoted(bytes));
        checkPathFrom(change.path, items, true, "path");
        if (change.oldPath)
            checkPathFrom(*change.oldPath, items, false, "source");
        switch (change.scope) {
        case ChangeScope::staged:
            QUORL_FUZZ_CHECK(change.afterRef == u":"_s && change.beforeRef, quoted(bytes));
            break;
        case ChangeScope::unstaged:
            QUORL_FUZZ_CHECK(change.beforeRef == u":"_s && !change.afterRef, quoted(bytes));
            break;
        case ChangeScope::untracked:
            QUORL_FUZZ_CHECK(change.status == u"?"_s && !change.beforeRef && change.beforeAbsent, quoted(bytes));
            break;
        case ChangeScope::conflict:
            QUORL_FUZZ_CHECK(change.beforeRef && change.status.size() == 2, quoted(bytes));
            break;
        case ChangeScope::commit:
            QUORL_FUZZ_CHECK(false, "a commit change in the status");
        }
    }
}

// Each field is a path; its position picks an ordinary change, an untracked file, a rename (its
// source the path with "~" after it) or a conflict.
void checkStatusWritten(QByteArrayView bytes)
{
    const QList<QByteArray> paths = fields(bytes);
    const QByteArray head = oidOf(1);
    QByteArray output = "# branch.oid " + head + "\0# branch.head main\0"_ba;
    QList<GitChange> expected;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QByteArray &path = paths[i];
        GitChange change;
        change.path = decodePath(path);
        switch ((quint8(path[0]) + i) % 4) {
        case 0:
            output += "1 .M N... 100644 100644 100644 " + oidOf(i) + ' ' + oidOf(i) + ' ' + path + '\0';
            change.scope = ChangeScope::unstaged;
            change.status = u"M"_s;
            break;
        case 1:
            output += "? " + path + '\0';
            change.scope = ChangeScope::untracked;
            change.status = u"?"_s;
            break;
        case 2:
            output += "2 R. N... 100644 100644 100644 " + oidOf(i) + ' ' + oidOf(i) + " R100 " + path + '\0' + path
                      + "~\0"_ba;
            change.oldPath = decodePath(path + '~');
            change.scope = ChangeScope::staged;
            change.status = u"R"_s;
            break;
        default:
            output += "u UU N... 100644 100644 100644 100644 " + oidOf(i) + ' ' + oidOf(i + 1) + ' ' + oidOf(i + 2)
                      + ' ' + path + '\0';
            change.scope = ChangeScope::conflict;
            change.status = u"UU"_s;
            break;
        }
        expected.append(change);
    }
    const ParsedStatus parsed = parseStatus(output);
    QUORL_FUZZ_CHECK(parsed.head == QString::fromLatin1(head) && parsed.branch == u"main"_s, quoted(output));
    QUORL_FUZZ_CHECK(parsed.changes.size() == expected.size(), quoted(output));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const GitChange &change = parsed.changes[i];
        QUORL_FUZZ_CHECK(change.path == expected[i].path && encodePath(change.path) == paths[i], quoted(output));
        QUORL_FUZZ_CHECK(change.oldPath == expected[i].oldPath, quoted(output));
        QUORL_FUZZ_CHECK(change.scope == expected[i].scope && change.status == expected[i].status, quoted(output));
    }
}

// ---- references ----

void checkReferencesOutput(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // The first byte splits the rest into the fetch refspecs and the references.
    const QByteArrayView rest = bytes.sliced(1);
    const qsizetype split = qsizetype(quint8(bytes[0])) * rest.size() / 256;
    const QByteArray fetch = rest.first(split).toByteArray();
    const QByteArray references = rest.sliced(split).toByteArray();
    const auto parsed = parsedOrNone([&] { return parseBranchReferences(references, fetch); });
    if (!parsed)
        return;
    for (const GitReference &reference : parsed->references)
        QUORL_FUZZ_CHECK(reference.name.startsWith(u"refs/"_s), reference.name.toStdString());
    // Each branch is also a reference, in the same order.
    qsizetype at = 0;
    for (const GitBranch &branch : parsed->branches) {
        const QString prefix = branch.isRemote ? u"refs/remotes/"_s : u"refs/heads/"_s;
        QUORL_FUZZ_CHECK(branch.fullRef.startsWith(prefix) && branch.name == branch.fullRef.mid(prefix.size()),
                         branch.fullRef.toStdString());
        while (at < parsed->references.size()
               && (parsed->references[at].name != branch.fullRef || parsed->references[at].oid != branch.oid))
            ++at;
        QUORL_FUZZ_CHECK(at < parsed->references.size(), branch.fullRef.toStdString() + " is not a reference");
        ++at;
        QUORL_FUZZ_CHECK(branch.ahead >= 0 && branch.behind >= 0, quoted(references));
        QUORL_FUZZ_CHECK(!branch.gone || (branch.ahead == 0 && branch.behind == 0), quoted(references));
        QUORL_FUZZ_CHECK(!branch.remote || branch.isRemote, quoted(references));
        (void)branch.displayName();
    }
}

// Each field is a branch name: local or remote-tracking by its position, with ahead and behind
// counts from its first bytes. One remote, "origin", fetches refs/heads/* into refs/remotes/origin/*.
void checkReferencesWritten(QByteArrayView bytes)
{
    const QList<QByteArray> names = textFields(bytes);
    const QByteArray fetch = "remote.origin.fetch\n+refs/heads/*:refs/remotes/origin/*\0"_ba;
    QByteArray output;
    QList<GitBranch> expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray &name = names[i];
        GitBranch branch;
        branch.isRemote = i % 2 == 1;
        branch.isHead = i == 0;
        branch.name = QString::fromUtf8(branch.isRemote ? "origin/" + name : name);
        branch.fullRef = u"refs/"_s + (branch.isRemote ? u"remotes/"_s : u"heads/"_s) + branch.name;
        branch.oid = QString::fromLatin1(oidOf(i));
        if (branch.isRemote)
            branch.remote = u"origin"_s;
        QByteArray track;
        if (!branch.isRemote) {
            branch.upstream = u"refs/remotes/origin/"_s + QString::fromUtf8(name);
            branch.ahead = quint8(name[0]) % 3 == 0 ? 0 : quint8(name[0]);
            branch.behind = name.size() % 2 == 0 ? 0 : int(name.size());
            QByteArrayList counts;
            if (branch.ahead)
                counts.append("ahead " + QByteArray::number(branch.ahead));
            if (branch.behind)
                counts.append("behind " + QByteArray::number(branch.behind));
            if (!counts.isEmpty())
                track = '[' + counts.join(", ") + ']';
        }
        // Records of for-each-ref end with a newline after their last NUL.
        output += (i ? "\n" : "") + branch.fullRef.toUtf8() + '\0' + (branch.isHead ? "*" : " ") + '\0'
                  + branch.oid.toLatin1() + "\0\0\0"_ba + (branch.upstream ? branch.upstream->toUtf8() : QByteArray())
                  + '\0' + track + '\0';
        expected.append(branch);
    }
    output += '\n';
    const BranchReferences parsed = parseBranchReferences(output, fetch);
    QUORL_FUZZ_CHECK(parsed.branches == expected, quoted(output));
    QUORL_FUZZ_CHECK(parsed.references.size() == expected.size(), quoted(output));
}

// ---- worktrees ----

void checkWorktreesOutput(QByteArrayView bytes)
{
    const QByteArray output = bytes.toByteArray();
    const auto parsed = parsedOrNone([&] { return parseWorktrees(output); });
    if (!parsed)
        return;
    QList<QByteArray> paths;
    for (const QByteArray &item : nulItems(bytes))
        if (item.startsWith("worktree "))
            paths.append(item.mid(9));
    QUORL_FUZZ_CHECK(parsed->size() <= paths.size(), quoted(bytes));
    for (qsizetype i = 0; i < parsed->size(); ++i) {
        const GitWorktree &worktree = parsed->at(i);
        QUORL_FUZZ_CHECK(worktree.isMain == (i == 0), quoted(bytes));
        checkPathFrom(worktree.path, paths, false, "worktree");
        QUORL_FUZZ_CHECK(!worktree.branchRef || !worktree.branch.contains(u"refs/heads/"_s)
                             || worktree.branchRef->count(u"refs/heads/"_s) > 1,
                         quoted(bytes));
        (void)worktree.fullBranchRef();
    }
}

// Each field is a worktree path; by its position the worktree is on a branch named after its
// index, detached, locked or prunable.
void checkWorktreesWritten(QByteArrayView bytes)
{
    const QList<QByteArray> paths = fields(bytes);
    QByteArray output;
    QList<GitWorktree> expected;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        GitWorktree worktree;
        worktree.path = decodePath(paths[i]);
        worktree.head = QString::fromLatin1(oidOf(i));
        worktree.isMain = i == 0;
        output += "worktree " + paths[i] + "\0HEAD "_ba + oidOf(i) + '\0';
        if (i % 4 == 1) {
            output += "detached\0"_ba;
            worktree.branch = u"Detached HEAD"_s;
        } else {
            const QByteArray ref = "refs/heads/work-" + QByteArray::number(i);
            output += "branch " + ref + '\0';
            worktree.branchRef = QString::fromLatin1(ref);
            worktree.branch = worktree.branchRef->mid(11);
        }
        if (i % 4 == 2) {
            output += "locked\0"_ba;
            worktree.locked = true;
        } else if (i % 4 == 3) {
            output += "prunable gitdir file points to non-existent location\0"_ba;
            worktree.prunable = true;
        }
        output += '\0';
        expected.append(worktree);
    }
    const QList<GitWorktree> parsed = parseWorktrees(output);
    QUORL_FUZZ_CHECK(parsed == expected, quoted(output));
    for (qsizetype i = 0; i < parsed.size(); ++i)
        QUORL_FUZZ_CHECK(encodePath(parsed[i].path) == paths[i], quoted(output));
}

// ---- log ----

void checkLogOutput(QByteArrayView bytes)
{
    const QByteArray output = bytes.toByteArray();
    const QList<GitCommit> commits = parseLog(output);
    QUORL_FUZZ_CHECK(commits.size() == (output.count('\0') + 1) / 5, quoted(bytes));
    for (const GitCommit &commit : commits)
        for (const QString &parent : commit.parents)
            QUORL_FUZZ_CHECK(!parent.isEmpty() && !parent.contains(u' '), quoted(bytes));
}

// Fields five at a time are a commit's id, parents (split at spaces), author, date and subject.
void checkLogWritten(QByteArrayView bytes)
{
    const QList<QByteArray> all = textFields(bytes);
    QByteArray output;
    QList<GitCommit> expected;
    for (qsizetype i = 0; i + 5 <= all.size(); i += 5) {
        GitCommit commit;
        commit.oid = QString::fromUtf8(all[i]);
        for (const QByteArray &parent : all[i + 1].split(' '))
            if (!parent.isEmpty())
                commit.parents.append(QString::fromUtf8(parent));
        commit.author = QString::fromUtf8(all[i + 2]);
        commit.date = QString::fromUtf8(all[i + 3]);
        commit.subject = QString::fromUtf8(all[i + 4]);
        // "log -z" puts a NUL between commits, none after the last.
        output += (i ? "\0"_ba : QByteArray()) + all[i] + '\0' + all[i + 1] + '\0' + all[i + 2] + '\0' + all[i + 3]
                  + '\0' + all[i + 4];
        expected.append(commit);
    }
    const QList<GitCommit> parsed = parseLog(output);
    QUORL_FUZZ_CHECK(parsed == expected, quoted(output));
}

// ---- a commit's changes ----

void checkCommitChangesOutput(QByteArrayView bytes)
{
    CommitChangesOutput output;
    output.bytes = bytes.toByteArray();
    output.commit = QString::fromLatin1(oidOf(2));
    if (!bytes.isEmpty() && (quint8(bytes[0]) & 2))
        output.parent = QString::fromLatin1(oidOf(1));
    const auto parsed = parsedOrNone([&] { return parseCommitChanges(output); });
    if (!parsed)
        return;
    const QList<QByteArray> items = nulItems(bytes);
    QUORL_FUZZ_CHECK(parsed->size() <= items.size() / 2, quoted(bytes));
    for (const GitChange &change : *parsed) {
        QUORL_FUZZ_CHECK(!change.path.isEmpty(), quoted(bytes));
        checkPathFrom(change.path, items, false, "path");
        if (change.oldPath)
            checkPathFrom(*change.oldPath, items, false, "source");
        QUORL_FUZZ_CHECK(change.scope == ChangeScope::commit && change.afterRef == output.commit
                             && change.beforeRef == output.parent,
                         quoted(bytes));
        QUORL_FUZZ_CHECK(change.oldPath.has_value() == (change.status.startsWith(u'R') || change.status.startsWith(u'C')),
                         quoted(bytes));
        (void)change.id();
    }
}

// Each field is a path; by its position the change is added, modified, deleted, renamed or copied
// (the source the path with "~" after it).
void checkCommitChangesWritten(QByteArrayView bytes)
{
    static const char *const statuses[] = {"A", "M", "D", "R087", "C100", "T"};
    const QList<QByteArray> paths = fields(bytes);
    CommitChangesOutput output;
    output.parent = QString::fromLatin1(oidOf(1));
    output.commit = QString::fromLatin1(oidOf(2));
    QList<GitChange> expected;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QByteArray status = statuses[(quint8(paths[i][0]) + i) % 6];
        GitChange change;
        change.path = decodePath(paths[i]);
        change.status = QString::fromLatin1(status);
        change.scope = ChangeScope::commit;
        change.beforeRef = output.parent;
        change.afterRef = output.commit;
        change.beforeAbsent = status == "A";
        change.afterAbsent = status == "D";
        output.bytes += status + '\0';
        if (status.startsWith('R') || status.startsWith('C')) {
            change.oldPath = decodePath(paths[i] + '~');
            output.bytes += paths[i] + "~\0"_ba;
        }
        output.bytes += paths[i] + '\0';
        expected.append(change);
    }
    const QList<GitChange> parsed = parseCommitChanges(output);
    QUORL_FUZZ_CHECK(parsed == expected, quoted(output.bytes));
}

void byMode(QByteArrayView input, void (*asRead)(QByteArrayView), void (*written)(QByteArrayView))
{
    if (input.isEmpty())
        return;
    if (quint8(input[0]) % 2 == 0)
        asRead(input.sliced(1));
    else
        written(input.sliced(1));
}

}  // namespace

void fuzzStatus(QByteArrayView input) { byMode(input, checkStatusOutput, checkStatusWritten); }
void fuzzReferences(QByteArrayView input) { byMode(input, checkReferencesOutput, checkReferencesWritten); }
void fuzzWorktrees(QByteArrayView input) { byMode(input, checkWorktreesOutput, checkWorktreesWritten); }
void fuzzLog(QByteArrayView input) { byMode(input, checkLogOutput, checkLogWritten); }
void fuzzCommitChanges(QByteArrayView input) { byMode(input, checkCommitChangesOutput, checkCommitChangesWritten); }

}  // namespace quorl::fuzz
