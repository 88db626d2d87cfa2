/*
 * Shows one diff pane or a placeholder. render derives a key from the selected change and the
 * model: a new key replaces the pane, while the same key passes new inputs to it. The image
 * preferences are made with the first diff and must outlive the panes that point to them, which is
 * why dispose deletes the pane first.
 */
#include "features/repository/presentation/page_diff_area.h"

#include "app/page/app_services.h"
#include "core/images/review_preferences.h"
#include "core/platform/async.h"
#include "features/workbench/presentation/diff_pane.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

PageDiffArea::PageDiffArea(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"diff-area"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _placeholder = new QWidget(this);
    auto *placeholder = new QVBoxLayout(_placeholder);
    placeholder->setContentsMargins(24, 24, 24, 24);
    placeholder->addStretch(1);
    _text = new QLabel(_placeholder);
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(_text);
    _reviewFirst = new QPushButton(u"Review first file"_s, _placeholder);
    _reviewFirst->hide();
    connect(_reviewFirst, &QPushButton::clicked, this, &PageDiffArea::reviewFirstRequested);
    placeholder->addWidget(_reviewFirst, 0, Qt::AlignHCenter);
    placeholder->addStretch(1);
    _layout->addWidget(_placeholder);
}

// Members are destroyed before QWidget deletes its children, so without this call
// _imagePreferences would go before the diff that uses it. A second dispose finds null pointers
// and does nothing.
PageDiffArea::~PageDiffArea() { dispose(); }

void PageDiffArea::dispose()
{
    delete _diff;
    _diff = nullptr;
    if (_imagePreferences) {
        std::shared_ptr<ImageReviewPreferences> preferences(std::move(_imagePreferences));
        // Passing the pointer as a parameter stores it in the coroutine frame, so the preferences
        // live until close has finished; a capture would die with the temporary lambda.
        detach([](std::shared_ptr<ImageReviewPreferences> held) -> QCoro::Task<> {
            co_await held->close();
        }(std::move(preferences)));
    }
}

void PageDiffArea::render(const PageDiffValue &value)
{
    RepositoryModel *m = value.model;
    const std::optional<GitChange> &selected = value.selected;
    // The diff of one change, made again for another change.
    const QString diffOf = selected && m ? selected->id() : QString();
    // The key is empty without a change or without a model, and switching to an empty key leaves
    // no diff.
    if (diffOf != _diffOf) {
        delete _diff;
        _diff = nullptr;
        _diffOf = diffOf;
        if (selected && m) {
            _diff = new DiffPane(m, *selected, value.readCount, this);
            if (!_imagePreferences)
                _imagePreferences = AppServicesScope::read(this)->makeImagePreferences();
            _diff->setImagePreferences(_imagePreferences.get());
            _layout->addWidget(_diff);
            connect(_diff, &DiffPane::resolveConflictRequested, this, &PageDiffArea::resolveConflictRequested);
        }
    } else if (_diff && selected && m) {
        _diff->setInputs(m, *selected, value.readCount);
    }
    _placeholder->setVisible(_diff == nullptr);
    // The button lies inside the placeholder, so a diff hides it whatever reviewFirst says.
    _reviewFirst->setVisible(value.reviewFirst);
    if (!selected)
        _text->setText(value.placeholder);
}

}  // namespace quorl
