// The status and log parsers against plain item-by-item versions of them, on generated outputs:
// well-formed entries of every kind, names that are not UTF-8, and entries cut or damaged at
// random. Both give the same result, or both refuse the output.

#include "core/git/git_bytes.h"
#include "core/git/git_history.h"
#include "core/git/git_snapshot.h"
#include "core/platform/path_codec.h"
#include "core/state/errors.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <random>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

using gitbytes::afterSpaces;
using gitbytes::indexRef;
using gitbytes::lossyUtf8;
using gitbytes::NulItems;
using gitbytes::spaceField;
using gitbytes::strictUtf8;

// Latin-1 maps each byte to one character, so damaged letters, modes and object fields pass
// through unchanged instead of being refused. Nothing here checks that the bytes are really ASCII.
QString ascii(QByteArrayView bytes) { return QString::fromLatin1(bytes.data(), bytes.size()); }

// The tests compare error sentences too, so this text has to match the one that parseStatus
// throws, letter for letter.
QString statusSentence() { return u"Git's status output is not valid UTF-8."_s; }

// The noreturn mark lets the callers carry on after a bare check, with no else branch or return of
// their own.
[[noreturn]] void malformedStatus()
{
    throw FormatError(u"Git's status output could not be read: an entry is incomplete."_s);
}

QString statusLetter(char letter) { return QString(QLatin1Char(letter)); }

// Git writes six zeros as the mode of a side on which the file does not exist.
bool isAbsentMode(QByteArrayView mode) { return mode == "000000"; }

// Walks the items once. The branch headers set result.head and headRef, and the entries after them
// read both, so a header affects only what follows it. Any malformed entry throws and drops the
// changes gathered so far.
ParsedStatus referenceStatus(const QByteArray &bytes)
{
    ParsedStatus result;
    result.branch = u"No commits yet"_s;
    QString headRef = u"HEAD"_s;  // the before ref of staged changes and conflicts
    const QString untrackedStatus = u"?"_s;
    // Most items are one change: one allocation instead of a series of growing copies.
    result.changes.reserve(bytes.count('\0'));
    NulItems items(bytes);
    QByteArrayView item;
    while (items.next(item)) {
        // The size test must come first, because item[0] and item[1] are read without further
        // checks. It also means that a lone "1" or "?" is skipped, not refused.
        if (item.size() < 2 || item[0] == '#' || item[0] == '!') {
            if (item.startsWith("# branch.oid ")) {
                // 13 is the length of "# branch.oid " with its closing space; the branch.head
                // prefix below is one longer.
                const QByteArrayView oid = item.sliced(13);
                if (oid == "(initial)") {
                    // Generated output can hold several oid headers. The last one wins, so
                    // "(initial)" after a real id has to clear both values again.
                    result.head.reset();
                    headRef = u"HEAD"_s;
                } else {
                    result.head = strictUtf8(oid, statusSentence());
                    headRef = *result.head;
                }
            } else if (item.startsWith("# branch.head ")) {
                result.branch = strictUtf8(item.sliced(14), statusSentence());
            }
            continue;
        }
        const char kind = item[0];
        if (item[1] != ' ')
            continue;
        if (kind == '?') {
            // "? " has the form of an untracked entry but names no path, so the whole output is
            // refused.
            if (item.size() == 2)
                malformedStatus();
            GitChange change;
            change.path = decodePath(item.sliced(2));
            change.scope = ChangeScope::untracked;
            change.status = untrackedStatus;
            change.beforeAbsent = true;
            result.changes.append(std::move(change));
            continue;
        }
        if (kind != '1' && kind != '2' && kind != 'u')
            continue;
        // Fields count from 0, the kind letter, so field 1 is the pair of status letters. "1 M"
        // stops here with one letter, while "1 MM" passes and is refused below for want of a path.
        const QByteArrayView xy = spaceField(item, 1);
        if (xy.size() != 2)
            malformedStatus();
        // The number of spaces before the path. Kind 1 has eight fields ahead of it, kind 2 adds
        // the rename score, and kind u has four modes and three objects. The path is all that
        // follows and not a field, since it may hold spaces itself.
        const int pathAfter = kind == '1' ? 8 : kind == '2' ? 9 : 10;
        const QByteArrayView rawPath = afterSpaces(item, pathAfter);
        if (rawPath.isEmpty())
            malformedStatus();
        const QString path = decodePath(rawPath);

        if (kind == 'u') {
            GitChange change;
            change.path = path;
            change.scope = ChangeScope::conflict;
            change.status = ascii(xy);
            change.beforeRef = headRef;
            // Stage 2 is the checked-out side; the worktree mode tells whether a file is there.
            change.beforeAbsent = !result.head || isAbsentMode(spaceField(item, 4));
            // In a conflict entry fields 3 to 5 are the modes of stages 1 to 3, and field 6 is the
            // mode in the working tree.
            change.afterAbsent = isAbsentMode(spaceField(item, 6));
            result.changes.append(std::move(change));
            continue;
        }

        std::optional<QString> source;
        if (kind == '2') {
            // The source path of a rename is an item of its own after the entry. It must be taken
            // here even if neither letter uses it, or the loop would read it as the next entry.
            QByteArrayView sourceItem;
            if (!items.next(sourceItem))
                malformedStatus();
            source = decodePath(sourceItem);
        }
        // Each letter that is not a dot gives its own change, the staged one first: "MM" gives
        // two, ".M" one, ".." none.
        const char x = xy[0];
        const char y = xy[1];
        // The index object is the after side of the staged change and the before side of the
        // unstaged one: one text for both.
        const QString indexObject = ascii(spaceField(item, 7));
        if (x != '.') {
            GitChange change;
            change.path = path;
            change.oldPath = source;
            change.scope = ChangeScope::staged;
            change.status = statusLetter(x);
            change.beforeRef = headRef;
            change.afterRef = indexRef();
            change.beforeObject = ascii(spaceField(item, 6));
            change.afterObject = indexObject;
            // Without a head commit there is no before side, whatever the letter says.
            change.beforeAbsent = x == 'A' || !result.head;
            change.afterAbsent = x == 'D';
            result.changes.append(std::move(change));
        }
        if (y != '.') {
            // The staged change above carries the rename source for any letter, this one only when
            // its own letter is R.
            GitChange change;
            change.path = path;
            if (y == 'R')
                change.oldPath = source;
            change.scope = ChangeScope::unstaged;
            change.status = statusLetter(y);
            change.beforeRef = indexRef();
            change.beforeObject = indexObject;
            change.beforeAbsent = y == 'A';
            change.afterAbsent = y == 'D';
            result.changes.append(std::move(change));
        }
    }
    // Done after the loop, because the label needs the head and the branch.oid header may come
    // after branch.head.
    if (result.branch == u"(detached)")
        result.branch = GitSnapshot::detachedLabel(result.head);
    return result;
}

