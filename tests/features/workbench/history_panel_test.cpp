/*
 * Drives a HistoryPanel over a temporary git repository and checks what it shows, what it asks of
 * its owner and how many git log processes it starts. The fixture's open() imports a linear
 * history, reads it into a RepositoryModel, clears the spawner's counts and only then makes the
 * panel, so a test can tell the panel's own reads from the model's. The fixture also plays the
 * owning page: it stores the commit that the panel wants selected and hands it back through
 * setInputs(). Loading and searching are asynchronous, so tests wait on the panel's state with
 * waitUntil() before they compare results.
 */
#include "features/workbench/presentation/history_panel.h"

#include "core/git/git_service.h"
#include "features/git_workflow/presentation/workflow_prompts.h"
#include "shared/kit/confirm_action.h"
#include "shared/theme/app_theme_builder.h"

#include "gated_spawner.h"
#include "history_repo.h"
#include "support/run_task.h"

#include <QApplication>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {
namespace {

using namespace quorl::test;
using namespace std::chrono_literals;

// There is no SetUp(): a test picks its own history length and calls open() itself, after filling
// moreActions if it needs more operations.
class HistoryPanelTest : public ::testing::Test {
protected:
    void open(int commits, std::optional<QString> ref = std::nullopt, std::optional<QString> initialSelected = std::nullopt)
    {
        importLinearHistory(repo, commits);
        // Git refuses to write a commit without an identity, and the revert test makes one.
        // Setting it in the repository keeps that from depending on the machine's git
        // configuration files.
        repo.git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Ann")});
        repo.git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("ann@example.com")});
        service = std::make_unique<GitService>(&spawner);
        repository = runTask(service->open(repo.path()));
        model = std::make_unique<RepositoryModel>(service.get(), repository, false);
        refresh();
        // The model's opening read goes through the same spawner. Cleared here, the counts start
        // at zero for the panel, and a first page taken from the snapshot leaves logs() at 0.
        spawner.counts.clear();
        applyAppTheme(&window, buildAppTheme(Brightness::light, AppThemeContrast::standard));
        window.resize(900, 600);
        HistoryPanelActions actions;
        // The panel receives its actions in the constructor, so a test must set moreActions before
        // it calls open().
        if (moreActions)
            moreActions(actions);
        currentRef = ref;
        selected = initialSelected;
        panel = new HistoryPanel(model.get(), ref, selected, actions, &window);
        // The panel only asks for a selection; it takes effect when the owner passes it back.
        // currentRef is read at the time of the signal, so a selection made after a branch change
        // keeps that branch.
        QObject::connect(panel, &HistoryPanel::selectCommitRequested, [this](const GitCommit &commit) {
            this->selected = commit.oid;
            panel->setInputs(model.get(), currentRef, selected);
        });
        QObject::connect(panel, &HistoryPanel::historyRefRequested,
                         [this](std::optional<QString> ref) { chosenRefs << ref.value_or(u"none"_qs); });
        // This is connected after the constructor has run, so a list announced during construction
        // would leave handed at -1 and the wait below would time out.
        QObject::connect(panel, &HistoryPanel::commitsLoaded,
                         [this](const QList<GitCommit> &list) { handed = int(list.size()); });
        panel->resize(900, 600);
        window.show();
        // Both conditions are needed: the first makes the panel's data readable, the second shows
        // that the page was told of the commits. An empty list would pass too, as handed would be
        // 0.
        ASSERT_TRUE(waitUntil([&] { return panel->hasFeature() && handed >= 0; }));
    }
    void refresh() { refreshModel(*model); }
    // The order follows who uses whom: the spawner is released before anything that may still wait
    // for it, the panel goes before the model it points to, and the model before its service. The
    // panel is deleted by hand because its parent window lives until the fixture is destroyed,
    // after the model is gone. A test that never called open() has a null panel and a null
    // service, and both are handled.
    void TearDown() override
    {
        spawner.release();
        delete panel;
        model.reset();
        if (service)
            runTask(service->dispose());
    }
    int logs() const { return spawner.count(QStringLiteral("log")); }
    // panel is null until open() has run, so this and the two helpers below may be called only
    // after it.
    const HistoryPanelData &data() { return *panel->bloc().data(); }
    // Looking at loading alone would report idle during the typing pause, when a search is due but
    // has not started.
    bool idle() { return !data().loading && !panel->searchPending(); }
    // Sends one key event for each character, so a three-letter text makes three separate edits.
    void type(const QString &text) { QTest::keyClicks(panel->searchBox()->edit(), text); }

    TestRepo repo;
    // Declared before the service, which keeps its address, and so destroyed after it.
    GatedSpawner spawner;
    std::unique_ptr<GitService> service;
    GitRepository repository;
    std::unique_ptr<RepositoryModel> model;
    QWidget window;
    HistoryPanel *panel = nullptr;
    // The page's side of the selection: written by the signal handler in open(), and also the
    // value a test hands to setInputs().
    std::optional<QString> selected;
    std::optional<QString> currentRef;
    QStringList chosenRefs;
    // Stays at -1 until the first commitsLoaded, which keeps "nothing handed over yet" apart from
    // an empty list.
    int handed = -1;
    // Hands the panel more of the page's operations before it is made.
    std::function<void(HistoryPanelActions &)> moreActions;
};

