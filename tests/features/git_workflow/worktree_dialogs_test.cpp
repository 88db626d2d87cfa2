// The prune dialog, the make-lighter dialog and its kept-work panel, and the removal notices,
// driven through their widgets with callbacks the tests complete when they choose.

#include "features/git_workflow/presentation/kept_work.h"
#include "features/git_workflow/presentation/make_lighter_dialog.h"
#include "features/git_workflow/presentation/prune_worktrees_dialog.h"

#include "core/git/git_failure.h"
#include "core/platform/async.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/shots.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace quorl;
using namespace quorl::test;
using namespace Qt::StringLiterals;

namespace worktree_dialogs_tests {
namespace {

// Widgets added to a shown layout show after the queued call that shows them.
void settleShown() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

// Gives "(none)" both for a label that does not exist and for one that is hidden, so a test can
// check presence and text in one comparison. Visibility is judged relative to the given widget,
// which therefore works for a panel that is never shown itself.
QString labelText(QWidget *in, const QString &key)
{
    settleShown();
    auto *label = in->findChild<QLabel *>(key);
    return label && label->isVisibleTo(in) ? label->text() : u"(none)"_s;
}

// Several buttons may carry the same key, so this passes over hidden ones and returns the first
// that the user could see. Null means the button is not offered. Being disabled makes no
// difference.
QPushButton *button(QWidget *in, const QString &key)
{
    settleShown();
    for (QPushButton *candidate : in->findChildren<QPushButton *>(key))
        if (candidate->isVisibleTo(in))
            return candidate;
    return nullptr;
}

QStringList titles(const QList<KeptWorkEntry> &entries)
{
    QStringList out;
    for (const KeptWorkEntry &entry : entries)
        out << entry.title;
    return out;
}

// ---- the kept-work panel ----

TEST(KeptWork, EntriesCountTheRestOfEachKindAfterFour)
{
    // Branch number i is named after i and has i + 1 commits, so b0 gives the singular "1 commit"
    // and b3 gives "4 commits".
    auto branches = [](int count) {
        QList<LocalRefWork> out;
        for (int i = 0; i < count; ++i)
            out.append({i + 1, u"b%1"_s.arg(i)});
        return out;
    };
    struct Case {
        const char *name;
        LocalWork work;
        QStringList titles;
        QStringList details;
    };
    // Six branches go over the limit of four rows: b0 to b3 are listed and the other two become "2
    // more branches" with an empty detail. Five leave a single one over, which tests the singular.
    LocalWork six;
    six.branches = branches(6);
    LocalWork five;
    five.branches = branches(5);
    // Stashes share one row however many there are. With three of them the title gives the count
    // and the detail names just the first two.
    LocalWork stashes;
    stashes.stashes = {u"one"_s, u"two"_s, u"three"_s};
    LocalWork trees;
    // The title takes the last folder of the path, with either kind of slash and ignoring one at
    // the end, so "C:\work\tree-a\" gives "tree-a". A missing branch reads as "detached", and a
    // count of zero drops its part of the detail.
    trees.worktrees = {{u"topic"_s, 2, 1, u"C:\\work\\tree-a\\"_s}, {std::nullopt, 1, 0, u"/work/tree-b"_s}};
    LocalWork kinds;
    // The remaining kinds in one value. The expected rows also fix their order: deleted branches,
    // then tags, then recovery copies.
    kinds.deleted = {{1, u"gone"_s}};
    kinds.tags = {{3, u"v1"_s}};
    kinds.backups = 1;
    const QList<Case> cases{
        {"six branches",
         six,
         {u"b0"_s, u"b1"_s, u"b2"_s, u"b3"_s, u"2 more branches"_s},
         {u"1 commit not on origin"_s, u"2 commits not on origin"_s, u"3 commits not on origin"_s,
          u"4 commits not on origin"_s, QString()}},
        {"five branches",
         five,
         {u"b0"_s, u"b1"_s, u"b2"_s, u"b3"_s, u"1 more branch"_s},
         {u"1 commit not on origin"_s, u"2 commits not on origin"_s, u"3 commits not on origin"_s,
          u"4 commits not on origin"_s, QString()}},
        {"three stashes", stashes, {u"3 stashes"_s}, {u"one · two"_s}},
        {"worktrees",
         trees,
         {u"tree-a · topic"_s, u"tree-b · detached"_s},
         {u"2 uncommitted changes · 1 commit on no branch"_s, u"1 uncommitted change"_s}},
        {"the other kinds",
         kinds,
         {u"gone"_s, u"v1"_s, u"1 recovery copy"_s},
         {u"Deleted on the server · 1 commit stay here"_s, u"Tag on 3 commits not on origin"_s,
          u"quorl backups keep the files of the commits they pin"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<KeptWorkEntry> entries = keptWorkEntries(c.work, u"origin"_s);
        EXPECT_EQ(titles(entries), c.titles);
        QStringList details;
        for (const KeptWorkEntry &entry : entries)
            details << entry.detail;
        EXPECT_EQ(details, c.details);
        // As long as there is work to list, the title depends only on the checked flag. The
        // remote's name appears in the title only when nothing is left to keep.
        EXPECT_EQ(keptWorkTitle(c.work, u"origin"_s, false), u"Only in this clone · kept"_s);
        EXPECT_EQ(keptWorkTitle(c.work, u"origin"_s, true), u"Checked and kept"_s);
    }
    EXPECT_EQ(keptWorkEntries(six, u"origin"_s).last().icon, AppIcon::branch) << "the more entry keeps its kind's icon";

    // Empty work shows only its header, checked or not.
    for (const bool checked : {false, true}) {
        KeptWork panel(LocalWork{}, u"upstream"_s, checked);
        EXPECT_EQ(labelText(&panel, u"kept-work-title"_s), u"Everything in this clone is also on upstream"_s);
        // The explanation is not created at all for empty work, which is stricter than being
        // hidden.
        EXPECT_EQ(panel.findChild<QLabel *>(u"kept-work-explanation"_s), nullptr);
        EXPECT_TRUE(panel.entries().isEmpty());
    }
}

// ---- the make-lighter dialog ----

LighterAnalysis fullAnalysis()
{
    // Sizes are whole MiB so that the labels are exact: 4 in total, 3 of file content and 1 kept.
    // The ready page then shows 2 MiB afterwards, which fits 4 − 3 + 1. The one local branch gives
    // the kept-work panel something to list.
    LighterAnalysis analysis;
    analysis.remote = u"origin"_s;
    analysis.objectBytes = 4 * 1'048'576;
    analysis.blobBytes = 3 * 1'048'576;
    analysis.keptBytes = 1'048'576;
    LocalWork work;
    work.branches = {{2, u"local"_s}};
    analysis.work = work;
    return analysis;
}

// A dialog whose measuring and conversion wait for the test.
struct LighterDriver {
    // Hands the dialog callbacks that stop at a future. The dialog stays in its measuring or
    // running phase until the test completes the matching completer, so each phase can be
    // inspected without racing real work.
    LighterDriver()
    {
        MakeLighterInputs inputs;
        inputs.name = u"quorl"_s;
        inputs.analyse = [this]() -> QCoro::Task<LighterAnalysis> {
            ++analyses;
            Future<LighterAnalysis> answer = measured.future();
            co_return co_await answer;
        };
        inputs.convert = [this](std::function<void(LighterStep)> onStep) -> QCoro::Task<LighterResult> {
            // Keeping the reporter does two things: the test can send steps through it, and its
            // being set shows that the conversion has begun.
            step = onStep;
            Future<LighterResult> answer = converted.future();
            co_return co_await answer;
        };
        inputs.busy = [this](bool busy) { busyCalls.append(busy); };
        dialog = std::make_unique<MakeLighterDialog>(std::move(inputs));
        // Opens without blocking, so the test goes on while the dialog is up.
        dialog->open();
    }

    QString shown(const QString &key) const { return labelText(dialog.get(), key); }

    Completer<LighterAnalysis> measured;
    Completer<LighterResult> converted;
    std::function<void(LighterStep)> step;
    int analyses = 0;
    QList<bool> busyCalls;
    // Declared last and so destroyed first, while the completers, the list and the counter that
    // its callbacks reach through the driver still exist.
    std::unique_ptr<MakeLighterDialog> dialog;
};

// Follows one successful run through measuring, ready, running and done. The test moves it along
// by completing the two futures and pressing the buttons.
TEST(MakeLighterDialog, MeasuresConvertsStepByStepAndReportsWhatWasFreed)
{
    LighterDriver d;
    EXPECT_EQ(d.dialog->windowTitle(), u"Make quorl lighter"_s);
    EXPECT_EQ(d.dialog->data().phase, LighterPhase::measuring);
    EXPECT_EQ(d.shown(u"make-lighter-measuring"_s), u"Measuring quorl…"_s);
    EXPECT_NE(button(d.dialog.get(), u"make-lighter-cancel"_s), nullptr);
    // Opening the dialog starts the measuring by itself, and does so once.
    EXPECT_EQ(d.analyses, 1);

    d.measured.complete(fullAnalysis());
    ASSERT_TRUE(waitUntil([&] { return d.dialog->data().phase == LighterPhase::ready; }));
    EXPECT_EQ(d.shown(u"lighter-now-size"_s), u"4 MiB"_s);
    EXPECT_EQ(d.shown(u"lighter-content-size"_s), u"3 MiB"_s);
    EXPECT_EQ(d.shown(u"lighter-after-size"_s), u"2 MiB"_s);
    EXPECT_NE(d.dialog->findChild<KeptWork *>(u"kept-work"_s), nullptr);
    EXPECT_EQ(labelText(d.dialog->findChild<KeptWork *>(u"kept-work"_s), u"kept-work-title"_s),
              u"Only in this clone · kept"_s);
    saveShot(d.dialog.get(), u"make-lighter-ready"_s);
    QPushButton *start = button(d.dialog.get(), u"make-lighter-start"_s);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), u"Make lighter"_s);
    start->click();

    // The click only starts the conversion. Waiting for the reporter makes sure that the callback
    // was entered before the phase is checked.
    ASSERT_TRUE(waitUntil([&] { return d.step != nullptr; }));
    EXPECT_EQ(d.dialog->data().phase, LighterPhase::running);
    EXPECT_EQ(d.busyCalls, QList<bool>{true});
    EXPECT_EQ(d.shown(u"make-lighter-step"_s), u"Fetching from origin…"_s) << "no step yet reads as fetching";
    // Nothing closes it meanwhile.
    QTest::keyClick(d.dialog.get(), Qt::Key_Escape);
    d.dialog->close();
    // Both Escape and close() are refused while the conversion runs, and the cancel button is gone
    // as well, so the work cannot lose its dialog halfway.
    EXPECT_TRUE(d.dialog->isVisible());
    EXPECT_EQ(button(d.dialog.get(), u"make-lighter-cancel"_s), nullptr);
    // Each step has its own sentence, and the downloading one names the remote. They are sent one
    // at a time because the label shows only the current step.
    const QList<std::pair<LighterStep, QString>> steps{
        {LighterStep::packing, u"Writing commits, folders and your own work…"_s},
        {LighterStep::verifying, u"Checking that nothing of yours is missing…"_s},
        {LighterStep::downloading, u"Downloading one removed version from origin…"_s},
        {LighterStep::removing, u"Removing earlier versions…"_s},
    };
    for (const auto &[step, line] : steps) {
        d.step(step);
        ASSERT_TRUE(waitUntil([&] { return d.shown(u"make-lighter-step"_s) == line; })) << line.toStdString();
    }
    saveShot(d.dialog.get(), u"make-lighter-running"_s);

    LighterResult result;
    result.before = 4 * 1'048'576;
    result.after = 1'048'576;
    d.converted.complete(result);
    ASSERT_TRUE(waitUntil([&] { return d.dialog->data().phase == LighterPhase::done; }));
    // The window hears exactly one true and one false. The extra parentheses are needed because
    // the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(d.busyCalls, (QList<bool>{true, false}));
    EXPECT_EQ(d.shown(u"make-lighter-done"_s), u"4 MiB → 1 MiB"_s);
    // 4 MiB before and 1 MiB after leave 3 MiB freed.
    EXPECT_EQ(d.shown(u"make-lighter-freed"_s),
              u"3 MiB freed. Earlier versions download from origin when they are opened."_s);
    // The panel now shows the result's work instead of the analysis's. The result was given none,
    // so the branch listed on the ready page is gone and the header for empty work appears.
    EXPECT_EQ(labelText(d.dialog->findChild<KeptWork *>(u"kept-work"_s), u"kept-work-title"_s),
              u"Everything in this clone is also on origin"_s);
    saveShot(d.dialog.get(), u"make-lighter-done"_s);
    button(d.dialog.get(), u"make-lighter-close"_s)->click();
    // Closing only hides the dialog. The driver still owns it, so it can be asked about its state
    // afterwards.
    EXPECT_FALSE(d.dialog->isVisible());
}

// Each row changes the same full analysis in one or two ways and names the one message that must
// show, along with the main button's text.
TEST(MakeLighterDialog, ReadyOffersWhatTheAnalysisAllows)
{
    struct Case {
        const char *name;
        bool partial;
        std::optional<QString> refusal;
        bool interrupted;
        bool remote;
        QString key;
        QString text;
        QString primary;  // empty: only "Close"
    };
    const QString problem = u"This clone has no remote to download earlier versions from."_s;
    // The order of precedence shows in the fourth row: a clone that is both interrupted and
    // refused shows the refusal and offers no "Finish". Without a remote name the explanation
    // falls back to "the remote".
    const QList<Case> cases{
        {"already partial", true, std::nullopt, false, true, u"make-lighter-partial"_s,
         u"This clone already keeps earlier file versions on origin and downloads them when they are opened. It uses "
         u"4 MiB."_s,
         QString()},
        {"a problem", false, problem, false, true, u"make-lighter-problem"_s, problem, QString()},
        {"interrupted", false, std::nullopt, true, true, u"make-lighter-interrupted"_s,
         u"An earlier run stopped before it finished. Running it again checks this clone, then completes or undoes "
         u"that run; nothing of yours is lost either way."_s,
         u"Finish"_s},
        {"interrupted with a problem", false, problem, true, true, u"make-lighter-problem"_s, problem, QString()},
        {"no remote named", false, std::nullopt, false, false, u"make-lighter-explanation"_s,
         u"Removes earlier versions of files that the remote keeps, such as old golden images. They download again "
         u"when a commit’s diff or image comparison opens them."_s,
         u"Make lighter"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LighterDriver d;
        // Starts from a complete analysis each time, so a difference in the page comes from the
        // fields set below.
        LighterAnalysis analysis = fullAnalysis();
        analysis.partial = c.partial;
        analysis.refusal = c.refusal;
        analysis.interrupted = c.interrupted;
        if (!c.remote)
            analysis.remote.reset();
        d.measured.complete(analysis);
        ASSERT_TRUE(waitUntil([&] { return d.dialog->data().phase == LighterPhase::ready; }));
        EXPECT_EQ(d.shown(c.key), c.text);
        QPushButton *start = button(d.dialog.get(), u"make-lighter-start"_s);
        // When nothing can be started, the start button must be absent or hidden and a close
        // button must take its place.
        if (c.primary.isEmpty()) {
            EXPECT_EQ(start, nullptr);
            EXPECT_NE(button(d.dialog.get(), u"make-lighter-close"_s), nullptr);
        } else {
            ASSERT_NE(start, nullptr);
            EXPECT_EQ(start->text(), c.primary);
        }
        // Looks for the widget itself, not whether it is visible, so the size figures may not even
        // exist on the pages that show a problem, an interruption or a partial clone.
        const bool figures = d.dialog->findChild<QWidget *>(u"lighter-now"_s) != nullptr;
        EXPECT_EQ(figures, c.key == u"make-lighter-explanation") << "figures only for a plain conversion";
    }
}

TEST(MakeLighterDialog, FailuresAndLateAnswersChangeNothingElse)
{
    {
        // Closed while measuring: the answer that comes later is dropped.
        LighterDriver d;
        button(d.dialog.get(), u"make-lighter-cancel"_s)->click();
        EXPECT_FALSE(d.dialog->isVisible());
        d.measured.complete(fullAnalysis());
        // A fixed wait, because there is no change to wait for: the late answer gets time to
        // arrive and must leave the phase as it was.
        QTest::qWait(20);
        EXPECT_EQ(d.dialog->data().phase, LighterPhase::measuring);
    }
    {
        LighterDriver d;
        d.measured.completeError(GitFailure(u"Git could not read the object store."_s));
        ASSERT_TRUE(waitUntil([&] { return d.dialog->data().phase == LighterPhase::failed; }));
        // The failure's own sentence is shown unchanged.
        EXPECT_EQ(d.shown(u"make-lighter-error"_s), u"Git could not read the object store."_s);
        EXPECT_NE(button(d.dialog.get(), u"make-lighter-close"_s), nullptr);
    }
    {
        // A failing conversion still tells the window it ended.
        LighterDriver d;
        d.measured.complete(fullAnalysis());
        // The start button exists only once the analysis has been shown, so it is awaited before
        // it is clicked.
        ASSERT_TRUE(waitUntil([&] { return button(d.dialog.get(), u"make-lighter-start"_s) != nullptr; }));
        button(d.dialog.get(), u"make-lighter-start"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return d.step != nullptr; }));
        d.converted.completeError(GitFailure(u"Could not make this clone lighter; it is as it was."_s));
        ASSERT_TRUE(waitUntil([&] { return d.dialog->data().phase == LighterPhase::failed; }));
        // The false must follow on failure too, otherwise the window would go on believing that a
        // conversion is running.
        EXPECT_EQ(d.busyCalls, (QList<bool>{true, false}));
        EXPECT_EQ(d.shown(u"make-lighter-error"_s), u"Could not make this clone lighter; it is as it was."_s);
    }
    // The freed size never goes below zero: growing from 100 to 300 frees 0. A negative size
    // afterwards counts as zero, so 100 to −5 frees 100 and not 105.
    LighterResult grew;
    grew.before = 100;
    grew.after = 300;
    EXPECT_EQ(lighterFreedBytes(grew), 0);
    grew.after = -5;
    EXPECT_EQ(lighterFreedBytes(grew), 100);
}

// ---- the prune dialog ----

StrandedHead head(const QString &path, int count = 2)
{
    // The commit is the same for each head, so its short form in the expected texts is always
    // 0123456. Only the path tells two heads apart.
    return StrandedHead{path, u"0123456789abcdef0123456789abcdef01234567"_s, count};
}

// A dialog whose loads and keeps the test answers one by one.
struct PruneDriver {
    // Unlike the lighter dialog, this one loads and keeps repeatedly. Each call therefore gets a
    // completer of its own, and the length of the lists tells how many calls were made.
    PruneDriver()
    {
        PruneWorktreesInputs inputs;
        inputs.load = [this]() -> QCoro::Task<PruneLoad> {
            // Shared by the list and the waiting coroutine. It is added before the wait begins, so
            // the test can find it as soon as the call has been made.
            auto gate = std::make_shared<Completer<PruneLoad>>();
            loads.append(gate);
            Future<PruneLoad> answer = gate->future();
            co_return co_await answer;
        };
        inputs.keep = [this](StrandedHead kept, QString name) -> QCoro::Task<> {
            // The request is noted before the wait, which lets a test check the path and name
            // while the dialog is still busy.
            keeps.append({kept.path, name});
            auto gate = std::make_shared<Completer<void>>();
            keepGates.append(gate);
            Future<void> done = gate->future();
            co_await done;
        };
        dialog = std::make_unique<PruneWorktreesDialog>(std::move(inputs));
        dialog->open();
    }
    // Completes the newest load and waits until the dialog has taken it in. It has to return void
    // for the ASSERT macros, and a failed one leaves only this helper, not the test that called
    // it.
    void answer(PruneLoad load)
    {
        ASSERT_FALSE(loads.isEmpty());
        loads.last()->complete(std::move(load));
        ASSERT_TRUE(waitUntil([&] { return !dialog->data().busy; }));
    }
    // Finds the button whether or not it is enabled, since most tests ask exactly that.
    QPushButton *prune() const { return dialog->findChild<QPushButton *>(u"confirm-prune-worktrees"_s); }
    QString shown(const QString &key) const { return labelText(dialog.get(), key); }

