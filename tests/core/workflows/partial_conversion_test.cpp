// Making a clone lighter, against the real git: the remote choice and its refusals, the measures,
// and, with a Git of 2.44 or newer, the conversion itself, a run killed in each state of its record
// and finished or undone by the next one, and a failed verification that undoes everything.

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/storage/json.h"
#include "core/workflows/partial_conversion.h"

#include "support/git_repo.h"
#include "support/qt_printers.h"
#include "support/recording_spawner.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

const QString undoneSentence = u"Could not make this clone lighter; it is as it was. "_s;
// The steps a run reports when it starts from nothing. A run that finds the old packs already set
// aside has its new packs, so it begins at the verification and reports the shorter list below.
const QList<LighterStep> freshSteps{LighterStep::fetching, LighterStep::packing, LighterStep::verifying,
                                    LighterStep::downloading, LighterStep::removing};
const QList<LighterStep> resumedSteps{LighterStep::verifying, LighterStep::downloading, LighterStep::removing};

// The install folder of a Git that can convert: QUORL_NEWER_GIT, else the newest complete build
// of scripts/newer-git.sh in the cache folder.
std::optional<QString> newerGitFolder()
{
    // A named folder without an executable git is passed over, and the search goes on in the
    // cache.
    const QString named = qEnvironmentVariable("QUORL_NEWER_GIT");
    if (!named.isEmpty() && QFileInfo(named + u"/bin/git"_s).isExecutable())
        return named;
    QDir cache(QStringLiteral(QUORL_NEWER_GIT_CACHE));
    QStringList builds = cache.entryList({u"quorl-git-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The builds are sorted by name and walked backwards, so "newest" means last by name. A build
    // without its ".complete" file was not finished and is skipped.
    for (auto it = builds.crbegin(); it != builds.crend(); ++it) {
        const QString folder = cache.filePath(*it);
        if (QFileInfo::exists(folder + u"/.complete"_s) && QFileInfo(folder + u"/bin/git"_s).isExecutable())
            return folder;
    }
    return std::nullopt;
}

// Bytes that do not compress, so that each version of a file is worth removing.
QByteArray noise(int seed, int size)
{
    // The same seed and size always give the same bytes. Tests rely on that: they work out a
    // blob's id from noise(1, 24'000) without asking the repository, and two conversions of the
    // fixture can be compared object by object.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2'654'435'761u * quint32(seed + 1);
    for (char &byte : bytes) {
        // The state wraps at 32 bits. The top byte is taken because the low bits of such a
        // generator repeat after short cycles, which would compress.
        state = state * 1'664'525u + 1'013'904'223u;
        byte = char(state >> 24);
    }
    return bytes;
}

QString text(const QString &folder, const QStringList &arguments)
{
    // Trimming also removes the blank at the start of the first line of "status --porcelain".
    // Comparisons still hold as long as both sides come through this function.
    return QString::fromUtf8(git(folder, arguments)).trimmed();
}

// Every object of the store with its type and size, sorted.
QStringList objectSet(const QString &folder)
{
    // The list covers loose and packed objects alike, so it stays the same when objects only move
    // between packs. Objects a partial clone lacks are not in it, which makes it the measure for
    // what a conversion removed or an undo brought back.
    QStringList lines =
        text(folder, {u"cat-file"_s, u"--batch-all-objects"_s, u"--batch-check"_s}).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

QStringList missingObjects(const QString &folder, const QStringList &revisions)
{
    // With --missing=print Git lists a missing object as "?" and its id instead of failing. The
    // revisions may also be options, such as --all or --filter=blob:none, which leaves file
    // contents out of the walk.
    QStringList arguments{u"rev-list"_s, u"--objects"_s, u"--missing=print"_s};
    arguments += revisions;
    QStringList missing;
    for (const QString &line : text(folder, arguments).split(u'\n', Qt::SkipEmptyParts))
        if (line.startsWith(u'?'))
            missing.append(line.mid(1));
    return missing;
}

QByteArray readFile(const QString &path)
{
    // A missing file and an empty one both give an empty array, so a test that needs the
    // difference has to check for existence.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hasObject(const QString &folder, const QString &id)
{
    // The exit code is the answer. In the conversion tests GIT_NO_LAZY_FETCH is set, without which
    // the question itself could download the object from the promisor remote.
    return tryGit(folder, {u"cat-file"_s, u"-e"_s, id}).exitCode == 0;
}

QStringList packFiles(const QString &folder)
{
    // The list holds the index and ".keep" files too, sorted by name so that two lists can be
    // compared directly.
    return QDir(folder + u"/.git/objects/pack"_s).entryList(QDir::Files, QDir::Name);
}

// A blob's id as Git computes it (SHA-1).
QString blobIdOf(const QByteArray &bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Git hashes a header in front of the content: for "stashed\n" it is "blob 8" and a zero byte.
    // The zero is added as a character because it would end a string literal.
    hash.addData("blob " + QByteArray::number(bytes.size()) + '\0');
    hash.addData(bytes);
    return QString::fromLatin1(hash.result().toHex());
}

// The ids of a fast-import marks file, by mark number.
QHash<int, QString> readMarks(const QString &path)
{
    QHash<int, QString> marks;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return marks;
    // A line reads ":10 <id>": the blank is at index 3, so mid(1, 2) gives "10" and the rest is
    // the id. An unreadable file gives no marks, and looking one up then yields an empty id.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(':') && line.contains(' '))
            marks.insert(line.mid(1, line.indexOf(' ') - 1).toInt(), QString::fromLatin1(line.mid(line.indexOf(' ') + 1)));
    return marks;
}

// A fast-import commit on ref with files, its parent given as a mark or an id.
QByteArray importCommit(const QByteArray &ref, int mark, int minute, const QByteArray &message,
                        const QByteArray &from, const QList<std::pair<QByteArray, QByteArray>> &files)
{
    // The time comes from a fixed start and the minute given, never from the clock. With fixed
    // names and contents this makes the commit ids the same in every run.
    const QByteArray when = QByteArray::number(1'767'225'600 + 60 * minute) + " +0000\n";
    QByteArray out = "commit " + ref + "\nmark :" + QByteArray::number(mark) + "\nauthor Test Author <author@example.com> "
                     + when + "committer Test Committer <committer@example.com> " + when + "data "
                     + QByteArray::number(message.size()) + '\n' + message + '\n';
    // Without a "from" line the first commit on a new ref has no parent. With one, the parent's
    // files carry over and only those listed here change.
    if (!from.isEmpty())
        out += "from " + from + '\n';
    // fast-import reads exactly as many bytes as "data" announces, so the contents may hold line
    // breaks or zero bytes.
    for (const auto &[path, bytes] : files)
        out += "M 100644 inline " + path + "\ndata " + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
    return out + '\n';
}

// A remote "origin" with a history of large file versions on main, the branches "other",
// "gone" (deleted on the remote after the clone, 3 commits of its own) and "merged" (deleted too,
// nothing of its own), and a full clone of it with work of its own: a branch, a tag, a stash, a
// commit only ORIG_HEAD names, a ".keep" pack, a changed and an untracked file. It is made once
// per test program (made()), the histories by fast-import; each test converts a copy of the clone
// and its linked worktree, which fetches from the same origin.
struct LighterClone {
    // A type of its own for the copying constructor: a plain const LighterClone & would make it
    // the class's copy constructor, and this one builds new folders instead of copying members.
    struct CopyOf {
        const LighterClone &source;
    };
    static const LighterClone &made()
    {
        // Built at the first call and kept until the program ends. The copies go on fetching from
        // this object's origin, so it has to outlive them, and a test that needs another remote
        // changes its clone's URL and not the origin.
        static const LighterClone once;
        return once;
    }

    // top is declared first, so its folder exists when the clone and worktree paths are formed
    // from it. The ids can be taken over because copying files does not change objects.
    explicit LighterClone(CopyOf from)
        : origin(from.source.origin), clone(top.path() + u"/clone"_s), localBlob(from.source.localBlob),
          stashBlob(from.source.stashBlob), orphanBlob(from.source.orphanBlob), keptBlob(from.source.keptBlob),
          keepPack(from.source.keepPack), worktree(top.path() + u"/worktree"_s),
          worktreeBlob(from.source.worktreeBlob), pinnedBlob(from.source.pinnedBlob)
    {
        copyTree(from.source.clone, clone);
        copyTree(from.source.worktree, worktree);
        // The links between the clone and its worktree name their folders; the copies name theirs.
        // (worktree repair would follow the copied link and rewrite the source's side.)
        write(u".git/worktrees/worktree/gitdir"_s, QFile::encodeName(worktree) + "/.git\n");
        QFile link(worktree + u"/.git"_s);
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(link.open(QIODevice::WriteOnly | QIODevice::Truncate));
        link.write("gitdir: " + QFile::encodeName(clone) + "/.git/worktrees/worktree\n");
    }

    LighterClone()
    {
        // main: six versions (marks 1 to 6); merged at main~1; other from main~2 (mark 7); gone
        // from main (marks 8 to 10).
        QByteArray history;
        // Version i gets mark i + 1 and has mark i as its parent, so version 0 is the root and
        // mark 6 is the tip of main. Both files change in each commit, which leaves five old
        // versions of each behind the checkout.
        for (int i = 0; i < 6; ++i)
            history += importCommit("refs/heads/main", i + 1, i, "version " + QByteArray::number(i),
                                    i > 0 ? ":" + QByteArray::number(i) : QByteArray(),
                                    {{"big.bin", noise(i, 24'000)}, {"small.txt", "version " + QByteArray::number(i) + '\n'}});
        // Mark 5 is main~1, so everything on merged is also on main, and deleting it on the remote
        // loses no work.
        history += "reset refs/heads/merged\nfrom :5\n\n";
        history += importCommit("refs/heads/other", 7, 6, "other", ":4", {{"other.bin", noise(100, 8'000)}});
        // Marks 8, 9 and 10: the first has main's tip (6) as its parent, the next ones 8 and 9.
        // These three commits are on no other branch, so the result has to report them.
        for (int i = 0; i < 3; ++i)
            history += importCommit("refs/heads/gone", 8 + i, 7 + i, "gone " + QByteArray::number(i),
                                    ":" + QByteArray::number(i == 0 ? 6 : 7 + i), {{"gone.bin", noise(200 + i, 8'000)}});
        origin = top.path() + u"/origin.git"_s;
        git(top.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s, origin});
        QFile config(origin + u"/config"_s);
        EXPECT_TRUE(config.open(QIODevice::Append));
        // allowFilter lets the origin serve a fetch without file contents, and allowAnySHA1InWant
        // lets a later fetch ask for a single blob by its id. The file is closed before Git runs
        // so that the lines are really written.
        config.write("[uploadpack]\n\tallowFilter = true\n\tallowAnySHA1InWant = true\n");
        config.close();
        const QString marks = top.path() + u"/origin-marks"_s;
        git(origin, {u"fast-import"_s, u"--quiet"_s, u"--export-marks="_s + marks}, history);
        const QHash<int, QString> ids = readMarks(marks);

        clone = top.path() + u"/clone"_s;
        git(top.path(), {u"clone"_s, u"-q"_s, QUrl::fromLocalFile(origin).toString(), clone});
        // The branches go only after the clone has fetched them, so the clone keeps origin/gone
        // and origin/merged for branches the remote no longer has.
        git(origin, {u"update-ref"_s, u"--stdin"_s}, "delete refs/heads/gone\ndelete refs/heads/merged\n");

        // The clone's own branch with its tag, a commit that only ORIG_HEAD will name and a pin of
        // the app at main~3; then all of it in one pack, as the clone's own.
        const QByteArray local = noise(300, 4'000);
        const QByteArray orphan = noise(400, 4'000);
        // Marks start anew with each import, so 1 and 2 here are not the origin's. The origin's
        // commits are named by their ids, with ids.value(6) for the tip of main.
        QByteArray work = importCommit("refs/heads/local", 1, 20, "local", ids.value(6).toLatin1(), {{"local.bin", local}});
        work += "reset refs/tags/local-tag\nfrom :1\n\n";
        work += importCommit("refs/quorl-test/orphan", 2, 21, "orphan", {}, {{"orphan.bin", orphan}});
        // Mark 3 is version 2, which is main~3. Its big.bin is on the remote too and would be
        // removed if the pin did not hold it.
        work += "reset refs/quorl/pins/test\nfrom " + ids.value(3).toLatin1() + "\n\n";
        const QString workMarks = top.path() + u"/clone-marks"_s;
        git(clone, {u"fast-import"_s, u"--quiet"_s, u"--export-marks="_s + workMarks}, work);
        // fast-import needs a ref for each commit, so the orphan had one for a moment. ORIG_HEAD
        // takes over its id before that ref is deleted, and from then on no ref leads to the
        // commit.
        writeGitFile(u"ORIG_HEAD"_s, readMarks(workMarks).value(2).toLatin1() + '\n');
        QDir(clone + u"/.git/refs/quorl-test"_s).removeRecursively();
        // One pack for all reachable objects: the killed-run tests expect exactly one old pack in
        // the record.
        git(clone, {u"repack"_s, u"-a"_s, u"-d"_s, u"-q"_s});
        localBlob = blobIdOf(local);
        orphanBlob = blobIdOf(orphan);

        // The stash takes this change and puts the committed small.txt back, so the blob is held
        // by the stash alone.
        write(u"small.txt"_s, "stashed\n");
        git(clone, {u"stash"_s, u"-q"_s});
        stashBlob = blobIdOf("stashed\n");

        keptBlob = blobIdOf(noise(1, 24'000));  // main~4:big.bin
        // pack-objects prints the hash it puts into the file name, so "pack-" and that hash is the
        // pack's name without its ending. The pack repeats one old version that a conversion would
        // otherwise remove.
        keepPack = u"pack-"_s
                   + QString::fromUtf8(git(clone, {u"pack-objects"_s, u"-q"_s, u".git/objects/pack/pack"_s},
                                           keptBlob.toLatin1() + '\n')).trimmed();
        // An empty ".keep" file is enough for Git to leave a pack alone when it repacks.
        writeGitFile(u"objects/pack/"_s + keepPack + u".keep"_s, {});

        // A linked worktree on the remote's other branch and the pin: their files stay whole.
        worktree = top.path() + u"/worktree"_s;
        // Detached on origin/other, the worktree needs other.bin, which main's checkout does not
        // have. It shows that files of all checkouts are kept, not just those of the main one.
        git(clone, {u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, worktree, u"origin/other"_s});
        worktreeBlob = blobIdOf(noise(100, 8'000));
        pinnedBlob = blobIdOf(noise(2, 24'000));  // main~3:big.bin

        // These two come last because the stash above would have taken the change to small.txt.
        // Neither content is added to the index, so no object holds it: the files themselves are
        // the only copy.
        write(u"small.txt"_s, "changed in the worktree\n");
        write(u"untracked.txt"_s, "untracked\n");
    }

    void write(const QString &relative, const QByteArray &bytes) const
    {
        QFile file(clone + u'/' + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void writeGitFile(const QString &relative, const QByteArray &bytes) const { write(u".git/"_s + relative, bytes); }
    // The record exists from the first new pack until the conversion is finished or undone, so
    // finding it means a run was interrupted.
    QString recordPath() const { return clone + u"/.git/quorl-lighter.json"_s; }
    // The old packs wait in this folder while the new ones are verified; as long as they are
    // there, a failed check can bring them back.
    QString asidePath() const { return clone + u"/.git/objects/quorl-lighter"_s; }
    bool configured(const QString &key) const
    {
        // "config --get" ends with an error when the key is not set, so the exit code tells
        // whether the setting exists, whatever its value.
        return tryGit(clone, {u"config"_s, u"--get"_s, u"remote.origin."_s + key}).exitCode == 0;
    }

    TempDir top;
    QString origin;
    QString clone;
    QString localBlob;
    QString stashBlob;
    QString orphanBlob;
    QString keptBlob;
    QString keepPack;
    QString worktree;
    QString worktreeBlob;
    QString pinnedBlob;
};

const QStringList &referenceObjects();

// The conversion runs with the newer Git first on PATH, and the test's own Git reads never
// download what a partial clone lacks.
struct ConversionFixture : ::testing::Test {
    void SetUp() override
    {
        // Without a suitable Git the test is skipped here. TearDown() still runs then, with no
        // service and restore still false, and so changes nothing.
        const std::optional<QString> newer = newerGitFolder();
        if (!newer)
            GTEST_SKIP() << "No Git 2.44 or newer is installed for the tests: scripts/setup-deps.sh builds one.";
        savedPath = qgetenv("PATH");
        // Set before the service is made, so its commands find the newer Git first. A child
        // process started later inherits this variable and the next one.
        qputenv("PATH", QFile::encodeName(*newer + u"/bin"_s) + ':' + savedPath);
        qputenv("GIT_NO_LAZY_FETCH", "1");
        restore = true;
        fixture = std::make_unique<LighterClone>(LighterClone::CopyOf{LighterClone::made()});
        service = std::make_unique<GitService>(&spawner);
        repository = runTask(service->open(fixture->clone));
    }
    void TearDown() override
    {
        // The service is shut down while its PATH is still in force, and before the member objects
        // and the clone's folder go.
        if (service)
            runTask(service->dispose());
        if (restore) {
            qputenv("PATH", savedPath);
            qunsetenv("GIT_NO_LAZY_FETCH");
        }
    }

    LighterResult convert(QList<LighterStep> *steps = nullptr)
    {
        std::function<void(LighterStep)> onStep = [steps](LighterStep step) {
            if (steps)
                steps->append(step);
        };
        return runTask(PartialConversion::makeLighter(*service, repository, onStep), std::chrono::seconds(120));
    }
    QString convertFailure()
    {
        try {
            convert();
        } catch (const GitFailure &failure) {
            // Only a GitFailure is turned into text; any other exception fails the test. The
            // replacement text below makes an unexpected success readable in a failed comparison.
            return failure.message;
        }
        return u"(no failure)"_s;
    }
    LighterAnalysis analyze() { return runTask(PartialConversion::analyzeLighter(*service, repository)); }

    // Runs a conversion in a child process that is killed once the count-th Git command with an
    // argument containing word has ended.
    void killAfter(const QString &word, int count)
    {
        // A killed process cannot clean up after itself. With its own TMPDIR, whatever it leaves
        // goes away with this folder.
        TempDir childTemp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORL_LIGHTER_KILL_REPO"_s, fixture->clone);
        environment.insert(u"QUORL_LIGHTER_KILL_WORD"_s, word);
        environment.insert(u"QUORL_LIGHTER_KILL_COUNT"_s, QString::number(count));
        environment.insert(u"TMPDIR"_s, childTemp.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child is this same test program with a filter for one test. That test is disabled so
        // that a normal run passes it over, hence the extra option.
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=LighterKilledRun.DISABLED_Child"_s});
        // The uninterrupted conversion the next run is compared with is made meanwhile.
        referenceObjects();
        // (It may have ended while the reference ran the event loop.)
        ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(120'000));
        // Death by a signal counts as a crash exit. A child that was never killed ends normally,
        // and this check then shows its output instead of letting the test go on with a wrong
        // state.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
    }

    // The spawner comes before the service that holds its address, and therefore outlives it.
    RecordingSpawner spawner;
    std::unique_ptr<GitService> service;
    GitRepository repository;
    std::unique_ptr<LighterClone> fixture;
    QByteArray savedPath;
    bool restore = false;
};

// The objects an uninterrupted conversion of the fixture leaves (its ids are the same every time).
const QStringList &referenceObjects()
{
    // Computed once per test program and shared. It runs a real conversion on a copy of its own,
    // so it has to be called while a ConversionFixture has the newer Git on the PATH.
    static const QStringList objects = [] {
        LighterClone reference(LighterClone::CopyOf{LighterClone::made()});
        RecordingSpawner spawner;
        GitService service(&spawner);
        const GitRepository repository = runTask(service.open(reference.clone));
        runTask(PartialConversion::makeLighter(service, repository, {}), std::chrono::seconds(120));
        // The service is shut down before the objects are listed, so nothing of it is still at
        // work in the repository.
        runTask(service.dispose());
        return objectSet(reference.clone);
    }();
    return objects;
}

TEST_F(ConversionFixture, AFullCloneBecomesBlobLessAndKeepsItsOwnWork)
{
    const QString clone = fixture->clone;
    const QString status = text(clone, {u"status"_s, u"--porcelain"_s});
    // The ids of the files in HEAD, taken before the conversion; each of them has to be there
    // afterwards without a download.
    const QStringList checkout =
        text(clone, {u"ls-tree"_s, u"-r"_s, u"--format=%(objectname)"_s, u"HEAD"_s}).split(u'\n');
    const QStringList before = objectSet(clone);

    const LighterAnalysis analysis = analyze();
    EXPECT_EQ(analysis.remote, u"origin"_s);
    EXPECT_FALSE(analysis.refusal);
    EXPECT_FALSE(analysis.partial);
    // More file content than has to be kept means there is something to remove, and so the
    // estimate below must be smaller than the store.
    EXPECT_GT(analysis.blobBytes, analysis.keptBytes);
    EXPECT_GT(analysis.keptBytes, 0);
    EXPECT_LT(analysis.estimate(), analysis.objectBytes);
    ASSERT_TRUE(analysis.work);
    EXPECT_EQ(analysis.work->stashes.size(), 1);

    QList<LighterStep> steps;
    const LighterResult result = convert(&steps);
    EXPECT_EQ(steps, freshSteps);
    EXPECT_LT(result.after, result.before);
    // Three commits are on origin/gone alone. origin/merged is deleted on the remote too, but has
    // no commit of its own and must not appear.
    const QList<LocalRefWork> deleted{{3, u"origin/gone"_s}};
    EXPECT_EQ(result.work.deleted, deleted);
    const QList<LocalRefWork> branches{{1, u"local"_s}};
    EXPECT_EQ(result.work.branches, branches);
    EXPECT_EQ(result.work.stashes.size(), 1);

    EXPECT_EQ(text(clone, {u"config"_s, u"remote.origin.promisor"_s}), u"true"_s);
    EXPECT_EQ(text(clone, {u"config"_s, u"remote.origin.partialclonefilter"_s}), u"blob:none"_s);
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
    EXPECT_FALSE(QFileInfo::exists(fixture->asidePath()));
    EXPECT_LT(objectSet(clone).size(), before.size());
    EXPECT_FALSE(missingObjects(clone, {u"--all"_s}).isEmpty());
    // Leaving file contents out of the walk, nothing is missing: the conversion may remove blobs,
    // never commits or folders.
    EXPECT_TRUE(missingObjects(clone, {u"--all"_s, u"--filter=blob:none"_s}).isEmpty());

    // What only this clone has, the checkout and the kept pack all stay.
    for (const QString &id : checkout)
        EXPECT_TRUE(hasObject(clone, id)) << id.toStdString();
    for (const QString &id : {fixture->localBlob, fixture->stashBlob, fixture->orphanBlob, fixture->keptBlob,
                              fixture->worktreeBlob, fixture->pinnedBlob})
        EXPECT_TRUE(hasObject(clone, id)) << id.toStdString();
    // Both files are checked, since a pack that lost its ".keep" file would be repacked the next
    // time.
    EXPECT_TRUE(packFiles(clone).contains(fixture->keepPack + u".pack"_s));
    EXPECT_TRUE(packFiles(clone).contains(fixture->keepPack + u".keep"_s));
    EXPECT_EQ(text(clone, {u"status"_s, u"--porcelain"_s}), status);
    EXPECT_EQ(readFile(clone + u"/big.bin"_s), noise(5, 24'000));
    EXPECT_EQ(readFile(clone + u"/small.txt"_s), "changed in the worktree\n");

    // A later history read downloads what it needs from the remote.
    qputenv("GIT_NO_LAZY_FETCH", "0");
    const GitRun log = tryGit(clone, {u"log"_s, u"-p"_s, u"main"_s});
    qputenv("GIT_NO_LAZY_FETCH", "1");
    EXPECT_EQ(log.exitCode, 0) << log.err.toStdString();
    EXPECT_TRUE(missingObjects(clone, {u"main"_s}).isEmpty());

    EXPECT_EQ(convertFailure(), u"This clone already downloads old versions on demand."_s);
    const LighterAnalysis partial = analyze();
    EXPECT_TRUE(partial.partial);
    EXPECT_EQ(partial.remote, u"origin"_s);
    // A clone that is already partial has nothing to gain, so the estimate is its present size.
    EXPECT_EQ(partial.estimate(), partial.objectBytes);
}

struct KillCase {
    const char *label;
    QString word;  // the run is killed after the count-th Git command with an argument containing it
    int count;
    bool recorded;        // the record exists afterwards
    bool markConfigured;  // the record is then given "configured" as the configuration step writes it
    bool resumes;         // the aside folder exists: the next run finishes instead of undoing
    bool downloaded = false;  // the killed run had downloaded one version; the next one downloads another
};

struct KilledRunTest : ConversionFixture, ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledRunTest, TheNextRunUndoesOrFinishes)
{
    const KillCase &c = GetParam();
    const QString clone = fixture->clone;
    const QStringList before = objectSet(clone);
    const QStringList packsBefore = packFiles(clone);
    killAfter(c.word, c.count);

    EXPECT_EQ(QFileInfo::exists(fixture->recordPath()), c.recorded);
    EXPECT_EQ(QFileInfo::exists(fixture->asidePath()), c.resumes);
    EXPECT_EQ(analyze().interrupted, c.recorded);
    if (c.recorded) {
        // The first four keys are compared in order; further keys may follow them, depending on
        // how far the run got.
        const Json record = parseJson(readFile(fixture->recordPath()));
        std::vector<std::string> keys;
        for (const auto &member : record.items())
            keys.push_back(member.key());
        const std::vector<std::string> expected{"remote", "tips", "old", "created"};
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4), expected);
        EXPECT_EQ(jsonString(record, "remote"), u"origin"_s);
        EXPECT_EQ(record.at("tips").size(), 2u);  // main and other
        // The clone's own pack is set aside; the one with a ".keep" file is not.
        const Json &old = record.at("old");
        ASSERT_EQ(old.size(), 1u);
        EXPECT_TRUE(packsBefore.contains(fromStd(old.at(0).get<std::string>()) + u".pack"_s));
        EXPECT_NE(fromStd(old.at(0).get<std::string>()), fixture->keepPack);
    }
    // Runs are killed when a Git command ends, and writing the record is not one. The state just
    // after that write is therefore made by hand from the state just before it.
    if (c.markConfigured) {
        Json record = parseJson(readFile(fixture->recordPath()));
        record["configured"] = true;
        QFile file(fixture->recordPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(dumpJson(record));
    }

    if (c.recorded && !c.resumes) {
        // The undo alone, seen by making the conversion after it fail at its fetch.
        git(clone, {u"remote"_s, u"set-url"_s, u"origin"_s, fixture->top.path() + u"/nowhere.git"_s});
        EXPECT_FALSE(convertFailure().isEmpty());
        git(clone, {u"remote"_s, u"set-url"_s, u"origin"_s, QUrl::fromLocalFile(fixture->origin).toString()});
        // The same objects as before the killed run: the undo lost nothing, and no stray object
        // came in.
        EXPECT_EQ(objectSet(clone), before);
        // A pack Git wrote just before the kill, not yet in the record, stays beside the others.
        const QStringList packs = packFiles(clone);
        for (const QString &file : packsBefore)
            EXPECT_TRUE(packs.contains(file)) << file.toStdString();
        EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
        EXPECT_FALSE(fixture->configured(u"promisor"_s));
        EXPECT_FALSE(fixture->configured(u"partialclonefilter"_s));
    }

    QList<LighterStep> steps;
    const LighterResult result = convert(&steps);
    EXPECT_EQ(steps, c.resumes ? resumedSteps : freshSteps);
    // A fresh run reports origin/gone as deleted work, a resumed one reports no deleted branch.
    EXPECT_EQ(result.work.deleted.isEmpty(), c.resumes);
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
    EXPECT_FALSE(QFileInfo::exists(fixture->asidePath()));
    const QStringList after = objectSet(clone);
    // After an interruption the result has to match the uninterrupted one. Nothing may be missing,
    // and the only surplus accepted is one blob, in the case where the killed run had already
    // downloaded a version.
    QStringList extra;
    for (const QString &object : after)
        if (!referenceObjects().contains(object))
            extra.append(object);
    for (const QString &object : referenceObjects())
        EXPECT_TRUE(after.contains(object)) << object.toStdString();
    EXPECT_EQ(extra.size(), c.downloaded ? 1 : 0) << extra.join(u", "_s).toStdString();
    for (const QString &object : extra)
        EXPECT_TRUE(object.contains(u" blob "_s)) << object.toStdString();
}

// A run killed in its final repack has a record that allows no undo: the next run finishes it,
// and only then is the clone partial.
TEST_F(ConversionFixture, ARunKilledInItsFinalRepackIsFinishedByTheNext)
{
    const QString clone = fixture->clone;
    // The kill comes when the repack has ended but before the run can remove its record.
    killAfter(u"repack"_s, 1);
    ASSERT_TRUE(QFileInfo::exists(fixture->recordPath()));
    // With the old packs already deleted there is nothing to go back to. The mark in the record
    // tells the next run so, and it reports only the removing step.
    EXPECT_EQ(jsonBool(parseJson(readFile(fixture->recordPath())), "finished"), true);
    EXPECT_FALSE(QFileInfo::exists(fixture->asidePath()));
    EXPECT_TRUE(analyze().interrupted);
    QList<LighterStep> steps;
    convert(&steps);
    EXPECT_EQ(steps, QList<LighterStep>{LighterStep::removing});
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
    const QStringList after = objectSet(clone);
    for (const QString &object : referenceObjects())
        EXPECT_TRUE(after.contains(object)) << object.toStdString();
    EXPECT_TRUE(hasObject(clone, fixture->localBlob));
    EXPECT_FALSE(analyze().interrupted);
    EXPECT_EQ(convertFailure(), u"This clone already downloads old versions on demand."_s);
}

// Old packs set aside by an interrupted run and then lost: the new packs are the only copies, so
// the next run finishes instead of deleting them; a failed finish keeps them and its record.
TEST_F(ConversionFixture, NewPacksAreNeverDeletedOnceTheOldOnesAreGone)
{
    const QString clone = fixture->clone;
    const QString kept =
        u"Could not finish making this clone lighter. Its old packs are gone, so its new ones were kept; try again. "_s;
    // The first command with --missing=error belongs to the verification, so the old packs are in
    // the aside folder at this moment and can be taken away next.
    killAfter(u"--missing=error"_s, 1);
    ASSERT_TRUE(QDir(fixture->asidePath()).removeRecursively());

    spawner.standIn = [](const QString &, const QStringList &arguments) -> std::optional<SpawnResult> {
        if (!arguments.contains(u"--missing=error"_s))
            return std::nullopt;
        SpawnResult failed;
        failed.exitCode = 128;
        failed.stderr = "fatal: stand-in failure";
        return failed;
    };
    const QString failure = convertFailure();
    EXPECT_TRUE(failure.startsWith(kept)) << failure.toStdString();
    // Record, configuration and new packs all stay, because each is needed for another try.
    // Undoing here would delete the last copy of the local work.
    EXPECT_TRUE(QFileInfo::exists(fixture->recordPath()));
    EXPECT_TRUE(fixture->configured(u"promisor"_s));
    EXPECT_TRUE(hasObject(clone, fixture->localBlob));
    spawner.standIn = nullptr;

    QList<LighterStep> steps;
    convert(&steps);
    EXPECT_EQ(steps, resumedSteps);
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
    // The suffix ^{commit} makes Git read the object behind the branch, so a ref that names a lost
    // commit would fail.
    EXPECT_EQ(tryGit(clone, {u"rev-parse"_s, u"--verify"_s, u"-q"_s, u"refs/heads/local^{commit}"_s}).exitCode, 0);
    for (const QString &id : {fixture->localBlob, fixture->stashBlob, fixture->orphanBlob, fixture->worktreeBlob})
        EXPECT_TRUE(hasObject(clone, id)) << id.toStdString();
    EXPECT_TRUE(missingObjects(clone, {u"--all"_s, u"--filter=blob:none"_s}).isEmpty());
}

// The rows follow a run from start to end. Up to the configuration the old packs are still in
// place and the next run undoes; from the set-aside on it finishes. PromisorSet and Configured are
// killed at the same command and differ only in the mark the test adds to the record.
INSTANTIATE_TEST_SUITE_P(
    States, KilledRunTest,
    ::testing::Values(KillCase{"BeforeTheRecord", u"ls-remote"_s, 1, false, false, false},
                      KillCase{"FirstPack", u"pack-objects"_s, 1, true, false, false},
                      KillCase{"SecondPack", u"pack-objects"_s, 2, true, false, false},
                      KillCase{"PromisorSet", u".partialclonefilter"_s, 1, true, false, false},
                      KillCase{"Configured", u".partialclonefilter"_s, 1, true, true, false},
                      KillCase{"SetAside", u"--missing=error"_s, 1, true, false, true},
                      KillCase{"Downloaded", u"--no-write-fetch-head"_s, 1, true, false, true, true}),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.label); });

struct FailedFinishCase {
    const char *label;
    QStringList marks;  // the failing command has all of these arguments
    QStringList absent; // and none of these
    QString sentence;   // the start of the reason after the undo sentence
};

// Each case lets one command of the finishing part fail and expects the clone to be exactly as it
// was.
struct FailedFinishTest : ConversionFixture, ::testing::WithParamInterface<FailedFinishCase> {};

TEST_P(FailedFinishTest, UndoesEverything)
{
    const FailedFinishCase &c = GetParam();
    const QString clone = fixture->clone;
    const QStringList before = objectSet(clone);
    const QStringList packsBefore = packFiles(clone);
    spawner.standIn = [c](const QString &, const QStringList &arguments) -> std::optional<SpawnResult> {
        // A command is hit only when it has all the marks and none of the absent arguments;
        // anything else goes to the real Git.
        for (const QString &mark : c.marks)
            if (!arguments.contains(mark))
                return std::nullopt;
        for (const QString &mark : c.absent)
            if (arguments.contains(mark))
                return std::nullopt;
        SpawnResult failed;
        failed.exitCode = 128;
        failed.stderr = "fatal: stand-in failure";
        return failed;
    };
    const QString failure = convertFailure();
    // The message is built from three parts: the sentence about the undo, the reason for this
    // check, and at its end what Git wrote.
    EXPECT_TRUE(failure.startsWith(undoneSentence + c.sentence)) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(u"fatal: stand-in failure"_s)) << failure.toStdString();
    EXPECT_EQ(objectSet(clone), before);
    // The pack files must match exactly, by name. The killed-run test can only ask that the old
    // ones are there, since a killed run may leave a pack it had not recorded yet.
    EXPECT_EQ(packFiles(clone), packsBefore);
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
    EXPECT_FALSE(QFileInfo::exists(fixture->asidePath()));
    EXPECT_FALSE(fixture->configured(u"promisor"_s));
    EXPECT_FALSE(fixture->configured(u"partialclonefilter"_s));
    EXPECT_TRUE(missingObjects(clone, {u"--all"_s}).isEmpty());
}

// LocalWork excludes --no-walk, the mark of the checkout check, so that the failure comes from the
// check the row is named after.
INSTANTIATE_TEST_SUITE_P(
    Checks, FailedFinishTest,
    ::testing::Values(
        FailedFinishCase{"CommitsOrFolders", {u"--missing=error"_s, u"--filter=blob:none"_s}, {},
                         u"Commits or folders would be missing. "_s},
        FailedFinishCase{"LocalWork", {u"--missing=error"_s, u"--indexed-objects"_s}, {u"--no-walk"_s},
                         u"Work only this clone has would be missing. "_s},
        FailedFinishCase{"Checkout", {u"--missing=error"_s, u"--no-walk"_s}, {},
                         u"Files of a checkout would be missing. "_s},
        FailedFinishCase{"Download", {u"--no-write-fetch-head"_s}, {}, u"Could not download 1 file version from origin."_s}),
    [](const ::testing::TestParamInfo<FailedFinishCase> &info) { return std::string(info.param.label); });

TEST_F(ConversionFixture, ARemoteWithoutKnownBranchesChangesNothing)
{
    const QString clone = fixture->clone;
    TempDir unrelated;
    git(unrelated.path(), {u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
    TestRepo stranger;
    stranger.commitFile(u"x.txt"_s, "x", u"x"_s);
    // The fetch brings only a tag of a file, so the remote's one branch head stays unknown here.
    stranger.git({u"tag"_s, u"file"_s, stranger.gitText({u"rev-parse"_s, u"HEAD:x.txt"_s})});
    stranger.git({u"push"_s, u"-q"_s, unrelated.path(), u"main"_s, u"file"_s});
    git(clone, {u"remote"_s, u"set-url"_s, u"origin"_s, QUrl::fromLocalFile(unrelated.path()).toString()});
    // With this refspec the fetch succeeds but does not bring main's commit. The remote then has a
    // branch whose head the clone does not know, and no known commit is left to build on.
    git(clone, {u"config"_s, u"remote.origin.fetch"_s, u"+refs/tags/file:refs/tags/file"_s});
    // (A current branch with an upstream there would fetch that branch for its merge.)
    git(clone, {u"config"_s, u"--unset"_s, u"branch.main.merge"_s});
    // Taken after the setup and just before the conversion, which has to stop before it writes a
    // pack, a record or a setting.
    const QStringList packs = packFiles(clone);
    EXPECT_EQ(convertFailure(), u"origin has no branches to download old versions from. Nothing changed."_s);
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
    EXPECT_EQ(packFiles(clone), packs);
    EXPECT_FALSE(fixture->configured(u"promisor"_s));
}

TEST_F(ConversionFixture, AOneCommitRemoteNeedsNoDownloadTest)
{
    TempDir top;
    TestRepo single;
    // One commit means that each file version is also in the checkout, so a conversion has nothing
    // to remove and nothing to fetch back.
    single.commitFile(u"a.bin"_s, noise(7, 4'000), u"only"_s);
    const QString origin = top.path() + u"/origin.git"_s;
    git(top.path(), {u"clone"_s, u"-q"_s, u"--bare"_s, single.path(), origin});
    const QString clone = top.path() + u"/clone"_s;
    git(top.path(), {u"clone"_s, u"-q"_s, QUrl::fromLocalFile(origin).toString(), clone});
    const GitRepository small = runTask(service->open(clone));
    // Cleared after opening, so the counts below cover the conversion alone.
    spawner.clear();
    QList<LighterStep> steps;
    std::function<void(LighterStep)> onStep = [&steps](LighterStep step) { steps.append(step); };
    runTask(PartialConversion::makeLighter(*service, small, onStep));
    // All five steps are reported even when one of them has nothing to do; the counts below show
    // that neither the search for missing files nor a download ran.
    EXPECT_EQ(steps, freshSteps);
    EXPECT_EQ(spawner.count(u"--missing=print"_s), 0);
    EXPECT_EQ(spawner.count(u"--no-write-fetch-head"_s), 0);
    EXPECT_EQ(text(clone, {u"config"_s, u"remote.origin.promisor"_s}), u"true"_s);
    EXPECT_TRUE(missingObjects(clone, {u"--all"_s}).isEmpty());
}

TEST_F(ConversionFixture, AnUnreadableRecordIsDroppedAndTheRunStartsAfresh)
{
    // JSON that breaks off in the middle. Its mere presence counts as an interrupted run, but it
    // names nothing to undo or finish.
    fixture->writeGitFile(u"quorl-lighter.json"_s, "{\"tips\": [");
    EXPECT_TRUE(analyze().interrupted);
    QList<LighterStep> steps;
    convert(&steps);
    EXPECT_EQ(steps, freshSteps);
    EXPECT_FALSE(QFileInfo::exists(fixture->recordPath()));
}

TEST_F(ConversionFixture, ARecordCannotNameFilesOutsideThePackFolder)
{
    fixture->write(u"victim.pack"_s, "not a pack");
    fixture->write(u"victim.idx"_s, "not an index");
    // The names in "created" are packs an undo would delete. From .git/objects/pack three steps up
    // lead to the clone's top folder, so this entry points at the two files written above. The tip
    // "--all" would be an option if it reached a Git command as it is.
    fixture->writeGitFile(u"quorl-lighter.json"_s,
                          R"({"remote":"origin","tips":["--all"],"old":[],"created":["../../../victim"]})");
    QList<LighterStep> steps;
    convert(&steps);
    EXPECT_EQ(steps, freshSteps);
    EXPECT_EQ(readFile(fixture->clone + u"/victim.pack"_s), "not a pack");
    EXPECT_EQ(readFile(fixture->clone + u"/victim.idx"_s), "not an index");
}

// The child of killAfter: runs the conversion and is killed at the chosen command.
TEST(LighterKilledRun, DISABLED_Child)
{
    const QString repo = qEnvironmentVariable("QUORL_LIGHTER_KILL_REPO");
    // Someone may run all disabled tests by hand; without the variables there is no repository to
    // work on.
    if (repo.isEmpty())
        GTEST_SKIP() << "Runs only as the child process of a killed-run test.";
    const QString word = qEnvironmentVariable("QUORL_LIGHTER_KILL_WORD");
    const int count = qEnvironmentVariableIntValue("QUORL_LIGHTER_KILL_COUNT");
    int seen = 0;
    RecordingSpawner spawner;
    // The hook runs when a command has ended, so the command's own effect is complete and
    // everything after it is missing. It is set before the repository is opened, so those commands
    // are counted too.
    spawner.after = [&](const QStringList &arguments) {
        for (const QString &argument : arguments) {
            if (argument.contains(word)) {
                // The break below makes a command count once, even if several of its arguments
                // contain the word. SIGKILL cannot be caught, so no destructor and no undo runs in
                // this process.
                if (++seen == count)
                    std::raise(SIGKILL);
                break;
            }
        }
    };
    GitService service(&spawner);
    const GitRepository repository = runTask(service.open(repo));
    runTask(PartialConversion::makeLighter(service, repository, {}), std::chrono::seconds(120));
    // Reached when the word did not come up often enough. The process then ends normally, which
    // the parent reports as a failure.
    FAIL() << "The run ended before the command it was to be killed after.";
}

// ---- the analysis and the refusals, with any Git: the version check answered by a stand-in ----

struct AnalysisFixture : ::testing::Test {
    AnalysisFixture()
    {
        spawner.standIn = [this](const QString &, const QStringList &arguments) -> std::optional<SpawnResult> {
            if (RecordingSpawner::subcommandOf(arguments) != u"version"_s)
                return std::nullopt;
            SpawnResult answer;
            answer.stdout = version;
            return answer;
        };
        repo.commitFile(u"a.bin"_s, noise(1, 4'000), u"one"_s);
        repo.commitFile(u"a.bin"_s, noise(2, 4'000), u"two"_s);
    }
    ~AnalysisFixture() override { runTask(service.dispose()); }

    LighterAnalysis analyze()
    {
        // The repository is opened anew for each call, so changes a test made to refs or the
        // working state in between are seen.
        const GitRepository repository = runTask(service.open(repo.path()));
        return runTask(PartialConversion::analyzeLighter(service, repository));
    }
    QString convertFailure()
    {
        const GitRepository repository = runTask(service.open(repo.path()));
        try {
            runTask(PartialConversion::makeLighter(service, repository, {}));
        } catch (const GitFailure &failure) {
            return failure.message;
        }
        return u"(no failure)"_s;
    }
    void addRemote(const QString &name)
    {
        // The remote is the repository itself. Adding it fetches nothing, so no remote-tracking
        // branch exists until a test makes one.
        repo.git({u"remote"_s, u"add"_s, name, QUrl::fromLocalFile(repo.path()).toString()});
    }

    QByteArray version = "git version 2.44.0\n";
    RecordingSpawner spawner;
    GitService service{&spawner};
    TestRepo repo;
};

// Each row expects either a remote or a refusal, not both.
struct RefusalCase {
    const char *label;
    QByteArray version;
    QStringList remotes;
    std::optional<QString> remote;
    std::optional<QString> refusal;
};

struct RefusalTest : AnalysisFixture, ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ChoosesTheRemoteOrSaysWhyNot)
{
    const RefusalCase &c = GetParam();
    version = c.version;
    for (const QString &name : c.remotes)
        addRemote(name);
    const LighterAnalysis analysis = analyze();
    EXPECT_EQ(analysis.remote, c.remote);
    EXPECT_EQ(analysis.refusal, c.refusal);
    // Local work is listed only when a conversion is possible. The refusal then has to be the same
    // sentence when the conversion is actually tried.
    EXPECT_EQ(analysis.work.has_value(), !c.refusal);
    if (c.refusal) {
        EXPECT_EQ(convertFailure(), *c.refusal);
    }
}

const QString tooOld = u"Making a clone lighter needs Git 2.44 or newer."_s;
const QString noRemote = u"This repository has no remote to download old versions from."_s;
const QString several = u"Several remotes and none is called origin: rename the one to download old versions from."_s;

// Major and minor number count together: 2.43 is just below the limit, 1.99 is too old despite its
// high minor number, and 3.0 is accepted despite its low one. A version without a number is
// treated as too old.
INSTANTIATE_TEST_SUITE_P(
    Remotes, RefusalTest,
    ::testing::Values(RefusalCase{"OlderGit", "git version 2.43.2\n", {u"origin"_s}, std::nullopt, tooOld},
                      RefusalCase{"NoVersionNumber", "git version unknown\n", {u"origin"_s}, std::nullopt, tooOld},
                      RefusalCase{"OldMajor", "git version 1.99.0\n", {u"origin"_s}, std::nullopt, tooOld},
                      RefusalCase{"NextMajor", "git version 3.0.0\n", {u"origin"_s}, u"origin"_s, std::nullopt},
                      RefusalCase{"OriginAmongOthers", "git version 2.44.0\n", {u"fork"_s, u"origin"_s}, u"origin"_s,
                                  std::nullopt},
                      RefusalCase{"SeveralWithoutOrigin", "git version 2.44.0\n", {u"upstream"_s, u"fork"_s},
                                  std::nullopt, several},
                      RefusalCase{"OneOtherRemote", "git version 2.47.3\n", {u"upstream"_s}, u"upstream"_s,
                                  std::nullopt},
                      RefusalCase{"NoRemote", "git version 2.44.0\n", {}, std::nullopt, noRemote}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.label); });

TEST_F(AnalysisFixture, ShallowClonesAndBorrowedObjectsAreRefused)
{
    addRemote(u"origin"_s);
    {
        TempDir top;
        const QString shallow = top.path() + u"/shallow"_s;
        git(top.path(), {u"clone"_s, u"-q"_s, u"--depth=1"_s, QUrl::fromLocalFile(repo.path()).toString(), shallow});
        const GitRepository repository = runTask(service.open(shallow));
        EXPECT_EQ(runTask(PartialConversion::analyzeLighter(service, repository)).refusal,
                  u"A shallow clone cannot be made lighter."_s);
    }
    {
        TempDir top;
        const QString borrowing = top.path() + u"/borrowing"_s;
        // With --shared the clone has no objects of its own and finds them through its alternates
        // file.
        git(top.path(), {u"clone"_s, u"-q"_s, u"--shared"_s, repo.path(), borrowing});
        const GitRepository repository = runTask(service.open(borrowing));
        EXPECT_EQ(runTask(PartialConversion::analyzeLighter(service, repository)).refusal,
                  u"This clone borrows objects from another repository (alternates), so it cannot be made lighter."_s);
    }
}

TEST_F(AnalysisFixture, AnUnfinishedOperationIsRefusedBeforeAnythingIsWritten)
{
    addRemote(u"origin"_s);
    // Both branches change a.bin after the first commit, so the merge below has to stop with a
    // conflict and leaves the operation unfinished.
    repo.git({u"switch"_s, u"-qc"_s, u"side"_s, u"HEAD~1"_s});
    repo.commitFile(u"a.bin"_s, "side", u"side"_s);
    repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    ASSERT_NE(repo.tryGit({u"merge"_s, u"side"_s}).exitCode, 0);
    const QString sentence = u"Continue or abort the unfinished Git operation first."_s;
    EXPECT_EQ(analyze().refusal, sentence);
    EXPECT_EQ(convertFailure(), sentence);
    EXPECT_FALSE(QFileInfo::exists(repo.path() + u"/.git/quorl-lighter.json"_s));
}

TEST_F(AnalysisFixture, MeasuresWhatAConversionKeeps)
{
    addRemote(u"origin"_s);
    // Without remote-tracking branches everything reachable is kept.
    const LighterAnalysis unfetched = analyze();
    // No remote-tracking branch says what the remote has, so all file content counts as kept and
    // the estimate equals the store.
    EXPECT_GT(unfetched.blobBytes, 0);
    EXPECT_EQ(unfetched.keptBytes, unfetched.blobBytes);
    EXPECT_EQ(unfetched.estimate(), unfetched.objectBytes);
    EXPECT_GT(unfetched.objectBytes, unfetched.blobBytes);

    // With the remote at the first commit, only the second version of the file stays, besides
    // the checkout (which holds that version anyway).
    repo.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, u"HEAD~1"_s});
    const LighterAnalysis fetched = analyze();
    EXPECT_EQ(fetched.blobBytes, unfetched.blobBytes);
    EXPECT_LT(fetched.keptBytes, fetched.blobBytes);
    EXPECT_GT(fetched.keptBytes, 0);
    // What goes is the file content that is not kept, so the estimate is the store without all
    // blobs and with the kept ones added back.
    EXPECT_EQ(fetched.estimate(), fetched.objectBytes + fetched.keptBytes - fetched.blobBytes);
}

// Whether the promisor setting is there must make no difference: while a record exists, the clone
// is interrupted and not partial.
struct RecordedCase {
    const char *label;
    bool promisor;  // the interrupted run had configured the promisor remote
};

struct RecordedTest : AnalysisFixture, ::testing::WithParamInterface<RecordedCase> {};

TEST_P(RecordedTest, AnInterruptedRunIsNeverReportedAsPartial)
{
    addRemote(u"origin"_s);
    if (GetParam().promisor)
        repo.git({u"config"_s, u"remote.origin.promisor"_s, u"true"_s});
    repo.write(u".git/quorl-lighter.json"_s, R"({"remote":"origin","tips":[],"old":[],"created":[]})");
    const LighterAnalysis analysis = analyze();
    EXPECT_TRUE(analysis.interrupted);
    EXPECT_FALSE(analysis.partial);
    EXPECT_EQ(analysis.remote, u"origin"_s);
    // For an interrupted run the analysis measures only the store. Both blob sizes stay 0, so the
    // estimate equals the size of the store.
    EXPECT_FALSE(analysis.work);
    EXPECT_EQ(analysis.blobBytes, 0);
    EXPECT_EQ(analysis.keptBytes, 0);
    EXPECT_EQ(analysis.estimate(), analysis.objectBytes);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordedTest,
                         ::testing::Values(RecordedCase{"FullClone", false}, RecordedCase{"PromisorSet", true}),
                         [](const ::testing::TestParamInfo<RecordedCase> &info) {
                             return std::string(info.param.label);
                         });

TEST(LighterAnalysisEstimate, StaysWithinTheObjectStore)
{
    struct Case {
        qint64 objects, blobs, kept, estimate;
    };
    // The rule is objects - blobs + kept, held between 0 and objects: 100 - 60 + 20 gives 60, 100
    // - 150 + 0 would be -50 and gives 0, and 100 - 10 + 50 would be 140 and gives 100.
    const Case cases[] = {{100, 60, 20, 60}, {100, 60, 60, 100}, {100, 0, 0, 100},
                          {100, 150, 0, 0},  {100, 10, 50, 100}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        LighterAnalysis analysis;
        analysis.objectBytes = c.objects;
        analysis.blobBytes = c.blobs;
        analysis.keptBytes = c.kept;
        EXPECT_EQ(analysis.estimate(), c.estimate) << c.objects << ' ' << c.blobs << ' ' << c.kept;
    }
}

}  // namespace
