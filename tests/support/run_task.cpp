#include "support/run_task.h"

#include <QElapsedTimer>

namespace quorl::test {

namespace {

// Wakes a blocking wait for events at least this often, for conditions no event announces (a file
// another process writes, a child's exit). Without it the waits would spin: processEvents given a
// time drops WaitForMoreEvents, and a spinning test takes the cores from the Git it waits for.
constexpr std::chrono::milliseconds wakeInterval{5};

// Handles what is pending, else sleeps until the next event or the wake timer.
void waitForEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

}  // namespace

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds bound)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(wakeInterval);
    while (!predicate()) {
        if (clock.elapsed() >= bound.count())
            return false;
        waitForEvents();
    }
    return true;
}

void nothingMoreWithin(std::chrono::milliseconds duration)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(wakeInterval);
    while (clock.elapsed() < duration.count())
        waitForEvents();
}

}  // namespace quorl::test
