/*
 * Keeps one progress edge around the content and moves it between a plain host and a framed panel.
 * The constructor starts with the plain host; render moves the edge when value.framed asks for the
 * other one, and shows one host at a time.
 */
#include "features/repository/presentation/page_frame.h"

#include "features/repository/presentation/page_controls.h"
#include "shared/chrome/workbench_chrome.h"
#include "shared/kit/small_controls.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

PageFrame::PageFrame(QWidget *content, QHBoxLayout *row, QWidget *body) : QObject(body)
{
    _plainHost = new QWidget(body);
    auto *plainLayout = new QVBoxLayout(_plainHost);
    plainLayout->setContentsMargins(0, 0, 0, 0);
    _edge = new ProgressEdge(content, false, _plainHost);
    plainLayout->addWidget(_edge);
    row->addWidget(_plainHost, 1);
    _framedHost = new QWidget;
    auto *framedLayout = new QVBoxLayout(_framedHost);
    framedLayout->setContentsMargins(0, 0, 0, 0);
    _panel = new WorkbenchPanel(_framedHost, body);
    _panel->hide();
    row->addWidget(_panel, 1);
}

void PageFrame::render(const PageFrameValue &value)
{
    QWidget *edgeHost = value.framed ? _framedHost : _plainHost;
    if (_edge->parentWidget() != edgeHost) {
        // clearLayoutOf finds the layout through the current parent, so it has to come before
        // setParent.
        clearLayoutOf(_edge);
        _edge->setParent(edgeHost);
        edgeHost->layout()->addWidget(_edge);
        // setParent hides a widget, so the edge must be shown again.
        _edge->show();
    }
    _panel->setVisible(value.framed);
    _plainHost->setVisible(!value.framed);
    _edge->setBusy(value.busy);
}

}  // namespace quorl
