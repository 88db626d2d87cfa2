#pragma once

// The choices of the image comparison views of one host (a repository page, a review panel, an
// artifact dialog), shared by its views so that moving to the next image keeps them. Only the
// near-divider choice outlives the holder: it goes through the saver handed in at creation.

#include "core/state/feature_bloc.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace quorl {

// The comparison modes, in the order of the mode picker.
enum class ReviewMode { sideBySide, swipe, overlay, pixelDiff, before, after, blink };
inline constexpr ReviewMode reviewModes[] = {ReviewMode::sideBySide, ReviewMode::swipe,  ReviewMode::overlay,
                                             ReviewMode::pixelDiff,  ReviewMode::before, ReviewMode::after,
                                             ReviewMode::blink};
QString toName(ReviewMode mode);
std::optional<ReviewMode> reviewModeFromName(const QString &name);
// The picker's label: "Side by side", "Swipe", …
QString reviewModeLabel(ReviewMode mode);

// How the view chooses its zoom.
enum class ImageZoom { fit, width, changes, manual };
QString toName(ImageZoom zoom);
std::optional<ImageZoom> imageZoomFromName(const QString &name);

// The image a view showed last: the first text and an optional second one.
using ImageIdentity = std::pair<QString, std::optional<QString>>;

struct ImagePreferencesData {
    ReviewMode mode = ReviewMode::sideBySide;
    bool equalWidth = false;
    bool nearDivider = false;
    bool highlight = false;
    bool showOptions = false;
    QString background = QStringLiteral("Checkerboard");
    double amount = 0.5;
    double highlightIntensity = 0.55;
    double tolerance = 0;
    ImageZoom zoomMode = ImageZoom::fit;
    double manualZoom = 1;
    bool restoreCanvasFocus = false;
    std::optional<ImageIdentity> imageId;

    bool operator==(const ImagePreferencesData &) const = default;
};

class ImageReviewPreferences : public FeatureBloc<ImagePreferencesData> {
public:
    using Saver = std::function<QCoro::Task<>(bool)>;

    explicit ImageReviewPreferences(bool nearDivider = false, Saver saveNearDivider = {}, QObject *parent = nullptr);

    ReviewMode mode() const { return data()->mode; }
    bool equalWidth() const { return data()->equalWidth; }
    bool nearDivider() const { return data()->nearDivider; }
    bool highlight() const { return data()->highlight; }
    bool showOptions() const { return data()->showOptions; }
    const QString &background() const { return data()->background; }
    double amount() const { return data()->amount; }
    double highlightIntensity() const { return data()->highlightIntensity; }
    double tolerance() const { return data()->tolerance; }
    ImageZoom zoomMode() const { return data()->zoomMode; }
    double manualZoom() const { return data()->manualZoom; }
    bool restoreCanvasFocus() const { return data()->restoreCanvasFocus; }
    const std::optional<ImageIdentity> &imageId() const { return data()->imageId; }

    // Each setter ignores a value equal to the held one (a NaN is never equal).
    void setMode(ReviewMode value);
    void setEqualWidth(bool value);
    void setHighlight(bool value);
    void setShowOptions(bool value);
    void setBackground(const QString &value);
    void setAmount(double value);
    void setHighlightIntensity(double value);
    void setTolerance(double value);
    void setZoomMode(ImageZoom value);
    void setManualZoom(double value);
    void setRestoreCanvasFocus(bool value);
    void setImageId(std::optional<ImageIdentity> value);

    // Shows the new choice at once, then stores it through the saver (when there is one). A
    // saver's failure reaches the caller; the new choice stays.
    QCoro::Task<> setNearDivider(bool value);

private:
    template<typename F>
    void _change(F edit);

    Saver _saveNearDivider;
};

}  // namespace quorl
