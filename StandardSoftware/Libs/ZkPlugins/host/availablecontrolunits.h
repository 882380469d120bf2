#ifndef AVAILABLECONTROLUNITS_H
#define AVAILABLECONTROLUNITS_H

#include "zkplugins_export.h"

#include <QStringList>

/*!
 * Finds the control units on the host's local networks.
 *
 * Broadcasts one query on every network that can carry broadcasts and lists,
 * as dotted IPv4 texts in the order they answered, the units that connect back
 * to TCP port 9878 within the collection window of at least 200 ms. The host
 * itself, if it answers through one of its own addresses, is named
 * "127.0.0.1". Returns an empty list when nobody answered or port 9878 is
 * taken.
 *
 * Runs on the calling thread and processes that thread's events while it
 * waits, so the application object must exist.
 */
ZKPLUGINS_EXPORT QStringList availableControlUnits();

#endif // AVAILABLECONTROLUNITS_H
