#pragma once

// RemotePreview: two versions of one file given only a loader of their bytes. An image ending gets
// the image review of the decoded pair; any other file, or images that cannot be decoded, two
// panes side by side with each version as text, a one-line binary summary or "File absent". The
// preview loads once, when first shown; a caller that wants a fresh load makes a new preview.

#include "core/images/image_pair.h"
#include "core/images/review_preferences.h"
#include "shared/state/feature_view_state.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace quorl {

class ImageReview;

using RemotePreviewBytes = std::pair<std::optional<QByteArray>, std::optional<QByteArray>>;

struct RemotePreviewInputs {
    QString path;
    std::optional<QString> oldPath;
    QString beforeLabel;
    QString afterLabel;
    // Shared by the caller's previews; none: the image review makes its own.
    QPointer<ImageReviewPreferences> preferences;
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    bool showPresence = false;
    bool measurePixels = false;
    std::function<QCoro::Task<RemotePreviewBytes>()> load;
};

struct RemotePreviewData {
    // Owned by the preview until it is disposed.
    std::shared_ptr<ImagePair> pair;
    std::optional<RemotePreviewBytes> bytes;
    std::optional<QString> error;

    bool operator==(const RemotePreviewData &) const = default;
};

// What one pane shows of one version: "File absent", "Binary file · " and its size when it holds a
// zero byte, else the bytes as UTF-8 with malformed sequences replaced.
QString remotePreviewText(const std::optional<QByteArray> &bytes);

// Whether a path has an image ending (png, jpg, jpeg, webp, svg, in any letter case).
bool isPreviewImagePath(const QString &path);

class RemotePreview : public FeatureViewState<RemotePreviewData> {
    Q_OBJECT

public:
    explicit RemotePreview(RemotePreviewInputs inputs, QWidget *parent = nullptr);
    ~RemotePreview() override;

    const RemotePreviewInputs &inputs() const { return _inputs; }
    const std::shared_ptr<ImagePair> &pair() const;
    const std::optional<RemotePreviewBytes> &bytes() const;
    const std::optional<QString> &error() const;
    ImageReview *imageReview() const { return _review; }

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<> _load(QPointer<RemotePreview> self);

    RemotePreviewInputs _inputs;
    bool _started = false;
    QStackedWidget *_pages = nullptr;
    QLabel *_status = nullptr;
    QWidget *_textPage = nullptr;
    QLabel *_textError = nullptr;
    QLabel *_beforeLabel = nullptr;
    QLabel *_afterLabel = nullptr;
    QPlainTextEdit *_beforeText = nullptr;
    QPlainTextEdit *_afterText = nullptr;
    ImageReview *_review = nullptr;
};

}  // namespace quorl
