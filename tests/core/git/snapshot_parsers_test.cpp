// The parsers of a snapshot, over Git's output bytes.

#include "core/git/git_snapshot.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Feeds hand-built bytes to the parsers of Git's status, reference list, fetch configuration and
// worktree list, and compares the parsed values with expected ones; no Git runs. Small builders
// lay out the records, so a test states just the fields it is about. The inputs mix valid records
// with ones that must be skipped, and the expected lists follow the input order. Undecodable bytes
// get three treatments: paths keep them, reference names get a replacement character, and branch
// names in status or worktree output and configuration keys throw FormatError.
const QString head = u"0123456789abcdef0123456789abcdef01234567"_s;
// Derived from head, so the id put into the input and the id expected back cannot drift apart.
const QByteArray headBytes = head.toLatin1();
// The id Git prints for a side that does not exist, such as the HEAD side of a file added before
// the first commit.
const QByteArray zeros(40, '0');
// The two ids differ in every digit, so a parser that swaps the HEAD and index sides fails, and
// the first letter is enough to tell them apart.
const QByteArray blobA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const QByteArray blobB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Items joined and each ended by a NUL, as Git's -z output.
QByteArray nul(const QList<QByteArray> &items)
{
    // An empty item becomes a lone NUL. The worktree test relies on this for the blank item that
    // ends an entry, and the status test to show that an empty record is skipped.
    QByteArray out;
    for (const QByteArray &item : items)
        out += item + '\0';
    return out;
}

// A record of type 1: the two status letters, the submodule field, the modes of HEAD, index and
// worktree, the HEAD id, the index id and the path. blobA is thus the HEAD side and blobB the
// index side, whatever the letters say.
QByteArray ordinary(const QByteArray &xy, const QByteArray &path)
{
    return "1 " + xy + " N... 100644 100644 100644 " + blobA + ' ' + blobB + ' ' + path;
}

// A record of type u: m1, m2 and m3 are the modes of the base, ours and theirs stages, and mw is
// the mode in the worktree. Mode 000000 marks a missing side. Three ids follow instead of two, so
// the path sits further along than in an ordinary record.
QByteArray unmerged(const QByteArray &xy, const QByteArray &m1, const QByteArray &m2, const QByteArray &m3,
                    const QByteArray &mw, const QByteArray &path)
{
    return "u " + xy + " N... " + m1 + ' ' + m2 + ' ' + m3 + ' ' + mw + ' ' + blobA + ' ' + blobB + ' ' + blobA + ' '
           + path;
}

// Text for failure messages: an unset value shows as "-", and absent is two digits, before and
// then after, so "10" means that the before side alone is missing.
std::string describe(const GitChange &c)
{
    return (c.id() + u" status="_s + c.status + u" old="_s + c.oldPath.value_or(u"-"_s) + u" before="_s
            + c.beforeObject.value_or(u"-"_s) + u" after="_s + c.afterObject.value_or(u"-"_s) + u" absent="_s
            + QString::number(c.beforeAbsent) + QString::number(c.afterAbsent))
        .toStdString();
}

}  // namespace

TEST(SnapshotParseStatus, BranchLabelAndHead)
{
    // A head of nullopt means that the parser must report no commit id, which is different from an
    // empty one.
    struct Case {
        const char *name;
        QByteArray bytes;
        QString branch;
        std::optional<QString> head;
    };
    // The label does not depend on the commit id unless HEAD is detached; then its first eight
    // digits are appended, and without a commit nothing follows the separator. The last case shows
    // that "(detached)" must match the whole name, not its start.
    const std::vector<Case> cases = {
        {"no header", nul({"? a.txt"}), u"No commits yet"_s, std::nullopt},
        {"initial", nul({"# branch.oid (initial)", "# branch.head main"}), u"main"_s, std::nullopt},
        {"branch", nul({"# branch.oid " + headBytes, "# branch.head feature/x", "# branch.upstream origin/x",
                        "# branch.ab +1 -2"}),
         u"feature/x"_s, head},
        {"detached", nul({"# branch.oid " + headBytes, "# branch.head (detached)"}), u"Detached HEAD · 01234567"_s,
         head},
        {"detached without commit", nul({"# branch.oid (initial)", "# branch.head (detached)"}),
         u"Detached HEAD · "_s, std::nullopt},
        {"a branch named like the detached mark", nul({"# branch.oid " + headBytes, "# branch.head (detached)x"}),
         u"(detached)x"_s, head},
    };
    for (const Case &c : cases) {
        // The checks below are EXPECTs that print the case name, so one bad case does not hide the
        // others.
        const ParsedStatus status = parseStatus(c.bytes);
        EXPECT_EQ(status.branch, c.branch) << c.name;
        EXPECT_EQ(status.head, c.head) << c.name;
    }
}

