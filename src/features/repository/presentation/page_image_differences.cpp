/*
 * Filters a change list down to its images and caches the result under the two inputs that made
 * it.
 */
#include "features/repository/presentation/page_image_differences.h"

#include "core/images/difference_index.h"

namespace quorl {

PageImageDifferences::PageImageDifferences(QObject *owner) : _index(new ImageDifferenceIndex(owner)) {}

const QList<GitChange> &PageImageDifferences::listed(const QList<GitChange> &all, const ChangeFilter &narrowing)
{
    if (all != _of || narrowing != _filter) {
        _of = all;
        _filter = narrowing;
        // The returned reference is to this list, so a call with other inputs changes what earlier
        // callers see.
        _listed.clear();
        for (const GitChange &change : all)
            if (change.isImage() && narrowing.includes(change))
                _listed.push_back(change);
    }
    return _listed;
}

}  // namespace quorl
