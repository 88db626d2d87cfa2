#pragma once

// _ImageReviewToolbar: the top row of the comparison view. The mode picker, previous and next,
// blink, the zoom presets and zoom row, the mix slider of swipe and overlay, the highlight toggle
// and the options button. It measures its controls and lays them out in one row when they fit,
// else in two: the view controls and the tools (compact below 480 px) first, then a wrapping row
// of the zoom controls and the mix control, so that it never scrolls.

#include "core/images/review_preferences.h"
#include "shared/kit/app_select.h"

#include <QWidget>

class QLabel;
class QSlider;

namespace quorl {

class ImageReview;
class ReviewButton;
class ReviewPercentField;

// The zoom presets and the zoom row (zoom out, the percent field, zoom in): a group that wraps
// its presets and its row, 4 px between lines.
class ImageZoomControls : public QWidget {
    Q_OBJECT

public:
    explicit ImageZoomControls(QWidget *parent);

    // Places the controls within maxWidth and gives the group's size.
    QSize arrange(int maxWidth);

    ReviewButton *fit;
    ReviewButton *width;
    ReviewButton *original;
    ReviewButton *changes;
    QWidget *rule;
    ReviewButton *zoomOut;
    ReviewPercentField *percent;
    ReviewButton *zoomIn;
};

// The position (swipe) or opacity (overlay) slider with its label.
class ImageMixControl : public QWidget {
    Q_OBJECT

public:
    explicit ImageMixControl(QWidget *parent);

    QLabel *label;
    QSlider *slider;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

class ImageReviewToolbar : public QWidget {
    Q_OBJECT

public:
    ImageReviewToolbar(ImageReview *view, QWidget *parent);

    // Brings every label, selection, visibility and enabled state up to date and lays out again.
    void render();

    bool isTwoRows() const { return _twoRows; }
    bool isCompact() const { return _compact; }

    // The width the one-row layout needs.
    int oneRowWidth();
    // The text scale: the scaled size of 13 px text divided by 13.
    static double textScale();
    static int percentWidth();
    int zoomControlsWidth();
    static int mixControlsWidth();
    static int modePickerWidth();

    QSize sizeHint() const override { return QSize(_arrangedWidth, _height); }
    QSize minimumSizeHint() const override { return QSize(0, _height); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _arrange();

    ImageReview *_view;
    AppSelect<ReviewMode> *_picker;
    ReviewButton *_previous;
    ReviewButton *_next;
    ReviewButton *_blink;
    ImageZoomControls *_zoom;
    ImageMixControl *_mix;
    ReviewButton *_highlight;
    ReviewButton *_options;
    bool _twoRows = false;
    bool _compact = false;
    int _height = 46;
    int _arrangedWidth = 0;
};

}  // namespace quorl
