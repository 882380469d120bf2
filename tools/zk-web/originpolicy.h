#ifndef ORIGINPOLICY_H
#define ORIGINPOLICY_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

struct HttpRequest;

/*!
 * Which requests come from our own page. The Host a browser sends must be
 * one we answer to: an IP address, localhost, this machine's name, or a
 * name the configuration allows. That defeats DNS rebinding, where another
 * site's name is pointed at this machine to read the page as its own. A
 * request that changes something must moreover come from our own origin
 * (Origin, where the browser sends it, equal to the scheme and Host) and
 * not be a cross-site fetch (Sec-Fetch-Site). No CORS header is ever sent.
 */
class OriginPolicy
{
public:
    OriginPolicy() = default;
    OriginPolicy(const QStringList &allowedHosts, bool tls);

    //! \a host as sent ("name:port", "[::1]:port"); false for a name not allowed.
    bool isAllowedHost(const QByteArray &host) const;
    //! For writes: the Host allowed, and nothing says it came from elsewhere.
    bool isSameOrigin(const HttpRequest &request) const;

private:
    QSet<QString> m_names;
    bool m_tls = false;
};

#endif // ORIGINPOLICY_H
