// The CI job log parser and the CI remote and host readers.

#include "targets/fuzz_targets.h"

#include "core/ci/ci_failure.h"
#include "core/ci/ci_log.h"
#include "core/ci/ci_remote.h"
#include "core/platform/text.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorl::fuzz {

using namespace Qt::StringLiterals;

namespace {

// The log cleaning written as its four regular expressions, applied one after the other.
QString referenceSanitize(QString text)
{
    // The order matters: whole escape sequences go before the last pattern strips lone control
    // characters. "\x1b[31mred" becomes "red", but if the escape byte went first, "[31mred" would
    // stay. Tab and newline lie outside the last class and survive it, while a carriage return is
    // dropped.
    static const QRegularExpression patterns[] = {
        QRegularExpression(u"\\x1b\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\|\\z)"_s),
        QRegularExpression(u"\\x1b[P^_X].*?(?:\\x1b\\\\|\\z)"_s, QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(u"\\x1b\\[[\\x30-\\x3f]*[\\x20-\\x2f]*[\\x40-\\x7e]"_s),
        QRegularExpression(u"[\\x00-\\x08\\x0b-\\x1f\\x7f-\\x9f]"_s),
    };
    for (const QRegularExpression &pattern : patterns)
        text.remove(pattern);
    return text;
}

// The display line of one input line, written with regular expressions.
QString referenceDisplayLine(const QString &raw)
{
    static const QRegularExpression group =
        anchoredPattern(u"(?:\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z )?##\\[(group|endgroup)\\](.*)"_s);
    static const QRegularExpression marker(
        u"section_(start|end):(\\d+):([A-Za-z0-9_.\\-]+)(?:\\[([^\\]\\r\\n]*)\\])?\\r?(?:\\x1b\\[0?K)?"_s);
    // The group form is matched on the cleaned line, but section markers are taken out of the raw
    // one, because the carriage return after a marker ends its name.
    // "section_start:12:build\r\x1b[0KBuild it" gives "Build it"; cleaned first, the name would
    // run on into "Build" and only " it" would be left.
    const QRegularExpressionMatch m = group.match(referenceSanitize(raw));
    // An endgroup line becomes an empty line instead of vanishing, so display lines keep the
    // numbering of the input lines.
    if (m.hasMatch())
        return m.captured(1) == u"group" ? m.captured(2).trimmed() : QString();
    QString stripped = raw;
    stripped.remove(marker);
    // Carriage returns go before the cleaning, so an escape sequence split by one is joined and
    // removed whole.
    stripped.remove(u'\r');
    return referenceSanitize(stripped);
}

void checkRemote(const CiRemote &remote, QByteArrayView input)
{
    QUORL_FUZZ_CHECK(remote.host.startsWith(u"https://"), quoted(input));
    QUORL_FUZZ_CHECK(CiRemote::validProject(remote.project), quoted(input));
    const bool github = remote.host == u"https://github.com" || remote.host.startsWith(u"https://github.com:");
    QUORL_FUZZ_CHECK((remote.provider == CiProvider::github) == github, quoted(input));
    // The host is already in its canonical form, and host and project read back as the same remote.
    QString again;
    try {
        again = CiRemote::normalizeHost(remote.host);
    } catch (const CiFailure &) {
        QUORL_FUZZ_CHECK(false, quoted(input) + " gave host " + remote.host.toStdString());
    }
    QUORL_FUZZ_CHECK(again == remote.host, quoted(input) + " gave host " + remote.host.toStdString());
    // (".git" added, since one is always taken off: a project may itself end in ".git".)
    const std::optional<CiRemote> reread = CiRemote::parse(remote.host + u'/' + remote.project + u".git"_s);
    // An empty optional compares unequal to a remote, so a failed reread breaks this check too.
    QUORL_FUZZ_CHECK(reread == remote, quoted(input));
}

}  // namespace

void fuzzCiLog(QByteArrayView input)
{
    const QString text = QString::fromUtf8(input);
    // The flag comes from the parity of the input's length, so both values get exercised without
    // spending an input byte on it.
    const bool truncated = input.size() % 2 == 1;
    const CiLog log(text, truncated);
    QUORL_FUZZ_CHECK(log.truncated == truncated, quoted(input));
    // A final newline still opens one more, empty line: "a\nb\n" has three. This check also keeps
    // raw[i] below in range.
    QUORL_FUZZ_CHECK(log.lines.size() == text.count(u'\n') + 1, quoted(input));
    QUORL_FUZZ_CHECK(sanitizeLog(text) == referenceSanitize(text), quoted(input));

    const QStringList raw = text.split(u'\n');
    bool clipped = false;
    for (qsizetype i = 0; i < log.lines.size(); ++i) {
        // Each line is cleaned by itself, so an unterminated sequence cannot swallow the lines
        // after it, as it can in the whole-text check above.
        QString expected = referenceDisplayLine(raw[i]);
        // A line of exactly lineLimit UTF-16 units stays whole. The mark is added after the cut,
        // so a clipped line is longer than the limit.
        if (expected.size() > CiLog::lineLimit) {
            expected = expected.left(CiLog::lineLimit) + CiLog::clipMark;
            clipped = true;
        }
        QUORL_FUZZ_CHECK(log.lines[i] == expected, quoted(input) + " line " + std::to_string(i));
    }
    QUORL_FUZZ_CHECK(log.clipped == clipped, quoted(input));

    QUORL_FUZZ_CHECK(log.sections.size() <= CiLog::sectionLimit, quoted(input));
    for (qsizetype i = 0; i < log.sections.size(); ++i) {
        const CiLogSection &s = log.sections[i];
        QUORL_FUZZ_CHECK(s.start >= 0 && s.end > s.start && s.end <= log.lines.size(), quoted(input));
        // Sections are ordered by start, and two may share the same one.
        QUORL_FUZZ_CHECK(i == 0 || log.sections[i - 1].start <= s.start, quoted(input));
        QUORL_FUZZ_CHECK(!s.name.isEmpty() && !s.title.isEmpty(), quoted(input));
        QUORL_FUZZ_CHECK(!s.duration || *s.duration >= 0, quoted(input));
    }
}

void fuzzCiRemote(QByteArrayView input)
{
    const QString text = QString::fromUtf8(input);
    if (const std::optional<CiRemote> remote = CiRemote::parse(text))
        checkRemote(*remote, input);
    try {
        const QString host = CiRemote::normalizeHost(text);
        QUORL_FUZZ_CHECK(host.startsWith(u"https://") && !host.endsWith(u'/'), quoted(input));
        QUORL_FUZZ_CHECK(CiRemote::normalizeHost(host) == host, quoted(input));
    } catch (const CiFailure &e) {
        QUORL_FUZZ_CHECK(e.message == u"Enter an HTTPS provider host, for example github.com or gitlab.com."_s,
                         quoted(input));
    }
    // A project path that passes is one a remote address can carry.
    if (CiRemote::validProject(text)) {
        const std::optional<CiRemote> remote = CiRemote::parse(u"https://git.example.com/"_s + text);
        // Parsing may refuse the address, but if it accepts, the project may differ from the text
        // only by one ".git" taken off: "a/b.git" may read back as "a/b".
        QUORL_FUZZ_CHECK(!remote || remote->project == text || remote->project + u".git"_s == text, quoted(input));
    }
}

}  // namespace quorl::fuzz
