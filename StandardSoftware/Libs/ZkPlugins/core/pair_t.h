#ifndef PAIR_T_H
#define PAIR_T_H

#include <QMetaType>

/*!
 * Two values of one type, first then second, nothing else: its image is the
 * wire form (8 bytes for floats, first at offset 0).
 */
template<typename T>
struct pair_t
{
    T first{};
    T second{};

    bool operator==(const pair_t &other) const
    {
        return first == other.first && second == other.second;
    }
    bool operator!=(const pair_t &other) const { return !(*this == other); }
};

static_assert(sizeof(pair_t<float>) == 8, "pair_t<float> travels as 8 bytes");

Q_DECLARE_METATYPE(pair_t<float>)

#endif // PAIR_T_H
