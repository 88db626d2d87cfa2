// The state fingerprint of a worktree against the real git: what changes it, what does not, and
// the document's forms for the paths that need one.

#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"
#include "core/storage/json.h"
#include "core/workflows/workflow_state.h"

#include "support/qt_printers.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

const QString unsupported = u"Unsupported checkout path."_s;

// Sets a file's modification time, links not followed.
void setModified(const QString &path, time_t seconds, long nanoseconds = 0)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct StateFixture {
    StateFixture()
    {
        repo.write(u".gitignore"_s, "*.log\nbuild/\n");
        repo.write(u"src/main.c"_s, "int main(void) { return 0; }\n");
        repo.write(u"README"_s, "readme\n");
        repo.commitAll(u"first"_s);
        repository = runTask(service.open(repo.path()));
    }

    QString fingerprint() { return runTask(WorkflowState::workflowFingerprint(service, repository)); }
    Json document() { return parseJson(runTask(WorkflowState::workflowDocument(service, repository))); }
    QString failure() { return failureOf(WorkflowState::workflowFingerprint(service, repository)); }

    // The entry of path in the document; null when there is none.
    Json entry(const std::string &path)
    {
        for (const Json &element : document())
            if (element.is_array() && !element.empty() && element[0] == path)
                return element;
        return nullptr;
    }

    QString file(const QString &relative) const { return repo.path() + u'/' + relative; }

    TestRepo repo;
    GitService service;
    GitRepository repository;
};

}  // namespace

