/*
 * Checks how a preferences store applies, saves and reports its settings, using a real file in a
 * test folder. Theme, contrast and palette choices apply first: memory changes and listeners are
 * told even when the save then fails. The other setters tested here write first: memory and the
 * signal follow a successful write, and a failure is thrown to the caller. A typical test puts a
 * JSON document on disk, loads a store from it, runs setters to their end, then compares getters,
 * stored document and notification count. Schema version 2 loads as writable, version 3 as
 * read-only.
 */
#include "core/backups/repository_backups.h"
#include "core/composition/core_services.h"
#include "core/settings/git_workspace.h"
#include "settings_store_fixture.h"
#include "support/git_repo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <unistd.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Gives every role the same colour in both the light and the dark set, so two palettes made here
// differ only by name and by that one colour.
CustomPalette paletteNamed(const QString &name, quint32 colour = 0xFF112233u)
{
    QMap<PaletteColorRole, quint32> colours;
    for (PaletteColorRole role : paletteColorRoles)
        colours.insert(role, colour);
    return CustomPalette{name, CustomPaletteColors(colours), CustomPaletteColors(colours)};
}

// Goes through SavedCustomPalette::toJson, so the entry has the shape the store itself writes and
// can be compared directly with stored entries.
Json paletteEntry(const std::string &id, const std::string &name)
{
    return SavedCustomPalette{fromStd(id), paletteNamed(fromStd(name))}.toJson();
}

// Leaves out all preference keys, so a test that loads it gets the defaults and adds just the keys
// it is about.
Json defaultVersion2()
{
    return Json::parse(R"({"schemaVersion":2,"lastWorkspaceId":"default",
        "workspaces":[{"id":"default","name":"Personal","color":1,"projects":[],"accountIds":[]}],
        "projects":[],"accounts":[]})");
}

// Holds every write until the gate opens, so a test can look at the store in between.
class GatedWorkspace : public GitWorkspace {
public:
    using GitWorkspace::GitWorkspace;

    // One completion is enough for the whole test: writes that start after it find the future
    // already finished and pass straight through.
    Completer<void> gate;
    // Counted before the wait, so a write held at the gate is already included.
    int writes = 0;

    QCoro::Task<> writePreferences(QString text) override
    {
        ++writes;
        // The named local lives in the coroutine frame, so the future outlasts the suspension. The
        // text is a by-value parameter for the same reason: it must still be there when the gate
        // opens.
        const Future<void> waiting = gate.future();
        co_await waiting;
        co_await GitWorkspace::writePreferences(std::move(text));
    }
};

// The fixture's notified count starts again at zero with loaded(): the loops below expect 0
// although the case before ended at 1. A test that goes on with the same store has to reset the
// count itself.
class Preferences : public test::SettingsStoreTest {};

}  // namespace

