/*
 * Declares the interface of a bus device: the link and one-byte address it is bound to, a slot
 * that sends a frame, and a slot that takes one from the link. Everything except construction,
 * destruction and the error signal is pure virtual.
 */
#ifndef ZKIODEVICE_H
#define ZKIODEVICE_H

#include "zkplugins_export.h"

#include <QObject>
#include <QString>

class zkIOInterface;

/*!
 * A device on the bus: bound to one link and one bus address.
 */
class ZKPLUGINS_EXPORT zkIODevice : public QObject
{
    Q_OBJECT
public:
    explicit zkIODevice(QObject *parent = nullptr);
    ~zkIODevice() override;

    virtual zkIOInterface *ioInterface() const = 0;
    virtual void setIOInterface(zkIOInterface *link) = 0;
    virtual quint8 address() const = 0;
    virtual void setAddress(const quint8 &address) = 0;

public slots:
    virtual void sendMsg(quint8 command, quint8 dataLength, quint8 *data) = 0;
    virtual void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

signals:
    void errorInformation(QString message);
};

#endif // ZKIODEVICE_H
