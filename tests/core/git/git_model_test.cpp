/*
 * Checks the plain value types of the Git model, which need no repository: each test builds values
 * in memory and compares the derived names, ids, labels and keys with literal text. Most tests
 * walk a table of cases, with the input printed on failure because the loop would not show which
 * row broke. Changes come from one helper that leaves the refs unset, and tests that depend on
 * refs or absent sides fill them in afterwards. The expected strings are exact, so a change of
 * format, enum order or case handling shows up here.
 */
#include "core/git/git_model.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Two full 40-digit ids that differ from the first digit on, so shortened forms cannot be mistaken
// for one another.
const QString commitA = u"0123456789abcdef0123456789abcdef01234567"_s;
const QString commitB = u"fedcba9876543210fedcba9876543210fedcba98"_s;

// Refs and absent flags keep their defaults; without an afterRef the new side counts as the
// working tree.
GitChange change(ChangeScope scope, QString status, QString path, std::optional<QString> oldPath = std::nullopt)
{
    GitChange c;
    c.scope = scope;
    c.status = std::move(status);
    c.path = std::move(path);
    c.oldPath = std::move(oldPath);
    return c;
}

// Makes an empty optional visible in failure output, where it must not look like an empty string.
std::string show(const std::optional<QString> &text) { return text ? text->toStdString() : "(none)"; }

}  // namespace

TEST(GitRepository, NameIsTheLastSegment)
{
    // Both slash kinds separate segments, even mixed in one path: "C:\work/mixed\name" gives
    // "name". A trailing separator leaves an empty last segment, so the name is empty instead of
    // falling back to the folder before it.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"/home/me/project"_s, u"project"_s},
        {u"/home/me/project/"_s, u""_s},
        {u"C:\\work\\repo"_s, u"repo"_s},
        {u"C:\\work/mixed\\name"_s, u"name"_s},
        {u"relative"_s, u"relative"_s},
        {u"/"_s, u""_s},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ((GitRepository{path, {}, {}}.name()), name) << path.toStdString();
}

TEST(ChangeScope, NamesInOrder)
{
    // The position in this list is the numeric value of the enumerator, so reordering the enum
    // breaks the test.
    const QStringList names = {u"staged"_s, u"unstaged"_s, u"untracked"_s, u"conflict"_s, u"commit"_s};
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(toName(ChangeScope(i)), names[i]);
        EXPECT_EQ(changeScopeFromName(names[i]), ChangeScope(i));
    }
    // Lookup is case-sensitive, and an unknown name gives an empty optional.
    EXPECT_EQ(changeScopeFromName(u"Staged"), std::nullopt);
}

