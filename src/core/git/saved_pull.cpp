/*
 * Stores and checks the record of a saved pull, kept as a JSON file in the worktree's Git folder.
 * read() narrows step by step, from the kind and size of the entry through a bounded read and
 * strict decoding to the checks in passes(), and answers with none only when the entry is absent.
 * write() shortens the message where needed, fills a temporary sibling and renames it over the
 * journal. Bad entries and bad content are thrown as GitFailure, and requireReviewed() turns even
 * a good record into one.
 */
#include "core/git/saved_pull.h"

#include "core/git/git_failure.h"
#include "core/git/record_ids.h"
#include "core/storage/atomic_file.h"
#include "core/storage/encoding.h"
#include "core/storage/no_follow.h"

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr qint64 journalLimit = SavedPullJournal::journalLimit;

// For an entry that is not a plain file or is too long; errors from opening or reading it go to
// invalid() instead.
[[noreturn]] void unreadable()
{
    throw GitFailure(u"The saved-pull record is unreadable. Preserve it and use Backups to recover local files."_s);
}

[[noreturn]] void invalid()
{
    throw GitFailure(u"The saved-pull record is invalid. It was preserved; use Backups to recover local files."_s);
}

const Json *member(const Json &object, const char *key) { return jsonMember(object, key); }

bool isText(const Json *value) { return value && value->is_string(); }

// Pass only values that isText() accepted: the pointer is dereferenced unchecked, and a value of
// another type makes get_ref() throw.
QString textOf(const Json *value) { return fromStd(value->get_ref<const std::string &>()); }

// Checks the members in the reader's order; false at the first that fails.
bool passes(const Json &record, const GitRepository &repository)
{
    const Json *schema = member(record, "schema");
    if (!schema || !schema->is_number_integer() || schema->get<std::int64_t>() != 1
        || (schema->is_number_unsigned() && schema->get<std::uint64_t>() != 1))
        return false;
    const Json *path = member(record, "repository");
    if (!isText(path) || textOf(path) != repository.path)
        return false;
    const Json *id = member(record, "id");
    if (!isText(id) || !SavedPullJournal::isJournalId(textOf(id)))
        return false;
    for (const char *key : {"base", "target"}) {
        const Json *value = member(record, key);
        if (!isText(value) || !SavedPullJournal::isObjectId(textOf(value)))
            return false;
    }
    for (const char *key : {"branch", "message"})
        if (!isText(member(record, key)))
            return false;
    // A missing member and an explicit null both mean no stash; a string, even an empty one, has
    // to be a full object id.
    const Json *stash = member(record, "stash");
    if (stash && !stash->is_null() && !(isText(stash) && SavedPullJournal::isObjectId(textOf(stash))))
        return false;
    const Json *backup = member(record, "backupId");
    if (backup && !backup->is_null() && !(isText(backup) && SavedPullJournal::isJournalId(textOf(backup))))
        return false;
    const Json *phase = member(record, "phase");
    if (!isText(phase))
        return false;
    const QString name = textOf(phase);
    return name == u"saving" || name == u"updating" || name == u"restoring" || name == u"attention"
           || name == u"done";
}

const QString cutMessageNote = u"… The rest of this message was left out."_s;

// The record's compact text, its message cut (keeping its start) when the whole would be longer
// than the reader accepts.
QByteArray boundedJournalText(SavedPullRecord &record)
{
    QByteArray text = dumpJson(record.data);
    if (text.size() <= journalLimit)
        return text;
    const QString message = record.message();
    // Each call also changes the record, so the last one must use the length finally chosen;
    // otherwise the record would differ from the text returned.
    auto withPrefix = [&](qsizetype length) {
        record.setMessage(message.left(length) + cutMessageNote);
        return dumpJson(record.data);
    };
    qsizetype low = 0;
    qsizetype high = message.size();
    // With nothing left but the note, the other members may still be too long. Past this test, low
    // is a length known to fit.
    if (withPrefix(0).size() > journalLimit)
        throw GitFailure(u"The saved-pull record is too long to be kept. Use Backups to recover local files."_s);
    // The longest start that fits; a surrogate pair is never split.
    while (low < high) {
        // Rounded up so that low = middle moves on: with low 4 and high 5 this tries 5, while
        // rounding down would try 4 forever.
        const qsizetype middle = low + (high - low + 1) / 2;
        if (withPrefix(middle).size() <= journalLimit)
            low = middle;
        else
            high = middle - 1;
    }
    if (low > 0 && message[low - 1].isHighSurrogate())
        --low;
    return withPrefix(low);
}

}  // namespace

QString SavedPullRecord::retained() const
{
    return backupId() ? u"The stash and backup are retained."_s
                      : u"The stash is retained. No file backup was created."_s;
}

QString SavedPullJournal::path(const GitRepository &repository)
{
    return repository.gitDir + u"/quorl-pull.json"_s;
}

// The qualified name reaches the free function; the bare one would find this member and call
// itself without end.
bool SavedPullJournal::isObjectId(QStringView text) { return quorl::isObjectId(text); }

bool SavedPullJournal::isJournalId(QStringView text) { return isBackupId(text); }

std::optional<SavedPullRecord> SavedPullJournal::read(const GitRepository &repository)
{
    const QString path = SavedPullJournal::path(repository);
    const EntryStatus status = statNoFollow(path);
    if (status.kind == EntryKind::absent)
        return std::nullopt;
    if (status.kind != EntryKind::file || status.size > journalLimit)
        unreadable();
    std::optional<RegularFile> file;
    try {
        file = openRegularNoFollow(path);
    } catch (const FileSystemError &) {
        invalid();
    }
    if (!file || file->size() > journalLimit)
        unreadable();
    QByteArray bytes;
    try {
        bytes = file->readAtMost(journalLimit);
    } catch (const FileSystemError &) {
        invalid();
    }
    if (bytes.size() > journalLimit)
        unreadable();
    try {
        // Called for its exception only; the parser below gets the raw bytes.
        decodeUtf8Strict(bytes);
    } catch (const FormatError &) {
        invalid();
    }
    std::optional<Json> parsed = parseOrderedJson(bytes);
    if (!parsed || !parsed->is_object() || !passes(*parsed, repository))
        invalid();
    return SavedPullRecord(std::move(*parsed));
}

void SavedPullJournal::requireReviewed(const GitRepository &repository)
{
    // The phase is not looked at: a record that reached "done" blocks as well, until its file is
    // gone.
    if (read(repository))
        throw GitFailure(u"Review the previous operation in Pull recovery before pulling or switching branches."_s);
}

void SavedPullJournal::write(const GitRepository &repository, SavedPullRecord &record)
{
    const QString path = SavedPullJournal::path(repository);
    const QString temporary = path + u".tmp"_s;
    if (kindOf(temporary) == EntryKind::link)
        throw GitFailure(u"The saved-pull temporary record must not be a link."_s);
    // Done before the disk is written, so a record that cannot be shortened enough leaves the old
    // journal as it was.
    const QByteArray text = boundedJournalText(record);
    writeNewFileFlushed(temporary, text, 0600);
    try {
        renameFile(temporary, path);
    } catch (...) {
        removeFileIfExists(temporary);
        throw;
    }
}

}  // namespace quorl
