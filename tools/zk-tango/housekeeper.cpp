#include <tango.h>

#include "housekeeper.h"

#include "zkmodule.h"

#include <algorithm>
#include <chrono>

namespace {
// Often enough to notice a module found by a rescan without being asked.
constexpr auto Round = std::chrono::milliseconds(250);
} // namespace

Housekeeper &Housekeeper::instance()
{
    static Housekeeper housekeeper;
    return housekeeper;
}

Housekeeper::~Housekeeper()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Housekeeper::add(ZkModule *module)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(modules_.begin(), modules_.end(), module) == modules_.end())
        modules_.push_back(module);
    woken_ = true;
    changed_.notify_all();
}

void Housekeeper::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }
}

void Housekeeper::remove(ZkModule *module, bool waitForRound)
{
    std::unique_lock<std::mutex> lock(mutex_);
    modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
    if (waitForRound)
        changed_.wait(lock, [&] { return current_ != module; });
}

void Housekeeper::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void Housekeeper::run()
{
    // Tango's monitors tell their owners apart by omni_thread.
    omni_thread::ensure_self self;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, Round, [this] { return woken_ || stopping_; });
        woken_ = false;
        for (size_t i = 0; i < modules_.size() && !stopping_; ++i) {
            ZkModule *module = modules_[i];
            current_ = module;
            lock.unlock();
            try {
                Tango::AutoTangoMonitor sync(module);
                module->housekeep();
            } catch (const Tango::DevFailed &) {
                // The monitor stayed taken too long (a client's call on a
                // slow bus): the values wait for the next round.
            }
            lock.lock();
            current_ = nullptr;
            changed_.notify_all();
        }
    }
}
