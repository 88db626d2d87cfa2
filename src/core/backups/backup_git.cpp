/*
 * Runs Git for backups and checks each answer before it is used. Commands go through run, which
 * puts fixed configuration before the arguments, except in readObjects, which calls the service
 * itself. Reading contents takes two stages: sizes are asked first with "cat-file --batch-check",
 * then readObjects needs them to group blobs into batches and to find where each one ends in the
 * "cat-file --batch" output. An answer that does not fit the ids asked becomes a FormatError.
 * Heavier parsing runs in the background, and coroutines keep what they need in locals across a
 * wait.
 */
#include "core/backups/backup_git.h"

#include "core/git/git_bytes.h"

#include "core/backups/backup_support.h"
#include "core/backups/repository_backups.h"
#include "core/git/background.h"
#include "core/platform/async.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"
#include "core/storage/encoding.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

constexpr qint64 backupBatchBytes = 8'388'608;  // 8 MiB of blobs per "cat-file --batch"

// Only the end is trimmed, so leading spaces of an answer survive. U+FEFF is tested by itself
// because isSpace does not count it as a space.
QString backupTrimmedEnd(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1].isSpace() || text[end - 1] == QChar(0xFEFF)))
        --end;
    text.truncate(end);
    return text;
}

// Ids once each, in first-seen order.
QStringList distinctBackupIds(const QStringList &ids)
{
    QStringList out;
    QSet<QString> seen;
    seen.reserve(ids.size());
    out.reserve(ids.size());
    for (const QString &id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    return out;
}

// Walks "cat-file --batch" output one object at a time.
class BatchReader {
public:
    // Holds only a view: the output must outlive the reader and the views that next returns.
    explicit BatchReader(QByteArrayView output) : _output(output) {}

    // Objects must be asked for in the order Git wrote them. For id "ab" and size 3, the output
    // "ab blob 3\nxyz\n" has its header end at 9, content from 10 to 12 and a newline at 13, so
    // the next header starts at 14.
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
        // Comparing the whole header refuses a missing object, another type, another size and an
        // answer out of order in one test.
        if (text != id + u" blob "_s + QString::number(size))
            throw FormatError(u"Invalid backup object response"_s);
        const qsizetype start = end + 1;
        // The length is tested before the index, so the closing newline is never looked for past
        // the end. It counts size + 1 bytes to include that newline.
        if (size < 0 || qint64(_output.size() - start) < size + 1 || _output[start + qsizetype(size)] != '\n')
            throw FormatError(u"Truncated backup object"_s);
        _at = start + qsizetype(size) + 1;
        return _output.sliced(start, qsizetype(size));
    }

    // To be called after the last next: bytes left over mean that Git wrote more than was asked.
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

GitRunOptions BackupGit::options()
{
    GitRunOptions options;
    options.limit = backups::perFileLimit;
    return options;
}

// The "-c" settings are options of git itself and must stand before the subcommand; for the same
// reason callers put "--git-dir" first in their arguments.
QCoro::Task<QByteArray> BackupGit::run(QString folder, QStringList arguments, GitRunOptions options) const
{
    // The store's own references are written with the repository's hooks off.
    QStringList line{u"-c"_s, u"core.fsmonitor=false"_s, u"-c"_s, u"core.hooksPath=/dev/null"_s};
    line += arguments;
    GitService *service = _service;
    co_return co_await service->run(std::move(folder), std::move(line), std::move(options));
}

// Output that is not valid UTF-8 fails here, unlike in records, which decodes with the path codec.
QCoro::Task<QString> BackupGit::text(QString folder, QStringList arguments, bool optional) const
{
    const GitRunOptions options = BackupGit::options().withOptional(optional);
    // The copy lives in the coroutine's frame, so the wait does not depend on the caller keeping
    // this object.
    const BackupGit access = *this;
    const QByteArray output = co_await access.run(std::move(folder), std::move(arguments), options);
    co_return backupTrimmedEnd(decodeUtf8Strict(output));
}

QCoro::Task<QStringList> BackupGit::records(QString folder, QStringList arguments,
                                            std::optional<QByteArray> input) const
{
    GitRunOptions options = BackupGit::options().withInput(std::move(input));
    const BackupGit access = *this;
    QByteArray output = co_await access.run(std::move(folder), std::move(arguments), std::move(options));
    // Paths are bytes: a name that is not UTF-8 is kept as the path codec keeps it, and refused, with
    // its name, only where a manifest would have to record it.
    auto split = [](QByteArray bytes) { return decodePath(bytes).split(QChar(0), Qt::SkipEmptyParts); };
    QCoro::Task<QStringList> splitting = inBackground(split, std::move(output));
    co_return co_await splitting;
}

// Returns the size of each distinct id, or throws: there is no partial result. Empty output fails
// even when no ids were asked.
QHash<QString, qint64> BackupGit::parseBatchCheck(QByteArrayView output, const QStringList &ids)
{
    // Git answers in the order it was asked: the set of asked ids is made only for a line that
    // leaves that order, or for the count at the end.
    std::optional<QSet<QString>> asked;
    const auto askedSet = [&]() -> const QSet<QString> & {
        if (!asked)
            asked.emplace(ids.cbegin(), ids.cend());
        return *asked;
    };
    qsizetype next = 0;
    // The asked id that id names (shared, not copied), or none.
    const auto askedId = [&](QStringView id) -> std::optional<QString> {
        // Only a match moves next on. With ids a, b, c and answers b, a, c: b is found through the
        // set, a matches and moves next to b, and c is found through the set again.
        if (next < ids.size() && QStringView(ids.at(next)) == id)
            return ids.at(next++);
        QString text = id.toString();
        if (askedSet().contains(text))
            return text;
        return std::nullopt;
    };
    QHash<QString, qint64> sizes;
    sizes.reserve(ids.size());
    // Trimming removes the last newline, which would otherwise give an empty last line that fails
    // the field test.
    const QString text = decodeUtf8Strict(output).trimmed();
    if (text.isEmpty())
        throw FormatError(u"Backup Git object is missing"_s);
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        // Exactly three fields at single spaces: id, "blob", size.
        const qsizetype first = line.indexOf(u' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u' ', first + 1);
        // Git's "<id> missing" has a single space and so ends here.
        if (second < 0 || line.indexOf(u' ', second + 1) >= 0)
            throw FormatError(u"Backup Git object is missing"_s);
        if (line.sliced(first + 1, second - first - 1) != u"blob")
            throw FormatError(u"Backup Git object is missing"_s);
        const std::optional<QString> id = askedId(line.left(first));
        if (!id)
            throw FormatError(u"Backup Git object is missing"_s);
        bool ok = false;
        const qint64 size = line.sliced(second + 1).toLongLong(&ok);
        // Refusing negative sizes keeps -1 free to mean an unknown size.
        if (!ok || size < 0)
            throw FormatError(u"Invalid backup Git object"_s);
        sizes.insert(*id, size);
    }
    // Ids may repeat, so fewer sizes than ids is not yet a failure. For a, a, b with two sizes, 2
    // < 3 leads to the set, which also holds two, and the answer is complete.
    if (sizes.size() < ids.size() && sizes.size() < askedSet().size())
        throw FormatError(u"Missing backup Git objects"_s);
    return sizes;
}

QList<qint64> BackupGit::parseBatchCheckInOrder(QByteArrayView output, QByteArray idLines)
{
    SizeListReader reader(std::move(idLines));
    reader.read(output);
    return reader.finish();
}

// Git answers each asked line in order with "<id> blob <size>": read so as it comes. Any other
// answer is read as parseBatchCheck reads it, for its failure.
BackupGit::SizeListReader::SizeListReader(QByteArray idLines) : _asked(std::move(idLines))
{
    // Each id must be ended by "\n": one without it would not be counted.
    _askedCount = _asked.count('\n');
    _sizes.reserve(_askedCount);
}

// Reads one line without decoding it. A refused line changes no state, so that read can keep it
// for the slower parse.
bool BackupGit::SizeListReader::take(QByteArrayView line)
{
    // Past the last asked id the search below would find no newline and give a negative length.
    if (_sizes.size() >= _askedCount)
        return false;
    constexpr QByteArrayView blob(" blob ");
    const qsizetype end = _asked.indexOf('\n', _askedAt);
    const QByteArrayView id = QByteArrayView(_asked).sliced(_askedAt, end - _askedAt);
    const qsizetype digits = line.size() - id.size() - blob.size();
    // At least one digit also means the line is long enough for the slices that follow. At most 18
    // digits cannot overflow a qint64. A line of 50 bytes with an id of 40 leaves 50 - 40 - 6 = 4
    // digits.
    if (digits < 1 || digits > 18 || line.first(id.size()) != id || line.sliced(id.size(), blob.size()) != blob)
        return false;
    qint64 size = 0;
    for (const char c : line.last(digits)) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + (c - '0');
    }
    _sizes.append(size);
    _askedAt = end + 1;
    return true;
}

