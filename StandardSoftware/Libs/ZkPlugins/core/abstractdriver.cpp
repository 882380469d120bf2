#include "abstractdriver.h"

#include "callbacktable.h"
#include "driverproperty_p.h"
#include "linkquietwindow.h"
#include "propertycatalogue.h"

#include <QCoreApplication>
#include <QTimer>

AbstractDriver::AbstractDriver(QObject *parent)
    : zkIODeviceImpl(parent)
    , m_requestTimer(new QTimer(this))
    , m_catalogue(std::make_unique<PropertyCatalogue>())
{
    m_requestTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a reply at 480 ms would then
    // count as lost although the timeout promises 500 ms.
    m_requestTimer->setTimerType(Qt::PreciseTimer);
    connect(m_requestTimer, &QTimer::timeout, this, &AbstractDriver::onRequestTimeout);
}

AbstractDriver::~AbstractDriver() = default;

void AbstractDriver::setIOInterface(zkIOInterface *link)
{
    if (!link)
        return;
    if (zkIOInterface *previous = ioInterface(); previous && previous != link)
        disconnect(previous, &zkIOInterface::linkStateChanged, this, &AbstractDriver::onLinkStateChanged);
    zkIODeviceImpl::setIOInterface(link);
    m_linkWindow = LinkQuietWindow::of(link);
    m_linkUp = link->linkState() == zkIOInterface::Up;
    connect(link, &zkIOInterface::linkStateChanged, this, &AbstractDriver::onLinkStateChanged,
            Qt::UniqueConnection);
}

void AbstractDriver::onLinkStateChanged(zkIOInterface::LinkState state)
{
    // Down or closed, or a new connection in place of the one the request
    // went out on (a request held for a connection being made still goes).
    const bool connectionGone = state == zkIOInterface::Down || state == zkIOInterface::Closed
            || (state == zkIOInterface::Connecting && m_linkUp);
    m_linkUp = state == zkIOInterface::Up;
    if (!connectionGone || m_sending || !m_requestTimer->isActive())
        return;
    // No late reply can come either: no quiet window.
    m_requestTimer->stop();
    m_timedOut = true;
    m_requestLeft = false;
}

void AbstractDriver::setTimeout(int ms)
{
    // A negative interval never fires: a wait against a silent module would never end.
    if (ms >= 0)
        m_timeout = ms;
}

void AbstractDriver::setQuietWindow(int ms)
{
    if (ms >= 0)
        m_quietWindow = ms;
}

bool AbstractDriver::sendRequest(quint8 command, const QByteArray &payload)
{
    if (payload.size() > MaxPayloadSize)
        return false;
    // Armed before the bytes leave: connecting the link counts against the timeout.
    m_requestTimer->start(m_timeout);
    m_sentAt.start();
    m_answered = false;
    m_timedOut = false;
    m_pendingCommand = command;
    // The link may go down and up again inside the send (a connection found
    // dead is replaced); what counts is whether it took the frame.
    m_sending = true;
    sendMsg(command, quint8(payload.size()),
            reinterpret_cast<quint8 *>(const_cast<char *>(payload.constData())));
    m_sending = false;
    m_requestLeft = lastSendAccepted();
    zkIOInterface *link = ioInterface();
    if (!m_requestLeft && link && link->linkState() != zkIOInterface::Up
        && link->linkState() != zkIOInterface::Connecting) {
        // Refused, unreachable, a port that will not open: no answer can come.
        m_requestTimer->stop();
        m_timedOut = true;
    }
    return true;
}

bool AbstractDriver::waitForAnswer()
{
    const QPointer<AbstractDriver> self(this);
    forever {
        if (m_answered)
            return !m_timedOut;
        if (m_timedOut)
            return false;
        // Either the reply or the request timer is always on its way, so
        // blocking until the next event cannot hang; it only saves the processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!self)
            return false;
    }
}

bool AbstractDriver::waitForQuietLink()
{
    const QPointer<AbstractDriver> self(this);
    // The window's own timer ends the wait at the latest.
    while (self && m_linkWindow && m_linkWindow->isQuiet())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !self.isNull();
}

void AbstractDriver::onRequestTimeout()
{
    m_timedOut = true;
    if (m_linkWindow && m_requestLeft)
        m_linkWindow->expectLateReply(address(), m_pendingCommand, quietWindow(), this);
}

bool AbstractDriver::processMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != this->address())
        return false;

    AbstractDriver *asker = nullptr;
    if (m_linkWindow && m_linkWindow->takeLateReply(address, command, &asker)) {
        // The reply to a request that already failed: it must not answer
        // the one that follows it.
        if (asker)
            ++asker->m_lateReplies;
    } else if (m_requestTimer->isActive() && command == m_pendingCommand) {
        m_requestTimer->stop();
        m_answered = true;
        m_lastRoundTripNs = m_sentAt.nsecsElapsed();
    } else {
        // Another command, or nothing was asked: not an answer.
        ++m_strayFrames;
    }

    // Iterate over a copy: a callback may construct properties.
    const auto properties = m_properties;
    for (DriverProperty_p *property : properties) {
        if (command == property->getterCode()) {
            property->setCurrentData(
                    QByteArray(reinterpret_cast<const char *>(data), dataLength));
            property->receivedCallbacks()->runAll();
            return true;
        }
        if (command == property->setterCode()) {
            property->acknowledgedCallbacks()->runAll();
            return true;
        }
    }
    return false;
}

