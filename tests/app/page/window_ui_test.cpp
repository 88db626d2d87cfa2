/*
 * Checks the plain value types behind a window: the context that identifies what it shows, and the
 * WindowUi that says which panels are on and what is selected. A WindowUi is changed by copy,
 * which takes a set of optional changes and returns a new value. The tables pin how copy settles
 * conflicts: which panels switch others off, and which of the two selections, change list or
 * history, receives a new change.
 */
#include "app/page/window_context.h"
#include "app/page/window_ui.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

GitChange change(QString path, ChangeScope scope = ChangeScope::unstaged)
{
    GitChange made;
    made.path = std::move(path);
    made.scope = scope;
    made.status = u"M"_s;
    // Only a change of a commit lies between two revisions; the other scopes leave both refs
    // unset, which the context key writes as null.
    if (scope == ChangeScope::commit) {
        made.beforeRef = u"1111111111111111111111111111111111111111"_s;
        made.afterRef = u"2222222222222222222222222222222222222222"_s;
    }
    return made;
}

TEST(WindowContext, KeysLabelsAndEquality)
{
    struct Case {
        WindowContext context;
        QString key;
        QString label;
    };
    const GitChange staged = change(u"lib/x.txt"_s, ChangeScope::staged);
    // The key joins workspace, path and change with bars, using "launcher" without a path and
    // "repository" without a change. The label takes the last part of the path, with slashes or
    // backslashes, so C:\work\tool gives tool.
    const QList<Case> cases{
        {WindowContext::home(u"w1"_s), u"w1|launcher"_s, u"quorl"_s},
        {{u"w1"_s, std::nullopt, staged}, u"w1|launcher"_s, u"quorl"_s},
        {WindowContext::repository(u"w1"_s, u"/Users/a/src/repo"_s), u"w1|/Users/a/src/repo|repository"_s,
         u"quorl · repo"_s},
        {{u"w1"_s, u"/Users/a/src/repo"_s, staged}, u"w1|/Users/a/src/repo|staged:null:null:lib/x.txt"_s,
         u"quorl · repo · lib/x.txt"_s},
        {WindowContext::repository(u"w2"_s, u"C:\\work\\tool"_s), u"w2|C:\\work\\tool|repository"_s, u"quorl · tool"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(c.context.key(), c.key);
        EXPECT_EQ(c.context.label(), c.label);
    }
    EXPECT_EQ(cases[0].context, cases[1].context) << "a home ignores its change";
    // Equal contexts must hash alike, or a hash lookup could miss an entry stored under the equal
    // one.
    EXPECT_EQ(qHash(cases[0].context), qHash(cases[1].context));
    EXPECT_FALSE(cases[2].context == cases[3].context);
    EXPECT_FALSE(WindowContext::home(u"w1"_s) == WindowContext::home(u"w2"_s));
}

TEST(WindowUi, SelectingPutsACommitChangeInTheHistory)
{
    const GitChange ofCommit = change(u"a"_s, ChangeScope::commit);
    const GitChange staged = change(u"b"_s, ChangeScope::staged);
    const WindowUi history = WindowUi::selecting(ofCommit);
    EXPECT_EQ(history.historySelected, ofCommit);
    EXPECT_EQ(history.selected, std::nullopt);
    // Selecting only fills the history selection; it does not open the history panel.
    EXPECT_FALSE(history.history);
    const WindowUi list = WindowUi::selecting(staged);
    EXPECT_EQ(list.selected, staged);
    EXPECT_EQ(list.historySelected, std::nullopt);
    EXPECT_EQ(WindowUi::selecting(std::nullopt), WindowUi{});
}

// The panels before and after, written as four letters: History, Sessions, Pipelines, Activity
// (upper case: on, "-": off).
QString panels(const WindowUi &ui)
{
    return QString(ui.history ? u'H' : u'-') + (ui.sessions ? u'S' : u'-') + (ui.pipelines ? u'P' : u'-')
        + (ui.activity ? u'A' : u'-');
}

// Sets the fields directly and so bypasses the rules in copy. That lets a case start from a mix
// such as "-SPA". The string needs four letters in this order, and any letter other than the
// expected one means off.
WindowUi withPanels(const QString &letters)
{
    WindowUi ui;
    ui.history = letters[0] == u'H';
    ui.sessions = letters[1] == u'S';
    ui.pipelines = letters[2] == u'P';
    ui.activity = letters[3] == u'A';
    return ui;
}

TEST(WindowUi, PanelModesExcludeEachOther)
{
    struct Case {
        QString before;
        WindowUi::Changes changes;
        QString after;
    };
    // Switching history or sessions on clears pipelines and activity, and switching either of
    // those on clears history and sessions. History and sessions can stand together: "-S--" with
    // history gives "HS--". Switching a panel off touches no other, and two panels given in the
    // same change both stay on, as in "--PA".
    const QList<Case> cases{
        {u"HS--"_s, {.pipelines = true}, u"--P-"_s},
        {u"HS--"_s, {.activity = true}, u"---A"_s},
        {u"-SPA"_s, {.history = true}, u"HS--"_s},
        {u"--P-"_s, {.sessions = true}, u"-S--"_s},
        {u"-S--"_s, {.history = true}, u"HS--"_s},
        {u"H---"_s, {.history = false}, u"----"_s},
        {u"--P-"_s, {.history = false}, u"--P-"_s},
        {u"----"_s, {.pipelines = true, .activity = true}, u"--PA"_s},
        {u"---A"_s, {.filter = u"x"_s}, u"---A"_s},
        {u"H-P-"_s, {.pipelines = false}, u"H---"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.before + u" → "_s + c.after).toStdString());
        EXPECT_EQ(panels(withPanels(c.before).copy(c.changes)), c.after);
    }
}

