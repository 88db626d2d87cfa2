// The page's pull and merge requests: the review panel as a modal dialog over the window. While
// the panel works the page counts as working, so the window stays open.

#include "features/repository/presentation/repository_page.h"

#include "features/reviews/presentation/review_panel.h"

using namespace Qt::StringLiterals;

namespace quorl {

void RepositoryPage::showReviewPanel()
{
    if (!_bloc || page().page().working)
        return;
    QPointer<RepositoryPage> self(this);
    QPointer<WindowBloc> window = _bloc;
    ReviewPanelHooks hooks;
    hooks.onBusy = [self, window](bool busy) {
        if (!window)
            return;
        window->working = busy || (self && self->page().page().working);
        if (self)
            self->requestRender();
    };
    auto *dialog = new ReviewPanelDialog(*_bloc, std::move(hooks), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ReviewPanelDialog::noticed, this, [this](const QString &notice) { _note(notice); });
    dialog->open();
}

}  // namespace quorl