TEST_F(Preferences, ApplyFirstChangesNotifyOnlyOnARealChange)
{
    GitWorkspace &store = loaded();
    // These five calls ask for what a fresh store already has: dark theme, system contrast, quorl
    // on both sides, linked. The id with capitals is turned into quorl before the comparison, so
    // it counts as unchanged too.
    test::runTask(store.setTheme(ThemePreference::dark));
    test::runTask(store.setContrast(ContrastPreference::system));
    test::runTask(store.setPalettes(std::nullopt, std::nullopt));
    test::runTask(store.setPalettes(u"quorl"_s, u"Not-An-Id"_s));
    test::runTask(store.setPalettesLinked(true, u"quorl"_s));
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(QFileInfo::exists(file)) << "an unchanged value writes nothing";

    test::runTask(store.setTheme(ThemePreference::light));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(stored()["theme"], "light");
    // The theme is stored twice, as a name and as a dark flag, and the two have to agree.
    EXPECT_EQ(stored()["dark"], false);
    test::runTask(store.setContrast(ContrastPreference::high));
    EXPECT_EQ(stored()["contrast"], "high");
    EXPECT_EQ(notified, 2);

    // Both sides change in one call and give one notification, the third so far. The capital in
    // the next id makes it fall back to quorl, which is a real change from ocean and the fourth.
    test::runTask(store.setPalettes(u"ocean"_s, u"custom-9"_s));
    EXPECT_EQ(store.lightPalette(), u"ocean"_s);
    EXPECT_EQ(store.darkPalette(), u"custom-9"_s);
    // A side not given keeps its palette; an id that is no palette id becomes the built-in one.
    test::runTask(store.setPalettes(u"Ocean"_s, std::nullopt));
    EXPECT_EQ(store.lightPalette(), u"quorl"_s);
    EXPECT_EQ(store.darkPalette(), u"custom-9"_s);
    test::runTask(store.setPalettes(QString(65, u'a'), std::nullopt));
    EXPECT_EQ(notified, 4) << "the 65-character id also gives quorl: no change";

    // The id passed along is ignored when unlinking, but the link flag itself changes: that is
    // notification five. Linking again copies sea to both sides and is the sixth.
    test::runTask(store.setPalettesLinked(false, u"sea"_s));
    EXPECT_FALSE(store.palettesLinked());
    EXPECT_EQ(store.lightPalette(), u"quorl"_s) << "unlinking keeps both ids";
    EXPECT_EQ(store.darkPalette(), u"custom-9"_s);
    test::runTask(store.setPalettesLinked(true, u"sea"_s));
    EXPECT_TRUE(store.palettesLinked());
    EXPECT_EQ(store.lightPalette(), u"sea"_s);
    EXPECT_EQ(store.darkPalette(), u"sea"_s);
    EXPECT_EQ(notified, 6);
    test::runTask(store.setPalettesLinked(true, u"sea"_s));
    EXPECT_EQ(notified, 6);
    EXPECT_EQ(stored()["lightPalette"], "sea");
    EXPECT_EQ(stored()["darkPalette"], "sea");
    EXPECT_EQ(stored()["palettesLinked"], true);
}

TEST_F(Preferences, ApplyFirstChangesNeverFail)
{
    // A failing write lands in the notice only.
    GitWorkspace &store = saved();
    const QByteArray before = bytes();
    {
        // The guard lives in its own block, because storeDocument further down has to write to the
        // same folder again.
        test::ReadOnlyFolder guard(folder);
        EXPECT_NO_THROW(test::runTask(store.setTheme(ThemePreference::system)));
        EXPECT_NO_THROW(test::runTask(store.setContrast(ContrastPreference::medium)));
        EXPECT_NO_THROW(test::runTask(store.setPalettes(u"a"_s, u"b"_s)));
    }
    EXPECT_EQ(store.theme(), ThemePreference::system);
    EXPECT_EQ(store.contrast(), ContrastPreference::medium);
    EXPECT_EQ(store.darkPalette(), u"b"_s);
    // One notification for each of the three setters, though none of their saves reached the file.
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(bytes(), before);
    EXPECT_TRUE(store.notice().value_or(QString()).startsWith(u"Could not save preferences: "_s));

    // A read-only store changes memory and never writes.
    Json document = defaultVersion2();
    // A version above the one the store writes makes it read-only on load. Its setters still work
    // in memory, but the file must stay byte for byte the same.
    document["schemaVersion"] = 3;
    storeDocument(document);
    const QByteArray unreadable = bytes();
    GitWorkspace &readOnly = loaded();
    ASSERT_TRUE(readOnly.readOnly());
    EXPECT_NO_THROW(test::runTask(readOnly.setTheme(ThemePreference::light)));
    EXPECT_NO_THROW(test::runTask(readOnly.setPalettesLinked(false, u"x"_s)));
    EXPECT_EQ(readOnly.theme(), ThemePreference::light);
    // Two, not five: loaded() began a new count for this store.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(bytes(), unreadable);
}

