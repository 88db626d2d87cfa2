/*
 * Loads the two versions of one file through the caller's loader, once, and shows them as an image
 * comparison, as text, or as a status message. The constructor builds the status and text pages;
 * the first show event starts _load, which publishes its outcome as feature state, and
 * buildFeature picks the page from that state. A decoded pair belongs to whoever holds it at the
 * time: _load disposes of one it cannot publish, the destructor of one that reached the state.
 */
#include "features/images/presentation/remote_preview.h"

#include <QRegularExpression>

#include "app/page/app_services.h"
#include "core/images/image_service.h"
#include "core/state/describe_error.h"
#include "features/images/presentation/image_review.h"
#include "shared/kit/format_bytes.h"
#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorl {

using namespace Qt::StringLiterals;

bool isPreviewImagePath(const QString &path)
{
    // \z matches only at the very end, where $ would also accept a trailing newline.
    // "a/Photo.JPEG" matches and "a.png.txt" does not.
    static const QRegularExpression pattern(u"\\.(png|jpe?g|webp|svg)\\z"_s, QRegularExpression::CaseInsensitiveOption);
    return pattern.match(path).hasMatch();
}

QString remotePreviewText(const std::optional<QByteArray> &bytes)
{
    // Absent and empty differ: a version of zero bytes passes both checks and gives an empty text.
    if (!bytes)
        return u"File absent"_s;
    // Looks at the raw bytes before decoding, so UTF-16 text with ASCII letters in it also counts
    // as binary.
    if (bytes->contains('\0'))
        return u"Binary file · "_s + formatBytes(bytes->size());
    return QString::fromUtf8(*bytes);
}

namespace {

QPlainTextEdit *versionPane(const QString &key, QWidget *parent)
{
    auto *text = new QPlainTextEdit(parent);
    text->setObjectName(key);
    text->setReadOnly(true);
    // Has to follow setReadOnly, which sets interaction flags of its own and would drop keyboard
    // selection.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(appMonoFamily);
    mono.setPixelSize(12);
    text->setFont(mono);
    return text;
}

}  // namespace

RemotePreview::RemotePreview(RemotePreviewInputs inputs, QWidget *parent)
    : FeatureViewState<RemotePreviewData>(parent), _inputs(std::move(inputs))
{
    setObjectName(u"remote-preview"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget(this);
    column->addWidget(_pages);

    // Loading, or a failed load: centred.
    auto *statusPage = new QWidget(_pages);
    auto *statusColumn = new QVBoxLayout(statusPage);
    statusColumn->addStretch(1);
    auto *spinner = new QProgressBar(statusPage);
    spinner->setObjectName(u"remote-preview-spinner"_s);
    // An empty range turns the bar into a busy indicator, as the load reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    statusColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _status = new QLabel(statusPage);
    _status->setObjectName(u"remote-preview-error"_s);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _status->setWordWrap(true);
    _status->setAlignment(Qt::AlignCenter);
    statusColumn->addWidget(_status);
    statusColumn->addStretch(1);
    // Added first, so it is page 0; buildFeature reaches the page and its spinner by that index.
    _pages->addWidget(statusPage);

    // The two versions side by side.
    _textPage = new QWidget(_pages);
    auto *textColumn = new QVBoxLayout(_textPage);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(8);
    _textError = new QLabel(_textPage);
    _textError->setObjectName(u"remote-preview-issue"_s);
    _textError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _textError->setWordWrap(true);
    textColumn->addWidget(_textError);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    // Builds one titled pane and stores its label and text edit through the reference parameters
    // into the members, which buildFeature fills later. Both panes go into the row with stretch 1,
    // so they share the width left by the divider equally.
    const auto side = [this](QLabel *&label, QPlainTextEdit *&text, const QString &key, const QString &title) {
        auto *box = new QWidget(_textPage);
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(8, 0, 8, 0);
        boxColumn->setSpacing(4);
        label = new QLabel(title, box);
        label->setObjectName(key + u"-label"_s);
        setTextInk(label, appThemeOf(this)->look.secondaryText);
        boxColumn->addWidget(label);
        text = versionPane(key, box);
        boxColumn->addWidget(text, 1);
        return box;
    };
    row->addWidget(side(_beforeLabel, _beforeText, u"remote-preview-before"_s, _inputs.beforeLabel), 1);
    auto *divider = new QWidget(_textPage);
    divider->setObjectName(u"remote-preview-divider"_s);
    divider->setFixedWidth(1);
    // Without this the widget would not paint the Window colour set on its palette below.
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, appThemeOf(this)->look.divider);
    divider->setPalette(line);
    row->addWidget(divider);
    row->addWidget(side(_afterLabel, _afterText, u"remote-preview-after"_s, _inputs.afterLabel), 1);
    textColumn->addLayout(row, 1);
    _pages->addWidget(_textPage);
}

RemotePreview::~RemotePreview()
{
    // The preview owns its pair; the review shown from it goes first.
    delete _review;
    _review = nullptr;
    // Only a published pair is disposed of here; one still being decoded is left to _load, which
    // finds the preview gone.
    if (hasFeature())
        if (const auto &data = feature().data(); data && data->pair)
            data->pair->dispose();
}

// This getter and the two after it read the current state and rely on it having data, which the
// initial value from createFeatureBloc provides. Copy the shared pointer to keep the pair beyond a
// state change.
const std::shared_ptr<ImagePair> &RemotePreview::pair() const
{
    return const_cast<RemotePreview *>(this)->feature().data()->pair;
}

