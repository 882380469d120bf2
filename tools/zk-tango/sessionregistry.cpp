/*
 * A process-wide map from lower-cased unit device name to a shared UnitSession, guarded by one
 * mutex. acquire() creates the session on first use, find() only looks it up, and release() drops
 * the registry's reference. onlyUnit() answers with the single unit's name as it was given.
 */
#include "sessionregistry.h"

#include "housekeeper.h"
#include "unitsession.h"

#include <algorithm>
#include <cctype>

namespace {
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
} // namespace

SessionRegistry &SessionRegistry::instance()
{
    // The sessions wake the housekeeper: it is made first, so that it goes
    // after them at exit.
    Housekeeper::instance();
    static SessionRegistry registry;
    return registry;
}

std::shared_ptr<UnitSession> SessionRegistry::acquire(const std::string &unitDevice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts an empty pointer the first time, which is filled just below, so
    // "ZK/A/Unit" and "zk/a/unit" share one session. names_ keeps the latest spelling.
    auto &slot = sessions_[lower(unitDevice)];
    if (!slot)
        slot = std::make_shared<UnitSession>();
    names_[lower(unitDevice)] = unitDevice;
    return slot;
}

std::shared_ptr<UnitSession> SessionRegistry::find(const std::string &unitDevice) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(lower(unitDevice));
    return it == sessions_.end() ? nullptr : it->second;
}

void SessionRegistry::release(const std::string &unitDevice)
{
    std::shared_ptr<UnitSession> last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = sessions_.find(lower(unitDevice));
        if (it == sessions_.end())
            return;
        // Moving the pointer out lets the session be destroyed when last leaves scope, after the
        // lock is released. The session lives on while module devices still hold it.
        last = std::move(it->second);
        sessions_.erase(it);
        names_.erase(lower(unitDevice));
    }
    // The session closes (and joins its thread) outside the lock.
}

std::string SessionRegistry::onlyUnit() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With one unit "zk/a/unit" the result is that name; with none or two it is an empty string.
    return names_.size() == 1 ? names_.begin()->second : std::string();
}