namespace {

// One setter call, kept as a function of the store so that the same change can be run on a freshly
// loaded store, and twice on the same one.
struct WriteFirstCase {
    const char *name;
    std::function<QCoro::Task<>(GitWorkspace &)> change;
};

// Each change must differ from what the loaded document gives, since the failure test demands that
// memory is different after the successful run. deletePalette therefore needs a stored custom-1.
// The storage path is captured by value because the returned functions outlive this call's
// argument.
std::vector<WriteFirstCase> writeFirstCases(const QString &storage)
{
    return {
        {"imageNearDivider", [](GitWorkspace &s) { return s.setImageNearDivider(true); }},
        {"claudeLiveStatus", [](GitWorkspace &s) { return s.setClaudeLiveStatus(false); }},
        {"agentsInApp", [](GitWorkspace &s) { return s.setAgentsInApp(false); }},
        {"agentWrites", [](GitWorkspace &s) { return s.setAgentWrites(AgentWrites::allow); }},
        {"backupsEnabled", [](GitWorkspace &s) { return s.setBackupsEnabled(false); }},
        {"backupStorage", [storage](GitWorkspace &s) { return s.setBackupStorage(5, 30, storage); }},
        {"newPalette",
         [](GitWorkspace &s) -> QCoro::Task<> {
             // Saving returns the stored palette, while the case type wants a task without a
             // result, so this small coroutine awaits it and drops the value. It has no captures
             // that could go away while it is suspended; the store comes in as a parameter.
             QCoro::Task<SavedCustomPalette> saving = s.saveCustomPalette(paletteNamed(u"Mine"_s), std::nullopt, true);
             co_await saving;
         }},
        {"deletePalette", [](GitWorkspace &s) { return s.deleteCustomPalette(u"custom-1"_s); }},
        {"sessionLabel",
         [](GitWorkspace &s) { return s.updateSessionLabel(u"session:a"_s, SessionCatalogLabel{}, u"A"_s, true); }},
    };
}

}  // namespace

TEST_F(Preferences, WriteFirstChangesChangeNothingWhenTheWriteFails)
{
    Json document = defaultVersion2();
    document["customPalettes"] = Json::array({paletteEntry("custom-1", "One")});
    // With custom-1 chosen for the dark side, the deletion has two things to change, the list and
    // the choice, and neither may show in memory after a failed write.
    document["darkPalette"] = "custom-1";
    storeDocument(document);
    const QString storage = dir.file(u"backups"_s);
    for (const WriteFirstCase &change : writeFirstCases(storage)) {
        SCOPED_TRACE(change.name);
        GitWorkspace &store = loaded();
        // The whole document is compared rather than one getter, so a setter that touched some
        // other preference before failing would be caught as well.
        const Json memory = store.preferencesDocument();
        const QByteArray before = bytes();
        {
            test::ReadOnlyFolder guard(folder);
            EXPECT_THROW(test::runTask(change.change(store)), FileSystemError);
        }
        EXPECT_EQ(store.preferencesDocument(), memory);
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(notified, 0);
        // A write-first failure is reported twice: as the exception and as the store's notice.
        EXPECT_TRUE(store.notice().value_or(QString()).startsWith(u"Could not save preferences: "_s));

        // The same call on the same store now succeeds, so the failure left nothing behind that
        // blocks later writes. It also clears the notice.
        test::runTask(change.change(store));
        EXPECT_NE(store.preferencesDocument(), memory);
        EXPECT_EQ(stored(), store.preferencesDocument()) << "memory holds what was written";
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(store.notice(), std::nullopt);
        // Puts the starting document back for the next case, which would otherwise load the change
        // just saved.
        storeDocument(document);
    }
}

TEST_F(Preferences, WriteFirstChangesAreRefusedByAReadOnlyStore)
{
    Json document = defaultVersion2();
    document["schemaVersion"] = 3;
    storeDocument(document);
    const QByteArray before = bytes();
    for (const WriteFirstCase &change : writeFirstCases(dir.file(u"backups"_s))) {
        SCOPED_TRACE(change.name);
        GitWorkspace &store = loaded();
        const Json memory = store.preferencesDocument();
        // The error text is the notice the store already set while loading, so the user reads the
        // same reason in both places.
        EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(change.change(store)); }), *store.notice());
        EXPECT_EQ(store.preferencesDocument(), memory);
        EXPECT_EQ(notified, 0);
    }
    // One comparison after the loop covers all cases, because the file is not stored again between
    // them.
    EXPECT_EQ(bytes(), before);
}

