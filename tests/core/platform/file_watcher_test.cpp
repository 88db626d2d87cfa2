/*
 * Tests folder watching from the raw events up to the signals a listener receives. A hand-driven
 * event source checks filtering, throttling, cancelling and errors without touching the disk. The
 * same set of tests then runs against both the direct watcher and the one with a worker, on real
 * temporary folders. Recorder collects what a stream reports, and touchUntilChanged proves that a
 * watch is in place before a test relies on it. The last tests cover the limit on watched folders
 * and the life of the worker. Checks that nothing happens have to wait longer than the throttle
 * period, or a late signal would go unseen.
 */
#include "core/platform/direct_file_watcher.h"
#include "core/platform/isolate_file_watcher.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Listens to a stream and keeps what it saw.
struct Recorder {
    explicit Recorder(std::unique_ptr<FileChangeStream> s) : stream(std::move(s))
    {
        // The handlers are connected before listen, so nothing reported while the watch starts is
        // lost. They capture this, so a Recorder must stay at its address; tests that pass one on
        // hold it in a unique_ptr.
        QObject::connect(stream.get(), &FileChangeStream::changed, [this] { ++changes; });
        QObject::connect(stream.get(), &FileChangeStream::failed, [this](std::exception_ptr e) { error = e; });
        QObject::connect(stream.get(), &FileChangeStream::ended, [this] { ended = true; });
        stream->listen();
    }

    bool waitForChanges(int count, std::chrono::milliseconds bound = 10s)
    {
        // Compares with the total since the last reset, so callers set changes to 0 first or ask
        // for one more than they have seen.
        return waitUntil([&] { return changes >= count; }, bound);
    }

    std::unique_ptr<FileChangeStream> stream;
    int changes = 0;
    std::exception_ptr error;
    bool ended = false;
};

void expectFileSystemError(std::exception_ptr error, const QString &message, const QString &path)
{
    // On a missing error this leaves the helper alone; the calling test goes on, marked as failed.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &e) {
        EXPECT_EQ(e.message, message);
        // An error without a path is compared as an empty string, which is how the tests for a
        // lost worker check that no folder is named.
        EXPECT_EQ(e.path.value_or(QString()), path);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
    }
}

WatchOptions watchOptions(std::chrono::microseconds throttle, bool recursive = false,
                          std::optional<QString> suffix = std::nullopt, QStringList exclude = {})
{
    WatchOptions options;
    options.recursive = recursive;
    options.suffix = std::move(suffix);
    options.exclude = std::move(exclude);
    options.throttle = throttle;
    return options;
}

// A raw event source the test drives by hand.
class FakeFolderEvents final : public FolderEventSource {
public:
    struct Subscription final : FolderSubscription {
        // The flag is shared with the source, so a test can still read it after the watcher has
        // destroyed the subscription. False means the raw events were given up.
        ~Subscription() override { *live = false; }
        std::shared_ptr<bool> live = std::make_shared<bool>(true);
    };

    std::unique_ptr<FolderSubscription> watch(const QString &path, bool recursive, const QStringList &prune,
                                              FolderEventHandlers h) override
    {
        if (path == u"/missing"_s)
            throw FileSystemError(folderMissingMessage(), path);
        // The latest watch replaces the handlers of the one before, so a test can drive one stream
        // at a time.
        handlers = std::move(h);
        auto subscription = std::make_unique<Subscription>();
        live = subscription->live;
        return subscription;
    }

    void fire(const QByteArray &path)
    {
        // Firing after the subscription has ended would be a mistake in the test, so it fails here
        // instead of calling old handlers.
        ASSERT_TRUE(live && *live);
        handlers.event(FolderEvent{path, {}});
    }

    FolderEventHandlers handlers;
    std::shared_ptr<bool> live;
};

