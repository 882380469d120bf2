#ifndef PYTHONWAIT_H
#define PYTHONWAIT_H

#include <functional>
#include <memory>

class BusCall;

/*!
 * Waits that let Python go on: the GIL is released while the thread waits,
 * in slices of SliceMs, and between slices pending signals are handled, so
 * that Ctrl-C ends a wait within a slice (the KeyboardInterrupt, or whatever
 * a signal handler raised, propagates as error_already_set). Call with the
 * GIL held.
 */
namespace PythonWait {

constexpr int SliceMs = 50;

/*!
 * Calls \a step(ms) without the GIL until it returns true (done) or \a
 * timeoutMs pass (-1: no limit); \a step waits at most ms itself. On an
 * interrupt \a interrupted runs (without the GIL) before the exception
 * propagates. Returns whether \a step said done.
 */
bool inSlices(const std::function<bool(int ms)> &step, int timeoutMs,
              const std::function<void()> &interrupted = {});

//! Until \a call finishes; an interrupt cancels it.
void forCall(const std::shared_ptr<BusCall> &call);

//! Sleeps \a ms, interruptible.
void sleep(int ms);

/*!
 * Runs \a work, a blocking call that cannot be cancelled, on a thread of its
 * own and waits for it. An interrupt returns at once and leaves \a work to
 * finish on its thread: it must own what it uses.
 */
void offThread(std::function<void()> work);

} // namespace PythonWait

#endif // PYTHONWAIT_H
