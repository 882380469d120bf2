#ifndef ZKIOINTERFACE_H
#define ZKIOINTERFACE_H

#include <QObject>

/*!
 * A link between the host and the modules on the control unit's bus.
 *
 * Every frame carries a bus address, a command code and a payload of at most
 * 255 bytes. A link delivers every frame it receives, whatever its address,
 * through msgReceived(); each device bound to the link picks its own frames.
 */
class zkIOInterface : public QObject
{
    Q_OBJECT
public:
    explicit zkIOInterface(QObject *parent = nullptr);
    ~zkIOInterface() override;

    virtual bool open() = 0;
    virtual bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

signals:
    //! \a data points at \a dataLength payload bytes owned by the link; it is
    //! valid only while the signal is being emitted.
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
};

#endif // ZKIOINTERFACE_H
