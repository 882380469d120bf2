/*
 * Serves the page, a JSON API, metrics and a live event stream for the configured units, and
 * passes writes and module processes on to their bus sessions. start loads the token and the TLS
 * material, opens the history database, builds one UnitMonitor per unit, listens, and only then
 * starts the units and the status timer. Every request goes through handle, which checks the Host
 * header and then sends control paths to control and the rest to the read-only handlers. A live
 * page gets a units snapshot when it connects, a status event each second, a values event after
 * each poll and a debounced snapshot after unit changes. The destructor closes the sessions before
 * it waits for the process pool.
 */
#include "webservice.h"

#include "buscall.h"
#include "historyrequest.h"
#include "metricstext.h"
#include "unitjson.h"
#include "unitmonitor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWeb, "zk.web.service", QtWarningMsg)

namespace {

// Interval between status broadcasts.
constexpr int StatusMs = 1000;
// Most event streams open at once; serveEvents refuses more with 503.
constexpr int MaxEventStreams = 32;
// File name of the history database inside dataDir.
constexpr char DatabaseName[] = "zk-web.sqlite";

// The page's own files, compiled in.
struct PageFile
{
    // Matched exactly against the request path.
    const char *path;
    // A Qt resource path for the page's files, or a file name inside dygraphsDir for dygraphs.
    const char *resource;
    // Sent as Content-Type.
    const char *type;
};
// Served with "no-cache".
constexpr PageFile PageFiles[] = {
    {"/", ":/zk-web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/zk-web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/zk-web/app.css", "text/css; charset=utf-8"},
    {"/favicon.svg", ":/zk-web/favicon.svg", "image/svg+xml"},
};
// Debian's dygraphs, read from its package at run time.
constexpr PageFile DygraphsFiles[] = {
    {"/javascript/dygraphs/dygraph.min.js", "dygraph.min.js", "text/javascript; charset=utf-8"},
    {"/javascript/dygraphs/dygraph.min.css", "dygraph.min.css", "text/css; charset=utf-8"},
};

// Errors of the request map to 400, a missing module or property to 404, an unusable link to 503
// and no answer to 504. Failed, and any value the switch does not list, give 502.
int statusFor(BusSession::Error error)
{
    switch (error) {
    case BusSession::NoError: return 200;
    case BusSession::BadValue:
    case BusSession::NotWritable:
    case BusSession::NotReadable:
    case BusSession::BadSpec: return 400;
    case BusSession::NoModule:
    case BusSession::UnknownProperty: return 404;
    case BusSession::LinkDown:
    case BusSession::NotOpen:
    case BusSession::Cancelled: return 503;
    case BusSession::NoAnswer: return 504;
    case BusSession::Failed: break;
    }
    return 502;
}

QByteArray compact(const QJsonObject &object)
{
    // Compact output carries no whitespace or newlines.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

WebService::WebService(const WebSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_origins(settings.allowedHosts, !settings.certFile.isEmpty())
{
    m_history.setRetention(settings.retention);
    // Every request of the server goes through handle.
    m_server.setHandler([this](HttpConnection *connection, const HttpRequest &request) { handle(connection, request); });
    m_statusTimer.setInterval(StatusMs);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        // Nothing is built while no page listens.
        if (m_streams.isEmpty())
            return;
        QJsonArray units;
        for (const auto &unit : m_units)
            units.append(UnitJson::status(*unit));
        broadcast("status", compact({{QStringLiteral("now"), double(QDateTime::currentMSecsSinceEpoch())},
                                     {QStringLiteral("units"), units}}));
    });
    // Many changes at once (a scan finding eight modules) make one snapshot.
    m_snapshotTimer.setSingleShot(true);
    // The first unitChanged starts this timer and later ones while it runs do not restart it, so a
    // scan finding eight modules within 200 ms sends one units event.
    m_snapshotTimer.setInterval(200);
    connect(&m_snapshotTimer, &QTimer::timeout, this, [this] { broadcast("units", snapshot()); });
    // At most two blocking process calls run at once; more wait in the pool's queue.
    m_processes.setMaxThreadCount(2);
}

WebService::~WebService()
{
    // A process call waiting on a session ends when the session closes.
    for (const auto &unit : m_units)
        unit->session()->close();
    m_processes.waitForDone();
    // The monitors are destroyed before the history closes, because they write to it.
    m_units.clear();
    m_history.close();
}

bool WebService::start(QString *error)
{
    // The token is optional; without a token file every control request is refused with 403.
    if (!m_settings.tokenFile.isEmpty() && !AccessToken::load(m_settings.tokenFile, &m_token, error))
        return false;
    if (!m_settings.certFile.isEmpty()) {
        QFile certFile(m_settings.certFile);
        QFile keyFile(m_settings.keyFile);
        // The message gives the certificate's error when that file failed to open, else the key's.
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the certificate or key: %1")
                             .arg(certFile.isOpen() ? keyFile.errorString() : certFile.errorString());
            return false;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        const QByteArray keyBytes = keyFile.readAll();
        // The key is tried as RSA and, failing that, as EC.
        QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull()) {
            *error = QStringLiteral("%1 or %2 is no PEM certificate and key").arg(m_settings.certFile, m_settings.keyFile);
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The first certificate of the file is the server's own; the whole list is sent as its
        // chain.
        tls.setLocalCertificate(chain.constFirst());
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        // Clients are not asked for certificates.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setTls(tls);
    }

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_settings.dataDir)) {
        *error = QStringLiteral("cannot make the data folder %1").arg(m_settings.dataDir);
        return false;
    }
    if (!m_history.open(QDir(m_settings.dataDir).filePath(QLatin1String(DatabaseName)), error))
        return false;
    // Maintenance runs once at start, with the retention set in the constructor.
    m_history.maintain(QDateTime::currentMSecsSinceEpoch());

    for (const UnitMonitor::Settings &unitSettings : std::as_const(m_settings.units)) {
        UnitDescription description;
        // A unit without a description path gets an empty description; one that fails to load
        // stops start.
        if (!unitSettings.descriptionPath.isEmpty()
            && !UnitDescription::load(unitSettings.descriptionPath, &description, error))
            return false;
        UnitMonitor::Settings settings = unitSettings;
        // The service-wide poll interval replaces the unit's own.
        settings.pollMs = m_settings.pollMs;
        auto unit = std::make_unique<UnitMonitor>(settings, description, &m_history);
        UnitMonitor *raw = unit.get();
        // The raw pointer stays valid because the monitors live in m_units until the destructor.
        connect(raw, &UnitMonitor::valuesChanged, this, [this, raw](int address) { sendValues(raw, address); });
        connect(raw, &UnitMonitor::unitChanged, this, [this] {
            if (!m_snapshotTimer.isActive())
                m_snapshotTimer.start();
        });
        m_units.push_back(std::move(unit));
    }

    // The server listens before any unit starts.
    if (!m_server.listen(m_settings.listenAddress, m_settings.port, error))
        return false;
    // The units last: a session's first connection attempt may take a while.
    for (const auto &unit : m_units) {
        // The first unit that fails stops start, with its id put in front of the error.
        if (!unit->start(error)) {
            *error = QStringLiteral("unit %1: %2").arg(unit->id(), *error);
            return false;
        }
    }
    m_statusTimer.start();
    return true;
}

