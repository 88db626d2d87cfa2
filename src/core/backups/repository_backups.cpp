#include "core/backups/repository_backups.h"
#include "core/backups/backup_support.h"

#include "core/backups/backup_reader.h"
#include "core/git/background.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/atomic_file.h"
#include "core/storage/encoding.h"

#include <QPointer>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace quorl {

using backups::isInside;

namespace {

constexpr qint64 batchBytes = 8'388'608;  // 8 MiB of blobs per "cat-file --batch"

QString trimmedEnd(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1].isSpace() || text[end - 1] == QChar(0xFEFF)))
        --end;
    text.truncate(end);
    return text;
}

// Ids once each, in first-seen order.
QStringList distinct(const QStringList &ids)
{
    QStringList out;
    QSet<QString> seen;
    out.reserve(ids.size());
    for (const QString &id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    return out;
}

QByteArray lines(const QStringList &ids)
{
    QByteArray input;
    for (const QString &id : ids) {
        input += id.toUtf8();
        input += '\n';
    }
    return input;
}

// Walks "cat-file --batch" output one object at a time.
class BatchReader {
public:
    explicit BatchReader(QByteArrayView output) : _output(output) {}

    QByteArrayView next(const QString &id, qint64 size)
    {
        const qsizetype end = _output.indexOf('\n', _at);
        if (end < 0)
            throw FormatError(u"Invalid backup object response"_s);
        const QByteArrayView header = _output.sliced(_at, end - _at);
        QString text;
        try {
            text = decodeUtf8Strict(header);
        } catch (const FormatError &) {
            throw FormatError(u"Invalid backup object response"_s);
        }
        if (text != id + u" blob "_s + QString::number(size))
            throw FormatError(u"Invalid backup object response"_s);
        const qsizetype start = end + 1;
        if (size < 0 || qint64(_output.size() - start) < size + 1 || _output[start + qsizetype(size)] != '\n')
            throw FormatError(u"Truncated backup object"_s);
        _at = start + qsizetype(size) + 1;
        return _output.sliced(start, qsizetype(size));
    }

    void finish() const
    {
        if (_at != _output.size())
            throw FormatError(u"Unexpected backup object data"_s);
    }

private:
    QByteArrayView _output;
    qsizetype _at = 0;
};

}  // namespace

RepositoryBackups::RepositoryBackups(GitService *service) : _service(service) {}

std::exception_ptr RepositoryBackups::closedError()
{
    return std::make_exception_ptr(StateError(u"The backup store was closed before the operation finished."_s));
}

RepositoryBackups::~RepositoryBackups() = default;

// ---- places ----

QString RepositoryBackups::_storageKey(const GitRepository &repository)
{
    return backups::sha256Hex(encodePath(repository.commonDir)).left(24);
}

std::optional<QString> RepositoryBackups::mainWorktree(const GitRepository &repository)
{
    if (repository.gitDir == repository.commonDir)
        return repository.path;
    QString common = repository.commonDir;
    common.replace(u'\\', u'/');
    const qsizetype slash = common.lastIndexOf(u'/');
    if (slash > 0 && QStringView(common).sliced(slash + 1) == u".git")
        return repository.commonDir.left(slash);
    return std::nullopt;
}

QString RepositoryBackups::defaultRoot(const GitRepository &repository)
{
    return repository.commonDir + u"/quorl/backups"_s;
}

std::optional<QString> RepositoryBackups::worktreeRoot(const GitRepository &repository)
{
    const std::optional<QString> main = mainWorktree(repository);
    if (!main)
        return std::nullopt;
    return *main + u"/.quorl/backups"_s;
}

QString RepositoryBackups::legacyRoot(const GitRepository &repository)
{
    return repository.commonDir + u"/quorl-backups"_s;
}

QMap<QString, QString> RepositoryBackups::recoveryIdentity() const
{
    const QString name = u"quorl recovery"_s;
    return {{u"GIT_AUTHOR_NAME"_s, name},
            {u"GIT_AUTHOR_EMAIL"_s, recoveryEmail},
            {u"GIT_COMMITTER_NAME"_s, name},
            {u"GIT_COMMITTER_EMAIL"_s, recoveryEmail}};
}

QString RepositoryBackups::root(const GitRepository &repository) const
{
    if (backupStoragePath)
        return *backupStoragePath + u'/' + _storageKey(repository);
    return defaultRoot(repository);
}

