#ifndef MODULEADAPTER_H
#define MODULEADAPTER_H

#include "fieldvalue.h"
#include "moduleinfo.h"

#include <memory>

class CommonDriver;
class TempDriverM1;
class zkIOInterface;

/*!
 * A module's driver as the panel uses it: one poll of the values that change
 * by themselves, one read of the slower records, every value as a FieldValue,
 * and a write of one value by name with the driver's own setter.
 *
 * Everything here is synchronous and waits with the library's event-pumping
 * wait, so it runs on the bus thread only.
 */
class ModuleAdapter
{
public:
    static constexpr int WriteAttempts = 3;

    enum class WriteResult { Acknowledged, NoAnswer, BadValue, UnknownField };

    virtual ~ModuleAdapter() = default;

    //! The adapter for \a info's kind, its driver bound to \a link and the module's address.
    static std::unique_ptr<ModuleAdapter> create(const ModuleInfo &info, zkIOInterface *link);

    virtual CommonDriver *driver() = 0;
    //! Reads the live values (the data record); false when the module did not answer.
    virtual bool poll() = 0;
    //! Reads the parameter and constant records; false when one stayed unanswered.
    virtual bool readConstants() = 0;
    virtual FieldValues values() const = 0;
    //! Parses \a text for the value \a name and writes it.
    virtual WriteResult write(const QString &name, const QString &text) = 0;
    //! The temperature module M1 behind this adapter, or null.
    virtual TempDriverM1 *temperatureM1() { return nullptr; }
};

#endif // MODULEADAPTER_H
