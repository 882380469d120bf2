/*
 * Spreads pid × 8 + salt over 127.x.y.z, so salts 0 to 7 give one process eight different
 * addresses.
 */
#include "testaddress.h"

#include <QCoreApplication>

QHostAddress privateLoopbackAddress(int salt)
{
    const quint32 id = quint32(QCoreApplication::applicationPid()) * 8u + quint32(salt);
    // 127.x.y.z with z in 2..254, never 127.0.0.1 itself
    const quint32 x = (id / (253u * 256u)) % 256u;
    const quint32 y = (id / 253u) % 256u;
    const quint32 z = 2u + id % 253u;
    return QHostAddress((127u << 24) | (x << 16) | (y << 8) | z);
}
