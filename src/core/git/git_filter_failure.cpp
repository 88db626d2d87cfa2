/*
 * Turns Git's vague hang-up message into a sentence naming the filter program at fault.
 * mayBeFilterFailure decides from the command and its error text whether a filter may be the
 * cause. filterFailureSentence then reads the configured drivers, lists the files, asks for their
 * filter attribute and runs matching files through their filter one at a time until one fails.
 * Each step feeds its output to the next, and the service may go away during any wait, so it is
 * held through a QPointer.
 */
#include "core/git/git_filter_failure.h"

#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/platform/path_codec.h"

#include <QPointer>
#include <QSet>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Files probed one by one for the failing one.
constexpr qsizetype probedFiles = 32;

// lstat looks at the path itself, so a symbolic link does not count as a regular file even when it
// points to one.
bool isRegularFile(const QString &path)
{
    struct stat info {};
    return ::lstat(encodePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Ends without a full stop, because the callers add the file or the advice.
QString driverSentence(const QString &driver)
{
    return u"The filter program of \""_s + printablePath(driver) + u"\" (filter."_s + printablePath(driver)
           + u".process in Git's configuration) failed"_s;
}

QCoro::Task<std::optional<QString>> namedFilterFailure(GitService &service, QString folder);

}  // namespace

bool mayBeFilterFailure(const QString &subcommand, const QString &errorText)
{
    static const QSet<QString> transfers{u"fetch"_s, u"push"_s, u"pull"_s, u"clone"_s, u"ls-remote"_s,
                                         u"remote"_s, u"submodule"_s, u"archive"_s, u"send-pack"_s,
                                         u"fetch-pack"_s};
    return !transfers.contains(subcommand) && errorText.contains(u"the remote end hung up unexpectedly"_s);
}

QStringList filterProcessDrivers(QByteArrayView records)
{
    QStringList drivers;
    gitbytes::NulItems items(records);
    QByteArrayView record;
    while (items.next(record)) {
        const qsizetype feed = record.indexOf('\n');
        const QByteArrayView key = feed < 0 ? record : record.first(feed);
        // Section and variable names are case-insensitive; the driver (subsection) is not.
        if (key.size() <= 15 || !key.first(7).toByteArray().toLower().startsWith("filter.")
            || key.last(8).toByteArray().toLower() != ".process")
            continue;
        // The fixed parts take 7 and 8 characters, 15 together. "filter.lfs.process" has 18, so 3
        // characters from position 7 give "lfs". The length test above has already dropped keys
        // with an empty driver name.
        const QString driver = decodePath(key.sliced(7, key.size() - 15));
        // A key set in several configuration files comes once for each, but its driver is listed
        // once.
        if (!drivers.contains(driver))
            drivers.append(driver);
    }
    return drivers;
}

QCoro::Task<std::optional<QString>> filterFailureSentence(GitService &service, QString folder)
{
    try {
        // Awaited here rather than handed on as a task, so that a failure of the probe is thrown
        // inside this try block.
        co_return co_await namedFilterFailure(service, std::move(folder));
    } catch (const GitFailure &) {
        // A probe that timed out or was cut short leaves Git's own text.
    }
    co_return std::nullopt;
}

namespace {

QCoro::Task<std::optional<QString>> namedFilterFailure(GitService &service, QString folder)
{
    QPointer<GitService> self(&service);
    GitRunOptions optional;
    optional.optional = true;
    optional.timeout = std::chrono::seconds(20);
    const QStringList configArguments{u"config"_s, u"-z"_s, u"--get-regexp"_s, u"^filter\\..*\\.process$"_s};
    const QByteArray configured = co_await service.run(folder, configArguments, optional);
    const QStringList drivers = filterProcessDrivers(configured);
    if (drivers.isEmpty() || !self)
        co_return std::nullopt;

    // The files whose filter attribute names one of the drivers, in the index or untracked.
    GitRunOptions listing = optional;
    listing.limit = listingOutputLimit;
    const QStringList filesArguments{u"ls-files"_s, u"-z"_s, u"--cached"_s, u"--others"_s,
                                     u"--exclude-standard"_s, u"--deduplicate"_s};
    const QByteArray files = co_await self->run(folder, filesArguments, listing);
    if (!self)
        co_return std::nullopt;
    std::optional<QString> found;
    std::optional<QString> foundDriver;
    if (!files.isEmpty()) {
        GitRunOptions attributes = listing;
        attributes.input = files;
        const QStringList attributeArguments{u"check-attr"_s, u"-z"_s, u"--stdin"_s, u"filter"_s};
        const QByteArray values = co_await self->run(folder, attributeArguments, attributes);
        QList<QByteArray> fields;
        gitbytes::NulItems items(values);
        QByteArrayView item;
        while (items.next(item))
            fields.append(item.toByteArray());
        qsizetype probed = 0;
        // check-attr -z writes three fields a file: path, attribute name and value. One file gives
        // four items with the empty one after the last NUL, so i = 0 passes and i = 3 ends the
        // loop.
        for (qsizetype i = 0; i + 2 < fields.size() && probed < probedFiles && self; i += 3) {
            const QString driver = decodePath(fields[i + 2]);
            if (!drivers.contains(driver))
                continue;
            const QString path = decodePath(fields[i]);
            if (!isRegularFile(folder + u'/' + path))
                continue;
            ++probed;
            // Hashing without writing runs the file through its filter as status does. The filter is
            // made required for the probe: otherwise Git may fall back to the unfiltered bytes when the
            // program ends before it answers, and whether it does is a race.
            const QStringList probe{u"-c"_s, u"filter."_s + driver + u".required=true"_s, u"hash-object"_s, u"--"_s,
                                    path};
            const QByteArray id = co_await self->run(folder, probe, optional);
            // A filter that works lets hash-object print an id, so empty output marks this file as
            // the failing one.
            if (id.trimmed().isEmpty()) {
                found = path;
                foundDriver = driver;
                break;
            }
        }
    }
    if (found)
        co_return driverSentence(*foundDriver) + u" on "_s + printablePath(*found)
            + u". Fix or remove the filter, then try again."_s;
    // No file was found, but with a single driver configured the filter can still be named. With
    // several, nothing tells them apart and no sentence is given.
    if (drivers.size() == 1)
        co_return driverSentence(drivers.first()) + u". Fix or remove the filter, then try again."_s;
    co_return std::nullopt;
}

}  // namespace

}  // namespace quorl
