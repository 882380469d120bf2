#ifndef WEBSETTINGS_H
#define WEBSETTINGS_H

#include "historystore.h"
#include "unitmonitor.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

/*!
 * What zk-web is to do: where it listens, where it keeps its history, which
 * units it watches, and whether writes are allowed. Made from the command
 * line (one unit) or a YAML file (several):
 *
 *     listen: 127.0.0.1:9880
 *     data: /var/lib/zk-web
 *     token-file: /etc/zk-web/token     # writes allowed with this secret
 *     cert: /etc/zk-web/cert.pem        # TLS, with key
 *     key: /etc/zk-web/key.pem
 *     poll: 1000                        # ms
 *     retention: {raw: 7d, minute: 365d}
 *     allow-hosts: [cryostat.lab.example]
 *     units:
 *       - name: cryostat-1
 *         link: tcp://10.0.0.5
 *         description: cryostat-1.yaml  # relative to this file
 */
struct WebSettings
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 9880;
    QString dataDir;
    QString tokenFile;
    QString certFile;
    QString keyFile;
    int pollMs = 1000;
    HistoryStore::Retention retention;
    //! Host names the page may be reached by, beyond addresses, localhost and this machine's name.
    QStringList allowedHosts;
    QList<UnitMonitor::Settings> units;
    QString dygraphsDir = QStringLiteral("/usr/share/javascript/dygraphs");

    static constexpr int MinPollMs = 100;
    static constexpr int MaxPollMs = 3600 * 1000;

    //! "HOST:PORT", "[v6]:PORT" or ":PORT"; HOST an address or "localhost".
    static bool parseListen(const QString &text, QHostAddress *address, quint16 *port, QString *error);
    //! "90s", "30m", "12h", "7d", "52w", or a plain number of seconds.
    static bool parseDuration(const QString &text, qint64 *ms);
    //! Letters, digits, '.', '_' and '-': a name for URLs, metrics and the history.
    static bool isUnitName(const QString &text);
    //! Reads the YAML file into \a out (what it leaves out keeps its value);
    //! false with "file:line: ..." in \a error.
    static bool loadFile(const QString &path, WebSettings *out, QString *error);
    static bool parse(const QByteArray &yaml, const QString &fileName, WebSettings *out, QString *error);
    //! Checks what the file and the command line gave together.
    bool check(QString *error) const;
};

#endif // WEBSETTINGS_H
