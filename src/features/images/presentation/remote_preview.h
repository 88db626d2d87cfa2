#pragma once

// RemotePreview: the before and after versions of one file, loaded by the caller's loader. An image
// (png, jpg, jpeg, webp, svg) is compared in the image review; any other file, or an image that
// cannot be decoded, is summarised by its two sizes.

#include "core/platform/async.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace quorl {

class ImagePair;
class ImageReview;

struct RemotePreviewVersions {
    std::optional<QByteArray> before;
    std::optional<QByteArray> after;
};

using RemotePreviewLoader = std::function<QCoro::Task<RemotePreviewVersions>()>;

class RemotePreview : public QWidget {
    Q_OBJECT

public:
    RemotePreview(QString path, QString beforeLabel, QString afterLabel, RemotePreviewLoader loader, bool beforePresent,
                  bool afterPresent, QWidget *parent = nullptr);
    ~RemotePreview() override;

    // The comparison once the images decoded; none before and for other files.
    ImageReview *imageReview() const { return _review; }
    // The summary shown for another file or a failed load; empty otherwise.
    QString summaryText() const;
    bool loaded() const { return _loaded; }

Q_SIGNALS:
    void finishedLoading();

private:
    static QCoro::Task<> _load(QPointer<RemotePreview> self);
    void _showSummary(const RemotePreviewVersions &versions, const std::optional<QString> &problem);

    QString _path;
    QString _beforeLabel;
    QString _afterLabel;
    RemotePreviewLoader _loader;
    bool _beforePresent;
    bool _afterPresent;
    bool _loaded = false;
    std::shared_ptr<ImagePair> _pair;
    QStackedWidget *_stack;
    QLabel *_summary;
    ImageReview *_review = nullptr;
};

}  // namespace quorl
