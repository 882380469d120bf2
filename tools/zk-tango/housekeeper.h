#ifndef HOUSEKEEPER_H
#define HOUSEKEEPER_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class ZkModule;

/*!
 * The one thread of this server that changes module devices outside a
 * client's call: it adds a device's attributes once the session has found
 * its module, and pushes the events of the session's polls. Each step runs
 * under the device's Tango monitor, as a client's call does.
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
    void add(ZkModule *module);
    //! Takes \a module off the list. With \a waitForRound, returns only once
    //! a round that is at the module has left it (before the module goes).
    //! Init must not wait: it holds the device's monitor, which that round
    //! may be waiting for.
    void remove(ZkModule *module, bool waitForRound = true);
    //! Runs a round soon (new values queued, a module found).
    void wake();

private:
    Housekeeper() = default;
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ZkModule *> modules_;
    ZkModule *current_ = nullptr;
    bool woken_ = false;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

#endif // HOUSEKEEPER_H
