/*
 * Helpers shared by the link tests: toString renders a frame for QCOMPARE failure messages, and
 * packet builds line bytes by coding through the shared cVireoProtocolPC instance.
 */
#include "capturedframe.h"

#include "cvireoprotocolpc.h"

char *toString(const CapturedFrame &frame)
{
    // The string is allocated with qstrdup because QTest frees what toString returns with
    // delete[].
    return qstrdup(QByteArray::number(frame.address) + "/" + QByteArray::number(frame.command)
                   + ":" + frame.payload.toHex(' '));
}

QByteArray packet(quint8 address, quint8 command, const QByteArray &payload)
{
    auto *protocol = cVireoProtocolPC::instance();
    protocol->codeData(address, command, quint8(payload.size()),
                       reinterpret_cast<const unsigned char *>(payload.constData()));
    const QByteArray coded(reinterpret_cast<const char *>(protocol->buffer()),
                           cVireoProtocolPC::MaxPacketSize);
    // The coded buffer is MaxPacketSize long, so it is cut just after the first 0xFA byte; if none
    // is found, indexOf gives -1 and the result is empty.
    return coded.left(coded.indexOf(char(0xFA)) + 1);
}