void BackupGit::SizeListReader::read(QByteArrayView piece)
{
    _lines.read(piece, [this](QByteArrayView line) {
        // After the first refused line all later ones go to _rest too, even well-formed ones, so
        // that the order Git wrote is kept.
        if (!_rest && take(line))
            return;
        if (!_rest)
            _rest.emplace();
        *_rest += line;
        *_rest += '\n';
    });
}

// Ends the reader: the sizes are moved out when every line was taken. Otherwise the answer is put
// together again and parseBatchCheck decides, which throws or accepts, for example, a last line
// without its newline.
QList<qint64> BackupGit::SizeListReader::finish()
{
    QByteArray last;  // after the last line's end
    _lines.finish([&last](QByteArrayView rest) { last = rest.toByteArray(); });
    if (!_rest && last.isEmpty() && _sizes.size() == _askedCount && _askedCount > 0)
        return std::move(_sizes);
    QStringList ids;
    ids.reserve(_askedCount);
    for (const QByteArray &id : _asked.split('\n'))
        if (!id.isEmpty())
            ids.append(QString::fromLatin1(id));
    // The lines read so far, written again as Git wrote them (the same ids and sizes), then the rest.
    QByteArray output;
    // Sizes were taken strictly in the order asked, so the size at i belongs to the id at i.
    for (qsizetype i = 0; i < _sizes.size(); ++i)
        output += ids.at(i).toLatin1() + " blob " + QByteArray::number(_sizes.at(i)) + '\n';
    output += _rest.value_or(QByteArray()) + last;
    const QHash<QString, qint64> byId = parseBatchCheck(output, ids);
    QList<qint64> sizes;
    sizes.reserve(ids.size());
    // One size per asked line, in order: a repeated id gets its size at each of its positions.
    for (const QString &id : std::as_const(ids))
        sizes.append(byId.value(id, -1));
    return sizes;
}

