// Targets of the lsof field reader.

#include "targets/fuzz_targets.h"

#include "core/platform/file_holders.h"
#include "core/platform/path_codec.h"

#include <QSet>

#include <algorithm>

namespace quorl::fuzz {

namespace {

constexpr qint64 ownProcessId = 4242;

bool withinBytes(QByteArrayView name, const QList<QByteArray> &paths)
{
    return std::any_of(paths.begin(), paths.end(), [&](const QByteArray &path) {
        return name == path || (name.size() > path.size() && name.startsWith(path) && name[path.size()] == '/');
    });
}

// A name as lsof prints it in a field: backslash forms for the backslash and the usual control
// characters, "^X" for the other control characters and "^?" for DEL, "\xNN" for other bytes that are
// not ASCII when asked to (a locale that is not UTF-8 prints them so).
QByteArray lsofEscaped(QByteArrayView name, bool hexHighBytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (byte < 0x20) {
            out += '^';
            out += char(byte + 0x40);
        } else if (byte == 0x7f) {
            out += "^?";
        } else if (byte >= 0x80 && hexHighBytes) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool looksLikeCaretEscape(QByteArrayView name)
{
    for (qsizetype i = 0; i + 1 < name.size(); ++i) {
        const char next = name[i + 1];
        if (name[i] == '^' && ((next >= '@' && next <= '_') || next == '?'))
            return true;
    }
    return false;
}

// The input is the names asked about (lines "A<path>" at the start), then lsof's field output.
// Whatever is read: never this process, each process once and in order, its names sorted, unique,
// within the asked paths and in the path codec's own form; and every plain name line (no escape)
// within the asked paths is among its process's names.
void checkLsofOutput(QByteArrayView input)
{
    QStringList paths;
    qsizetype start = 0;
    while (start < input.size() && input[start] == 'A') {
        qsizetype end = input.indexOf('\n', start);
        if (end < 0)
            end = input.size();
        paths.append(decodePath(input.sliced(start + 1, end - start - 1)));
        start = end + 1;
    }
    const QByteArrayView output = start < input.size() ? input.sliced(start) : QByteArrayView();
    const QList<FileHolder> holders = FileHolders::parseLsof(output, paths, ownProcessId);

    QList<QByteArray> pathBytes;
    for (const QString &path : std::as_const(paths))
        pathBytes.append(encodePath(path));
    QHash<qint64, const FileHolder *> byId;
    for (qsizetype i = 0; i < holders.size(); ++i) {
        const FileHolder &holder = holders[i];
        QUORL_FUZZ_CHECK(holder.processId != ownProcessId, "own process listed");
        QUORL_FUZZ_CHECK(i == 0 || holders[i - 1].processId < holder.processId, "holders not sorted or repeated");
        QUORL_FUZZ_CHECK(!holder.paths.isEmpty(), "a holder without names");
        QUORL_FUZZ_CHECK(!holder.startTime, "a start time from parsing");
        for (qsizetype k = 0; k < holder.paths.size(); ++k) {
            const QString &name = holder.paths[k];
            QUORL_FUZZ_CHECK(k == 0 || holder.paths[k - 1] < name, "names not sorted or repeated");
            QUORL_FUZZ_CHECK(FileHolders::within(name, paths), quoted(encodePath(name)));
            QUORL_FUZZ_CHECK(decodePath(encodePath(name)) == name, quoted(encodePath(name)));
        }
        byId.insert(holder.processId, &holder);
    }

    // A plain reading of the same lines.
    std::optional<qint64> current;
    start = 0;
    while (start < output.size()) {
        qsizetype end = output.indexOf('\n', start);
        if (end < 0)
            end = output.size();
        const QByteArrayView line = output.sliced(start, end - start);
        start = end + 1;
        if (line.isEmpty())
            continue;
        const QByteArrayView value = line.sliced(1);
        if (line[0] == 'p') {
            bool ok = false;
            const qint64 id = value.toLongLong(&ok);
            current = ok ? std::optional<qint64>(id) : std::nullopt;
        } else if (line[0] == 'n' && current && *current != ownProcessId && !value.contains('\\')
                   && !value.contains('^') && withinBytes(value, pathBytes)) {
            const FileHolder *holder = byId.value(*current);
            QUORL_FUZZ_CHECK(holder, "process " + std::to_string(*current) + " missing");
            QUORL_FUZZ_CHECK(holder->paths.contains(decodePath(value)), quoted(value) + " missing");
        }
    }
}

// The input is a file name's bytes. Printed as lsof prints it, one of its readings is the name
// itself, unless the name holds both a control character and a "^" (then lsof's output is
// ambiguous beyond the two readings given: all carets escapes, or none). A name without escapes
// reads as itself only.
void checkLsofName(QByteArrayView input)
{
    const bool hex = !input.isEmpty() && (quint8(input[0]) & 1);
    const QByteArrayView name = input.isEmpty() ? input : input.sliced(1);
    const QByteArray printed = lsofEscaped(name, hex);
    const QList<QByteArray> readings = unescapeLsofName(printed);
    QUORL_FUZZ_CHECK(!readings.isEmpty() && readings.size() <= 2, quoted(printed));
    if (printed == name)
        QUORL_FUZZ_CHECK(looksLikeCaretEscape(name) || readings == QList<QByteArray>{name.toByteArray()},
                         quoted(name));
    const bool controls = std::any_of(name.begin(), name.end(), [](char c) {
        return (quint8(c) < 0x20 && !QByteArrayView("\n\t\r\b\f").contains(c)) || c == '\x7f';
    });
    if (!(controls && name.contains('^')))
        QUORL_FUZZ_CHECK(readings.contains(name.toByteArray()), quoted(name) + " printed " + quoted(printed));
    // Any field reads without failing.
    (void)unescapeLsofName(input);
}

}  // namespace

void fuzzLsof(QByteArrayView input)
{
    checkLsofOutput(input);
    checkLsofName(input);
}

}  // namespace quorl::fuzz
