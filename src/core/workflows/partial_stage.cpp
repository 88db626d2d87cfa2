// Line staging through "apply --cached --unidiff-zero".

#include "core/workflows/partial_stage.h"

#include "core/git/git_bytes.h"
#include "core/git/git_failure.h"
#include "core/git/git_service.h"
#include "core/git/saved_pull.h"
#include "core/platform/async.h"
#include "core/platform/scope_exit.h"
#include "core/workflows/workflow_state.h"

#include <QByteArrayList>
#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

// Shared by the plan path, fingerprint and diff text guards, all of which run before anything is
// written to the index.
const QString moved = u"Changes moved since this review. Open the selection again."_s;

// Holds only the start lines, because selectedPatch counts both sides again after dropping lines.
struct HunkStart {
    qint64 oldStart = 0;
    qint64 newStart = 0;
};

// "@@ -10,2 +12 @@" gives 10 and 12; a side may leave out its count. Latin-1 maps each byte to one
// character, so text after the second "@@" can't break the match, whatever its encoding.
std::optional<HunkStart> hunkStart(const QByteArray &line)
{
    static const QRegularExpression pattern(u"^@@ -(\\d+)(?:,(\\d+))? \\+(\\d+)(?:,(\\d+))? @@"_s);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return std::nullopt;
    HunkStart start;
    start.oldStart = match.capturedView(1).toLongLong();
    start.newStart = match.capturedView(3).toLongLong();
    return start;
}

// Runs every guard, then a dry run, then the real apply. The service can be destroyed during a
// wait, which nulls the QPointer, so the owner is checked again after each co_await that is
// followed by more use of it.
QCoro::Task<> applySteps(QPointer<GitService> self, GitRepository repository, GitChange change, QString diff,
                         QSet<int> lines, WorkflowPlan plan)
{
    const bool modified = !change.oldPath && change.statusLetter() == u"M"
                          && (change.scope == ChangeScope::staged || change.scope == ChangeScope::unstaged);
    if (!modified)
        throw GitFailure(u"Partial staging supports modified text files. Use file staging for other changes."_s);
    SavedPullJournal::requireReviewed(repository);
    if (plan.path != repository.path)
        throw GitFailure(moved);
    QCoro::Task<QString> fingerprinting = WorkflowState::workflowFingerprint(*self, repository);
    const QString fingerprint = co_await keepActionContext(std::move(fingerprinting));
    requireOwner(self);
    if (fingerprint != plan.fingerprint)
        throw GitFailure(moved);
    QCoro::Task<QByteArray> reading = self->workingDiff(repository, change);
    const QByteArray bytes = co_await keepActionContext(std::move(reading));
    requireOwner(self);
    // The selected line numbers index into this text, so a differing diff would make them pick
    // other lines.
    if (gitbytes::lossyUtf8(bytes) != diff)
        throw GitFailure(moved);

    // The shown text only guards; the patch keeps Git's bytes, whatever the file's encoding.
    const bool reverse = change.scope == ChangeScope::staged;
    GitRunOptions options;
    options.input = PartialStage::selectedPatch(bytes, lines, reverse);
    // Dry run on the same input: an exception here leaves before the announcement is set up and
    // before the index is touched. "--unidiff-zero" accepts hunks without context lines.
    const QStringList check{u"apply"_s, u"--cached"_s, u"--check"_s, u"--unidiff-zero"_s, u"-"_s};
    QCoro::Task<QByteArray> checking = self->run(repository.path, check, options);
    co_await keepActionContext(std::move(checking));
    requireOwner(self);

    const ScopeExit announce(GitService::Announcement{self, repository.commonDir});
    const QStringList apply{u"apply"_s, u"--cached"_s, u"--unidiff-zero"_s, u"-"_s};
    QCoro::Task<QByteArray> applying = self->run(repository.path, apply, options);
    co_await keepActionContext(std::move(applying));
}

}  // namespace

QCoro::Task<> PartialStage::applySelectedLines(GitService &service, GitRepository repository, GitChange change,
                                               QString diff, QSet<int> lines, WorkflowPlan plan)
{
    QPointer<GitService> self(&service);
    // A plain lambda, not a coroutine: applySteps takes its arguments by value, so its frame owns
    // them and does not depend on the captures staying alive.
    auto steps = [self, repository, change, diff, lines, plan]() -> QCoro::Task<> {
        requireOwner(self);
        return applySteps(self, repository, change, diff, lines, plan);
    };
    QCoro::Task<> running = service.exclusive(repository, std::move(steps), true);
    co_await std::move(running);
}

