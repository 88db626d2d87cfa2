#pragma once

// Which processes hold files open (through lsof), and stopping one of them. Every answer can be
// unknown (none); callers then remove nothing.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quorl {

struct FileHolder {
    qint64 processId = 0;
    // The command name lsof reports (empty when it gave none).
    QString command;
    // The process's open names among or below the asked paths, sorted, without duplicates.
    QStringList paths;
    // When the process started (in clock ticks since boot, from /proc), read right after the
    // listing; stop() signals only the process that started then.
    std::optional<quint64> startTime;

    // "node (4121)"
    QString toString() const;

    bool operator==(const FileHolder &) const = default;
};

class FileHolders {
public:
    // The processes (other than this one) that hold any of the absolute paths, or anything below
    // them, open, sorted by process id; none when that cannot be known. No paths: an empty list,
    // without running lsof.
    static QCoro::Task<std::optional<QList<FileHolder>>> of(QStringList paths);

    // Sends SIGTERM to the holder's process, after checking that it is still the same process
    // (same start time) and that it belongs to the user; whether the signal was sent.
    static bool stop(const FileHolder &holder);

    // Whether name equals one of paths or begins with one of them followed by "/".
    static bool within(QStringView name, const QStringList &paths);

    // Reads lsof's field output (p, c and n lines); ownProcessId is never listed. Names are
    // unescaped into bytes and read with the path codec; of a name's two readings (see
    // unescapeLsofName) the one naming an existing file is taken, else the first.
    static QList<FileHolder> parseLsof(QByteArrayView output, const QStringList &paths, qint64 ownProcessId);
};

// True when some process has the file open, false when none has, none when that cannot be known.
QCoro::Task<std::optional<bool>> fileIsOpen(QString path);

// The answer of `lsof -t -- path` from its exit code and output.
std::optional<bool> lsofIsOpen(int exitCode, QByteArrayView output);

// The bytes lsof escaped in a name field: "\\", "\xNN", "\n", "\t", "\r", "\b", "\f" and "^X" for a
// control character. A "^" that lsof printed as itself cannot be told from one that begins an
// escape, so both readings are given (the escaped one first) when the name allows two.
QList<QByteArray> unescapeLsofName(QByteArrayView name);

// The start time of a process (field 22 of /proc/<pid>/stat), or none when it is gone.
std::optional<quint64> processStartTime(qint64 processId);

}  // namespace quorl
