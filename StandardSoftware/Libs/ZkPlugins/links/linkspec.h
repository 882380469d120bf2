#ifndef LINKSPEC_H
#define LINKSPEC_H

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <memory>

class zkIOInterfaceImpl;

/*!
 * A link written as one string: "tcp://HOST[:PORT]" (the relay; port 9876
 * unless given; HOST a name, an IPv4 address or an IPv6 address in brackets)
 * or "rs485:PORT" (a serial port name such as "ttyS0", or a path).
 *
 * The one host rule of every front end: an IPv4 address, an IPv6 address in
 * brackets ("tcp://[::1]:9876"), or a name that resolves ("localhost"); a
 * name resolving to both prefers IPv4, as the relay servers listen there.
 * The kind is case-insensitive; nothing may follow the port.
 */
struct LinkSpec
{
    enum Kind { Tcp, Rs485 };

    Kind kind = Tcp;
    QString host;     //!< Tcp: as written (a name is resolved when the link opens)
    quint16 port = 0; //!< Tcp
    QString serialPort; //!< Rs485

    //! False, with the reason in \a error, for a string that is not a spec.
    static bool parse(const QString &text, LinkSpec *spec, QString *error = nullptr);
    //! The spec written back, in the form parse() takes ("tcp://[::1]:9876").
    QString toString() const;
    //! Tcp: the relay's address; a name is looked up now (blocking). Null,
    //! with \a error, when it does not resolve.
    QHostAddress resolveHost(QString *error = nullptr) const;
    //! A new, unopened link for the spec; null with \a error when a TCP host
    //! name cannot be resolved.
    std::unique_ptr<zkIOInterfaceImpl> createLink(QString *error = nullptr) const;
};

#endif // LINKSPEC_H