TEST(WindowUi, ASelectionLandsInTheListOnScreen)
{
    const GitChange first = change(u"first"_s);
    const GitChange second = change(u"second"_s);
    struct Case {
        const char *name;
        QString panels;
        WindowUi::Changes changes;
        std::optional<GitChange> selected;
        std::optional<GitChange> historySelected;
    };
    // The panels are settled before the selection is placed: opening the history and selecting
    // second in one change puts it in the history. Under a covering panel neither a new selection
    // nor clearSelection has an effect. clearChangeSelection is different: it empties the change
    // list even while the history is on screen.
    const QList<Case> cases{
        {"change list", u"----"_s, {.selected = second}, second, first},
        {"history", u"H---"_s, {.selected = second}, first, second},
        {"activity covers both", u"---A"_s, {.selected = second}, first, first},
        {"sessions cover both", u"-S--"_s, {.selected = second}, first, first},
        {"clear wins over a given change", u"----"_s, {.selected = second, .clearSelection = true}, std::nullopt, first},
        {"clear in the history", u"H---"_s, {.clearSelection = true}, first, std::nullopt},
        {"clear under a covering panel", u"--P-"_s, {.clearSelection = true}, first, first},
        {"dropped from the change list only", u"H---"_s, {.clearChangeSelection = true}, std::nullopt, first},
        {"opening the history selects there", u"----"_s, {.history = true, .selected = second}, first, second},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WindowUi ui = withPanels(c.panels);
        // Both selections start as first, so each result shows whether a list was kept (first),
        // replaced (second) or cleared (empty).
        ui.selected = first;
        ui.historySelected = first;
        const WindowUi next = ui.copy(c.changes);
        EXPECT_EQ(next.selected, c.selected);
        EXPECT_EQ(next.historySelected, c.historySelected);
    }
}

TEST(WindowUi, KeepsWhatIsNotGivenAndCopiesKindsInOrder)
{
    WindowUi ui;
    ui.filter = u"src"_s;
    ui.commit = GitCommit{u"abc"_s, {}, u"A"_s, u"2024-01-01T00:00:00Z"_s, u"s"_s};
    // A repeated kind is dropped and the first appearance sets the order: renamed, added, renamed
    // gives renamed, added.
    const WindowUi kinds = ui.copy({.changeKinds = ChangeKinds{ChangeKind::renamed, ChangeKind::added, ChangeKind::renamed}});
    EXPECT_EQ(kinds.changeKinds, (ChangeKinds{ChangeKind::renamed, ChangeKind::added}));
    EXPECT_EQ(kinds.filter, u"src"_s);
    EXPECT_EQ(kinds.commit, ui.commit);
    // An absent commit means "keep it", so clearing needs a flag of its own.
    EXPECT_EQ(ui.copy({.clearCommit = true}).commit, std::nullopt);
    // An empty filter is a given value and replaces "src"; only an absent one keeps it.
    EXPECT_EQ(ui.copy({.filter = u""_s}).filter, u""_s);
    const ChangeFilter filter = kinds.copy({.changeGroup = ChangeGroup::staged, .imagesOnly = true}).changeFilter();
    EXPECT_EQ(filter, (ChangeFilter{u"src"_s, ChangeGroup::staged, true, {ChangeKind::renamed, ChangeKind::added}, false}));
}

}  // namespace
