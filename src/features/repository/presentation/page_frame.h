#pragma once

// Where the content of a repository page stands: inside the framed workbench panel beside the
// sidebar column, else on its own across the body. The same content, under its progress edge,
// moves between the two hosts. It renders from one PageFrameValue and adds no widget of its own
// between the body's row and the hosts.

#include <QObject>

class QHBoxLayout;
class QWidget;

namespace quorl {

class ProgressEdge;
class WorkbenchPanel;

// How the content stands at one build.
struct PageFrameValue {
    bool framed = false;
    // The edge runs while the page or its repository works.
    bool busy = false;
};

class PageFrame : public QObject {
public:
    // Adds both hosts to row of body.
    PageFrame(QWidget *content, QHBoxLayout *row, QWidget *body);

    void render(const PageFrameValue &value);

private:
    QWidget *_plainHost = nullptr;
    QWidget *_framedHost = nullptr;
    WorkbenchPanel *_panel = nullptr;
    ProgressEdge *_edge = nullptr;
};

}  // namespace quorl
