#include "features/images/presentation/remote_preview.h"

#include "app/page/app_services.h"
#include "core/images/image_service.h"
#include "core/state/describe_error.h"
#include "features/images/presentation/image_review.h"
#include "shared/kit/format_bytes.h"

#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quorl {

namespace {

bool previewsAsImage(const QString &path)
{
    static const QRegularExpression images(u"\\.(png|jpe?g|webp|svg)\\z"_s, QRegularExpression::CaseInsensitiveOption);
    return images.match(path).hasMatch();
}

QString sideLine(const QString &label, const std::optional<QByteArray> &bytes)
{
    return label + u": "_s + (bytes ? formatBytes(bytes->size()) : u"Not present"_s);
}

}  // namespace

RemotePreview::RemotePreview(QString path, QString beforeLabel, QString afterLabel, RemotePreviewLoader loader,
                             bool beforePresent, bool afterPresent, QWidget *parent)
    : QWidget(parent), _path(std::move(path)), _beforeLabel(std::move(beforeLabel)), _afterLabel(std::move(afterLabel)),
      _loader(std::move(loader)), _beforePresent(beforePresent), _afterPresent(afterPresent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    auto *waiting = new QWidget(_stack);
    auto *centre = new QVBoxLayout(waiting);
    auto *spinner = new QProgressBar(waiting);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 4);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    _stack->addWidget(waiting);
    _summary = new QLabel(_stack);
    _summary->setObjectName(u"remote-preview-summary"_s);
    _summary->setAlignment(Qt::AlignCenter);
    _summary->setWordWrap(true);
    _summary->setTextFormat(Qt::PlainText);
    _summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _stack->addWidget(_summary);
    layout->addWidget(_stack);
    // After construction, so that the owner can listen first.
    QTimer::singleShot(0, this, [this] { detach(_load(QPointer<RemotePreview>(this))); });
}

RemotePreview::~RemotePreview()
{
    if (_pair)
        _pair->dispose();
}

QString RemotePreview::summaryText() const
{
    return _stack->currentWidget() == _summary ? _summary->text() : QString();
}

void RemotePreview::_showSummary(const RemotePreviewVersions &versions, const std::optional<QString> &problem)
{
    QString text = sideLine(_beforeLabel, versions.before) + u'\n' + sideLine(_afterLabel, versions.after);
    if (versions.before && versions.after)
        text += versions.before == versions.after ? u"\nThe two versions are identical."_s
                                                  : u"\nThe two versions differ."_s;
    if (problem)
        text += u"\n\n"_s + *problem;
    _summary->setText(text);
    _stack->setCurrentWidget(_summary);
}

QCoro::Task<> RemotePreview::_load(QPointer<RemotePreview> self)
{
    RemotePreviewVersions versions;
    std::optional<QString> problem;
    try {
        QCoro::Task<RemotePreviewVersions> loading = self->_loader();
        versions = co_await loading;
    } catch (...) {
        problem = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    if (!self->_beforePresent)
        versions.before.reset();
    if (!self->_afterPresent)
        versions.after.reset();
    if (problem || !previewsAsImage(self->_path) || (!versions.before && !versions.after)) {
        self->_showSummary(versions, problem);
        self->_loaded = true;
        Q_EMIT self->finishedLoading();
        co_return;
    }
    std::shared_ptr<ImagePair> pair;
    try {
        ImageService plain;
        ImageService *shared = AppServicesScope::read(self)->imageService;
        ImageService &images = shared ? *shared : plain;
        GitChange change;
        change.path = self->_path;
        change.beforeAbsent = !versions.before;
        change.afterAbsent = !versions.after;
        std::shared_ptr<ImageVersionReader> reader = ImageVersionReader::held(versions.before, versions.after);
        QCoro::Task<std::shared_ptr<ImagePair>> decoding = images.load(std::move(reader), GitRepository(), change);
        pair = co_await decoding;
    } catch (...) {
        problem = describeError(std::current_exception());
    }
    if (!self) {
        if (pair)
            pair->dispose();
        co_return;
    }
    if (!pair) {
        self->_showSummary(versions, problem);
    } else {
        self->_pair = pair;
        ImageReviewInputs inputs;
        inputs.pair = pair;
        inputs.beforeLabel = self->_beforeLabel;
        inputs.afterLabel = self->_afterLabel;
        inputs.showPresence = true;
        inputs.compareEnabled = true;
        self->_review = new ImageReview(std::move(inputs), self->_stack);
        self->_stack->addWidget(self->_review);
        self->_stack->setCurrentWidget(self->_review);
    }
    self->_loaded = true;
    Q_EMIT self->finishedLoading();
}

}  // namespace quorl