TEST(WatchRelay, FiltersAndThrottlesRawEvents)
{
    // Shared with the watcher, so the test can fire events into the same object the watcher
    // listens to.
    auto source = std::make_shared<FakeFolderEvents>();
    DirectFileWatcher watcher(source);

    struct FilterCase {
        const char *name;
        std::optional<QString> suffix;
        QStringList exclude;
        QByteArray path;
        bool counts;
    };
    // Exclusion follows the folder boundary: with "/r/wt" excluded, "/r/wt/x" is dropped but
    // "/r/wt2/x" counts. The suffix is compared with the end of the whole path, so "b.json.tmp"
    // fails for ".json", and a suffix longer than the path must not match or read past it.
    const std::vector<FilterCase> cases = {
        {"no filter", std::nullopt, {}, "/r/a", true},
        {"suffix matches", u".json"_s, {}, "/r/a/b.json", true},
        {"suffix does not match", u".json"_s, {}, "/r/a/b.json.tmp", false},
        {"suffix longer than the path", u"/r/a/b.json"_s, {}, "b.json", false},
        {"empty suffix matches all", u""_s, {}, "/r/x", true},
        {"excluded folder itself", std::nullopt, {u"/r/wt"_s}, "/r/wt", false},
        {"below an excluded folder", std::nullopt, {u"/r/wt"_s}, "/r/wt/x", false},
        {"a sibling sharing the prefix", std::nullopt, {u"/r/wt"_s}, "/r/wt2/x", true},
        {"backslashes on both sides", std::nullopt, {u"C:\\r\\wt"_s}, "C:\\r\\wt\\x", false},
        {"backslashes, outside", std::nullopt, {u"C:\\r\\wt"_s}, "C:\\r\\other", true},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        WatchOptions options;
        options.suffix = c.suffix;
        options.exclude = c.exclude;
        options.throttle = 0ms;
        // A new stream for each case, so its count starts at 0 and the options of the last case
        // have no effect.
        Recorder recorder(watcher.changes(u"/r"_s, options));
        source->fire(c.path);
        if (c.counts) {
            EXPECT_TRUE(recorder.waitForChanges(1));
        } else {
            // Silence can be shown only by waiting. With a throttle of 0, 30 ms leaves a wrong
            // signal time to arrive.
            nothingMoreWithin(30ms);
            EXPECT_EQ(recorder.changes, 0);
        }
    }

    {
        SCOPED_TRACE("a burst gives one signal; the next event after it starts a new period");
        WatchOptions options;
        // Three events inside 100 ms give one signal. The wait of 150 ms outlasts the period, so a
        // second signal from the same burst would show. The fourth event then falls into a new
        // period and brings the count to 2.
        options.throttle = 100ms;
        Recorder recorder(watcher.changes(u"/r"_s, options));
        source->fire("/r/1");
        source->fire("/r/2");
        source->fire("/r/3");
        EXPECT_TRUE(recorder.waitForChanges(1));
        nothingMoreWithin(150ms);
        EXPECT_EQ(recorder.changes, 1);
        source->fire("/r/4");
        EXPECT_TRUE(recorder.waitForChanges(2));
        nothingMoreWithin(150ms);
        EXPECT_EQ(recorder.changes, 2);
    }
    {
        SCOPED_TRACE("lost events count as a change");
        Recorder recorder(watcher.changes(u"/r"_s, watchOptions(0ms, false, u".json"_s)));
        // An overflow carries no path, so the ".json" suffix cannot be tested against it. It has
        // to count anyway, since a matching change may be among the lost ones.
        source->handlers.overflow();
        EXPECT_TRUE(recorder.waitForChanges(1));
    }
    {
        SCOPED_TRACE("cancelling within the period: no signal, and the raw events stop");
        Recorder recorder(watcher.changes(u"/r"_s, watchOptions(50ms)));
        source->fire("/r/a");
        // The event is still held back by the 50 ms throttle. Cancelling must drop it and release
        // the subscription at once, and it does not count as an end: ended stays false.
        recorder.stream->cancel();
        EXPECT_FALSE(*source->live);
        nothingMoreWithin(100ms);
        EXPECT_EQ(recorder.changes, 0);
        EXPECT_FALSE(recorder.ended);
    }
    {
        SCOPED_TRACE("an error of the raw events ends the stream");
        Recorder recorder(watcher.changes(u"/r"_s));
        // The failure is passed on within this call, which is why the checks follow without a
        // wait.
        source->handlers.error(std::make_exception_ptr(FileSystemError(u"broken"_s, u"/r"_s)));
        expectFileSystemError(recorder.error, u"broken"_s, u"/r"_s);
        EXPECT_TRUE(recorder.ended);
        EXPECT_FALSE(*source->live);
    }
    {
        SCOPED_TRACE("a stream is listened to once");
        Recorder recorder(watcher.changes(u"/r"_s));
        // The Recorder has already called listen in its constructor, so this is the second call.
        EXPECT_THROW(recorder.stream->listen(), StateError);
    }
}

