#pragma once

// The short prompt that asks where to clone from, where to put the clone and whether to make it a
// partial clone. It runs nothing: the page's clone action takes the answer.

#include <QCoroTask>

#include <QString>

#include <optional>

class QWidget;

namespace quorl {

struct CloneAnswer {
    QString destination;
    bool partial = false;
    QString url;

    bool operator==(const CloneAnswer &) const = default;
};

// Both texts exactly as typed; none when the prompt closes without "Clone".
QCoro::Task<std::optional<CloneAnswer>> askCloneRepository(QWidget *parent);

}  // namespace quorl
