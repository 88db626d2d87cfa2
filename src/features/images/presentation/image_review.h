#pragma once

// ImageReview: the comparison view of one loaded image pair, a column of the toolbar, the metadata
// line and the canvas, which ReviewPainter paints in one of the seven modes at the view's zoom and
// pan. The user's choices live in the preferences, which a caller may share between views so that
// they carry over from one image to the next; zoom, pan, sizes, gesture start values, the
// comparison's result and the fit bookkeeping are the view's own (ImageReviewData).
//
// The view's members are grouped as the comparison's parts: the state and its derived values
// here, the actions (comparison, zoom, fit, modes, blink, keys and pointer input) in
// image_review_actions.cpp, the toolbar in image_review_toolbar.*, and the options popover, the
// metadata line and the copy menu in image_review_options.*.

#include "features/images/bloc/image_review_bloc.h"
#include "features/images/presentation/review_painter.h"
#include "shared/state/feature_view_state.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QTimer;

namespace quorl {

class AgentMotionScope;
class ImageReviewCanvas;
class ImageReviewMetadata;
class ImageReviewOptions;
class ImageReviewToolbar;
class ReviewPercentField;

struct ImageReviewInputs {
    // Owned by the caller, who disposes it; the view never does.
    std::shared_ptr<ImagePair> pair;
    QString beforeLabel;
    QString afterLabel;
    // Outlives the view when given; otherwise the view makes its own through the app's services.
    QPointer<ImageReviewPreferences> preferences;
    // Offer the previous and next buttons and the Left and Right keys.
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    // A single image is an added or deleted file: the metadata shows "new" or "deleted".
    bool showPresence = false;
    bool compareEnabled = true;
    ImageIdentity imageIdentity;
};

// What a composite copy was prepared from; a copy whose identity moved before it reached the
// pasteboard is refused.
struct ImageCopyIdentity {
    ImageIdentity image;
    QString fingerprint;
    ReviewMode mode = ReviewMode::sideBySide;
    bool logical = false;
    bool highlight = false;
    double intensity = 0;
    double amount = 0;
    double tolerance = 0;
    int generation = 0;
    std::optional<double> zoom;

    bool operator==(const ImageCopyIdentity &) const = default;
};

// _ImageReviewState.
class ImageReview : public FeatureViewState<ImageReviewData> {
    Q_OBJECT

public:
    explicit ImageReview(ImageReviewInputs inputs, QWidget *parent = nullptr);
    ~ImageReview() override;

    // The caller's new inputs: keeps zoom and pan for the same image at the same size, refits
    // otherwise, and compares a new pair again.
    void setInputs(ImageReviewInputs inputs);
    const ImageReviewInputs &inputs() const { return _inputs; }

    ImageReviewBloc &bloc() { return static_cast<ImageReviewBloc &>(feature()); }
    ImageReviewPreferences &prefs();
    int compareGeneration() const { return _compareGeneration; }
    bool isBlinking() const;

    // ---- derived values ----
    bool single() const;
    ReviewMode mode();
    bool side() { return mode() == ReviewMode::sideBySide; }
    bool logical();
    QSizeF unit();
    QSizeF pane();
    QString zoomText();
    static QString zoomText(double zoom);
    std::optional<ChangesGeometry> changesGeometry();
    // Highlight is offered: two images, equal width not in force, side by side or after.
    bool canHighlight();
    // The system's reduced motion: the app's own preference, published by the motion scope
    // around the view.
    bool reduceMotion() const;

    // ---- actions ----
    void compare();
    void setTolerance(double value);
    void scale(double x, std::optional<QPointF> focal = std::nullopt);
    QPointF localAnchor(QPointF point);
    // The near-divider shift of the after or the before pane at zoom z.
    double alignmentShift(bool afterPane, double z);
    void fit();
    void updateChangesFrame();
    void preset(ImageZoom zoom);
    void fitChanges();
    void submitPercent();
    void setMode(ReviewMode mode);
    void toggleBlink();
    void stopBlink();
    // The canvas's key handler: true when the key was taken.
    bool key(QKeyEvent *event);
    // A drag or pinch: its start at a canvas point, then updates with the scale since the start.
    void gestureStart(QPointF focal);
    void gestureUpdate(QPointF focal, double scale);
    void updateGesture(QPointF anchor, double scale);
    void scrolled(QPointF position, QPointF delta, bool zoom);
    void doubleTapDown(QPointF point);
    void doubleTap();
    void rememberFocus();

    // ---- options, metadata and the copy menu ----
    // Opens the copy menu for a point of the canvas (its global position given too).
    void imageMenu(QPoint globalPosition, QPointF canvasPosition);
    ImageCopyIdentity copyRenderIdentity();
    void copyFeedback(const QString &text);

    // The painter of the present state, as the canvas paints it.
    ReviewPainter painter();
    ImageReviewCanvas *canvas() const { return _canvas; }
    ImageReviewToolbar *toolbar() const { return _toolbar; }
    ImageReviewMetadata *metadata() const { return _metadata; }
    ImageReviewOptions *options() const { return _options; }
    ReviewPercentField *percentField() const;

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class ImageReviewCanvas;

    void _bindImage();
    void _layoutCanvas();
    void _watchMotion();
    static QCoro::Task<> _compare(QPointer<ImageReview> self, int generation, std::shared_ptr<ImagePair> pair,
                                  int tolerance);
    static QCoro::Task<> _copy(QPointer<ImageReview> self, QPoint globalPosition, QPointF canvasPosition);

    ImageReviewInputs _inputs;
    std::unique_ptr<ImageReviewPreferences> _ownPrefs;
    QPointer<ImageReviewPreferences> _prefs;
    int _compareGeneration = 0;
    QTimer *_blinkTimer = nullptr;
    QTimer *_compareDelay = nullptr;
    QPointer<AgentMotionScope> _motion;
    bool _started = false;
    bool _ending = false;
    // Whether the last canvas layout was side by side: a mode changed elsewhere (another view of
    // the same preferences) is followed like one chosen here.
    std::optional<bool> _laidOutSide;

    ImageReviewToolbar *_toolbar = nullptr;
    ImageReviewMetadata *_metadata = nullptr;
    ImageReviewOptions *_options = nullptr;
    ImageReviewCanvas *_canvas = nullptr;
};

// The painted canvas; it hands pointer, wheel, gesture and key input to its view.
class ImageReviewCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ImageReviewCanvas(ImageReview *view);
    // Painted frames, for the benchmark and the tests.
    int frames() const { return _frames; }

    // A press held this long without moving opens the image menu (touch only).
    static constexpr int longPressMs = 500;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    ImageReview *_view;
    int _frames = 0;
    bool _dragging = false;
    QTimer *_longPress = nullptr;
    QPoint _pressGlobal;
    QPointF _pressAt;
    // The pinch's scale since it began.
    double _pinch = 1;
};

}  // namespace quorl
