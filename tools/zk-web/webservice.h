#ifndef WEBSERVICE_H
#define WEBSERVICE_H

#include "accesstoken.h"
#include "controlrequest.h"
#include "historystore.h"
#include "httpserver.h"
#include "originpolicy.h"
#include "websettings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <vector>

class UnitMonitor;

/*!
 * zk-web itself: the units it watches, their history, and what it serves
 * over HTTP: the page and its scripts at /, Debian's dygraphs under
 * /javascript/dygraphs/, the JSON API under /api/, live updates as
 * server-sent events at /api/events, and /metrics for Prometheus. Read-only
 * unless an access token was given; then writes, recycles and relay
 * off-periods are taken over POST from our own page with the token.
 */
class WebService : public QObject
{
    Q_OBJECT
public:
    explicit WebService(const WebSettings &settings, QObject *parent = nullptr);
    ~WebService() override;

    //! Opens the history, the units and the listening socket; false with
    //! the reason in \a error.
    bool start(QString *error);
    quint16 port() const { return m_server.port(); }
    QString url() const;

private:
    void handle(HttpConnection *connection, const HttpRequest &request);
    void serveFile(HttpConnection *connection, const QString &path, const QByteArray &contentType,
                   const QByteArray &cacheControl);
    void serveUnits(HttpConnection *connection, const QString &id);
    void serveHistory(HttpConnection *connection, const HttpRequest &request);
    void serveEvents(HttpConnection *connection);
    void control(HttpConnection *connection, const HttpRequest &request, ControlRequest::Kind kind);
    void write(HttpConnection *connection, UnitMonitor *unit, const ControlRequest &request);
    void runProcess(HttpConnection *connection, UnitMonitor *unit, const ControlRequest &request);
    UnitMonitor *unit(const QString &id) const;
    QByteArray snapshot() const;
    void broadcast(const QByteArray &event, const QByteArray &data);
    void sendValues(UnitMonitor *unit, int address);

    WebSettings m_settings;
    AccessToken m_token;
    OriginPolicy m_origins;
    HistoryStore m_history;
    HttpServer m_server;
    std::vector<std::unique_ptr<UnitMonitor>> m_units;
    QList<QPointer<HttpConnection>> m_streams;
    QTimer m_statusTimer;
    QTimer m_snapshotTimer;
    QThreadPool m_processes; // the blocking process calls of the sessions
    QHash<QString, QByteArray> m_files;
};

#endif // WEBSERVICE_H