QString WebService::url() const
{
    QString host = m_server.address().toString();
    if (m_server.address().protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3/").arg(m_server.isTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
            .arg(m_server.port());
}

UnitMonitor *WebService::unit(const QString &id) const
{
    // A linear search by id; an unknown id gives null.
    for (const auto &unit : m_units) {
        if (unit->id() == id)
            return unit.get();
    }
    return nullptr;
}

void WebService::handle(HttpConnection *connection, const HttpRequest &request)
{
    // Host is checked for HTTP/1.1 requests and for any request that carries it, so an HTTP/1.0
    // request without one passes. A name not allowed gets 421.
    if ((request.minorVersion == 1 || request.hasHeader("host")) && !m_origins.isAllowedHost(request.header("host"))) {
        connection->respond(HttpResponse::error(421, QStringLiteral("this service is not reached by that name; "
                                                                    "see --allow-host")));
        return;
    }
    const QString &path = request.path;
    // HEAD takes the same routes as GET here.
    const bool read = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    static const QHash<QString, ControlRequest::Kind> controls{
        {QStringLiteral("/api/write"), ControlRequest::Write},
        {QStringLiteral("/api/recycle"), ControlRequest::Recycle},
        {QStringLiteral("/api/relay-off"), ControlRequest::RelayOff}};
    const auto controlKind = controls.constFind(path);
    // Control paths take POST only, and any other method gets 405 with Allow before anything else
    // is checked.
    if (controlKind != controls.cend()) {
        if (!post) {
            HttpResponse response = HttpResponse::error(405, QStringLiteral("POST only"));
            response.addHeader("Allow", "POST");
            connection->respond(response);
            return;
        }
        control(connection, request, *controlKind);
        return;
    }
    // Every other path is read-only.
    if (!read) {
        HttpResponse response = HttpResponse::error(405, QStringLiteral("GET and HEAD only"));
        response.addHeader("Allow", "GET, HEAD");
        connection->respond(response);
        return;
    }
    for (const PageFile &file : PageFiles) {
        if (path == QLatin1String(file.path)) {
            serveFile(connection, QLatin1String(file.resource), file.type, "no-cache");
            return;
        }
    }
    for (const PageFile &file : DygraphsFiles) {
        if (path == QLatin1String(file.path)) {
            serveFile(connection, QDir(m_settings.dygraphsDir).filePath(QLatin1String(file.resource)), file.type,
                      "max-age=86400");
            return;
        }
    }
    if (path == QLatin1String("/metrics")) {
        QList<const UnitMonitor *> units;
        for (const auto &unit : m_units)
            units.append(unit.get());
        connection->respond(HttpResponse::text(MetricsText::render(units), "text/plain; version=0.0.4; charset=utf-8"));
    } else if (path == QLatin1String("/api/units")) {
        serveUnits(connection, QString());
    } else if (path.startsWith(QLatin1String("/api/units/"))) {
        // The rest of the path is the id: "/api/units/oven" asks for "oven", and "/api/units/"
        // gives an empty id, which serveUnits answers with the full snapshot.
        serveUnits(connection, path.mid(int(qstrlen("/api/units/"))));
    } else if (path == QLatin1String("/api/history")) {
        serveHistory(connection, request);
    } else if (path == QLatin1String("/api/events")) {
        serveEvents(connection);
    } else {
        connection->respond(HttpResponse::error(404, QStringLiteral("nothing here")));
    }
}

void WebService::serveFile(HttpConnection *connection, const QString &path, const QByteArray &contentType,
                           const QByteArray &cacheControl)
{
    // Each file is read once and kept in m_files by path.
    auto cached = m_files.constFind(path);
    if (cached == m_files.cend()) {
        QFile file(path);
        // A file that cannot be read is not cached, so the next request tries again; the 404 names
        // the package that provides dygraphs.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcWeb) << "cannot read" << path << file.errorString();
            connection->respond(HttpResponse::error(404, QStringLiteral("%1 is missing (libjs-dygraphs?)").arg(path)));
            return;
        }
        cached = m_files.insert(path, file.readAll());
    }
    HttpResponse response = HttpResponse::text(*cached, contentType);
    response.addHeader("Cache-Control", cacheControl);
    connection->respond(response);
}