TEST(WorkflowFingerprint, IsStableAndFollowsEveryChangeButIgnoredFiles)
{
    struct Case {
        const char *name;
        std::function<void(StateFixture &)> prepare;  // before the first value
        std::function<void(StateFixture &)> change;
        bool changes;
    };
    const auto none = [](StateFixture &) {};
    const std::vector<Case> cases{
        {"nothing", none, none, false},
        {"an ignored file", none, [](StateFixture &f) { f.repo.write(u"trace.log"_s, "x\n"); }, false},
        {"a file in an ignored folder", none, [](StateFixture &f) { f.repo.write(u"build/out.o"_s, "x\n"); }, false},
        {"touching a tracked file", none, [](StateFixture &f) { setModified(f.file(u"README"_s), 1'800'000'000); }, true},
        {"touching it by a microsecond", [](StateFixture &f) { setModified(f.file(u"README"_s), 1'800'000'000, 0); },
         [](StateFixture &f) { setModified(f.file(u"README"_s), 1'800'000'000, 1000); }, true},
        {"chmod of a tracked file", none,
         [](StateFixture &f) {
             QFile::setPermissions(f.file(u"README"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         },
         true},
        {"editing a tracked file", none, [](StateFixture &f) { f.repo.write(u"README"_s, "Readme\n"); }, true},
        {"editing a changed file again", [](StateFixture &f) { f.repo.write(u"README"_s, "one\n"); },
         [](StateFixture &f) { f.repo.write(u"README"_s, "two\n"); }, true},
        {"an untracked file", none, [](StateFixture &f) { f.repo.write(u"notes.txt"_s, "new\n"); }, true},
        {"staging an edit", [](StateFixture &f) { f.repo.write(u"README"_s, "staged\n"); },
         [](StateFixture &f) { f.repo.git({u"add"_s, u"README"_s}); }, true},
        {"a commit", none, [](StateFixture &f) { f.repo.commitFile(u"README"_s, "two\n", u"second"_s); }, true},
        {"switching branches", [](StateFixture &f) { f.repo.git({u"branch"_s, u"other"_s}); },
         [](StateFixture &f) { f.repo.git({u"switch"_s, u"-q"_s, u"other"_s}); }, true},
        {"a rebase marker", none,
         [](StateFixture &f) { f.repo.write(u".git/rebase-merge/head-name"_s, "refs/heads/main\n"); }, true},
        {"a skip-worktree flag", none,
         [](StateFixture &f) { f.repo.git({u"update-index"_s, u"--skip-worktree"_s, u"README"_s}); }, true},
    };
    for (const Case &c : cases) {
        StateFixture f;
        c.prepare(f);
        const QString before = f.fingerprint();
        ASSERT_EQ(before.size(), 64) << c.name;
        ASSERT_TRUE(QRegularExpression(u"\\A[0-9a-f]{64}\\z"_s).match(before).hasMatch()) << c.name;
        c.change(f);
        const QString first = f.fingerprint();
        EXPECT_EQ(first == before, !c.changes) << c.name;
        EXPECT_EQ(f.fingerprint(), first) << c.name << ": computed twice";
    }
}

TEST(WorkflowFingerprint, EnteringAMergeAndMovingTheUpstreamChangeIt)
{
    StateFixture f;
    const QString base = f.repo.head();
    f.repo.git({u"switch"_s, u"-q"_s, u"-c"_s, u"topic"_s});
    f.repo.commitFile(u"README"_s, "topic\n", u"topic"_s);
    f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    f.repo.commitFile(u"README"_s, "main\n", u"main"_s);
    f.repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, base});
    f.repo.git({u"remote"_s, u"add"_s, u"origin"_s, u"/nowhere/origin.git"_s});
    f.repo.git({u"config"_s, u"branch.main.remote"_s, u"origin"_s});
    f.repo.git({u"config"_s, u"branch.main.merge"_s, u"refs/heads/main"_s});

    const QString tracking = f.fingerprint();
    f.repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, f.repo.head()});
    const QString moved = f.fingerprint();
    EXPECT_NE(moved, tracking);

    EXPECT_NE(f.repo.tryGit({u"merge"_s, u"topic"_s}).exitCode, 0);
    ASSERT_TRUE(QFile::exists(f.file(u".git/MERGE_HEAD"_s)));
    const QString merging = f.fingerprint();
    EXPECT_NE(merging, moved);
    const Json merge = f.entry("MERGE_HEAD");
    ASSERT_TRUE(merge.is_array());
    EXPECT_EQ(merge, Json::array({"MERGE_HEAD", "file"}));
    // The digest of the marker's content follows the marker entry.
    const Json document = f.document();
    const std::string digest =
        QCryptographicHash::hash(f.repo.read(u".git/MERGE_HEAD"_s), QCryptographicHash::Sha256).toHex().toStdString();
    const auto at = std::find(document.begin(), document.end(), merge);
    ASSERT_NE(at, document.end());
    ASSERT_NE(at + 1, document.end());
    EXPECT_EQ(*(at + 1), digest);
}

TEST(WorkflowFingerprint, AnEmptyRepositoryIsItsListingsAndSixAbsentMarkers)
{
    TestRepo repo;
    GitService service;
    const GitRepository repository = runTask(service.open(repo.path()));
    const Json document = parseJson(runTask(WorkflowState::workflowDocument(service, repository)));
    ASSERT_EQ(document.size(), 10u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(document[i].is_string()) << i;
    EXPECT_EQ(document[1], "");  // an empty index
    int i = 4;
    for (const char *marker : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-apply", "rebase-merge",
                               "sequencer"})
        EXPECT_EQ(document[i++], Json::array({marker, "notFound"}));
}

TEST(WorkflowFingerprint, EntriesTakeTheFormOfWhatStandsAtThePath)
{
    StateFixture f;
    f.repo.write(u"dir/inner.txt"_s, "inner\n");
    f.repo.write(u"tool.sh"_s, "#!/bin/sh\n");
    QFile::link(u"README"_s, f.file(u"readme-link"_s));
    f.repo.commitAll(u"second"_s);
    ASSERT_TRUE(QFile::setPermissions(f.file(u"tool.sh"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // Plain paths carry their metadata, examined ones their content or target.
    struct stat st {};
    ASSERT_EQ(::lstat(f.file(u"src/main.c"_s).toUtf8().constData(), &st), 0);
    const Json plain = f.entry("src/main.c");
    ASSERT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain[1], "file");
    EXPECT_EQ(plain[2], st.st_size);
    EXPECT_EQ(plain[3], st.st_mode);
    EXPECT_EQ(plain[4], qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000);
    EXPECT_EQ(f.entry("readme-link"), Json::array({"readme-link", "link", "README"}));
    const std::string digest =
        QCryptographicHash::hash("#!/bin/sh\n", QCryptographicHash::Sha256).toHex().toStdString();
    EXPECT_EQ(f.entry("tool.sh"), Json::array({"tool.sh", "file", 0100, digest}));

    // A folder replaced by a link: the entry names the link and its target, not the file.
    QDir(f.file(u"dir"_s)).removeRecursively();
    QFile::link(u"/nowhere"_s, f.file(u"dir"_s));
    EXPECT_EQ(f.entry("dir/inner.txt"),
              Json::array({"dir/inner.txt", "parent", toStd(f.repository.path + u"/dir"_s), "link", "/nowhere"}));

    // A tracked file replaced by a FIFO is named, never opened.
    QFile::remove(f.file(u"README"_s));
    ASSERT_EQ(::mkfifo(f.file(u"README"_s).toUtf8().constData(), 0600), 0);
    EXPECT_EQ(f.entry("README"), Json::array({"README", "pipe"}));
    // An untracked folder is only its untracked files; an empty one is not listed.
    QDir().mkpath(f.file(u"empty"_s));
    EXPECT_TRUE(f.entry("empty").is_null());
}

TEST(WorkflowFingerprint, NestedRepositoriesAndLinkedWorktreesAreFolderEntries)
{
    struct Case {
        const char *name;
        std::function<void(StateFixture &)> make;
    };
    const std::vector<Case> cases{
        {"a nested repository",
         [](StateFixture &f) {
             QDir().mkpath(f.file(u"nested"_s));
             git(f.file(u"nested"_s), {u"init"_s, u"-q"_s});
             f.repo.write(u"nested/file.txt"_s, "inside\n");
         }},
        {"a linked worktree inside",
         [](StateFixture &f) { f.repo.git({u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, u"nested"_s}); }},
    };
    for (const Case &c : cases) {
        StateFixture f;
        c.make(f);
        const QString before = f.fingerprint();
        EXPECT_EQ(f.entry("nested/"), Json::array({"nested/", "directory"})) << c.name;
        f.repo.write(u"nested/more.txt"_s, "more\n");
        EXPECT_EQ(f.fingerprint(), before) << c.name << ": its own files are its own repository's";
        QDir(f.file(u"nested"_s)).removeRecursively();
        EXPECT_NE(f.fingerprint(), before) << c.name;
    }
}

TEST(WorkflowFingerprint, GitlinksCarryTheSubmodulesHeadAndStatus)
{
    StateFixture f;
    QDir().mkpath(f.file(u"sub"_s));
    git(f.file(u"sub"_s), {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s});
    f.repo.write(u"sub/a.txt"_s, "a\n");
    git(f.file(u"sub"_s), {u"add"_s, u"a.txt"_s});
    git(f.file(u"sub"_s), {u"-c"_s, u"user.name=T"_s, u"-c"_s, u"user.email=t@example.com"_s, u"commit"_s, u"-q"_s,
                           u"-m"_s, u"sub"_s});
    const QString head = QString::fromLatin1(git(f.file(u"sub"_s), {u"rev-parse"_s, u"HEAD"_s})).trimmed();
    f.repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"160000,"_s + head + u",sub"_s});

    // The fingerprint digests the document, gitlink entries included.
    const QByteArray document = runTask(WorkflowState::workflowDocument(f.service, f.repository));
    EXPECT_EQ(f.fingerprint(), QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Sha256).toHex()));
    const Json clean = f.entry("sub");
    ASSERT_EQ(clean.size(), 4u);
    EXPECT_EQ(clean[1], "gitlink");
    EXPECT_EQ(clean[2], toStd(head));
    const QString before = f.fingerprint();
    f.repo.write(u"sub/a.txt"_s, "changed\n");
    EXPECT_NE(f.fingerprint(), before);

    // A folder that is no repository: an empty HEAD; a missing one: its kind alone.
    QDir(f.file(u"sub/.git"_s)).removeRecursively();
    QFile::remove(f.file(u"sub/.git"_s));
    const Json bare = f.entry("sub");
    ASSERT_EQ(bare.size(), 4u);
    EXPECT_EQ(bare[1], "gitlink");
    QDir(f.file(u"sub"_s)).removeRecursively();
    EXPECT_EQ(f.entry("sub"), Json::array({"sub", "notFound"}));
}

TEST(WorkflowFingerprint, OnlyARebaseFoldersOwnFilesCount)
{
    StateFixture f;
    f.repo.write(u".git/rebase-apply/next"_s, "1\n");
    f.repo.write(u".git/rebase-apply/patches/0001"_s, "patch\n");
    const QString before = f.fingerprint();
    f.repo.write(u".git/rebase-apply/patches/0001"_s, "other patch\n");
    EXPECT_EQ(f.fingerprint(), before);
    f.repo.write(u".git/rebase-apply/next"_s, "2\n");
    EXPECT_NE(f.fingerprint(), before);
}

TEST(WorkflowFingerprint, PathsAreInUtf16Order)
{
    StateFixture f;
    // U+1F600 is a surrogate pair in UTF-16 and so sorts before U+E000, unlike in UTF-8.
    const QString emoji = QString::fromUcs4(U"\U0001F600.txt");
    const QString privateUse = QString::fromUcs4(U"\uE000.txt");
    f.repo.write(privateUse, "p\n");
    f.repo.write(emoji, "e\n");
    f.repo.commitAll(u"names"_s);
    std::vector<std::string> order;
    for (const Json &element : f.document())
        if (element.is_array() && element.size() == 6)
            order.push_back(element[0].get<std::string>());
    const std::vector<std::string> expected{".gitignore", "README", "src/main.c", toStd(emoji), toStd(privateUse)};
    EXPECT_EQ(order, expected);
}

TEST(WorkflowFingerprint, RefusesUnsafePathsAndNamesGitsFailure)
{
    StateFixture f;
    const QString blob = f.repo.gitText({u"hash-object"_s, u"-w"_s, u"README"_s});
    f.repo.git({u"-c"_s, u"core.protectNTFS=false"_s, u"update-index"_s, u"--add"_s, u"--cacheinfo"_s,
                u"100644,"_s + blob + u",a\\b"_s});
    EXPECT_EQ(f.failure(), unsupported);

    GitService service;
    TempDir outside;
    GitRepository notARepository{outside.path(), outside.path() + u"/.git"_s, outside.path() + u"/.git"_s};
    EXPECT_TRUE(failureOf(WorkflowState::workflowFingerprint(service, notARepository)).contains(u"not a git repository"_s));
}

TEST(WorkflowFingerprint, ALargeCheckoutIsWrittenInOrderAcrossItsShares)
{
    StateFixture f;
    // The commit of 6000 files made by one fast-import into a pack, then checked out.
    QByteArray stream = "commit refs/heads/main\ncommitter Test Committer <committer@example.com> 1767225720 +0000\n"
                        "data 4\nmany\nfrom refs/heads/main^0\n";
    for (int i = 0; i < 6000; ++i) {
        const QByteArray bytes = QByteArray::number(i);
        stream += "M 100644 inline many/f" + QByteArray::number(i).rightJustified(4, '0') + ".txt\ndata "
                  + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
    }
    f.repo.git({u"fast-import"_s, u"--quiet"_s}, stream);
    f.repo.git({u"reset"_s, u"-q"_s, u"--hard"_s});
    std::vector<std::string> plain;
    for (const Json &element : f.document())
        if (element.is_array() && element.size() == 6)
            plain.push_back(element[0].get<std::string>());
    ASSERT_EQ(plain.size(), 6003u);
    EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
    const QString before = f.fingerprint();
    EXPECT_EQ(f.fingerprint(), before);
    setModified(f.file(u"many/f4500.txt"_s), 1'800'000'000);
    EXPECT_NE(f.fingerprint(), before);
}

TEST(WorkflowFingerprint, ManyExaminedPathsAreWrittenInOrderAcrossTheirShares)
{
    // As many examined paths, a gitlink among them: its entry lands in its place.
    StateFixture f;
    for (int i = 0; i < 5000; ++i)
        f.repo.write(u"new/u%1.txt"_s.arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
    const QString head = f.repo.head();
    f.repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"160000,"_s + head + u",new/u2500.sub"_s});
    const QByteArray bytes = runTask(WorkflowState::workflowDocument(f.service, f.repository));
    EXPECT_EQ(f.fingerprint(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    const Json document = parseJson(bytes);
    std::vector<std::string> examined;
    for (const Json &element : document)
        if (element.is_array() && !element.empty() && element[0].get<std::string>().starts_with("new/"))
            examined.push_back(element[0].get<std::string>());
    ASSERT_EQ(examined.size(), 5001u);
    EXPECT_TRUE(std::is_sorted(examined.begin(), examined.end()));
    EXPECT_EQ(f.entry("new/u2500.sub"), Json::array({"new/u2500.sub", "notFound"}));
}

// Names that are not UTF-8 (Latin-1 bytes) are written as the path codec's escapes: the state of
// such a checkout has a fingerprint that follows its files, and no two names write the same.
TEST(WorkflowFingerprint, NamesThatAreNotUtf8AreFingerprinted)
{
    const auto writeBytes = [](const QByteArray &path, const QByteArray &content) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    struct Case {
        const char *label;
        QByteArray name;    // written, changed, and the escaped form the document holds
        bool tracked;
        bool latin1Checkout;
    };
    const Case cases[] = {
        {"tracked", "caf\xe9.txt", true, false},
        {"untracked", "neu-\xfc.txt", false, false},
        {"ignored", "build-\xe9.log", false, false},
        {"in a Latin-1 folder", "d\xe9j\xe0/n.txt", true, false},
        {"in a checkout under a Latin-1 folder", "caf\xe9.txt", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir top;
        git(top.path(), {u"init"_s, u"-q"_s, u"plain"_s});
        const QByteArray plain = encodePath(top.path()) + "/plain";
        writeBytes(plain + "/.gitignore", "*.log\n");
        if (c.name.contains('/'))
            ::mkdir((plain + '/' + c.name.first(c.name.indexOf('/'))).constData(), 0755);
        writeBytes(plain + '/' + c.name, "one\n");
        // A name one byte apart is another entry.
        writeBytes(plain + "/caf\xe8.txt", "one\n");
        if (c.tracked)
            git(QString::fromUtf8(plain), {u"add"_s, u"-A"_s});
        git(QString::fromUtf8(plain), {u"add"_s, u".gitignore"_s});
        git(QString::fromUtf8(plain), {u"commit"_s, u"-qm"_s, u"base"_s});
        const QByteArray checkout = c.latin1Checkout ? encodePath(top.path()) + "/d\xf6rfer" : plain;
        if (c.latin1Checkout) {
            ASSERT_EQ(::rename(plain.constData(), checkout.constData()), 0);
        }

        GitService service;
        const GitRepository repository = runTask(service.open(decodePath(checkout)));
        const QString first = runTask(WorkflowState::workflowFingerprint(service, repository));
        EXPECT_EQ(first.size(), 64);
        EXPECT_EQ(runTask(WorkflowState::workflowFingerprint(service, repository)), first);
        const QByteArray document = runTask(WorkflowState::workflowDocument(service, repository));
        QByteArray escaped = c.name;
        escaped.replace("\xe9", "\\udce9").replace("\xe0", "\\udce0").replace("\xfc", "\\udcfc");
        if (std::string_view(c.label) != "ignored") {
            EXPECT_TRUE(document.contains("\"" + escaped + "\"")) << document.toStdString();
        }
        EXPECT_TRUE(document.contains("\"caf\\udce8.txt\"")) << document.toStdString();
        // Ignored files are not part of the state; every other change is.
        writeBytes(checkout + '/' + c.name, "two\n");
        const QString after = runTask(WorkflowState::workflowFingerprint(service, repository));
        if (std::string_view(c.label) == "ignored") {
            EXPECT_EQ(after, first);
        } else {
            EXPECT_NE(after, first);
        }
        runTask(service.dispose());
        // The temporary folder's removal cannot name these bytes: they go here.
        ::unlink((checkout + '/' + c.name).constData());
        ::unlink((checkout + "/caf\xe8.txt").constData());
        if (c.name.contains('/'))
            ::rmdir((checkout + '/' + c.name.first(c.name.indexOf('/'))).constData());
        if (c.latin1Checkout)
            ::rename(checkout.constData(), plain.constData());
    }
}

// The state a guarded action reviews and the backup taken before it are read with the settings
// their parsers rely on: a user's status and diff settings change neither.
TEST(WorkflowFingerprint, TheRepositorysConfigurationChangesNoFingerprintOrBackup)
{
    CoreServices core;
    TestRepo repo;
    repo.write(u"a.txt"_s, "one\n");
    repo.write(u"old.txt"_s, "moved\n");
    repo.commitAll(u"base"_s);
    repo.write(u"a.txt"_s, "two\n");
    repo.git({u"mv"_s, u"old.txt"_s, u"new.txt"_s});
    repo.write(u"untracked.txt"_s, "new\n");
    // A stash, which status counts when asked to.
    repo.git({u"stash"_s, u"store"_s, u"-m"_s, u"kept"_s, repo.gitText({u"stash"_s, u"create"_s})});
    const GitRepository repository = runTask(core.git().open(repo.path()));
    const auto state = [&] {
        return std::pair{runTask(WorkflowState::workflowFingerprint(core.git(), repository)),
                         runTask(core.backups().fingerprint(repository))};
    };
    const auto backedUp = [&] {
        const RepositoryBackup backup = runTask(core.backups().createLocked(repository, u"Manual backup"_s));
        return RepositoryBackups::fingerprintOf(runTask(core.backups().load(backup.folder())).manifest());
    };
    const auto plain = state();
    const QString plainBackup = backedUp();
    EXPECT_EQ(plainBackup, plain.second);

    // Settings that do not touch one another are set together.
    const QStringList cases[] = {
        {u"status.showStash=true"_s, u"status.showUntrackedFiles=no"_s, u"diff.ignoreSubmodules=all"_s},
        {u"status.renames=false"_s, u"diff.renames=copies"_s, u"core.quotePath=true"_s},
        {u"color.ui=always"_s, u"color.status=always"_s, u"color.diff=always"_s},
    };
    for (const QStringList &settings : cases) {
        SCOPED_TRACE(settings.join(u' ').toStdString());
        for (const QString &setting : settings)
            repo.git({u"config"_s, setting.section(u'=', 0, 0), setting.section(u'=', 1)});
        EXPECT_EQ(state(), plain);
        EXPECT_EQ(backedUp(), plainBackup);
        for (const QString &setting : settings)
            repo.git({u"config"_s, u"--unset"_s, setting.section(u'=', 0, 0)});
    }
}
