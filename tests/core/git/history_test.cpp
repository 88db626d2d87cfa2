// History pages and searches, and the changes of one commit.

#include "core/git/git_history.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the commits, so a comparison checks sequence as well as content unless the
// caller sorts first.
QStringList subjects(const QList<GitCommit> &commits)
{
    QStringList out;
    for (const GitCommit &c : commits)
        out << c.subject;
    return out;
}

// A commit of the current tree on top of parent that no branch points at.
QString looseCommit(TestRepo &repo, const QString &parent, const QString &message)
{
    // commit-tree only writes the object and prints its id; HEAD, the index and the working tree
    // stay put. The commit is therefore reachable only through the reference the caller then
    // points at it.
    return repo.gitText({u"commit-tree"_s, u"HEAD^{tree}"_s, u"-p"_s, parent, u"-m"_s, message});
}

// Ends every item with NUL, the last one included. An empty item still leaves its own NUL, which
// is how a commit without parents appears in the log bytes.
QByteArray nulEnded(const QList<QByteArray> &items)
{
    QByteArray out;
    // The NUL has to be a char: appending the literal "\0" would add an empty C string and the
    // fields would run together.
    for (const QByteArray &item : items)
        out += item + '\0';
    return out;
}

}  // namespace

TEST(HistoryParse, GroupsOfFive)
{
    const QByteArray a(40, 'a');
    const QByteArray b(40, 'b');
    // Five fields make a commit: id, parents split by spaces, author, date, subject. The ten items
    // give two commits; the id and "cut" after them are a third that breaks off, which must be
    // dropped rather than returned half filled.
    const QByteArray bytes = nulEnded({a, b + ' ' + a, "Ann", "2026-01-01T00:00:00+00:00", "merge: caf\xe9", b, "", "Bob",
                                  "2026-01-01T00:01:00Z", "root"})
                             + a + '\0' + "cut";
    const QList<GitCommit> commits = parseLog(bytes);
    ASSERT_EQ(commits.size(), 2);
    EXPECT_EQ(commits[0].oid, QString::fromLatin1(a));
    EXPECT_EQ(commits[0].parents, (QStringList{QString::fromLatin1(b), QString::fromLatin1(a)}));
    EXPECT_EQ(commits[0].author, u"Ann"_s);
    EXPECT_EQ(commits[0].date, u"2026-01-01T00:00:00+00:00"_s);
    // A lone 0xE9 byte is not valid UTF-8, so it becomes one replacement character instead of
    // failing the whole page.
    EXPECT_EQ(commits[0].subject, u"merge: caf\uFFFD"_s);
    // An empty parents field must give an empty list, not a list holding one empty string.
    EXPECT_TRUE(commits[1].parents.isEmpty());
    EXPECT_TRUE(parseLog({}).isEmpty());
}

TEST(HistoryParse, CommitChanges)
{
    const QString parent = QString(40, u'p');
    const QString commit = QString(40, u'c');
    CommitChangesOutput output;
    // A status is followed by one path, or by two for R and C, old before new. The 14 fields here
    // thus make 6 changes; taking one path after R100 would read "new name.txt" as the next
    // status.
    output.bytes = nulEnded({"M", "a.txt", "R100", "old name.txt", "new name.txt", "C075", "src.txt", "copy.txt", "A",
                        "caf\xe9.txt", "D", "gone.txt", "T", "link"});
    output.parent = parent;
    output.commit = commit;
    const QList<GitChange> changes = parseCommitChanges(output);
    ASSERT_EQ(changes.size(), 6);
    // The id joins scope, both commits and path, so the same file changed in another commit gets a
    // different id.
    EXPECT_EQ(changes[0].id(), u"commit:"_s + parent + u':' + commit + u":a.txt"_s);
    // The similarity score stays in the status, while the label reduces it to a word.
    EXPECT_EQ(changes[1].status, u"R100"_s);
    EXPECT_EQ(changes[1].oldPath, u"old name.txt"_s);
    EXPECT_EQ(changes[1].path, u"new name.txt"_s);
    EXPECT_EQ(changes[1].statusLabel(), u"Renamed"_s);
    EXPECT_EQ(changes[2].oldPath, u"src.txt"_s);
    // Unlike a subject, a path must survive decoding without loss: encoding it again has to give
    // the very bytes Git printed, or the file could not be addressed.
    EXPECT_EQ(encodePath(changes[3].path), QByteArray("caf\xe9.txt"));
    EXPECT_TRUE(changes[3].beforeAbsent);
    EXPECT_FALSE(changes[3].afterAbsent);
    EXPECT_TRUE(changes[4].afterAbsent);
    EXPECT_FALSE(changes[4].beforeAbsent);
    EXPECT_EQ(changes[5].status, u"T"_s);
    for (const GitChange &c : changes) {
        EXPECT_EQ(c.scope, ChangeScope::commit);
        EXPECT_EQ(c.beforeRef, parent);
        EXPECT_EQ(c.afterRef, commit);
        // The input carries only statuses and paths, so there is no object id to fill in.
        EXPECT_EQ(c.beforeObject, std::nullopt);
    }

    // Without a parent there is no before reference. The rename at the end lacks its second path,
    // so it is left out and only the addition remains.
    output.parent.reset();
    output.bytes = nulEnded({"A", "a.txt", "R100", "only old"});
    const QList<GitChange> root = parseCommitChanges(output);
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root[0].beforeRef, std::nullopt);
    EXPECT_TRUE(root[0].beforeAbsent);

    // A malformed status throws, whereas the record cut short above is merely skipped.
    output.bytes = nulEnded({"M\xff", "a.txt"});
    EXPECT_THROW(parseCommitChanges(output), FormatError);
}