QByteArray WebService::snapshot() const
{
    QJsonArray units;
    // Whether a token is set goes to each unit's JSON and, as "writable", to the page.
    for (const auto &unit : m_units)
        units.append(UnitJson::unit(*unit, m_token.isSet()));
    return compact({{QStringLiteral("now"), double(QDateTime::currentMSecsSinceEpoch())},
                    {QStringLiteral("writable"), m_token.isSet()},
                    {QStringLiteral("units"), units}});
}

void WebService::serveUnits(HttpConnection *connection, const QString &id)
{
    if (id.isEmpty()) {
        connection->respond(HttpResponse::text(snapshot(), "application/json"));
        return;
    }
    const UnitMonitor *found = unit(id);
    if (!found) {
        // The id in the message is cut to 64 characters.
        connection->respond(HttpResponse::error(404, QStringLiteral("no unit \"%1\"").arg(id.left(64))));
        return;
    }
    connection->respond(HttpResponse::json(QJsonDocument(UnitJson::unit(*found, m_token.isSet()))));
}

void WebService::serveHistory(HttpConnection *connection, const HttpRequest &request)
{
    HistoryRequest history;
    QString error;
    // The parser gets the current time along with the query.
    if (!HistoryRequest::parse(request.query, QDateTime::currentMSecsSinceEpoch(), &history, &error)) {
        connection->respond(HttpResponse::error(400, error));
        return;
    }
    const UnitMonitor *found = unit(history.unit);
    if (!found) {
        connection->respond(HttpResponse::error(404, QStringLiteral("no unit \"%1\"").arg(history.unit)));
        return;
    }
    // The unit's poll interval goes to the query along with the range and point count.
    const HistoryStore::Series series = m_history.query(history.unit, history.address, history.name, history.from,
                                                        history.to, found->pollMs(), history.points);
    if (history.csv) {
        HttpResponse response = HttpResponse::text(history.csvText(series), "text/csv; charset=utf-8");
        // E.g. "oven-3-temperature.csv" for unit oven, address 3, value temperature.
        const QString file = QStringLiteral("%1-%2-%3.csv").arg(history.unit).arg(history.address).arg(history.name);
        response.addHeader("Content-Disposition", "attachment; filename=\"" + file.toLatin1() + '"');
        connection->respond(response);
        return;
    }
    connection->respond(HttpResponse::text(history.json(series), "application/json"));
}

