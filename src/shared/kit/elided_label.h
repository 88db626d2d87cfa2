#pragma once

// A label that cuts each of its lines with "…" when it does not fit, instead of clipping it.

#include <QLabel>

namespace quorl {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    // The text as shown at the current width, each line cut on its own.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    // At most this many pixels wide (the label never asks for more); 0: no limit.
    void setMaximumTextWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _maxTextWidth = 0;
};

}  // namespace quorl
