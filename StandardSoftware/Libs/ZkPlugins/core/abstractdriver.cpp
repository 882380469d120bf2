#include "abstractdriver.h"

#include "callbacktable.h"
#include "driverproperty_p.h"
#include "propertycatalogue.h"
#include "zkrequestqueue.h"

#include <QCoreApplication>
#include <QTimer>

AbstractDriver::AbstractDriver(QObject *parent)
    : zkIODeviceImpl(parent)
    , m_requestTimer(new QTimer(this))
    , m_catalogue(std::make_unique<PropertyCatalogue>())
{
    m_requestTimer->setSingleShot(true);
    m_requestTimer->setTimerType(Qt::PreciseTimer);
    connect(m_requestTimer, &QTimer::timeout, this, [this] { m_timedOut = true; });
}

AbstractDriver::~AbstractDriver()
{
    // A request still in the queue goes with the driver; one on the bus is
    // left to its timeout, so that its answer is still known for one.
    if (m_reply && m_reply->tries() == 0)
        m_reply->abort();
    forgetReply();
    // Whoever waits for an exchange hears of its end from the event loop,
    // when nothing of this driver is left to touch; unless the link goes
    // first, with the replies, its children.
    for (auto &exchange : std::exchange(m_exchanges, {})) {
        zkReply *reply = exchange.first; // a structured binding cannot be captured in C++17
        reply->disconnect(this);
        QMetaObject::invokeMethod(reply, [reply, done = std::move(exchange.second)] {
            reply->abort();
            done({ zkReply::Aborted, QStringLiteral("the driver was deleted") });
            reply->deleteLater();
        }, Qt::QueuedConnection);
    }
}

