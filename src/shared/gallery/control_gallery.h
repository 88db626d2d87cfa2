#pragma once

// Every shared control in its states on one page, for pictures and for eyeballing a theme.

#include <QWidget>

namespace quorl {

class ControlGallery : public QWidget {
    Q_OBJECT

public:
    explicit ControlGallery(QWidget *parent = nullptr);

    // Gives the field meant to show the focus halo the focus (the window must be shown).
    void focusSample();

private:
    QWidget *_focusSample = nullptr;
};

}  // namespace quorl
