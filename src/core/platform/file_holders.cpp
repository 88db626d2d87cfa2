/*
 * Finds the processes that hold given paths open by running lsof and parsing its field output, and
 * can ask such a process to end. FileHolders::of lists everything lsof reports, lets parseLsof
 * keep the names at or below the paths, and then adds each process's start time from /proc. That
 * time and the id together identify a process, and stop compares them again before it signals.
 * Results that are optional keep "could not find out" apart from "nobody holds it".
 */
#include "core/platform/file_holders.h"

#include "core/platform/child_collector.h"
#include "core/platform/path_codec.h"
#include "core/platform/system_tool.h"
#include "core/state/errors.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorl {

QString FileHolder::toString() const { return command + u" ("_s + QString::number(processId) + u')'; }

// Matches whole path components: "/r/a" covers "/r/a" and "/r/a/b" but not "/r/ab". The paths are
// compared as given, so they must have no trailing slash.
bool FileHolders::within(QStringView name, const QStringList &paths)
{
    for (const QString &path : paths) {
        if (name.size() == path.size()) {
            if (name == path)
                return true;
        } else if (name.size() > path.size() && name.startsWith(path) && name[path.size()] == u'/') {
            return true;
        }
    }
    return false;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether a caret at i could stand for a control character: "^@" to "^_", or "^?". A caret at the
// end of the name is an ordinary character.
bool isCaretEscape(QByteArrayView name, qsizetype i)
{
    if (name[i] != '^' || i + 1 >= name.size())
        return false;
    const char next = name[i + 1];
    return (next >= '@' && next <= '_') || next == '?';
}

// Undoes lsof's escapes in one pass. The flag carets chooses whether "^A" is read as a control
// character or as the two characters themselves; backslash escapes are undone either way, and
// unknown ones stay with their backslash.
QByteArray unescape(QByteArrayView name, bool carets)
{
    QByteArray result;
    result.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\' && i + 1 < name.size()) {
            const char next = name[i + 1];
            char plain = 0;
            switch (next) {
            case '\\': plain = '\\'; break;
            case 'n': plain = '\n'; break;
            case 't': plain = '\t'; break;
            case 'r': plain = '\r'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            default: break;
            }
            // Zero means that no single-letter escape matched.
            if (plain) {
                result.append(plain);
                ++i;
                continue;
            }
            // For "\xc3" the digits are 12 and 3, giving 12 * 16 + 3 = 195. Skipping three here
            // and one in the loop passes all four characters. Without two valid digits the
            // backslash is kept as text.
            if (next == 'x' && i + 3 < name.size()) {
                const int high = hexDigit(name[i + 2]);
                const int low = hexDigit(name[i + 3]);
                if (high >= 0 && low >= 0) {
                    result.append(static_cast<char>(high * 16 + low));
                    i += 3;
                    continue;
                }
            }
        } else if (carets && isCaretEscape(name, i)) {
            const char next = name[i + 1];
            // "^A" is 0x41 - 0x40 = 1, and "^?" is the delete character, which that subtraction
            // would not give.
            result.append(next == '?' ? '\x7f' : static_cast<char>(next - 0x40));
            ++i;
            continue;
        }
        result.append(c);
    }
    return result;
}

bool existsWithoutFollowing(const QByteArray &path)
{
    // lstat looks at the link itself, so a dangling link still counts as existing.
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

}  // namespace

// Returns one or two possible originals and never an empty list. A caret is ambiguous, because a
// file may really be called "x^Ay": the reading with a control character comes first and the
// literal one second. Without a caret pair there is a single reading.
QList<QByteArray> unescapeLsofName(QByteArrayView name)
{
    bool hasCaret = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isCaretEscape(name, i)) {
            hasCaret = true;
            break;
        }
    }
    if (!name.contains('\\') && !hasCaret)
        return {name.toByteArray()};
    QList<QByteArray> readings{unescape(name, true)};
    if (hasCaret)
        readings.append(unescape(name, false));
    return readings;
}

