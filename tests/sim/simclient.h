#ifndef SIMCLIENT_H
#define SIMCLIENT_H

#include "relayfixture.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <optional>

/*!
 * A blocking relay client for the tests: writes frames and cuts the replies
 * into frames, without an event loop.
 */
class SimClient
{
public:
    bool connectTo(const QHostAddress &host, quint16 port);

    bool send(const QByteArray &bytes);
    //! Sends one request and waits up to \a timeoutMs for the next frame.
    std::optional<RelayFrame> request(quint8 address, quint8 command, const QByteArray &payload = {},
                                      int timeoutMs = 2000);
    std::optional<RelayFrame> readFrame(int timeoutMs = 2000);
    //! Frames until nothing has come for \a quietMs (or \a maxMs passed).
    QList<RelayFrame> readUntilQuiet(int quietMs, int maxMs = 10000);
    //! Waits up to \a timeoutMs for the server to close the connection.
    bool waitClosed(int timeoutMs);

    QTcpSocket &socket() { return m_socket; }

private:
    std::optional<RelayFrame> takeFrame();

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

#endif // SIMCLIENT_H