QCoro::Task<QList<qint64>> BackupGit::objectSizeList(QString folder, QByteArray idLines,
                                                     std::optional<QString> gitDir) const
{
    // Without ids Git would answer nothing, which finish treats as a failure.
    if (idLines.isEmpty())
        co_return QList<qint64>();
    const BackupGit access = *this;
    // Buffered: without it Git writes each line on its own.
    QStringList arguments;
    if (gitDir)
        arguments << u"--git-dir="_s + *gitDir;
    arguments << u"cat-file"_s << u"--batch-check"_s << u"--buffer"_s;
    // Read as Git writes it: the answer is never held whole.
    auto reader = std::make_shared<SizeListReader>(idLines);
    GitRunOptions options =
        BackupGit::options().withInput(std::move(idLines)).withOutputReader([reader](QByteArrayView piece) {
            reader->read(piece);
        });
    QCoro::Task<QByteArray> running = access.run(std::move(folder), arguments, std::move(options));
    // The returned bytes are not used, as the reader was given the output. The wait must still
    // come before finish, which needs the last piece.
    co_await running;
    auto finish = [](std::shared_ptr<SizeListReader> read) { return read->finish(); };
    QCoro::Task<QList<qint64>> finishing = inBackground(finish, std::move(reader));
    co_return co_await finishing;
}

