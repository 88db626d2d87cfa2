/*
 * Derives new page states from given ones without altering them. A first state comes from
 * selecting(), later ones from copy(). That method settles the panels first, then lets the new
 * panels decide which selection a change goes to, and last overlays the remaining values.
 */
#include "app/page/window_ui.h"

namespace quorl {

WindowUi WindowUi::selecting(const std::optional<GitChange> &change)
{
    WindowUi ui;
    if (change && change->scope == ChangeScope::commit)
        ui.historySelected = change;
    else
        ui.selected = change;
    return ui;
}

WindowUi WindowUi::copy(const Changes &c) const
{
    // Only a panel turned on by this call pushes others off: with activity showing, history set to
    // true ends with history on and activity off, while history set to false leaves activity as it
    // was.
    const bool coverP = c.pipelines.value_or(false);
    const bool coverA = c.activity.value_or(false);
    const bool givenH = c.history.value_or(false);
    const bool givenS = c.sessions.value_or(false);

    WindowUi next = *this;
    next.history = (coverP || coverA) ? false : c.history.value_or(history);
    next.sessions = (coverP || coverA) ? false : c.sessions.value_or(sessions);
    next.activity = c.activity ? *c.activity : ((givenH || givenS || coverP) ? false : activity);
    next.pipelines = c.pipelines ? *c.pipelines : ((givenH || givenS || coverA) ? false : pipelines);

    const bool visible = next.changeAreaVisible();
    // The change list's selection can be dropped even while a panel covers it; apart from that, a
    // covered area keeps both selections.
    if (c.clearChangeSelection)
        next.selected.reset();
    else if (visible && !next.history)
        next.selected = c.clearSelection ? std::nullopt : (c.selected ? c.selected : selected);
    if (visible && next.history)
        next.historySelected = c.clearSelection ? std::nullopt : (c.selected ? c.selected : historySelected);

    next.commit = c.clearCommit ? std::nullopt : (c.commit ? c.commit : commit);
    if (c.filter)
        next.filter = *c.filter;
    if (c.changeGroup)
        next.changeGroup = *c.changeGroup;
    if (c.imagesOnly)
        next.imagesOnly = *c.imagesOnly;
    if (c.filesTree)
        next.filesTree = *c.filesTree;
    if (c.revision)
        next.revision = *c.revision;
    // Repeated kinds are dropped and the first position of each is kept.
    if (c.changeKinds) {
        ChangeKinds kinds;
        for (ChangeKind kind : *c.changeKinds) {
            if (!kinds.contains(kind))
                kinds.append(kind);
        }
        next.changeKinds = kinds;
    }
    return next;
}

}  // namespace quorl
