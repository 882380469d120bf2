/*
 * Writes the simulator's traffic log on the zk.sim.traffic category. Its debug level starts off
 * and is switched by a filter rule. frame() rebuilds the wire bytes of one frame (address,
 * command, payload length, then payload) and prints them with the bus's names for the module and
 * command. event() prints free text for a channel.
 */
#include "trafficlog.h"

#include "simbus.h"

Q_LOGGING_CATEGORY(zkSim, "zk.sim")
Q_LOGGING_CATEGORY(zkSimTraffic, "zk.sim.traffic", QtInfoMsg)

void TrafficLog::setEnabled(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("zk.sim.traffic.debug=true")
                                        : QStringLiteral("zk.sim.traffic.debug=false"));
}

QString TrafficLog::hex(const QByteArray &bytes, int limit)
{
    QString text = QString::fromLatin1(bytes.left(limit).toHex(' '));
    if (bytes.size() > limit)
        text += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    return text;
}

void TrafficLog::frame(const char *direction, const SimBus &bus, quint8 address, quint8 command,
                       const QByteArray &payload, const QString &channel, const QString &note)
{
    if (!enabled())
        return;
    QByteArray bytes;
    // The length byte is the payload size cut to 8 bits.
    bytes.append(char(address)).append(char(command)).append(char(payload.size()));
    bytes.append(payload);
    // A limit of 27 shows the 3 header bytes plus up to 24 payload bytes before the cut.
    QString line = QStringLiteral("%1 %2  %3  %4  %5")
            .arg(QLatin1String(direction), hex(bytes, 27), bus.describe(address),
                 bus.commandName(address, command), channel);
    if (!note.isEmpty())
        line += QStringLiteral("  (%1)").arg(note);
    qCDebug(zkSimTraffic).noquote() << line;
}

void TrafficLog::event(const QString &channel, const QString &text)
{
    if (enabled())
        qCDebug(zkSimTraffic).noquote() << channel + QStringLiteral(": ") + text;
}
