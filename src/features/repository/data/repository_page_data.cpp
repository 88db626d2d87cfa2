/*
 * Builds the next page record from a copy of the current one, overwriting just the fields a
 * Changes value carries; the record it is called on stays as it was.
 */
#include "features/repository/data/repository_page_data.h"

namespace quorl {

RepositoryPageData RepositoryPageData::copyWith(const Changes &changes) const
{
    RepositoryPageData next = *this;
    // Two optionals are nested here: the outer says whether to touch the message, the inner is its
    // new value. An engaged outer holding an empty inner clears it.
    if (changes.message)
        next.message = *changes.message;
    if (changes.working)
        next.working = *changes.working;
    if (changes.jumpOpen)
        next.jumpOpen = *changes.jumpOpen;
    if (changes.historyChanges)
        next.historyChanges = *changes.historyChanges;
    if (changes.collapsedFileFolders)
        next.collapsedFileFolders = *changes.collapsedFileFolders;
    if (changes.historyLoading)
        next.historyLoading = *changes.historyLoading;
    if (changes.lastRepositorySection)
        next.lastRepositorySection = *changes.lastRepositorySection;
    if (changes.lastAgentsSection)
        next.lastAgentsSection = *changes.lastAgentsSection;
    return next;
}

}  // namespace quorl
