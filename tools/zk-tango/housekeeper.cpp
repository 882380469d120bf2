#include <tango.h>

#include "housekeeper.h"

#include "housekeptdevice.h"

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

void Housekeeper::add(HousekeptDevice *device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
        devices_.push_back(device);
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

void Housekeeper::remove(HousekeptDevice *device, bool waitForRound)
{
    std::unique_lock<std::mutex> lock(mutex_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
    if (waitForRound)
        changed_.wait(lock, [&] { return current_ != device; });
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
        for (size_t i = 0; i < devices_.size() && !stopping_; ++i) {
            HousekeptDevice *device = devices_[i];
            current_ = device;
            lock.unlock();
            try {
                Tango::AutoTangoMonitor sync(device->tangoDevice());
                device->housekeep();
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
