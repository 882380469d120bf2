#ifndef ZKBYTECODED_H
#define ZKBYTECODED_H

#include <QtGlobal>

#include <type_traits>

/*!
 * Opt-in for value types that travel as a single byte whatever their size in
 * memory. A type T joins by specialising
 *
 *     template<> struct ZkByteCoded<T> : std::true_type {
 *         static quint8 toByte(const T &value);
 *         static T fromByte(quint8 byte);
 *     };
 *
 * next to its declaration. Enumerations travel as their value through the
 * same path without a specialisation.
 */
template<typename T>
struct ZkByteCoded : std::false_type
{
};

#endif // ZKBYTECODED_H
