// Overlaps between worktrees' changed paths, and finding a folder's worktree and common Git
// folder on real repositories: linked worktrees, submodules, relative and missing Git folders,
// a commondir that names itself, the depth limit and the file-system root.

#include "core/workflows/worktree_overlaps.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Feeds hand-built WorktreeHealth values to worktreeOverlaps and checks the lists it returns for
// each worktree path, then checks the text of a single overlap, and last resolves real folders
// through WorktreeLocation::of. This helper sets only the path, branch, changed paths and own
// paths, so the overlap tests need no repository. The location tests use a fixture that gives each
// test a fresh repository and runs the lookup task to its end, so they compare finished results.
WorktreeHealth healthOf(const QString &path, const QStringList &changed, const QStringList &own = {},
                        std::optional<QString> branch = std::nullopt)
{
    WorktreeHealth health;
    health.path = path;
    health.branch = branch;
    health.changedPaths = changed;
    health.ownPaths = own;
    return health;
}

TEST(WorktreeOverlaps, PairsMeetOnSharedPathsInInputOrder)
{
    const QList<WorktreeHealth> healths{
        healthOf(u"/w/one"_s, {u"c.txt"_s, u"lib/pubspec.lock"_s, u"b.txt"_s}, {u"a.txt"_s}, u"feature"_s),
        healthOf(u"/w/two"_s, {u"a.txt"_s, u"b.txt"_s, u"c.txt"_s, u"lib/pubspec.lock"_s}),
        healthOf(u"/w/three"_s, {u"yarn.lock"_s, u"c.txt"_s}),
        healthOf(u"/w/four"_s, {u"lib/pubspec.lock"_s, u"Cargo.lock"_s}),
        healthOf(u"/w/five"_s, {}),
    };
    const auto overlaps = worktreeOverlaps(healths);
    const QStringList three{u"a.txt"_s, u"b.txt"_s, u"c.txt"_s};
    const QStringList one{u"c.txt"_s};
    // An overlap is named by the other worktree's branch if it has one, otherwise by the last part
    // of its path: /w/one appears as "feature", /w/two as "two".
    EXPECT_EQ(overlaps.value(u"/w/one"_s),
              (QList<WorktreeOverlap>{{u"two"_s, three}, {u"three"_s, one}}));
    EXPECT_EQ(overlaps.value(u"/w/two"_s),
              (QList<WorktreeOverlap>{{u"feature"_s, three}, {u"three"_s, one}}));
    EXPECT_EQ(overlaps.value(u"/w/three"_s),
              (QList<WorktreeOverlap>{{u"feature"_s, one}, {u"two"_s, one}}));
    // Lock files alone never overlap; an empty set has no entry.
    EXPECT_FALSE(overlaps.contains(u"/w/four"_s));
    EXPECT_FALSE(overlaps.contains(u"/w/five"_s));
    EXPECT_EQ(overlaps.size(), 3);
}

TEST(WorktreeOverlaps, DescribeNamesTheFirstTwoPaths)
{
    // Two paths are spelled out and the rest only counted: five paths give "a, b" and (+3).
    const std::pair<QStringList, QString> cases[] = {
        {{u"a"_s}, u"Overlaps with w: a"_s},
        {{u"a"_s, u"b"_s}, u"Overlaps with w: a, b"_s},
        {{u"a"_s, u"b"_s, u"c"_s}, u"Overlaps with w: a, b (+1)"_s},
        {{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}, u"Overlaps with w: a, b (+3)"_s},
    };
    for (const auto &[paths, text] : cases)
        EXPECT_EQ((WorktreeOverlap{u"w"_s, paths}).describe(), text);
}

struct LocationFixture : ::testing::Test {
    TestRepo repo;
    // Git folders are expected in canonical form, worktree folders as they were passed.
    // canonicalPath gives an empty string for a path that does not exist, so call this once the
    // folder is there.
    QString resolved(const QString &path) { return QDir(path).canonicalPath(); }
    std::optional<WorktreeLocation> of(const QString &folder, int depth = 32)
    {
        return runTask(WorktreeLocation::of(folder, depth));
    }
};

