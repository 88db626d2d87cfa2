#pragma once

// What a page shows: the change list's filter, group and flags, which panel covers the change
// area, the selections and the chosen commit. Immutable: every change makes a new one.

#include "app/page/change_filter.h"
#include "core/git/git_model.h"

#include <optional>

namespace quorl {

struct WindowUi {
    // The optional values of copy(); an absent one keeps the current value.
    struct Changes {
        std::optional<QString> filter{};
        std::optional<ChangeGroup> changeGroup{};
        std::optional<bool> imagesOnly{};
        std::optional<ChangeKinds> changeKinds{};
        std::optional<bool> filesTree{};
        std::optional<bool> history{};
        std::optional<bool> sessions{};
        std::optional<bool> pipelines{};
        std::optional<bool> activity{};
        std::optional<GitChange> selected{};
        std::optional<GitCommit> commit{};
        std::optional<qint64> revision{};
        bool clearSelection = false;
        bool clearCommit = false;
        bool clearChangeSelection = false;
    };

    QString filter{};
    ChangeGroup changeGroup = ChangeGroup::all;
    bool imagesOnly = false;
    bool filesTree = false;
    bool history = false;
    bool sessions = false;
    bool pipelines = false;
    bool activity = false;
    ChangeKinds changeKinds{};
    std::optional<GitChange> selected{};
    std::optional<GitChange> historySelected{};
    std::optional<GitCommit> commit{};
    qint64 revision = 0;  // counts refreshes of the shared repository data; never saved

    // The defaults of a page: a change of a commit is the history's selection, any other the
    // change list's.
    static WindowUi selecting(const std::optional<GitChange> &change);

    // The pipelines and activity panels cover the change area and turn the history and sessions
    // panels off; a given selection lands in the list that is on screen.
    WindowUi copy(const Changes &changes) const;

    ChangeFilter changeFilter() const { return {filter, changeGroup, imagesOnly, changeKinds, history}; }

    // Whether neither the pipelines, the sessions nor the activity panel covers the change area.
    bool changeAreaVisible() const { return !pipelines && !sessions && !activity; }

    bool operator==(const WindowUi &) const = default;
};

}  // namespace quorl
