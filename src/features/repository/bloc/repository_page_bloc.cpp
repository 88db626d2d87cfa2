#include "features/repository/bloc/repository_page_bloc.h"

namespace quorl {

void RepositoryPageBloc::setMessage(const std::optional<QString> &message)
{
    if (message != page().message)
        _publish({.message = message});
}

void RepositoryPageBloc::setWorking(bool working)
{
    if (working != page().working)
        _publish({.working = working});
}

void RepositoryPageBloc::setJumpOpen(bool open)
{
    if (open != page().jumpOpen)
        _publish({.jumpOpen = open});
}

void RepositoryPageBloc::setHistoryChanges(const QList<GitChange> &changes)
{
    // The held list itself (or empty for empty): nothing new. An equal list made elsewhere still
    // publishes.
    if (changes.isSharedWith(page().historyChanges))
        return;
    _publish({.historyChanges = changes});
}

void RepositoryPageBloc::setCollapsedFileFolders(const QSet<QString> &folders) { _publish({.collapsedFileFolders = folders}); }

void RepositoryPageBloc::setHistoryLoading(bool loading)
{
    if (loading != page().historyLoading)
        _publish({.historyLoading = loading});
}

void RepositoryPageBloc::setLastRepositorySection(WorkbenchSection section)
{
    if (section != page().lastRepositorySection)
        _publish({.lastRepositorySection = section});
}

void RepositoryPageBloc::setLastAgentsSection(WorkbenchSection section)
{
    if (section != page().lastAgentsSection)
        _publish({.lastAgentsSection = section});
}

}  // namespace quorl
