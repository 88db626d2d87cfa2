#include "core/platform/background.h"

#include <QThreadPool>

namespace quorl {

QThreadPool &backgroundPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool();
        made->setObjectName(QStringLiteral("quorl background"));
        made->setExpiryTimeout(5000);
        return made;
    }();
    return *pool;
}

void endBackgroundWork()
{
    // waitForDone also ends the idle threads, not only the jobs.
    backgroundPool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace quorl