QList<GitCommit> referenceLog(const QByteArray &bytes)
{
    QList<GitCommit> commits;
    // Five items a commit.
    commits.reserve(bytes.count('\0') / 5 + 1);
    NulItems items(bytes);
    // Views into bytes, copied into strings before the next group overwrites them.
    QByteArrayView group[5];
    for (;;) {
        int got = 0;
        // The count is tested first, so group[5] is never touched. A last group with fewer than
        // five items is dropped: 12 items give two commits.
        while (got < 5 && items.next(group[got]))
            ++got;
        if (got < 5)
            break;
        GitCommit commit;
        commit.oid = lossyUtf8(group[0]);
        // Empty pieces are skipped, so "  a  b " gives the parents a and b, and an empty item
        // gives a commit without parents.
        NulItems parents(group[1], ' ');
        QByteArrayView parent;
        while (parents.next(parent))
            if (!parent.isEmpty())
                commit.parents.append(lossyUtf8(parent));
        commit.author = lossyUtf8(group[2]);
        commit.date = lossyUtf8(group[3]);
        commit.subject = lossyUtf8(group[4]);
        commits.append(std::move(commit));
    }
    return commits;
}

// Generated outputs from a fixed seed.
class Generator {
public:
    explicit Generator(unsigned seed) : _random(seed) {}

    // n must be above 0. The plain remainder is used because the results of the standard
    // distributions differ between libraries, while the numbers of mt19937 do not.
    int below(int n) { return int(_random() % unsigned(n)); }

    QByteArray pick(const std::vector<QByteArray> &from) { return from[size_t(below(int(from.size())))]; }

    QByteArray object() { return pick({QByteArray(40, 'a'), QByteArray(40, 'b'), QByteArray(40, '0'), "c0ffee", ""}); }

    QByteArray mode() { return pick({"100644", "100755", "000000", "120000", "160000"}); }

    QByteArray path()
    {
        // The literal before "bom" is split because a hex escape would otherwise take the b as one
        // more digit.
        return pick({"a.txt", "dir/sub/file.txt", "with space.txt", "caf\xc3\xa9.txt", "raw\xe9name", "\xef\xbb\xbf" "bom",
                     "trailing ", " lead", "x", "deep/er/still/a b c", "bad\xc3", "\xf0\x9f\x98\x80.png"});
    }

    QByteArray xy()
    {
        static const char letters[] = ".MADRCTU?";
        QByteArray out;
        // Nine letters are drawn from, which leaves out the closing NUL of the array. Pairs that
        // Git would not write are drawn as well.
        out += letters[below(9)];
        out += letters[below(9)];
        return out;
    }

