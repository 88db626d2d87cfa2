// Writing the saved-pull journal, finding and pinning its stash and closing a reviewed journal,
// against the real git; and the progress switch of a save-and-pull.

#include "core/git/git_failure.h"
#include "core/composition/core_services.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/workflows/saved_pull_control.h"
#include "core/workflows/saved_pull_service.h"

#include "support/qt_printers.h"
#include "support/git_repo.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace {

// Each test builds a one-commit repository, opens it through CoreServices and makes in-memory
// records whose base is that commit. The usual path is to write the record, stash an edit under
// its token, pin that stash and then acknowledge the journal, with failures compared to the exact
// sentences below. The static journal and stash calls work on the caller's record, while read,
// acknowledge and requireReviewed go through the service. Pinning changes the record in memory
// alone, so it has to be written again before the journal names the stash. The progress switch
// needs no repository and is checked by counting listener calls.
const QString changedRecord = u"The saved-pull record changed. Reopen recovery."_s;
const QString noStash = u"Cannot identify the saved stash. Use the backup; no stash was applied or removed."_s;
const QString otherBase = u"The saved stash has a different base. Recover from the backup."_s;
const QString pinChanged = u"The recovery reference changed."_s;
const QString linkedTemporary = u"The saved-pull temporary record must not be a link."_s;

struct JournalFixture {
    // The first commit must exist before record() is used, since base comes from it. The counter
    // starts after the repository is opened, so a test that expects zero shows that its service
    // calls announced no change.
    JournalFixture()
    {
        repo.write(u"a.txt"_s, "one\n");
        base = repo.commitAll(u"first"_s);
        repository = runTask(services.git().open(repo.path()));
        QObject::connect(&services.git(), &GitService::changes, [this](const QString &) { ++changes; });
    }

    // Base and target are the same commit, and stash and backup start as null. Another id gives
    // another token, which is how a test makes a stash that this record must not match.
    SavedPullRecord record(const QString &id = u"1700000000000000-9f"_s)
    {
        // The keys are added in the order that the key-order test later expects to find in the
        // file.
        Json data = Json::object();
        data["schema"] = 1;
        data["id"] = toStd(id);
        data["repository"] = toStd(repository.path);
        data["branch"] = "main";
        data["base"] = toStd(base);
        data["target"] = toStd(base);
        data["backupId"] = nullptr;
        data["stash"] = nullptr;
        data["phase"] = "saving";
        data["message"] = "Saving local changes.";
        return SavedPullRecord(std::move(data));
    }

    // Stashes an edit with the record's token; returns the stash commit.
    QString stashFor(const SavedPullRecord &record, const QByteArray &content = "edited\n")
    {
        // The content must differ from the committed "one\n", because git stash push saves nothing
        // when there is no change. The push also puts a.txt back, so the next call starts from a
        // clean file.
        repo.write(u"a.txt"_s, content);
        repo.git({u"stash"_s, u"push"_s, u"-q"_s, u"-m"_s, record.token()});
        return repo.gitText({u"rev-parse"_s, u"refs/stash"_s});
    }

    // The record is passed as non-const because a write may shorten its message; afterwards it
    // holds what the file holds.
    void write(SavedPullRecord &record) { SavedPullJournal::write(repository, record); }
    // The sentence write fails with, or "succeeded".
    QString writeFailure(SavedPullRecord &record)
    {
        try {
            write(record);
            return u"succeeded"_s;
        } catch (const Failure &e) {
            return e.message;
        }
    }
    std::optional<SavedPullRecord> read() { return runTask(savedPull().read(repository)); }
    QString find(const SavedPullRecord &record)
    {
        return failureOf(SavedPullStash::find(services.git(), repository, record));
    }
    QString pin(SavedPullRecord &record) { return failureOf(SavedPullStash::pin(services.git(), repository, record)); }
    // For a missing ref, rev-parse prints nothing and exits with an error, so an empty string
    // means that there is no pin.
    QString pinned(const SavedPullRecord &record)
    {
        return QString::fromLatin1(repo.tryGit({u"rev-parse"_s, u"--verify"_s, u"-q"_s, record.ref()}).out).trimmed();
    }
    bool journalExists() const { return QFileInfo::exists(SavedPullJournal::path(repository)); }
    SavedPullService &savedPull() { return services.savedPull(); }

