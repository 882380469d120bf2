#ifndef MODULEBENCH_H
#define MODULEBENCH_H

#include "relayfixture.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>

/*!
 * Modules behind a RelayFixture, as far as the process controllers see them.
 *
 * A temperature module (model 1) reports its relay byte with 42 and applies
 * writes with 43 through their change mask; an SSPD module reports value 0
 * (17) and its status (21) and takes status bit 1 with 23. Every request is
 * logged with the time since the bench was built.
 */
class ModuleBench
{
public:
    struct Event
    {
        qint64 ms = 0;
        RelayFrame request;
    };

    explicit ModuleBench(RelayFixture *relay);

    void addTemperatureModule(quint8 address, quint8 relayByte = 0);
    quint8 relayByte(quint8 address) const { return m_relays.value(address); }
    void setRelayByte(quint8 address, quint8 byte) { m_relays[address] = byte; }
    //! Writes are acknowledged but the relays do not move.
    void setRelaysStuck(bool stuck) { m_relaysStuck = stuck; }
    //! The module at \a address stops answering (its requests are still logged).
    void setSilent(quint8 address, bool silent);

    void addSspdModule(quint8 address, float value0, quint8 status, bool answersReads = true);
    quint8 sspdStatus(quint8 address) const { return m_sspd.value(address).status; }

    QList<Event> events() const { return m_events; }
    //! Every request, in order.
    QList<RelayFrame> frames() const;
    //! The requests with \a command, in order (any address when \a address is -1).
    QList<Event> events(quint8 command, int address = -1) const;
    //! The one-byte payloads of the relay writes, in order.
    QByteArray relayWrites() const;
    void clearEvents() { m_events.clear(); }
    qint64 now() const { return m_clock.elapsed(); }

private:
    struct Sspd
    {
        float value0 = 0.0f;
        quint8 status = 0;
        bool answersReads = true;
    };

    QByteArray reply(const RelayFrame &request);

    QElapsedTimer m_clock;
    QHash<quint8, quint8> m_relays;
    QHash<quint8, Sspd> m_sspd;
    bool m_relaysStuck = false;
    QList<quint8> m_silent;
    QList<Event> m_events;
};

#endif // MODULEBENCH_H
