// Targets of the stored records: the backup manifest reader, the saved-pull journal reader and the
// workspace metadata import. The two readers of files get the input written to a scratch folder.

#include "targets/fuzz_targets.h"

#include "core/backups/backup_reader.h"
#include "core/backups/backup_records.h"
#include "core/git/git_failure.h"
#include "core/git/saved_pull.h"
#include "core/settings/workspace_metadata.h"
#include "core/state/errors.h"
#include "core/storage/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

const QString &scratch()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        if (!folder.isValid())
            throw std::runtime_error("no scratch folder");
        return folder.path();
    }();
    return path;
}

void writeFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), bytes.size()) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// ---- backup manifests ----

QString backupFolder(const QString &name, QByteArrayView manifest)
{
    const QString folder = scratch() + u'/' + name;
    QDir().mkpath(folder);
    writeFile(folder + u"/manifest.json"_s, manifest);
    writeFile(folder + u"/manifest.sha256"_s, backups::sha256Hex(manifest).toLatin1());
    return folder;
}

std::optional<LoadedBackup> loadOrNone(const QString &folder)
{
    try {
        return backups::loadBackupFolder(folder);
    } catch (const FormatError &error) {
        QUORL_FUZZ_CHECK(!error.message.isEmpty(), "a refusal without a sentence");
        return std::nullopt;
    } catch (const GitFailure &failure) {
        QUORL_FUZZ_CHECK(failure.message.startsWith(u"Unsupported backup path: "_s), failure.message.toStdString());
        return std::nullopt;
    }
}

void checkLoaded(const LoadedBackup &loaded, QByteArrayView input)
{
    const RepositoryBackup &backup = loaded.backup;
    QUORL_FUZZ_CHECK(isBackupId(backup.id()) && backup.schema() >= 1 && backup.schema() <= 3, quoted(input));
    QUORL_FUZZ_CHECK(backup.created().has_value() && backup.bytes() >= 0, quoted(input));
    (void)backup.head();
    (void)backup.pin();
    (void)backup.objectsDirectory();
    for (const QString &section : backups::entrySections()) {
        const QList<BackupEntry> &entries = loaded.section(section);
        QUORL_FUZZ_CHECK(backup.entries(section) == entries, section.toStdString() + " of " + quoted(input));
        for (const BackupEntry &entry : entries) {
            QUORL_FUZZ_CHECK(BackupEntry::fromJson(entry.toJson()) == entry, quoted(input));
            if (entry.digest)
                (void)backup.objectFile(*entry.digest);
        }
        if (section != u"ignored"_s)
            (void)backup.gitlinks(section);
    }
}

// ---- saved-pull journals ----

const QString unreadableJournal =
    u"The saved-pull record is unreadable. Preserve it and use Backups to recover local files."_s;
const QString invalidJournal =
    u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s;

GitRepository journalRepository()
{
    GitRepository repository;
    repository.path = u"/tmp/quorl-fuzz/work"_s;
    repository.gitDir = scratch() + u"/git"_s;
    repository.commonDir = repository.gitDir;
    QDir().mkpath(repository.gitDir);
    return repository;
}

std::optional<SavedPullRecord> readJournalBytes(const GitRepository &repository, QByteArrayView bytes)
{
    writeFile(SavedPullJournal::path(repository), bytes);
    try {
        return SavedPullJournal::read(repository);
    } catch (const GitFailure &failure) {
        QUORL_FUZZ_CHECK(failure.message == unreadableJournal || failure.message == invalidJournal,
                         failure.message.toStdString());
        return std::nullopt;
    }
}

// ---- workspace metadata ----

template<typename Record>
OrderedMap<Record> byId(const QList<Record> &records)
{
    OrderedMap<Record> map;
    for (const Record &record : records)
        map.insert(record.id, record);
    return map;
}

bool sameMetadata(const ImportedMetadata &a, const ImportedMetadata &b)
{
    return a.workspaces == b.workspaces && a.projects == b.projects && a.accounts == b.accounts
           && a.chatLinks == b.chatLinks;
}

const QString exportedAt = u"2026-01-02T03:04:05.000Z"_s;

}  // namespace

