#ifndef ATTRIBUTEMEANING_H
#define ATTRIBUTEMEANING_H

#include <tango.h>

#include "attributemap.h"
#include "valuedescription.h"

#include <QVariant>

#include <map>
#include <set>
#include <string>
#include <vector>

/*!
 * What a module attribute means, between the unit's description and Tango's
 * attribute configuration.
 *
 * The description gives each device's attributes their label, unit, format,
 * range (min_value, max_value) and warning and alarm bounds, and the
 * catalogue their description, per device and in memory only. A property
 * the database holds for the attribute (the user's, set with Jive or
 * set_attribute_config, at the device's level or the class's) is left as
 * Tango loaded it: the user's word wins, as Tango users expect.
 *
 * From then on Tango's configuration is what counts: the quality of a value
 * is judged by the bounds the attribute has now, whoever set them.
 */
namespace AttributeMeaning {

//! Lower-case attribute name -> lower-case names of the properties the database holds.
using UserValues = std::map<std::string, std::set<std::string>>;

//! The attribute properties the database holds for \a names of \a device, at
//! the device's level or its class's; empty without a database.
UserValues userValues(Tango::DeviceImpl *device, const std::vector<std::string> &names);

//! Gives \a attribute of \a device what \a value and the catalogue entry of
//! \a spec say, except the properties in \a user.
void apply(Tango::DeviceImpl *device, Tango::Attribute &attribute, const AttributeSpec &spec,
           const ValueDescription &value, const std::set<std::string> &user);

//! The attribute's label, unit, format and bounds as its configuration has them now.
ValueDescription effective(Tango::Attribute &attribute);
//! Whether the attribute has a warning or alarm bound at all (cheap).
bool hasBounds(Tango::Attribute &attribute);

Tango::AttrQuality tangoQuality(ValueQuality quality);
//! For a Status: "dataValue0 (Stage 1) = 5.25 K, above the alarm bound 4.5 K".
std::string qualityText(const ValueDescription &description, const QVariant &value, ValueQuality quality);

} // namespace AttributeMeaning

#endif // ATTRIBUTEMEANING_H