// Writes the file again and again until the stream signals.
bool touchUntilChanged(Recorder &recorder, const QString &path)
{
    // Compared with the count on entry, so signals from earlier writes do not pass for a new one.
    const int before = recorder.changes;
    // A write made before the watch is in place goes unnoticed, so one write is not enough. With
    // 200 attempts of 50 ms each, it gives up after about 10 seconds.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Opens by encoded bytes, so names that are not UTF-8 work too. A failed open or write
        // returns false at once, since trying again would only hide the cause.
        const int fd = ::open(encodePath(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool wrote = ::write(fd, "x", 1) == 1;
        ::close(fd);
        if (!wrote)
            return false;
        if (waitUntil([&] { return recorder.changes > before; }, 50ms))
            return true;
    }
    return false;
}

struct WatcherKind {
    const char *name;
    std::function<std::unique_ptr<FileWatcher>()> make;
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const WatcherKind &kind, std::ostream *out) { *out << kind.name; }

class FileWatcherTest : public ::testing::TestWithParam<WatcherKind> {
protected:
    void SetUp() override { watcher = GetParam().make(); }
    // The recorders are locals of the test body and are gone by now, so close finds no listener
    // left from the test.
    void TearDown() override { runTask(watcher->close(), 30s); }

    // A stream over the temporary folder, listened to, with its watch in place.
    std::unique_ptr<Recorder> watch(WatchOptions options)
    {
        auto recorder = std::make_unique<Recorder>(watcher->changes(dir.path(), options));
        // The watch is in place once a change comes through (the worker sets it up in its own time).
        EXPECT_TRUE(touchUntilChanged(*recorder, dir.file(u".ready"_s)));
        // The writes above may leave one more signal waiting for its period to end. Waiting for
        // the throttle plus 50 ms lets it arrive before the count is cleared, so tests start from
        // 0.
        nothingMoreWithin(std::chrono::duration_cast<std::chrono::milliseconds>(options.throttle) + 50ms);
        recorder->changes = 0;
        return recorder;
    }

    void expectQuiet(Recorder &recorder, std::chrono::milliseconds wait = 250ms)
    {
        // Expects the count to be 0 on entry. The default of 250 ms is well above the 50 ms
        // throttle of the tests that call it.
        nothingMoreWithin(wait);
        EXPECT_EQ(recorder.changes, 0);
    }

    std::unique_ptr<FileWatcher> watcher;
    TempDir dir;
};

TEST_P(FileWatcherTest, GivesOneSignalPerBurst)
{
    // The period is long enough for all 20 writes to fall into one burst, and the 400 ms wait
    // below is longer than the period.
    auto recorder = watch(watchOptions(300ms));
    for (int i = 0; i < 20; ++i)
        dir.write(u"file-%1.txt"_s.arg(i), "content");
    ASSERT_TRUE(recorder->waitForChanges(1));
    nothingMoreWithin(400ms);
    EXPECT_EQ(recorder->changes, 1);
    EXPECT_FALSE(recorder->ended);
}

TEST_P(FileWatcherTest, HonoursTheSuffix)
{
    // The suffix has to match the ".ready" file which watch writes, or the watch could never be
    // seen to be in place.
    auto recorder = watch(watchOptions(50ms, false, u".ready"_s));
    dir.write(u"record.json.tmp"_s, "x");
    expectQuiet(*recorder);
    // Renaming a file to a matching name has to count like writing it, since programs often write
    // a temporary file and then rename it.
    QFile::rename(dir.file(u"record.json.tmp"_s), dir.file(u"record.ready"_s));
    EXPECT_TRUE(recorder->waitForChanges(1));
}

TEST_P(FileWatcherTest, FollowsTheTreeAndItsExclusions)
{
    // Made before the watch starts, so these folders are found by the first walk through the tree
    // and not by later events.
    QDir().mkpath(dir.file(u"nested/wt/deep"_s));
    QDir().mkpath(dir.file(u"wt2"_s));
    auto recorder = watch(watchOptions(50ms, true, std::nullopt, {dir.file(u"nested/wt"_s)}));

    dir.write(u"nested/wt/deep/file"_s, "x");
    dir.write(u"nested/wt/file"_s, "x");
    expectQuiet(*recorder);

    struct Step {
        const char *name;
        std::function<void()> act;
    };
    // The steps build on each other and must keep their order: "later" is created, filled, renamed
    // to "moved" and then partly removed. A file step after each folder step shows that the watch
    // follows into new, renamed and remaining folders.
    const std::vector<Step> steps = {
        {"a file in an existing sub-folder", [&] { dir.write(u"wt2/file"_s, "x"); }},
        {"a folder created after the watch began", [&] { QDir().mkpath(dir.file(u"later"_s)); }},
        {"a file inside it", [&] { dir.write(u"later/file"_s, "x"); }},
        {"a tree created at once", [&] { QDir().mkpath(dir.file(u"later/a/b/c"_s)); }},
        {"a file deep inside it", [&] { dir.write(u"later/a/b/c/file"_s, "x"); }},
        {"a folder renamed", [&] { QDir().rename(dir.file(u"later"_s), dir.file(u"moved"_s)); }},
        {"a file in the renamed tree", [&] { dir.write(u"moved/a/b/new"_s, "x"); }},
        {"a folder removed", [&] { QDir(dir.file(u"moved/a"_s)).removeRecursively(); }},
        {"a file in what is left", [&] { dir.write(u"moved/file2"_s, "x"); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        recorder->changes = 0;
        step.act();
        ASSERT_TRUE(recorder->waitForChanges(1));
        // Longer than the 50 ms throttle, so a second signal from this step is not counted for the
        // next one.
        nothingMoreWithin(100ms);
    }
    // The exclusion must still hold after the tree has changed several times.
    recorder->changes = 0;
    dir.write(u"nested/wt/deep/again"_s, "x");
    expectQuiet(*recorder);
}

TEST_P(FileWatcherTest, WatchesOnlyTheFolderItselfUnlessRecursive)
{
    QDir().mkpath(dir.file(u"sub"_s));
    auto recorder = watch(watchOptions(50ms));
    // Writing inside "sub" does not change the entries of the watched folder itself, so it must
    // stay quiet. The write to "top" then proves that the watch was alive during the silence.
    dir.write(u"sub/file"_s, "x");
    expectQuiet(*recorder);
    dir.write(u"top"_s, "x");
    EXPECT_TRUE(recorder->waitForChanges(1));
}

TEST_P(FileWatcherTest, ReportsAMissingFolder)
{
    const QString missing = dir.file(u"missing"_s);
    Recorder recorder(watcher->changes(missing, watchOptions(100ms, true)));
    // The missing folder is reported through the stream, as an error followed by the end, and not
    // thrown while the watch is being made.
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }));
    expectFileSystemError(recorder.error, u"The folder to watch does not exist"_s, missing);
    EXPECT_EQ(recorder.changes, 0);
}

