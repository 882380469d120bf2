#include "controlunitdiscovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

// The steps of a run, for people who ask for them:
// QT_LOGGING_RULES="zk.host.discovery.debug=true".
Q_LOGGING_CATEGORY(lcDiscovery, "zk.host.discovery", QtWarningMsg)

namespace {

constexpr int AnswerWaitMs = 100;
const char QueryDatagram[] = "de-vavarevi";

const QString Localhost = QStringLiteral("localhost");
const QString Loopback = QStringLiteral("127.0.0.1");

// Runs inside the collection window, once per connection the server has taken.
void takeAnswer(QTcpServer *server, QStringList *units)
{
    QTcpSocket *answer = server->nextPendingConnection();
    if (!answer)
        return;
    answer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // A unit proves itself by sending something; the content does not matter.
    if (answer->bytesAvailable() > 0 || answer->waitForReadyRead(AnswerWaitMs)) {
        answer->readAll();
        bool isIPv4 = false;
        const quint32 ipv4 = answer->peerAddress().toIPv4Address(&isIPv4);
        // An answer over pure IPv6 names no address a client could use here.
        if (isIPv4)
            units->append(QHostAddress(ipv4).toString());
    }
    answer->deleteLater();
}

void broadcastQuery(QUdpSocket *socket)
{
    const QByteArray datagram(QueryDatagram, sizeof(QueryDatagram) - 1);
    const QNetworkInterface::InterfaceFlags required = QNetworkInterface::IsUp
            | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast;

    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if ((interface.flags() & required) != required)
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // IPv6 entries have no broadcast address and are skipped here.
            if (!entry.broadcast().isNull())
                socket->writeDatagram(datagram, entry.broadcast(), ControlUnitDiscovery::QueryPort);
        }
    }
}

void collectAnswers(int windowMs)
{
    // The timer only ends the wait for events; the clock decides when the window closes.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);

    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(windowMs - 1)) {
        wake.start(int(qMax<qint64>(1, windowMs - clock.elapsed())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void cleanUp(QStringList *units)
{
    units->removeIf([](const QString &unit) { return unit.isEmpty() || unit == Loopback; });

    // The host may answer through any of its own addresses; all of them mean the host.
    const QList<QHostAddress> ownAddresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &own : ownAddresses) {
        if (own.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString ownText = own.toString();
        for (QString &unit : *units) {
            if (unit == ownText)
                unit = Localhost;
        }
    }

    units->removeDuplicates();

    const qsizetype host = units->indexOf(Localhost);
    if (host >= 0)
        (*units)[host] = Loopback;
}

} // namespace

bool ControlUnitDiscovery::setWindow(int milliseconds)
{
    if (milliseconds < DefaultWindowMs || milliseconds > MaximumWindowMs)
        return false;
    m_windowMs = milliseconds;
    return true;
}

bool ControlUnitDiscovery::run()
{
    qCDebug(lcDiscovery, "availableControlUnits");

    m_units.clear();
    // Without an application object no answer could ever be taken.
    if (!QCoreApplication::instance()) {
        m_error = QStringLiteral("discovery needs a QCoreApplication");
        return false;
    }

    auto server = std::make_unique<QTcpServer>();
    server->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    if (!server->listen(QHostAddress::Any, AnswerPort)) {
        m_error = QStringLiteral("cannot listen for answers on TCP port %1: %2")
                          .arg(AnswerPort)
                          .arg(server->errorString());
        return false;
    }

    QTcpServer *const answers = server.get();
    // The answers stay local until the run ends: a run started on this same
    // object from inside the window finds the port taken and must not lose them.
    QStringList units;
    QObject::connect(answers, &QTcpServer::newConnection, answers,
                     [answers, &units] { takeAnswer(answers, &units); }, Qt::DirectConnection);

    qCDebug(lcDiscovery, "before udpSocket create");
    auto udpSocket = std::make_unique<QUdpSocket>();
    udpSocket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    broadcastQuery(udpSocket.get());

    collectAnswers(m_windowMs);

    qCDebug(lcDiscovery, "waiting for answers");
    // Closing the server also drops the connections it still holds, so late
    // answers cannot reach the list.
    server->close();
    server.reset();

    cleanUp(&units);

    qCDebug(lcDiscovery) << units;
    udpSocket.reset();
    m_units = units;
    m_error.clear();
    return true;
}