TEST_F(Preferences, WriteFirstChangesApplyOnlyAfterTheirWrite)
{
    // Built by hand because the test needs the gated subclass. The fixture's counter does not
    // watch this store, hence the separate one below.
    GatedWorkspace store(&service, &core.backups(), file);
    test::runTask(store.load());
    int changes = 0;
    QObject::connect(&store, &GitWorkspace::changed, [&] { ++changes; });
    // Both tasks start running when called, before anything awaits them. The first stops at the
    // gate inside its write; the second has to wait for the first and does not reach
    // writePreferences yet.
    QCoro::Task<> writes = store.setAgentWrites(AgentWrites::off);
    QCoro::Task<> divider = store.setImageNearDivider(true);
    // Lets the event loop run for a moment, so that a second write or an early change would have
    // had its chance to show.
    test::nothingMoreWithin(std::chrono::milliseconds(10));
    EXPECT_EQ(store.writes, 1) << "one write at a time";
    EXPECT_EQ(store.agentWrites(), AgentWrites::ask);
    EXPECT_FALSE(store.imageNearDivider());
    EXPECT_EQ(changes, 0);
    store.gate.complete();
    test::runTask(std::move(writes));
    test::runTask(std::move(divider));
    EXPECT_EQ(store.agentWrites(), AgentWrites::off);
    EXPECT_TRUE(store.imageNearDivider());
    // One signal per change, even though the two were queued together.
    EXPECT_EQ(changes, 2);
    // The second change was built from the state the first one left.
    EXPECT_EQ(stored()["agentWrites"], "off");
    EXPECT_EQ(stored()["imageNearDivider"], true);

    // An unchanged value is written all the same.
    const int writesBefore = store.writes;
    test::runTask(store.setImageNearDivider(true));
    EXPECT_EQ(store.writes, writesBefore + 1);
    EXPECT_EQ(changes, 3);
}

