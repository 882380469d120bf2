#ifndef HOUSEKEEPER_H
#define HOUSEKEEPER_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class HousekeptDevice;

/*!
 * The one thread of this server that changes devices outside a client's
 * call: it adds a module device's attributes once the session has found its
 * module, pushes the events of the session's polls and the changes of State,
 * Status and the link's state. Each step runs under the device's Tango
 * monitor, as a client's call does.
 *
 * The session's own thread never takes a device monitor: a client's call
 * holds that monitor while it waits for the session, so the session thread
 * only queues its values and wakes this thread.
 */
class Housekeeper
{
public:
    static Housekeeper &instance();
    ~Housekeeper();

    //! Starts the rounds: once the server is up. While Tango makes the
    //! devices it reads the database through a cache of its own, which
    //! adding an attribute reads too and which goes at the end of the
    //! server's start.
    void start();
    void add(HousekeptDevice *device);
    //! Takes \a device off the list. With \a waitForRound, returns only once
    //! a round that is at the device has left it (before the device goes).
    //! Init must not wait: it holds the device's monitor, which that round
    //! may be waiting for.
    void remove(HousekeptDevice *device, bool waitForRound = true);
    //! Runs a round soon (new values queued, a module found, a link or a
    //! module lost). Any thread, also the sessions' own: it takes no monitor.
    void wake();

private:
    Housekeeper() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HousekeptDevice *> devices_;
    HousekeptDevice *current_ = nullptr;
    bool woken_ = false;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

#endif // HOUSEKEEPER_H
