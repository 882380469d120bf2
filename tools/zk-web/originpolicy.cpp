/*
 * Decides whether a request comes from this service's own page. The constructor gathers the
 * lower-case host names the service answers to. isAllowedHost checks a Host header against them or
 * an IP literal, and isSameOrigin adds the Sec-Fetch-Site and Origin checks.
 */
#include "originpolicy.h"

#include "httprequest.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>

OriginPolicy::OriginPolicy(const QStringList &allowedHosts, bool tls)
    : m_tls(tls)
{
    m_names.insert(QStringLiteral("localhost"));
    const QString own = QHostInfo::localHostName().toLower();
    if (!own.isEmpty()) {
        m_names.insert(own);
        const QString domain = QHostInfo::localDomainName().toLower();
        if (!domain.isEmpty())
            m_names.insert(own + QLatin1Char('.') + domain);
    }
    for (const QString &name : allowedHosts)
        m_names.insert(name.toLower());
}

bool OriginPolicy::isAllowedHost(const QByteArray &host) const
{
    // Group 1 is a bracketed IPv6 literal and group 2 a name without colon, bracket, slash or @.
    // An optional port may follow, e.g. "[::1]:9880" or "host.:80".
    static const QRegularExpression form(QStringLiteral("^(?:\\[([0-9a-fA-F:.]+)\\]|([^:\\[\\]/@]+))(?::[0-9]{1,5})?$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(host));
    if (!match.hasMatch())
        return false;
    if (match.hasCaptured(1))
        return !QHostAddress(match.captured(1)).isNull();
    const QString name = match.captured(2).toLower();
    // A literal IPv4 address names no site another could have pointed here.
    QHostAddress address;
    if (address.setAddress(name) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return true;
    // A trailing dot is dropped, so "host." matches "host".
    return m_names.contains(name.endsWith(QLatin1Char('.')) ? name.chopped(1) : name);
}

bool OriginPolicy::isSameOrigin(const HttpRequest &request) const
{
    const QByteArray host = request.header("host");
    if (!isAllowedHost(host))
        return false;
    const QByteArray site = request.header("sec-fetch-site");
    if (!site.isEmpty() && site != "same-origin" && site != "none")
        return false;
    if (request.hasHeader("origin")) {
        const QByteArray expected = (m_tls ? "https://" : "http://") + host;
        if (request.header("origin").toLower() != expected.toLower())
            return false;
    }
    return true;
}
