#pragma once

// The difference badge of a painted row: the index's label for one key, primary when ready and
// muted otherwise, with the value's description as its tooltip. ImageDifferenceBadges keeps the
// rows' keys bound to the index's notifiers and says, at most once a frame, which keys changed, so
// a list repaints those rows instead of building its rows again.

#include "core/images/difference_index.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QTimer>

#include <optional>

class QPainter;

namespace quorl {

struct BuiltAppTheme;

class ImageDifferenceBadges : public QObject {
    Q_OBJECT

public:
    explicit ImageDifferenceBadges(QObject *parent = nullptr);

    // Listens to the notifiers of keys (none: listens to nothing), dropping every earlier key and
    // every change not told yet.
    void watch(ImageDifferenceIndex *index, const QStringList &keys);
    ImageDifferenceIndex *index() const { return _index; }
    // The key's value now; none when the key counts nothing or is not watched.
    std::optional<ImageDifference> valueOf(const QString &key) const;

    // The width a badge of value takes, with the gap before it; 0 for none.
    static double width(const std::optional<ImageDifference> &value);
    // Paints the badge right-aligned in rect.
    static void paint(QPainter &painter, const QRectF &rect, const ImageDifference &value, const BuiltAppTheme &theme);

signals:
    // The watched keys whose values changed since the last time, told once a frame at most.
    void keysChanged(const QSet<QString> &keys);

private:
    QPointer<ImageDifferenceIndex> _index;
    QHash<QString, QPointer<ImageDifferenceNotifier>> _watched;
    QSet<QString> _changed;
    QTimer _frame;
};

}  // namespace quorl
