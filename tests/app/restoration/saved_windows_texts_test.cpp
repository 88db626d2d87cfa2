/*
 * Checks the wording and the rules behind the list of saved windows without any widgets: titles,
 * subtitles, the search, the summary, the texts around forgetting, and the choice of spare
 * windows. The windows are built by windowAt, and workspace names come from a lookup passed in as
 * a function, so a workspace that no longer exists can be tried as well.
 */
#include "app/restoration/saved_windows_texts.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace Qt::StringLiterals;

namespace {

// Knows only "ws"; any other id plays a workspace that was removed.
QString names(const QString &id) { return id == u"ws"_s ? u"Personal"_s : u"Removed workspace"_s; }

SavedWindow windowAt(const QString &id, WindowContext current, int drafts, int pages = 1)
{
    SavedWindow window;
    window.id = id;
    window.current = current;
    // The first page shows the current context and later ones get paths such as /other/1. Drafts
    // fill the pages from the front, so there are never more drafts than pages: two drafts need
    // pages = 2.
    for (int i = 0; i < pages; ++i) {
        SavedPage page;
        page.context = i == 0 ? current : WindowContext::repository(current.workspaceId, u"/other/%1"_s.arg(i));
        page.draft = i < drafts ? u"draft"_s : QString();
        window.pages.append(page);
    }
    // The 250 ms are there to show that the subtitle stops at whole seconds: 09:05:07.
    window.updatedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7, 250));
    return window;
}

}  // namespace

TEST(SavedWindowsTexts, TitlesSearchAndSummary)
{
    GitChange change;
    change.path = u"src/main.cpp"_s;
    const SavedWindow repo = windowAt(QString(32, u'a'), {u"ws"_s, u"C:\\code\\Quorl"_s, change}, 1, 2);
    const SavedWindow home = windowAt(QString(32, u'b'), WindowContext::home(u"gone"_s), 0);
    EXPECT_EQ(savedWindowTitle(repo, names), u"Personal · Quorl · src/main.cpp"_s);
    EXPECT_EQ(savedWindowTitle(home, names), u"Removed workspace · Home"_s);

    struct Case {
        QString query;
        bool repoMatches;
        bool homeMatches;
    };
    // The query is split into words and all of them must be found, in any order and case: "QUORL
    // personal" matches "Personal · Quorl". A blank query matches everything. The search goes
    // beyond the title: "other/1" is found in the second page's path, and "bbbb" in the window's
    // id.
    const Case cases[] = {
        {u"  QUORL   personal "_s, true, false},
        {u"   "_s, true, true},
        {u"other/1"_s, true, false},
        {u"bbbb removed"_s, false, true},
        {u"nothing here"_s, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(savedWindowMatches(repo, c.query, names), c.repoMatches) << c.query.toStdString();
        EXPECT_EQ(savedWindowMatches(home, c.query, names), c.homeMatches) << c.query.toStdString();
    }

    EXPECT_EQ(savedWindowsSummary({}), u"Windows and drafts are saved as you work."_s);
    EXPECT_EQ(savedWindowsSummary({repo}), u"1 saved window · 1 draft. Choose one to reopen it."_s);
    // Windows and drafts are counted separately: two windows, of which only repo has a draft.
    EXPECT_EQ(savedWindowsSummary({repo, home}), u"2 saved windows · 1 draft. Choose one to reopen it."_s);

    // The first entry says where the window is and the second gives its state; "open now" appears
    // only when the flag is true.
    EXPECT_EQ(savedWindowSubtitle(repo, true),
              (QStringList{u"C:\\code\\Quorl"_s, u"2025-03-04 09:05:07 · 2 pages · 1 draft · open now"_s}));
    EXPECT_EQ(savedWindowSubtitle(home, false), (QStringList{u"Workspace home"_s, u"2025-03-04 09:05:07 · 1 page · no drafts"_s}));
}

TEST(SavedWindowsTexts, ForgettingTexts)
{
    const WindowContext home = WindowContext::home(u"ws"_s);
    const SavedWindow none = windowAt(QString(32, u'a'), home, 0);
    const SavedWindow one = windowAt(QString(32, u'b'), home, 1);
    const SavedWindow two = windowAt(QString(32, u'c'), home, 2, 2);
    const SavedWindow openSpare = windowAt(QString(32, u'd'), home, 0);
    EXPECT_EQ(forgetOneText(none, u"T"_s), u"Forget “T”? Its navigation and layout are removed. It has no drafts."_s);
    EXPECT_EQ(forgetOneText(one, u"T"_s),
              u"Forget “T”? Its 1 draft is deleted with its navigation and layout. This cannot be undone."_s);
    EXPECT_EQ(forgetOneText(two, u"T"_s),
              u"Forget “T”? Its 2 drafts are deleted with its navigation and layout. This cannot be undone."_s);
    EXPECT_EQ(forgetSpareText(1),
              u"Forget 1 closed window without drafts? Their navigation and layout are removed; no drafts are lost."_s);
    EXPECT_EQ(forgetSpareText(2),
              u"Forget 2 closed windows without drafts? Their navigation and layout are removed; no drafts are lost."_s);
    EXPECT_EQ(forgotText({u"T"_s}), u"Forgot “T”."_s);
    EXPECT_EQ(forgotText({u"T"_s, u"U"_s}), u"Forgot 2 saved windows."_s);

    // openSpare has no drafts, just like none, so only the callback's answer keeps it out of the
    // result.
    const QList<SavedWindow> spare =
        spareWindows({none, one, two, openSpare}, [&](const QString &id) { return id == openSpare.id; });
    ASSERT_EQ(spare.size(), 1);
    EXPECT_EQ(spare.first().id, none.id) << "open windows and windows with drafts stay";
}