TEST(SnapshotParseStatus, ChangesInEveryScope)
{
    // A type 2 record takes two items: the new path ends the record and the old path is the next
    // item. A parser that does not consume that second item would read "old name.txt" as a record.
    // The ignored file, the stash header and the empty item add no change, so 11 changes come out.
    const QByteArray bytes = nul({
        "# branch.oid " + headBytes,
        "# branch.head main",
        ordinary("AM", "added then edited.txt"),
        ordinary(".D", "gone.txt"),
        ordinary("M.", "dir/with space.txt"),
        "2 RM N... 100644 100644 100644 " + blobA + ' ' + blobB + " R100 new name.txt",
        "old name.txt",
        "2 .R N... 100644 100644 100644 " + blobA + ' ' + blobA + " R100 moved.txt",
        "moved-from.txt",
        unmerged("UU", "100644", "100644", "100644", "100644", "both edited.txt"),
        unmerged("DU", "100644", "000000", "100644", "100644", "deleted by us.txt"),
        unmerged("UD", "100644", "100644", "000000", "000000", "deleted by them.txt"),
        "? untracked file.txt",
        "! ignored.o",
        "# stash 3",
        "",
    });
    const ParsedStatus status = parseStatus(bytes);
    // Sets the three fields that each change has. The rest stay at their defaults, so the
    // comparison at the end also proves that the parser leaves them unset.
    auto make = [](ChangeScope scope, QString status, QString path) {
        GitChange c;
        c.scope = scope;
        c.status = std::move(status);
        c.path = std::move(path);
        return c;
    };
    QList<GitChange> expected;
    {
        // "AM" is one record but two changes. The first letter compares HEAD with the index and
        // gives the staged change from blobA to blobB; the second compares the index with the
        // worktree and gives an unstaged change that starts from blobB. The staged one comes
        // first.
        GitChange c = make(ChangeScope::staged, u"A"_s, u"added then edited.txt"_s);
        c.beforeRef = head;
        c.afterRef = u":"_s;
        c.beforeObject = QString::fromLatin1(blobA);
        c.afterObject = QString::fromLatin1(blobB);
        // Follows from the letter A: the record built by ordinary carries a HEAD mode and id even
        // here.
        c.beforeAbsent = true;
        expected << c;
        GitChange u = make(ChangeScope::unstaged, u"M"_s, u"added then edited.txt"_s);
        // ":" stands for the index. afterRef stays unset, because the after side is the file in
        // the worktree.
        u.beforeRef = u":"_s;
        u.beforeObject = QString::fromLatin1(blobB);
        expected << u;
    }
    {
        // A dot as the first letter means that the index equals HEAD, so there is no staged
        // change.
        GitChange u = make(ChangeScope::unstaged, u"D"_s, u"gone.txt"_s);
        u.beforeRef = u":"_s;
        u.beforeObject = QString::fromLatin1(blobB);
        u.afterAbsent = true;
        expected << u;
    }
    {
        // The path is the rest of the record, so its spaces must not split it.
        GitChange c = make(ChangeScope::staged, u"M"_s, u"dir/with space.txt"_s);
        c.beforeRef = head;
        c.afterRef = u":"_s;
        c.beforeObject = QString::fromLatin1(blobA);
        c.afterObject = QString::fromLatin1(blobB);
        expected << c;
    }
    {
        GitChange c = make(ChangeScope::staged, u"R"_s, u"new name.txt"_s);
        c.oldPath = u"old name.txt"_s;
        c.beforeRef = head;
        c.afterRef = u":"_s;
        c.beforeObject = QString::fromLatin1(blobA);
        c.afterObject = QString::fromLatin1(blobB);
        expected << c;
        // The edit after a staged rename has no old path.
        GitChange u = make(ChangeScope::unstaged, u"M"_s, u"new name.txt"_s);
        u.beforeRef = u":"_s;
        u.beforeObject = QString::fromLatin1(blobB);
        expected << u;
    }
    {
        // A rename in the worktree column: the old path belongs to the unstaged change, and no
        // staged change appears.
        GitChange u = make(ChangeScope::unstaged, u"R"_s, u"moved.txt"_s);
        u.oldPath = u"moved-from.txt"_s;
        u.beforeRef = u":"_s;
        u.beforeObject = QString::fromLatin1(blobA);
        expected << u;
    }
    {
        // A conflict is one change that keeps both letters as its status. It has no object ids and
        // no after ref, although the record lists three ids.
        GitChange c = make(ChangeScope::conflict, u"UU"_s, u"both edited.txt"_s);
        c.beforeRef = head;
        expected << c;
        GitChange us = make(ChangeScope::conflict, u"DU"_s, u"deleted by us.txt"_s);
        us.beforeRef = head;
        // The ours stage has mode 000000, so there is nothing at HEAD to show as the before side.
        us.beforeAbsent = true;
        expected << us;
        GitChange them = make(ChangeScope::conflict, u"UD"_s, u"deleted by them.txt"_s);
        them.beforeRef = head;
        // Here the worktree mode is 000000 as well as the theirs stage. The after side is the
        // worktree file, so it is absent.
        them.afterAbsent = true;
        expected << them;
    }
    {
        GitChange u = make(ChangeScope::untracked, u"?"_s, u"untracked file.txt"_s);
        u.beforeAbsent = true;
        expected << u;
    }
    // Fatal on purpose: the loop below indexes both lists with one counter.
    ASSERT_EQ(status.changes.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(status.changes[i], expected[i]) << i << ": " << describe(status.changes[i]) << "\n  want "
                                                  << describe(expected[i]);
}

TEST(SnapshotParseStatus, BeforeTheFirstCommit)
{
    const ParsedStatus status = parseStatus(
        nul({"# branch.oid (initial)", "# branch.head main", "1 A. N... 000000 100644 100644 " + zeros + ' ' + blobA + " a.txt",
             unmerged("AA", "000000", "100644", "100644", "100644", "c.txt")}));
    ASSERT_EQ(status.changes.size(), 2);
    // Without a commit id to name, the before ref falls back to the word HEAD.
    EXPECT_EQ(status.changes[0].beforeRef, u"HEAD"_s);
    EXPECT_TRUE(status.changes[0].beforeAbsent);
    EXPECT_EQ(status.changes[0].beforeLabel(), u"Not present"_s);
    EXPECT_EQ(status.changes[1].beforeRef, u"HEAD"_s);
    // The ours stage exists here with mode 100644, yet the before side is absent, because there is
    // no commit that could hold the file.
    EXPECT_TRUE(status.changes[1].beforeAbsent);
}

TEST(SnapshotParseStatus, PathsThatAreNotUtf8AreKept)
{
    // Neither byte is valid UTF-8 in this place. The hex escapes end at the space and at the dot,
    // which are not hex digits.
    const QByteArray raw = "caf\xe9 \xff.txt";
    const ParsedStatus status =
        parseStatus(nul({"# branch.oid " + headBytes, "# branch.head main", "? " + raw, ordinary(".M", "ok/" + raw)}));
    ASSERT_EQ(status.changes.size(), 2);
    // The decoded path must turn back into the same bytes, or a later Git command would name
    // another file.
    EXPECT_EQ(encodePath(status.changes[0].path), raw);
    EXPECT_EQ(encodePath(status.changes[1].path), "ok/" + raw);
    EXPECT_TRUE(hasEscapedBytes(status.changes[0].path));
}

TEST(SnapshotParseStatus, MalformedOutputFailsWithASentence)
{
    // A path may hold undecodable bytes, but a branch name may not. The item with no path is
    // followed by a good one, so the parser must fail and not skip ahead. The rename case bypasses
    // nul, so the bytes end right after the new path and no old path follows.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"branch name not UTF-8", nul({"# branch.oid " + headBytes, "# branch.head caf\xe9"})},
        {"ordinary item cut short", nul({"1 M. N... 100644"})},
        {"untracked item without a path", nul({"# branch.oid " + headBytes, "? ", "? kept.txt"})},
        {"rename without its source", "2 R. N... 100644 100644 100644 " + blobA + ' ' + blobB + " R100 new.txt"},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_THROW(parseStatus(bytes), FormatError) << name;
}

namespace {

// Seven fields, each ended by a NUL, and then a newline. The empty defaults still write their
// NULs, so the field positions stay fixed.
QByteArray reference(const QByteArray &name, const QByteArray &headMark, const QByteArray &object,
                     const QByteArray &peeled = {}, const QByteArray &symref = {}, const QByteArray &upstream = {},
                     const QByteArray &track = {})
{
    return name + '\0' + headMark + '\0' + object + '\0' + peeled + '\0' + symref + '\0' + upstream + '\0' + track
           + '\0' + '\n';
}

// The form of git config -z: a newline parts the key from the value, and a NUL ends the pair.
QByteArray fetch(const QByteArray &key, const QByteArray &value) { return key + '\n' + value + '\0'; }

}  // namespace

TEST(SnapshotParseReferences, BranchesAndReferences)
{
    // Three entries must vanish: the remote's HEAD, because it has a symref target; the bare HEAD,
    // which lies under none of the ref folders; and the last one, which stops before its seven
    // fields are complete.
    const QByteArray refs = reference("refs/heads/main", "*", blobA, {}, {}, "refs/remotes/origin/main",
                                      "[ahead 2, behind 13]")
                            + reference("refs/heads/old", " ", blobB, {}, {}, "refs/remotes/origin/old", "[gone]")
                            + reference("refs/heads/behind", " ", blobB, {}, {}, "refs/remotes/origin/main", "[behind 4]")
                            + reference("refs/remotes/origin/HEAD", " ", blobA, {}, "refs/remotes/origin/main")
                            + reference("refs/remotes/origin/main", " ", blobA)
                            + reference("refs/remotes/origin/feature/x", " ", blobB)
                            + reference("refs/remotes/both/main", " ", blobB)
                            + reference("refs/remotes/my.remote/topic", " ", blobB)
                            + reference("refs/tags/v1", " ", "cccccccccccccccccccccccccccccccccccccccc", blobA)
                            + reference("refs/tags/light", " ", blobB) + reference("HEAD", " ", blobA)
                            + "refs/heads/cut\0 \0";
    // The refspec starting with "^", the one with no colon and the one with nothing after its
    // colon name no destination, so they assign no remote. The key of my.remote has a dot inside
    // the remote's name, so it cannot be split at the first dot.
    const QByteArray config = fetch("remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*")
                              + fetch("remote.origin.fetch", "^refs/heads/secret")
                              + fetch("remote.origin.fetch", "refs/heads/nocolon")
                              + fetch("remote.both.fetch", "+refs/heads/*:refs/remotes/both/*")
                              + fetch("remote.mirror.fetch", "+refs/heads/*:refs/remotes/b*t*/main")
                              + fetch("remote.my.remote.fetch", "+refs/heads/*:refs/remotes/my.remote/*")
                              + fetch("remote.empty.fetch", "refs/heads/x:") + "no newline\0"
                              + fetch("remote.origin.url", "https://example.invalid/repo.git");
    const BranchReferences parsed = parseBranchReferences(refs, config);

    QStringList names;
    // The first digit of the id is enough. For v1 it must be "a", the peeled commit, and not "c",
    // the id of the tag object itself.
    for (const GitReference &r : parsed.references)
        names << r.name + u'=' + r.oid.left(1);
    EXPECT_EQ(names, (QStringList{u"refs/heads/main=a"_s, u"refs/heads/old=b"_s, u"refs/heads/behind=b"_s,
                                  u"refs/remotes/origin/main=a"_s, u"refs/remotes/origin/feature/x=b"_s,
                                  u"refs/remotes/both/main=b"_s, u"refs/remotes/my.remote/topic=b"_s,
                                  u"refs/tags/v1=a"_s, u"refs/tags/light=b"_s}));

    // Three local and four remote branches; tags are references but not branches.
    ASSERT_EQ(parsed.branches.size(), 7);
    const GitBranch &main = parsed.branches[0];
    EXPECT_EQ(main.name, u"main"_s);
    EXPECT_TRUE(main.isHead);
    EXPECT_FALSE(main.isRemote);
    EXPECT_EQ(main.fullRef, u"refs/heads/main"_s);
    // A local branch has no remote of its own even when its upstream lies on one.
    EXPECT_EQ(main.remote, std::nullopt);
    EXPECT_EQ(main.upstream, u"refs/remotes/origin/main"_s);
    // Taken from "[ahead 2, behind 13]"; either half may also come alone, as in "[behind 4]"
    // below, and then the other count is 0.
    EXPECT_EQ(main.ahead, 2);
    EXPECT_EQ(main.behind, 13);
    EXPECT_FALSE(main.gone);
    EXPECT_TRUE(parsed.branches[1].gone);
    EXPECT_EQ(parsed.branches[1].ahead, 0);
    EXPECT_EQ(parsed.branches[2].behind, 4);
    EXPECT_EQ(parsed.branches[2].ahead, 0);

    // origin/main is matched by origin's destination alone; both/main by both's and mirror's.
    const GitBranch &originMain = parsed.branches[3];
    EXPECT_TRUE(originMain.isRemote);
    EXPECT_FALSE(originMain.isHead);
    EXPECT_EQ(originMain.name, u"origin/main"_s);
    EXPECT_EQ(originMain.remote, u"origin"_s);
    EXPECT_EQ(originMain.displayName(), u"main"_s);
    // The remote comes from the refspec destination, so the slash in feature/x stays in the
    // display name.
    EXPECT_EQ(parsed.branches[4].remote, u"origin"_s);
    EXPECT_EQ(parsed.branches[4].displayName(), u"feature/x"_s);
    // Two remotes claim this ref, so neither is chosen and the display name keeps its full form.
    EXPECT_EQ(parsed.branches[5].remote, std::nullopt);
    EXPECT_EQ(parsed.branches[5].displayName(), u"both/main"_s);
    EXPECT_EQ(parsed.branches[6].remote, u"my.remote"_s);
    EXPECT_EQ(parsed.branches[6].upstream, std::nullopt);
}

TEST(SnapshotParseReferences, ReferenceOutputNeverFailsOnEncoding)
{
    const BranchReferences parsed = parseBranchReferences(reference("refs/heads/caf\xe9", "*", blobA), {});
    ASSERT_EQ(parsed.branches.size(), 1);
    // One stray byte becomes one replacement character, so a single odd ref does not fail the
    // whole list.
    EXPECT_EQ(parsed.branches[0].name, u"caf\uFFFD"_s);
    // Configuration is decoded strictly, unlike the reference output.
    EXPECT_THROW(parseBranchReferences({}, fetch("remote.caf\xe9.fetch", "+refs/heads/*:refs/remotes/x/*")),
                 FormatError);
}

TEST(SnapshotParseWorktrees, Entries)
{
    // An entry is a run of items closed by an empty one. The doubled empty item must not create an
    // entry, and "locked" comes both bare and with a reason.
    const QByteArray bytes = nul({"worktree /repo", "HEAD " + headBytes, "branch refs/heads/main", "",
                                  "worktree /repo/.claude/worktrees/agent", "HEAD " + headBytes, "detached",
                                  "locked", "", "worktree /elsewhere/caf\xe9", "HEAD " + headBytes,
                                  "branch refs/heads/topic", "locked being moved", "prunable gitdir file points nowhere",
                                  "", "", "worktree /bare", "bare", "", "worktree /unterminated", "branch refs/heads/x"});
    // Drops the final NUL, so the input stops inside the last entry. That entry was never closed
    // and is left out: four entries and not five.
    const QList<GitWorktree> worktrees = parseWorktrees(bytes.chopped(1));
    ASSERT_EQ(worktrees.size(), 4);
    EXPECT_EQ(worktrees[0].path, u"/repo"_s);
    EXPECT_EQ(worktrees[0].branch, u"main"_s);
    EXPECT_EQ(worktrees[0].branchRef, u"refs/heads/main"_s);
    EXPECT_EQ(worktrees[0].head, head);
    // The main worktree is the first entry; the later ones, even the bare one, are not main.
    EXPECT_TRUE(worktrees[0].isMain);
    EXPECT_FALSE(worktrees[0].locked);

    // This label has no commit digits, unlike the one that parseStatus gives.
    EXPECT_EQ(worktrees[1].branch, u"Detached HEAD"_s);
    EXPECT_EQ(worktrees[1].branchRef, std::nullopt);
    EXPECT_EQ(worktrees[1].fullBranchRef(), std::nullopt);
    EXPECT_TRUE(worktrees[1].locked);
    EXPECT_FALSE(worktrees[1].prunable);
    EXPECT_FALSE(worktrees[1].isMain);

    // Paths keep their raw bytes, while a bad branch name in the last check throws.
    EXPECT_EQ(encodePath(worktrees[2].path), QByteArray("/elsewhere/caf\xe9"));
    EXPECT_EQ(worktrees[2].branch, u"topic"_s);
    EXPECT_TRUE(worktrees[2].locked);
    EXPECT_TRUE(worktrees[2].prunable);

    EXPECT_EQ(worktrees[3].path, u"/bare"_s);
    EXPECT_EQ(worktrees[3].head, std::nullopt);
    EXPECT_FALSE(worktrees[3].isMain);

    EXPECT_TRUE(parseWorktrees({}).isEmpty());
    EXPECT_THROW(parseWorktrees(nul({"worktree /r", "branch refs/heads/caf\xe9", ""})), FormatError);
}