// The menu rows by label: (enabled, tooltip).
QMap<QString, std::pair<bool, QString>> menuRows(const std::vector<AppMenuEntry<CommitChoice>> &entries)
{
    QMap<QString, std::pair<bool, QString>> rows;
    // Entries that are not items are skipped. Labels must differ within a menu, because insert()
    // keeps only the later of two equal keys.
    for (const AppMenuEntry<CommitChoice> &entry : entries)
        if (const auto *item = std::get_if<AppMenuItem<CommitChoice>>(&entry))
            rows.insert(item->label, {item->enabled, item->tooltip});
    return rows;
}

TEST_F(HistoryPanelTest, TheFirstPageComesFromTheSnapshotAndIsHandedToThePage)
{
    open(150);
    EXPECT_EQ(data().commits.size(), 150);
    EXPECT_EQ(handed, 150);
    // No log has run since the counts were cleared, so the 150 commits must come from what the
    // model had already read.
    EXPECT_EQ(logs(), 0);
    // Renders now instead of waiting for the panel to do it, so that the labels read below match
    // the current data.
    panel->render();
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("150 commits"));
    EXPECT_EQ(panel->graph()->footerText(), QStringLiteral("End of loaded history"));
}

TEST_F(HistoryPanelTest, TypingQuicklySearchesOnceAfterThePause)
{
    open(30);
    // The three edits fall within one pause. A search for each key would bring logs() to 3 instead
    // of 1.
    type(QStringLiteral("com"));
    EXPECT_TRUE(panel->searchPending());
    EXPECT_EQ(logs(), 0);
    // Waiting for the search as well as for idle makes sure that the result belongs to the typed
    // text and not to the first page.
    ASSERT_TRUE(waitUntil([&] { return idle() && data().search; }));
    EXPECT_EQ(logs(), 1);
    EXPECT_EQ(data().search->text, QStringLiteral("com"));
    panel->render();
    // The imported messages read "commit 1" to "commit 30", so "com" matches all 30.
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("30 matches"));
    // Enter applies at once; the same search again applies nothing.
    QTest::keyClick(panel->searchBox()->edit(), Qt::Key_Return);
    EXPECT_FALSE(panel->searchPending());
    // Gives an unwanted second search time to start; without the wait the count below could be
    // read too early to notice it.
    nothingMoreWithin(20ms);
    EXPECT_EQ(logs(), 1);
    // The clear button returns at once to the snapshot's history.
    panel->searchBox()->clearButton()->click();
    // Checked without waiting, so clearing has to restore the snapshot's commits within the click
    // itself, and the log count stays at 1.
    EXPECT_FALSE(data().search);
    EXPECT_EQ(data().commits.size(), 30);
    EXPECT_EQ(logs(), 1);
}