// Each extra commit hangs on just one kind of reference, so a subject that is present or missing
// tells which references the log walked.
TEST(History, PagesLeaveOutTheStashAndTheAppsOwnReferences)
{
    TestRepo repo;
    const QString first = repo.commitFile(u"a.txt"_s, "1\n", u"first"_s);
    const QString second = repo.commitFile(u"a.txt"_s, "2\n", u"second"_s);
    // The branch starts at the first commit, so its own log must show "first" but not "second".
    repo.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"side"_s, first});
    repo.commitFile(u"s.txt"_s, "s\n", u"on side"_s);
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    repo.git({u"tag"_s, u"tagged"_s, looseCommit(repo, second, u"only tagged"_s)});
    repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, looseCommit(repo, second, u"only remote"_s)});
    repo.git({u"update-ref"_s, u"refs/quorl/backups/pin"_s, looseCommit(repo, second, u"only pinned"_s)});
    // The stash needs a modified tracked file, since on an unchanged tree it would create no
    // commit to leave out.
    repo.write(u"a.txt"_s, "stashed\n");
    repo.git({u"stash"_s, u"-q"_s});

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    QStringList all = subjects(runTask(service.log(repository)));
    // Only the set of commits matters here, so sorting keeps the check independent of how the log
    // orders unrelated branches.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (QStringList{u"first"_s, u"on side"_s, u"only remote"_s, u"only tagged"_s, u"second"_s}));

    const QList<GitCommit> side = runTask(service.log(repository, 200, u"side"_s));
    EXPECT_EQ(subjects(side), (QStringList{u"on side"_s, u"first"_s}));
    EXPECT_EQ(side[0].parents, QStringList{first});

    // Pages of the topological order.
    const QList<GitCommit> whole = runTask(service.log(repository));
    // Five commits give pages at 0, 2 and 4, the last with a single commit, where mid() also stops
    // at the end. Comparing with one whole listing shows that pages neither overlap nor leave
    // gaps.
    for (int skip = 0; skip < whole.size(); skip += 2) {
        const QList<GitCommit> page = runTask(service.log(repository, 2, std::nullopt, std::nullopt, skip));
        EXPECT_EQ(page, whole.mid(skip, 2)) << skip;
    }
}

