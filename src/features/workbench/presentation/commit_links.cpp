/*
 * Builds a line of texts and link buttons for one commit, once, in the constructor, and lays it
 * out by hand with wrapping. addText() and addLink() append to _items, which fixes the order on
 * screen, and to _parts, its readable copy. arrange() serves both for measuring, from
 * heightForWidth() and sizeHint(), and for placing, from resizeEvent(), so the height reported is
 * the height used. A pressed link emits commitChosen().
 */
#include "features/workbench/presentation/commit_links.h"
#include "shared/kit/custom_tooltip.h"

#include "features/workbench/domain/ref_badges.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QLabel>
#include <QToolButton>

namespace quorl {

namespace {
constexpr int commitLinkGap = 2;
}

CommitLinks::CommitLinks(GitCommit commit, QStringList children, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("commit-links"));
    QStringList head{commit.author, GitChange::refLabel(commit.oid)};
    // A date that cannot be parsed is left out, and the line then holds just the author and the
    // short id.
    if (const std::optional<CommitDate> date = CommitDate::tryParse(commit.date))
        head << date->label();
    addText(head.join(QStringLiteral(" · ")));
    if (commit.parents.isEmpty()) {
        addText(QStringLiteral("· Root commit"));
    } else {
        addText(commit.parents.size() == 1 ? QStringLiteral("· Parent") : QStringLiteral("· First parent"));
        addLink(commit.parents.front(), QStringLiteral("parent"));
        if (commit.parents.size() > 1) {
            addText(QStringLiteral("· Merged"));
            // Starts at 1 because the first parent already has its own link; a merge of three
            // parents shows one first parent and two merged ones.
            for (qsizetype i = 1; i < commit.parents.size(); ++i)
                addLink(commit.parents[i], QStringLiteral("parent"));
        }
    }
    if (!children.isEmpty()) {
        addText(children.size() == 1 ? QStringLiteral("· Child") : QStringLiteral("· Children"));
        // At most three children are linked and the rest only counted: five children give three
        // links and "+2".
        for (qsizetype i = 0; i < std::min<qsizetype>(3, children.size()); ++i)
            addLink(children[i], QStringLiteral("child"));
        if (children.size() > 3)
            addText(u'+' + QString::number(children.size() - 3));
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CommitLinks::addText(const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(appThemeOf(this)->text.bodySmall);
    setTextInk(label, toQColor(appThemeOf(this)->tokens().secondaryTextColor()));
    _items.push_back(label);
    _parts << text;
}

void CommitLinks::addLink(const QString &id, const QString &relation)
{
    const QString label = GitChange::refLabel(id);
    auto *button = new QToolButton(this);
    // The name carries the full id, not the short label, because link() finds the button by it.
    button->setObjectName(QStringLiteral("commit-link:") + id);
    button->setText(label);
    button->setAutoRaise(true);
    // Text alone, whatever tool button style the desktop asks for: no room kept for an icon.
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFont(appTextFont(12));
    button->setMinimumHeight(20);
    setAppTooltip(button, QStringLiteral("Select ") + relation + u' ' + label);
    // Captures the id by value: the reference passed in is gone by the time of a click, and the
    // label is only the short form.
    connect(button, &QToolButton::clicked, this, [this, id] { Q_EMIT commitChosen(id); });
    _items.push_back(button);
    _parts << QStringLiteral("link:") + label;
}

// Null for an id without a link, such as a fourth child.
QToolButton *CommitLinks::link(const QString &id) const
{
    return findChild<QToolButton *>(QStringLiteral("commit-link:") + id);
}

// Fills a line until the next item would pass the width. With a gap of 2 and a width of 120, items
// of 50 and 60 end at 112 and share a line; one of 40 would end at 154 and starts the next. With
// apply false nothing moves and only the height is worked out.
int CommitLinks::arrange(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    int line = 0;
    qsizetype first = 0;  // the first item of the line being filled
    // The items of a line share its middle: a link button is taller than a text.
    auto place = [&](qsizetype end) {
        if (!apply)
            return;
        int left = 0;
        for (qsizetype i = first; i < end; ++i) {
            const QSize size = _items[i]->sizeHint();
            // Centres the item in its line: a text 16 high beside a button 20 high moves down by
            // 2.
            _items[i]->setGeometry(left, y + (line - size.height()) / 2, size.width(), size.height());
            left += size.width() + commitLinkGap;
        }
    };
    for (qsizetype i = 0; i < _items.size(); ++i) {
        const QSize size = _items[i]->sizeHint();
        // The test for x keeps an item wider than the whole width on a line of its own, without an
        // empty line before it.
        if (x > 0 && x + size.width() > width) {
            // place() reads first, y and line by reference, so the finished line must be placed
            // before they move on.
            place(i);
            first = i;
            x = 0;
            y += line + commitLinkGap;
            line = 0;
        }
        x += size.width() + commitLinkGap;
        line = std::max(line, size.height());
    }
    // The loop places a line only when the next one begins, so the last line is still waiting
    // here.
    place(_items.size());
    return y + line;
}

int CommitLinks::heightForWidth(int width) const { return arrange(width, false); }

// The width counts a gap after each item, the last one too, so at this width the items fit on a
// single line.
QSize CommitLinks::sizeHint() const
{
    int width = 0;
    for (QWidget *item : _items)
        width += item->sizeHint().width() + commitLinkGap;
    return {width, arrange(width, false)};
}

void CommitLinks::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

}  // namespace quorl
