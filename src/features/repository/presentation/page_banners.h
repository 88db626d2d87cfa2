#pragma once

// The banners under a repository page's header: the save problem with its retry, the saved pull
// that awaits review, and the error line with its details. They render from one PageBannersValue.

#include "core/git/git_model.h"

#include <QString>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;

namespace quorl {

class SavedPullNotice;
class SavedPullService;

// What the banners show at one build.
struct PageBannersValue {
    std::optional<QString> saveProblem;
    // The saved-pull banner reads the journal of repository (none: hidden) again for each read count.
    SavedPullService *savedPull = nullptr;
    std::optional<GitRepository> pullRepository;
    int readCount = 0;
    bool canReviewPull = false;
    std::optional<QString> error;
};

class PageBanners : public QWidget {
    Q_OBJECT

public:
    explicit PageBanners(QWidget *parent = nullptr);

    void render(const PageBannersValue &value);
    SavedPullNotice *pullNotice() const { return _pullNotice; }
    // The whole sentence of the error banner, empty when it is hidden.
    QString errorText() const;

Q_SIGNALS:
    void retrySavingRequested();
    void copyDraftsRequested();
    void reviewPullRequested();
    void dismissRequested();

private:
    void _showDetails();

    QFrame *_saveBanner = nullptr;
    QLabel *_saveText = nullptr;
    SavedPullNotice *_pullNotice = nullptr;
    QFrame *_errorBanner = nullptr;
    QLabel *_errorText = nullptr;
    QString _errorFull;
};

}  // namespace quorl