namespace {

// FileHolders::within on bytes: the path codec maps texts and bytes one to one, so this gives the
// same answer without decoding every name of the listing.
bool withinBytes(QByteArrayView name, const QList<QByteArray> &paths)
{
    for (const QByteArray &path : paths) {
        if (name.size() == path.size()) {
            if (name == path)
                return true;
        } else if (name.size() > path.size() && name.startsWith(path) && name[path.size()] == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace

// Reads lines made of a tag letter and a value: "p" starts a process, "c" gives its command and
// "n" names an open file. A name belongs to the latest "p" line, so the order of the lines carries
// meaning. Only processes with at least one matching name are returned.
QList<FileHolder> FileHolders::parseLsof(QByteArrayView output, const QStringList &paths, qint64 ownProcessId)
{
    struct Entry {
        qint64 processId;
        QString command;
        QStringList names;
    };
    QList<QByteArray> pathBytes;
    pathBytes.reserve(paths.size());
    for (const QString &path : paths)
        pathBytes.append(encodePath(path));
    QList<Entry> entries;
    // Maps a process id to its position in entries, so a process that is listed twice is merged. A
    // position stays valid when the list grows, where a pointer might not.
    QHash<qint64, qsizetype> indexOf;
    std::optional<qint64> current;
    QString command;
    const auto addName = [&](qint64 processId, QString name) {
        auto found = indexOf.constFind(processId);
        // The entry is made at the first match, which is why processes without one leave no trace.
        if (found == indexOf.constEnd()) {
            found = indexOf.insert(processId, entries.size());
            entries.append(Entry{processId, command, {}});
        }
        entries[*found].names.append(std::move(name));
    };

    qsizetype start = 0;
    while (start < output.size()) {
        qsizetype end = output.indexOf('\n', start);
        // The last line may lack its newline.
        if (end < 0)
            end = output.size();
        const QByteArrayView line = output.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;
        const char tag = line[0];
        const QByteArrayView value = line.sliced(1);
        if (tag == 'p') {
            bool ok = false;
            const qint64 id = value.toLongLong(&ok);
            // An unreadable id clears the current process, so the names that follow are dropped
            // instead of being charged to the previous one.
            current = ok ? std::optional<qint64>(id) : std::nullopt;
            // Otherwise a process without a "c" line would inherit the command of the one before.
            command.clear();
        } else if (tag == 'c') {
            // A command cannot be checked against the file system, so the first reading is taken.
            command = QString::fromUtf8(unescapeLsofName(value).first());
        } else if (tag == 'n') {
            // Skips names that have no known process, and the files this process holds itself.
            if (!current || *current == ownProcessId)
                continue;
            // Most names carry no escape: test them as they are.
            if (!value.contains('\\') && !value.contains('^')) {
                if (withinBytes(value, pathBytes))
                    addName(*current, decodePath(value));
                continue;
            }
            const QList<QByteArray> readings = unescapeLsofName(value);
            const QByteArray *name = nullptr;
            // The first reading that lies within the paths is remembered as a fallback, and the
            // search goes on for one that exists. If neither exists, for example because the file
            // was deleted while open, the fallback is used.
            for (const QByteArray &reading : readings) {
                if (!withinBytes(reading, pathBytes))
                    continue;
                if (!name)
                    name = &reading;
                // Of two readings, the one that names an existing file is what lsof saw.
                if (readings.size() == 1 || existsWithoutFollowing(reading)) {
                    name = &reading;
                    break;
                }
            }
            if (name)
                addName(*current, decodePath(*name));
        }
    }

    QList<FileHolder> holders;
    holders.reserve(entries.size());
    for (auto &entry : entries) {
        // A file open through several descriptors is listed several times. std::unique drops only
        // adjacent duplicates, so the sort has to come first.
        std::sort(entry.names.begin(), entry.names.end());
        entry.names.erase(std::unique(entry.names.begin(), entry.names.end()), entry.names.end());
        holders.append(FileHolder{entry.processId, entry.command, entry.names, std::nullopt});
    }
    std::stable_sort(holders.begin(), holders.end(),
                     [](const FileHolder &a, const FileHolder &b) { return a.processId < b.processId; });
    return holders;
}

namespace {

// Runs lsof; none when it cannot be started or does not finish in time.
QCoro::Task<std::optional<SpawnResult>> runLsof(QStringList arguments)
{
    SpawnOptions options;
    // Under a UTF-8 locale lsof prints non-ASCII names as they are instead of escaping each byte.
    options.environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    options.timeout = systemTools().lsofTimeout;
    options.limit = 268'435'456;
    const SpawnRequest request = SpawnRequest::of(0, systemTools().lsof, std::move(arguments), std::move(options));
    try {
        SpawnResult run = co_await collectChild(request);
        // A cut-off listing could miss holders, so it counts as no answer and not as a short one.
        if (run.timedOut || run.tooLarge)
            co_return std::nullopt;
        co_return run;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Returns the content of a file in the process's /proc folder, or nothing when it cannot be
// opened, for example because the process has ended.
QByteArray readProcFile(qint64 processId, const char *name)
{
    const QByteArray path = "/proc/" + QByteArray::number(processId) + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray content;
    char buffer[4096];
    for (;;) {
        // Files in /proc do not report a useful size, so the content is read until the end. A read
        // interrupted by a signal is repeated.
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    return content;
}

// The real and effective user ids of a process.
std::optional<std::pair<uid_t, uid_t>> processUsers(qint64 processId)
{
    const QByteArray status = readProcFile(processId, "status");
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // "Uid:" is followed by tab-separated ids, real before effective. simplified turns the
        // tabs into single spaces, so "Uid:\t1000\t0..." gives fields 1000 and 0.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        if (fields.size() < 2)
            return std::nullopt;
        bool realOk = false;
        bool effectiveOk = false;
        const uint real = fields[0].toUInt(&realOk);
        const uint effective = fields[1].toUInt(&effectiveOk);
        if (!realOk || !effectiveOk)
            return std::nullopt;
        return std::pair<uid_t, uid_t>(real, effective);
    }
    return std::nullopt;
}

}  // namespace

// The kernel's start time of a process, or nothing when it cannot be read. Ids are reused, so an
// equal id with a different start time is another process.
std::optional<quint64> processStartTime(qint64 processId)
{
    if (processId <= 0)
        return std::nullopt;
    const QByteArray stat = readProcFile(processId, "stat");
    // The command name in parentheses may itself hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    // Also covers the empty content of a process that is gone, where the search gives -1.
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // Field 3 (the state) comes first here; the start time is field 22.
    constexpr qsizetype startTimeIndex = 22 - 3;
    // The start time is at index 19, so at least 20 fields must follow the command name.
    if (fields.size() <= startTimeIndex)
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields[startTimeIndex].toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

QCoro::Task<std::optional<QList<FileHolder>>> FileHolders::of(QStringList paths)
{
    // No paths means no holders, which is a definite answer that needs no run of lsof.
    if (paths.isEmpty())
        co_return QList<FileHolder>{};
    // These turn off host and port name lookups and warnings, and ask for process id, command and
    // name as tagged lines, the form parseLsof reads.
    const QStringList arguments{u"-nP"_s, u"-w"_s, u"-Fpcn"_s};
    const std::optional<SpawnResult> run = co_await runLsof(arguments);
    // A non-zero exit with output is still parsed, since lsof can report a problem and list files
    // in the same run. Failure without any output means unknown, not that nothing is open.
    if (!run || (run->stdout.isEmpty() && run->exitCode != 0))
        co_return std::nullopt;
    QList<FileHolder> holders = parseLsof(run->stdout, paths, ::getpid());
    // A process that has ended since the listing gets no start time, and stop then refuses it.
    for (auto &holder : holders)
        holder.startTime = processStartTime(holder.processId);
    co_return holders;
}

// Sends SIGTERM to the holder if it is still the same process and runs as this user. True means
// that the signal was sent, not that the process has ended.
bool FileHolders::stop(const FileHolder &holder)
{
    const qint64 id = holder.processId;
    // Ids of zero or below would make kill address groups of processes. An id beyond pid_t would
    // change in the cast, and without a start time the identity cannot be checked.
    if (id <= 0 || id == ::getpid() || !holder.startTime || id > std::numeric_limits<pid_t>::max())
        return false;
    // The descriptor pins the process: once it is open, the id cannot pass to another process
    // between the checks below and the signal.
    const int pidfd = ::pidfd_open(static_cast<pid_t>(id), 0);
    // ENOSYS means that the kernel has no pidfd_open, and kill is used further down. Any other
    // failure, such as a process that is gone, ends the attempt.
    if (pidfd < 0 && errno != ENOSYS)
        return false;
    const auto users = processUsers(id);
    const uid_t user = ::getuid();
    bool sent = false;
    // Both user ids must be ours, so a program that runs with another user's rights is left alone
    // even if this user started it.
    if (processStartTime(id) == holder.startTime && users && users->first == user && users->second == user) {
        if (pidfd >= 0)
            sent = ::pidfd_send_signal(pidfd, SIGTERM, nullptr, 0) == 0;
        else
            sent = ::kill(static_cast<pid_t>(id), SIGTERM) == 0;
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return sent;
}

// Reads the answer of "lsof -t": exit code 0 with an id printed is open and 0 with blank output is
// not. Exit code 1 is taken as not open, and any other code as unknown.
std::optional<bool> lsofIsOpen(int exitCode, QByteArrayView output)
{
    if (exitCode == 0)
        return !output.trimmed().isEmpty();
    if (exitCode == 1)
        return false;
    return std::nullopt;
}

QCoro::Task<std::optional<bool>> fileIsOpen(QString path)
{
    // "-t" prints bare process ids, and "--" ends the options so that a path starting with "-" is
    // read as a file.
    const QStringList arguments{u"-t"_s, u"--"_s, path};
    const std::optional<SpawnResult> run = co_await runLsof(arguments);
    if (!run)
        co_return std::nullopt;
    co_return lsofIsOpen(run->exitCode, run->stdout);
}

}  // namespace quorl
