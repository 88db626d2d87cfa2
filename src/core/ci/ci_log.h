#pragma once

// A job log as the log view shows it: display lines cleaned of terminal escape sequences and
// control characters, with the group lines of GitHub Actions and the section markers of GitLab CI
// taken out and turned into collapsible sections. Parsing never fails.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace quorl {

struct CiLogSection {
    QString name;   // the GitLab section name, or a GitHub group's title ("group" when empty)
    QString title;  // shown on the header line
    qsizetype start = 0;  // index of the header line
    qsizetype end = 1;    // one past the last line, always above start
    bool collapsed = false;
    std::optional<qint64> duration;  // seconds between the markers (GitLab only)

    // "<index>:<name>", the key of the section's collapse choice.
    static QString key(qsizetype index, const QString &name);
    QString key(qsizetype index) const { return key(index, name); }
    bool operator==(const CiLogSection &) const = default;
};

struct CiLog {
    // Display lines longer than this (UTF-16 code units) are cut and marked.
    static constexpr qsizetype lineLimit = 20'000;
    static inline const QString clipMark = QStringLiteral(" \u2026 [line clipped]");
    // At most this many sections, and nesting this deep, are kept; the rest vanish, lines stay.
    static constexpr qsizetype sectionLimit = 5000;
    static constexpr qsizetype depthLimit = 16;

    CiLog() = default;
    // Parses text; truncated says the transport cut the log at its byte cap.
    CiLog(QStringView text, bool truncated);

    QStringList lines;               // one per input line
    QList<CiLogSection> sections;     // sorted by start
    bool truncated = false;
    bool clipped = false;             // some line was cut at lineLimit

    bool operator==(const CiLog &) const = default;
};

// The display lines (one per line-feed-separated input line, unclipped) and the sections.
std::pair<QStringList, QList<CiLogSection>> parseCiLog(QStringView text);

// The text without operating-system commands, device-control and similar strings, control
// sequences and control characters (tab and line feed stay).
QString sanitizeLog(QStringView text);

}  // namespace quorl
