#include "neighbourwait.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

bool NeighbourWait::finishesDuring(const std::function<bool()> &done, int startMs, int limitMs)
{
    bool ended = false;
    bool inside = false;
    QObject context;
    // A timer, not a posted call: the dispatcher may hold posted events back
    // from a loop nested in the delivery of another posted event.
    QTimer::singleShot(qMax(1, startMs), Qt::PreciseTimer, &context, [&] {
        QTimer limit;
        limit.setSingleShot(true);
        limit.start(limitMs);
        while (!done() && limit.isActive())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        inside = done();
        ended = true;
    });
    // The outermost wait, below everything the operation may nest.
    QTest::qWaitFor([&] { return ended; }, startMs + 3 * limitMs + 5000);
    return inside;
}