TEST_F(HistoryPanelTest, TheTextIsTrimmedExceptForContentSearches)
{
    open(12);
    const struct {
        CommitSearchField field;
        const char *typed;
        std::optional<QString> applied;
    } cases[] = {
        {CommitSearchField::message, "  word  ", QStringLiteral("word")},
        {CommitSearchField::content, "  word  ", QStringLiteral("  word  ")},
        {CommitSearchField::message, "   ", std::nullopt},
        {CommitSearchField::content, "   ", QStringLiteral("   ")},
    };
    // The cases share one panel, so each starts from the search left by the one before. The blank
    // message case therefore also shows that an existing search is dropped: it follows a content
    // search and must end with none.
    for (const auto &c : cases) {
        panel->searchBox()->edit()->setText(QString::fromUtf8(c.typed));
        panel->searchIn(c.field);
        // The second argument applies the search at once, without the typing pause.
        panel->searchFor(panel->searchBox()->edit()->text(), true);
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        // Having no search is compared as an empty optional, which keeps it apart from a search
        // for blank text.
        EXPECT_EQ(data().search ? std::optional<QString>(data().search->text) : std::nullopt, c.applied) << c.typed;
    }
}

TEST_F(HistoryPanelTest, AFieldChangeWithoutTextOnlyChangesTheHint)
{
    open(12);
    panel->searchIn(CommitSearchField::author);
    EXPECT_FALSE(data().search);
    // With an empty box there is nothing to look for in the new field, so the change starts no git
    // process.
    EXPECT_EQ(logs(), 0);
    EXPECT_EQ(panel->searchBox()->edit()->placeholderText(), QStringLiteral("Author name or email"));
    EXPECT_EQ(data().searchField, CommitSearchField::author);
}

TEST_F(HistoryPanelTest, NothingIsScheduledWhileAnInputMethodComposes)
{
    open(12);
    // An event with preedit text and no commit string leaves the edit composing: "k" is shown but
    // is not yet part of its text.
    QInputMethodEvent composing(QStringLiteral("k"), {});
    QApplication::sendEvent(panel->searchBox()->edit(), &composing);
    panel->searchFor(QStringLiteral("k"));
    // searchFor() without its second argument would normally start the pause; during a composition
    // it must not, or half-typed input would be searched.
    EXPECT_FALSE(panel->searchPending());
    QInputMethodEvent committed;
    // The empty preedit with a commit string ends the composition. The test does not call
    // searchFor() again, so the edit's own change has to schedule the search.
    committed.setCommitString(QStringLiteral("か"));
    QApplication::sendEvent(panel->searchBox()->edit(), &committed);
    EXPECT_TRUE(panel->searchPending());
}

