#ifndef UNITSESSION_H
#define UNITSESSION_H

#include "unitdescription.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class BusSession;

/*!
 * The bus session of one unit device and what the devices need to know
 * about it beyond the session itself: why it is not open (a Link that is
 * missing or does not parse), whether a scan has finished, so that an
 * address without a module can be told from one not asked yet, and the lab's
 * description of the unit.
 *
 * The description is not handed to the session: in a Tango server the
 * attribute configuration of each device carries it (where the database
 * holds no value of the user's), so Tango's own checks of ranges and alarms
 * use what the user sees and may change.
 */
class UnitSession
{
public:
    UnitSession();
    ~UnitSession();

    BusSession &bus() { return *bus_; }

    //! (Re)opens on \a spec; false, with the session's reason, when it does not parse.
    bool open(const std::string &spec, std::string *error);
    //! Closes the session, keeping \a why as the reason it is not open.
    void close(const std::string &why);
    bool isOpen() const;
    std::string notOpenReason() const;
    bool scanFinished() const { return scanFinished_; }
    //! Counts open() and close(): a module device that sees it change
    //! starts over (closing drops the session's subscriptions, and another
    //! Link may lead to other modules).
    int generation() const { return generation_; }

    //! The unit's description (empty without one) and a count that changes
    //! with every setDescription(), so that module devices know to apply it.
    void setDescription(const UnitDescription &description);
    UnitDescription description() const;
    int descriptionVersion() const { return descriptionVersion_; }

private:
    std::unique_ptr<BusSession> bus_;
    mutable std::mutex mutex_;
    std::string notOpenReason_;
    std::atomic<bool> scanFinished_{false};
    std::atomic<int> generation_{0};
    UnitDescription description_;
    std::atomic<int> descriptionVersion_{0};
};

#endif // UNITSESSION_H
