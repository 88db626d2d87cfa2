#pragma once

// The saved-pull journal of a worktree: "quorl-pull.json" in its own Git folder, written by
// save-and-pull and kept until the user has reviewed the result. While it exists, pulls, switches
// and reviewed actions wait, and the recovery backup it names is kept.

#include "core/git/git_model.h"
#include "core/storage/json.h"

#include <QString>

#include <optional>

namespace quorl {

// One journal record over its decoded JSON object; changes go straight into data, and writing the
// record writes that object (members the reader does not know included).
class SavedPullRecord {
public:
    explicit SavedPullRecord(Json data) : data(std::move(data)) {}

    Json data;

    QString id() const { return text("id"); }
    QString branch() const { return text("branch"); }
    QString base() const { return text("base"); }
    QString target() const { return text("target"); }
    QString message() const { return text("message"); }
    QString phase() const { return text("phase"); }
    std::optional<QString> stash() const { return jsonString(data, "stash"); }
    // The recovery backup taken before the changes were saved; none when backups were off.
    std::optional<QString> backupId() const { return jsonString(data, "backupId"); }
    // "refs/quorl/pull/" + id: keeps the saved stash reachable.
    QString ref() const { return QStringLiteral("refs/quorl/pull/") + id(); }
    // "quorl-pull:" + id: the message the changes are stashed with.
    QString token() const { return QStringLiteral("quorl-pull:") + id(); }
    bool complete() const { return phase() == u"done"; }
    QString retained() const;

    void setMessage(const QString &value) { data["message"] = toStd(value); }
    void setPhase(const QString &value) { data["phase"] = toStd(value); }
    void setStash(const std::optional<QString> &value) { data["stash"] = value ? Json(toStd(*value)) : Json(nullptr); }

    bool operator==(const SavedPullRecord &) const = default;

private:
    QString text(const char *key) const { return jsonString(data, key).value_or(QString()); }
};

// The strict reader of the journal, for the Git service's guards and the backups that keep the
// saved pull's backup.
class SavedPullJournal {
public:
    SavedPullJournal() = delete;

    // The longest journal the reader accepts, in bytes.
    static constexpr qint64 journalLimit = 65'536;

    // The worktree's journal file: gitDir + "/quorl-pull.json".
    static QString path(const GitRepository &repository);

    // The worktree's record, or none when there is no journal. A journal that is not a plain file
    // (taken without following links) or is longer than 65,536 bytes fails with "The saved-pull
    // record is unreadable. ..."; content that does not pass the checks fails with "The saved-pull
    // record is invalid. ...". Never changes the file; takes no lock.
    static std::optional<SavedPullRecord> read(const GitRepository &repository);
    // Returns when there is no journal; otherwise fails (a readable record with "Review the
    // previous operation in Pull recovery ...", an unreadable one with the reader's own failure).
    static void requireReviewed(const GitRepository &repository);
    // Writes the record's object whole (key order and unknown keys kept) through the temporary
    // sibling journal + ".tmp", flushed, then renamed over the journal. A temporary that is a link
    // fails with "The saved-pull temporary record must not be a link.". A message that would make
    // the record longer than the reader accepts is cut, keeping its start and saying so; the record
    // is changed to what was written. Only save-and-pull writes, under the writer lock.
    static void write(const GitRepository &repository, SavedPullRecord &record);

    // 40 or 64 lower-case hexadecimal digits.
    static bool isObjectId(QStringView text);
    // Decimal digits, "-", lower-case hexadecimal digits.
    static bool isJournalId(QStringView text);
};

}  // namespace quorl