TEST_F(HistoryPanelTest, MessagesForNoMatchesAndAMissingCommit)
{
    open(12);
    panel->searchIn(CommitSearchField::author);
    panel->searchBox()->edit()->setText(QStringLiteral("nobody"));
    panel->searchFor(QStringLiteral("nobody"), true);
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(panel->messageText(), QStringLiteral("No commits match “nobody” in author."));
    // Ends the search first, so that the next message is about the missing commit and not about
    // the unmatched text.
    panel->searchBox()->clearButton()->click();
    // A well-formed id that the history does not hold. The message shortens it to its first eight
    // digits and gives the number of commits looked through.
    panel->setInputs(model.get(), std::nullopt, QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    ASSERT_TRUE(waitUntil([&] { return data().missing.has_value(); }));
    EXPECT_EQ(panel->messageText(), QStringLiteral("Commit 01234567 is not in the 12 loaded commits."));
}

TEST_F(HistoryPanelTest, JumpToHeadSelectsItOrSaysWhereItIsNot)
{
    open(12);
    panel->jumpToHead();
    // selected is filled by the fixture's handler, so this waits for the panel to ask its owner
    // for the selection.
    ASSERT_TRUE(waitUntil([&] { return selected.has_value(); }));
    EXPECT_EQ(*selected, repo.head());
    // On a branch that does not hold HEAD.
    repo.git({QStringLiteral("branch"), QStringLiteral("old"), QStringLiteral("HEAD~3")});
    repo.commitFile(QStringLiteral("n.txt"), "n\n", QStringLiteral("newer"));
    // The model must read the new branch and the new HEAD before the panel is pointed at them.
    refresh();
    currentRef = QStringLiteral("refs/heads/old");
    panel->setInputs(model.get(), currentRef, selected);
    ASSERT_TRUE(waitUntil([&] { return idle() && !data().commits.isEmpty(); }));
    panel->jumpToHead();
    ASSERT_TRUE(waitUntil([&] { return data().error.has_value(); }));
    EXPECT_EQ(*data().error, QStringLiteral("HEAD is not on this branch. Choose All branches to find it."));
}

TEST_F(HistoryPanelTest, CountsAndRefOptions)
{
    // These helpers are static, so the test needs neither a repository nor a panel. The arguments
    // choose the wording: the second turns commits into matches, the third adds "loaded", and a
    // count of 1 takes the singular.
    EXPECT_EQ(HistoryPanel::countText(1, false, true), QStringLiteral("1 commit loaded"));
    EXPECT_EQ(HistoryPanel::countText(3, true, false), QStringLiteral("3 matches"));
    EXPECT_EQ(HistoryPanel::countText(1, true, false), QStringLiteral("1 match"));
    GitSnapshot snapshot;
    snapshot.references = {{QStringLiteral("refs/heads/main"), QStringLiteral("a")},
                           {QStringLiteral("refs/remotes/origin/main"), QStringLiteral("a")},
                           {QStringLiteral("refs/tags/v1"), QStringLiteral("a")}};
    // The chosen branch is not among the snapshot's references. It still gets an option, placed
    // last, so that the current choice can be shown after its branch is gone.
    const auto options = HistoryPanel::refOptions(snapshot, QStringLiteral("refs/heads/gone"));
    QStringList labels;
    for (const auto &option : options)
        labels << option.label;
    EXPECT_EQ(labels, (QStringList{QStringLiteral("All branches"), QStringLiteral("main"), QStringLiteral("origin/main"),
                                   QStringLiteral("v1"), QStringLiteral("gone")}));
    // The empty value of the first option stands for no particular ref.
    EXPECT_EQ(options.front().value, QString());
}

TEST_F(HistoryPanelTest, ANarrowToolbarPutsTheSearchOnItsOwnRow)
{
    open(3);
    auto *grid = static_cast<QGridLayout *>(panel->toolbar()->layout());
    auto rowOf = [&](QWidget *widget) {
        // getItemPosition() leaves row alone for an index outside the layout, so a widget missing
        // from the grid gives -1 and matches neither expected row.
        int row = -1, column, rows, columns;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rows, &columns);
        return row;
    };
    // 640 is the narrowest width that keeps one row; one pixel less moves the search to row 1.
    panel->resize(640, 400);
    QApplication::processEvents();
    EXPECT_EQ(rowOf(panel->searchBox()), 0);
    panel->resize(639, 400);
    ASSERT_TRUE(waitUntil([&] { return rowOf(panel->searchBox()) == 1; }));
}

