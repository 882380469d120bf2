/*
 * Simulates the modules behind a RelayFixture. The constructor installs reply() as the fixture's
 * responder, so each request is logged with the bench clock and then answered from per-address
 * state. Temperature modules keep a four-bit relay byte that masked writes change, and SSPD
 * modules keep value 0 and a status byte. Silent addresses, unknown addresses and unhandled
 * commands get an empty reply. The query helpers only filter the log that reply() appends to.
 */
#include "modulebench.h"

ModuleBench::ModuleBench(RelayFixture *relay)
{
    // The clock starts before the responder is installed, so every Event::ms and now() counts from
    // construction on the same clock.
    m_clock.start();
    // The responder captures this and forwards each request to reply().
    relay->setResponder([this](const RelayFrame &request) { return reply(request); });
}

void ModuleBench::addTemperatureModule(quint8 address, quint8 relayByte)
{
    // insert replaces an existing entry, so adding an address again resets its relay byte.
    m_relays.insert(address, relayByte);
}

void ModuleBench::addSspdModule(quint8 address, float value0, quint8 status, bool answersReads)
{
    // An existing entry is replaced, including its status and answersReads flag.
    m_sspd.insert(address, { value0, status, answersReads });
}

void ModuleBench::setSilent(quint8 address, bool silent)
{
    // Removing first keeps at most one entry per address, so a single setSilent(a, false) always
    // unsilences, whatever came before.
    m_silent.removeAll(address);
    if (silent)
        m_silent.append(address);
}

QList<RelayFrame> ModuleBench::frames() const
{
    QList<RelayFrame> frames;
    for (const Event &event : m_events)
        frames.append(event.request);
    return frames;
}

QList<ModuleBench::Event> ModuleBench::events(quint8 command, int address) const
{
    QList<Event> selected;
    for (const Event &event : m_events) {
        // Any negative address matches every request, because request.address is unsigned and
        // never negative.
        if (event.request.command == command && (address < 0 || event.request.address == address))
            selected.append(event);
    }
    return selected;
}

QByteArray ModuleBench::relayWrites() const
{
    QByteArray bytes;
    // Each relay-write payload is appended whole, so the result reads as one byte per write when
    // compared with hex strings.
    for (const Event &event : events(43))
        bytes.append(event.request.payload);
    return bytes;
}

QByteArray ModuleBench::reply(const RelayFrame &request)
{
    // The request is logged before the silent check, so a silent module's requests still show up
    // in events() and relayWrites().
    m_events.append({ m_clock.elapsed(), request });
    const quint8 address = request.address;
    if (m_silent.contains(address))
        return {};

    if (m_relays.contains(address)) {
        // A reference, so the write below updates the hash entry in place.
        quint8 &state = m_relays[address];
        if (request.command == 42)
            return RelayFrame::bytes(address, 42, QByteArray(1, char(state & 0x0F)));
        if (request.command == 43 && request.payload.size() == 1) {
            const quint8 byte = quint8(request.payload.at(0));
            // Example: state 0x01 and byte 0x22 give mask 0x2 and state (0x01 & ~0x2) | (0x22 &
            // 0x2) = 0x03, while byte 0x10 gives mask 0x1 and clears bit 0.
            const quint8 mask = byte >> 4;
            // When stuck, the write is still acknowledged but the byte stays as it was.
            if (!m_relaysStuck)
                state = quint8((state & ~mask) | (byte & mask)) & 0x0F;
            return RelayFrame::bytes(address, 43);
        }
        // Other commands, and writes whose payload is not exactly one byte, get no reply.
        return {};
    }

    if (m_sspd.contains(address)) {
        Sspd &module = m_sspd[address];
        switch (request.command) {
        case 17:
            if (!module.answersReads)
                return {};
            // The float's four raw bytes go out in host byte order.
            return RelayFrame::bytes(address, 17,
                                     QByteArray(reinterpret_cast<const char *>(&module.value0), 4));
        case 21:
            if (!module.answersReads)
                return {};
            return RelayFrame::bytes(address, 21, QByteArray(1, char(module.status)));
        case 23:
            // A nonzero byte sets status bit 1 (0x02) and zero clears it. Any other payload size
            // leaves the status as it is but is still acknowledged.
            if (request.payload.size() == 1)
                module.status = request.payload.at(0) ? quint8(module.status | 0x02)
                                                      : quint8(module.status & ~0x02);
            return RelayFrame::bytes(address, 23);
        default:
            return {};
        }
    }
    // An address with no module never answers.
    return {};
}