void WebService::serveEvents(HttpConnection *connection)
{
    // Streams of closed connections are null QPointers; they are pruned before counting.
    m_streams.removeAll(nullptr);
    if (m_streams.size() >= MaxEventStreams) {
        connection->respond(HttpResponse::error(503, QStringLiteral("too many live pages")));
        return;
    }
    connection->startEventStream();
    m_streams.append(connection);
    // The new page alone gets a full snapshot as its first event.
    connection->sendEvent("units", snapshot());
}

void WebService::broadcast(const QByteArray &event, const QByteArray &data)
{
    // Closed streams are pruned first, so every pointer left is live.
    m_streams.removeAll(nullptr);
    for (const QPointer<HttpConnection> &stream : std::as_const(m_streams))
        stream->sendEvent(event, data);
}

void WebService::sendValues(UnitMonitor *unit, int address)
{
    // Nothing is built while no page listens.
    if (m_streams.isEmpty())
        return;
    const UnitMonitor::Module *module = unit->module(address);
    if (!module)
        return;
    broadcast("values", compact({{QStringLiteral("unit"), unit->id()},
                                 {QStringLiteral("address"), address},
                                 {QStringLiteral("now"), double(QDateTime::currentMSecsSinceEpoch())},
                                 {QStringLiteral("answering"), module->answering},
                                 {QStringLiteral("values"), UnitJson::values(*unit, *module)}}));
}

void WebService::control(HttpConnection *connection, const HttpRequest &request, ControlRequest::Kind kind)
{
    // In this order: nothing about the token or the body is told to a
    // request that may not write at all.
    if (!m_token.isSet()) {
        connection->respond(HttpResponse::error(403, QStringLiteral("this service is read-only (no --token-file)")));
        return;
    }
    // The same-origin check comes before the token, so a foreign page learns nothing about the
    // token.
    if (!m_origins.isSameOrigin(request)) {
        connection->respond(HttpResponse::error(403, QStringLiteral("writes are taken from this service's own page only")));
        return;
    }
    if (!m_token.accepts(request.header("authorization"))) {
        HttpResponse response = HttpResponse::error(401, QStringLiteral("a valid access token is needed"));
        response.addHeader("WWW-Authenticate", "Bearer");
        connection->respond(response);
        return;
    }
    // A lowercased prefix match lets "application/json; charset=utf-8" pass.
    const QByteArray type = request.header("content-type").toLower();
    if (!type.startsWith("application/json")) {
        connection->respond(HttpResponse::error(415, QStringLiteral("the body must be application/json")));
        return;
    }
    ControlRequest parsed;
    QString error;
    if (!ControlRequest::parse(kind, request.body, &parsed, &error)) {
        connection->respond(HttpResponse::error(400, error));
        return;
    }
    UnitMonitor *target = unit(parsed.unit);
    if (!target) {
        connection->respond(HttpResponse::error(404, QStringLiteral("no unit \"%1\"").arg(parsed.unit)));
        return;
    }
    // Checked here, so write and runProcess can use unit->module(address) without a null check.
    if (!target->module(parsed.address)) {
        connection->respond(HttpResponse::error(404, QStringLiteral("no module at address %1").arg(parsed.address)));
        return;
    }
    if (kind == ControlRequest::Write)
        write(connection, target, parsed);
    else
        runProcess(connection, target, parsed);
}

