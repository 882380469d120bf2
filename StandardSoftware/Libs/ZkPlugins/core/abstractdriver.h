#ifndef ABSTRACTDRIVER_H
#define ABSTRACTDRIVER_H

#include "propertyinfo.h"
#include "zkiodeviceimpl.h"
#include "zkiointerface.h"
#include "zkreply.h"
#include "zkplugins_export.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class DriverProperty_p;
class PropertyCatalogue;
class QTimer;
template<typename Record>
class RecordMirror;
template<typename StatusProperty>
class StatusSwitchMirror;

/*!
 * The request engine shared by every driver.
 *
 * Requests go through the link's queue (zkIOInterface::queue()), which keeps
 * one question on the bus at a time, matches the answer by address and
 * command, and keeps an address quiet after a timeout until its late reply
 * has come or the quiet window has passed. sendRequest() forgets the previous
 * request of the driver (it still goes out) and starts a new one;
 * waitForAnswer() processes events until that one is answered or has failed.
 * Every frame from the driver's address goes to the property whose getter
 * code (first) or setter code it carries; a property registered later takes
 * a code over from an earlier one.
 *
 * A request whose link goes Down (or is closed, or replaces the connection
 * the request went out on) ends at once, unanswered: its answer can no
 * longer come, so the wait does not sit out the timeout.
 *
 * exchange() is the asynchronous form that the session and the catalogue
 * use: several tries, a callback once the answer was dispatched; with
 * setFailFast() the requests of a module known not to answer fail at once.
 *
 * Drivers create their properties with addProperty(), giving each the name
 * of its accessor: the driver owns them, and the same call enters them in
 * the catalogue that properties(), readProperty() and writeProperty() serve;
 * readPropertyAsync() and writePropertyAsync() serve it without waiting.
 */
class ZKPLUGINS_EXPORT AbstractDriver : public zkIODeviceImpl
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 500;
    static constexpr int MaxPayloadSize = 255; // the length travels in one byte

    explicit AbstractDriver(QObject *parent = nullptr);
    ~AbstractDriver() override;

    void setIOInterface(zkIOInterface *link) override;

    //! False, with nothing sent and the current request untouched, when the
    //! payload does not fit in one frame.
    bool sendRequest(quint8 command, const QByteArray &payload);
    //! True when the current request was answered before its timer expired.
    //! Sleeps in the event dispatcher between events instead of spinning.
    //! False as well when the driver was deleted by something run inside the
    //! wait; the caller must then not touch it.
    bool waitForAnswer();
    //! Processes events while the driver's address waits for a late reply.
    //! False when the driver was deleted meanwhile.
    bool waitForQuietLink();

    //! How an exchange() ended.
    struct ExchangeResult
    {
        zkReply::Error error = zkReply::NoError;
        QString errorString;
        bool answered() const { return error == zkReply::NoError; }
    };
    using ExchangeDone = std::function<void(const ExchangeResult &)>;
    /*!
     * Sends \a command with \a payload, up to \a attempts tries, without
     * waiting: \a done is called once, on the link's thread, after the
     * answer was dispatched to the properties, or with the failure. When the
     * driver is deleted first, \a done is still called (with Aborted, from
     * the event loop) and must then not touch the driver.
     */
    void exchange(quint8 command, const QByteArray &payload, int attempts, ExchangeDone done);
    //! Requests of this driver fail at once (NotAnswering) while its module
    //! is known not to answer. Off by default.
    void setFailFast(bool on) { m_failFast = on; }
    bool failFast() const { return m_failFast; }
    //! Requests of this driver go out only while no caller's request waits,
    //! and their silence is no error (a scan's probes of empty addresses).
    void setBackground(bool on) { m_background = on; }
    bool background() const { return m_background; }
    bool processMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    void registerProperty(DriverProperty_p *property);

    int timeout() const { return m_timeout; }
    //! Negative values are refused: the old value stays.
    void setTimeout(int ms);
    //! How long the link stays quiet after a timeout, unless the late reply
    //! arrives sooner. Equal to the timeout until set; 0 lets the next request
    //! go out at once, where a late reply can pass for its answer.
    int quietWindow() const { return m_quietWindow >= 0 ? m_quietWindow : m_timeout; }
    //! Negative values are refused: the old value stays.
    void setQuietWindow(int ms);

    //! Late replies recognised (and kept from answering anything) so far.
    quint64 lateReplies() const { return m_lateReplies; }
    //! Frames from this address that answered no request and were no late reply.
    quint64 strayFrames() const { return m_strayFrames; }
    //! From the send to the answer of the last answered request, in
    //! nanoseconds; -1 before the first answer.
    qint64 lastRoundTripNs() const { return m_lastRoundTripNs; }

    // The catalogue: every property the driver registered, by the accessor's
    // name, in registration order.
    QList<PropertyInfo> properties() const;
    //! \a found (may be null) tells whether the driver has \a name.
    PropertyInfo propertyInfo(const QString &name, bool *found = nullptr) const;
    //! Asks the module, up to \a attempts tries, and returns the value in the
    //! form PropertyInfo documents; invalid on failure, with the reason in
    //! \a error and \a code (both may be null).
    QVariant readProperty(const QString &name, int attempts = 1, QString *error = nullptr,
                          PropertyError *code = nullptr);
    //! The value last received (or set locally), without asking the module.
    QVariant propertyValue(const QString &name) const;
    //! Writes \a value (converted from any QVariant that fits the type) and
    //! waits for the acknowledgement, up to \a attempts tries.
    bool writeProperty(const QString &name, const QVariant &value, int attempts = 1,
                       QString *error = nullptr, PropertyError *code = nullptr);

    //! The result of a read or write by name that did not wait.
    using PropertyDone = std::function<void(const QVariant &value, PropertyError code, const QString &error)>;
    /*!
     * readProperty() and writeProperty() without waiting: \a done is called
     * once, on the link's thread (also for a name that does not exist, from
     * the event loop). A write is answered with true. When the driver is
     * deleted first, \a done gets NoAnswer and must not touch the driver.
     */
    void readPropertyAsync(const QString &name, int attempts, PropertyDone done);
    //! "module 3 did not answer the read of \"dataValue0\"".
    static QString unansweredReadText(quint8 address, const QString &name);
    //! The one question a read of \a name is, when it is one (a property's
    //! getter with no payload); its answer, once delivered to the driver,
    //! makes propertyValue() current. False for names read otherwise.
    bool fetchRequest(const QString &name, zkRequest *request) const;
    //! The one question a write of \a value to \a name is, when it is one (a
    //! property's setter with the value as its payload), the value then
    //! being the one sent. False for names written otherwise and for a value
    //! the property does not take (writePropertyAsync() says why).
    bool storeRequest(const QString &name, const QVariant &value, zkRequest *request);
    //! "module N did not acknowledge the write of ...": a write that was not answered.
    static QString unacknowledgedWriteText(quint8 address, const QString &name);
    void writePropertyAsync(const QString &name, const QVariant &value, int attempts, PropertyDone done);

    //! The commands the driver made (values without a payload: "writeEeprom",
    //! "command13", ...), by the accessor's name, in registration order. They
    //! are no properties: nothing is read or written, a command is executed.
    QStringList commands() const;
    //! Sends command \a name and waits for the acknowledgement, up to \a attempts
    //! tries; false with UnknownName or NoAnswer in \a error and \a code.
    bool executeCommand(const QString &name, int attempts = 1, QString *error = nullptr,
                        PropertyError *code = nullptr);