TEST_F(HistoryPanelTest, RevertRunsAfterTheConfirmationAndResetsTheHistory)
{
    moreActions = [&](HistoryPanelActions &actions) {
        // Stands in for the page's own handler: it passes the panel's title, detail, refs and step
        // to the real confirmation, so the git work starts only after the dialog is accepted.
        actions.confirmWorkflow = [this](QString title, QString detail, QStringList refs,
                                         std::function<QCoro::Task<>(WorkflowPlan)> step) -> QCoro::Task<bool> {
            QCoro::Task<bool> confirming = confirmWorkflow(&window, model.get(), title, step, detail, refs, true);
            const bool ran = co_await confirming;
            co_return ran;
        };
    };
    open(5);
    // Copied, because the list is replaced when the history is read again. Index 0 is the newest
    // commit, and reverting the tip cannot conflict with later changes.
    const GitCommit target = data().commits[0];
    panel->integrate(target, GitOperation::revert);
    ConfirmActionDialog *dialog = nullptr;
    // The dialog opens asynchronously and nothing returns it to the test, so it is looked for
    // among the visible top-level widgets until it appears.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<ConfirmActionDialog *>(widget); found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    }));
    EXPECT_TRUE(dialog->windowTitle().startsWith(QStringLiteral("Revert ") + target.oid.left(8)));
    dialog->confirmButton()->click();
    // Asks git itself for the tip's subject, so the commit is known to exist whatever the panel
    // shows. Git titles it Revert "commit 5".
    ASSERT_TRUE(waitUntil([&] { return repo.gitText({QStringLiteral("log"), QStringLiteral("-1"),
                                                     QStringLiteral("--format=%s")})
                                           .startsWith(u"Revert"); }))
        << data().error.value_or(u"no error"_qs).toStdString();
    // The commit exists before the model has read it. The wait ends when the operation is over and
    // the panel lists the five imported commits plus the revert.
    ASSERT_TRUE(waitUntil([&] { return !model->busy() && data().commits.size() == 6; }));
    EXPECT_FALSE(data().error);
}

