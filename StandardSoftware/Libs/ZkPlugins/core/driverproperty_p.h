#ifndef DRIVERPROPERTY_P_H
#define DRIVERPROPERTY_P_H

#include "zkplugins_export.h"

#include <QByteArray>
#include <QtGlobal>

#include <QString>

#include <functional>

class AbstractDriver;
class CallbackTable;

//! A property code that names no command.
constexpr quint8 NO_COMMAND = 0xFF;

/*!
 * One module value bound to a getter and a setter command code.
 *
 * Keeps the payload of the last reply to its getter code (or of the value
 * set locally) and the last payload it sent, and runs its callbacks when a
 * reply or an acknowledgement arrives. Registers itself with its driver on
 * construction and stays registered for the driver's whole life.
 *
 * The typed properties inherit this class non-publicly: users see only the
 * operations the typed class offers, drivers reach the rest through
 * AbstractDriver::base().
 */
class ZKPLUGINS_EXPORT DriverProperty_p
{
public:
    DriverProperty_p(AbstractDriver *driver, quint8 getterCode, quint8 setterCode);
    virtual ~DriverProperty_p();

    virtual CallbackTable *receivedCallbacks();
    virtual CallbackTable *acknowledgedCallbacks();

    //! Starts a request with \a code; false when the payload does not fit in
    //! one frame (more than 255 bytes), in which case nothing is sent.
    bool send(quint8 code, const QByteArray &payload);
    //! Up to \a attempts request-and-wait tries; \a ok receives whether the
    //! module answered. Returns the current data after the exchange.
    QByteArray sendSync(quint8 code, const QByteArray &payload, bool *ok, int attempts);
    /*!
     * Sends \a code with \a payload, up to \a attempts tries, without
     * waiting (AbstractDriver::exchange()). \a done gets whether the module
     * answered and, for a module known not to answer, the text saying since
     * when; it is called even when the driver is deleted first, and must
     * then not touch it.
     */
    void sendAsync(quint8 code, const QByteArray &payload, int attempts,
                   std::function<void(bool answered, const QString &why)> done);

    AbstractDriver *driver() const { return m_driver; }
    quint8 getterCode() const { return m_getterCode; }
    quint8 setterCode() const { return m_setterCode; }
    void setGetterCode(const quint8 &code) { m_getterCode = code; }
    void setSetterCode(const quint8 &code) { m_setterCode = code; }
    QByteArray currentData() const { return m_currentData; }
    void setCurrentData(const QByteArray &data) { m_currentData = data; }
    QByteArray sentData() const { return m_sentData; }
    void setSentData(const QByteArray &data) { m_sentData = data; }

private:
    Q_DISABLE_COPY(DriverProperty_p)

    AbstractDriver *m_driver;
    quint8 m_getterCode;
    quint8 m_setterCode;
    QByteArray m_currentData;
    QByteArray m_sentData;
    CallbackTable *m_receivedCallbacks;
    CallbackTable *m_acknowledgedCallbacks;
};

#endif // DRIVERPROPERTY_P_H
