#ifndef NEIGHBOURWAIT_H
#define NEIGHBOURWAIT_H

#include <functional>

/*!
 * Shows whether an operation waits inside an event loop of its own.
 *
 * finishesDuring() runs, \a startMs after the call, a handler that stands
 * for any synchronous call elsewhere in the program: it processes events in
 * a loop of its own until \a done holds (or \a limitMs have passed). An
 * operation that goes on from its events alone finishes inside that loop.
 * One that waits in a nested loop (a queued call that blocks, say) has that
 * loop below the handler's, so it cannot finish before the handler gives
 * up: the result is then false.
 *
 * Start the operation first, then call this; it returns once the handler
 * has ended. The operation must still wait for an answer when the handler
 * starts: let the peer answer well after \a startMs.
 */
class NeighbourWait
{
public:
    static bool finishesDuring(const std::function<bool()> &done, int startMs = 20, int limitMs = 3000);
};

#endif // NEIGHBOURWAIT_H
