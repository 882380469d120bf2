#ifndef SIMLINE_H
#define SIMLINE_H

#include "relayfixture.h"

#include <QByteArray>
#include <QString>

#include <optional>

/*!
 * The host end of zk-sim's pseudo-terminal for the tests: opens the slave in
 * raw mode, writes packets coded by the framing library and decodes what
 * comes back the way the RS485 link does, byte by byte.
 */
class SimLine
{
public:
    SimLine() = default;
    ~SimLine();

    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    bool open(const QString &path);

    bool write(const QByteArray &bytes);
    static QByteArray packet(quint8 address, quint8 command, const QByteArray &payload = {});

    //! Waits up to \a timeoutMs for a first byte, then reads until \a quietMs pass without one.
    QByteArray read(int timeoutMs = 2000, int quietMs = 50);
    //! Reads exactly \a count bytes unless \a timeoutMs passes first.
    QByteArray readExactly(int count, int timeoutMs = 6000);

    //! The first packet in \a bytes that decodes, if any.
    static std::optional<RelayFrame> decode(const QByteArray &bytes);
    //! Sends one packet and decodes the answer.
    std::optional<RelayFrame> request(quint8 address, quint8 command, const QByteArray &payload = {},
                                      int timeoutMs = 2000);

private:
    bool waitReadable(int timeoutMs);

    int m_fd = -1;
};

#endif // SIMLINE_H