TEST(GitChange, IdIsByteExact)
{
    struct Case {
        GitChange change;
        QString id;
    };
    // An id is scope, old ref, new ref and path joined by colons, with "null" for an unset ref.
    // The index ref is itself a colon, so commitA to index gives commitA, then three colons, then
    // the path.
    GitChange staged = change(ChangeScope::staged, u"M"_s, u"src/a b.txt"_s);
    staged.beforeRef = commitA;
    staged.afterRef = u":"_s;
    GitChange firstStaged = change(ChangeScope::staged, u"A"_s, u"new.txt"_s);
    firstStaged.beforeRef = u"HEAD"_s;
    firstStaged.afterRef = u":"_s;
    GitChange unstaged = change(ChangeScope::unstaged, u"M"_s, u"a.txt"_s);
    unstaged.beforeRef = u":"_s;
    // The old path of a rename is not part of the id, which ends in "to.txt" alone.
    GitChange inCommit = change(ChangeScope::commit, u"R100"_s, u"to.txt"_s, u"from.txt"_s);
    inCommit.beforeRef = commitB;
    inCommit.afterRef = commitA;
    GitChange root = change(ChangeScope::commit, u"A"_s, u"café/ünï.txt"_s);
    root.afterRef = commitA;
    // A lone low surrogate is not valid UTF-16 text, yet it must come through the id unchanged, or
    // two different files could end up with the same id.
    GitChange rawBytes = change(ChangeScope::untracked, u"?"_s, QString(u"bad"_s) + QChar(0xDCFF) + u".txt"_s);

    const std::vector<Case> cases = {
        {change(ChangeScope::untracked, u"?"_s, u"a.txt"_s), u"untracked:null:null:a.txt"_s},
        {staged, u"staged:"_s + commitA + u":::src/a b.txt"_s},
        {firstStaged, u"staged:HEAD:::new.txt"_s},
        {unstaged, u"unstaged:::null:a.txt"_s},
        {inCommit, u"commit:"_s + commitB + u':' + commitA + u":to.txt"_s},
        {root, u"commit:null:"_s + commitA + u":café/ünï.txt"_s},
        {rawBytes, u"untracked:null:null:bad"_s + QChar(0xDCFF) + u".txt"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.change.id(), c.id) << c.id.toStdString();
}

TEST(GitChange, StatusLabelsAndDeletion)
{
    struct Case {
        ChangeScope scope;
        QString status;
        QString label;
        bool deleted;
    };
    // The first letter decides, so the score in "R100" or "C075" has no effect. The conflict scope
    // comes before the letter: "DU" and "UD" contain a D but are neither labelled nor counted as
    // deleted. "U" means a conflict even in the staged scope, and an unknown or empty status falls
    // back to "Modified".
    const std::vector<Case> cases = {
        {ChangeScope::staged, u"A"_s, u"Added"_s, false},
        {ChangeScope::untracked, u"?"_s, u"Untracked"_s, false},
        {ChangeScope::unstaged, u"D"_s, u"Deleted"_s, true},
        {ChangeScope::commit, u"D"_s, u"Deleted"_s, true},
        {ChangeScope::unstaged, u"R"_s, u"Renamed"_s, false},
        {ChangeScope::commit, u"R100"_s, u"Renamed"_s, false},
        {ChangeScope::commit, u"C075"_s, u"Copied"_s, false},
        {ChangeScope::conflict, u"DU"_s, u"Conflict"_s, false},
        {ChangeScope::conflict, u"UD"_s, u"Conflict"_s, false},
        {ChangeScope::conflict, u"AA"_s, u"Conflict"_s, false},
        {ChangeScope::staged, u"T"_s, u"Type changed"_s, false},
        {ChangeScope::staged, u"M"_s, u"Modified"_s, false},
        {ChangeScope::commit, u"X"_s, u"Modified"_s, false},
        {ChangeScope::staged, u"U"_s, u"Conflict"_s, false},
        {ChangeScope::staged, u""_s, u"Modified"_s, false},
    };
    for (const Case &c : cases) {
        const GitChange subject = change(c.scope, c.status, u"f"_s);
        EXPECT_EQ(subject.statusLabel(), c.label) << c.status.toStdString();
        EXPECT_EQ(subject.isDeleted(), c.deleted) << c.status.toStdString();
    }
}

TEST(GitChange, PathsAndLabels)
{
    struct Case {
        QString path;
        std::optional<QString> oldPath;
        QStringList paths;
        QString compact;
        std::optional<QString> oldFull;
        std::optional<QString> oldCompact;
        QString display;
    };
    // Paths list the old name first and drop a duplicate. The compact old label is the bare file
    // name unless that equals the new file name: for lib/a.txt to src/a.txt both would read
    // "a.txt", so the old one keeps its folder. A path ending in a slash has an empty compact
    // label.
    const std::vector<Case> cases = {
        {u"src/a.txt"_s, std::nullopt, {u"src/a.txt"_s}, u"a.txt"_s, std::nullopt, std::nullopt, u"src/a.txt"_s},
        {u"src/b.txt"_s, u"src/a.txt"_s, {u"src/a.txt"_s, u"src/b.txt"_s}, u"b.txt"_s, u"src/a.txt"_s, u"a.txt"_s,
         u"src/a.txt → src/b.txt"_s},
        {u"src/a.txt"_s, u"lib/a.txt"_s, {u"lib/a.txt"_s, u"src/a.txt"_s}, u"a.txt"_s, u"lib/a.txt"_s,
         u"lib/a.txt"_s, u"lib/a.txt → src/a.txt"_s},
        {u"b.txt"_s, u"a.txt"_s, {u"a.txt"_s, u"b.txt"_s}, u"b.txt"_s, u"a.txt"_s, u"a.txt"_s, u"a.txt → b.txt"_s},
        {u"a/b/c.txt"_s, u"a/c.txt"_s, {u"a/c.txt"_s, u"a/b/c.txt"_s}, u"c.txt"_s, u"a/c.txt"_s, u"a/c.txt"_s,
         u"a/c.txt → a/b/c.txt"_s},
        {u"same.txt"_s, u"same.txt"_s, {u"same.txt"_s}, u"same.txt"_s, u"same.txt"_s, u"same.txt"_s,
         u"same.txt → same.txt"_s},
        {u"dir/"_s, std::nullopt, {u"dir/"_s}, u""_s, std::nullopt, std::nullopt, u"dir/"_s},
    };
    for (const Case &c : cases) {
        // The status stays "R" even in rows without an old path; those rows still expect a single
        // path and no arrow, so the old path decides and not the status.
        const GitChange subject = change(ChangeScope::staged, u"R"_s, c.path, c.oldPath);
        const std::string name = c.path.toStdString();
        EXPECT_EQ(subject.paths(), c.paths) << name;
        EXPECT_EQ(subject.pathLabel(false), c.path) << name;
        EXPECT_EQ(subject.pathLabel(true), c.compact) << name;
        EXPECT_EQ(subject.oldPathLabel(false), c.oldFull) << name << " " << show(subject.oldPathLabel(false));
        EXPECT_EQ(subject.oldPathLabel(true), c.oldCompact) << name << " " << show(subject.oldPathLabel(true));
        EXPECT_EQ(subject.displayPath(), c.display) << name;
    }
}

TEST(GitChange, RefLabelsAndSides)
{
    // An unset ref is the working tree and a colon is the index. The 40-digit commitA is cut to
    // its first ten digits, while a ref of ten characters or fewer stays whole; an empty ref is
    // not the same as an unset one.
    const std::vector<std::pair<std::optional<QString>, QString>> refs = {
        {std::nullopt, u"Working tree"_s}, {u":"_s, u"Index"_s},     {u"HEAD"_s, u"HEAD"_s},
        {commitA, u"0123456789"_s},        {u"abc"_s, u"abc"_s},     {u"0123456789"_s, u"0123456789"_s},
        {u""_s, u""_s},
    };
    for (const auto &[ref, label] : refs)
        EXPECT_EQ(GitChange::refLabel(ref), label) << show(ref);

    GitChange added = change(ChangeScope::staged, u"A"_s, u"a"_s);
    added.beforeRef = u"HEAD"_s;
    added.afterRef = u":"_s;
    // The absent flag wins over the ref: beforeRef is "HEAD", yet the label says that the file is
    // not present.
    added.beforeAbsent = true;
    EXPECT_EQ(added.beforeLabel(), u"Not present"_s);
    EXPECT_EQ(added.afterLabel(), u"Index"_s);
    GitChange deleted = change(ChangeScope::unstaged, u"D"_s, u"a"_s);
    deleted.beforeRef = u":"_s;
    // Here afterRef is unset, which alone would read "Working tree"; the flag again decides.
    deleted.afterAbsent = true;
    EXPECT_EQ(deleted.beforeLabel(), u"Index"_s);
    EXPECT_EQ(deleted.afterLabel(), u"Not present"_s);
    GitChange modified = change(ChangeScope::unstaged, u"M"_s, u"a"_s);
    modified.beforeRef = commitB;
    EXPECT_EQ(modified.beforeLabel(), u"fedcba9876"_s);
    EXPECT_EQ(modified.afterLabel(), u"Working tree"_s);
}

TEST(GitChange, ImagesAndFilters)
{
    struct Case {
        QString path;
        std::optional<QString> oldPath;
        bool image;
    };
    // One matching extension is enough, on the new or the old path, in either letter case. The dot
    // is required, so a file called "png" is no image, and the extension must end the path. The
    // row with a line feed catches a pattern ending in "$", which also matches just before a final
    // line feed.
    const std::vector<Case> images = {
        {u"Logo.PNG"_s, std::nullopt, true},      {u"x.jpeg"_s, std::nullopt, true},
        {u"x.jpg"_s, std::nullopt, true},         {u"dir/x.WebP"_s, std::nullopt, true},
        {u"icon.txt"_s, u"icon.svg"_s, true},     {u"png"_s, std::nullopt, false},
        {u"x.pngs"_s, std::nullopt, false},       {u"x.png\n"_s, std::nullopt, false},
        {u"x.gif"_s, std::nullopt, false},        {u"a.jpgx"_s, u"b.jpegz"_s, false},
    };
    for (const Case &c : images)
        EXPECT_EQ(change(ChangeScope::staged, u"M"_s, c.path, c.oldPath).isImage(), c.image) << c.path.toStdString();

    // The filter ignores case and tests each path on its own: "LIB/OLD" is found in the old path,
    // but "lib/new" takes its folder from one path and its name from the other, so it must not
    // match.
    const GitChange rename = change(ChangeScope::staged, u"R"_s, u"src/New.txt"_s, u"lib/Old.txt"_s);
    EXPECT_TRUE(rename.matchesFilter(u""_s));
    EXPECT_TRUE(rename.matchesFilter(u"new"_s));
    EXPECT_TRUE(rename.matchesFilter(u"LIB/OLD"_s));
    EXPECT_FALSE(rename.matchesFilter(u"lib/new"_s));
    // Case folding has to cover letters outside ASCII too.
    EXPECT_TRUE(change(ChangeScope::staged, u"M"_s, u"ÄRGER.txt"_s).matchesFilter(u"ärger"_s));
}

TEST(GitBranch, DisplayName)
{
    struct Case {
        QString name;
        bool isRemote;
        std::optional<QString> remote;
        QString display;
    };
    // The remote is removed only as a whole leading segment: "origin" does not shorten
    // "originx/main", and a remote that does not match leaves the name as it is. Later slashes
    // belong to the branch, so "origin/feature/x" becomes "feature/x". A remote name may contain a
    // dot.
    const std::vector<Case> cases = {
        {u"origin/feature/x"_s, true, u"origin"_s, u"feature/x"_s},
        {u"origin/feature/x"_s, true, std::nullopt, u"origin/feature/x"_s},
        {u"origin/main"_s, true, u"upstream"_s, u"origin/main"_s},
        {u"my.remote/main"_s, true, u"my.remote"_s, u"main"_s},
        {u"originx/main"_s, true, u"origin"_s, u"originx/main"_s},
        {u"main"_s, false, std::nullopt, u"main"_s},
    };
    for (const Case &c : cases) {
        GitBranch branch;
        branch.name = c.name;
        branch.isRemote = c.isRemote;
        branch.remote = c.remote;
        EXPECT_EQ(branch.displayName(), c.display) << c.name.toStdString();
    }
}

TEST(GitWorktree, FullBranchRef)
{
    // The values are positional, so a new or moved field in GitWorktree changes what these rows
    // mean. Here no ref is given and the last flag is set, so the ref is built from the branch
    // name.
    GitWorktree named{u"/w"_s, u"main"_s, false, false, std::nullopt, std::nullopt, true};
    EXPECT_EQ(named.fullBranchRef(), u"refs/heads/main"_s);
    // The display text "Detached HEAD" must not be turned into a branch ref.
    GitWorktree detached{u"/w"_s, u"Detached HEAD"_s, false, false, std::nullopt, commitA, false};
    EXPECT_EQ(detached.fullBranchRef(), std::nullopt);
    // A ref that is given is returned as it stands, without "refs/heads/" in front.
    GitWorktree printed{u"/w"_s, u"refs/other/x"_s, false, false, u"refs/other/x"_s, std::nullopt, false};
    EXPECT_EQ(printed.fullBranchRef(), u"refs/other/x"_s);
}

TEST(GitSnapshot, HistoryKeyAndDetached)
{
    GitSnapshot snapshot;
    snapshot.branch = u"main"_s;
    // The key is the head, or "null" without one, then a colon, then the references as name:id
    // joined by "|". With neither head nor references that leaves "null:".
    EXPECT_EQ(snapshot.historyKey(), u"null:"_s);
    snapshot.head = commitA;
    snapshot.references = {{u"refs/heads/main"_s, commitA}, {u"refs/tags/v1"_s, commitB}};
    EXPECT_EQ(snapshot.historyKey(), commitA + u":refs/heads/main:"_s + commitA + u"|refs/tags/v1:"_s + commitB);
    EXPECT_FALSE(snapshot.detached());

    // The label shows eight digits of the id, fewer than the ten of refLabel.
    EXPECT_EQ(GitSnapshot::detachedLabel(commitA), u"Detached HEAD · 01234567"_s);
    EXPECT_EQ(GitSnapshot::detachedLabel(std::nullopt), u"Detached HEAD · "_s);
    // Whether a snapshot is detached is read from the branch text, so the label and the check must
    // agree on its wording. A branch such as "Detached-work" must not pass for it, while the bare
    // "Detached HEAD" without an id does.
    snapshot.branch = GitSnapshot::detachedLabel(commitA);
    EXPECT_TRUE(snapshot.detached());
    snapshot.branch = u"Detached-work"_s;
    EXPECT_FALSE(snapshot.detached());
    snapshot.branch = u"Detached HEAD"_s;
    EXPECT_TRUE(snapshot.detached());
}

TEST(CommitSearch, FieldsEqualityAndHashPattern)
{
    struct Field {
        CommitSearchField field;
        QString name, label, hint;
    };
    // Rows are in enum order, because the loop compares each field's numeric value with its row
    // number.
    const std::vector<Field> fields = {
        {CommitSearchField::message, u"message"_s, u"Message"_s, u"Search commit messages"_s},
        {CommitSearchField::author, u"author"_s, u"Author"_s, u"Author name or email"_s},
        {CommitSearchField::hash, u"hash"_s, u"Hash"_s, u"Commit hash"_s},
        {CommitSearchField::path, u"path"_s, u"Path"_s, u"File or folder path in the repository"_s},
        {CommitSearchField::content, u"content"_s, u"Content"_s, u"Text added or removed by a commit"_s},
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        EXPECT_EQ(int(f.field), int(i));
        EXPECT_EQ(toName(f.field), f.name);
        EXPECT_EQ(commitSearchFieldFromName(f.name), f.field);
        EXPECT_EQ(label(f.field), f.label);
        EXPECT_EQ(hint(f.field), f.hint);
    }

    const CommitSearch a{CommitSearchField::message, u"Fix"_s};
    EXPECT_EQ(a, (CommitSearch{CommitSearchField::message, u"Fix"_s}));
    EXPECT_EQ(qHash(a), qHash(CommitSearch{CommitSearchField::message, u"Fix"_s}));
    // The text is compared with case, so "Fix" and "fix" are different searches; the same text in
    // another field is different too.
    EXPECT_NE(a, (CommitSearch{CommitSearchField::message, u"fix"_s}));
    EXPECT_NE(a, (CommitSearch{CommitSearchField::author, u"Fix"_s}));
    // Uses std::hash together with equality: the two equal searches must collapse into one
    // element, which works only if they also hash alike.
    std::unordered_set<CommitSearch> set{a, CommitSearch{CommitSearchField::message, u"Fix"_s}};
    EXPECT_EQ(set.size(), 1u);

    // Accepts 4 to 64 hex digits in either case and nothing around them. The rows with 3 and 65
    // digits sit just outside the range, and the one with a final line feed must fail even though
    // "$" alone would let it pass.
    const std::vector<std::pair<QString, bool>> hashes = {
        {u"abc"_s, false},          {u"abcd"_s, true},           {u"ABCDEF0123"_s, true},
        {QString(64, u'a'), true},  {QString(65, u'a'), false},  {u"abcg"_s, false},
        {u"abcd\n"_s, false},       {u" abcd"_s, false},         {u""_s, false},
    };
    for (const auto &[text, matches] : hashes)
        EXPECT_EQ(CommitSearch::hashPattern().match(text).hasMatch(), matches) << text.toStdString();
}

TEST(SameBytes, ComparesOptionalBytes)
{
    using Bytes = std::optional<QByteArray>;
    // No value and empty bytes are different, in both orders, but a null QByteArray equals an
    // empty one. The last row differs only after a zero byte, so its length is given, and a
    // comparison that stopped at the zero would wrongly call the two equal.
    const std::vector<std::tuple<Bytes, Bytes, bool>> cases = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, QByteArray(), false},
        {QByteArray(), std::nullopt, false},
        {QByteArray(), QByteArray(""), true},
        {QByteArray("abc"), QByteArray("abc"), true},
        {QByteArray("abc"), QByteArray("abd"), false},
        {QByteArray("abc"), QByteArray("ab"), false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
    };
    for (const auto &[a, b, same] : cases)
        EXPECT_EQ(sameBytes(a, b), same);
}
