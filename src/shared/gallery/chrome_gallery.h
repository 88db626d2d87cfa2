#pragma once

// The workbench chrome and the kit's newer controls assembled into one window, as a repository
// window would show them: header, rail, tabs, framed panes with a divider, status glyphs, provider
// marks, a tooltip and the Git prompt dialog.

#include <QWidget>

namespace quorl {

class ChromeGallery : public QWidget {
    Q_OBJECT

public:
    explicit ChromeGallery(QWidget *parent = nullptr);

    // Shows the sample tooltip and focuses the passphrase field (the window must be shown).
    void showSamples();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_agentsPane = nullptr;
    QWidget *_revealed = nullptr;
    QWidget *_divider = nullptr;
    QWidget *_tooltipTarget = nullptr;
    QWidget *_secretField = nullptr;
};

}  // namespace quorl
