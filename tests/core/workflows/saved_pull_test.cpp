// Reading the saved-pull journal and the guard built on it.

#include "core/composition/core_services.h"
#include "core/git/git_failure.h"
#include "core/git/saved_pull.h"
#include "core/workflows/saved_pull_service.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Hand-made journal files are put where a linked worktree's own git folder would be, and the tests
// check what read returns and whether requireReviewed lets work go on. Only folders are created,
// not a real repository. A missing journal lets work pass, a readable one blocks with the review
// sentence even when its phase is done, and a refused one blocks with the same sentence that read
// gives. The refusal cases either change one thing in a valid record or replace the file itself,
// so each failure has a single cause.
const QString unreadable =
    u"The saved-pull record is unreadable. Preserve it and use Backups to recover local files."_s;
const QString invalid = u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s;
const QString review = u"Review the previous operation in Pull recovery before pulling or switching branches."_s;

// Forty lower-case hex digits are the length of a SHA-1 object id. The target in validRecord has
// 64, the SHA-256 length, so one valid record covers both.
const std::string oid(40, 'a');

// The repository path must be that of the repository being read, as a record naming another
// worktree is refused.
Json validRecord(const GitRepository &repository)
{
    Json record = Json::object();
    record["schema"] = 1;
    record["id"] = "1700000000000000-9f";
    record["repository"] = toStd(repository.path);
    record["branch"] = "main";
    record["base"] = oid;
    record["target"] = std::string(64, 'b');
    record["backupId"] = "1700000000000001-ab";
    record["stash"] = nullptr;
    record["phase"] = "updating";
    record["message"] = "Updating";
    return record;
}

// Arrays nested depth levels deep.
Json nestedArrays(int depth)
{
    // The empty array is already level one, so the loop adds depth - 1 wrappers: a depth of 3
    // gives [[[]]].
    Json value = Json::array();
    for (int i = 1; i < depth; ++i)
        value = Json::array({std::move(value)});
    return value;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // The file closes when the function returns, which flushes the bytes before a test reads them.
    // The assertion needs a function that returns void.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The members are initialised in the order they are declared, and each needs earlier ones:
// savedPull refers into core, repository takes its paths from dir and journal is derived from
// repository.
struct Fixture {
    TempDir dir;
    CoreServices core;
    SavedPullService &savedPull = core.savedPull();
    GitRepository repository{dir.file(u"work"_s), dir.file(u"work/.git/worktrees/w"_s), dir.file(u"work/.git"_s)};
    QString journal = SavedPullJournal::path(repository);

    // Creating the nested git folder also creates its parents, and without it the journal files
    // could not be written.
    Fixture() { QDir().mkpath(repository.gitDir); }
};

}  // namespace

TEST(SavedPull, NoJournalLetsWorkGoOn)
{
    Fixture f;
    EXPECT_EQ(f.savedPull.service(), &f.core.git());
    // The journal lies in the worktree's own git folder, not in the shared .git, so linked
    // worktrees do not see each other's record.
    EXPECT_EQ(f.journal, f.repository.gitDir + u"/quorl-pull.json"_s);
    // A missing file is an empty result and not a failure.
    EXPECT_EQ(runTask(f.savedPull.read(f.repository)), std::nullopt);
    runTask(f.savedPull.requireReviewed(f.repository));
}

TEST(SavedPull, ReadsAValidRecordWithoutChangingIt)
{
    Fixture f;
    Json record = validRecord(f.repository);
    record["unknown"] = {{"kept", true}};
    const QByteArray bytes = QByteArray::fromStdString(record.dump());
    writeFile(f.journal, bytes);

    const std::optional<SavedPullRecord> read = runTask(f.savedPull.read(f.repository));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id(), u"1700000000000000-9f"_s);
    EXPECT_EQ(read->backupId(), u"1700000000000001-ab"_s);
    EXPECT_EQ(read->stash(), std::nullopt);
    EXPECT_EQ(read->phase(), u"updating"_s);
    // The ref and the stash token are both built from the id, so they need no fields of their own.
    EXPECT_EQ(read->ref(), u"refs/quorl/pull/1700000000000000-9f"_s);
    EXPECT_EQ(read->token(), u"quorl-pull:1700000000000000-9f"_s);
    EXPECT_FALSE(read->complete());
    EXPECT_EQ(read->retained(), u"The stash and backup are retained."_s);
    EXPECT_EQ(QByteArray::fromStdString(read->data.dump()), bytes);  // order and unknown members kept
    // The file is read again because reading a record must not rewrite it.
    QFile file(f.journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(failureOf(f.savedPull.requireReviewed(f.repository)), review);

    // A finished record still blocks; one without a backup says so.
    record["phase"] = "done";
    // A null backup id changes the retained sentence, which must not promise a backup that was
    // never made.
    record["backupId"] = nullptr;
    writeFile(f.journal, QByteArray::fromStdString(record.dump()));
    const std::optional<SavedPullRecord> done = runTask(f.savedPull.read(f.repository));
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->complete());
    EXPECT_EQ(done->backupId(), std::nullopt);
    EXPECT_EQ(done->retained(), u"The stash is retained. No file backup was created."_s);
    EXPECT_EQ(failureOf(f.savedPull.requireReviewed(f.repository)), review);
}

