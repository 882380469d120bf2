#ifndef TRAFFICLOG_H
#define TRAFFICLOG_H

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(zkSim)
Q_DECLARE_LOGGING_CATEGORY(zkSimTraffic)

class SimBus;

/*!
 * The --verbose traffic log: one line per frame on the zk.sim.traffic
 * category, e.g. "rx 03 09 00  addr 3 sspd-m0  firmwareVersion  tcp#1".
 */
class TrafficLog
{
public:
    static bool enabled() { return zkSimTraffic().isDebugEnabled(); }
    static void setEnabled(bool on);

    //! One frame; \a note adds what happened to it ("lost", "delayed 50 ms", ...).
    static void frame(const char *direction, const SimBus &bus, quint8 address, quint8 command,
                      const QByteArray &payload, const QString &channel, const QString &note = QString());

    //! A line of its own, for connections and dialogue steps.
    static void event(const QString &channel, const QString &text);

    //! Bytes as spaced hex, long runs cut after \a limit bytes.
    static QString hex(const QByteArray &bytes, int limit = 24);
};

#endif // TRAFFICLOG_H