    QByteArray statusItem()
    {
        // Three of the twelve draws are ordinary entries. The default takes 10 and 11, so one item
        // in six is a damaged entry.
        switch (below(12)) {
        case 0:
            return "# branch.oid " + pick({QByteArray(40, 'f'), "(initial)", "caf\xc3\xa9", "\xff"});
        case 1:
            return "# branch.head " + pick({"main", "(detached)", "feature/x", "\xfe"});
        case 2:
            return "? " + path();
        case 3:
            return "! " + path();
        case 4:
        case 5:
        case 6:
            return "1 " + xy() + " N... " + mode() + ' ' + mode() + ' ' + mode() + ' ' + object() + ' ' + object() + ' '
                   + path();
        case 7:
            return "2 " + xy() + " N... " + mode() + ' ' + mode() + ' ' + mode() + ' ' + object() + ' ' + object()
                   + " R" + QByteArray::number(below(101)) + ' ' + path() + '\0' + path();
        case 8:
            return "u " + xy() + " N... " + mode() + ' ' + mode() + ' ' + mode() + ' ' + mode() + ' ' + object() + ' '
                   + object() + ' ' + object() + ' ' + path();
        case 9:
            return pick({"", "#", "1", "1 ", "u", "?", "? ", "1 M", "1 MM", "x y", "# stash 2"});
        default: {
            // An entry with a field dropped, doubled or cut.
            QByteArray entry = "1 " + xy() + " N... 100644 100644 100644 " + object() + ' ' + object() + ' ' + path();
            switch (below(3)) {
            case 0:
                // The added 1 lets the cut fall anywhere from 0 bytes to the whole entry.
                return entry.left(below(int(entry.size()) + 1));
            case 1:
                return entry.replace(' ', "  ");
            default:
                return entry.insert(below(int(entry.size()) + 1), pick({" ", "\xff", "ab"}));
            }
        }
        }
    }

    QByteArray statusOutput()
    {
        QByteArray out;
        const int items = below(12);
        for (int i = 0; i < items; ++i)
            out += statusItem() + '\0';
        if (below(4) == 0)
            out += statusItem();  // no NUL after the last item
        return out;
    }

    QByteArray logOutput()
    {
        // The number of items need not be a multiple of five: 23 items make four commits and leave
        // three over, which both parsers must treat alike.
        QByteArray out;
        const int items = below(30);
        for (int i = 0; i < items; ++i) {
            switch (i % 5) {
            case 0:
                out += pick({QByteArray(40, 'a'), QByteArray(40, 'b'), QByteArray(40, 'c'), "", "\xe9"});
                break;
            case 1:
                out += pick({QByteArray(40, 'b'), QByteArray(40, 'c') + ' ' + QByteArray(40, 'a'), "", " ", "  a  b ",
                             QByteArray(40, 'a') + "  ", " " + QByteArray(40, 'b')});
                break;
            case 2:
                out += pick({"Ann", "Bob", "", "Zo\xc3\xab", "Zo\xeb"});
                break;
            case 3:
                out += pick({"2026-01-01T00:00:00+00:00", "", "\xff"});
                break;
            default:
                out += pick({"subject", "", "caf\xe9", "caf\xc3\xa9", "a\nb"});
                break;
            }
            out += '\0';
        }
        if (below(3) == 0)
            out += "cut";
        return out;
    }

private:
    std::mt19937 _random;
};

// The result, or the sentence of the FormatError.
template<typename Parse>
auto outcome(Parse parse, const QByteArray &bytes) -> std::pair<std::optional<decltype(parse(bytes))>, QString>
{
    try {
        // Other exceptions are not caught, so they fail the test instead of passing for a refusal.
        return {parse(bytes), QString()};
    } catch (const FormatError &e) {
        return {std::nullopt, e.message};
    }
}

// Percent encoding keeps NULs and bytes that are not UTF-8 visible in a failure message.
std::string printable(const QByteArray &bytes) { return bytes.toPercentEncoding(" /.#?!").toStdString(); }

}  // namespace

TEST(ParserDifferential, StatusGivesWhatTheItemByItemParserGives)
{
    // One generator runs through all rounds, so a round depends on those before it and cannot be
    // repeated alone.
    Generator generate(20261216);
    for (int round = 0; round < 4000; ++round) {
        const QByteArray bytes = generate.statusOutput();
        const auto fast = outcome(&parseStatus, bytes);
        const auto plain = outcome(&referenceStatus, bytes);
        // The sentences are compared first, so two refusals must also agree on the reason.
        ASSERT_EQ(fast.second, plain.second) << printable(bytes);
        ASSERT_EQ(fast.first, plain.first) << printable(bytes);
    }
}

TEST(ParserDifferential, LogGivesWhatTheItemByItemParserGives)
{
    Generator generate(58);
    for (int round = 0; round < 4000; ++round) {
        const QByteArray bytes = generate.logOutput();
        // Called without outcome, since a log is never expected to be refused: an exception from
        // either parser fails the test.
        ASSERT_EQ(parseLog(bytes), referenceLog(bytes)) << printable(bytes);
    }
}