// The input is a manifest, stored with its right checksum. It is refused with a sentence (or the
// path rule's failure), or it loads; a loaded backup's sections are its manifest's entries, each
// entry reads back from its own JSON, and the manifest written again by the store's encoder loads to
// the same backup.
void fuzzBackupManifest(QByteArrayView input)
{
    const std::optional<LoadedBackup> loaded = loadOrNone(backupFolder(u"backup"_s, input));
    if (!loaded)
        return;
    checkLoaded(*loaded, input);
    const QByteArray written = backups::encodeManifest(loaded->backup.manifest());
    const std::optional<LoadedBackup> again = loadOrNone(backupFolder(u"again"_s, written));
    QUORL_FUZZ_CHECK(again.has_value(), quoted(input) + " wrote " + quoted(written));
    QUORL_FUZZ_CHECK(again->backup.manifest() == loaded->backup.manifest(), quoted(written));
    for (const QString &section : backups::entrySections())
        QUORL_FUZZ_CHECK(again->section(section) == loaded->section(section), quoted(written));
}

// The input is a worktree's journal. It is refused with one of the reader's two sentences, or it
// reads; a record written back (as its JSON object, also after a phase change) reads to the same
// record.
void fuzzSavedPull(QByteArrayView input)
{
    const GitRepository repository = journalRepository();
    const std::optional<SavedPullRecord> record = readJournalBytes(repository, input);
    if (!record)
        return;
    QUORL_FUZZ_CHECK(SavedPullJournal::isJournalId(record->id()), quoted(input));
    QUORL_FUZZ_CHECK(SavedPullJournal::isObjectId(record->base()) && SavedPullJournal::isObjectId(record->target()),
                     quoted(input));
    (void)record->retained();
    (void)record->ref();
    (void)record->token();
    const QByteArray written = dumpJson(record->data);
    const std::optional<SavedPullRecord> again = readJournalBytes(repository, written);
    QUORL_FUZZ_CHECK(again == record, quoted(input) + " wrote " + quoted(written));

    SavedPullRecord done = *record;
    done.setPhase(u"done"_s);
    done.setStash(std::nullopt);
    const std::optional<SavedPullRecord> finished = readJournalBytes(repository, dumpJson(done.data));
    QUORL_FUZZ_CHECK(finished == done && finished->complete(), quoted(input));
}

// The input is an export file's text. It is refused with a FormatError, or it parses; what it holds
// exports to a document that parses to the same, and merged into an empty catalog it gives a
// catalog that exports to a document that parses, and merging it again brings nothing.
void fuzzWorkspaceMetadata(QByteArrayView input)
{
    ImportedMetadata parsed;
    try {
        parsed = _parseWorkspaceMetadata(QString::fromUtf8(input));
    } catch (const FormatError &error) {
        QUORL_FUZZ_CHECK(!error.message.isEmpty(), "a refusal without a sentence");
        return;
    }
    const QString written = _exportWorkspaceMetadata(byId(parsed.workspaces), byId(parsed.projects),
                                                     byId(parsed.accounts), parsed.chatLinks, exportedAt);
    try {
        QUORL_FUZZ_CHECK(sameMetadata(_parseWorkspaceMetadata(written), parsed), quoted(written.toUtf8()));
    } catch (const FormatError &error) {
        QUORL_FUZZ_CHECK(false, quoted(written.toUtf8()) + ": " + error.message.toStdString());
    }

    OrderedMap<WorkspaceProfile> workspaces;
    OrderedMap<ProjectProfile> projects;
    OrderedMap<AccountProfile> accounts;
    QList<ChatLink> chatLinks;
    const WorkspaceImportSummary first = _mergeWorkspaceMetadata(parsed, {}, workspaces, projects, accounts, chatLinks);
    QUORL_FUZZ_CHECK(first.workspacesAdded == parsed.workspaces.size() && first.bringsAnything(), quoted(input));
    (void)first.describe();
    const auto catalog = std::make_tuple(workspaces, projects, accounts, chatLinks);
    const WorkspaceImportSummary second = _mergeWorkspaceMetadata(parsed, {}, workspaces, projects, accounts, chatLinks);
    QUORL_FUZZ_CHECK(!second.bringsAnything(), quoted(input) + ": " + second.describe().toStdString());
    QUORL_FUZZ_CHECK(std::make_tuple(workspaces, projects, accounts, chatLinks) == catalog, quoted(input));

    const QString merged = _exportWorkspaceMetadata(workspaces, projects, accounts, chatLinks, exportedAt);
    try {
        (void)_parseWorkspaceMetadata(merged);
    } catch (const FormatError &error) {
        QUORL_FUZZ_CHECK(false, quoted(merged.toUtf8()) + ": " + error.message.toStdString());
    }
}

}  // namespace quorl::fuzz