TEST_F(LocationFixture, FindsPlainLinkedAndSubmoduleWorktrees)
{
    repo.commitFile(u"deep/er/a.txt"_s, "a", u"a"_s);
    const QString common = resolved(repo.path() + u"/.git"_s);
    EXPECT_EQ(of(repo.path() + u"/deep/er"_s), (WorktreeLocation{repo.path(), common}));

    TempDir outside;
    const QString linked = outside.path() + u"/linked"_s;
    // The checkout brings the committed deep/er along, so linked/deep exists. The linked worktree
    // has its own folder but shares the first repository's Git folder.
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, linked});
    EXPECT_EQ(of(linked + u"/deep"_s), (WorktreeLocation{linked, common}));

    TestRepo inner;
    inner.commitFile(u"in.txt"_s, "1", u"inner"_s);
    // Git refuses to clone a submodule over the file protocol by default, so the setting is passed
    // for this one command.
    repo.git({u"-c"_s, u"protocol.file.allow=always"_s, u"submodule"_s, u"add"_s, u"-q"_s, inner.path(), u"sub"_s});
    // A submodule is its own repository: its common folder is the one under .git/modules, not the
    // .git of the repository around it.
    EXPECT_EQ(of(repo.path() + u"/sub"_s),
              (WorktreeLocation{repo.path() + u"/sub"_s, resolved(repo.path() + u"/.git/modules/sub"_s)}));
}

TEST_F(LocationFixture, GitFilesAreReadAsWritten)
{
    TempDir dir;
    QDir().mkpath(dir.path() + u"/gits/own"_s);
    QDir().mkpath(dir.path() + u"/gits/shared"_s);
    QDir().mkpath(dir.path() + u"/gits/selfish"_s);
    dir.write(u"gits/own/HEAD"_s, "ref: refs/heads/main\n");
    // Resolved from gits/linked, which holds the file, so "../shared" means gits/shared.
    dir.write(u"gits/linked/commondir"_s, "../shared\n");
    dir.write(u"gits/selfish/commondir"_s, ".\n");
    const QString gits = resolved(dir.path() + u"/gits"_s);
    struct Case {
        const char *label;
        QByteArray gitFile;
        std::optional<QString> common;  // none: no location
    };
    // A relative gitdir starts at the folder that holds the .git file: work/../gits/own is
    // gits/own. The cases come with and without a final newline, and both must parse.
    const Case cases[] = {
        {"relative gitdir", "gitdir: ../gits/own\n", gits + u"/own"_s},
        {"absolute gitdir", "gitdir: " + dir.path().toUtf8() + "/gits/own", gits + u"/own"_s},
        {"commondir relative to the Git folder", "gitdir: ../gits/linked", gits + u"/shared"_s},
        {"commondir naming itself", "gitdir: ../gits/selfish", gits + u"/selfish"_s},
        {"missing gitdir", "gitdir: ../gits/gone", std::nullopt},
        {"not a gitdir line", "nonsense ../gits/own", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same .git file, so nothing may be remembered from the lookup
        // before.
        dir.write(u"work/.git"_s, c.gitFile);
        const QString work = dir.path() + u"/work"_s;
        const std::optional<WorktreeLocation> expected =
            c.common ? std::optional(WorktreeLocation{work, *c.common}) : std::nullopt;
        EXPECT_EQ(of(work), expected);
    }
}

TEST_F(LocationFixture, DepthLimitRootAndLinksNamedGit)
{
    // The folder lies 33 levels below the repository, one more than the default depth of 32
    // climbs. Chopping two characters drops one "/d", leaving 32 levels, which is just within
    // reach; so are 33 levels with a depth of 33.
    QString deep = repo.path();
    for (int i = 0; i < 33; ++i)
        deep += u"/d"_s;
    QDir().mkpath(deep);
    EXPECT_EQ(of(deep), std::nullopt);
    EXPECT_EQ(of(deep.chopped(2))->worktree, repo.path());
    EXPECT_EQ(of(deep, 33)->worktree, repo.path());

    EXPECT_EQ(of(u"/"_s), std::nullopt);

    // A link named ".git" is passed over; the walk goes on to the repository above.
    TempDir other;
    QDir().mkpath(repo.path() + u"/nested"_s);
    ASSERT_TRUE(QFile::link(other.path(), repo.path() + u"/nested/.git"_s));
    EXPECT_EQ(of(repo.path() + u"/nested"_s)->worktree, repo.path());

    // A relative folder is taken from the process's current folder.
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back before the check. That is
    // early enough, because the lookup has already finished.
    QDir::setCurrent(repo.path());
    const std::optional<WorktreeLocation> relative = of(u"nested"_s);
    QDir::setCurrent(before);
    EXPECT_EQ(relative->worktree, repo.path());
}

}  // namespace
