// Opening folders as repositories with the real git, reading through the fixed command line, and
// paths that are not UTF-8.

#include "core/git/git_service.h"
#include "core/platform/path_codec.h"

#include "support/fake_executable.h"
#include "support/git_repo.h"
#include "support/run_task.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Expected paths go through this because the temporary folder may itself lie behind a symbolic
// link. The path must exist: canonicalFilePath() gives an empty string otherwise.
QString real(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

TEST(GitOpen, FindsTopFolderAndGitFolders)
{
    TestRepo repo;
    repo.commitFile(u"src/deep/file.txt"_s, "x\n", u"first"_s);
    GitService service;

    const GitRepository top = runTask(service.open(repo.path()));
    EXPECT_EQ(top.path, real(repo.path()));
    EXPECT_EQ(top.gitDir, real(repo.path()) + u"/.git"_s);
    EXPECT_EQ(top.commonDir, real(repo.path()) + u"/.git"_s);

    // Opening a folder two levels down must give a record equal in every compared field to the one
    // opened at the top.
    const GitRepository sub = runTask(service.open(repo.path() + u"/src/deep"_s));
    EXPECT_EQ(sub, top);

    // A linked worktree has its own Git folder and shares the main repository's common one.
    TempDir elsewhere;
    const QString linked = elsewhere.file(u"linked"_s);
    // Git names the worktree's own folder after the last part of its path, so "linked" here leads
    // to .git/worktrees/linked below.
    repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"side"_s, linked});
    const GitRepository worktree = runTask(service.open(linked + u"/src"_s));
    EXPECT_EQ(worktree.path, real(linked));
    EXPECT_EQ(worktree.gitDir, real(repo.path()) + u"/.git/worktrees/linked"_s);
    EXPECT_EQ(worktree.commonDir, top.commonDir);
    EXPECT_EQ(worktree.name(), u"linked"_s);

    // Through a symbolic link: the real paths, while gitDir keeps what Git printed.
    const QString link = elsewhere.file(u"link"_s);
    ASSERT_TRUE(QFile::link(repo.path(), link));
    const GitRepository viaLink = runTask(service.open(link + u"/src"_s));
    EXPECT_EQ(viaLink.path, top.path);
    EXPECT_EQ(viaLink.commonDir, top.commonDir);
    // The expected value comes from Git itself, run at the top folder; trimmed() drops the newline
    // it prints.
    const QString printedFromTop = QString::fromUtf8(
        git(top.path, {u"rev-parse"_s, u"--path-format=absolute"_s, u"--git-dir"_s})).trimmed();
    EXPECT_EQ(viaLink.gitDir, printedFromTop);

    // A common folder reached through a link is resolved too.
    TempDir linkedCommon;
    const QString commonLink = linkedCommon.file(u"common"_s);
    ASSERT_TRUE(QFile::link(top.commonDir, commonLink));
    TempDir gitFileRepo;
    // A .git that is a file redirects Git to the folder named after "gitdir: ". Here that name is
    // a link, so an unresolved answer would differ from top.commonDir.
    gitFileRepo.write(u".git"_s, "gitdir: " + commonLink.toUtf8() + "\n");
    const GitRepository throughGitFile = runTask(service.open(gitFileRepo.path()));
    EXPECT_EQ(throughGitFile.commonDir, top.commonDir);
}

TEST(GitOpen, FailuresReachTheCaller)
{
    GitService service;
    try {
        runTask(service.open(u""_s));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"Enter a repository path."_s);
        // No exit code means the failure did not come from a finished Git command, unlike the 128
        // expected further down.
        EXPECT_EQ(e.exitCode, std::nullopt);
    }

    TempDir outside;
    // Keep Git from finding a repository above the temporary folder.
    qputenv("GIT_CEILING_DIRECTORIES", QFileInfo(outside.path()).dir().absolutePath().toUtf8());
    try {
        runTask(service.open(outside.path()));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_TRUE(e.message.startsWith(u"fatal: not a git repository"_s)) << e.message.toStdString();
        EXPECT_EQ(e.exitCode, 128);
    }
    // The variable belongs to the whole process, so it is removed before anything else opens a
    // repository.
    qunsetenv("GIT_CEILING_DIRECTORIES");

    try {
        runTask(service.open(outside.file(u"missing"_s)));
        FAIL();
    } catch (const GitFailure &e) {
        EXPECT_EQ(e.message, u"There is no folder at "_s + outside.file(u"missing"_s) + u"."_s);
        EXPECT_EQ(e.exitCode, std::nullopt);
    }
}