// The numbers in lines are zero-based positions in the diff split at newlines, headers included.
// Selecting -a and +A from "@@ -5,2 +5,2 @@" with -a, -b, +A, +B yields -a, " b", +A: b stays as
// context, +B is dropped, and the counts are again 2 and 2.
QByteArray PartialStage::selectedPatch(const QByteArray &diff, const QSet<int> &lines, bool reverse)
{
    const QByteArrayList diffLines = diff.split('\n');
    const qsizetype count = diffLines.size();

    QByteArrayList header;
    qsizetype at = 0;
    // Stops at the first hunk, so a removed line whose text makes it look like "--- " is not taken
    // for a header.
    for (; at < count && !diffLines[at].startsWith("@@ "); ++at) {
        const QByteArray &line = diffLines[at];
        if (line.contains("GIT binary patch") || line.startsWith("new file mode") || line.startsWith("deleted file mode")
            || line.startsWith("rename "))
            throw GitFailure(u"Select complete files for binary, added, deleted or renamed changes."_s);
        if (line.startsWith("diff --git ") || line.startsWith("--- ") || line.startsWith("+++ "))
            header.append(line);
    }
    qsizetype sides = 0;
    QByteArray *from = nullptr;
    QByteArray *to = nullptr;
    for (QByteArray &line : header) {
        if (line.startsWith("--- ")) {
            ++sides;
            if (!from)
                from = &line;
        } else if (line.startsWith("+++ ")) {
            ++sides;
            if (!to)
                to = &line;
        }
    }
    // Only the names trade places; the four-character markers stay, so "--- " still comes first.
    if (reverse && from && to) {
        const QByteArray fromName = from->mid(4);
        *from = from->first(4) + to->mid(4);
        *to = to->first(4) + fromName;
    }

    QByteArrayList hunks;
    qint64 offset = 0;
    while (at < count) {
        const std::optional<HunkStart> opened = hunkStart(diffLines[at]);
        ++at;
        if (!opened)
            continue;
        // The side the index holds now: the new side of a staged diff, the old side of an unstaged
        // one.
        const qint64 start = reverse ? opened->newStart : opened->oldStart;
        QByteArrayList body;
        qint64 oldCount = 0;
        qint64 newCount = 0;
        int selected = 0;
        int unselected = 0;
        bool noFinalNewline = false;
        for (; at < count && !diffLines[at].startsWith("@@ "); ++at) {
            QByteArray line = diffLines[at];
            // The split leaves an empty last element after the final newline; a blank context line
            // still has its leading space.
            if (line.isEmpty())
                continue;
            char kind = line[0];
            if (kind != ' ' && kind != '+' && kind != '-' && kind != '\\')
                continue;
            // Flipped before the selection is looked at, so below '-' always means a line the
            // index has now.
            if (reverse && (kind == '+' || kind == '-')) {
                kind = kind == '+' ? '-' : '+';
                line[0] = kind;
            }
            if (kind == '\\') {
                body.append(line);
                noFinalNewline = true;
            } else if (kind == ' ') {
                body.append(line);
                ++oldCount;
                ++newCount;
            } else if (lines.contains(static_cast<int>(at))) {
                body.append(line);
                ++(kind == '-' ? oldCount : newCount);
                ++selected;
            } else {
                if (kind == '-') {
                    // Kept where it is: the line stays in the index.
                    line[0] = ' ';
                    body.append(line);
                    ++oldCount;
                    ++newCount;
                }
                ++unselected;
            }
        }
        if (selected == 0)
            continue;
        // The marker belongs to the line before it, and dropping or keeping lines could attach it
        // to the wrong one.
        if (noFinalNewline && unselected > 0)
            throw GitFailure(u"Select the whole hunk when a file has no final newline."_s);
        // Skipped hunks add nothing to offset, so the diff's own new start can't be reused. After
        // a hunk that adds two lines, one starting at 20 gets 22.
        qint64 newStart = start + offset;
        if (oldCount == 0)
            ++newStart;
        if (newCount == 0)
            --newStart;
        offset += newCount - oldCount;
        hunks.append("@@ -" + QByteArray::number(start) + ',' + QByteArray::number(oldCount) + " +"
                     + QByteArray::number(newStart) + ',' + QByteArray::number(newCount) + " @@");
        hunks += body;
    }
    // Without exactly one "--- " and one "+++ " line the patch would not name a single file.
    if (hunks.isEmpty() || sides != 2)
        throw GitFailure(u"Select changed lines from one ordinary text file."_s);
    return (header + hunks).join('\n') + '\n';
}

}  // namespace quorl
