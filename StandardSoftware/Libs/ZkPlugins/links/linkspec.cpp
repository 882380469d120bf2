/*
 * Parses the one-string link form into a LinkSpec, writes it back, resolves its host and builds
 * the matching link object. parse() trims the text, picks the kind from its prefix without regard
 * to case, and hands the rest to parseTcp() or to the RS485 branch. resolveHost() uses a literal
 * address as it stands and looks up a name through getaddrinfo(), preferring IPv4. createLink()
 * relies on resolveHost() for TCP. Every error path goes through fail(), which sets the message
 * and yields false.
 */
#include "linkspec.h"

#include "zkrs485iointerface.h"
#include "zktcpsocketiointerface.h"

#include <QRegularExpression>

#include <netdb.h>
#include <sys/socket.h>

namespace {

const QLatin1String TcpPrefix("tcp://");
const QLatin1String Rs485Prefix("rs485:");

// The message is written only when the caller passed \a error; the false result lets a parser
// return fail(...) directly.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A DNS name: labels of letters, digits and inner hyphens, separated by dots.
bool isHostName(const QString &host)
{
    // Each label is 1 to 63 characters, starting and ending with a letter or digit with up to 61
    // in between; one trailing dot is accepted.
    static const QRegularExpression name(QStringLiteral(
            "^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

// getaddrinfo() rather than QHostInfo: the lookup must also work in a process
// without an application object (a Python interpreter), where QHostInfo's
// lookup manager complains when the process ends.
QHostAddress lookUp(const QString &name, QString *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (status != 0) {
        fail(error, QStringLiteral("cannot resolve \"%1\": %2").arg(name, QString::fromLocal8Bit(::gai_strerror(status))));
        return QHostAddress();
    }
    QHostAddress first;
    QHostAddress ipv4;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        if (first.isNull())
            first = address;
        if (ipv4.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol)
            ipv4 = address;
    }
    ::freeaddrinfo(found);
    // An empty answer list leaves both addresses null, so a null address is returned along with
    // the error.
    if (first.isNull())
        fail(error, QStringLiteral("cannot resolve \"%1\": no address").arg(name));
    return ipv4.isNull() ? first : ipv4;
}

bool parseTcp(const QString &rest, LinkSpec *spec, QString *error)
{
    QString host;
    QString portText;
    bool hasPort = false;
    // "[::1]:9876" gives host "::1" and port text "9876"; "[::1]" alone keeps the default port.
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(error, QStringLiteral("missing \"]\" after the IPv6 address"));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return fail(error, QStringLiteral("unexpected \"%1\" after the host").arg(after));
            hasPort = true;
            portText = after.mid(1);
        }
        const QHostAddress address(host);
        if (address.isNull() || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(error, QStringLiteral("not an IPv6 address: \"%1\"").arg(host));
    } else {
        const int colon = rest.indexOf(QLatin1Char(':'));
        if (colon >= 0 && rest.indexOf(QLatin1Char(':'), colon + 1) >= 0)
            return fail(error, QStringLiteral("an IPv6 address goes in brackets: tcp://[%1]").arg(rest));
        host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = rest.mid(colon + 1);
        }
        if (host.isEmpty())
            return fail(error, QStringLiteral("no host"));
        static const QRegularExpression dotted(QStringLiteral("^[0-9.]+$"));
        if (dotted.match(host).hasMatch()) {
            // Digits and dots are meant as an IPv4 address, never looked up as
            // a name, and written out in four parts ("10.1" is not 10.0.0.1).
            static const QRegularExpression quad(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
            const QHostAddress address(host);
            if (!quad.match(host).hasMatch() || address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
                return fail(error, QStringLiteral("not an IPv4 address: \"%1\"").arg(host));
        } else if (!isHostName(host)) {
            return fail(error, QStringLiteral("not a host name or address: \"%1\"").arg(host));
        }
    }
    if (host.isEmpty())
        return fail(error, QStringLiteral("no host"));

    quint16 port = zkTcpSocketIOInterface::DefaultPort;
    if (hasPort) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        // Text that is not a number converts to 0. The pattern therefore rejects signs, empty text
        // ("host:") and six or more digits, and the range check rejects "0" and "99999".
        const uint value = portText.toUInt();
        if (!digits.match(portText).hasMatch() || value < 1 || value > 65535)
            return fail(error, QStringLiteral("bad port \"%1\" (1 to 65535)").arg(portText));
        port = quint16(value);
    }
    spec->kind = LinkSpec::Tcp;
    spec->host = host;
    spec->port = port;
    spec->serialPort.clear();
    return true;
}

} // namespace

bool LinkSpec::parse(const QString &text, LinkSpec *spec, QString *error)
{
    const QString trimmed = text.trimmed();
    // Filled in separately, so the caller's spec is untouched whenever parsing fails.
    LinkSpec parsed;
    if (trimmed.isEmpty())
        return fail(error, QStringLiteral("empty link spec: expected tcp://HOST[:PORT] or rs485:PORT"));
    if (trimmed.startsWith(TcpPrefix, Qt::CaseInsensitive)) {
        if (!parseTcp(trimmed.mid(TcpPrefix.size()), &parsed, error))
            return false;
    } else if (trimmed.startsWith(Rs485Prefix, Qt::CaseInsensitive)) {
        const QString port = trimmed.mid(Rs485Prefix.size());
        if (port.isEmpty())
            return fail(error, QStringLiteral("no serial port after \"rs485:\""));
        // Outer whitespace is already trimmed, so this catches spaces inside the name only.
        if (port.contains(QRegularExpression(QStringLiteral("\\s"))))
            return fail(error, QStringLiteral("a serial port name has no spaces: \"%1\"").arg(port));
        parsed.kind = Rs485;
        parsed.serialPort = port;
    } else {
        return fail(error, QStringLiteral("not a link spec: \"%1\" (expected tcp://HOST[:PORT] or rs485:PORT)").arg(trimmed));
    }
    // A null \a spec makes parse() a pure validity check.
    if (spec)
        *spec = parsed;
    return true;
}

QString LinkSpec::toString() const
{
    if (kind == Rs485)
        return QStringLiteral("rs485:") + serialPort;
    const bool ipv6 = host.contains(QLatin1Char(':'));
    return QStringLiteral("tcp://%1:%2").arg(ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host).arg(port);
}

QHostAddress LinkSpec::resolveHost(QString *error) const
{
    if (kind != Tcp) {
        fail(error, QStringLiteral("not a TCP link"));
        return QHostAddress();
    }
    // A literal address is used without a lookup; a name gives a null address here and goes on to
    // lookUp().
    const QHostAddress literal(host);
    if (!literal.isNull())
        return literal;
    return lookUp(host, error);
}

std::unique_ptr<zkIOInterfaceImpl> LinkSpec::createLink(QString *error) const
{
    // The RS485 link only receives the port name; the port is neither checked nor opened here.
    if (kind == Rs485) {
        auto link = std::make_unique<zkRs485IOInterface>();
        link->setPortName(serialPort);
        return link;
    }
    // On a failed lookup resolveHost() has already set \a error, so no link is created.
    const QHostAddress address = resolveHost(error);
    if (address.isNull())
        return nullptr;
    auto link = std::make_unique<zkTcpSocketIOInterface>();
    link->setHost(address);
    link->setPort(port);
    return link;
}
