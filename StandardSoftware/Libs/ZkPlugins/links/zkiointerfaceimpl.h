#ifndef ZKIOINTERFACEIMPL_H
#define ZKIOINTERFACEIMPL_H

#include "zkiointerface.h"
#include "zkplugins_export.h"

#include <QByteArray>

/*!
 * The part every concrete link shares: open() and sendMsg() forward to the
 * transport's doOpen() and doSendMsg(), and the link has two modes.
 *
 * Mode 0 (message mode) parses received bytes into frames and emits them;
 * mode 1 (raw mode) leaves them in the transport until readRaw() takes them,
 * for text dialogues that are not framed.
 */
class ZKPLUGINS_EXPORT zkIOInterfaceImpl : public zkIOInterface
{
    Q_OBJECT
public:
    enum Mode { MessageMode = 0, RawMode = 1 };

    explicit zkIOInterfaceImpl(QObject *parent = nullptr);
    ~zkIOInterfaceImpl() override;

    bool open() override;
    bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    virtual void setMode(int mode);
    virtual QByteArray readRaw();
    virtual bool writeRaw(const QByteArray &data);
    virtual bool doOpen() = 0;
    virtual bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

    int mode() const { return m_mode; }

protected:
    int m_mode = RawMode;
};

#endif // ZKIOINTERFACEIMPL_H