void AbstractDriver::setIOInterface(zkIOInterface *link)
{
    if (!link)
        return;
    zkIODeviceImpl::setIOInterface(link);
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

zkRequest AbstractDriver::request(quint8 command, const QByteArray &payload, int attempts) const
{
    zkRequest request;
    request.address = address();
    request.command = command;
    request.payload = payload;
    request.timeoutMs = m_timeout;
    request.attempts = attempts;
    request.quietWindowMs = quietWindow();
    request.failFast = m_failFast;
    request.priority = m_background ? zkRequest::Background : zkRequest::Normal;
    return request;
}

void AbstractDriver::forgetReply()
{
    zkReply *reply = m_reply.data();
    m_reply.clear();
    if (!reply)
        return;
    reply->disconnect(this);
    // Forgotten, not cancelled: the request still goes out (a driver may
    // send several without waiting) and its answer still reaches the
    // properties.
    // A finished reply has told everyone it had to (its only receiver is
    // ours): it goes now, without an event of its own for every question.
    if (reply->isFinished())
        delete reply;
    else
        connect(reply, &zkReply::finished, reply, &QObject::deleteLater);
}

bool AbstractDriver::sendRequest(quint8 command, const QByteArray &payload)
{
    if (payload.size() > MaxPayloadSize)
        return false;
    forgetReply();
    m_requestTimer->stop();
    m_answered = false;
    m_timedOut = false;
    zkIOInterface *link = ioInterface();
    if (!link) {
        // Nothing can answer; the wait sits out the timeout.
        m_requestTimer->start(m_timeout);
        return true;
    }
    // Children of the queue: they go with the link, and nothing of theirs
    // outlives it unanswered.
    zkReply *reply = link->queue()->send(request(command, payload, 1), link->queue());
    m_reply = reply;
    connect(reply, &zkReply::finished, this, [this, reply] { replyFinished(reply); });
    return true;
}

void AbstractDriver::replyFinished(zkReply *reply)
{
    if (reply != m_reply)
        return;
    if (reply->error() == zkReply::NoError) {
        m_answered = true;
        m_lastRoundTripNs = reply->roundTripNs();
    } else {
        m_timedOut = true;
    }
}

bool AbstractDriver::waitForAnswer()
{
    const QPointer<AbstractDriver> self(this);
    forever {
        if (m_answered)
            return !m_timedOut;
        if (m_timedOut)
            return false;
        // The link went, and its queue with the request.
        if (!m_reply && !m_requestTimer->isActive()) {
            m_timedOut = true;
            return false;
        }
        // A request made while a frame was being delivered (this wait may be
        // nested in that delivery) leaves now rather than after it.
        if (zkIOInterface *link = ioInterface())
            link->queue()->pump(true);
        if (m_answered || m_timedOut)
            continue;
        // The answer, the timeout or the quiet window the request waits
        // behind is always on its way, so blocking until the next event
        // cannot hang; it only saves the processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!self)
            return false;
    }
}

bool AbstractDriver::waitForQuietLink()
{
    const QPointer<AbstractDriver> self(this);
    // The window's own timer ends the wait at the latest.
    while (self && ioInterface() && ioInterface()->queue()->isQuiet(address()))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !self.isNull();
}

void AbstractDriver::exchange(quint8 command, const QByteArray &payload, int attempts, ExchangeDone done)
{
    zkIOInterface *link = ioInterface();
    if (!link) {
        QMetaObject::invokeMethod(this, [done = std::move(done)] {
            done({ zkReply::LinkDown, QStringLiteral("no link") });
        }, Qt::QueuedConnection);
        return;
    }
    zkReply *reply = link->queue()->send(request(command, payload, qMax(1, attempts)), link->queue());
    m_exchanges.emplace(reply, std::move(done));
    // Deleted with its link: no answer can come, and nobody is told.
    connect(reply, &QObject::destroyed, this, [this, reply] { m_exchanges.erase(reply); });
    connect(reply, &zkReply::finished, this, [this, reply] {
        const auto it = m_exchanges.find(reply);
        if (it == m_exchanges.end())
            return;
        const ExchangeDone finished = std::move(it->second);
        m_exchanges.erase(it);
        if (reply->error() == zkReply::NoError)
            m_lastRoundTripNs = reply->roundTripNs();
        const ExchangeResult result{ reply->error(), reply->errorString() };
        // Deleted here rather than later: a deferred delete is an event of
        // its own (a wake-up of the event loop) for every question.
        // Qt allows a sender to be deleted by a receiver of its signal.
        delete reply;
        finished(result);
    });
}

bool AbstractDriver::processMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != this->address())
        return false;

    // The queue has already told the frame's part: the answer to a request,
    // the late reply to one that timed out, or neither.
    if (zkIOInterface *link = ioInterface()) {
        switch (link->queue()->currentFrameKind()) {
        case zkRequestQueue::Answer:
            break;
        case zkRequestQueue::LateReply:
            ++m_lateReplies;
            break;
        case zkRequestQueue::Stray:
            ++m_strayFrames;
            break;
        }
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

PropertyError AbstractDriver::waitFor(const std::function<void(PropertyDone)> &start, QVariant *value,
                                      QString *error)
{
    // The callback is always called, also when the driver goes meanwhile:
    // the wait ends on it alone.
    struct Outcome
    {
        bool done = false;
        QVariant value;
        PropertyError code = PropertyError::None;
        QString error;
    };
    const auto outcome = std::make_shared<Outcome>();
    start([outcome](const QVariant &value, PropertyError code, const QString &error) {
        outcome->done = true;
        outcome->value = value;
        outcome->code = code;
        outcome->error = error;
    });
    const QPointer<AbstractDriver> self(this);
    while (!outcome->done) {
        if (self && ioInterface())
            ioInterface()->queue()->pump(true);
        if (outcome->done)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    *value = outcome->value;
    *error = outcome->error;
    return outcome->code;
}

QVariant AbstractDriver::readProperty(const QString &name, int attempts, QString *error,
                                      PropertyError *code)
{
    QVariant value;
    QString why;
    const PropertyError result = waitFor(
            [this, &name, attempts](PropertyDone done) { readPropertyAsync(name, attempts, std::move(done)); },
            &value, &why);
    report(error, code, result, why);
    return result == PropertyError::None ? value : QVariant();
}

void AbstractDriver::failLater(PropertyDone done, PropertyError code, const QString &text)
{
    // Never from inside the call: whoever called may not be ready for it.
    QMetaObject::invokeMethod(this, [done = std::move(done), code, text] { done(QVariant(), code, text); },
                              Qt::QueuedConnection);
}

void AbstractDriver::readPropertyAsync(const QString &name, int attempts, PropertyDone done)
{
    PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (!entry) {
        failLater(std::move(done), PropertyError::UnknownName, QStringLiteral("no property \"%1\"").arg(name));
        return;
    }
    if (!entry->fetchAsync && !entry->fetch) {
        failLater(std::move(done), PropertyError::NotReadable,
              QStringLiteral("\"%1\" is write-only: the module does not report it").arg(name));
        return;
    }
    const quint8 asked = address();
    const QPointer<AbstractDriver> self(this);
    const auto finish = [self, entry, name, asked, done = std::move(done)](PropertyError code, const QString &why) {
        if (code == PropertyError::None && self) {
            done(entry->value(), PropertyError::None, QString());
            return;
        }
        if (!self) {
            done(QVariant(), PropertyError::NoAnswer,
                 QStringLiteral("the driver was deleted while reading \"%1\"").arg(name));
            return;
        }
        done(QVariant(), code,
             code == PropertyError::NoAnswer && !why.isEmpty()
                     ? why // a module known not to answer: since when
                     : unansweredReadText(asked, name));
    };
    if (entry->fetchAsync) {
        entry->fetchAsync(qMax(1, attempts), finish);
        return;
    }
    // An entry that only knows how to wait waits from the event loop, never
    // inside the caller.
    const auto fetch = entry->fetch;
    QMetaObject::invokeMethod(this, [fetch, attempts, finish] {
        const bool answered = fetch(qMax(1, attempts));
        finish(answered ? PropertyError::None : PropertyError::NoAnswer, QString());
    }, Qt::QueuedConnection);
}

QString AbstractDriver::unansweredReadText(quint8 address, const QString &name)
{
    return QStringLiteral("module %1 did not answer the read of \"%2\"").arg(address).arg(name);
}

bool AbstractDriver::fetchRequest(const QString &name, zkRequest *request) const
{
    const PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (!entry || !entry->plainFetch || !entry->codes)
        return false;
    *request = this->request(entry->codes->getterCode(), QByteArray(), 1);
    return true;
}

bool AbstractDriver::storeRequest(const QString &name, const QVariant &value, zkRequest *request)
{
    const PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (!entry || !entry->plainStore || !entry->codes)
        return false;
    QByteArray payload;
    QString why;
    if (!entry->plainStore(value, &payload, &why))
        return false;
    *request = this->request(entry->codes->setterCode(), payload, 1);
    return true;
}

QString AbstractDriver::unacknowledgedWriteText(quint8 address, const QString &name)
{
    return QStringLiteral("module %1 did not acknowledge the write of \"%2\"").arg(address).arg(name);
}

QVariant AbstractDriver::propertyValue(const QString &name) const
{
    const PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    return entry ? entry->value() : QVariant();
}

bool AbstractDriver::writeProperty(const QString &name, const QVariant &value, int attempts,
                                   QString *error, PropertyError *code)
{
    QVariant result;
    QString why;
    const PropertyError outcome = waitFor(
            [this, &name, &value, attempts](PropertyDone done) {
                writePropertyAsync(name, value, attempts, std::move(done));
            },
            &result, &why);
    return report(error, code, outcome, why);
}

void AbstractDriver::writePropertyAsync(const QString &name, const QVariant &value, int attempts, PropertyDone done)
{
    PropertyCatalogue::Entry *entry = m_catalogue->find(name);
    if (!entry) {
        failLater(std::move(done), PropertyError::UnknownName, QStringLiteral("no property \"%1\"").arg(name));
        return;
    }
    if (!entry->writeAsync && !entry->write) {
        failLater(std::move(done), PropertyError::NotWritable,
              QStringLiteral("\"%1\" is read-only: the module does not take it").arg(name));
        return;
    }
    const quint8 asked = address();
    const QPointer<AbstractDriver> self(this);
    const auto finish = [self, name, asked, done = std::move(done)](PropertyError code, const QString &why) {
        switch (code) {
        case PropertyError::None:
            done(true, PropertyError::None, QString());
            return;
        case PropertyError::BadValue:
            done(QVariant(), code, QStringLiteral("bad value for \"%1\": %2").arg(name, why));
            return;
        default:
            if (!self) {
                done(QVariant(), PropertyError::NoAnswer,
                     QStringLiteral("the driver was deleted while writing \"%1\"").arg(name));
                return;
            }
            if (why.startsWith(QLatin1String("module "))) { // known not to answer: since when
                done(QVariant(), PropertyError::NoAnswer, why);
                return;
            }
            done(QVariant(), PropertyError::NoAnswer,
                 unacknowledgedWriteText(asked, name)
                         + (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
        }
    };
    if (entry->writeAsync) {
        entry->writeAsync(value, qMax(1, attempts), finish);
        return;
    }
    const auto write = entry->write;
    QMetaObject::invokeMethod(this, [write, value, attempts, finish] {
        QString why;
        const PropertyError result = write(value, qMax(1, attempts), &why);
        finish(result, why);
    }, Qt::QueuedConnection);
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
