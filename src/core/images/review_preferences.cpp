/*
 * Translates review modes and zoom modes to and from text through two constant tables, and changes
 * the shared preferences state of the comparison views. Each lookup scans its table, so a value
 * and its text are tied together in one row. Most setters are stamped out by one macro: they drop
 * the call when the holder is closing or the value is unchanged, otherwise they pass an edit to
 * _change, which publishes a whole new state. setNearDivider goes one step further and awaits the
 * saver after the new state is published.
 */
#include "core/images/review_preferences.h"

namespace quorl {

namespace {

// One row per mode. A mode without a row would get an empty name and an empty label, and no text
// would lead back to it.
struct ModeNames {
    ReviewMode mode;
    const char16_t *name;
    const char16_t *label;
};

constexpr ModeNames modeNames[] = {
    {ReviewMode::sideBySide, u"sideBySide", u"Side by side"}, {ReviewMode::swipe, u"swipe", u"Swipe"},
    {ReviewMode::overlay, u"overlay", u"Overlay"},            {ReviewMode::pixelDiff, u"pixelDiff", u"Pixel diff"},
    {ReviewMode::before, u"before", u"Before"},               {ReviewMode::after, u"after", u"After"},
    {ReviewMode::blink, u"blink", u"Blink"},
};

// These names have no label. As with the modes, a zoom added to the enum needs a row here to be
// found in either direction.
constexpr std::pair<ImageZoom, const char16_t *> zoomNames[] = {
    {ImageZoom::fit, u"fit"}, {ImageZoom::width, u"width"}, {ImageZoom::changes, u"changes"}, {ImageZoom::manual, u"manual"}};

}  // namespace

QString toName(ReviewMode mode)
{
    for (const ModeNames &entry : modeNames)
        if (entry.mode == mode)
            return QString::fromUtf16(entry.name);
    return {};
}

// The match is exact and case-sensitive against the name, not the label: "swipe" gives a mode,
// while "Swipe" and an empty text give none.
std::optional<ReviewMode> reviewModeFromName(const QString &name)
{
    for (const ModeNames &entry : modeNames)
        if (name == QStringView(entry.name))
            return entry.mode;
    return std::nullopt;
}

QString reviewModeLabel(ReviewMode mode)
{
    for (const ModeNames &entry : modeNames)
        if (entry.mode == mode)
            return QString::fromUtf16(entry.label);
    return {};
}

QString toName(ImageZoom zoom)
{
    for (const auto &[value, name] : zoomNames)
        if (value == zoom)
            return QString::fromUtf16(name);
    return {};
}

std::optional<ImageZoom> imageZoomFromName(const QString &name)
{
    for (const auto &[value, text] : zoomNames)
        if (name == QStringView(text))
            return value;
    return std::nullopt;
}

// The starting choice is placed in the initial state directly, so creating the holder does not
// call the saver.
ImageReviewPreferences::ImageReviewPreferences(bool nearDivider, Saver saveNearDivider, QObject *parent)
    : FeatureBloc<ImagePreferencesData>(
          [nearDivider] {
              ImagePreferencesData initial;
              initial.nearDivider = nearDivider;
              return initial;
          }(),
          QWEventConcurrency::sequential, parent),
      _saveNearDivider(std::move(saveNearDivider))
{
}

// Works on a copy of the whole state, so the held state stays as it was until update receives the
// finished one.
template<typename F>
void ImageReviewPreferences::_change(F edit)
{
    ImagePreferencesData next = *data();
    edit(next);
    update(std::move(next));
}

// Doubles compare numerically, so a NaN always goes through.
#define QUORL_PREFERENCE_SETTER(Name, field, Type)                                                                     \
    void ImageReviewPreferences::Name(Type value)                                                                      \
    {                                                                                                                  \
        if (isClosing() || data()->field == value)                                                                     \
            return;                                                                                                    \
        _change([&](ImagePreferencesData &next) { next.field = value; });                                              \
    }

QUORL_PREFERENCE_SETTER(setMode, mode, ReviewMode)
QUORL_PREFERENCE_SETTER(setEqualWidth, equalWidth, bool)
QUORL_PREFERENCE_SETTER(setHighlight, highlight, bool)
QUORL_PREFERENCE_SETTER(setShowOptions, showOptions, bool)
QUORL_PREFERENCE_SETTER(setBackground, background, const QString &)
QUORL_PREFERENCE_SETTER(setAmount, amount, double)
QUORL_PREFERENCE_SETTER(setHighlightIntensity, highlightIntensity, double)
QUORL_PREFERENCE_SETTER(setTolerance, tolerance, double)
QUORL_PREFERENCE_SETTER(setZoomMode, zoomMode, ImageZoom)
QUORL_PREFERENCE_SETTER(setManualZoom, manualZoom, double)
QUORL_PREFERENCE_SETTER(setRestoreCanvasFocus, restoreCanvasFocus, bool)

#undef QUORL_PREFERENCE_SETTER

void ImageReviewPreferences::setImageId(std::optional<ImageIdentity> value)
{
    // An empty value counts as equal to an empty one, so clearing twice publishes once.
    if (isClosing() || data()->imageId == value)
        return;
    _change([&](ImagePreferencesData &next) { next.imageId = std::move(value); });
}

QCoro::Task<> ImageReviewPreferences::setNearDivider(bool value)
{
    if (isClosing() || data()->nearDivider == value)
        co_return;
    _change([&](ImagePreferencesData &next) { next.nearDivider = value; });
    if (!_saveNearDivider)
        co_return;
    // Copied: the holder may be closed and gone before the save ends.
    Saver save = _saveNearDivider;
    // Both the saver and its task live in this coroutine's frame, and no member is read from here
    // on.
    QCoro::Task<> saving = save(value);
    co_await saving;
}

}  // namespace quorl