TEST(GitOpen, PathsThatAreNotUtf8OpenAndRead)
{
    TempDir parent;
    TestRepo seed;
    seed.commitFile(u"ok.txt"_s, "ok\n", u"first"_s);
    // A file whose name is not UTF-8, committed by the real git.
    const QByteArray badName = "bad\xfe name.txt";
    // The path is put together as bytes, since the byte 0xfe can never occur in UTF-8 text.
    const QByteArray badPath = encodePath(seed.path()) + '/' + badName;
    const int fd = ::open(badPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "raw\n", 4), 4);
    ::close(fd);
    seed.commitAll(u"raw name"_s);
    // Move the repository into a folder whose own name is not UTF-8.
    const QByteArray badFolder = encodePath(parent.path()) + "/caf\xe9-repo";
    // rename() cannot cross file systems, so both temporary folders must share one. From here
    // seed.path() does not exist until the last line of the test moves the folder back.
    ASSERT_EQ(::rename(encodePath(seed.path()).constData(), badFolder.constData()), 0);

    GitService service;
    const QString folder = decodePath(badFolder);
    // Without an escaped byte in the decoded name, the rest would only test an ordinary path.
    ASSERT_TRUE(hasEscapedBytes(folder));
    const GitRepository repository = runTask(service.open(folder));
    EXPECT_EQ(encodePath(repository.path), badFolder);
    EXPECT_EQ(encodePath(repository.commonDir), badFolder + "/.git");

    // With -z Git ends each name with a NUL and does not quote unusual bytes, so the raw name
    // arrives unchanged.
    const QByteArray listed = runTask(service.run(repository.path, {u"ls-files"_s, u"-z"_s}));
    QStringList paths;
    // The output ends in a NUL, so two names split into three items, the last one empty.
    for (const QByteArray &item : listed.split('\0'))
        if (!item.isEmpty())
            paths.append(decodePath(item));
    ASSERT_EQ(paths.size(), 2);
    // Git lists the index in byte order, so "bad…" comes before "ok.txt".
    EXPECT_EQ(encodePath(paths[0]), badName);
    // The decoded name goes back to Git as the same bytes.
    const QString subject = runTask(service.text(repository.path, {u"log"_s, u"--format=%s"_s, u"--"_s, paths[0]}));
    // Only the second commit touches this file. A name that reached Git with other bytes would
    // match no commit and give no subject.
    EXPECT_EQ(subject, u"raw name"_s);
    ::rename(badFolder.constData(), encodePath(seed.path()).constData());
}

TEST(GitOpen, ReadsRunNoProgramsFromTheRepositoryConfiguration)
{
    TestRepo repo;
    repo.commitFile(u"a.txt"_s, "one\n", u"first"_s);
    repo.write(u"a.txt"_s, "two\n");
    TempDir tools;
    const QString marker = tools.file(u"ran"_s);
    // Each script appends its own name to the same marker file, so its mere existence shows that
    // something ran and its content shows what.
    const QString monitor = makeFakeExecutable(tools.path(), u"monitor"_s, u"echo monitor >> '"_s + marker + u"'"_s);
    const QString external = makeFakeExecutable(tools.path(), u"extdiff"_s, u"echo extdiff >> '"_s + marker + u"'"_s);
    const QString pager = makeFakeExecutable(tools.path(), u"pager"_s, u"echo pager >> '"_s + marker + u"'; cat"_s);
    repo.git({u"config"_s, u"core.fsmonitor"_s, monitor});
    repo.git({u"config"_s, u"diff.external"_s, external});
    repo.git({u"config"_s, u"core.pager"_s, pager});
    repo.git({u"config"_s, u"pager.status"_s, u"true"_s});

    // The fixture does run them when Git is called plainly.
    repo.tryGit({u"-c"_s, u"core.fsmonitorHookVersion=1"_s, u"status"_s});
    repo.tryGit({u"diff"_s});
    // If nothing ran even here, the missing marker at the end would prove nothing.
    ASSERT_TRUE(QFile::exists(marker));
    QFile::remove(marker);

    GitService service;
    runTask(service.run(repo.path(), {u"status"_s, u"--porcelain=v2"_s}));
    const QByteArray diff = runTask(service.run(repo.path(), {u"diff"_s}));
    // The fake external diff prints nothing to its output, so this line can only come from Git's
    // own diff.
    EXPECT_TRUE(diff.contains("+two"));
    runTask(service.run(repo.path(), {u"log"_s, u"-p"_s, u"-1"_s}));
    runTask(service.run(repo.path(), {u"show"_s, u"HEAD"_s}));
    QFile ran(marker);
    // On failure the message shows the marker's content, and so the names of the programs that
    // ran.
    EXPECT_FALSE(ran.exists()) << (ran.open(QIODevice::ReadOnly) ? ran.readAll().toStdString() : std::string());
}
