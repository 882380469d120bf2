/*
 * Checks invariants of the simulated bus. checkRequest asserts that a request ends in NoModule
 * exactly when no module sits at the address, and that an answer fits MaxPayload. checkModules
 * walks each entry of each module and reads its getter. For plain fields whose getter and setter
 * codes map back to that entry, it also writes the payload and compares the read-back with the
 * payload cut or zero-filled to the field.
 */
#include "simcheck.h"

#include "fuzzcheck.h"
#include "simbus.h"

#include <QList>

namespace {
// Frame payload limit: answers must fit it, and the written value is cut to it so the write itself
// stays within a frame.
constexpr int MaxPayload = 255;
}

void checkRequest(SimBus *bus, quint8 address, quint8 command, const QByteArray &payload)
{
    // Presence is taken before the request, so the outcome is compared with the bus as it was when
    // asked.
    const bool present = bus->module(address) != nullptr;
    const BusReply reply = bus->request(address, command, payload);
    ZK_FUZZ_CHECK((reply.outcome == BusReply::NoModule) == !present);
    if (reply.outcome == BusReply::Answered)
        ZK_FUZZ_CHECK(reply.payload.size() <= MaxPayload);
}

void checkModules(SimBus *bus, const QByteArray &payload)
{
    const QByteArray value = payload.left(MaxPayload);
    const QList<quint8> addresses = bus->modules().keys();
    for (const quint8 address : addresses) {
        const ModuleKind &kind = bus->module(address)->kind();
        for (const ModuleKind::Entry &entry : kind.entries) {
            if (entry.getter != ModuleKind::NoCode)
                checkRequest(bus, address, entry.getter, value);
            if (entry.op != ModuleKind::Op::Field || entry.getter == ModuleKind::NoCode
                    || entry.setter == ModuleKind::NoCode)
                continue;
            // The flags start opposite to the wanted roles, so the entry is skipped unless
            // entryForCode reports the getter as a getter and the setter as a setter.
            bool getterIsGetter = false;
            bool setterIsGetter = true;
            if (kind.entryForCode(entry.getter, &getterIsGetter) != &entry || !getterIsGetter
                    || kind.entryForCode(entry.setter, &setterIsGetter) != &entry || setterIsGetter)
                continue; // a code shared with another entry answers for that one
            // Read back what a write stored.
            const BusReply write = bus->request(address, entry.setter, value);
            const BusReply read = bus->request(address, entry.getter, QByteArray());
            if (write.outcome != BusReply::Answered || read.outcome != BusReply::Answered) {
                // Only the loss fault keeps a known code from being answered.
                ZK_FUZZ_CHECK(write.outcome == BusReply::Lost || read.outcome == BusReply::Lost);
                continue;
            }
            ZK_FUZZ_CHECK(write.payload.isEmpty());
            const int blockSize = kind.blocks.at(entry.block).size;
            // Block size 0 (a text): the read must return exactly the bytes written, uncut.
            if (blockSize == 0) {
                ZK_FUZZ_CHECK(read.payload == value);
                continue;
            }
            // Length 0 means the whole block. Example: block size 4 and value "ab" give "ab\0\0";
            // a 6-byte value gives its first 4 bytes.
            const int length = entry.length > 0 ? entry.length : blockSize;
            QByteArray expected = value.left(length);
            expected.append(QByteArray(length - expected.size(), '\0'));
            // Cut again to MaxPayload, since a field longer than a frame answers with at most one
            // frame.
            ZK_FUZZ_CHECK(read.payload == expected.left(MaxPayload));
        }
    }
}