TEST_F(Preferences, PalettesAreCappedAndFallBackWhenDeleted)
{
    Json document = defaultVersion2();
    // 98 readable palettes and two entries that cannot be read make exactly 100. The unreadable
    // ones count towards the limit, so the next new palette must be refused.
    Json entries = Json::array();
    for (int i = 0; i < 98; ++i)
        entries.push_back(paletteEntry("custom-" + std::to_string(i), "P" + std::to_string(i)));
    // One entry has a usable id but a palette of another type, the other a bad id and no palette.
    // Both are kept as they are instead of being dropped on load.
    entries.push_back(Json{{"id", "custom-broken"}, {"palette", {{"type", "other"}}}});
    entries.push_back(Json{{"id", "BAD"}});
    document["customPalettes"] = entries;
    document["lightPalette"] = "custom-5";
    document["darkPalette"] = "custom-5";
    storeDocument(document);
    GitWorkspace &store = loaded();
    ASSERT_EQ(store.customPalettes().size(), 98);
    ASSERT_EQ(store.unreadablePalettes().size(), 2);

    const QByteArray before = bytes();
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.saveCustomPalette(paletteNamed(u"New"_s))); }),
              u"quorl keeps at most 100 palettes."_s);
    EXPECT_EQ(bytes(), before);

    // Editing a stored palette is no new one; its name is stored trimmed.
    const SavedCustomPalette edited =
        test::runTask(store.saveCustomPalette(paletteNamed(u"  Renamed \t"_s, 0xFF445566u), u"custom-3"_s));
    EXPECT_EQ(edited.id, u"custom-3"_s);
    EXPECT_EQ(edited.palette.name, u"Renamed"_s);
    EXPECT_EQ(store.customPalettes()[3], edited);
    EXPECT_EQ(store.customPalette(u"custom-3"_s), edited);
    EXPECT_EQ(stored()["customPalettes"][3], edited.toJson());
    // Readable palettes are written first, so with 98 of them the unreadable entries sit at 98 and
    // 99.
    EXPECT_EQ(stored()["customPalettes"][98], entries[98]) << "unreadable entries follow, unchanged";
    EXPECT_EQ(stored()["customPalettes"][99], entries[99]);

    // A name of blanks is empty once trimmed, and the edit is refused although custom-3 exists.
    EXPECT_EQ(test::messageOf<InvalidPaletteFile>(
                  [&] { test::runTask(store.saveCustomPalette(paletteNamed(u"  "_s), u"custom-3"_s)); }),
              u"The palette name is not usable. Enter a name."_s);

    // Deleting the palette both sides use gives both the built-in one; the rest stays.
    test::runTask(store.deleteCustomPalette(u"custom-5"_s));
    EXPECT_EQ(store.lightPalette(), u"quorl"_s);
    EXPECT_EQ(store.darkPalette(), u"quorl"_s);
    EXPECT_EQ(store.customPalette(u"custom-5"_s), std::nullopt);
    EXPECT_EQ(store.customPalettes().size(), 97);
    EXPECT_EQ(stored()["lightPalette"], "quorl");
    // 97 readable and two unreadable entries remain, so the last unreadable one moves from index
    // 99 to 98.
    EXPECT_EQ(stored()["customPalettes"].size(), 99u);
    EXPECT_EQ(stored()["customPalettes"][98], entries[99]);

    // An edit of a palette deleted meanwhile is refused.
    EXPECT_EQ(test::messageOf<StateError>(
                  [&] { test::runTask(store.saveCustomPalette(paletteNamed(u"Late"_s), u"custom-5"_s)); }),
              u"That palette was deleted."_s);

    // Now there is room for one: it goes last among the readable ones and can be chosen at once.
    notified = 0;
    // The last argument selects the new palette for the dark side; light stays on quorl. Saving
    // and selecting are one change with one notification.
    const SavedCustomPalette created =
        test::runTask(store.saveCustomPalette(paletteNamed(u"Fresh"_s), std::nullopt, false, true));
    EXPECT_TRUE(created.id.startsWith(u"custom-"_s));
    EXPECT_EQ(store.customPalettes().last(), created);
    EXPECT_EQ(store.darkPalette(), created.id);
    EXPECT_EQ(store.lightPalette(), u"quorl"_s);
    EXPECT_EQ(notified, 1);
    // It takes index 97, after the 97 readable palettes and before the two unreadable entries.
    EXPECT_EQ(stored()["customPalettes"][97], created.toJson());

    // An unknown id removes nothing but still writes.
    const QByteArray full = bytes();
    test::runTask(store.deleteCustomPalette(u"custom-none"_s));
    EXPECT_NE(bytes(), full);
    EXPECT_EQ(store.customPalettes().size(), 98);
}