    TestRepo repo;
    CoreServices services;
    GitRepository repository;
    QString base;
    int changes = 0;
};

}  // namespace

// ---- writing ----

TEST(SavedPullJournal, WritingKeepsTheKeyOrderAndUnknownKeys)
{
    JournalFixture f;
    SavedPullRecord record = f.record();
    // A key outside the schema has to survive a write, a read and a second write.
    record.data["later"] = {{"kept", 1}};
    f.write(record);
    const QByteArray first = f.repo.read(u".git/quorl-pull.json"_s);
    EXPECT_EQ(first, dumpJson(record.data));
    // The temporary record sits beside the journal and must be gone once the write has finished.
    EXPECT_FALSE(QFileInfo::exists(SavedPullJournal::path(f.repository) + u".tmp"_s));

    std::optional<SavedPullRecord> read = f.read();
    ASSERT_TRUE(read);
    read->setPhase(u"done"_s);
    read->setMessage(u"Restored."_s);
    f.write(*read);
    const std::optional<SavedPullRecord> again = f.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data, read->data);
    // Collecting the keys in iteration order shows that the replaced phase and message kept their
    // places and that "later" is still last.
    std::vector<std::string> keys;
    for (auto it = again->data.begin(); it != again->data.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "id", "repository", "branch", "base", "target", "backupId",
                                              "stash", "phase", "message", "later"}));
}

TEST(SavedPullJournal, ALinkedTemporaryIsRefusedAndNothingIsWritten)
{
    JournalFixture f;
    TempDir elsewhere;
    const QString target = elsewhere.write(u"victim"_s, "keep\n");
    // The link sits where the temporary record would go and leads to a file outside the
    // repository. Writing through it would replace "keep\n", so the write has to stop before it
    // touches either that file or the journal.
    QFile::link(target, SavedPullJournal::path(f.repository) + u".tmp"_s);
    SavedPullRecord record = f.record();
    EXPECT_EQ(f.writeFailure(record), linkedTemporary);
    EXPECT_EQ(elsewhere.read(u"victim"_s), "keep\n");
    EXPECT_FALSE(f.journalExists());
}

