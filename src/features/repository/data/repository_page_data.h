#pragma once

// The transient state of a repository page, beside what its WindowBloc saves: the page message,
// the running flag, the files of the commit chosen in the history, the collapsed folders of the
// file tree and the sections to return to. Immutable: every change makes a new record, and the
// lists it holds are its own copies.

#include "core/git/git_model.h"
#include "features/repository/domain/workbench_area.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quorl {

struct RepositoryPageData {
    // The optional values of copyWith(); an absent one keeps the current value.
    struct Changes {
        std::optional<std::optional<QString>> message{};  // a given none clears the message
        std::optional<bool> working{};
        std::optional<bool> jumpOpen{};
        std::optional<QList<GitChange>> historyChanges{};
        std::optional<QSet<QString>> collapsedFileFolders{};
        std::optional<bool> historyLoading{};
        std::optional<WorkbenchSection> lastRepositorySection{};
        std::optional<WorkbenchSection> lastAgentsSection{};
    };

    std::optional<QString> message{};
    bool working = false;
    bool jumpOpen = false;
    QList<GitChange> historyChanges{};
    // scope name, ":" and folder path of each collapsed folder of the file tree.
    QSet<QString> collapsedFileFolders{};
    bool historyLoading = false;
    WorkbenchSection lastRepositorySection = WorkbenchSection::changes;
    WorkbenchSection lastAgentsSection = WorkbenchSection::sessions;

    RepositoryPageData copyWith(const Changes &changes) const;
};

}  // namespace quorl
