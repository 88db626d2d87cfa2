/*
 * Hands out one shared thread pool for parsing, built on first use and kept until the process
 * ends.
 */
#include "core/git/background.h"

namespace quorl::detail {

QThreadPool &parsingPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool();
        made->setObjectName(QStringLiteral("quorl parsing"));
        made->setExpiryTimeout(5000);
        return made;
    }();
    return *pool;
}

}  // namespace quorl::detail