TEST(SavedPull, RefusesUnreadableAndInvalidJournals)
{
    // The expected failure is the text "succeeded" where read must accept the journal.
    struct Case {
        QString name;
        std::function<void(Fixture &)> make;
        QString failure;
    };
    // Returns a maker that applies one change to a fresh valid record and writes it. The inner
    // lambda copies the change because it runs after this call has returned.
    auto changed = [](std::function<void(Json &)> change) {
        return [change](Fixture &f) {
            Json record = validRecord(f.repository);
            change(record);
            writeFile(f.journal, QByteArray::fromStdString(record.dump()));
        };
    };
    // The file-type cases expect the unreadable sentence and the content cases the invalid one.
    // Opening a FIFO that has no writer would block, so its type has to be checked before it is
    // opened. In the depth cases the record itself is one level: 511 nested arrays make 512 and
    // pass, while 512 make 513 and fail.
    const std::vector<Case> cases{
        {u"a folder"_s, [](Fixture &f) { QDir().mkpath(f.journal); }, unreadable},
        {u"a link to a valid journal"_s,
         [](Fixture &f) {
             // The link's target is a fully valid journal, so the link alone causes the refusal.
             const QString real = f.dir.file(u"real.json"_s);
             writeFile(real, QByteArray::fromStdString(validRecord(f.repository).dump()));
             QFile::link(real, f.journal);
         },
         unreadable},
        {u"a FIFO, never opened"_s,
         [](Fixture &f) { ASSERT_EQ(::mkfifo(f.journal.toUtf8().constData(), 0600), 0); }, unreadable},
        {u"65,537 bytes"_s,
         [](Fixture &f) {
             QByteArray bytes = QByteArray::fromStdString(validRecord(f.repository).dump());
             // Trailing spaces are legal after a JSON value, so the padded record stays valid and
             // only its size can decide: 65,537 bytes are refused, and 65,536 in the next case are
             // accepted.
             bytes.append(QByteArray(65'537 - bytes.size(), ' '));
             writeFile(f.journal, bytes);
         },
         unreadable},
        {u"65,536 bytes"_s,
         [](Fixture &f) {
             QByteArray bytes = QByteArray::fromStdString(validRecord(f.repository).dump());
             bytes.append(QByteArray(65'536 - bytes.size(), ' '));
             writeFile(f.journal, bytes);
         },
         u"succeeded"_s},
        {u"not JSON"_s, [](Fixture &f) { writeFile(f.journal, "{"); }, invalid},
        {u"an array"_s, [](Fixture &f) { writeFile(f.journal, "[]"); }, invalid},
        {u"not UTF-8"_s, [](Fixture &f) { writeFile(f.journal, "{\"a\":\"\xff\"}"); }, invalid},
        {u"schema 2"_s, changed([](Json &r) { r["schema"] = 2; }), invalid},
        {u"schema text"_s, changed([](Json &r) { r["schema"] = "1"; }), invalid},
        {u"another worktree"_s, changed([](Json &r) { r["repository"] = "/elsewhere"; }), invalid},
        {u"id"_s, changed([](Json &r) { r["id"] = "abc"; }), invalid},
        {u"upper-case base"_s, changed([](Json &r) { r["base"] = std::string(40, 'A'); }), invalid},
        {u"short target"_s, changed([](Json &r) { r["target"] = std::string(39, 'a'); }), invalid},
        {u"empty stash"_s, changed([](Json &r) { r["stash"] = ""; }), invalid},
        {u"stash"_s, changed([](Json &r) { r["stash"] = oid; }), u"succeeded"_s},
        {u"stash absent"_s, changed([](Json &r) { r.erase("stash"); }), u"succeeded"_s},
        {u"backup id"_s, changed([](Json &r) { r["backupId"] = "12-XY"; }), invalid},
        {u"backup id absent"_s, changed([](Json &r) { r.erase("backupId"); }), u"succeeded"_s},
        {u"branch number"_s, changed([](Json &r) { r["branch"] = 1; }), invalid},
        {u"no message"_s, changed([](Json &r) { r.erase("message"); }), invalid},
        {u"phase Done"_s, changed([](Json &r) { r["phase"] = "Done"; }), invalid},
        // Writing the record back would recurse once per level.
        {u"an unknown member 512 levels deep"_s, changed([](Json &r) { r["extra"] = nestedArrays(511); }), u"succeeded"_s},
        {u"an unknown member 513 levels deep"_s, changed([](Json &r) { r["extra"] = nestedArrays(512); }), invalid},
    };
    for (const Case &c : cases) {
        Fixture f;
        c.make(f);
        EXPECT_EQ(failureOf(f.savedPull.read(f.repository)), c.failure) << c.name.toStdString();
        // A journal that reads well still blocks, with the review sentence. One that cannot be
        // read blocks with read's own failure, so the guard never treats a damaged journal as a
        // missing one.
        const QString guard = c.failure == u"succeeded" ? review : c.failure;
        EXPECT_EQ(failureOf(f.savedPull.requireReviewed(f.repository)), guard) << c.name.toStdString();
    }
}