QStringList RepositoryBackups::roots(const GitRepository &repository) const
{
    QStringList all{root(repository), defaultRoot(repository)};
    if (const std::optional<QString> earlier = worktreeRoot(repository))
        all.append(*earlier);
    all.append(legacyRoot(repository));
    const QString key = _storageKey(repository);
    for (const QString &previous : backupPreviousPaths)
        all.append(previous + u'/' + key);
    all.removeDuplicates();
    return all;
}

QCoro::Task<> RepositoryBackups::_prepare(GitRepository repository)
{
    QPointer<RepositoryBackups> self(this);
    const QString target = root(repository);
    const EntryKind rootKind = kindOf(target);
    if (rootKind != EntryKind::absent && rootKind != EntryKind::folder)
        throw GitFailure(u"The backup location must be a real directory."_s);
    makePrivateFolder(target);
    if (kindOf(target) != EntryKind::folder)
        throw GitFailure(u"The backup location must be a real directory."_s);
    if (backupStoragePath) {
        backups::ResolvedPlace storage{target, repository.path};
        QCoro::Task<backups::ResolvedPlace> resolving = inBackground(&backups::resolvePlace, std::move(storage));
        const backups::ResolvedPlace resolved = co_await resolving;
        requireOwner(self);
        if (resolved.inside)
            throw GitFailure(u"Custom backup storage must be outside the working repository."_s);
    }
    ProcessSpawner *spawner = _service->spawner();
    const QStringList arguments{u"700"_s, target};
    int exitCode = -1;
    try {
        SpawnOptions spawnOptions;
        QCoro::Task<SpawnResult> running = spawner->run(u"/bin/chmod"_s, arguments, spawnOptions);
        const SpawnResult result = co_await running;
        exitCode = result.exitCode;
    } catch (const ProcessStartError &) {
        exitCode = -1;
    }
    requireOwner(self);
    if (exitCode != 0)
        throw GitFailure(u"Cannot protect the backup directory permissions."_s);
}

// ---- reading ----

QCoro::Task<LoadedBackup> RepositoryBackups::_loadEntries(QString folder)
{
    QCoro::Task<LoadedBackup> loading = inBackground(&backups::loadBackupFolder, std::move(folder));
    co_return co_await loading;
}

QCoro::Task<RepositoryBackup> RepositoryBackups::load(QString folder)
{
    LoadedBackup loaded = co_await _loadEntries(std::move(folder));
    co_return loaded.backup;
}

QCoro::Task<QByteArray> RepositoryBackups::_blob(RepositoryBackup backup, QString digest)
{
    auto read = [digest = std::move(digest)](RepositoryBackup of) { return backups::readBackupBlob(of, digest); };
    QCoro::Task<QByteArray> reading = inBackground(std::move(read), std::move(backup));
    co_return co_await reading;
}

// ---- Git access ----

GitRunOptions RepositoryBackups::gitOptions()
{
    GitRunOptions options;
    options.limit = backups::perFileLimit;
    return options;
}

QCoro::Task<QByteArray> RepositoryBackups::_git(QString folder, QStringList arguments, GitRunOptions options)
{
    // The store's own references are written with the repository's hooks off.
    QStringList line{u"-c"_s, u"core.fsmonitor=false"_s, u"-c"_s, u"core.hooksPath=/dev/null"_s};
    line += arguments;
    GitService *service = _service;
    co_return co_await service->run(std::move(folder), std::move(line), std::move(options));
}

QCoro::Task<QString> RepositoryBackups::_text(QString folder, QStringList arguments, bool optional)
{
    const GitRunOptions options = gitOptions().withOptional(optional);
    const QByteArray output = co_await _git(std::move(folder), std::move(arguments), options);
    co_return trimmedEnd(decodeUtf8Strict(output));
}

QCoro::Task<QStringList> RepositoryBackups::_records(QString folder, QStringList arguments,
                                                     std::optional<QByteArray> input)
{
    const GitRunOptions options = gitOptions().withInput(std::move(input));
    QByteArray output = co_await _git(std::move(folder), std::move(arguments), options);
    // Paths are bytes: a name that is not UTF-8 is kept as the path codec keeps it, and refused, with
    // its name, only where a manifest would have to record it.
    auto split = [](QByteArray bytes) { return decodePath(bytes).split(QChar(0), Qt::SkipEmptyParts); };
    QCoro::Task<QStringList> splitting = inBackground(split, std::move(output));
    co_return co_await splitting;
}