    QList<std::shared_ptr<Completer<PruneLoad>>> loads;
    QList<std::shared_ptr<Completer<void>>> keepGates;
    QList<std::pair<QString, QString>> keeps;
    // Last for the same reason as in the lighter driver: it must go before the lists that its
    // callbacks append to.
    std::unique_ptr<PruneWorktreesDialog> dialog;
};

// Walks through the whole cycle: a load finds two stranded heads, keeping one fails, keeping the
// other succeeds, and the last load finds none. Each keep, failed or not, is followed by a fresh
// load, and pruning is possible only after the last.
TEST(PruneWorktreesDialog, KeepsStrandedHeadsOnABranchBeforeItOffersToPrune)
{
    PruneDriver d;
    EXPECT_EQ(d.dialog->windowTitle(), u"Prune stale worktree metadata?"_s);
    EXPECT_EQ(d.shown(u"prune-preview"_s), u"Reading worktree metadata…"_s);
    EXPECT_FALSE(d.prune()->isEnabled());
    QTest::keyClick(d.dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(d.dialog->isVisible()) << "busy: nothing closes it";

    const QString preview = u"Removing worktrees/gone: gitdir file points to non-existent location"_s;
    // The two paths differ on purpose: "/work/gone/" has a last folder to name a branch after,
    // while "/" has none. Their counts of 2 and 1 test plural and singular.
    d.answer({preview, {head(u"/work/gone/"_s), head(u"/"_s, 1)}});
    EXPECT_EQ(d.shown(u"prune-preview"_s), preview);
    EXPECT_EQ(d.shown(u"prune-preview-note"_s), u"Only Git metadata of worktrees whose folders are gone is removed."_s);
    ASSERT_TRUE(d.dialog->findChild<QWidget *>(u"stranded-heads"_s)->isVisibleTo(d.dialog.get()));
    EXPECT_EQ(d.shown(u"stranded-head-0"_s),
              u"/work/gone/: detached HEAD 0123456 has 2 commits that no branch, tag or remote contains"_s);
    EXPECT_EQ(d.shown(u"stranded-head-1"_s),
              u"/: detached HEAD 0123456 has 1 commit that no branch, tag or remote contains"_s);
    EXPECT_FALSE(d.prune()->isEnabled()) << "a head would be stranded";
    auto *first = d.dialog->findChild<QLineEdit *>(u"stranded-branch-0"_s);
    auto *second = d.dialog->findChild<QLineEdit *>(u"stranded-branch-1"_s);
    // The suggested name takes the last folder and ignores the slash at the end.
    EXPECT_EQ(first->text(), u"recovered/gone"_s);
    EXPECT_EQ(second->text(), u"recovered/0123456"_s) << "no segment: the short commit";
    saveShot(d.dialog.get(), u"prune-worktrees-stranded"_s);

    // A blank name is refused without a call.
    first->clear();
    // Sent as key presses because they raise textEdited as a user's typing does, which setText
    // would not.
    QTest::keyClicks(first, u"  "_s);
    d.dialog->findChild<QPushButton *>(u"stranded-keep-0"_s)->click();
    EXPECT_EQ(d.shown(u"prune-error"_s), u"Name the branch that keeps these commits."_s);
    // The check comes before the callback, so no request may have been noted.
    EXPECT_TRUE(d.keeps.isEmpty());

    // A name typed survives a reload in which the head is still stranded; a failing keep shows
    // its sentence under the list read again.
    first->clear();
    QTest::keyClicks(first, u"keep/gone"_s);
    // Typed at the end of the suggested name, giving "recovered/0123456-x". This head is not being
    // kept yet, so its edit is what has to survive the reload.
    QTest::keyClicks(second, u"-x"_s);
    // Enter in a name field does the same as the keep button beside it.
    QTest::keyClick(first, Qt::Key_Return);
    ASSERT_EQ(d.keeps.size(), 1);
    EXPECT_EQ(d.keeps[0], (std::pair<QString, QString>{u"/work/gone/"_s, u"keep/gone"_s}));
    EXPECT_TRUE(d.dialog->data().busy);
    // The fields are locked while a keep is running, so the name cannot change under the request.
    EXPECT_FALSE(d.dialog->findChild<QLineEdit *>(u"stranded-branch-0"_s)->isEnabled());
    d.keepGates[0]->completeError(GitFailure(u"A branch named keep/gone already exists."_s));
    // The failed keep makes the dialog read the list again, and this second load has to be
    // answered before it is usable.
    ASSERT_TRUE(waitUntil([&] { return d.loads.size() == 2; }));
    d.answer({preview, {head(u"/work/gone/"_s), head(u"/"_s, 1)}});
    // The message comes from the keep, not from the load, so a successful reload must not wipe it.
    EXPECT_EQ(d.shown(u"prune-error"_s), u"A branch named keep/gone already exists."_s);
    // Names are looked up by worktree path. Both the stored name and the field that shows it must
    // still hold the edit.
    EXPECT_EQ(d.dialog->branchName(u"/"_s), u"recovered/0123456-x"_s);
    EXPECT_EQ(d.dialog->findChild<QLineEdit *>(u"stranded-branch-1"_s)->text(), u"recovered/0123456-x"_s);

    // Once nothing is stranded, "Prune" closes the dialog with the reviewed text.
    d.dialog->findChild<QPushButton *>(u"stranded-keep-1"_s)->click();
    ASSERT_EQ(d.keeps.size(), 2);
    d.keepGates[1]->complete();
    ASSERT_TRUE(waitUntil([&] { return d.loads.size() == 3; }));
    d.answer({preview, {}});
    // Unlike after the failed keep, nothing may be left of the earlier error once a keep has
    // succeeded.
    EXPECT_EQ(d.shown(u"prune-error"_s), u"(none)"_s);
    EXPECT_FALSE(d.dialog->findChild<QWidget *>(u"stranded-heads"_s)->isVisibleTo(d.dialog.get()));
    ASSERT_TRUE(d.prune()->isEnabled());
    d.prune()->click();
    EXPECT_FALSE(d.dialog->isVisible());
    // The answer is the preview text the user saw, which lets the caller know exactly what was
    // agreed to.
    EXPECT_EQ(d.dialog->answer(), preview);
}

// Two ways to end up without a prune: an empty preview, and a first load that fails. Only the
// first may claim that there is no stale metadata.
TEST(PruneWorktreesDialog, NothingToPruneAndAFailingFirstLoadOfferNoPrune)
{
    {
        PruneDriver d;
        d.answer({QString(), {}});
        EXPECT_EQ(d.shown(u"prune-preview"_s), u"No stale worktree metadata."_s);
        EXPECT_FALSE(d.prune()->isEnabled());
    }
    PruneDriver d;
    d.loads.last()->completeError(GitFailure(u"fatal: not a git repository"_s));
    ASSERT_TRUE(waitUntil([&] { return !d.dialog->data().busy; }));
    // The load failed, so there is no preview to show. The placeholder stays and the error appears
    // beside it.
    EXPECT_EQ(d.shown(u"prune-preview"_s), u"Reading worktree metadata…"_s);
    EXPECT_EQ(d.shown(u"prune-error"_s), u"fatal: not a git repository"_s);
    EXPECT_FALSE(d.prune()->isEnabled());
    QPushButton *cancel = d.dialog->findChild<QPushButton *>(u"prune-cancel"_s);
    // A failed load must end the busy state, or the dialog could not be closed any more.
    ASSERT_TRUE(cancel->isEnabled());
    cancel->click();
    EXPECT_FALSE(d.dialog->isVisible());
    // No value means cancelled, which differs from an answer that holds a text.
    EXPECT_EQ(d.dialog->answer(), std::nullopt);
}

TEST(WorktreeNotices, NameWhatARemovalLeavesBehind)
{
    // The two worktrees differ in branchRef: the detached one has a text in branch, "Detached
    // HEAD", but no reference.
    GitWorktree onBranch;
    onBranch.branch = u"topic"_s;
    onBranch.branchRef = u"refs/heads/topic"_s;
    GitWorktree detached;
    detached.branch = u"Detached HEAD"_s;
    EXPECT_EQ(worktreeCommitsNotice(onBranch, 0), u"The branch and its commits stay in the repository."_s);
    EXPECT_EQ(worktreeCommitsNotice(detached, 0), u"Its commit stays reachable from a branch, tag or remote."_s);
    // With commits that only this HEAD reaches, the notice changes from reassurance to advice. The
    // count picks "1 commit" or "3 commits".
    EXPECT_EQ(worktreeCommitsNotice(detached, 1),
              u"1 commit only this detached HEAD reaches will be kept by a recovery copy. Create a branch first to "
              u"keep them in your history."_s);
    EXPECT_TRUE(worktreeCommitsNotice(detached, 3).startsWith(u"3 commits only"_s));
    // Without a health problem there is no sentence at all, not an empty one.
    EXPECT_EQ(worktreeHealthNotice(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace worktree_dialogs_tests