TEST(SavedPullJournal, ALongMessageIsCutSoTheRecordStaysReadable)
{
    struct Case {
        const char *name;
        QString message;
        bool cut;
    };
    // This is one code point made of two UTF-16 units, and it takes four bytes in UTF-8.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The long cases exceed 65,536 bytes in different ways: 70,000 ASCII bytes, 40,000 letters of
    // two bytes (80,000), 20,000 control characters written as six-byte escapes (120,000) and
    // 20,000 emoji of four bytes (80,000). Counting characters instead of encoded bytes would miss
    // the letters and the control characters.
    const std::vector<Case> cases{
        {"short", u"Git refused the update."_s, false},
        {"ASCII over the limit", QString(70'000, u'x'), true},
        {"two-byte letters", QString(40'000, u'ü'), true},
        {"control characters escaped six-fold", QString(20'000, QChar(1)), true},
        {"surrogate pairs", emoji.repeated(20'000), true},
    };
    for (const Case &c : cases) {
        JournalFixture f;
        SavedPullRecord record = f.record();
        record.setMessage(c.message);
        f.write(record);
        const QByteArray bytes = f.repo.read(u".git/quorl-pull.json"_s);
        EXPECT_LE(bytes.size(), SavedPullJournal::journalLimit) << c.name;
        const std::optional<SavedPullRecord> read = f.read();
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->data, record.data) << c.name << ": the record holds what was written";
        if (!c.cut) {
            EXPECT_EQ(read->message(), c.message) << c.name;
            continue;
        }
        const QString note = u"… The rest of this message was left out."_s;
        EXPECT_TRUE(read->message().endsWith(note)) << c.name;
        // Removing the note leaves the part taken from the original, which must be an unbroken
        // prefix of it.
        const QString kept = read->message().chopped(note.size());
        EXPECT_TRUE(c.message.startsWith(kept)) << c.name;
        // At most 15 bytes may stay unused. Some slack is needed because whole characters are
        // dropped: a six-byte escape, for example, can leave up to five bytes that nothing fits
        // into.
        EXPECT_GT(bytes.size(), SavedPullJournal::journalLimit - 16) << c.name << ": no more was cut than needed";
        // The front of the emoji is its high surrogate, so a kept text ending in it would hold
        // half a pair.
        EXPECT_FALSE(kept.endsWith(emoji.front())) << c.name << ": a pair is never split";
    }
}

// ---- the stash ----

TEST(SavedPullJournal, FindsTheOneStashThatCarriesTheToken)
{
    JournalFixture f;
    SavedPullRecord record = f.record();
    EXPECT_EQ(f.find(record), noStash);

    // This stash carries the token of id 1-a and lies under the wanted one, so the search has to
    // compare tokens and not simply take an entry.
    f.stashFor(f.record(u"1-a"_s), "unrelated\n");
    const QString stash = f.stashFor(record);
    EXPECT_EQ(runTask(SavedPullStash::find(f.services.git(), f.repository, record)), stash);
    // The same commit stored twice counts once; another commit with the same token makes it unclear.
    f.repo.git({u"stash"_s, u"store"_s, u"-m"_s, u"On main: "_s + record.token(), stash});
    EXPECT_EQ(runTask(SavedPullStash::find(f.services.git(), f.repository, record)), stash);
    // Two different commits now carry the token. Neither can be preferred without guessing, so the
    // search fails instead of picking the newer one.
    f.stashFor(record, "twice\n");
    EXPECT_EQ(f.find(record), noStash);
    // A record that names its stash is not searched.
    record.setStash(stash);
    // The two candidates that made the search fail no longer matter, because the record already
    // says which commit is meant.
    EXPECT_EQ(runTask(SavedPullStash::find(f.services.git(), f.repository, record)), stash);
}

TEST(SavedPullJournal, PinningCreatesTheRefOnce)
{
    JournalFixture f;
    SavedPullRecord record = f.record();
    f.write(record);
    const QString stash = f.stashFor(record);
    // Pinning finds the stash by token, points the record's ref at it and fills in the stash of
    // the record in memory.
    EXPECT_EQ(f.pin(record), u"succeeded"_s);
    EXPECT_EQ(record.stash(), stash);
    EXPECT_EQ(f.pinned(record), stash);
    ASSERT_TRUE(f.read());
    EXPECT_EQ(f.read()->stash(), std::nullopt) << "pinning alone writes no journal";

    // Already pinned: the pin is left.
    EXPECT_EQ(f.pin(record), u"succeeded"_s);
    EXPECT_EQ(f.pinned(record), stash);

    // A pin that names another commit fails and stays.
    f.repo.git({u"update-ref"_s, record.ref(), f.base});
    EXPECT_EQ(f.pin(record), pinChanged);
    EXPECT_EQ(f.pinned(record), f.base);
    EXPECT_EQ(f.changes, 0);
}

TEST(SavedPullJournal, PinningRefusesAStashOfAnotherBase)
{
    JournalFixture f;
    SavedPullRecord record = f.record();
    f.stashFor(record);
    // The stash was made on the first commit. Moving the record's base to this second commit makes
    // the two disagree, and the refusal must come before a ref is created.
    f.repo.commitFile(u"b.txt"_s, "b\n", u"second"_s);
    record.data["base"] = toStd(f.repo.head());
    f.write(record);
    EXPECT_EQ(f.pin(record), otherBase);
    EXPECT_EQ(f.pinned(record), QString());
    EXPECT_EQ(f.read()->stash(), std::nullopt);
}

// ---- closing a reviewed journal ----

TEST(SavedPullJournal, AcknowledgingRemovesThePinOnlyWhileTheStashIsListed)
{
    struct Case {
        const char *name;
        bool stashed;
        bool dropStash;
        bool pinKept;
    };
    // Once a stash is dropped, the pin is what still keeps its commit reachable, and deleting the
    // pin would leave the commit to Git's pruning. While the stash is listed, the stash list holds
    // it and the pin can go.
    const std::vector<Case> cases{
        {"no stash", false, false, false},
        {"stash listed", true, false, false},
        {"stash dropped", true, true, true},
    };
    for (const Case &c : cases) {
        JournalFixture f;
        SavedPullRecord record = f.record();
        f.write(record);
        if (c.stashed) {
            f.stashFor(record);
            ASSERT_EQ(f.pin(record), u"succeeded"_s) << c.name;
            // The second write puts the pinned stash into the journal. The acknowledge call below
            // is given only an id, so it depends on what the file says.
            f.write(record);
        }
        if (c.dropStash)
            f.repo.git({u"stash"_s, u"drop"_s, u"-q"_s});
        // An id other than the journal's means the caller reviewed another record, so the journal
        // stays.
        EXPECT_EQ(failureOf(f.savedPull().acknowledge(f.repository, u"1-b"_s)), changedRecord) << c.name;
        EXPECT_TRUE(f.journalExists()) << c.name;

        runTask(f.savedPull().acknowledge(f.repository, record.id()));
        EXPECT_FALSE(f.journalExists()) << c.name;
        if (c.stashed) {
            EXPECT_EQ(!f.pinned(record).isEmpty(), c.pinKept) << c.name;
        }
        EXPECT_EQ(f.changes, 0) << c.name;
        runTask(f.savedPull().requireReviewed(f.repository));
        // With the journal gone there is no id left to match, so repeating the same call fails
        // with the changed-record sentence.
        EXPECT_EQ(failureOf(f.savedPull().acknowledge(f.repository, record.id())), changedRecord) << c.name;
    }
}

TEST(SavedPullJournal, AnUnreadableJournalIsNeverAcknowledgedAway)
{
    JournalFixture f;
    // A lone brace does not parse, so there is no id to compare. The bytes have to stay as they
    // are for recovery.
    f.repo.write(u".git/quorl-pull.json"_s, "{");
    EXPECT_EQ(failureOf(f.savedPull().acknowledge(f.repository, u"1-a"_s)),
              u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s);
    EXPECT_EQ(f.repo.read(u".git/quorl-pull.json"_s), "{");
}

// ---- the progress switch ----

TEST(SavedPullControl, NotifiesChangesAndEveryCancel)
{
    SavedPullControl control;
    EXPECT_EQ(control.value(), SavedPullStep::fetching);
    EXPECT_FALSE(control.cancelled());
    int first = 0;
    int second = 0;
    const QMetaObject::Connection one = control.addListener([&] { ++first; });
    control.addListener([&] { ++second; });

    // Setting the value it already has notifies nobody, so the count stays at zero.
    control.setValue(SavedPullStep::fetching);
    EXPECT_EQ(first, 0);
    control.setValue(SavedPullStep::saving);
    EXPECT_EQ(control.value(), SavedPullStep::saving);
    EXPECT_EQ(first, 1);
    control.cancel();
    // The second cancel notifies again although the switch is already cancelled: one value change
    // and two cancels make three calls.
    control.cancel();
    EXPECT_TRUE(control.cancelled());
    EXPECT_EQ(first, 3);
    control.removeListener(one);
    control.setValue(SavedPullStep::restoring);
    EXPECT_EQ(first, 3);
    // The second listener also hears the change to restoring: one change, two cancels and one more
    // change make four. After dispose, a cancel reaches no listener and the count stays there.
    EXPECT_EQ(second, 4);
    control.dispose();
    control.cancel();
    EXPECT_EQ(second, 4);
}