TEST_F(Preferences, BackupStorageRefusesWithItsSentences)
{
    GitWorkspace &store = saved();
    test::TestRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
    test::runTask(store.open(repo.path(), u"default"_s));
    // The canonical path is needed because the temporary folder may itself be reached through a
    // link, while the expected paths have their links resolved.
    const QString worktree = QFileInfo(repo.path()).canonicalFilePath();
    const QString regular = dir.write(u"plain.txt"_s, "x");
    const QString linkToFolder = dir.file(u"link"_s);
    // The target exists, so the link to it is refused for being a link and not for leading
    // nowhere.
    QDir().mkpath(dir.file(u"target"_s));
    ASSERT_EQ(::symlink(dir.file(u"target"_s).toUtf8().constData(), linkToFolder.toUtf8().constData()), 0);
    const QString linkToWorktree = dir.file(u"worktree-link"_s);
    ASSERT_EQ(::symlink(worktree.toUtf8().constData(), linkToWorktree.toUtf8().constData()), 0);

    const QString ranges = u"Use 0–10,000 copies and 0–3,650 days; zero disables that limit."_s;
    const QString outside = u"Choose a storage folder outside repository working folders."_s;
    struct Case {
        qint64 count;
        qint64 days;
        QString folder;
        QString sentence;
    };
    // The limits are inclusive, so 10,001 and 3,651 are the first values too high. A tilde is not
    // expanded and counts as relative. A link as the chosen folder is refused, but one higher up
    // is followed: worktree-link/deeper/still resolves into the worktree. In the last case the
    // blanks are trimmed and sub/.. cancels out, which leaves worktree/x, also inside.
    const QList<Case> cases = {
        {10'001, 0, QString(), ranges},
        {0, 3'651, QString(), ranges},
        {-1, 0, QString(), ranges},
        {0, -1, dir.file(u"b"_s), ranges},
        {0, 0, u"relative/backups"_s, u"Choose an absolute storage folder."_s},
        {0, 0, u"~/backups"_s, u"Choose an absolute storage folder."_s},
        {0, 0, regular, u"Storage must be a real folder."_s},
        {0, 0, linkToFolder, u"Storage must be a real folder."_s},
        {0, 0, regular + u"/below"_s, u"Storage parent is unavailable."_s},
        {0, 0, worktree, outside},
        {0, 0, worktree + u"/.quorl/backups"_s, outside},
        {0, 0, linkToWorktree + u"/deeper/still"_s, outside},
        {0, 0, u" "_s + worktree + u"/sub/../x "_s, outside},
    };
    // Taken after the repository was opened, so that changes made by opening it are not blamed on
    // the refused calls.
    const QByteArray before = bytes();
    const Json memory = store.preferencesDocument();
    notified = 0;
    for (const Case &refused : cases) {
        SCOPED_TRACE(refused.folder.toStdString());
        EXPECT_EQ(test::messageOf<FormatError>(
                      [&] { test::runTask(store.setBackupStorage(refused.count, refused.days, refused.folder)); }),
                  refused.sentence);
    }
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(store.preferencesDocument(), memory);
    EXPECT_EQ(notified, 0);

    // A folder beside the worktree whose name only begins like it is outside.
    test::runTask(store.setBackupStorage(10'000, 3'650, worktree + u"-backups"_s));
    EXPECT_EQ(store.backupSettings().storagePath, worktree + u"-backups"_s);
    EXPECT_EQ(store.backupSettings().keepCount, 10'000);
    EXPECT_EQ(store.backupSettings().keepDays, 3'650);
    test::runTask(store.setBackupStorage(0, 0, QString()));
    EXPECT_EQ(store.backupSettings().keepCount, 0) << "zero means no limit";
    EXPECT_EQ(store.backupSettings().storagePath, std::nullopt);
}

TEST_F(Preferences, BackupStorageResolvesItsFolderAndKeepsThePreviousOnes)
{
    GitWorkspace &store = loaded();
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QDir().mkpath(dir.file(u"place"_s));
    const QString linked = dir.file(u"linked-place"_s);
    ASSERT_EQ(::symlink(dir.file(u"place"_s).toUtf8().constData(), linked.toUtf8().constData()), 0);

    // Two missing levels below a linked folder: the existing part with its links resolved, then
    // the missing names.
    test::runTask(store.setBackupStorage(3, 7, u"  "_s + linked + u"/./one/../two/three/ "_s));
    const QString first = real + u"/place/two/three"_s;
    EXPECT_EQ(store.backupSettings().storagePath, first);
    EXPECT_EQ(store.backupSettings().keepCount, 3);
    EXPECT_EQ(store.backupSettings().keepDays, 7);
    // The store was on its default place before, and that has no path to remember.
    EXPECT_EQ(store.backupSettings().previousPaths, QStringList());
    EXPECT_FALSE(QFileInfo::exists(first)) << "nothing is made here";
    EXPECT_EQ(stored()["backupStoragePath"], toStd(first));
    EXPECT_EQ(stored()["backupKeepCount"], 3);
    EXPECT_EQ(stored()["backupKeepDays"], 7);
    EXPECT_EQ(notified, 1);

    const QString second = real + u"/place"_s;
    test::runTask(store.setBackupStorage(3, 7, dir.file(u"place"_s)));
    EXPECT_EQ(store.backupSettings().storagePath, second);
    EXPECT_EQ(store.backupSettings().previousPaths, QStringList{first});

    // Returning to a previous folder takes it off the list.
    test::runTask(store.setBackupStorage(3, 7, first));
    EXPECT_EQ(store.backupSettings().previousPaths, QStringList{second});

    // The default place stores none and keeps the folder left in the list.
    test::runTask(store.setBackupStorage(0, 0, u"   "_s));
    EXPECT_EQ(store.backupSettings().storagePath, std::nullopt);
    // Folders are added at the end: second was already there, and first is the one just left.
    EXPECT_EQ(store.backupSettings().previousPaths, (QStringList{second, first}));
    EXPECT_TRUE(stored()["backupStoragePath"].is_null());
    EXPECT_EQ(stored()["backupPreviousPaths"], Json::array({toStd(second), toStd(first)}));

    // The root itself always exists.
    test::runTask(store.setBackupStorage(0, 0, u"/"_s));
    EXPECT_EQ(store.backupSettings().storagePath, u"/"_s);
    // Leaving the default place adds nothing, so the list stays as it was.
    EXPECT_EQ(store.backupSettings().previousPaths, (QStringList{second, first}));
}

TEST_F(Preferences, SessionLabelsAreCheckedAndKeptInPlace)
{
    Json document = defaultVersion2();
    Json labels = Json::object();
    // Fills the store to its limit of 10,000 labels. Appending straight to the underlying sequence
    // skips the key search that a normal insert makes; that is fine here because the numbered keys
    // cannot repeat.
    for (int i = 0; i < 10'000; ++i)
        labels.get_ref<Json::object_t &>().emplace_back("run:" + std::to_string(i), Json{{"alias", nullptr}, {"pinned", false}});
    labels["run:1"] = Json{{"alias", "kept"}, {"pinned", false}};
    document["sessionLabels"] = labels;
    storeDocument(document);
    GitWorkspace &store = loaded();
    ASSERT_EQ(store.sessionLabels().size(), 10'000);

    const QByteArray before = bytes();
    const auto refusal = [&](const QString &key) {
        return test::messageOf<FormatError>(
            [&] { test::runTask(store.updateSessionLabel(key, SessionCatalogLabel{}, std::nullopt, true)); });
    };
    // The prefix is case-sensitive and must be a known one. The last key has 5 + 4,092 = 4,097
    // characters, one too many; the key with 4,091 further down has 4,096 and is accepted.
    for (const QString &key : {u"agent:1"_s, u"Session:1"_s, QString(), u"link:"_s + QString(4'092, u'k')})
        EXPECT_EQ(refusal(key), u"Invalid catalog identity"_s) << key.size();
    // run:2 is already stored, so the full catalog plays no part and the alias length alone is
    // refused.
    EXPECT_EQ(test::messageOf<FormatError>([&] {
                  test::runTask(store.updateSessionLabel(u"run:2"_s, SessionCatalogLabel{}, QString(241, u'a')));
              }),
              u"Session aliases are limited to 240 characters."_s);
    EXPECT_EQ(test::messageOf<StateError>(
                  [&] { test::runTask(store.updateSessionLabel(u"session:new"_s, SessionCatalogLabel{}, u"x"_s)); }),
              u"Session label limit reached."_s);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(notified, 0);

    // Only the pin: the stored alias stays; the label keeps its place.
    test::runTask(store.updateSessionLabel(u"run:1"_s, SessionCatalogLabel{u"default"_s, false}, std::nullopt, true));
    EXPECT_EQ(*store.sessionLabels().find(u"run:1"_s), (SessionCatalogLabel{u"kept"_s, true}));
    EXPECT_EQ(store.sessionLabels().indexOf(u"run:1"_s), 1);
    EXPECT_EQ(stored()["sessionLabels"]["run:1"], (Json{{"alias", "kept"}, {"pinned", true}}));
    // A given none clears the alias; an alias of 240 code points (here with surrogate pairs) fits.
    test::runTask(store.updateSessionLabel(u"run:1"_s, SessionCatalogLabel{}, std::make_optional(std::optional<QString>())));
    EXPECT_EQ(*store.sessionLabels().find(u"run:1"_s), (SessionCatalogLabel{std::nullopt, true}));
    // 240 emoji take 480 UTF-16 units in a QString, so a limit based on its size() would wrongly
    // refuse this alias.
    QString wide;
    for (int i = 0; i < 240; ++i)
        wide += QString::fromUcs4(U"😀", 1);
    test::runTask(store.updateSessionLabel(u"run:2"_s, SessionCatalogLabel{}, wide));
    EXPECT_EQ(store.sessionLabels().find(u"run:2"_s)->alias, wide);
    // Three accepted updates; the refused ones added nothing.
    EXPECT_EQ(notified, 3);

    // Without a stored label the default is the base; a bare label is kept too.
    storeDocument(defaultVersion2());
    GitWorkspace &fresh = loaded();
    // Neither alias nor pin is given, so the default label is stored exactly as passed.
    test::runTask(fresh.updateSessionLabel(u"link:"_s + QString(4'091, u'k'), SessionCatalogLabel{u"base"_s, true}, std::nullopt,
                                           std::nullopt));
    EXPECT_EQ(fresh.sessionLabels().entryAt(0).second, (SessionCatalogLabel{u"base"_s, true}));
    test::runTask(fresh.updateSessionLabel(u"session:b"_s, SessionCatalogLabel{}, std::nullopt, false));
    EXPECT_EQ(fresh.sessionLabels().size(), 2);
    EXPECT_EQ(stored()["sessionLabels"]["session:b"], (Json{{"alias", nullptr}, {"pinned", false}}));
}

TEST_F(Preferences, SessionLabelsOfAReadOnlyStoreFailBeforeTheirChecks)
{
    Json document = defaultVersion2();
    document["schemaVersion"] = 3;
    storeDocument(document);
    GitWorkspace &store = loaded();
    // The key is invalid as well, yet the read-only error wins: the store's state is checked
    // before the arguments.
    EXPECT_EQ(test::messageOf<StateError>(
                  [&] { test::runTask(store.updateSessionLabel(u"bad key"_s, SessionCatalogLabel{}, u"x"_s)); }),
              *store.notice());
    // Without a notice to quote, the setters fall back to fixed sentences, and the label update
    // has a different one from the other preferences.
    store.setNotice(std::nullopt);
    EXPECT_EQ(test::messageOf<StateError>(
                  [&] { test::runTask(store.updateSessionLabel(u"bad key"_s, SessionCatalogLabel{}, u"x"_s)); }),
              u"Preferences cannot be saved."_s);
    EXPECT_EQ(test::messageOf<StateError>([&] { test::runTask(store.setAgentsInApp(false)); }),
              u"Preferences are read-only."_s);
}

TEST_F(Preferences, BackupPreferencesReachTheBackupStore)
{
    Json document = defaultVersion2();
    document["backupsEnabled"] = false;
    document["backupStoragePath"] = toStd(dir.file(u"kept"_s));
    document["backupKeepCount"] = 4;
    document["backupKeepDays"] = 9;
    document["backupPreviousPaths"] = Json::array({toStd(dir.file(u"older"_s))});
    storeDocument(document);
    GitWorkspace &store = loaded();
    // The backup store is shared through the core services and keeps its own copy of these
    // settings, so loading must hand them over without any setter being called.
    RepositoryBackups &backups = core.backups();
    EXPECT_FALSE(backups.backupsEnabled);
    EXPECT_EQ(backups.backupStoragePath, dir.file(u"kept"_s));
    EXPECT_EQ(backups.backupKeepCount, 4);
    EXPECT_EQ(backups.backupKeepDays, 9);
    EXPECT_EQ(backups.backupPreviousPaths, QStringList{dir.file(u"older"_s)});

    test::runTask(store.setBackupsEnabled(true));
    EXPECT_TRUE(backups.backupsEnabled);
    // An empty folder returns to the default place, and the folder left behind goes after older in
    // the list. The backup store must learn of it at once, or it would lose track of where earlier
    // backups lie.
    test::runTask(store.setBackupStorage(2, 3, QString()));
    EXPECT_EQ(backups.backupStoragePath, std::nullopt);
    EXPECT_EQ(backups.backupKeepCount, 2);
    EXPECT_EQ(backups.backupKeepDays, 3);
    EXPECT_EQ(backups.backupPreviousPaths, (QStringList{dir.file(u"older"_s), dir.file(u"kept"_s)}));
}