void AbstractDriver::registerProperty(DriverProperty_p *property)
{
    const quint8 getter = property->getterCode();
    const quint8 setter = property->setterCode();
    m_properties.removeIf([getter, setter](const DriverProperty_p *earlier) {
        return (getter != NO_COMMAND && earlier->getterCode() == getter)
                || (setter != NO_COMMAND && earlier->setterCode() == setter);
    });
    m_properties.append(property);
}

DriverProperty_p *AbstractDriver::addTransfer(quint8 getterCode, quint8 setterCode)
{
    m_ownedProperties.push_back(std::make_unique<DriverProperty_p>(this, getterCode, setterCode));
    return m_ownedProperties.back().get();
}

QList<PropertyInfo> AbstractDriver::properties() const
{
    return m_catalogue->infos();
}

PropertyInfo AbstractDriver::propertyInfo(const QString &name, bool *found) const
{
    const PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (found)
        *found = entry != nullptr;
    return entry ? PropertyCatalogue::info(*entry) : PropertyInfo();
}

namespace {

bool report(QString *error, PropertyError *code, PropertyError what, const QString &text)
{
    if (error)
        *error = text;
    if (code)
        *code = what;
    return what == PropertyError::None;
}

} // namespace

QVariant AbstractDriver::readProperty(const QString &name, int attempts, QString *error,
                                      PropertyError *code)
{
    PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (!entry) {
        report(error, code, PropertyError::UnknownName, QStringLiteral("no property \"%1\"").arg(name));
        return QVariant();
    }
    if (!entry->fetch) {
        report(error, code, PropertyError::NotReadable,
               QStringLiteral("\"%1\" is write-only: the module does not report it").arg(name));
        return QVariant();
    }
    // The wait processes events: whatever runs in it may delete this driver.
    const QPointer<AbstractDriver> self(this);
    const quint8 asked = address();
    const bool answered = entry->fetch(qMax(1, attempts));
    if (!self) {
        report(error, code, PropertyError::NoAnswer,
               QStringLiteral("the driver was deleted while reading \"%1\"").arg(name));
        return QVariant();
    }
    if (!answered) {
        report(error, code, PropertyError::NoAnswer,
               QStringLiteral("module %1 did not answer the read of \"%2\"").arg(asked).arg(name));
        return QVariant();
    }
    report(error, code, PropertyError::None, QString());
    return entry->value();
}

QVariant AbstractDriver::propertyValue(const QString &name) const
{
    const PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    return entry ? entry->value() : QVariant();
}

bool AbstractDriver::writeProperty(const QString &name, const QVariant &value, int attempts,
                                   QString *error, PropertyError *code)
{
    PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (!entry)
        return report(error, code, PropertyError::UnknownName, QStringLiteral("no property \"%1\"").arg(name));
    if (!entry->write) {
        return report(error, code, PropertyError::NotWritable,
                      QStringLiteral("\"%1\" is read-only: the module does not take it").arg(name));
    }
    const QPointer<AbstractDriver> self(this);
    const quint8 asked = address();
    QString why;
    const PropertyError result = entry->write(value, qMax(1, attempts), &why);
    switch (result) {
    case PropertyError::None:
        return report(error, code, PropertyError::None, QString());
    case PropertyError::BadValue:
        return report(error, code, result, QStringLiteral("bad value for \"%1\": %2").arg(name, why));
    default:
        if (!self) {
            return report(error, code, PropertyError::NoAnswer,
                          QStringLiteral("the driver was deleted while writing \"%1\"").arg(name));
        }
        return report(error, code, PropertyError::NoAnswer,
                      QStringLiteral("module %1 did not acknowledge the write of \"%2\"%3")
                              .arg(asked)
                              .arg(name, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
}

QStringList AbstractDriver::commands() const
{
    return m_catalogue->commandNames();
}

bool AbstractDriver::executeCommand(const QString &name, int attempts, QString *error,
                                    PropertyError *code)
{
    const PropertyCatalogue::Command *command = m_catalogue->findCommand(name);
    if (!command)
        return report(error, code, PropertyError::UnknownName, QStringLiteral("no command \"%1\"").arg(name));
    const QPointer<AbstractDriver> self(this);
    const quint8 asked = address();
    DriverProperty_p *property = command->property;
    bool ok = false;
    property->sendSync(property->setterCode(), QByteArray(), &ok, qMax(1, attempts));
    if (ok)
        return report(error, code, PropertyError::None, QString());
    if (!self) {
        return report(error, code, PropertyError::NoAnswer,
                      QStringLiteral("the driver was deleted while executing \"%1\"").arg(name));
    }
    return report(error, code, PropertyError::NoAnswer,
                  QStringLiteral("module %1 did not acknowledge the command \"%2\"").arg(asked).arg(name));
}
