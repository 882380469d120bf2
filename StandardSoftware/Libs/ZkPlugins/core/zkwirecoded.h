#ifndef ZKWIRECODED_H
#define ZKWIRECODED_H

#include <QByteArray>

#include <type_traits>

/*!
 * Opt-in for value types whose wire form is not their memory image: packed
 * records (no gap after a one-byte field) and records whose fields would be
 * invalid if copied in raw (a bool holding 2). A type T joins by
 * specialising
 *
 *     template<> struct ZkWireCoded<T> : std::true_type {
 *         static constexpr int Size = ...;             // payload bytes
 *         static QByteArray encode(const T &value);     // exactly Size bytes
 *         static T decode(const QByteArray &payload);   // any length: cut or zero-filled
 *     };
 *
 * next to its declaration; the value codec then uses it for every property.
 */
template<typename T>
struct ZkWireCoded : std::false_type
{
};

#endif // ZKWIRECODED_H
