#pragma once

// The comparison view of one loaded image pair: a toolbar (the modes and the zoom presets), a
// metadata line (the two versions and the comparison's summary) and the canvas, painted by
// ReviewPainter at the view's zoom and pan. The user's choices live in the preferences, which a
// caller may share between views; zoom, pan and the comparison's result are the view's own.

#include "features/images/bloc/image_review_bloc.h"
#include "features/images/presentation/review_painter.h"
#include "shared/state/feature_view_state.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace quorl {

class ImageReviewCanvas;

struct ImageReviewInputs {
    // Owned by the caller, who disposes it; the view never does.
    std::shared_ptr<ImagePair> pair;
    QString beforeLabel;
    QString afterLabel;
    // Outlives the view when given; otherwise the view makes its own through the app's services.
    QPointer<ImageReviewPreferences> preferences;
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    bool showPresence = false;
    bool compareEnabled = true;
    ImageIdentity imageIdentity;
};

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

    // Derived values.
    bool single() const;
    ReviewMode mode();
    bool side() { return mode() == ReviewMode::sideBySide; }
    bool logical();
    QSizeF unit();
    QSizeF pane();
    QString zoomText() const;
    static QString zoomText(double zoom);
    std::optional<ChangesGeometry> changesGeometry();
    // The near-divider shift of the after or the before pane at zoom z.
    double alignmentShift(bool afterPane, double z);

    // Actions.
    void compare();
    void fit();
    void preset(ImageZoom zoom);
    void scale(double x, std::optional<QPointF> focal = std::nullopt);
    void setTolerance(double value);
    void startBlink();
    void stopBlink();

    // The painter of the present state, as the canvas paints it.
    ReviewPainter painter();
    ImageReviewCanvas *canvas() const { return _canvas; }

protected:
    std::unique_ptr<Bloc> createFeatureBloc() override;
    void buildFeature(const State &state) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ImageReviewCanvas;

    void _bindImage();
    void _layoutCanvas();
    void _updateChangesFrame();
    QPointF _localAnchor(QPointF point);
    void _wheel(QPointF position, QPointF delta, bool zoom);
    void _dragStart(QPointF point);
    void _dragUpdate(QPointF point);
    void _doubleClick(QPointF point);
    bool _key(int key);
    void _buildToolbar(QWidget *bar);
    static QCoro::Task<> _compare(QPointer<ImageReview> self, int generation, std::shared_ptr<ImagePair> pair,
                                  int tolerance);

    ImageReviewInputs _inputs;
    std::unique_ptr<ImageReviewPreferences> _ownPrefs;
    QPointer<ImageReviewPreferences> _prefs;
    int _compareGeneration = 0;
    QTimer *_blinkTimer = nullptr;
    QTimer *_compareDelay = nullptr;
    bool _started = false;
    bool _ending = false;
    // The pane size of the last canvas layout, to follow a change of mode or size.
    QSizeF _laidOutPane;

    QWidget *_toolbar = nullptr;
    std::vector<std::pair<ReviewMode, QToolButton *>> _modeButtons;
    QToolButton *_fitButton = nullptr;
    QToolButton *_widthButton = nullptr;
    QToolButton *_changesButton = nullptr;
    QToolButton *_originalButton = nullptr;
    QToolButton *_highlightButton = nullptr;
    QToolButton *_previousButton = nullptr;
    QToolButton *_nextButton = nullptr;
    QLineEdit *_percent = nullptr;
    QWidget *_metadata = nullptr;
    QLabel *_beforeLabel = nullptr;
    QLabel *_summary = nullptr;
    QLabel *_afterLabel = nullptr;
    ImageReviewCanvas *_canvas = nullptr;
};

// The painted canvas; it hands pointer, wheel and key input to its view.
class ImageReviewCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ImageReviewCanvas(ImageReview *view);
    // Painted frames, for the benchmark and the tests.
    int frames() const { return _frames; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    ImageReview *_view;
    int _frames = 0;
};

}  // namespace quorl
