/*
 * Feeds two commit composers from one value. setComposers must come before render for them to
 * receive anything; render fills one set of inputs, hands it to both, and marks the pane's copy as
 * the inspector. The staged and unstaged lists are kept between renders.
 */
#include "features/repository/presentation/page_composer_area.h"

#include "features/workbench/presentation/commit_composer.h"

#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorl {

PageComposerArea::PageComposerArea(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"commit-pane"_s);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

void PageComposerArea::setComposers(CommitComposer *inspector, CommitComposer *list)
{
    _inspector = inspector;
    _list = list;
    static_cast<QVBoxLayout *>(layout())->addWidget(_inspector, 1);
}

void PageComposerArea::render(const PageComposerValue &value)
{
    CommitComposerInputs inputs;
    if (value.hasSnapshot) {
        inputs.branch = value.branch;
        inputs.hasHead = value.hasHead;
        // Split again only when the changes differ from the last split: a read with nothing
        // changed hands the composers the same lists, which they see as unchanged at once.
        if (!value.changes.isSharedWith(_splitOf) && value.changes != _splitOf) {
            _splitOf = value.changes;
            const qsizetype staged = std::count_if(_splitOf.cbegin(), _splitOf.cend(), [](const GitChange &change) {
                return change.scope == ChangeScope::staged;
            });
            _staged.clear();
            _unstaged.clear();
            _staged.reserve(staged);
            // Whatever is not staged counts as unstaged here, conflicts and untracked files
            // included: 5 changes with 2 staged reserve 2 and 3 places.
            _unstaged.reserve(_splitOf.size() - staged);
            // std::as_const keeps the loop from detaching _splitOf, which would copy the list and
            // end the sharing that isSharedWith tests next time.
            for (const GitChange &change : std::as_const(_splitOf)) {
                if (change.scope == ChangeScope::staged)
                    _staged.append(change);
                else
                    _unstaged.append(change);
            }
        }
        inputs.staged = _staged;
        inputs.unstaged = _unstaged;
    }
    inputs.author = value.author;
    inputs.busy = value.busy;
    // Copied before the flag is set, so the file list's composer keeps the default for inspector.
    CommitComposerInputs listInputs = inputs;
    inputs.inspector = true;
    if (_inspector)
        _inspector->setInputs(inputs);
    if (_list)
        _list->setInputs(listInputs);
}

}  // namespace quorl
