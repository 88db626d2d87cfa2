#include "core/workflows/saved_pull_service.h"

#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/async.h"
#include "core/storage/atomic_file.h"
#include "core/storage/no_follow.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace quorl {

SavedPullService::SavedPullService(GitService *service) : _service(service) {}

SavedPullService::~SavedPullService() = default;

std::exception_ptr SavedPullService::closedError()
{
    return std::make_exception_ptr(StateError(u"The saved-pull service was closed before the action could run."_s));
}

QCoro::Task<std::optional<SavedPullRecord>> SavedPullService::read(GitRepository repository)
{
    co_return SavedPullJournal::read(repository);
}

QCoro::Task<> SavedPullService::requireReviewed(GitRepository repository)
{
    SavedPullJournal::requireReviewed(repository);
    co_return;
}

// ---- writing, the stash and closing a reviewed journal ----

namespace {

const QString shortened = u"… The rest of this message was left out."_s;

// The record's compact text, its message cut (keeping its start) when the whole would be longer
// than the reader accepts.
QByteArray boundedText(SavedPullRecord &record)
{
    QByteArray text = dumpJson(record.data);
    if (text.size() <= SavedPullJournal::journalLimit)
        return text;
    const QString message = record.message();
    auto withPrefix = [&](qsizetype length) {
        record.setMessage(message.left(length) + shortened);
        return dumpJson(record.data);
    };
    qsizetype low = 0;
    qsizetype high = message.size();
    if (withPrefix(0).size() > SavedPullJournal::journalLimit)
        throw GitFailure(u"The saved-pull record is too long to be kept. Use Backups to recover local files."_s);
    // The longest start that fits; a surrogate pair is never split.
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (withPrefix(middle).size() <= SavedPullJournal::journalLimit)
            low = middle;
        else
            high = middle - 1;
    }
    if (low > 0 && message[low - 1].isHighSurrogate())
        --low;
    return withPrefix(low);
}

QStringList lines(const QString &text) { return text.split(u'\n', Qt::SkipEmptyParts); }

}  // namespace

QCoro::Task<> SavedPullService::_write(GitRepository repository, SavedPullRecord &record)
{
    const QString path = SavedPullJournal::path(repository);
    const QString temporary = path + u".tmp"_s;
    if (kindOf(temporary) == EntryKind::link)
        throw GitFailure(u"The saved-pull temporary record must not be a link."_s);
    const QByteArray text = boundedText(record);
    writeNewFileFlushed(temporary, text, 0600);
    try {
        renameFile(temporary, path);
    } catch (...) {
        removeFileIfExists(temporary);
        throw;
    }
    co_return;
}

QCoro::Task<QString> SavedPullService::_findStash(GitRepository repository, SavedPullRecord record)
{
    if (const std::optional<QString> stash = record.stash())
        co_return *stash;
    const QStringList arguments{u"reflog"_s, u"show"_s, u"--format=%H%x00%gs%x00"_s, u"refs/stash"_s};
    QCoro::Task<QString> reading = _service->text(repository.path, arguments, true);
    const QString output = co_await keepActionContext(std::move(reading));
    const QString suffix = u": "_s + record.token();
    const QStringList pieces = output.split(QChar(u'\0'));
    QStringList found;
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        const QString hash = pieces[i].trimmed();
        if (pieces[i + 1].endsWith(suffix) && !found.contains(hash))
            found.append(hash);
    }
    if (found.size() != 1 || !SavedPullJournal::isObjectId(found.first()))
        throw GitFailure(u"Cannot identify the saved stash. Use the backup; no stash was applied or removed."_s);
    co_return found.first();
}

QCoro::Task<> SavedPullService::_pin(GitRepository repository, SavedPullRecord &record)
{
    QPointer<SavedPullService> self(this);
    QPointer<GitService> service(_service);
    QCoro::Task<QString> finding = _findStash(repository, record);
    const QString stash = co_await keepActionContext(std::move(finding));
    record.setStash(stash);
    requireOwner(service);

    const QStringList subjectArguments{u"show"_s, u"-s"_s, u"--format=%s"_s, stash};
    const QStringList parentArguments{u"rev-parse"_s, stash + u"^1"_s};
    QCoro::Task<QString> subjectRead = service->text(repository.path, subjectArguments);
    const QString subject = co_await keepActionContext(std::move(subjectRead));
    requireOwner(service);
    QCoro::Task<QString> parentRead = service->text(repository.path, parentArguments);
    const QString parent = co_await keepActionContext(std::move(parentRead));
    if (!subject.endsWith(u": "_s + record.token()) || parent != record.base())
        throw GitFailure(u"The saved stash has a different base. Recover from the backup."_s);

    requireOwner(service);
    const QString ref = record.ref();
    const QStringList pinRead{u"rev-parse"_s, u"--verify"_s, ref};
    QCoro::Task<QString> reading = service->text(repository.path, pinRead, true);
    const QString pinned = co_await keepActionContext(std::move(reading));
    if (!pinned.isEmpty() && pinned != stash)
        throw GitFailure(u"The recovery reference changed."_s);
    requireOwner(service);
    if (pinned.isEmpty()) {
        // Created only while it still does not exist.
        const QStringList create{u"update-ref"_s, ref, stash, QString(stash.size(), u'0')};
        QCoro::Task<QByteArray> creating = service->run(repository.path, create);
        co_await keepActionContext(std::move(creating));
        requireOwner(service);
    }
    QCoro::Task<> writing = requireOwner(self)._write(repository, record);
    co_await keepActionContext(std::move(writing));
}

QCoro::Task<> SavedPullService::acknowledge(GitRepository repository, QString id)
{
    QPointer<SavedPullService> self(this);
    auto steps = [self, repository, id]() -> QCoro::Task<> { return requireOwner(self)._acknowledgeSteps(repository, id); };
    QCoro::Task<> action = _service->exclusive(repository, std::move(steps), true);
    co_await action;
}

QCoro::Task<> SavedPullService::_acknowledgeSteps(GitRepository repository, QString id)
{
    QPointer<GitService> service(_service);
    const std::optional<SavedPullRecord> record = SavedPullJournal::read(repository);
    if (!record || record->id() != id)
        throw GitFailure(u"The saved-pull record changed. Reopen recovery."_s);
    if (const std::optional<QString> stash = record->stash()) {
        const QStringList reflog{u"reflog"_s, u"show"_s, u"--format=%H"_s, u"refs/stash"_s};
        const QStringList pinRead{u"rev-parse"_s, u"--verify"_s, record->ref()};
        QCoro::Task<QString> listing = service->text(repository.path, reflog, true);
        const QString listed = co_await keepActionContext(std::move(listing));
        requireOwner(service);
        QCoro::Task<QString> pinning = service->text(repository.path, pinRead, true);
        const QString pinned = co_await keepActionContext(std::move(pinning));
        requireOwner(service);
        // A stash dropped from the list is kept by the pin alone.
        if (!pinned.isEmpty() && lines(listed).contains(*stash)) {
            const QStringList remove{u"update-ref"_s, u"-d"_s, record->ref(), *stash};
            QCoro::Task<QByteArray> removing = service->run(repository.path, remove);
            co_await keepActionContext(std::move(removing));
        }
    }
    removeFileIfExists(SavedPullJournal::path(repository));
}

}  // namespace quorl