TEST_F(HistoryPanelTest, EntriesWithoutTheirOperationAreDisabledWithTheReason)
{
    QList<std::pair<QString, QString>> compared;
    // Only the comparison is supplied, so the other entries that need an operation have to explain
    // why they are disabled.
    moreActions = [&](HistoryPanelActions &actions) {
        actions.compareCommits = [&](QString from, QString to) -> QCoro::Task<> {
            compared.append({from, to});
            co_return;
        };
    };
    open(5, std::nullopt, std::nullopt);
    // The third newest of five, so it differs from HEAD and comparing the two makes sense.
    const GitCommit older = data().commits[2];
    const auto rows = menuRows(panel->graph()->menuItems(older));
    struct Case {
        QString label;
        bool enabled;
        QString tooltip;
    };
    const Case cases[] = {
        {u"Switch to this commit (detached HEAD)…"_qs, false, u"Switching to a commit is not available yet."_qs},
        {u"New worktree at this commit…"_qs, false, u"Making a worktree at a commit is not available yet."_qs},
        {u"Compare with HEAD"_qs, true, QString()},
        {u"Copy commit hash"_qs, true, QString()},
        {u"Create branch here…"_qs, false, u"Creating a branch from the history is not available here."_qs},
        {u"Revert…"_qs, false, u"Reviewed commit actions are not available here."_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        ASSERT_TRUE(rows.contains(c.label));
        EXPECT_EQ(rows[c.label].first, c.enabled);
        EXPECT_EQ(rows[c.label].second, c.tooltip);
    }

    // The built menu carries the reason as the row's tooltip, and a disabled row does nothing.
    std::unique_ptr<AppMenu> menu(buildAppMenu<CommitChoice>(
        nullptr, panel->graph()->menuItems(older),
        [&](const CommitChoice &choice) { panel->graph()->act(choice, older); }));
    EXPECT_TRUE(menu->toolTipsVisible());
    QAction *switching = nullptr;
    QAction *compare = nullptr;
    // Rows are found by the label property on the action, not by its displayed text.
    for (QAction *action : menu->actions()) {
        if (action->property("appMenuLabel").toString() == u"Switch to this commit (detached HEAD)…")
            switching = action;
        if (action->property("appMenuLabel").toString() == u"Compare with HEAD")
            compare = action;
    }
    ASSERT_TRUE(switching && compare);
    EXPECT_EQ(switching->toolTip(), u"Switching to a commit is not available yet."_qs);
    EXPECT_FALSE(switching->isEnabled());
    compare->trigger();
    // The trigger passes through the graph's act() to a coroutine, so the result is awaited and
    // not read at once.
    ASSERT_TRUE(waitUntil([&] { return !compared.isEmpty(); }));
    // The older commit is the "from" side and HEAD the "to" side; swapping them would turn the
    // diff around.
    EXPECT_EQ(compared.first(), std::make_pair(older.oid, u"HEAD"_qs));
}

TEST_F(HistoryPanelTest, AnEntryTheOwnerListensToIsEnabledAndHandsItTheCommit)
{
    open(5, std::nullopt, std::nullopt);
    const GitCommit older = data().commits[2];
    QStringList switched;
    QStringList worktrees;
    // Connecting to the signal is enough to enable the entry; no action is passed to the panel for
    // it.
    QObject::connect(panel, &HistoryPanel::switchToCommitRequested,
                     [&](const GitCommit &commit) { switched << commit.oid; });
    const auto rows = menuRows(panel->graph()->menuItems(older));
    EXPECT_EQ(rows[u"Switch to this commit (detached HEAD)…"_qs], std::make_pair(true, QString()));
    EXPECT_EQ(rows[u"New worktree at this commit…"_qs],
              std::make_pair(false, u"Making a worktree at a commit is not available yet."_qs));
    QObject::connect(panel, &HistoryPanel::worktreeAtCommitRequested,
                     [&](const GitCommit &commit) { worktrees << commit.oid; });
    // The menu is asked for again because rows was filled before this second connection and does
    // not change with it.
    EXPECT_TRUE(menuRows(panel->graph()->menuItems(older))[u"New worktree at this commit…"_qs].first);
    panel->graph()->act(CommitChoice{CommitAction::switchCommit, std::nullopt}, older);
    panel->graph()->act(CommitChoice{CommitAction::worktreeAt, std::nullopt}, older);
    EXPECT_EQ(switched, QStringList{older.oid});
    EXPECT_EQ(worktrees, QStringList{older.oid});
}

TEST_F(HistoryPanelTest, WithoutTheComparisonBothCompareEntriesSayWhy)
{
    open(5, std::nullopt, std::nullopt);
    const auto rows = menuRows(panel->graph()->menuItems(data().commits[2]));
    // No commit is selected either, yet the second entry has to name the missing operation as its
    // reason, the same as the first.
    for (const QString &label : {u"Compare with HEAD"_qs, u"Compare with selected commit"_qs}) {
        SCOPED_TRACE(label.toStdString());
        EXPECT_FALSE(rows[label].first);
        EXPECT_EQ(rows[label].second, u"Comparing commits is not available yet."_qs);
    }
}

TEST_F(HistoryPanelTest, ActionsDoNothingWhileTheModelIsBusy)
{
    open(5);
    Completer<void> hold;
    // The closure has a name because a lambda coroutine reads its captures from the closure
    // object, which must still exist when the coroutine resumes.
    std::function<QCoro::Task<>()> holding = [hold]() -> QCoro::Task<> {
        Future<void> wait = hold.future();
        co_await wait;
    };
    QCoro::Task<> busy = model->operate(holding);
    // Makes sure that the operation is suspended inside the model; otherwise the guard below would
    // be tested against an idle one.
    ASSERT_TRUE(model->busy());
    int ran = 0;
    panel->guard([&]() -> QCoro::Task<> {
        ++ran;
        co_return;
    });
    EXPECT_EQ(ran, 0);
    // The held operation has to finish before TearDown() destroys the model it runs in.
    hold.complete();
    runTask(std::move(busy));
}

}  // namespace
}  // namespace quorl