const std::optional<RemotePreviewBytes> &RemotePreview::bytes() const
{
    return const_cast<RemotePreview *>(this)->feature().data()->bytes;
}

const std::optional<QString> &RemotePreview::error() const
{
    return const_cast<RemotePreview *>(this)->feature().data()->error;
}

// The initial data has no bytes, pair or error, which buildFeature shows as the spinner.
std::unique_ptr<RemotePreview::Bloc> RemotePreview::createFeatureBloc()
{
    return std::make_unique<Bloc>(RemotePreviewData{});
}

void RemotePreview::showEvent(QShowEvent *event)
{
    FeatureViewState<RemotePreviewData>::showEvent(event);
    // A widget gets a show event each time it reappears, for example on a tab change; only the
    // first may load. The flag is set before the coroutine starts.
    if (_started)
        return;
    _started = true;
    detach(_load(QPointer<RemotePreview>(this)));
}

// Static, with a guarded pointer instead of this, because the widget can be destroyed while the
// coroutine is suspended. After each co_await, self must be checked before it is used.
QCoro::Task<> RemotePreview::_load(QPointer<RemotePreview> self)
{
    // A copy in the coroutine frame: the path, and the loader with whatever it captured, stay
    // alive across the suspensions even when the widget does not.
    const RemotePreviewInputs inputs = self->_inputs;
    std::optional<RemotePreviewBytes> loaded;
    std::shared_ptr<ImagePair> pair;
    try {
        if (!inputs.load)
            throw std::invalid_argument("The preview has no loader.");
        QCoro::Task<RemotePreviewBytes> loading = inputs.load();
        RemotePreviewBytes bytes = co_await loading;
        // Kept outside the try block so that the catch below still has the bytes when decoding
        // fails, and the text page can show them.
        loaded = std::move(bytes);
        if (!self || self->feature().isClosing())
            co_return;
        if (isPreviewImagePath(inputs.path)) {
            // A version reader that answers from memory stands where the Git service would.
            std::shared_ptr<ImageVersionReader> versions = ImageVersionReader::held(loaded->first, loaded->second);
            GitChange change;
            change.path = inputs.path;
            change.oldPath = inputs.oldPath;
            change.scope = ChangeScope::commit;
            change.status = u"M"_s;
            // Lives in the coroutine frame, so the fallback service outlasts the decoding that is
            // awaited on it.
            ImageService plain;
            ImageService *shared = AppServicesScope::read(self)->imageService;
            ImageService &images = shared ? *shared : plain;
            QCoro::Task<std::shared_ptr<ImagePair>> decoding =
                images.load(std::move(versions), GitRepository{}, change);
            std::shared_ptr<ImagePair> decoded = co_await decoding;
            pair = std::move(decoded);
        }
        // Decoding may have outlived the preview. The pair has not reached the state, so the
        // destructor cannot dispose of it and this has to.
        if (!self || self->feature().isClosing()) {
            if (pair)
                pair->dispose();
            co_return;
        }
        self->feature().update(RemotePreviewData{std::move(pair), std::move(loaded), std::nullopt});
    } catch (...) {
        if (pair)
            pair->dispose();
        // A missing loader, a failed load and a failed decode all end here. loaded tells them
        // apart: empty leads to the status page, filled to the text page with the sentence above
        // the panes.
        const QString sentence = describeError(std::current_exception());
        if (self && !self->feature().isClosing())
            self->feature().update(RemotePreviewData{nullptr, std::move(loaded), sentence});
    }
}

// The order of the checks decides the page: a pair wins, then missing bytes mean loading or a
// failed load, and the rest is text. A PNG that fails to decode has bytes and an error but no
// pair, so it falls through to the text page.
void RemotePreview::buildFeature(const State &state)
{
    const RemotePreviewData &data = *state.data();
    if (data.pair) {
        ImageReviewInputs review;
        review.pair = data.pair;
        review.beforeLabel = _inputs.beforeLabel;
        review.afterLabel = _inputs.afterLabel;
        review.preferences = _inputs.preferences;
        review.onPrevious = _inputs.onPrevious;
        review.onNext = _inputs.onNext;
        review.showPresence = _inputs.showPresence;
        review.compareEnabled = _inputs.measurePixels;
        review.imageIdentity = ImageIdentity{_inputs.path, _inputs.oldPath};
        // Built on the first state with a pair and reused after that; a later state only brings it
        // to the front.
        if (!_review) {
            _review = new ImageReview(std::move(review), _pages);
            _review->setObjectName(u"remote-preview-image"_s);
            _pages->addWidget(_review);
        }
        _pages->setCurrentWidget(_review);
        return;
    }
    if (!data.bytes) {
        _status->setText(data.error.value_or(QString()));
        _status->setVisible(data.error.has_value());
        // The spinner and the error exclude each other: no error yet means the load is still
        // running.
        _pages->widget(0)->findChild<QProgressBar *>()->setVisible(!data.error);
        _pages->setCurrentIndex(0);
        return;
    }
    _textError->setText(data.error.value_or(QString()));
    _textError->setVisible(data.error.has_value());
    _beforeText->setPlainText(remotePreviewText(data.bytes->first));
    _afterText->setPlainText(remotePreviewText(data.bytes->second));
    _pages->setCurrentWidget(_textPage);
}

}  // namespace quorl