TEST(History, Searches)
{
    TestRepo repo;
    const QString first = repo.commitFile(u"docs/guide.md"_s, "intro\n", u"Write the guide"_s);
    repo.write(u"src/main.c"_s, "int needle = 1;\n");
    repo.git({u"add"_s, u"-A"_s});
    // This commit gets its own author so that the author searches can tell it from the other two.
    repo.git({u"commit"_s, u"-q"_s, u"--author=Other Person <other@example.com>"_s, u"-m"_s, u"Fix the needle"_s});
    // Taken now because the next commit moves HEAD.
    const QString fix = repo.head();
    repo.commitFile(u"src/main.c"_s, "int needle = 2;\nint hay = 0;\n", u"tune values"_s);

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    auto search = [&](CommitSearchField field, const QString &text) {
        return subjects(runTask(service.log(repository, 200, std::nullopt, CommitSearch{field, text})));
    };
    struct Case {
        CommitSearchField field;
        QString text;
        QStringList found;
    };
    // Results come newest first. Content search finds commits that change how often the text
    // occurs: "needle" goes from 0 to 1 in the fix and stays at 1 in "tune values", so only the
    // fix is found. A well-formed hash that names no commit gives an empty list, not an error.
    const std::vector<Case> cases = {
        {CommitSearchField::message, u"FIX THE"_s, {u"Fix the needle"_s}},
        {CommitSearchField::message, u"needle."_s, {}},  // fixed strings, not patterns
        {CommitSearchField::author, u"other person"_s, {u"Fix the needle"_s}},
        {CommitSearchField::author, u"example.com"_s, {u"tune values"_s, u"Fix the needle"_s, u"Write the guide"_s}},
        {CommitSearchField::path, u"docs"_s, {u"Write the guide"_s}},
        {CommitSearchField::path, u"src/main.c"_s, {u"tune values"_s, u"Fix the needle"_s}},
        {CommitSearchField::path, u"src/*.c"_s, {}},  // literal paths
        {CommitSearchField::content, u"needle"_s, {u"Fix the needle"_s}},
        {CommitSearchField::content, u"hay"_s, {u"tune values"_s}},
        {CommitSearchField::hash, fix.left(7), {u"Fix the needle"_s}},
        {CommitSearchField::hash, fix.left(12).toUpper(), {u"Fix the needle"_s}},
        {CommitSearchField::hash, first, {u"Write the guide"_s}},
        {CommitSearchField::hash, repo.gitText({u"rev-parse"_s, u"HEAD:src/main.c"_s}).left(12), {}},  // a blob
        {CommitSearchField::hash, u"ffffffffffff"_s, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search(c.field, c.text), c.found) << toName(c.field).toStdString() << " " << c.text.toStdString();

    // One character too short, long enough but not hexadecimal, and one character too long. Each
    // must fail with the message below instead of looking like a search without results.
    for (const QString &bad : {u"abc"_s, u"xyz1"_s, QString(65, u'a')}) {
        try {
            runTask(service.log(repository, 200, std::nullopt, CommitSearch{CommitSearchField::hash, bad}));
            ADD_FAILURE() << bad.toStdString();
        } catch (const GitFailure &e) {
            EXPECT_EQ(e.message, u"A commit hash has 4 to 64 hexadecimal characters (0-9, a-f)."_s);
        }
    }
    // Hash searches page too.
    const CommitSearch byFix{CommitSearchField::hash, fix.left(4)};
    // Four characters are the shortest prefix accepted and might match more than one commit, so
    // the test relies on the number found rather than on exactly one.
    const QList<GitCommit> byHash = runTask(service.log(repository, 200, std::nullopt, byFix, 0));
    ASSERT_FALSE(byHash.isEmpty());
    EXPECT_TRUE(runTask(service.log(repository, 200, std::nullopt, byFix, int(byHash.size()))).isEmpty());
}

TEST(History, CommitChanges)
{
    TestRepo repo;
    repo.write(u"a.txt"_s, "alpha\n");
    repo.write(u"b.txt"_s, "a longer file that keeps its content when it moves\n");
    repo.write(u"gone.txt"_s, "gone\n");
    const QString root = repo.commitAll(u"root"_s);
    // The content moves unchanged, which is why the rename is expected with a score of 100.
    repo.git({u"mv"_s, u"b.txt"_s, u"moved b.txt"_s});
    QFile::remove(repo.dir().file(u"gone.txt"_s));
    repo.write(u"a.txt"_s, "alpha beta\n");
    const QString second = repo.commitAll(u"second"_s);

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    const QList<GitCommit> history = runTask(service.log(repository));
    ASSERT_EQ(history.size(), 2);

    // The log is newest first, so the root is at index 1. Having no parent to compare with, it
    // lists all three files as added.
    const QList<GitChange> rootChanges = runTask(service.commitChanges(repository, history[1]));
    ASSERT_EQ(rootChanges.size(), 3);
    for (const GitChange &c : rootChanges) {
        EXPECT_EQ(c.status, u"A"_s);
        EXPECT_EQ(c.beforeRef, std::nullopt);
        EXPECT_EQ(c.afterRef, root);
        EXPECT_TRUE(c.beforeAbsent);
    }

    const QList<GitChange> changes = runTask(service.commitChanges(repository, history[0]));
    QStringList lines;
    for (const GitChange &c : changes)
        lines << c.status + u' ' + c.displayPath();
    // A rename sorts by its new path: "moved b.txt" comes after "gone.txt" although b.txt would
    // come before it.
    EXPECT_EQ(lines, (QStringList{u"M a.txt"_s, u"D gone.txt"_s, u"R100 b.txt → moved b.txt"_s}));
    EXPECT_EQ(changes[2].beforeRef, root);
    EXPECT_EQ(changes[2].afterRef, second);
    EXPECT_TRUE(changes[1].afterAbsent);
}

TEST(History, CommitMessage)
{
    TestRepo repo;
    const QString first = repo.commitFile(u"a.txt"_s, "a\n", u"first\n\nwith a body"_s);
    // Indentation, blank lines, a non-ASCII letter and a trailer must all come back as written.
    // The é would change its bytes if the output encoding configured below were honoured.
    const QString whole = u"Subject line\n\n  indented body\ncafé\n\nTrailer: yes"_s;
    repo.commitFile(u"a.txt"_s, "b\n", whole);
    // A configured output encoding must not change what is read.
    repo.git({u"config"_s, u"i18n.logOutputEncoding"_s, u"ISO-8859-1"_s});

    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    struct Case {
        std::optional<QString> commit;   // none: the default
        std::optional<QString> message;  // none: fails
    };
    const std::vector<Case> cases = {
        {std::nullopt, whole},
        {u"HEAD"_s, whole},
        {first, u"first\n\nwith a body"_s},
        {u"HEAD~1"_s, u"first\n\nwith a body"_s},
        {u"no-such-commit"_s, std::nullopt},
        // Read as a revision, never as an option.
        {u"--all"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::string name = c.commit ? c.commit->toStdString() : "default";
        try {
            // The call without a commit exercises the default argument itself.
            const QString message = c.commit ? runTask(service.commitMessage(repository, *c.commit))
                                             : runTask(service.commitMessage(repository));
            // Wrapped in an optional so that a message returned where a failure is expected counts
            // as a mismatch too.
            EXPECT_EQ(std::optional<QString>(message), c.message) << name;
        } catch (const GitFailure &) {
            EXPECT_EQ(c.message, std::nullopt) << name;
        }
    }
}

TEST(History, ContentSearchInAPartialCloneExplainsItself)
{
    TestRepo origin;
    origin.commitFile(u"a.txt"_s, "needle\n", u"one"_s);
    // Replaces the only needle, so the text remains only in an older version of the file.
    origin.commitFile(u"a.txt"_s, "hay\n", u"two"_s);
    // The serving repository has to permit filters, otherwise the clone would receive every blob
    // and nothing would be missing.
    origin.git({u"config"_s, u"uploadpack.allowFilter"_s, u"true"_s});
    TempDir clones;
    const QString clone = clones.path() + u"/clone"_s;
    git(clones.path(), {u"clone"_s, u"-q"_s, u"--no-checkout"_s, u"--filter=blob:none"_s,
                        u"file://"_s + origin.path(), clone});

    GitService service;
    const GitRepository repository = runTask(service.open(clone));
    try {
        runTask(service.log(repository, 200, std::nullopt, CommitSearch{CommitSearchField::content, u"needle"_s}));
        ADD_FAILURE();
    } catch (const GitContentMissing &) {
        // This handler stands ahead of the one for GitFailure, so the raw error cannot be taken
        // for the explained one.
        ADD_FAILURE() << "the missing content is explained, not passed on";
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message,
                  u"Content search reads every earlier version of every file, and this partial clone downloads them only when they are opened. Search messages, authors, paths or hashes instead."_s);
    }
    // Searches that read no file content still work.
    EXPECT_EQ(subjects(runTask(
                  service.log(repository, 200, std::nullopt, CommitSearch{CommitSearchField::message, u"two"_s}))),
              QStringList{u"two"_s});
}
