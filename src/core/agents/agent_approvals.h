#pragma once

// The registry of the windows that can show an agent's approval prompt. The settings store makes
// one and keeps it for the life of the process; windows register with it as they open.

#include <QObject>

namespace quorl {

class AgentApprovals : public QObject {
    Q_OBJECT

public:
    explicit AgentApprovals(QObject *parent = nullptr) : QObject(parent) {}

    // No window registers yet, and none was used last.
    bool isEmpty() const { return true; }
};

}  // namespace quorl
