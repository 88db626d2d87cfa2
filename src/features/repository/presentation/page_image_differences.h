#pragma once

// The pixel differences of a repository page's listed image changes: the index fed after every
// build, and the images last handed to it with the changes and the narrowing they came from.

#include "app/page/change_filter.h"
#include "core/git/git_model.h"

#include <QList>

class QObject;

namespace quorl {

class ImageDifferenceIndex;

class PageImageDifferences {
public:
    // The index is a child of owner.
    explicit PageImageDifferences(QObject *owner);

    ImageDifferenceIndex *index() const { return _index; }
    // The images among all that narrowing keeps. Narrowed again only when the changes or the
    // narrowing moved: a frame over the same list (shared, so compared at once) gives the same
    // images.
    const QList<GitChange> &listed(const QList<GitChange> &all, const ChangeFilter &narrowing);

private:
    ImageDifferenceIndex *_index = nullptr;
    QList<GitChange> _of;
    ChangeFilter _filter;
    QList<GitChange> _listed;
};

}  // namespace quorl
