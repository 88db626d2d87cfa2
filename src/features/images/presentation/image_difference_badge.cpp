/*
 * Gathers the change signals of many notifiers into one signal that carries the set of changed
 * keys. watch connects one notifier per key; a signal from one puts its key into a pending set and
 * starts a single-shot timer, whose timeout hands the set on. The values themselves are not
 * stored: valueOf reads them from the notifier when asked. Measuring and painting share one font,
 * so the width reserved matches the label drawn.
 */
#include "features/images/presentation/image_difference_badge.h"

#include "shared/theme/app_fonts.h"
#include "shared/theme/app_theme_builder.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <utility>

namespace quorl {

namespace {

constexpr double badgeGap = 6;
// One frame: values that arrive within it are told together.
constexpr int frameMs = 16;

QFont badgeFont()
{
    return appTextFont(11, QFont::Medium);
}

}  // namespace

ImageDifferenceBadges::ImageDifferenceBadges(QObject *parent) : QObject(parent)
{
    _frame.setSingleShot(true);
    _frame.setInterval(frameMs);
    connect(&_frame, &QTimer::timeout, this, [this] {
        // The set is emptied before the signal goes out, so a change or a watch call made by a
        // slot starts from a fresh set and is not wiped afterwards.
        const QSet<QString> changed = std::exchange(_changed, {});
        if (!changed.isEmpty())
            emit keysChanged(changed);
    });
}

void ImageDifferenceBadges::watch(ImageDifferenceIndex *index, const QStringList &keys)
{
    for (const QPointer<ImageDifferenceNotifier> &notifier : std::as_const(_watched))
        if (notifier)
            disconnect(notifier, nullptr, this, nullptr);
    _watched.clear();
    // Changes of the earlier keys are forgotten along with the timer, so keysChanged does not name
    // a key from the previous list.
    _changed.clear();
    _frame.stop();
    _index = index;
    if (!index || index->isDisposed())
        return;
    _watched.reserve(keys.size());
    for (const QString &key : keys) {
        // A repeated key would otherwise be connected twice.
        if (_watched.contains(key))
            continue;
        ImageDifferenceNotifier *notifier = index->value(key);
        _watched.insert(key, notifier);
        connect(notifier, &ImageDifferenceNotifier::changed, this, [this, key] {
            _changed.insert(key);
            // A running timer is not started again, so a steady stream of changes cannot put the
            // signal off: changes at 0, 5 and 10 ms go out together at about 16 ms.
            if (!_frame.isActive())
                _frame.start();
        });
    }
}

std::optional<ImageDifference> ImageDifferenceBadges::valueOf(const QString &key) const
{
    const QPointer<ImageDifferenceNotifier> notifier = _watched.value(key);
    if (!notifier || !_index || _index->isDisposed())
        return std::nullopt;
    return notifier->value();
}

double ImageDifferenceBadges::width(const std::optional<ImageDifference> &value)
{
    if (!value)
        return 0;
    // Rounded up to a whole pixel before the gap is added: a label 30.2 wide takes 31 + 6 = 37.
    return std::ceil(QFontMetricsF(badgeFont()).horizontalAdvance(value->label())) + badgeGap;
}

void ImageDifferenceBadges::paint(QPainter &painter, const QRectF &rect, const ImageDifference &value,
                                  const BuiltAppTheme &theme)
{
    painter.save();
    painter.setFont(badgeFont());
    painter.setPen(value.status == ImageDifferenceStatus::ready ? theme.color(SchemeRole::primary)
                                                                : theme.color(SchemeRole::onSurfaceVariant));
    painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter, value.label());
    painter.restore();
}

}  // namespace quorl