QHash<QString, qint64> RepositoryBackups::parseBatchCheck(QByteArrayView output, const QStringList &ids)
{
    const QSet<QString> asked(ids.cbegin(), ids.cend());
    QHash<QString, qint64> sizes;
    sizes.reserve(ids.size());
    const QString text = decodeUtf8Strict(output).trimmed();
    if (text.isEmpty())
        throw FormatError(u"Backup Git object is missing"_s);
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        // Exactly three fields at single spaces: id, "blob", size.
        const qsizetype first = line.indexOf(u' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u' ', first + 1);
        if (second < 0 || line.indexOf(u' ', second + 1) >= 0)
            throw FormatError(u"Backup Git object is missing"_s);
        const QString id = line.left(first).toString();
        if (line.sliced(first + 1, second - first - 1) != u"blob" || !asked.contains(id))
            throw FormatError(u"Backup Git object is missing"_s);
        bool ok = false;
        const qint64 size = line.sliced(second + 1).toLongLong(&ok);
        if (!ok || size < 0)
            throw FormatError(u"Invalid backup Git object"_s);
        sizes.insert(id, size);
    }
    if (sizes.size() < asked.size())
        throw FormatError(u"Missing backup Git objects"_s);
    return sizes;
}

QCoro::Task<QHash<QString, qint64>> RepositoryBackups::_objectSizes(QString folder, QStringList ids,
                                                                    std::optional<QString> gitDir)
{
    // The ids once each and their lines of input, and later the answer, are made off the main loop.
    struct Asked {
        QStringList ids;
        QByteArray input;
    };
    auto ask = [](QStringList all) {
        Asked asked{distinct(all), {}};
        asked.input = lines(asked.ids);
        return asked;
    };
    QCoro::Task<Asked> asking = inBackground(ask, std::move(ids));
    Asked asked = co_await asking;
    if (asked.ids.isEmpty())
        co_return QHash<QString, qint64>();
    QStringList arguments;
    if (gitDir)
        arguments << u"--git-dir="_s + *gitDir;
    arguments << u"cat-file"_s << u"--batch-check"_s;
    const GitRunOptions options = gitOptions().withInput(std::move(asked.input));
    QByteArray output = co_await _git(std::move(folder), std::move(arguments), options);
    auto parse = [ids = std::move(asked.ids)](QByteArray bytes) { return parseBatchCheck(bytes, ids); };
    QCoro::Task<QHash<QString, qint64>> parsing = inBackground(std::move(parse), std::move(output));
    co_return co_await parsing;
}

QList<QByteArrayView> RepositoryBackups::splitBatchOutput(QByteArrayView output, const QStringList &ids,
                                                         const QHash<QString, qint64> &sizes)
{
    BatchReader reader(output);
    QList<QByteArrayView> objects;
    for (const QString &id : ids)
        objects.append(reader.next(id, sizes.value(id, -1)));
    reader.finish();
    return objects;
}

QCoro::Task<> RepositoryBackups::_readObjects(QString folder, QHash<QString, qint64> sizes, QStringList ids,
                                              ObjectCallback callback, std::optional<QString> gitDir)
{
    QPointer<RepositoryBackups> self(this);
    const QStringList all = distinct(ids);
    for (const QString &id : all)
        if (!sizes.contains(id))
            throw ArgumentError(u"No size is known for the backup Git object "_s + id + u'.');
    qsizetype at = 0;
    while (at < all.size()) {
        QStringList batch{all[at]};
        qint64 total = sizes.value(all[at]);
        ++at;
        while (at < all.size() && total + sizes.value(all[at]) <= batchBytes) {
            total += sizes.value(all[at]);
            batch.append(all[at]);
            ++at;
        }
        QStringList arguments{u"-c"_s, u"core.fsmonitor=false"_s};
        if (gitDir)
            arguments << u"--git-dir="_s + *gitDir;
        arguments << u"cat-file"_s << u"--batch"_s;
        GitRunOptions options;
        options.input = lines(batch);
        options.limit = total + 128 * qint64(batch.size());
        GitService *service = _service;
        const QByteArray output = co_await service->run(folder, arguments, options);
        requireOwner(self);
        BatchReader reader(output);
        for (const QString &id : std::as_const(batch)) {
            const QByteArrayView bytes = reader.next(id, sizes.value(id));
            QCoro::Task<> handled = callback(id, bytes);
            co_await handled;
            requireOwner(self);
        }
        reader.finish();
    }
}

QCoro::Task<> RepositoryBackups::validateIndexFlags(GitRepository repository)
{
    const QStringList arguments{u"ls-files"_s, u"-v"_s, u"-z"_s};
    const QStringList records = co_await _records(repository.path, arguments);
    for (const QString &record : records)
        if (!record.startsWith(u"H "_s) && !record.startsWith(u"M "_s))
            throw GitFailure(u"Backups do not yet support sparse/skip-worktree or assume-unchanged entries."_s);
}

}  // namespace quorl
