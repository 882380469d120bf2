// Asks one module its type and firmware version over the TCP relay link.
//
//   firmware-version [host [port [address]]]     defaults: 127.0.0.1 9876 3
//
// Prints "module 3: TEMP-M0, firmware 2.4.1"; exits 1 when the module does
// not answer.

#include <ZkPlugins/commondriver.h>
#include <ZkPlugins/zktcpsocketiointerface.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    // The link is declared first so that it outlives the driver bound to it.
    zkTcpSocketIOInterface link;
    link.setHost(QHostAddress(arguments.value(1, QStringLiteral("127.0.0.1"))));
    quint16 port = arguments.value(2, QStringLiteral("9876")).toUShort();
    link.setPort(port);

    CommonDriver module;
    module.setIOInterface(&link);
    module.setAddress(quint8(arguments.value(3, QStringLiteral("3")).toUInt()));

    // Each synchronous read sends the question and processes events until
    // the answer or the 500 ms timeout; three tries each.
    bool typeOk = false;
    bool firmwareOk = false;
    const QString type = module.type()->getValueSync(&typeOk, 3);
    const QString firmware = module.firmwareVersion()->getValueSync(&firmwareOk, 3);
    if (!typeOk || !firmwareOk) {
        std::fprintf(stderr, "module %d does not answer\n", module.address());
        return 1;
    }
    std::printf("module %d: %s, firmware %s\n", module.address(), qPrintable(type), qPrintable(firmware));
    return 0;
}
