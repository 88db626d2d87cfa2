#pragma once

// Two side controls of the comparison view, built from its state: the options popover
// (_ImageReviewOptions), which holds the choices that do not fit the toolbar, and the metadata
// line (_ImageReviewMetadata) between the toolbar and the canvas, which names the two versions
// with their sizes and summarises the comparison. The copy menu (_ImageReviewClipboard) is
// ImageReview::imageMenu.

#include "shared/kit/app_menu.h"
#include "shared/kit/small_controls.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace quorl {

class ElidedLabel;
class ImageReview;

class ImageReviewOptions : public QObject {
    Q_OBJECT

public:
    // The popover hangs from anchor's bottom-right corner.
    ImageReviewOptions(ImageReview *view, QWidget *anchor);
    ~ImageReviewOptions() override;

    // Opens or closes the popover as the preferences' showOptions says, at the present width.
    void render();

    // The popover's entries for the present state.
    std::vector<AppMenuEntry<QString>> optionEntries();
    // The view width less 24, within 240 to 340.
    static int popoverWidth(int viewWidth);
    // The shortcuts text, one line each.
    static QStringList shortcutLines(bool previousOrNext);
    // The value text of a slider row: whole numbers up to 255, else a percentage.
    static QString sliderValueText(double value, double max);

    bool isOpen() const;
    AppMenu *menu() const;

    // The popover closed itself (a press outside it) a moment ago: the press that did it must
    // not open it again when it lands on the options button.
    bool wasJustDismissed() const;
    static constexpr int dismissalWindowMs = 300;

private:
    class Anchor;

    void _choose(const QString &value);
    void _refill();
    QWidget *_header(QWidget *parent);
    QWidget *_optionSlider(QWidget *parent, const QString &label, std::function<void(double)> onChanged,
                           const QString &focusLabel, const QString &key, double value, int divisions, double max,
                           double min, const QString &submenuKey);
    static QCoro::Task<> _toggleNearDivider(QPointer<ImageReview> view, bool value);

    ImageReview *_view;
    QPointer<QWidget> _anchorWidget;
    std::unique_ptr<Anchor> _anchor;
    int _width = 0;
    bool _refillPending = false;
    QElapsedTimer _dismissed;
};

// The metadata line, key "image-metadata": wide (one row) from 650 px, else two rows.
class ImageReviewMetadata : public HeaderBar {
    Q_OBJECT

public:
    ImageReviewMetadata(ImageReview *view, QWidget *parent);

    void render();
    bool isWide() const;

    // The change summary's line and tooltip, and whether it reads as an error.
    struct Summary {
        QString line;
        QString tooltip;
        bool failed = false;
    };
    Summary changeSummary();
    // "label · w × h", or "label · Not present".
    static QString dimensions(const QSize *size, const QString &label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _arrange();

    ImageReview *_view;
    ElidedLabel *_before;
    ElidedLabel *_after;
    ElidedLabel *_summary;
    QLabel *_presence;
    int _height = 26;
};

}  // namespace quorl
