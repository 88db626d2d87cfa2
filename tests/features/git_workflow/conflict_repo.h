#pragma once

// A repository whose merge of "topic" into "main" stopped on one conflict of each kind: a text with
// three blocks, a CRLF file, a file with diff3 markers, a file without a final newline, a PNG, a
// binary file, a submodule, a file ours deleted and theirs changed, and a symbolic link. Made in one
// fast-import and one merge.

#include "support/git_repo.h"
#include "support/test_environment.h"

#include <QFile>

namespace quorl::test {

struct ConflictSide {
    QByteArray text, crlf, diff3, noFinal, png, binary, submodule, link;
    std::optional<QByteArray> gone;
};

inline QByteArray pngFixture(const char *name)
{
    QFile file(test::fixturesFolder() + QStringLiteral("/difference-badges/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray threeBlocks(const QByteArray &a, const QByteArray &b, const QByteArray &c)
{
    QByteArray text;
    const QByteArray changed[] = {a, b, c};
    for (int part = 0; part < 3; ++part) {
        for (int line = 0; line < 5; ++line)
            text += "keep " + QByteArray::number(part * 5 + line) + '\n';
        text += changed[part] + '\n';
    }
    return text + "end\n";
}

inline ConflictSide conflictSide(int side)  // 0 base, 1 ours, 2 theirs
{
    const QByteArray n = QByteArray::number(side);
    ConflictSide s;
    s.text = side == 0 ? threeBlocks("a", "b", "c") : threeBlocks("a" + n, "b" + n, "c" + n);
    s.crlf = side == 0 ? "x\r\ny\r\nz\r\n" : "x\r\nY" + n + "\r\nz\r\n";
    s.diff3 = side == 0 ? "p\nq\nr\n" : "p\nQ" + n + "\nr\n";
    s.noFinal = side == 0 ? "m\nn" : "m\nN" + n;
    s.png = pngFixture(side == 0 ? "icon-before.png" : side == 1 ? "banner-before.png" : "icon-after.png");
    s.binary = QByteArray("\0bin", 4) + n;
    s.submodule = QByteArray(40, char('a' + side));
    s.link = "v" + n;
    if (side != 1)
        s.gone = "gone " + n + '\n';
    return s;
}

inline QByteArray importCommit(const QByteArray &branch, int mark, std::optional<int> from, const ConflictSide &s)
{
    auto file = [](const QByteArray &mode, const QByteArray &path, const QByteArray &bytes) {
        return "M " + mode + " inline " + path + "\ndata " + QByteArray::number(bytes.size()) + '\n' + bytes + '\n';
    };
    const QByteArray time = QByteArray::number(1700000000 + mark * 60);
    const QByteArray message = "side " + QByteArray::number(mark);
    QByteArray stream = "commit refs/heads/" + branch + "\nmark :" + QByteArray::number(mark)
                        + "\nauthor A <a@example.com> " + time + " +0000\ncommitter A <a@example.com> " + time
                        + " +0000\ndata " + QByteArray::number(message.size()) + '\n' + message + '\n';
    if (from)
        stream += "from :" + QByteArray::number(*from) + '\n';
    stream += file("100644", "text.txt", s.text) + file("100644", "crlf.txt", s.crlf)
              + file("100644", "diff3.txt", s.diff3) + file("100644", "nofinal.txt", s.noFinal)
              + file("100644", "image.png", s.png) + file("100644", "data.bin", s.binary)
              + file("120000", "link", s.link);
    stream += "M 160000 " + s.submodule + " sub\n";
    if (s.gone)
        stream += file("100644", "gone.txt", *s.gone);
    else
        stream += "D gone.txt\n";
    return stream;
}

// Builds the stopped merge in repo (branch main checked out).
inline void buildConflicts(TestRepo &repo)
{
    QByteArray stream = importCommit("main", 1, std::nullopt, conflictSide(0));
    stream += importCommit("topic", 2, 1, conflictSide(2));
    stream += importCommit("main", 3, 1, conflictSide(1));
    repo.git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, stream);
    repo.countCommits(3);
    repo.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard"), QStringLiteral("main")});
    repo.tryGit({QStringLiteral("merge"), QStringLiteral("-q"), QStringLiteral("--no-edit"), QStringLiteral("topic")});
    repo.git({QStringLiteral("checkout"), QStringLiteral("--conflict=diff3"), QStringLiteral("--"),
              QStringLiteral("diff3.txt")});
}

}  // namespace quorl::test