protected:
    /*!
     * Creates a property of class \a Property (DriverProperty<T>,
     * DriverPropertyReadOnly<T>, DriverPropertyWriteOnly<T> or DriverCommand)
     * owned by this driver, and enters it in the catalogue as \a name, the
     * accessor's name: its type follows from T, its access from the class
     * (read-write, read, switch for a bool written alone, write). \a group
     * is for properties that belong to no record; RecordMirror sets the
     * group of a record and its fields. Commands are listed by commands().
     * Defined in propertyregistration.h, which the drivers' sources include.
     */
    template<typename Property>
    Property *addProperty(const QString &name, quint8 getterCode, quint8 setterCode,
                          const QString &group = QString());
    //! An untyped property owned by this driver and not listed: the exchanges
    //! of a driver that moves raw bytes, which lists what it serves itself.
    DriverProperty_p *addTransfer(quint8 getterCode, quint8 setterCode);
    PropertyCatalogue &catalogue() { return *m_catalogue; }

    //! The untyped side of a typed property, for drivers that move raw bytes.
    template<typename Property>
    static DriverProperty_p *base(Property *property)
    {
        return property;
    }

private:
    // The mirrors name the records and fields they tie together.
    template<typename Record>
    friend class RecordMirror;
    template<typename StatusProperty>
    friend class StatusSwitchMirror;

    void forgetReply();
    void failLater(PropertyDone done, PropertyError code, const QString &text);
    void replyFinished(zkReply *reply);
    //! Runs \a start and processes events until it called its callback.
    PropertyError waitFor(const std::function<void(PropertyDone)> &start, QVariant *value, QString *error);
    zkRequest request(quint8 command, const QByteArray &payload, int attempts) const;

    bool m_answered = false;
    bool m_timedOut = false;
    bool m_failFast = false;
    bool m_background = false;
    int m_timeout = DefaultTimeoutMs;
    int m_quietWindow = -1; // follows the timeout
    QTimer *m_requestTimer; // only without a link: the wait sits out the timeout
    QPointer<zkReply> m_reply; // the current request's
    std::map<zkReply *, ExchangeDone> m_exchanges; // exchange() calls under way
    QList<DriverProperty_p *> m_properties;
    quint64 m_lateReplies = 0;
    quint64 m_strayFrames = 0;
    qint64 m_lastRoundTripNs = -1;
    // Declared so that the catalogue, whose entries point at the properties,
    // goes first.
    std::vector<std::unique_ptr<DriverProperty_p>> m_ownedProperties;
    std::unique_ptr<PropertyCatalogue> m_catalogue;
};

#endif // ABSTRACTDRIVER_H
