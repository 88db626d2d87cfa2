#pragma once

// The diff area of a repository page: the diff of the chosen change, made again for another
// change, else a sentence that says what to choose (with "Review first file" for a commit's files).
// It renders from one PageDiffValue; every diff it makes shares the page's image review choices.

#include "core/git/git_model.h"

#include <QFrame>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorl {

class DiffPane;
class ImageReviewPreferences;
class RepositoryModel;

// What the diff area shows at one build.
struct PageDiffValue {
    // The change to show, of model at its read count; none: the placeholder.
    RepositoryModel *model = nullptr;
    std::optional<GitChange> selected;
    int readCount = 0;
    QString placeholder;
    bool reviewFirst = false;
};

class PageDiffArea : public QFrame {
    Q_OBJECT

public:
    explicit PageDiffArea(QWidget *parent = nullptr);
    ~PageDiffArea() override;

    void render(const PageDiffValue &value);
    DiffPane *diff() const { return _diff; }
    // Ends the diff's image review while the shared choices are still there, then lets them go.
    void dispose();

Q_SIGNALS:
    void reviewFirstRequested();
    void resolveConflictRequested(const GitChange &change);

private:
    QVBoxLayout *_layout = nullptr;
    QWidget *_placeholder = nullptr;
    QLabel *_text = nullptr;
    QPushButton *_reviewFirst = nullptr;
    DiffPane *_diff = nullptr;
    QString _diffOf;
    // The image review's choices, shared by every diff the page shows.
    std::unique_ptr<ImageReviewPreferences> _imagePreferences;
};

}  // namespace quorl
