#ifndef ZKDRIVERTYPES_H
#define ZKDRIVERTYPES_H

#include "zkplugins_export.h"

/*!
 * Registers by name every record and value type of the module drivers (and
 * the framework's own), so that signals carrying them work with connections
 * made by signature, queued ones included, and QMetaType::fromName() finds
 * them. Every module driver runs it in its constructor, so a program never
 * needs to; calling it again costs nothing. It lives in a function the
 * drivers call rather than in a static initializer, which the linker would
 * drop from a static library that nothing references.
 */
class ZKPLUGINS_EXPORT ZkDriverTypes
{
public:
    static void registerAll();
};

#endif // ZKDRIVERTYPES_H