void WebService::write(HttpConnection *connection, UnitMonitor *unit, const ControlRequest &request)
{
    // The property is looked up by name in the session's list for this address.
    const QList<PropertyInfo> properties = unit->session()->properties(request.address);
    const auto property = std::find_if(properties.cbegin(), properties.cend(),
                                       [&request](const PropertyInfo &info) { return info.name == request.name; });
    if (property == properties.cend()) {
        connection->respond(HttpResponse::error(404, QStringLiteral("module %1 has no property %2")
                                                             .arg(request.address).arg(request.name)));
        return;
    }
    // A read-only property is refused before its value is converted.
    if (!property->isWritable()) {
        connection->respond(HttpResponse::error(400, QStringLiteral("%1 is read-only").arg(request.name)));
        return;
    }
    QVariant value;
    QString error;
    // The body's value is converted to the property's type; a conversion failure is a 400.
    if (!request.propertyValue(property->type, &value, &error)) {
        connection->respond(HttpResponse::error(400, error));
        return;
    }
    // The described range (the session checks it too, but answers a
    // write it refuses like any other failed one).
    const ModuleKind kind = unit->module(request.address)->info.kind;
    if (!unit->description().accepts(request.address, request.name, kind, value, &error)) {
        connection->respond(HttpResponse::error(400, error));
        return;
    }
    qCDebug(lcWeb) << "write" << unit->id() << request.address << request.name << value;
    const std::shared_ptr<BusCall> call = unit->session()->writeAsync(request.address, request.name, value);
    // A client that disconnects before the answer becomes null and is skipped.
    QPointer<HttpConnection> client(connection);
    // Runs on the session's thread; the answer is written on ours.
    call->onFinished([this, call, client] {
        // The answer is queued onto this object's thread; capturing call keeps the call alive
        // until then.
        QMetaObject::invokeMethod(this, [call, client] {
            if (!client)
                return;
            if (call->error() == BusSession::NoError)
                client->respond(HttpResponse::json(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}})));
            else
                client->respond(HttpResponse::error(statusFor(call->error()), call->errorString()));
        }, Qt::QueuedConnection);
    });
}

void WebService::runProcess(HttpConnection *connection, UnitMonitor *unit, const ControlRequest &request)
{
    const UnitMonitor::Module *module = unit->module(request.address);
    // Any kind other than Recycle is taken as relayOff; control sends only Recycle and RelayOff
    // here.
    const QString process = request.kind == ControlRequest::Recycle ? QStringLiteral("recycle") : QStringLiteral("relayOff");
    // A module kind whose process list lacks the process gets 400 and no call.
    if (!ModuleCatalogue::processes(module->info.kind).contains(process)) {
        connection->respond(HttpResponse::error(400, QStringLiteral("a %1 module has no %2")
                                                             .arg(ModuleCatalogue::kindName(module->info.kind), process)));
        return;
    }
    BusSession *session = unit->session();
    QPointer<HttpConnection> client(connection);
    // The session's process calls block until the process took the order.
    m_processes.start([this, session, request, client] {
        QString error;
        BusSession::Error code = BusSession::NoError;
        // The abort flag picks abortRecycle over startRecycle.
        if (request.kind == ControlRequest::RelayOff)
            session->relayOffFor(request.address, request.relay, request.offMs, &error, &code);
        else if (request.abort)
            session->abortRecycle(request.address, &error, &code);
        else
            session->startRecycle(request.address, request.heatingMs, request.thermalizationMs, request.coolingMs,
                                  &error, &code);
        // The answer is queued back onto this object's thread, where the connection lives.
        QMetaObject::invokeMethod(this, [client, error, code] {
            if (!client)
                return;
            if (code == BusSession::NoError)
                client->respond(HttpResponse::json(QJsonDocument(QJsonObject{{QStringLiteral("ok"), true}})));
            else
                client->respond(HttpResponse::error(statusFor(code), error));
        }, Qt::QueuedConnection);
    });
}