QCoro::Task<QHash<QString, qint64>> BackupGit::objectSizes(QString folder, QStringList ids,
                                                           std::optional<QString> gitDir) const
{
    // The ids once each and their lines of input, and later the answer, are made off the main loop.
    struct Asked {
        QStringList ids;
        QByteArray input;
    };
    auto ask = [](QStringList all) {
        // The input is made from the distinct ids, so Git is asked about each once and the parse
        // checks against that same list.
        Asked asked{distinctBackupIds(all), {}};
        asked.input = gitbytes::idLines(asked.ids);
        return asked;
    };
    const BackupGit access = *this;
    QCoro::Task<Asked> asking = inBackground(ask, std::move(ids));
    Asked asked = co_await asking;
    if (asked.ids.isEmpty())
        co_return QHash<QString, qint64>();
    QStringList arguments;
    if (gitDir)
        arguments << u"--git-dir="_s + *gitDir;
    arguments << u"cat-file"_s << u"--batch-check"_s << u"--buffer"_s;
    GitRunOptions options = BackupGit::options().withInput(std::move(asked.input));
    QByteArray output = co_await access.run(std::move(folder), std::move(arguments), std::move(options));
    auto parse = [ids = std::move(asked.ids)](QByteArray bytes) { return parseBatchCheck(bytes, ids); };
    QCoro::Task<QHash<QString, qint64>> parsing = inBackground(std::move(parse), std::move(output));
    co_return co_await parsing;
}

// The views point into output, which must outlive them. An id without a size is looked up as -1,
// which no header of Git's matches, so it fails as an invalid response.
QList<QByteArrayView> BackupGit::splitBatchOutput(QByteArrayView output, const QStringList &ids,
                                                  const QHash<QString, qint64> &sizes)
{
    BatchReader reader(output);
    QList<QByteArrayView> objects;
    for (const QString &id : ids)
        objects.append(reader.next(id, sizes.value(id, -1)));
    reader.finish();
    return objects;
}

// Hands each distinct object to callback in first-seen order, waiting for one call to end before
// the next begins.
QCoro::Task<> BackupGit::readObjects(QString folder, QHash<QString, qint64> sizes, QStringList ids,
                                     ObjectCallback callback, std::optional<QString> gitDir) const
{
    // The owner can go away during a wait, so it is checked after each one, before the work
    // continues.
    QPointer<RepositoryBackups> self(_owner);
    GitService *service = _service;
    const QStringList all = distinctBackupIds(ids);
    // All sizes are checked before the first command, so an incomplete map fails before any
    // callback has run.
    for (const QString &id : all)
        if (!sizes.contains(id))
            throw ArgumentError(u"No size is known for the backup Git object "_s + id + u'.');
    qsizetype at = 0;
    while (at < all.size()) {
        QStringList batch{all[at]};
        // The first id is taken whatever its size, so a blob above the batch size is read alone.
        // Blobs of 5, 2 and 4 MiB make two batches: 5 + 2 = 7 fits in 8, and adding 4 would give
        // 11.
        qint64 total = sizes.value(all[at]);
        ++at;
        while (at < all.size() && total + sizes.value(all[at]) <= backupBatchBytes) {
            total += sizes.value(all[at]);
            batch.append(all[at]);
            ++at;
        }
        QStringList arguments{u"-c"_s, u"core.fsmonitor=false"_s};
        if (gitDir)
            arguments << u"--git-dir="_s + *gitDir;
        arguments << u"cat-file"_s << u"--batch"_s << u"--buffer"_s;
        GitRunOptions options;
        options.input = gitbytes::idLines(batch);
        // The 128 bytes per object leave room for its header and newlines: an id of 64 characters,
        // " blob ", up to 19 digits and two newlines make 91.
        options.limit = total + 128 * qint64(batch.size());
        const QByteArray output = co_await service->run(folder, arguments, options);
        requireOwner(self);
        BatchReader reader(output);
        for (const QString &id : std::as_const(batch)) {
            // The view is into this batch's output, which is released before the next batch: a
            // callback must copy what it keeps.
            const QByteArrayView bytes = reader.next(id, sizes.value(id));
            QCoro::Task<> handled = callback(id, bytes);
            co_await handled;
            requireOwner(self);
        }
        // Surplus data is noticed only here, after the callbacks of this batch have run.
        reader.finish();
    }
}

}  // namespace quorl