TEST_P(FileWatcherTest, EndsWithTheFailureSentenceWhenTheWatchedFolderGoes)
{
    struct Case {
        const char *name;
        bool recursive;
        std::function<void(const QString &folder)> act;
    };
    const std::vector<Case> cases{
        {"removed", false, [](const QString &folder) { QDir(folder).removeRecursively(); }},
        {"moved, watched with its tree", true,
         [](const QString &folder) { ASSERT_TRUE(QDir().rename(folder, folder + u"-moved"_s)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first five letters serve as folder name: "removed" gives "remov" and "moved, watched
        // with its tree" gives "moved", so the cases do not share a folder.
        const QString folder = dir.file(QString::fromLatin1(c.name).left(5));
        QDir().mkpath(folder + u"/sub"_s);
        Recorder recorder(watcher->changes(folder, watchOptions(0ms, c.recursive)));
        // The watch has to be running before the folder goes; otherwise the error would be the one
        // for a missing folder.
        ASSERT_TRUE(touchUntilChanged(recorder, folder + u"/file"_s));
        c.act(folder);
        ASSERT_TRUE(waitUntil([&] { return recorder.ended; }));
        expectFileSystemError(recorder.error, u"The watched folder was removed or moved"_s, folder);
        // Nothing comes after the end, even when the folder is back.
        const int seen = recorder.changes;
        QDir().mkpath(folder);
        // Written to a new folder at the old path, which the ended stream must not pick up.
        dir.write(QString::fromLatin1(c.name).left(5) + u"/again"_s, "x");
        nothingMoreWithin(100ms);
        EXPECT_EQ(recorder.changes, seen);
    }
}

TEST_P(FileWatcherTest, KeepsWatchesApart)
{
    // Two watches over overlapping trees share the system's descriptors; ending one keeps the other.
    QDir().mkpath(dir.file(u"sub"_s));
    auto whole = watch(watchOptions(50ms, true));
    auto sub = std::make_unique<Recorder>(watcher->changes(dir.file(u"sub"_s), watchOptions(50ms)));
    ASSERT_TRUE(touchUntilChanged(*sub, dir.file(u"sub/one"_s)));
    // The same write lies inside both trees, so the recursive watch must report it too.
    ASSERT_TRUE(whole->waitForChanges(1));
    // Destroying the recorder ends the narrower watch. The wait that follows lets signals still
    // under way arrive before the count is cleared.
    sub.reset();
    nothingMoreWithin(100ms);
    whole->changes = 0;
    // Comes from the very folder whose other watch has just ended, so it is lost if ending one
    // removes the descriptor both were using.
    dir.write(u"sub/two"_s, "x");
    EXPECT_TRUE(whole->waitForChanges(1));
}

TEST_P(FileWatcherTest, KeepsNonUtf8Names)
{
    // The suffix itself contains the byte 0xff and must survive the way through QString and back.
    // The watch helper cannot be used here, since its ".ready" file would not pass this filter.
    Recorder recorder(watcher->changes(dir.path(), watchOptions(0ms, false, decodePath("\xff.dat"))));
    EXPECT_TRUE(touchUntilChanged(recorder, decodePath(encodePath(dir.path()) + "/name\xff.dat")));
}

// Runs each of the tests above once per watcher, with a new watcher for each run. The name becomes
// part of the test name.
INSTANTIATE_TEST_SUITE_P(Watchers, FileWatcherTest,
                         ::testing::Values(WatcherKind{"Direct", [] { return std::make_unique<DirectFileWatcher>(); }},
                                           WatcherKind{"Isolate", [] { return std::make_unique<IsolateFileWatcher>(); }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InotifyFolderEvents, StaysWithinTheWatchLimitAndReportsIt)
{
    TempDir dir;
    // Counted with its top folder, "small" has 3 folders and "large" has 6, on either side of the
    // limit of 5.
    for (const char *folder : {"small/a", "small/b", "large/1", "large/2", "large/3", "large/4", "large/5"})
        QDir().mkpath(dir.file(QString::fromLatin1(folder)));
    // Room for five folders.
    DirectFileWatcher watcher(makeInotifyFolderEvents(5));
    const QString limit = u"The system's limit of folder watches was reached; raise fs.inotify.max_user_watches to watch this folder."_s;

    {
        SCOPED_TRACE("a tree larger than the limit fails at once and keeps nothing");
        Recorder large(watcher.changes(dir.file(u"large"_s), watchOptions(0ms, true)));
        ASSERT_TRUE(waitUntil([&] { return large.ended; }));
        expectFileSystemError(large.error, limit, dir.file(u"large"_s));
    }
    SCOPED_TRACE("a tree that fits is watched; the limit ends it once it grows past it");
    // Takes 3 of the 5 places, and the sibling below takes the fourth.
    Recorder small(watcher.changes(dir.file(u"small"_s), watchOptions(0ms, true)));
    ASSERT_TRUE(touchUntilChanged(small, dir.file(u"small/a/file"_s)));
    Recorder sibling(watcher.changes(dir.file(u"large/1"_s), watchOptions(0ms)));
    ASSERT_TRUE(touchUntilChanged(sibling, dir.file(u"large/1/file"_s)));
    // Two more folders would make 6 with the sibling's one, so the watch on "small" has to end
    // with the limit error even though it began well.
    QDir().mkpath(dir.file(u"small/c/d"_s));
    ASSERT_TRUE(waitUntil([&] { return small.ended; }));
    expectFileSystemError(small.error, limit, dir.file(u"small"_s));
    // The failed watch gave its folders back; the other one goes on.
    Recorder again(watcher.changes(dir.file(u"large/2"_s), watchOptions(0ms)));
    // Together with the sibling check below, this shows that the limit ended one stream and not
    // the whole watcher.
    ASSERT_TRUE(touchUntilChanged(again, dir.file(u"large/2/file"_s)));
    EXPECT_TRUE(touchUntilChanged(sibling, dir.file(u"large/1/file"_s)));
    EXPECT_FALSE(sibling.ended);
}

TEST(IsolateFileWatcher, EndsEveryStreamWhenTheWorkerIsLostAndStartsANewOne)
{
    TempDir dir;
    IsolateFileWatcher watcher;
    // The worker is started on demand, not by the constructor.
    EXPECT_FALSE(watcher.hasWorker());
    Recorder first(watcher.changes(dir.path(), watchOptions(0ms)));
    Recorder second(watcher.changes(dir.path(), watchOptions(0ms, true)));
    // Each stream must be live before the worker ends, so both are touched separately even though
    // they watch the same folder.
    ASSERT_TRUE(touchUntilChanged(first, dir.file(u"a"_s)));
    ASSERT_TRUE(touchUntilChanged(second, dir.file(u"a"_s)));
    EXPECT_TRUE(watcher.hasWorker());

    watcher.endWorkerForTesting();
    ASSERT_TRUE(waitUntil([&] { return first.ended && second.ended; }));
    // The empty path says that the error names no folder, since losing the worker concerns all
    // streams alike.
    expectFileSystemError(first.error, u"The file watch worker stopped."_s, QString());
    expectFileSystemError(second.error, u"The file watch worker stopped."_s, QString());
    EXPECT_FALSE(watcher.hasWorker());

    // The watcher itself stays usable: the next stream brings up another worker, with no call
    // needed to reset it.
    Recorder third(watcher.changes(dir.path(), watchOptions(0ms)));
    ASSERT_TRUE(touchUntilChanged(third, dir.file(u"b"_s)));
    EXPECT_TRUE(watcher.hasWorker());
    runTask(watcher.close(), 10s);
}

TEST(IsolateFileWatcher, CloseEndsStreamsAndRefusesNewOnes)
{
    TempDir dir;
    IsolateFileWatcher watcher;
    std::vector<std::unique_ptr<Recorder>> open;
    for (int i = 0; i < 3; ++i)
        open.push_back(std::make_unique<Recorder>(watcher.changes(dir.path(), watchOptions(0ms))));
    for (auto &recorder : open)
        ASSERT_TRUE(touchUntilChanged(*recorder, dir.file(u"a"_s)));
    // Made before the close, listened to after it.
    auto late = watcher.changes(dir.path());

    // The streams are still being listened to here, so close has to end them itself.
    runTask(watcher.close(), 10s);
    for (auto &recorder : open) {
        EXPECT_TRUE(recorder->ended);
        // A close is a normal end and leaves no error, unlike a lost worker.
        EXPECT_FALSE(recorder->error);
    }
    EXPECT_FALSE(watcher.hasWorker());
    // Closing again must also finish, although there is no worker left to stop.
    runTask(watcher.close(), 10s);

    Recorder refused(std::move(late));
    // The refusal arrives through the stream, as an error and then the end, so listening after the
    // close does not throw.
    ASSERT_TRUE(waitUntil([&] { return refused.ended; }));
    ASSERT_TRUE(refused.error);
    try {
        std::rethrow_exception(refused.error);
    } catch (const StateError &e) {
        // Another kind of exception is not caught here and would fail the test.
        EXPECT_EQ(e.message, u"The file watcher is closed."_s);
    }
    // The refused stream must not have started a worker that nobody would close.
    EXPECT_FALSE(watcher.hasWorker());
}

}  // namespace
